"""A run ended after every single change it makes: the crash variant of the setup
(quenwick-setup-crashable.exe, the product linked with a counting report of its disk changes)
ends itself with TerminateProcess right after its k-th change to the file system or the
registry. For an update, an update over the running program and a fresh installation, one run
counts the changes (k = 0), then for every k from 1 to the total the starting state is put back,
the crash variant runs and is ended after change k, the state it leaves is checked, and the
product setup runs again with the same options and must complete the installation.

The table of k, the change made at k and what was found is printed and kept in the build tree
(crash-at-every-step-<case>.txt)."""
import os
import shutil
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, expected_entry, files_in, poll,
                                  reg_values, standin_start_line)
from support.wine import windows_path

CRASH_EXIT_CODE = 86
CRASH_SETTING = "QUENWICK_CRASH_AT"
PROGRAM, UNINSTALLER = "quenwick.exe", "quenwick-uninstall.exe"
STALE_COPY = "quenwick-uninstall-crash.exe"


@dataclass(frozen=True)
class Case:
    name: str
    folder: str  # the install folder, a Windows path
    update: bool  # an older version is installed there
    running: bool = False  # and its program runs
    args: tuple = ()


CASES = [
    # An update finds its folder through the uninstall entry, as an automatic update does.
    Case("update", r"C:\Crash\Update\Quenwick", update=True, args=("--silent",)),
    Case("update-running", r"C:\Crash\Running\Quenwick", update=True, running=True,
         args=("--silent",)),
    # Two parent folders are made too.
    Case("fresh", r"C:\Crash Fresh\Apps\Quenwick", update=False,
         args=("--silent", "--dir", r"C:\Crash Fresh\Apps\Quenwick")),
]


def reg_sections(text):
    """An exported hive as {key: sorted value lines}, continuation lines joined."""
    sections, current = {}, None
    for line in text.replace("\\\r\n", "").replace("\\\n", "").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].lower()
            sections[current] = []
        elif line and current is not None:
            sections[current].append(line)
    return {key: sorted(lines) for key, lines in sections.items()}


def full_key(key):
    return key.replace("HKCU\\", "HKEY_CURRENT_USER\\", 1).lower()


def under(key, parent):
    return key == parent or key.startswith(parent + "\\")


def tree(root, skip):
    """Every file and folder below `root` except the paths in `skip` (and what lies below
    them): {relative path: None for a folder, (size, mtime) for a file}."""
    found = {}
    for folder, dirs, names in os.walk(root):
        base = Path(folder)
        dirs[:] = [d for d in dirs if base / d not in skip]
        for d in dirs:
            found[str((base / d).relative_to(root))] = None
        for name in names:
            path = base / name
            if path in skip:
                continue
            try:
                stat = path.lstat()
            except FileNotFoundError:
                continue
            found[str(path.relative_to(root))] = (stat.st_size, stat.st_mtime_ns)
    return found


def changed_entries(before, after):
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


def read_shortcuts(wine, reader, paths):
    """The fields of the shell links that can be read, by their Windows path, in one run of the
    reader (one block of "key=value" lines per file)."""
    output = wine.run(reader, *[windows_path(p) for p in paths], timeout=60).stdout
    links = {}
    for block in output.decode("utf-8").replace("\r\n", "\n").split("\n\n"):
        fields = dict(line.split("=", 1) for line in block.splitlines() if "=" in line)
        if "file" in fields and "error" not in fields:
            links[fields["file"]] = fields
    return links


def read_log(path):
    """The changes a crash-variant run made, in order: ["<kind> <path>[ -> <to>]", ...]; line k
    begins with the number k."""
    if not path.exists():
        return []
    changes = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        counted, change = line.split(" ", 1)
        assert int(counted) == number, line
        changes.append(change)
    return changes


@dataclass
class Scene:
    """One case's prefix state: how to put its starting state back and what may change."""
    wine: object
    case: Case
    old: dict  # the installed program files before the run, by name
    new: dict  # the payload's program files, by name
    work: Path
    start_reg: Path = None
    shortcuts: dict = field(default_factory=dict)
    app: object = None
    trace: Path = None
    tree: dict = None
    hkcu: dict = None
    created_top: Path = None

    @property
    def installed(self):
        return self.wine.linux_path(self.case.folder)

    def shortcut_paths(self):
        return [self.wine.programs_dir / "Quenwick.lnk", self.wine.desktop_dir / "Quenwick.lnk"]

    def skipped(self):
        """What the installation may change: the install folder (with the parents a fresh
        installation makes), both shortcuts and the temporary folder."""
        top = self.installed if self.case.update else self.created_top
        return {top, self.wine.temp_dir, *self.shortcut_paths()}

    def allowed_keys(self):
        return [full_key(UNINSTALL_KEY), full_key(SETTINGS_KEY)]

    def save(self):
        """Takes the current state as the starting state of every run."""
        # The outermost folder of the install folder's path that the starting state lacks.
        self.created_top = self.installed
        while not self.created_top.parent.exists():
            self.created_top = self.created_top.parent
        self.shortcuts = {p: p.read_bytes() if p.exists() else None for p in self.shortcut_paths()}
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key in (UNINSTALL_KEY, SETTINGS_KEY):
            lines += [f"[-{full_key(key)}]", ""]
            exported = self.wine.reg_export(key, self.work / "key.reg")
            if exported:
                lines += exported.splitlines()[1:]
        self.start_reg = self.work / "start.reg"
        self.start_reg.write_text("\r\n".join(lines) + "\r\n", encoding="utf-16")

    def take_baseline(self):
        """What lies outside the installation, to be compared after each ended run. Taken after
        a first run, so that what the system itself adds on first use (certificate stores, the
        parent keys of the uninstall entry) is part of it."""
        self.tree = tree(self.wine.drive_c, self.skipped())
        self.hkcu = reg_sections(self.wine.reg_export("HKCU", self.work / "hkcu.reg"))

    def stop_app(self):
        if self.app is not None:
            self.app.kill()
            self.app.wait(timeout=60)
            self.app = None

    def start_app(self):
        self.trace.unlink(missing_ok=True)
        self.app = self.wine.start(self.installed / PROGRAM,
                                   env={"QUENWICK_STANDIN_TRACE": windows_path(self.trace)})
        assert (standin_start_line(self.trace) or "").startswith("start"), "the old program runs"

    def restore(self):
        """Puts the starting state back: the install folder, the shortcuts, the temporary folder,
        the uninstall entry and the preference, and the running program."""
        self.stop_app()
        shutil.rmtree(self.installed if self.case.update else self.created_top, ignore_errors=True)
        if self.case.update:
            self.installed.mkdir(parents=True)
            for name, data in self.old.items():
                (self.installed / name).write_bytes(data)
        for path, data in self.shortcuts.items():
            if data is None:
                path.unlink(missing_ok=True)
            else:
                path.write_bytes(data)
        for entry in self.wine.temp_dir.iterdir():
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        (self.wine.temp_dir / STALE_COPY).write_bytes(b"a stale uninstaller copy")
        self.wine.reg_import(self.start_reg)
        if self.case.running:
            self.start_app()

    def run_crashable(self, exe, k, log):
        log.unlink(missing_ok=True)
        return self.wine.run(exe, *self.case.args,
                             env={CRASH_SETTING: str(k),
                                  "QUENWICK_CRASH_LOG": windows_path(log)}).returncode

    # ---- what a run ended after change k may leave

    def program_state(self, name, problems):
        """The state of one program file: "old", "new", "aside" (only the set-aside copy, the old
        program), "absent"; a file that is neither whole program is a problem."""
        stem = name[:-len(".exe")]
        target, aside = self.installed / name, self.installed / (stem + ".old")
        if target.exists():
            data = target.read_bytes()
            if data == self.new[name]:
                state = "new"
            elif self.case.update and data == self.old[name]:
                state = "old"
            else:
                problems.append(f"{name} is no whole program ({len(data)} bytes)")
                return "broken"
        elif aside.exists() and self.case.update:
            if aside.read_bytes() != self.old[name]:
                problems.append(f"{stem}.old is not the whole old program")
            state = "aside"
        else:
            if self.case.update:
                problems.append(f"neither {name} nor {stem}.old")
            state = "absent"
        if aside.exists() and target.exists() and aside.read_bytes() != self.old.get(name):
            problems.append(f"{stem}.old is not the whole old program")
        if (self.installed / (stem + ".new")).exists():
            state += "+.new"
        if aside.exists() and target.exists():
            state += "+.old"
        return state

    def check_crashed(self, problems):
        found = [f"exe:{self.program_state(PROGRAM, problems)}",
                 f"unins:{self.program_state(UNINSTALLER, problems)}"]
        outside = changed_entries(self.tree, tree(self.wine.drive_c, self.skipped()))
        if outside:
            problems.append(f"changed outside the installation: {outside}")
        if not self.case.update:
            top = self.created_top
            if top.exists():
                # The parents made on the way hold nothing but the way to the install folder.
                for folder in [p for p in self.installed.parents
                               if (p == top or top in p.parents) and p.exists()]:
                    extra = set(files_in(folder)) - {self.installed.relative_to(folder).parts[0]}
                    if extra:
                        problems.append(f"{folder} holds {sorted(extra)}")
                found.append("folder" if self.installed.exists() else "parents")
        found += [f"{p.parent.name.lower()}-link" for p in self.shortcut_paths()
                  if (p.read_bytes() if p.exists() else None) != self.shortcuts[p]]
        hkcu = reg_sections(self.wine.reg_export("HKCU", self.work / "hkcu.reg"))
        keys = changed_entries(self.hkcu, hkcu)
        elsewhere = [k for k in keys if not any(under(k, a) for a in self.allowed_keys())]
        if elsewhere:
            problems.append(f"registry changed outside the installation's keys: {elsewhere}")
        uninstall, settings = self.allowed_keys()
        if any(under(k, uninstall) for k in keys):
            found.append(f"entry:{len(hkcu.get(uninstall, []))}")
        if any(under(k, settings) for k in keys):
            found.append("preference")
            if len(hkcu.get(uninstall, [])) != 10:
                problems.append("the preference was stored before the uninstall entry was whole")
        return " ".join(found)

    # ---- the run that completes it

    def check_completed(self, setup_exe, shortcut_reader, members, problems):
        result = self.wine.run(setup_exe, *self.case.args, timeout=300)
        if result.returncode != 0:
            problems.append(f"the next run exited with {result.returncode}")
        expected = [UNINSTALLER, PROGRAM]
        # A set-aside program that still runs stays until a later run finds it free.
        if self.case.running and (self.installed / "quenwick.old").exists():
            expected.append("quenwick.old")
            if (self.installed / "quenwick.old").read_bytes() != self.old[PROGRAM]:
                problems.append("quenwick.old is not the old program")
        if files_in(self.installed) != expected:
            problems.append(f"install folder holds {files_in(self.installed)}")
        for name in (PROGRAM, UNINSTALLER):
            path = self.installed / name
            if not path.exists() or path.read_bytes() != self.new[name]:
                problems.append(f"{name} is not the new program")
        links = read_shortcuts(self.wine, shortcut_reader, self.shortcut_paths())
        for path in self.shortcut_paths():
            target = links.get(windows_path(path), {}).get("target")
            if target != self.case.folder + "\\" + PROGRAM:
                problems.append(f"{path.parent.name} shortcut: {target}")
        if reg_values(self.wine, UNINSTALL_KEY) != expected_entry(self.case.folder, members):
            problems.append(f"uninstall entry: {reg_values(self.wine, UNINSTALL_KEY)}")
        if reg_values(self.wine, SETTINGS_KEY) != {"AutoUpdate": ("REG_DWORD", "0x0")}:
            problems.append(f"preference: {reg_values(self.wine, SETTINGS_KEY)}")
        if poll(lambda: files_in(self.wine.temp_dir) == [], timeout=60) is None:
            problems.append(f"temporary folder holds {files_in(self.wine.temp_dir)}")


def short(change, scene):
    """A change with the long paths named by their place."""
    user = "C:\\" + str(scene.wine.user_dir.relative_to(scene.wine.drive_c)).replace("/", "\\")
    for path, name in ((scene.case.folder, "<dir>"), (user + "\\Temp", "<temp>"),
                       (user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                        "<programs>"),
                       (user + "\\Desktop", "<desktop>"),
                       ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", "")):
        change = change.replace(path, name)
    return change


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_a_run_ended_after_any_change_leaves_an_installation_the_next_run_completes(
        case, clean, setup_exe, crashable_setup, serve, members, build_dir, support_dir, tmp_path,
        capsys):
    wine = clean
    serve()
    # The older version: the stand-in application and the uninstaller with a few bytes more than
    # the payload's (which is the same build), so that old and new can be told apart.
    uninstaller = build_dir / "apps" / "uninstall" / "quenwick-uninstall.exe"
    old = {PROGRAM: (support_dir / "standin_app.exe").read_bytes(),
           UNINSTALLER: uninstaller.read_bytes() + b"0.4.47"}
    assert all(old[name] != members[name] for name in old)
    scene = Scene(wine, case, old, members, tmp_path, trace=tmp_path / "trace.txt")
    if case.update:
        # A whole installation of an older version: its shortcuts, its uninstall entry and its
        # preference, with the older program files.
        assert wine.run(setup_exe, "--silent", "--dir", case.folder).returncode == 0
        for name, data in old.items():
            (scene.installed / name).write_bytes(data)
        wine.reg_add(UNINSTALL_KEY, "DisplayVersion", "0.4.47")
    scene.save()

    log = tmp_path / "changes.log"
    try:
        scene.restore()
        assert scene.run_crashable(crashable_setup, 0, log) == 0, "the counting run installs"
        counted = read_log(log)
        total = len(counted)
        assert total > 0, "the crash variant counts the changes"

        scene.restore()
        scene.take_baseline()

        rows, failed = [], []
        for k in range(1, total + 1):
            if k > 1:
                scene.restore()
            problems = []
            code = scene.run_crashable(crashable_setup, k, log)
            changes = read_log(log)
            if code != CRASH_EXIT_CODE or len(changes) != k:
                problems.append(f"exit code {code} after {len(changes)} changes, not ended at {k}")
            change = changes[k - 1] if len(changes) >= k else counted[k - 1]
            # The payload file is deleted with its last handle, also when the process is ended.
            if poll(lambda: not [n for n in files_in(wine.temp_dir) if n.startswith(".tmp")],
                    timeout=30) is None:
                problems.append("the ended run left its payload file")
            found = scene.check_crashed(problems)
            scene.check_completed(setup_exe, support_dir / "shortcut_reader.exe", members,
                                  problems)
            rows.append((k, short(change, scene), found, problems))
            if problems:
                failed.append(k)
    finally:
        scene.stop_app()

    width = max(len(r[1]) for r in rows)
    lines = [f"{case.name}: {total} changes, {total - len(failed)} of {total} ks passed"]
    lines += [f"{k:>3}  {change:<{width}}  {found}" + ("".join(f"\n       !! {p}" for p in probs))
              for k, change, found, probs in rows]
    table = "\n".join(lines)
    (build_dir / f"crash-at-every-step-{case.name}.txt").write_text(table + "\n", encoding="utf-8")
    with capsys.disabled():
        print("\n" + table)
    assert not failed, table


def test_only_the_crash_variant_knows_the_crash_setting(setup_exe, crashable_setup):
    setting = CRASH_SETTING.encode("utf-16-le")
    assert setting in crashable_setup.read_bytes()
    assert setting not in setup_exe.read_bytes()
    assert CRASH_SETTING.encode() not in setup_exe.read_bytes()
