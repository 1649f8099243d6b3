"""Interactive uninstall end to end: the registered UninstallString run as Installed apps runs
it, the uninstaller's copy asking on a private X display, driven with the keyboard and read back
through its controls. Cancel removes nothing; confirming removes everything, closing a running
Quenwick first. The installation is made by the real setup, silently."""
import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, files_in, install, reg_values,
                                  standin_start_line, uninstaller_exit_codes, wait_for)
from support.product import VERSION
from support.wine import HANG_SECONDS, output, windows_path

TITLE = "Quenwick Uninstall"
CONFIRM = ("Quenwick is removed from your Windows account, with its shortcuts and settings. Other "
           "files in its folder are kept.\n\nFolder: {}")


@pytest.fixture(scope="session")
def wine(ui_session):
    return ui_session.wine


def exit_codes(ui, runner):
    """The uninstaller's exit codes once the command runner has ended: the registered program's,
    then its copy's."""
    assert ui.wait_for_exit(runner) == 0
    return uninstaller_exit_codes(output(runner)[0])


def test_cancel_removes_nothing(ui, clean, setup_exe, serve, support_dir):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Kept"
    installed = install(wine, setup_exe, folder)
    entry = reg_values(wine, UNINSTALL_KEY)

    runner = ui.start(support_dir / "command_runner.exe", entry["UninstallString"][1])
    ui.wait_for_window(TITLE)
    confirm = ui.wait_for_page("Uninstall Quenwick", title=TITLE)
    assert confirm.content == CONFIRM.format(folder)
    assert confirm.button_texts == [(100, "Uninstall"), (2, "Cancel")]
    assert (confirm.default_id, confirm.checkbox, confirm.progress) == (100, None, None)
    ui.key("Escape")

    # The registered program ends with its copy's result.
    assert exit_codes(ui, runner) == [1602, 1602]
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == entry
    assert reg_values(wine, SETTINGS_KEY) != {}
    assert (wine.programs_dir / "Quenwick.lnk").exists()
    assert (wine.desktop_dir / "Quenwick.lnk").exists()


def test_confirm_closes_the_running_app_and_removes_everything(ui, clean, setup_exe, serve,
                                                               support_dir, tmp_path):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Gone"
    installed = install(wine, setup_exe, folder)
    trace = tmp_path / "trace.txt"
    app = ui.start(installed / "quenwick.exe", env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    assert standin_start_line(trace) is not None

    runner = ui.start(support_dir / "command_runner.exe",
                      wine.reg_query(UNINSTALL_KEY, "UninstallString"))
    ui.wait_for_window(TITLE)
    confirm = ui.wait_for_page("Uninstall Quenwick", title=TITLE)
    assert confirm.content == CONFIRM.format(folder) + "\n\nQuenwick is open: it is closed first."
    ui.key("Return")

    done = ui.wait_for_page("Quenwick is uninstalled", title=TITLE)
    assert done.content == "Quenwick was removed from your Windows account."
    assert done.button_texts == [(102, "Close")]
    ui.key("Return")

    assert exit_codes(ui, runner) == [0, 0]
    assert app.wait(timeout=HANG_SECONDS) == 0
    assert trace.read_text(encoding="utf-8").splitlines()[1:] == ["quit"]
    assert not installed.exists()
    assert reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {}
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert not (wine.desktop_dir / "Quenwick.lnk").exists()


def test_uninstall_meeting_a_setups_window_brings_it_to_the_front_and_removes_nothing(
        ui, clean, setup_exe, serve, support_dir):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Met"
    installed = install(wine, setup_exe, folder)
    entry = reg_values(wine, UNINSTALL_KEY)
    # An update of the recorded installation waits on its confirm page.
    setup = ui.start(setup_exe)
    ui.wait_for_window()
    confirm = ui.wait_for_page(f"Reinstall Quenwick {VERSION}")
    # Another program's window comes to the front.
    ui.start("notepad")
    wait_for(lambda: (ui.foreground() or {}).get("title", "Quenwick Setup") != "Quenwick Setup",
             "another window in front")

    runner = ui.start(support_dir / "command_runner.exe", entry["UninstallString"][1])
    # The uninstaller ends by itself, without a page of its own.
    wait_for(lambda: runner.poll() is not None or ui.read_all(TITLE), "the uninstaller's end")
    assert ui.read_all(TITLE) == []
    assert exit_codes(ui, runner) == [0, 0]
    front = ui.foreground()
    assert (front["title"], front["pid"]) == ("Quenwick Setup", confirm.raw["pid"])
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == entry
    assert (wine.programs_dir / "Quenwick.lnk").exists()

    # Wine may leave the X focus on the window that was in front before; keys go where it is.
    ui.wait_for_window()
    ui.key("Escape")
    assert ui.wait_for_exit(setup) == 0
