"""Driving the setup's windows as a user would, for the UI tests and the demo.

A private X display (Xvfb on a free display number) and a clone of a prepared Wine prefix that
draws on it; the keyboard through xdotool; the dialog read back through dialog_reader.exe (the
texts, buttons, checkbox and progress bar of a task dialog, as the controls hold them); a
screenshot of the screen for every page worth keeping. Everything started here is stopped
again, also when a test fails:

    with UiSession(base_prefix, prefix_dir, reader_exe, artifacts_dir) as ui:
        setup = ui.start(setup_exe, "--dir", r"C:\\Apps\\Quenwick")
        page = ui.wait_for_page("Install Quenwick 0.4.48")
        ui.screenshot("confirm")
        ui.key("Return")
        ...
        assert ui.wait_for_exit(setup) == 0

Keyboard on a task dialog (Wine, no window manager): the focus starts on the first button; Tab
goes through the buttons, then the checkbox; Return presses the focused button, space toggles
the focused checkbox (or presses a focused button), Escape cancels.
"""
import dataclasses
import json
import os
import select
import shutil
import subprocess
import time
from pathlib import Path
from typing import Optional

from .wine import HANG_SECONDS, Wine

DIALOG_TITLE = "Quenwick Setup"
POLL_SECONDS = 0.05


class UiError(AssertionError):
    """What a UI test waited for did not come."""


# ---- the display

class Xvfb:
    """An X server of our own on the first free display number."""

    def __init__(self, screen="1024x768x24"):
        self.screen = screen
        self.process = None
        self.name = None

    def start(self, timeout=HANG_SECONDS):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            # Xvfb writes the display number when it accepts connections.
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise UiError("Xvfb did not report a display")
                piece = os.read(read_end, 16)
                if not piece:
                    raise UiError(f"Xvfb ended (exit code {self.process.wait()})")
                number += piece
            self.name = ":" + number.decode().strip()
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# ---- what the reader sees

@dataclasses.dataclass(frozen=True)
class Button:
    id: int
    text: str
    enabled: bool
    default: bool


@dataclasses.dataclass(frozen=True)
class Checkbox:
    text: str
    checked: bool
    enabled: bool


@dataclasses.dataclass(frozen=True)
class Progress:
    pos: int
    min: int
    max: int


@dataclasses.dataclass(frozen=True)
class Page:
    """One window as the reader saw it. For a task dialog `texts` holds the main instruction and
    the content (paragraph breaks as "\\n")."""
    title: str
    texts: tuple
    buttons: tuple
    checkbox: Optional[Checkbox]
    progress: Optional[Progress]
    edits: tuple
    default_id: Optional[int]
    focus_id: Optional[int]
    enabled: bool
    raw: dict = dataclasses.field(compare=False, repr=False)

    @classmethod
    def from_json(cls, window):
        box = window["checkbox"]
        bar = window["progress"]
        return cls(
            title=window["title"],
            texts=tuple(window["texts"]),
            buttons=tuple(Button(b["id"], b["text"], b["enabled"], b["default"])
                          for b in window["buttons"]),
            checkbox=Checkbox(box["text"], box["checked"], box["enabled"]) if box else None,
            progress=Progress(bar["pos"], bar["min"], bar["max"]) if bar else None,
            edits=tuple(window["edits"]),
            default_id=window["default_id"],
            focus_id=window["focus_id"],
            enabled=window["enabled"],
            raw=window)

    @property
    def main_instruction(self):
        return self.texts[0] if self.texts else None

    @property
    def content(self):
        return self.texts[1] if len(self.texts) > 1 else None

    @property
    def button_texts(self):
        """(id, text) of every push button, in order."""
        return [(b.id, b.text) for b in self.buttons]

    @property
    def default_button(self):
        """The ID of the one button drawn as the default, or None. The dialog draws a focused
        push button as the default: read it before moving the focus (or see `default_id`)."""
        defaults = [b.id for b in self.buttons if b.default]
        return defaults[0] if len(defaults) == 1 else None

    def button(self, button_id):
        for b in self.buttons:
            if b.id == button_id:
                return b
        raise KeyError(f"no button {button_id} on {self.main_instruction!r}: {self.buttons}")

    def same_page(self, other):
        """Equal apart from the progress bar's position, which moves by itself."""
        if other is None:
            return False
        mine = dataclasses.replace(self, progress=None)
        theirs = dataclasses.replace(other, progress=None)
        return mine == theirs and (self.progress is None) == (other.progress is None)


# ---- the session

class UiSession:
    """Xvfb, a prefix cloned from `base_prefix` that draws on it, and the programs started in it.
    `close()` (or leaving the `with` block) stops them all and nothing else."""

    def __init__(self, base_prefix, prefix_dir, reader_exe, artifacts_dir,
                 title=DIALOG_TITLE):
        self.base_prefix = Path(base_prefix)
        self.prefix_dir = Path(prefix_dir)
        self.reader_exe = Path(reader_exe)
        self.title = title
        self.artifacts = Path(artifacts_dir)
        self.shots_dir = self.artifacts
        self.display = None
        self.wine = None
        self._started = []
        self._shots = 0
        self._last_shot = None

    def open(self):
        try:
            self.display = Xvfb().start()
            self.wine = Wine.clone(self.base_prefix, self.prefix_dir, display=self.display.name)
        except BaseException:
            self.close()
            raise
        return self

    def close(self, remove_prefix=True):
        try:
            self.end_programs()
            if self.wine is not None:
                self.wine.stop(remove=remove_prefix)
        finally:
            if self.display is not None:
                self.display.stop()

    def end_programs(self):
        """Ends the programs started here that still run (a test that failed half-way)."""
        for process in self._started:
            if process.poll() is None:
                process.kill()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self._started.clear()

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def artifacts_for(self, name):
        """Screenshots from now on go to a fresh folder `name` under the artifacts folder."""
        self.shots_dir = self.artifacts / name
        shutil.rmtree(self.shots_dir, ignore_errors=True)
        self._shots = 0
        self._last_shot = None
        return self.shots_dir

    # ---- programs

    def start(self, program, *args, env=None, cwd=None):
        """Starts a Windows program on the display; `wine.output(process)` has its output once it
        has ended."""
        process = self.wine.start(program, *args, env=env, cwd=cwd)
        self._started.append(process)
        return process

    def wait_for_exit(self, process, timeout=HANG_SECONDS):
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise self._fail(f"the program did not end within {timeout} s; "
                             f"windows: {self.top_level_windows()}") from None
        return process.returncode

    def _fail(self, message):
        """The error for a wait that ended without its page; the screen at that moment is kept
        as a screenshot beside the test's pages."""
        try:
            self.screenshot("failure")
        except (OSError, subprocess.SubprocessError):
            pass
        return UiError(message)

    # ---- X side

    def _x(self, *args, check=True):
        return subprocess.run(list(args), env=self.display.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, check=check, timeout=HANG_SECONDS)

    def visible_windows(self, title=None):
        """X window IDs of the visible windows named `title`."""
        result = self._x("xdotool", "search", "--onlyvisible", "--name",
                         f"^{_regex_escape(title or self.title)}$", check=False)
        return result.stdout.decode().split()

    def wait_for_window(self, title=None, timeout=HANG_SECONDS):
        """Waits until a window named `title` is visible and has the keyboard focus."""
        deadline = time.monotonic() + timeout
        visible_since = None
        while True:
            windows = self.visible_windows(title)
            if windows:
                focus = self._x("xdotool", "getwindowfocus", check=False).stdout.decode().strip()
                if focus in windows:
                    return focus
                # On a busy machine Wine now and then leaves the X focus on the owner window
                # when it makes a new window its foreground window (its own focus is right:
                # keys sent to the owner reach the new window). Give the X focus to the new
                # window, so that keys reach it whichever window they are sent to.
                visible_since = visible_since or time.monotonic()
                if time.monotonic() - visible_since > 1:
                    self._x("xdotool", "windowfocus", "--sync", windows[0], check=False)
            else:
                visible_since = None
            if time.monotonic() > deadline:
                raise self._fail(f"no focused window {title or self.title!r} within {timeout} s; "
                                 f"windows: {self.top_level_windows()}")
            time.sleep(POLL_SECONDS)

    def wait_for_no_window(self, title, timeout=HANG_SECONDS):
        deadline = time.monotonic() + timeout
        while self.visible_windows(title):
            if time.monotonic() > deadline:
                raise self._fail(f"window {title!r} still open after {timeout} s")
            time.sleep(POLL_SECONDS)

    def stays_open(self, seconds, title=None):
        """Checks that a window named `title` stays visible for `seconds` (after a key that must
        do nothing)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.visible_windows(title):
                raise self._fail(f"window {title or self.title!r} closed")
            time.sleep(POLL_SECONDS)

    def key(self, *keys):
        """Key presses (xdotool names: Tab, Return, space, Escape, alt+F4) to the focused window."""
        self._x("xdotool", "key", "--delay", "30", *keys)

    def type(self, text):
        self._x("xdotool", "type", "--delay", "15", text)

    def screenshot(self, name):
        """The screen, trimmed to its windows, as NN-name.png in the test's artifacts folder."""
        self.shots_dir.mkdir(parents=True, exist_ok=True)
        self._shots += 1
        path = self.shots_dir / f"{self._shots:02d}-{name}.png"
        self._x("import", "-window", "root", "-trim", "+repage", str(path))
        return path

    # ---- Windows side

    def read_all(self, *titles):
        """Every window with one of `titles` (default: the dialog's), as the reader sees it."""
        args = []
        for title in titles or (self.title,):
            args += ["--title", title]
        return [Page.from_json(w) for w in self._reader(*args)["windows"]]

    def _reader(self, *args):
        """What dialog_reader prints, parsed. The reader always prints a whole JSON document, so
        a run that printed nothing never ran: it fails with what Wine said."""
        result = self.wine.run(self.reader_exe, *args)
        if result.returncode not in (0, 1):
            raise UiError(f"dialog_reader failed ({result.returncode}): {result.stdout!r} "
                          f"{result.stderr!r}")
        if not result.stdout.strip():
            raise UiError(f"dialog_reader printed nothing ({result.returncode}): {result.stderr!r}")
        return json.loads(result.stdout.decode("utf-8"))

    def read(self, title=None):
        """The visible window named `title` (default: the dialog), or None."""
        pages = [p for p in self.read_all(title or self.title) if p.raw["visible"]]
        if len(pages) > 1:
            raise UiError(f"{len(pages)} windows named {title or self.title!r}")
        return pages[0] if pages else None

    def foreground(self):
        """The top-level window in the foreground ({"title", "class", "pid", "visible"}), or
        None."""
        windows = self._reader("--foreground")["windows"]
        return windows[0] if windows else None

    def top_level_windows(self):
        return [(w["title"], w["class"]) for w in self._reader("--all")["windows"]]

    def wait_for_page(self, instruction=None, *, leaving=None, until=None, title=None,
                      timeout=HANG_SECONDS):
        """Waits for a page of the dialog and returns it once two reads in a row agree (a page is
        built control by control). The page is the one whose main instruction is `instruction`,
        or any page whose main instruction is not `leaving`, or any page for which `until(page)`
        holds. A page that differs from the last one kept is kept as a screenshot."""
        def settled(page):
            # Every page a test waits for is kept as a screenshot, named after its heading.
            # Moving the focus or the progress bar makes no new page.
            look = (page.title, page.texts, tuple((b.id, b.text, b.enabled) for b in page.buttons),
                    page.checkbox, page.progress is None, page.enabled)
            if look != self._last_shot:
                heading = page.main_instruction if page.title == self.title else page.title
                self.screenshot(_slug(heading or page.title))
                self._last_shot = look
            return page

        def wanted(page):
            if page is None:
                return False
            if instruction is not None and page.main_instruction != instruction:
                return False
            if leaving is not None and page.main_instruction == leaving:
                return False
            return until is None or until(page)

        deadline = time.monotonic() + timeout
        previous = None
        while True:
            page = self.read(title)
            if wanted(page) and page.same_page(previous):
                return settled(page)
            previous = page if wanted(page) else None
            if time.monotonic() > deadline:
                raise self._fail(f"waited {timeout} s for "
                              f"{instruction or until or ('not ' + str(leaving))!r}; "
                              f"last seen: {page}")
            if previous is None:
                time.sleep(POLL_SECONDS)


def _slug(text):
    words = "".join(c.lower() if c.isalnum() else " " for c in text).split()
    return "-".join(words)[:48] or "page"


def _regex_escape(text):
    """xdotool matches names as extended regular expressions."""
    return "".join("\\" + c if c in r".^$*+?()[]{}|\\" else c for c in text)
