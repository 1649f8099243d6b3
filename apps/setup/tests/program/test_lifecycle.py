"""The whole life of an installation under Wine, as a package manager or a user goes through it:
install, update over the running application, uninstall with the command the uninstall entry
registers (run exactly as Installed apps runs it: the command line handed to CreateProcessW
unchanged), then install again. The real setup, the real uninstaller from the sample payload,
and the local HTTPS payload server on the built-in URL's port."""
import re

import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, expected_entry, files_in, reg_values,
                                  standin_start_line)
from support.wine import HANG_SECONDS, windows_path

COPY_NAME = re.compile(r"quenwick-uninstall-[A-Za-z0-9]+\.exe")


def run_setup(wine, setup_exe, *args):
    return wine.run(setup_exe, *args).returncode


def run_registered(wine, support_dir, command_line):
    """Runs a registered command line as Installed apps does and waits for it and for what it
    started: [(exit code, program)] for the uninstaller and then each copy of it it started."""
    result = wine.run(support_dir / "command_runner.exe", command_line)
    assert result.returncode == 0, result.stdout
    runs = []
    for line in result.stdout.decode("utf-8").splitlines():
        code, program = line.split("\t", 1)
        # Wine's own helpers, which a program may start in a prefix, are no part of it.
        if program.rsplit("\\", 1)[-1].startswith("quenwick-uninstall"):
            runs.append((int(code.removeprefix("exit=")), program))
    return runs


def quenwick_left(wine, folder):
    """Everything of Quenwick that the prefix still holds, apart from the temporary folder."""
    left = {}
    if wine.linux_path(folder).exists():
        left["folder"] = files_in(wine.linux_path(folder))
    for place in (wine.programs_dir, wine.desktop_dir):
        if (place / "Quenwick.lnk").exists():
            left[place.name] = "Quenwick.lnk"
    for key in (UNINSTALL_KEY, SETTINGS_KEY):
        if reg_values(wine, key):
            left[key] = reg_values(wine, key)
    return left


def test_install_update_over_the_running_app_uninstall_and_install_again(
        clean, setup_exe, serve, members, support_dir, tmp_path):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Life"
    installed = wine.linux_path(folder)

    assert run_setup(wine, setup_exe, "--silent", "--dir", folder) == 0
    trace = tmp_path / "trace.txt"
    app = wine.start(installed / "quenwick.exe", env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    try:
        assert standin_start_line(trace) is not None
        # The update sets the running program aside; the app keeps running from quenwick.old.
        assert run_setup(wine, setup_exe, "--silent") == 0
        assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe", "quenwick.old"]
        assert app.poll() is None

        command = wine.reg_query(UNINSTALL_KEY, "QuietUninstallString")
        assert command == f'"{folder}\\quenwick-uninstall.exe" /S'
        runs = run_registered(wine, support_dir, command)

        # The registered program handed the work to one copy of itself in the temporary folder,
        # which closed the app (it was asked to quit and did) and removed everything.
        assert [code for code, _ in runs] == [0, 0]
        assert runs[0][1].lower() == f"{folder}\\quenwick-uninstall.exe".lower()
        copy = runs[1][1]
        assert COPY_NAME.fullmatch(copy.rsplit("\\", 1)[1]), copy
        assert app.wait(timeout=HANG_SECONDS) == 0
        assert trace.read_text(encoding="utf-8").splitlines()[1:] == ["quit"]
    finally:
        if app.poll() is None:
            app.kill()
            app.wait(timeout=HANG_SECONDS)

    assert quenwick_left(wine, folder) == {}
    assert files_in(wine.temp_dir) == [copy.rsplit("\\", 1)[1]], "only the copy stays"

    # The next setup run removes the copy and installs afresh.
    assert run_setup(wine, setup_exe, "--silent", "--dir", folder) == 0
    assert files_in(wine.temp_dir) == []
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert (installed / "quenwick-uninstall.exe").read_bytes() == members["quenwick-uninstall.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)
    assert (wine.programs_dir / "Quenwick.lnk").exists()


def test_a_folder_that_holds_the_users_files_keeps_them(clean, setup_exe, serve, support_dir):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Shared"
    installed = wine.linux_path(folder)
    assert run_setup(wine, setup_exe, "--silent", "--dir", folder, "--no-desktop") == 0
    (installed / "notes.txt").write_text("mine")
    (installed / "plugins").mkdir()
    # A shortcut of Quenwick's name on the desktop that is not this installation's stays too.
    (wine.desktop_dir / "Quenwick.lnk").write_bytes(b"not a shell link")

    runs = run_registered(wine, support_dir, wine.reg_query(UNINSTALL_KEY, "QuietUninstallString"))

    assert [code for code, _ in runs] == [0, 0]
    assert files_in(installed) == ["notes.txt", "plugins"]
    assert (installed / "notes.txt").read_text() == "mine"
    assert (wine.desktop_dir / "Quenwick.lnk").read_bytes() == b"not a shell link"
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {}


@pytest.mark.parametrize("how", ["copy elsewhere", "folder argument"])
def test_the_uninstaller_acts_only_on_the_recorded_installation(clean, setup_exe, serve,
                                                               support_dir, how):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Recorded"
    assert run_setup(wine, setup_exe, "--silent", "--dir", folder) == 0
    other = wine.linux_path(r"C:\Apps\Not Quenwick")
    other.mkdir(parents=True, exist_ok=True)
    (other / "quenwick.exe").write_bytes(b"someone else's")
    uninstaller = wine.linux_path(folder) / "quenwick-uninstall.exe"
    if how == "copy elsewhere":
        # The uninstaller of another folder's files, started with the registered switch.
        (other / "quenwick-uninstall.exe").write_bytes(uninstaller.read_bytes())
        command = r'"C:\Apps\Not Quenwick\quenwick-uninstall.exe" /S'
    else:
        # The copy's own arguments naming a folder the uninstall entry does not record.
        command = f'"{folder}\\quenwick-uninstall.exe" --folder "C:\\Apps\\Not Quenwick" /S'

    runs = run_registered(wine, support_dir, command)

    assert [code for code, _ in runs] == [1]
    assert (other / "quenwick.exe").read_bytes() == b"someone else's"
    assert files_in(wine.linux_path(folder)) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY)["InstallLocation"] == ("REG_SZ", folder)
    assert files_in(wine.temp_dir) == []
