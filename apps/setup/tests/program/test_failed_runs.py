"""Runs that fail, are killed or were interrupted: the real quenwick-setup.exe under Wine against
the local HTTPS payload server on the built-in URL's port. Whatever happens, the installation
stays whole, the next run completes it, and nothing else is touched or left behind."""
import subprocess

import pytest

from support.installation import UNINSTALL_KEY, files_in, place_old_version, reg_values, wait_for
from support.payload_server import Behaviour
from support.product import VERSION
from support.wine import HANG_SECONDS

CHUNK = 262_144


def payload_files(folder):
    """The payload files (".tmp" and six characters) in the temporary folder, with at least one
    chunk written."""
    found = []
    for entry in folder.iterdir():
        try:
            if entry.name.startswith(".tmp") and entry.stat().st_size >= CHUNK:
                found.append(entry.name)
        except FileNotFoundError:
            pass
    return found


@pytest.mark.parametrize("kill", ["SIGKILL", "TerminateProcess"])
def test_run_killed_during_the_download_leaves_no_payload_file(clean, setup_exe, serve, kill):
    wine = clean
    serve(Behaviour(stall_after=4 * CHUNK))
    folder = rf"C:\Apps\Quenwick Killed {kill}"
    # No pipes: Wine's helper processes would inherit them.
    setup = subprocess.Popen(["wine", str(setup_exe), "--silent", "--dir", folder],
                             env=wine.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: payload_files(wine.temp_dir), "payload file with its first chunks")
    finally:
        if kill == "SIGKILL":
            setup.kill()  # the Wine process is the Windows process: as by a power cut
        else:
            # As by the task manager: TerminateProcess.
            subprocess.run(["wine", "taskkill", "/f", "/im", setup_exe.name], env=wine.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=HANG_SECONDS)
        setup.wait(timeout=HANG_SECONDS)

    wait_for(lambda: files_in(wine.temp_dir) == [], "empty temporary folder")
    assert not wine.linux_path(folder).exists()


@pytest.mark.parametrize("set_aside", ["quenwick", "quenwick-uninstall"])
def test_update_ended_between_its_two_moves_is_completed_by_the_next_run(
        clean, setup_exe, serve, members, build_dir, set_aside):
    # What an update leaves when it is ended after renaming the installed file aside and before
    # moving the new one to its name: the set-aside copy and the verified new file, no file of
    # the name itself. The recorded location still leads the next run there.
    wine = clean
    serve()
    folder = rf"C:\Apps\Quenwick Interrupted {set_aside}"
    installed = place_old_version(wine, build_dir, folder)
    if set_aside == "quenwick-uninstall":
        (installed / "quenwick.exe").write_bytes(members["quenwick.exe"])
    name = set_aside + ".exe"
    (installed / name).rename(installed / (set_aside + ".old"))
    (installed / (set_aside + ".new")).write_bytes(members[name])

    result = wine.run(setup_exe, "--silent")

    assert result.returncode == 0
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    for member, data in members.items():
        assert (installed / member).read_bytes() == data, member
    assert wine.reg_query(UNINSTALL_KEY, "InstallLocation") == folder
    assert wine.reg_query(UNINSTALL_KEY, "DisplayVersion") == VERSION


def test_empty_folder_option_deletes_nothing_in_the_current_folder(clean, setup_exe, serve):
    # An empty install folder cannot be created; the folder name joined with a file name is then
    # the bare file name, which would name a file of the current folder.
    wine = clean
    serve()
    current = wine.drive_c / "Work Folder"
    current.mkdir(exist_ok=True)
    (current / "quenwick-uninstall.exe").write_bytes(b"someone else's program")

    result = wine.run(setup_exe, "--silent", "--dir", "", cwd=current)

    assert result.returncode == 1
    assert files_in(current) == ["quenwick-uninstall.exe"]
    assert (current / "quenwick-uninstall.exe").read_bytes() == b"someone else's program"
    assert reg_values(wine, UNINSTALL_KEY) == {}
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert not (wine.desktop_dir / "Quenwick.lnk").exists()
    assert files_in(wine.temp_dir) == []


def test_silent_run_against_a_trickling_server_ends_with_1_after_the_bound(
        clean, serve, short_wait_setup):
    # One byte every two seconds: no single read waits long, but no chunk fills within the bound
    # (6 s here; the product's is 600 s), so the run ends however long the body would take.
    wine = clean
    server = serve(Behaviour(trickle=2))
    folder = r"C:\Apps\Quenwick Trickled"
    result = wine.run(short_wait_setup, "--silent", "--dir", folder,
                      env={"QUENWICK_DOWNLOAD_REQUEST_MS": "6000"})
    assert result.returncode == 1
    assert len(server.requests) == 1
    assert files_in(wine.temp_dir) == []
    assert not wine.linux_path(folder).exists()
    assert reg_values(wine, UNINSTALL_KEY) == {}
