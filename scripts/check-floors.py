#!/usr/bin/python3
"""Checks the floors of apps/setup and apps/uninstall: every `#include "…"` of a source or test
file names a header of its own floor, of a floor below it, or (in tests) of the test support.

Floors, bottom up: base; archive, system and url side by side (none includes another);
payload (the download); install (the transaction); lib (the run's driver); ui; then the two
programs' top floors side by side: main (the setup, in apps/setup) and uninstall (the
uninstaller, in apps/uninstall, standing on the setup's floors). The download stands on base
and url alone, and the uninstaller on base, system and ui alone. src/<floor> and tests/<floor>
are the floor's code and its tests; tests/support is test support on the ground floor
(apps/setup/tests/support, which the uninstaller's tests use too); tests/fuzz may fuzz any
floor. Exits 1 and names every include that climbs a floor or crosses between floors of one
height, or that leaves the floors a floor stands on.
"""
import argparse
import posixpath
import re
import sys
from pathlib import Path

# The height of each floor; floors of one height are side by side and never include each other.
FLOORS = {"base": 0, "archive": 1, "system": 1, "url": 1, "payload": 2, "install": 3, "lib": 4,
          "ui": 5, "main": 6, "uninstall": 6}
APPS = Path(__file__).resolve().parents[1] / "apps"
# Each program's folder and the floors its src/ and tests/ hold.
ROOTS = {APPS / "setup": set(FLOORS) - {"uninstall"}, APPS / "uninstall": {"uninstall"}}
# Floors that stand on only some of the floors below them: the download needs neither the archive
# nor the system, and the uninstaller uses nothing of the setup's download, install or driver.
ONLY = {"payload": {"base", "url"}, "uninstall": {"base", "system", "ui"}}
# Test folders that are no floor's tests: what they stand on.
TEST_FOLDERS = {"support": "base", "fuzz": None}  # None: above every floor

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cpp", ".inc", ".in")


def may_include(floor, target):
    if floor is None or target == floor:
        return True
    if floor in ONLY and target not in ONLY[floor]:
        return False
    return FLOORS[target] < FLOORS[floor]


def target_floor(file_folder, text):
    """The floor an include names: the first folder of its path from the include root, or
    the including file's own folder for a bare name. Absent for a name of no floor."""
    path = text
    if text.startswith("../") or text.startswith("./"):
        path = posixpath.normpath(posixpath.join(file_folder, text))
    first = path.split("/", 1)[0] if "/" in path else file_folder
    return first if first in FLOORS or first in TEST_FOLDERS else None


def check(root, own_floors=None):
    own_floors = set(FLOORS) if own_floors is None else own_floors
    problems = []
    for kind in ("src", "tests"):
        base = root / kind
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            folder = path.relative_to(base).parts[0]
            if kind == "src" and folder not in own_floors:
                problems.append(f"{path.relative_to(root.parent)}: {folder} is no floor")
                continue
            if kind == "tests" and folder not in own_floors and folder not in TEST_FOLDERS:
                problems.append(f"{path.relative_to(root.parent)}: {folder} is no floor's tests")
                continue
            floor = TEST_FOLDERS[folder] if folder in TEST_FOLDERS else folder
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                target = target_floor(folder, name)
                if target in TEST_FOLDERS:
                    ok = kind == "tests" and (target == "support" or folder == target)
                else:
                    ok = target is None or may_include(floor, target)
                if not ok:
                    line = text.count("\n", 0, match.start()) + 1
                    where = "test support" if target in TEST_FOLDERS else f"floor {target}"
                    problems.append(f"{path.relative_to(root.parent)}:{line}: includes \"{name}\" "
                                    f"({where}) from floor {floor or 'fuzz'}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", nargs="?", type=Path,
                        help="one program's folder (default: every program's)")
    root = parser.parse_args().root
    roots = {root: None} if root else ROOTS
    problems = [problem for folder, floors in roots.items() for problem in check(folder, floors)]
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) climb a floor or cross between floors of one height")
        return 1
    print("floors: every include stays on its floor or goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
