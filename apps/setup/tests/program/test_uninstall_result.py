"""What the registered uninstall commands tell their caller, and which installations they can
remove, under Wine: the real setup installs from the local HTTPS payload server on the built-in
URL's port, and the uninstall entry's command line runs as Installed apps and package managers
run it (command_runner.exe: CreateProcessW with the command line unchanged). The caller's wait
ends with the result of the removal, once the removal is over; a delete that the system reports
as done while the file stays counts as failed; a folder whose paths Windows could not use is
refused before anything is made; a folder named with a \\\\?\\ or \\\\.\\ prefix installs and
uninstalls."""
import subprocess

import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, expected_entry, files_in, install,
                                  reg_values, standin_start_line, uninstaller_exit_codes, wait_for)
from support.wine import windows_path


def run_as_installed_apps(wine, support_dir, command_line):
    """Runs a registered command line and waits for the process it started, and for nothing
    else, as Installed apps and package managers do: (its exit code, milliseconds waited)."""
    result = wine.run(support_dir / "command_runner.exe", "--started-only", command_line)
    assert result.returncode == 0, result.stdout
    lines = result.stdout.decode("utf-8").splitlines()
    code = int(lines[0].split("\t", 1)[0].removeprefix("exit="))
    return code, int(lines[1].removeprefix("waited_ms="))


def run_with_its_copy(wine, support_dir, command_line):
    """Runs a registered command line and waits for it and for the copy it starts: the exit
    codes of the uninstaller's processes, the registered program's first."""
    result = wine.run(support_dir / "command_runner.exe", command_line)
    assert result.returncode == 0, result.stdout
    return uninstaller_exit_codes(result.stdout)


def shortcuts(wine):
    return [(place / "Quenwick.lnk").exists() for place in (wine.programs_dir, wine.desktop_dir)]


def nothing_of_quenwick(wine, folder):
    return (not wine.linux_path(folder).exists() and shortcuts(wine) == [False, False]
            and reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {})


@pytest.fixture
def read_only_mounts():
    """Makes folders read-only for the test with a read-only bind mount of each onto itself, and
    unmounts them afterwards (before the prefix they lie in is removed)."""
    mounted = []

    def mount(path):
        subprocess.run(["mount", "--bind", str(path), str(path)], check=True)
        mounted.append(path)
        subprocess.run(["mount", "-o", "remount,bind,ro", str(path)], check=True)

    yield mount
    for path in reversed(mounted):
        if subprocess.run(["umount", str(path)]).returncode != 0:
            subprocess.run(["umount", "--lazy", str(path)], check=True)


def test_quiet_uninstall_ends_with_the_removal_and_reports_it(clean, setup_exe, serve,
                                                              support_dir):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Waited For"
    installed = install(wine, setup_exe, folder)

    code, waited_ms = run_as_installed_apps(
        wine, support_dir, wine.reg_query(UNINSTALL_KEY, "QuietUninstallString"))
    print(f"removed: exit code {code} after {waited_ms} ms")

    # Looked at at once: the program, the shortcuts and the keys are gone by the time the wait
    # ends. Only the uninstaller's own file and the folder go after the registered program has
    # ended (it runs from that file).
    assert code == 0
    assert not (installed / "quenwick.exe").exists()
    assert shortcuts(wine) == [False, False]
    assert reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {}
    wait_for(lambda: not installed.exists(), "removal of the uninstaller and the folder")


def test_quiet_uninstall_reports_a_program_file_that_cannot_be_deleted(
        clean, setup_exe, serve, support_dir, tmp_path):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Held"
    installed = install(wine, setup_exe, folder)
    entry = reg_values(wine, UNINSTALL_KEY)
    # Another program (not Quenwick: the uninstaller does not close it) holds quenwick.exe open
    # without delete sharing, as a scanner or a backup program may.
    trace = tmp_path / "trace.txt"
    holder = wine.start(support_dir / "standin_app.exe", "hold-without-delete",
                        f"{folder}\\quenwick.exe",
                        env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    try:
        assert standin_start_line(trace) is not None
        wait_for(lambda: "held" in trace.read_text(encoding="utf-8").splitlines(), "hold")

        code, waited_ms = run_as_installed_apps(wine, support_dir, entry["QuietUninstallString"][1])
        print(f"held: exit code {code} after {waited_ms} ms")

        assert code == 1
        assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
        assert reg_values(wine, UNINSTALL_KEY) == entry
        assert reg_values(wine, SETTINGS_KEY) != {}
        assert shortcuts(wine) == [True, True]
    finally:
        holder.kill()
        holder.wait()


def test_a_folder_whose_files_cannot_be_deleted_keeps_the_whole_installation(
        clean, setup_exe, serve, support_dir, read_only_mounts):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Read-only"
    installed = install(wine, setup_exe, folder)
    entry = reg_values(wine, UNINSTALL_KEY)
    settings = reg_values(wine, SETTINGS_KEY)
    read_only_mounts(installed)

    codes = run_with_its_copy(wine, support_dir, entry["QuietUninstallString"][1])

    # The system's delete reports success here while the file stays; the uninstaller looks and
    # stops as for a refused delete, so that Installed apps still offers the uninstall.
    assert codes == [1, 1]
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == entry
    assert reg_values(wine, SETTINGS_KEY) == settings
    assert shortcuts(wine) == [True, True]


def test_only_a_folder_whose_paths_windows_can_use_installs(clean, setup_exe, serve, members,
                                                             support_dir):
    wine = clean
    serve()
    # The quiet uninstall command line, "<folder>\quenwick-uninstall.exe" /S, is 28 characters
    # longer than the folder and must fit in 259 characters and its NUL.
    for length in (255, 232):
        folder = "C:\\Too long\\" + "q" * (length - 12)
        assert len(folder) == length

        assert wine.run(setup_exe, "--silent", "--dir", folder).returncode == 1, length
        assert not wine.linux_path(r"C:\Too long").exists()
        assert shortcuts(wine) == [False, False]
        assert reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {}
        assert files_in(wine.temp_dir) == []

    folder = "C:\\Long\\" + "q" * 223
    assert len(folder) == 231
    installed = install(wine, setup_exe, folder)
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)
    assert len(wine.reg_query(UNINSTALL_KEY, "QuietUninstallString")) == 259

    codes = run_with_its_copy(wine, support_dir, wine.reg_query(UNINSTALL_KEY,
                                                                "QuietUninstallString"))

    assert codes == [0, 0]
    assert nothing_of_quenwick(wine, folder)


@pytest.mark.parametrize("prefix", ["\\\\?\\", "\\\\.\\"], ids=["verbatim", "device"])
def test_a_folder_named_with_a_device_prefix_installs_and_uninstalls(clean, setup_exe, serve,
                                                                     members, support_dir,
                                                                     prefix):
    wine = clean
    serve()
    plain = r"C:\Q"
    folder = prefix + plain
    assert wine.run(setup_exe, "--silent", "--dir", folder).returncode == 0
    assert files_in(wine.linux_path(plain)) == ["quenwick-uninstall.exe", "quenwick.exe"]
    # Recorded as it was given.
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)

    codes = run_with_its_copy(wine, support_dir, wine.reg_query(UNINSTALL_KEY,
                                                                "QuietUninstallString"))

    assert codes == [0, 0]
    assert nothing_of_quenwick(wine, plain)
