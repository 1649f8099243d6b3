"""The source tree as the scripts see it: its top folder, and its Python import roots.

A script started by its path has its own folder, scripts/, on sys.path and nothing else of the
tree. Importing this module first adds the two other roots, once and in one place: the test
support package `support` (in apps/setup/tests) and the build's modules (cmake/). The build and
ctest give every Python program they start the same roots as PYTHONPATH (QUENWICK_PYTHONPATH in
CMakeLists.txt), and pytest.ini names them for pytest run by hand.

    import source_tree  # noqa: F401 (before the imports of support and cmake modules)
"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
IMPORT_ROOTS = (ROOT / "apps" / "setup" / "tests", ROOT / "cmake")

for _root in IMPORT_ROOTS:
    if str(_root) not in sys.path:
        sys.path.append(str(_root))
