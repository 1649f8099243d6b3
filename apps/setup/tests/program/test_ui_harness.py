"""The UI test harness on a task dialog of known contents (tests/support/sample_dialog.cpp):
what dialog_reader reads, what the keys do, the folder picker, screenshots, and that a session
stops everything it started."""
import os
from pathlib import Path

import pytest

from support.ui_driver import Button, Checkbox, Progress, UiError, UiSession
from support.wine import output, server_pids


@pytest.fixture(scope="session")
def wine(ui_session):
    return ui_session.wine


@pytest.fixture(scope="session")
def sample(support_dir):
    return support_dir / "sample_dialog.exe"


def alive(pid):
    """Running, as opposed to ended (a zombie whose parent has not collected it counts as
    ended)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def finish(ui, process):
    """The sample's report line, after it ended with exit code 0."""
    assert ui.wait_for_exit(process) == 0
    return output(process)[0].decode().strip()


def test_reads_the_page_moves_the_focus_and_ticks_the_checkbox(ui, sample):
    process = ui.start(sample)
    ui.wait_for_window()
    page = ui.wait_for_page("Sample page")

    assert page.title == "Quenwick Setup"
    assert page.texts == ("Sample page", "First paragraph.\n\nSecond paragraph.")
    assert page.buttons == (Button(100, "Go on", True, True), Button(101, "Pick folder…", True, False),
                            Button(2, "Cancel", True, False))
    assert (page.default_id, page.default_button, page.focus_id) == (100, 100, 100)
    assert page.checkbox == Checkbox("Tick me", checked=True, enabled=True)
    assert page.progress is None

    # Tab goes through the buttons, then to the checkbox (ID 0); space toggles it there.
    for focus in (101, 2, 0):
        ui.key("Tab")
        ui.wait_for_page(until=lambda p: p.focus_id == focus)
    ui.key("space")
    page = ui.wait_for_page(until=lambda p: not p.checkbox.checked)
    assert page.default_id == 100
    shot = ui.screenshot("unticked")

    ui.key("Escape")
    assert finish(ui, process) == "button=2 checked=0 pages=first"
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert shot.parent.name == "test_reads_the_page_moves_the_focus_and_ticks_the_checkbox"
    # Each page waited for is kept once: the first, then the one with the box unticked; a moved
    # focus is no new page.
    assert sorted(p.name for p in shot.parent.iterdir()) == [
        "01-sample-page.png", "02-sample-page.png", "03-unticked.png"]


def test_follows_pages_and_reads_the_progress_bar(ui, sample):
    process = ui.start(sample)
    ui.wait_for_window()
    first = ui.wait_for_page("Sample page")

    ui.key("Return")
    progress = ui.wait_for_page(leaving=first.main_instruction,
                                until=lambda p: p.progress is not None and p.progress.pos == 250)
    assert progress.texts == ("Working", "The bar stands at a quarter.")
    assert progress.progress == Progress(pos=250, min=0, max=1000)
    assert progress.buttons == (Button(2, "Cancel", True, True),)
    assert progress.checkbox is None

    ui.key("Return")
    last = ui.wait_for_page("Stopped")
    assert last.content == "The sample was cancelled."
    assert last.button_texts == [(103, "Close")]
    assert last.progress is None
    ui.key("Return")
    assert finish(ui, process) == "button=103 checked=1 pages=first,progress,last"


def test_drives_the_folder_picker(ui, sample, wine):
    (wine.drive_c / "Sample Games").mkdir(exist_ok=True)
    process = ui.start(sample)
    ui.wait_for_window()
    ui.wait_for_page("Sample page")

    ui.key("Tab", "Return")
    ui.wait_for_window("Pick a sample folder")
    ui.type(r"C:\Sample Games")
    picker = ui.wait_for_page(title="Pick a sample folder",
                              until=lambda p: p.edits == (r"C:\Sample Games",))
    assert (1, "&Open") in picker.button_texts
    ui.screenshot("picker")
    ui.key("Return")
    ui.wait_for_no_window("Pick a sample folder")

    page = ui.wait_for_page(until=lambda p: p.content == r"Picked: C:\Sample Games")
    assert page.main_instruction == "Sample page"
    ui.key("Escape")
    assert finish(ui, process) == "button=2 checked=1 pages=first,first"


def test_waiting_for_a_page_that_never_comes_fails_with_what_was_seen(ui, sample):
    ui.start(sample)
    ui.wait_for_window()
    with pytest.raises(UiError, match="Sample page"):
        ui.wait_for_page("Another page", timeout=0.5)
    # The screen at that moment is kept beside the test's pages.
    assert [p.name for p in ui.shots_dir.iterdir()] == ["01-failure.png"]


def test_a_session_stops_everything_it_started_when_its_test_fails(build_dir, support_dir,
                                                                   sample, tmp_path):
    session = UiSession(os.environ["QUENWICK_WINEPREFIX"], tmp_path / "prefix",
                        support_dir / "dialog_reader.exe", tmp_path / "artifacts")
    with pytest.raises(RuntimeError):
        with session:
            process = session.start(sample)
            session.wait_for_window()
            xvfb, display = session.display.process, session.display.name
            servers = server_pids(tmp_path / "prefix")
            assert [pid for pid in servers if alive(pid)] == servers != []
            raise RuntimeError("a failing test")

    assert process.poll() is not None
    assert xvfb.poll() is not None
    assert not os.path.exists(f"/tmp/.X{display[1:]}-lock")
    assert not (tmp_path / "prefix").exists()
    assert [pid for pid in servers if alive(pid)] == []
