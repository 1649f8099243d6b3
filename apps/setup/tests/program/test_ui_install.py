"""Interactive installation end to end: the real quenwick-setup.exe on a private X display,
driven with the keyboard and read back through its controls, against the local HTTPS payload
server on the built-in URL's port. Where a page must be seen the server sends slowly.

Wine knows no per-user programs folder, so every run names its folder: "--dir", or the
InstallLocation of an earlier installation.

A page that lasts only as long as the download is held by the server: it sends part of the
payload, then holds the rest until the test has seen the page, so that the page is there for
as long as the test needs to read it, however busy the machine."""
import time

import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, exit_codes, expected_entry,
                                  file_contents, files_in, place_old_version, reg_values,
                                  standin_start_line, wait_for, windows_command_line)
from support.payload_server import Behaviour
from support.ui_driver import Button, Checkbox
from support.product import VERSION
from support.wine import output, windows_path

KEPT = "Your settings and login are kept."
CONFIRM_BUTTONS = [(101, "Change folder…"), (2, "Cancel")]


@pytest.fixture(scope="session")
def wine(ui_session):
    return ui_session.wine


def fresh_confirm_content(folder):
    return ("Quenwick is installed for your Windows account only, so no administrator rights "
            f"are needed. Setup downloads 24 MB.\n\nFolder: {folder}")


def shortcuts(wine):
    return {place: (folder / "Quenwick.lnk").exists()
            for place, folder in (("start menu", wine.programs_dir),
                                  ("desktop", wine.desktop_dir))}


def test_fresh_install_through_confirm_progress_and_success_then_start(
        ui, clean, setup_exe, serve, sample_payload, members, read_shortcut, tmp_path):
    wine = clean
    # Half the payload arrives, then the progress page stays until the test has read it.
    server = serve(Behaviour(hold_after=sample_payload.stat().st_size // 2))
    folder = r"C:\Apps\Quenwick UI"
    trace = tmp_path / "trace.txt"
    setup = ui.start(setup_exe, "--dir", folder, env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})

    ui.wait_for_window()
    confirm = ui.wait_for_page(f"Install Quenwick {VERSION}")
    assert confirm.title == "Quenwick Setup"
    assert confirm.content == fresh_confirm_content(folder)
    assert confirm.button_texts == [(100, "Install")] + CONFIRM_BUTTONS
    assert (confirm.default_id, confirm.default_button) == (100, 100)
    assert confirm.checkbox == Checkbox("Add a desktop shortcut", checked=True, enabled=True)
    assert confirm.progress is None

    ui.key("Return")
    progress = ui.wait_for_page("Installing Quenwick…",
                                until=lambda p: p.progress is not None and p.progress.pos > 0)
    assert progress.title == "Quenwick Setup"
    assert progress.content == f"Downloading and installing verified files to {folder}"
    assert progress.buttons == (Button(2, "Cancel", enabled=True, default=True),)
    assert progress.checkbox is None
    assert (progress.progress.min, progress.progress.max) == (0, 1000)
    assert 0 < progress.progress.pos < 1000

    server.behaviour.release()
    success = ui.wait_for_page(f"Quenwick {VERSION} is installed")
    assert success.content == "You'll find it in the Start menu and on your desktop."
    assert success.button_texts == [(104, "Start Quenwick"), (102, "Close")]
    assert (success.default_id, success.default_button) == (104, 104)
    assert (success.checkbox, success.progress) == (None, None)

    ui.key("Return")
    assert ui.wait_for_exit(setup) == 0
    assert standin_start_line(trace) == f'start "{folder}\\quenwick.exe"\tin {folder}'

    installed = wine.linux_path(folder)
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert (installed / "quenwick.exe").read_bytes() == members["quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)
    assert reg_values(wine, SETTINGS_KEY) == {"AutoUpdate": ("REG_DWORD", "0x0")}
    assert read_shortcut(windows_path(wine.desktop_dir / "Quenwick.lnk"))["target"] == \
        folder + r"\quenwick.exe"
    assert shortcuts(wine) == {"start menu": True, "desktop": True}


@pytest.mark.parametrize("picked, holds_installation, new_folder, instruction", [
    # A folder of another name gets the product folder appended.
    (r"C:\Games UI", False, r"C:\Games UI\Quenwick", f"Install Quenwick {VERSION}"),
    # A folder that is a product folder (any case) is kept.
    (r"C:\Games UI\QUENWICK", False, r"C:\Games UI\QUENWICK", f"Install Quenwick {VERSION}"),
    # So is a folder that holds an installation under another name: the page becomes an update.
    (r"C:\Old UI\Chat", True, r"C:\Old UI\Chat", f"Update Quenwick to version {VERSION}"),
    # A cancelled picker changes nothing.
    (None, False, r"C:\Apps\Quenwick Before Picking", f"Install Quenwick {VERSION}"),
], ids=["other name", "product folder", "installation", "cancelled"])
def test_changed_folder_rebuilds_the_confirm_page(ui, clean, setup_exe, picked,
                                                  holds_installation, new_folder, instruction):
    wine = clean
    if picked is not None:
        # Wine's picker refuses a folder that does not exist ("File does not exist").
        wine.linux_path(picked).mkdir(parents=True, exist_ok=True)
    if holds_installation:
        (wine.linux_path(picked) / "quenwick.exe").write_bytes(b"an installed program")
    setup = ui.start(setup_exe, "--dir", r"C:\Apps\Quenwick Before Picking")
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    # The user's choice of the desktop shortcut survives the new page.
    ui.key("Tab", "Tab", "Tab", "space")
    ui.wait_for_page(until=lambda p: not p.checkbox.checked)

    ui.key("shift+Tab", "shift+Tab", "Return")
    ui.wait_for_window("Where should Quenwick be installed?")
    if picked is None:
        ui.key("Escape")
    else:
        ui.type(picked)
        ui.screenshot("picker")
        ui.key("Return")
    ui.wait_for_no_window("Where should Quenwick be installed?")

    page = ui.wait_for_page(instruction, until=lambda p: p.enabled)
    if holds_installation:
        assert page.content == f"Quenwick is already installed here. {KEPT}\n\nFolder: {new_folder}"
        assert page.button_texts[0] == (100, "Update")
    else:
        assert page.content == fresh_confirm_content(new_folder)
        assert page.button_texts[0] == (100, "Install")
    assert page.button_texts[1:] == CONFIRM_BUTTONS
    assert page.checkbox == Checkbox("Add a desktop shortcut", checked=False, enabled=True)
    ui.key("Escape")
    assert ui.wait_for_exit(setup) == 0


def test_picked_folder_unticked_box_and_close_install_without_desktop_shortcut_or_start(
        ui, clean, setup_exe, serve, tmp_path):
    wine = clean
    serve()
    trace = tmp_path / "trace.txt"
    setup = ui.start(setup_exe, "--dir", r"C:\Apps\Quenwick Not Here",
                     env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    ui.key("Tab", "Return")
    wine.linux_path(r"C:\Picked UI").mkdir()
    ui.wait_for_window("Where should Quenwick be installed?")
    ui.type(r"C:\Picked UI")
    ui.key("Return")
    ui.wait_for_page(until=lambda p: p.content.endswith(r"Folder: C:\Picked UI\Quenwick"))
    # After the new page the focus is on its first button again.
    ui.key("Tab", "Tab", "Tab", "space")
    ui.wait_for_page(until=lambda p: not p.checkbox.checked)

    ui.key("shift+Tab", "shift+Tab", "shift+Tab", "Return")
    success = ui.wait_for_page(f"Quenwick {VERSION} is installed")
    assert success.content == "You'll find it in the Start menu."
    assert success.button_texts == [(104, "Start Quenwick"), (102, "Close")]
    ui.key("Tab", "Return")
    assert ui.wait_for_exit(setup) == 0

    folder = r"C:\Picked UI\Quenwick"
    assert files_in(wine.linux_path(folder)) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert wine.reg_query(UNINSTALL_KEY, "InstallLocation") == folder
    assert shortcuts(wine) == {"start menu": True, "desktop": False}
    assert not wine.linux_path(r"C:\Apps\Quenwick Not Here").exists()
    assert reg_values(wine, SETTINGS_KEY) == {"AutoUpdate": ("REG_DWORD", "0x0")}
    # "Close" starts nothing.
    assert standin_start_line(trace, timeout=1) is None


def test_cancel_during_the_download_leaves_the_installation_unchanged(
        ui, clean, setup_exe, serve, build_dir):
    wine = clean
    # The server sends the headers and holds the body: the job waits for its first piece.
    server = serve(Behaviour(hold_after=0))
    folder = r"C:\Apps\Quenwick Cancelled"
    installed = place_old_version(wine, build_dir, folder)
    wine.reg_add(UNINSTALL_KEY, "DisplayVersion", "0.4.2")
    before = file_contents(installed)

    # No "--dir": the recorded location holds quenwick.exe.
    setup = ui.start(setup_exe)
    ui.wait_for_window()
    confirm = ui.wait_for_page(f"Update Quenwick to version {VERSION}")
    assert confirm.content == f"Version 0.4.2 is installed here. {KEPT}\n\nFolder: {folder}"
    assert confirm.button_texts == [(100, "Update")] + CONFIRM_BUTTONS
    # No desktop shortcut before, so none after an update either.
    assert confirm.checkbox == Checkbox("Add a desktop shortcut", checked=False, enabled=True)

    ui.key("Return")
    progress = ui.wait_for_page("Updating Quenwick…")
    assert progress.content == f"Downloading and installing verified files to {folder}"
    assert progress.buttons == (Button(2, "Cancel", enabled=True, default=True),)
    # Esc is the Cancel button here. The job stops at once, although the server still holds
    # the body; the button greys until the job has reported (the dialog state's own tests hold
    # that moment, which here lasts less than a second).
    ui.key("Escape")

    cancelled = ui.wait_for_page("Quenwick wasn't updated")
    assert cancelled.content == "Setup was cancelled. The installed version is unchanged."
    assert cancelled.buttons == (Button(103, "Close", enabled=True, default=True),)
    assert (cancelled.checkbox, cancelled.progress) == (None, None)
    # The result page has no Cancel: Esc does nothing there.
    ui.key("Escape")
    ui.stays_open(0.5)
    ui.key("Return")
    assert ui.wait_for_exit(setup) == 1

    assert file_contents(installed) == before
    assert reg_values(wine, UNINSTALL_KEY) == {"InstallLocation": ("REG_SZ", folder),
                                               "DisplayVersion": ("REG_SZ", "0.4.2")}
    assert reg_values(wine, SETTINGS_KEY) == {}
    assert shortcuts(wine) == {"start menu": False, "desktop": False}
    assert files_in(wine.temp_dir) == []
    assert len(server.requests) == 1


# Where the job may wait for the network when Cancel is pressed, and the state that shows it
# waits there.
STALLS = {
    # The connection is accepted; the TLS handshake is never answered.
    "tls never answered": (lambda payload_size: Behaviour(stall_tls=True),
                           lambda server, ui, before: server.wait_for(
                               lambda s: s.accepted > before)),
    # The handshake is done and the request has arrived; no status line comes.
    "no status line": (lambda payload_size: Behaviour(stall_headers=True),
                       lambda server, ui, before: server.wait_for(
                           lambda s: any(r.headers for r in s.requests))),
    # The headers and half the body have come; the rest never does.
    "body stalled at half": (
        lambda payload_size: Behaviour(stall_after=payload_size // 2),
        lambda server, ui, before: ui.wait_for_page(
            "Updating Quenwick…", until=lambda p: p.progress and p.progress.pos >= 340)),
}


@pytest.mark.parametrize("stall", list(STALLS))
def test_cancel_at_a_stalled_network_ends_at_once(ui, clean, setup_exe, serve, build_dir,
                                                  sample_payload, stall):
    wine = clean
    behaviour, waiting = STALLS[stall]
    server = serve(behaviour(sample_payload.stat().st_size))
    accepted = server.accepted
    folder = r"C:\Apps\Quenwick Stalled"
    installed = place_old_version(wine, build_dir, folder)
    wine.reg_add(UNINSTALL_KEY, "DisplayVersion", "0.4.2")
    before = file_contents(installed)

    setup = ui.start(setup_exe)
    ui.wait_for_window()
    ui.wait_for_page(f"Update Quenwick to version {VERSION}")
    ui.key("Return")
    ui.wait_for_page("Updating Quenwick…")
    assert waiting(server, ui, accepted)
    # The job now waits for the network, which will never answer.
    ui.key("Escape")
    pressed = time.monotonic()
    cancelled = ui.wait_for_page("Quenwick wasn't updated")
    seconds = time.monotonic() - pressed
    with open(build_dir / "cancel-at-a-stall.txt", "a", encoding="utf-8") as record:
        record.write(f"{stall}: cancelled page {seconds:.2f} s after Cancel\n")
    print(f"{stall}: cancelled page {seconds:.2f} s after Cancel")
    assert cancelled.content == "Setup was cancelled. The installed version is unchanged."
    ui.key("Return")
    assert ui.wait_for_exit(setup) == 1

    assert file_contents(installed) == before
    assert reg_values(wine, UNINSTALL_KEY) == {"InstallLocation": ("REG_SZ", folder),
                                               "DisplayVersion": ("REG_SZ", "0.4.2")}
    assert files_in(wine.temp_dir) == []


def test_failed_download_shows_its_message(ui, clean, setup_exe, serve):
    wine = clean
    serve(Behaviour(status=404))
    folder = r"C:\Apps\Quenwick Not Found"
    setup = ui.start(setup_exe, "--dir", folder)
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    ui.key("Return")

    failed = ui.wait_for_page("Quenwick wasn't installed")
    assert failed.content == ("Couldn't download Quenwick (404 Not Found). "
                              "Check your internet connection and try again.")
    assert failed.buttons == (Button(103, "Close", enabled=True, default=True),)
    assert (failed.checkbox, failed.progress) == (None, None)
    ui.key("Return")
    assert ui.wait_for_exit(setup) == 1
    assert not wine.linux_path(folder).exists()
    assert reg_values(wine, UNINSTALL_KEY) == {}
    assert reg_values(wine, SETTINGS_KEY) == {}
    assert files_in(wine.temp_dir) == []


def test_escape_on_the_confirm_page_installs_nothing(ui, clean, setup_exe, serve):
    wine = clean
    server = serve()
    folder = r"C:\Apps\Quenwick Escaped"
    setup = ui.start(setup_exe, "--dir", folder)
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    ui.key("Escape")
    assert ui.wait_for_exit(setup) == 0
    assert not wine.linux_path(folder).exists()
    assert reg_values(wine, UNINSTALL_KEY) == {}
    assert reg_values(wine, SETTINGS_KEY) == {}
    assert shortcuts(wine) == {"start menu": False, "desktop": False}
    assert server.requests == []


@pytest.mark.parametrize("recorded, instruction, first_paragraph, action", [
    (VERSION, f"Reinstall Quenwick {VERSION}",
     f"This version is already installed here; its files are replaced. {KEPT}", "Reinstall"),
    ("0.5.0", f"Go back to Quenwick {VERSION}?",
     f"A newer version, 0.5.0, is installed here. This setup replaces it with the older {VERSION}. {KEPT}",
     "Replace"),
], ids=["same version", "newer version"])
def test_confirm_page_names_the_recorded_version(ui, clean, setup_exe, build_dir, recorded,
                                                 instruction, first_paragraph, action):
    wine = clean
    folder = rf"C:\Apps\Quenwick Recorded {recorded}"
    place_old_version(wine, build_dir, folder)
    wine.reg_add(UNINSTALL_KEY, "DisplayVersion", recorded)
    setup = ui.start(setup_exe)
    ui.wait_for_window()
    page = ui.wait_for_page(instruction)
    assert page.content == f"{first_paragraph}\n\nFolder: {folder}"
    assert page.button_texts == [(100, action)] + CONFIRM_BUTTONS
    ui.key("Escape")
    assert ui.wait_for_exit(setup) == 0


def test_no_launch_offers_only_finish(ui, clean, setup_exe, serve, tmp_path):
    serve()
    trace = tmp_path / "trace.txt"
    setup = ui.start(setup_exe, "--dir", r"C:\Apps\Quenwick No Launch", "--no-launch",
                     env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    ui.key("Return")
    success = ui.wait_for_page(f"Quenwick {VERSION} is installed")
    assert success.buttons == (Button(102, "Finish", enabled=True, default=True),)
    ui.key("Return")
    assert ui.wait_for_exit(setup) == 0
    assert standin_start_line(trace, timeout=1) is None


def nothing_installed(wine, folder):
    return (not wine.linux_path(folder).exists() and reg_values(wine, UNINSTALL_KEY) == {} and
            reg_values(wine, SETTINGS_KEY) == {} and
            shortcuts(wine) == {"start menu": False, "desktop": False})


def test_second_setup_brings_the_first_to_the_front_and_changes_nothing(
        ui, clean, setup_exe, serve):
    wine = clean
    server = serve()
    first = ui.start(setup_exe, "--dir", r"C:\Apps\Quenwick First")
    ui.wait_for_window()
    confirm = ui.wait_for_page(f"Install Quenwick {VERSION}")
    # Another program's window comes to the front.
    ui.start("notepad")
    wait_for(lambda: (ui.foreground() or {}).get("title", "Quenwick Setup") != "Quenwick Setup",
             "another window in front")

    second = ui.start(setup_exe, "--dir", r"C:\Apps\Quenwick Second")
    # It ends by itself, without a dialog of its own.
    wait_for(lambda: second.poll() is not None or
             len([p for p in ui.read_all() if p.raw["visible"]]) > 1, "the second setup's end")
    assert ui.wait_for_exit(second, timeout=0) == 0
    front = ui.foreground()
    assert (front["title"], front["pid"]) == ("Quenwick Setup", confirm.raw["pid"])
    assert nothing_installed(wine, r"C:\Apps\Quenwick Second")
    assert server.requests == []

    # The first goes on where it was. Wine brings its dialog to the front of its own windows but
    # may leave the X focus on the window that was in front before; keys go where the X focus is.
    assert ui.read().same_page(confirm)
    ui.wait_for_window()
    ui.key("Escape")
    assert ui.wait_for_exit(first) == 0
    assert nothing_installed(wine, r"C:\Apps\Quenwick First")


def test_setup_kept_waiting_by_a_run_without_a_window_says_so_and_ends_with_1618(
        ui, clean, serve, support_dir, short_wait_setup, lock_held):
    wine = clean
    server = serve()
    with lock_held():
        # Run through the command runner, which reads the whole exit code.
        runner = ui.start(support_dir / "command_runner.exe",
                          windows_command_line(short_wait_setup, "--dir",
                                               r"C:\Apps\Quenwick Kept Waiting"),
                          env={"QUENWICK_RUN_LOCK_WAIT_MS": "2000"})
        ui.wait_for_window()
        # The first page it shows, whatever it is.
        box = ui.wait_for_page()
        assert box.main_instruction == "Quenwick can't be installed"
        assert box.content == ("Another installation or removal of Quenwick is in progress. "
                               "Try again when it has finished.")
        ui.key("Return")
        assert ui.wait_for_exit(runner) == 0
    assert exit_codes(output(runner)[0])[0][0] == 1618
    assert nothing_installed(wine, r"C:\Apps\Quenwick Kept Waiting")
    assert server.requests == []


def test_a_folder_too_long_for_windows_shows_why_nothing_was_installed(ui, clean, setup_exe,
                                                                       serve):
    wine = clean
    serve()
    folder = "C:\\Too long\\" + "q" * 243
    setup = ui.start(setup_exe, "--dir", folder)
    ui.wait_for_window()
    ui.wait_for_page(f"Install Quenwick {VERSION}")
    ui.key("Return")

    failed = ui.wait_for_page("Quenwick wasn't installed")
    assert failed.content == (f"Couldn't install Quenwick in {folder}: the folder's path is too "
                              "long. Choose a shorter folder.")
    assert failed.buttons == (Button(103, "Close", enabled=True, default=True),)
    ui.key("Return")
    assert ui.wait_for_exit(setup) == 1
    assert not wine.linux_path(r"C:\Too long").exists()
    assert reg_values(wine, UNINSTALL_KEY) == {}
    assert shortcuts(wine) == {"start menu": False, "desktop": False}
    assert files_in(wine.temp_dir) == []
