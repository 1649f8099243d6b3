"""Running Windows programs under a private Wine prefix, for the whole-program tests.

A test session clones the build's prepared prefix into a prefix of its own, so that it can
write to HKCU, the temporary folder and the user's folders without disturbing other tests that
run at the same time, and stops only the wineserver of that clone.

A clone has one persistent wineserver from its start to its `stop()`: every program of the
session talks to that one server, so what one program wrote to the registry is what the next
one reads. Every program is started only while that server still runs: a server ended from
outside takes the registry changes it has not saved yet with it, and the next program would
quietly start a new one on the last saved registry. Wine's helper processes and its desktop process are started with the clone, with
their output going nowhere (scripts/wine-prefix.sh start). A program's output is collected in
files, not pipes: a Wine process that outlives the program can never keep a test waiting for
the end of its output.

Importing this module turns off the address space randomization of Linux for this process and
so for every program it starts: Wine needs a few fixed addresses that a randomly placed heap
now and then covers (scripts/fixed-address-layout.sh says how).
"""
import ctypes
import os
import shutil
import subprocess
import tempfile
from pathlib import Path, PureWindowsPath

from .build import SOURCE_DIR

PREFIX_SCRIPT = SOURCE_DIR / "scripts" / "wine-prefix.sh"
# Only a bound for a program that hangs: a test waits for a program's end, never for a time, and
# on a busy machine a Wine program can take minutes where it takes a second on an idle one.
HANG_SECONDS = 300
# The personality flag that `setarch --addr-no-randomize` sets.
ADDR_NO_RANDOMIZE = 0x0040000


def set_address_randomization(on):
    """Turns address space randomization on or off for the programs this process starts from now
    on (off is what scripts/fixed-address-layout.sh does for a script)."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1:
        raise OSError(ctypes.get_errno(), "personality() could not be read")
    wanted = current & ~ADDR_NO_RANDOMIZE if on else current | ADDR_NO_RANDOMIZE
    if wanted != current and libc.personality(wanted) == -1:
        raise OSError(ctypes.get_errno(), "personality() could not be set")


set_address_randomization(False)


class RegistryReadError(AssertionError):
    """`reg query` failed for another reason than a missing key or value."""


class ServerGone(AssertionError):
    """The clone's wineserver has ended before `stop()`."""


def _serves(pid, prefix, info):
    """Whether process `pid` is a running wineserver of `prefix` (whose os.stat is `info`). A
    server works in its server folder, server-<device>-<inode of the prefix>, except while it
    saves the registry: then it works in the prefix itself for a moment."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            fields = stat.read().rsplit(")", 1)
        name = fields[0].split("(", 1)[1]
        state = fields[1].split()[0]
        cwd = os.readlink(f"/proc/{pid}/cwd")
    except (OSError, IndexError):
        return False
    if not name.startswith("wineserver") or state in ("Z", "X"):
        return False
    if cwd.endswith(f"/server-{info.st_dev:x}-{info.st_ino:x}"):
        return True
    try:
        here = os.stat(cwd)
    except OSError:
        return False
    return (here.st_dev, here.st_ino) == (info.st_dev, info.st_ino)


def server_pids(prefix):
    """The process IDs of the running wineservers of `prefix` (one, or none)."""
    info = os.stat(prefix)
    return [int(e.name) for e in os.scandir("/proc") if e.name.isdigit()
            and _serves(e.name, prefix, info)]


def server_pid(prefix):
    """The process ID of the wineserver of `prefix`, or None when none runs."""
    pids = server_pids(prefix)
    return pids[0] if pids else None


def holder_of(base):
    """The desktop holder of the build tree whose prefix is `base` (<build>/wineprefix)."""
    return Path(base).parent / "apps" / "setup" / "tests" / "support" / "desktop_holder.exe"


def _read(file):
    file.seek(0)
    return file.read()


def run_collected(command, timeout=HANG_SECONDS, **options):
    """subprocess.run for a command that runs a Windows program: its output is collected in
    files, so the wait ends with the program even when a Wine process it started holds its
    standard output. Returns the CompletedProcess with bytes output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 timeout=timeout, **options)
        return subprocess.CompletedProcess(command, process.returncode, _read(out), _read(err))


def start_collected(command, **options):
    """subprocess.Popen with the output collected in files, as `run_collected` does; `output()`
    has it once the program has ended."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               **options)
    process.output_files = (out, err)
    return process


def output(process):
    """(stdout, stderr) of a program started with `start_collected`, as bytes."""
    return tuple(_read(f) for f in process.output_files)


def windows_path(path):
    """A Linux path as Wine sees it: drive Z: is the Linux root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Wine:
    def __init__(self, prefix, display=None):
        self.prefix = Path(prefix)
        self.display = display
        self.server = None  # the persistent wineserver's process ID, for a started clone

    @classmethod
    def clone(cls, base, dest, display=None, holder=None):
        """A fresh copy of a prepared prefix with its wineserver, services and desktop started.
        With a display, the copy draws real windows. `holder` is the build's desktop_holder.exe
        (by default the one of the build tree that `base` belongs to)."""
        subprocess.run([str(PREFIX_SCRIPT), "clone", str(base), str(dest)], check=True)
        wine = cls(dest, display)
        if display is not None:
            # The clone loses the null graphics driver before its wineserver first runs, so that
            # its windows are drawn on the display (the copy's registry is read at start).
            reg = wine.prefix / "user.reg"
            text = reg.read_text(encoding="utf-8", errors="surrogateescape")
            text = text.replace('"Graphics"="null"\n', "")
            reg.write_text(text, encoding="utf-8", errors="surrogateescape")
        subprocess.run([str(PREFIX_SCRIPT), "start", str(dest), str(holder or holder_of(base))],
                       env=wine.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True, timeout=HANG_SECONDS)
        wine.server = server_pid(dest)
        if wine.server is None:
            raise ServerGone(f"no wineserver runs for {dest} after its start")
        return wine

    def check_server(self):
        """Raises ServerGone when the clone's persistent wineserver no longer runs."""
        if self.server is None:
            return
        if not _serves(self.server, self.prefix, os.stat(self.prefix)):
            raise ServerGone(f"the wineserver of {self.prefix} (process {self.server}) has ended "
                             "before the session's end: the registry changes it had not saved "
                             "are lost")

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        if self.display is not None:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        if extra:
            env.update(extra)
        return env

    def run(self, program, *args, timeout=HANG_SECONDS, env=None, cwd=None):
        """Runs a program to its end; returns the CompletedProcess with bytes output. The wait
        ends with the program, whatever Wine processes it leaves behind."""
        self.check_server()
        return run_collected(["wine", str(program), *map(str, args)], timeout=timeout,
                             env=self.env(env), cwd=cwd)

    def start(self, program, *args, env=None, cwd=None):
        """Starts a program and returns the Popen without waiting; `output(process)` (this
        module's) has what it wrote once it has ended."""
        self.check_server()
        return start_collected(["wine", str(program), *map(str, args)], env=self.env(env),
                               cwd=cwd)

    def stop(self, remove=False):
        """Stops the clone's wineserver and every program in it (and only those); with `remove`,
        deletes the clone once the server has saved and exited."""
        subprocess.run([str(PREFIX_SCRIPT), "stop", str(self.prefix)], env=self.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=HANG_SECONDS)
        self.server = None
        if remove:
            shutil.rmtree(self.prefix, ignore_errors=True)

    # ---- the Windows side of the prefix, as Linux paths

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    @property
    def user_dir(self):
        users = [p for p in (self.drive_c / "users").iterdir() if p.name != "Public"]
        return users[0]

    @property
    def temp_dir(self):
        return self.user_dir / "Temp"

    @property
    def desktop_dir(self):
        return self.user_dir / "Desktop"

    @property
    def programs_dir(self):
        """The Start menu's Programs folder."""
        return self.user_dir / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"

    def linux_path(self, path):
        """A Windows path of this prefix (C:\\... or Z:\\...) as a Linux path."""
        p = PureWindowsPath(path)
        drive = p.drive.upper()
        rest = Path(*p.parts[1:]) if len(p.parts) > 1 else Path()
        if drive == "C:":
            return self.drive_c / rest
        if drive == "Z:":
            return Path("/") / rest
        raise ValueError(f"not a drive of this prefix: {path}")

    # ---- registry

    def reg_query_output(self, key, value=None):
        """What `reg query` prints for a key (or one value of it), or None when the key or the
        value is missing. Any other failure raises: an unreadable registry is never taken for an
        empty one."""
        args = ["reg", "query", key] + (["/v", value] if value is not None else [])
        result = self.run(*args)
        if result.returncode == 0:
            return result.stdout.decode("utf-8", "replace")
        if result.returncode == 1 and _names_a_missing_entry(result):
            return None
        raise RegistryReadError(f"wine {' '.join(args)} failed with exit code "
                                f"{result.returncode}: {result.stdout!r} {result.stderr!r}")

    def reg_query(self, key, value):
        """The data of one registry value as `reg query` prints it, or None when it is missing."""
        output = self.reg_query_output(key, value)
        for line in (output or "").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == value.lower() and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def reg_add(self, key, value, data, kind="REG_SZ"):
        result = self.run("reg", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f")
        if result.returncode != 0:
            raise RegistryReadError(f"wine reg add {key} /v {value} failed with exit code "
                                    f"{result.returncode}: {result.stderr!r}")

    def reg_delete_key(self, key):
        """Deletes a key with everything in it; a missing key is fine."""
        result = self.run("reg", "delete", key, "/f")
        if result.returncode != 0 and not _names_a_missing_entry(result):
            raise RegistryReadError(f"wine reg delete {key} failed with exit code "
                                    f"{result.returncode}: {result.stderr!r}")


    def reg_export(self, key, path):
        """The key and its subkeys as `reg export` writes them to `path` (UTF-16 text), or None
        when the key is missing. Any other failure raises, as a failed query does."""
        path = Path(path)
        path.unlink(missing_ok=True)
        result = self.run("reg", "export", key, windows_path(path), "/y")
        if result.returncode == 0 and path.exists():
            return path.read_bytes().decode("utf-16")
        if result.returncode == 1 and _names_a_missing_entry(result):
            return None
        raise RegistryReadError(f"wine reg export {key} failed with exit code "
                                f"{result.returncode}: {result.stdout!r} {result.stderr!r}")

    def reg_import(self, path):
        """Writes what a .reg file holds (deleting the keys it names with [-key])."""
        result = self.run("reg", "import", windows_path(path))
        if result.returncode != 0:
            raise RegistryReadError(f"wine reg import {path} failed with exit code "
                                    f"{result.returncode}: {result.stdout!r} {result.stderr!r}")


def _names_a_missing_entry(result):
    """Whether reg.exe says the key or the value does not exist ("reg: Unable to find the
    specified registry key", "... value", on its standard output), as opposed to any other
    failure."""
    text = (result.stdout + result.stderr).lower()
    return b"unable to find the specified registry key" in text or \
        b"unable to find the specified registry value" in text
