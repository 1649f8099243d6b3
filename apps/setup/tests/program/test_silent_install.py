"""Silent installation end to end: the real quenwick-setup.exe under Wine against the local HTTPS
payload server on the built-in URL's port, serving the sample payload."""
import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, expected_entry, file_contents,
                                  files_in, place_old_version, reg_values, standin_start_line)
from support.payload_server import Behaviour
from support.product import VERSION
from support.wine import HANG_SECONDS, windows_path


def run_setup(wine, setup_exe, *args, env=None):
    result = wine.run(setup_exe, *args, env=env)
    # No window, no console: a silent run writes nothing anywhere.
    assert result.stdout == b"" and result.stderr == b""
    return result.returncode


def test_fresh_install_places_files_registers_and_makes_both_shortcuts(
        clean, setup_exe, serve, members, read_shortcut):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Fresh"
    wine.reg_add(SETTINGS_KEY, "AutoUpdate", 1, "REG_DWORD")

    assert run_setup(wine, setup_exe, "--silent", "--dir", folder, "--auto-update") == 0

    installed = wine.linux_path(folder)
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    for name, data in members.items():
        assert (installed / name).read_bytes() == data, name
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)
    # Off after every successful silent install, whatever the command line says.
    assert reg_values(wine, SETTINGS_KEY) == {"AutoUpdate": ("REG_DWORD", "0x0")}
    for shortcut in (wine.programs_dir / "Quenwick.lnk", wine.desktop_dir / "Quenwick.lnk"):
        fields = read_shortcut(windows_path(shortcut))
        assert fields is not None, shortcut
        assert fields["target"] == folder + r"\quenwick.exe"
        assert fields["working_directory"] == folder
        assert fields["description"] == "Quenwick: a native Discord client"
        assert (fields["icon"], fields["icon_index"]) == (folder + r"\quenwick.exe", "0")
        assert fields["arguments"] == ""
    assert files_in(wine.temp_dir) == []


def test_update_over_the_running_app_sets_it_aside(clean, setup_exe, serve, members, build_dir,
                                                   tmp_path):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Running"
    installed = place_old_version(wine, build_dir, folder)
    old_program = (installed / "quenwick.exe").read_bytes()
    trace = tmp_path / "trace.txt"
    app = wine.start(installed / "quenwick.exe",
                     env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
    try:
        assert standin_start_line(trace) is not None, "the installed copy did not start"

        # No --dir: the recorded location holds quenwick.exe, so it is the install folder.
        assert run_setup(wine, setup_exe, "--silent") == 0

        assert (installed / "quenwick.exe").read_bytes() == members["quenwick.exe"]
        assert (installed / "quenwick.old").read_bytes() == old_program
        assert (installed / "quenwick-uninstall.exe").read_bytes() == members["quenwick-uninstall.exe"]
        assert not (installed / "quenwick.new").exists()
        assert app.poll() is None, "the running copy keeps running"
        assert trace.read_text().splitlines()[1:] == [], "a silent run never asks it to quit"
        assert wine.reg_query(UNINSTALL_KEY, "DisplayVersion") == VERSION
    finally:
        app.terminate()
        app.wait(timeout=HANG_SECONDS)


@pytest.mark.parametrize("shortcut_before, no_desktop, after", [
    ("present", False, "recreated"),
    ("present", True, "untouched"),
    ("deleted", False, "absent"),
    ("deleted", True, "absent"),
])
def test_update_keeps_the_users_desktop_decision(clean, setup_exe, serve, read_shortcut,
                                                 shortcut_before, no_desktop, after):
    wine = clean
    serve()
    folder = rf"C:\Apps\Quenwick Desktop {shortcut_before} {no_desktop}"
    assert run_setup(wine, setup_exe, "--silent", "--dir", folder) == 0
    desktop = wine.desktop_dir / "Quenwick.lnk"
    if shortcut_before == "present":
        desktop.write_bytes(b"the user's shortcut")
    else:
        desktop.unlink()

    args = ["--silent", "--dir", folder] + (["--no-desktop"] if no_desktop else [])
    assert run_setup(wine, setup_exe, *args) == 0

    if after == "recreated":
        assert read_shortcut(windows_path(desktop))["target"] == folder + r"\quenwick.exe"
    elif after == "untouched":
        assert desktop.read_bytes() == b"the user's shortcut"
    else:
        assert not desktop.exists()
    assert read_shortcut(windows_path(wine.programs_dir / "Quenwick.lnk"))["target"] == \
        folder + r"\quenwick.exe"


def test_recorded_location_without_its_program_is_passed_over(clean, setup_exe, serve):
    # Without it and without "--dir" the setup needs the per-user programs folder, which Wine
    # does not know: no install folder, exit code 1, nothing written.
    wine = clean
    server = serve()
    folder = r"C:\Apps\Quenwick Gone"
    wine.linux_path(folder).mkdir(parents=True)
    wine.reg_add(UNINSTALL_KEY, "InstallLocation", folder)

    assert run_setup(wine, setup_exe, "--silent") == 1

    assert files_in(wine.linux_path(folder)) == []
    assert reg_values(wine, SETTINGS_KEY) == {}
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert server.requests == []


@pytest.mark.parametrize("behaviour", ["404", "changed byte", "short body"])
def test_failed_download_installs_nothing_and_changes_nothing(clean, setup_exe, serve, build_dir,
                                                              sample_payload, behaviour):
    wine = clean
    payload = sample_payload.read_bytes()
    changed = bytearray(payload)
    changed[len(changed) // 2] ^= 0x01
    server = serve({
        "404": Behaviour(status=404),
        "changed byte": Behaviour(body=bytes(changed)),
        # Without a declared length the body simply ends early.
        "short body": Behaviour(body=payload[:-1000], chunked=True),
    }[behaviour])

    fresh = r"C:\Apps\Quenwick Never"
    assert run_setup(wine, setup_exe, "--silent", "--dir", fresh) == 1
    assert not wine.linux_path(fresh).exists()
    assert files_in(wine.temp_dir) == []
    assert reg_values(wine, UNINSTALL_KEY) == {}

    existing = r"C:\Apps\Quenwick Existing"
    installed = place_old_version(wine, build_dir, existing)
    before = file_contents(installed)
    wine.reg_add(SETTINGS_KEY, "AutoUpdate", 1, "REG_DWORD")
    assert run_setup(wine, setup_exe, "--silent") == 1
    assert file_contents(installed) == before
    assert reg_values(wine, UNINSTALL_KEY) == {"InstallLocation": ("REG_SZ", existing)}
    assert reg_values(wine, SETTINGS_KEY) == {"AutoUpdate": ("REG_DWORD", "0x1")}
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert files_in(wine.temp_dir) == []
    assert len(server.requests) == 2


def test_stale_uninstaller_copies_are_removed_and_the_running_copy_spared(clean, setup_exe,
                                                                          serve):
    wine = clean
    serve()
    temp = wine.temp_dir
    for name in ("quenwick-uninstall-4711.exe", "quenwick-uninstall-.exe",
                 "quenwick-uninstall.exe", "quenwick-uninstall-1.EXE", "other.exe"):
        (temp / name).write_bytes(b"stale")
    copy = temp / "quenwick-uninstall-1.exe"
    copy.write_bytes(setup_exe.read_bytes())

    assert run_setup(wine, copy, "--silent", "--dir", r"C:\Apps\Quenwick Stale") == 0

    assert files_in(temp) == ["other.exe", "quenwick-uninstall-1.EXE", "quenwick-uninstall-1.exe",
                              "quenwick-uninstall.exe"]
