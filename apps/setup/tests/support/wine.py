"""Running Windows programs under a private Wine prefix, for the whole-program tests.

A test session clones the build's prepared prefix into a prefix of its own, so that it can
write to HKCU, the temporary folder and the user's folders without disturbing other tests that
run at the same time, and stops only the wineserver of that clone.
"""
import os
import shutil
import subprocess
from pathlib import Path, PureWindowsPath

SOURCE_DIR = Path(os.environ.get("QUENWICK_SOURCE_DIR", Path(__file__).resolve().parents[4]))
PREFIX_SCRIPT = SOURCE_DIR / "scripts" / "wine-prefix.sh"


def windows_path(path):
    """A Linux path as Wine sees it: drive Z: is the Linux root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Wine:
    def __init__(self, prefix, display=None):
        self.prefix = Path(prefix)
        self.display = display

    @classmethod
    def clone(cls, base, dest, display=None):
        """A fresh copy of a prepared prefix. With a display, the copy draws real windows."""
        subprocess.run([str(PREFIX_SCRIPT), "clone", str(base), str(dest)], check=True)
        wine = cls(dest, display)
        if display is not None:
            # The clone loses the null graphics driver before its wineserver first runs, so that
            # its windows are drawn on the display (the copy's registry is read at start).
            reg = wine.prefix / "user.reg"
            text = reg.read_text(encoding="utf-8", errors="surrogateescape")
            text = text.replace('"Graphics"="null"\n', "")
            reg.write_text(text, encoding="utf-8", errors="surrogateescape")
        # One persistent wineserver for the clone, warmed up by a first program.
        subprocess.run(["sh", "-c", "wineserver -p && wine cmd.exe /c exit 0"], env=wine.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, check=True)
        return wine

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

    def run(self, program, *args, timeout=300, env=None, cwd=None):
        """Runs a program to its end; returns the CompletedProcess with bytes output."""
        return subprocess.run(["wine", str(program), *map(str, args)], env=self.env(env), cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)

    def start(self, program, *args, env=None, cwd=None):
        """Starts a program and returns the Popen without waiting."""
        return subprocess.Popen(["wine", str(program), *map(str, args)], env=self.env(env),
                                cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def stop(self, remove=False):
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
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

    def reg_query(self, key, value):
        """The data of one registry value as `reg query` prints it, or None when it is missing."""
        result = subprocess.run(["wine", "reg", "query", key, "/v", value], env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == value.lower() and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def reg_add(self, key, value, data, kind="REG_SZ"):
        subprocess.run(["wine", "reg", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f"],
                       env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)

    def reg_delete_key(self, key):
        subprocess.run(["wine", "reg", "delete", key, "/f"], env=self.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
