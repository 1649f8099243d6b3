"""What an installation leaves in a Wine prefix, read back for the whole-program tests: registry
values, files, and an earlier installation placed by hand."""
import os
import shutil
import subprocess
import time
import urllib.parse
from pathlib import Path

from .product import PAYLOAD_FILE_NAME, VERSION
from .wine import HANG_SECONDS, windows_path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenwick"
SETTINGS_KEY = r"HKCU\Software\Quenwick"
# The port of the built-in payload URL (by default https://localhost:47448/...); a build tree
# configured with another port lets its tests run beside those of another tree.
BUILT_IN_PORT = urllib.parse.urlsplit(
    os.environ.get("QUENWICK_PAYLOAD_URL",
                   f"https://localhost:47448/{PAYLOAD_FILE_NAME}")).port or 443


def reg_values(wine, key):
    """Every value of a key: {name: (type, data)}; empty when the key is missing. A query that
    fails otherwise raises (never an empty answer)."""
    values = {}
    for line in (wine.reg_query_output(key) or "").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
    return values


def expected_entry(folder, members):
    """The uninstall entry's ten values for an installation of `members` in `folder`."""
    size_kib = (len(members["quenwick.exe"]) + len(members["quenwick-uninstall.exe"])) >> 10
    uninstaller = f'"{folder}\\quenwick-uninstall.exe"'
    return {
        "DisplayName": ("REG_SZ", "Quenwick"),
        "DisplayVersion": ("REG_SZ", VERSION),
        "Publisher": ("REG_SZ", "Quenwick"),
        "DisplayIcon": ("REG_SZ", f"{folder}\\quenwick.exe,0"),
        "InstallLocation": ("REG_SZ", folder),
        "UninstallString": ("REG_SZ", uninstaller),
        "QuietUninstallString": ("REG_SZ", uninstaller + " /S"),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
        "EstimatedSize": ("REG_DWORD", hex(size_kib)),
    }


def install(wine, setup_exe, folder):
    """Installs silently into `folder` (a Windows path), which must succeed: its Linux path."""
    assert wine.run(setup_exe, "--silent", "--dir", folder).returncode == 0
    return wine.linux_path(folder)


def remove_installation(wine, folder=None):
    """Takes away what an installation leaves: its folder (a Windows path; when given), the
    uninstall entry, the preference and both shortcuts."""
    if folder is not None and wine.linux_path(folder).exists():
        shutil.rmtree(wine.linux_path(folder))
    wine.reg_delete_key(UNINSTALL_KEY)
    wine.reg_delete_key(SETTINGS_KEY)
    for place in (wine.programs_dir, wine.desktop_dir):
        (place / "Quenwick.lnk").unlink(missing_ok=True)


def files_in(path):
    """The sorted names in a folder, or None when it does not exist."""
    return sorted(p.name for p in Path(path).iterdir()) if Path(path).exists() else None


def file_contents(path):
    """{name: bytes} of the files in a folder."""
    return {name: (Path(path) / name).read_bytes() for name in files_in(path)}


def place_old_version(wine, build_dir, folder):
    """An earlier installation in `folder` (a Windows path): the bare stand-in application and the
    uninstaller as built, recorded in the registry as the installation's location."""
    target = wine.linux_path(folder)
    target.mkdir(parents=True, exist_ok=True)
    support = build_dir / "apps" / "setup" / "tests" / "support"
    (target / "quenwick.exe").write_bytes((support / "standin_app.exe").read_bytes())
    uninstaller = build_dir / "apps" / "uninstall" / "quenwick-uninstall.exe"
    (target / "quenwick-uninstall.exe").write_bytes(uninstaller.read_bytes())
    wine.reg_add(UNINSTALL_KEY, "InstallLocation", folder)
    return target


def poll(condition, timeout=HANG_SECONDS):
    """The first true value of `condition`, polled, or None once `timeout` has passed (a bound
    that only keeps a broken run from hanging)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def wait_for(condition, what, timeout=HANG_SECONDS):
    """The first true value of `condition`; the test fails when none comes within `timeout`."""
    value = poll(condition, timeout)
    if value is None:
        raise AssertionError(f"no {what} after {timeout} s")
    return value


def standin_start_line(trace, timeout=HANG_SECONDS):
    """The first line the stand-in application writes to its trace file (QUENWICK_STANDIN_TRACE):
    "start <command line>\tin <current directory>"; None when it has not started in time
    (`timeout` is a bound for a start that never comes, or how long to look for one that must
    not come)."""

    def first_line():
        lines = Path(trace).read_text(encoding="utf-8").splitlines() if Path(trace).exists() else []
        return lines[0] if lines else None

    return poll(first_line, timeout)


def windows_command_line(program, *args):
    """The command line of a Windows program (a Linux path) with its arguments, quoted by the
    Windows rules."""
    return subprocess.list2cmdline([windows_path(program), *map(str, args)])


def exit_codes(runner_output):
    """[(exit code, program)] from what command_runner printed: the program it started, then each
    program that one started. Read this way, an exit code keeps all its 32 bits; the exit status
    of the Linux process that ran a Windows program keeps only the low 8 (1618 reads as 82)."""
    runs = []
    for line in runner_output.decode("utf-8").splitlines():
        code, program = line.split("\t", 1)
        runs.append((int(code.removeprefix("exit=")), program))
    return runs


def uninstaller_exit_codes(runner_output):
    """The exit codes command_runner printed for the uninstaller: the registered program's, then
    its copy's (Wine's own helpers, which a program may start in a prefix, left out)."""
    return [code for code, program in exit_codes(runner_output)
            if program.rsplit("\\", 1)[-1].lower().startswith("quenwick-uninstall")]
