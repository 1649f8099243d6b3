"""The error box of a run that cannot even begin, on a private X display: its texts, its single
"Close", keys that must do nothing there, and the exit code after it."""
import pytest

from support.installation import SETTINGS_KEY, UNINSTALL_KEY, reg_values
from support.ui_driver import Button


@pytest.fixture(scope="session")
def wine(ui_session):
    return ui_session.wine


@pytest.mark.parametrize("program, message, exit_code", [
    # The setup linked with http://localhost:47448/QuenwickPayload-<version>.zip.
    ("plain http", "The Quenwick download URL must use HTTPS without credentials.", 2),
    # No "--dir", no recorded installation, and Wine has no per-user programs folder.
    ("no folder", "Couldn't find your local Programs folder.", 1),
], ids=["plain http", "no folder"])
def test_error_box_shows_why_and_closes_only_with_close(ui, clean, plain_http_setup, setup_exe,
                                                       program, message, exit_code):
    exe = {"plain http": plain_http_setup, "no folder": setup_exe}[program]
    setup = ui.start(exe)
    ui.wait_for_window()
    box = ui.wait_for_page("Quenwick can't be installed")
    assert box.title == "Quenwick Setup"
    assert box.content == message
    assert box.buttons == (Button(1, "Close", enabled=True, default=True),)
    assert (box.checkbox, box.progress) == (None, None)

    # No Cancel on the box: Esc and Alt+F4 leave it open.
    ui.key("Escape", "alt+F4")
    ui.stays_open(0.5)
    ui.key("Return")
    assert ui.wait_for_exit(setup) == exit_code
    assert reg_values(clean, UNINSTALL_KEY) == {}
    assert reg_values(clean, SETTINGS_KEY) == {}
