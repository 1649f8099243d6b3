"""Setups and uninstallers that meet, under Wine: one run at a time for each Windows user. Two
silent setups into one folder, a silent setup and the quiet uninstall command at once, and a
silent run that finds the lock held by a run that never ends. The real setup (or its short-wait
variant, the same program with a bound that the test can shorten and a note of each wait for the
lock), the real uninstaller from the sample payload, the local HTTPS payload server on the
built-in URL's port.

The server holds each download half-way, so that two runs that do work side by side are seen
side by side; the test then lets the held downloads go together or a few hundredths of a second
apart, round after round, and prints a table of the rounds."""
import time

import pytest

from support.installation import (SETTINGS_KEY, UNINSTALL_KEY, exit_codes, expected_entry, files_in,
                                  install, reg_values, remove_installation, uninstaller_exit_codes,
                                  wait_for, windows_command_line)
from support.payload_server import Behaviour
from support.wine import HANG_SECONDS, output, windows_path

# Seconds between letting the first and the second held download go on, one round each.
SETUP_STAGGERS = [0.0, 0.01, 0.03, 0.05, 0.08]
# Seconds between starting the quiet uninstall and letting the setup's held download go on: the
# uninstaller's copy gets to work a few tenths of a second after the command starts, while the
# setup finishes the download, verifies, unpacks and places the files.
UNINSTALL_OFFSETS = [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4]
# The short-wait variants' bound in the test of a lock that is never released.
SHORT_WAIT_MS = 2000
EXIT_ANOTHER_RUN_IN_PROGRESS = 1618
PROGRAM_FILES = ["quenwick-uninstall.exe", "quenwick.exe"]


def forget_installation(wine, folder):
    """No folder, no uninstall entry, no preference, no shortcuts, an empty temporary folder."""
    remove_installation(wine, folder)
    for entry in wine.temp_dir.iterdir():
        entry.unlink()


def installation_state(wine, folder, members):
    """"installed" (both files as in the payload, the whole entry, both shortcuts), "removed"
    (none of it), or what a broken state holds."""
    target = wine.linux_path(folder)
    files = files_in(target)
    whole_files = files == PROGRAM_FILES and all(
        (target / name).read_bytes() == data for name, data in members.items())
    entry = reg_values(wine, UNINSTALL_KEY)
    shortcuts = [place.name for place in (wine.programs_dir, wine.desktop_dir)
                 if (place / "Quenwick.lnk").exists()]
    if whole_files and entry == expected_entry(folder, members) and len(shortcuts) == 2:
        return "installed"
    if files is None and entry == {} and shortcuts == []:
        return "removed"
    return f"broken: files {files} (as in the payload: {whole_files}), entry values " \
           f"{sorted(entry)}, shortcuts {shortcuts}"


def keep_rounds(build_dir, name, title, rounds):
    """Prints the table of rounds and keeps it as concurrent-runs-<name>.txt in the build tree."""
    text = f"{title}\n" + "".join(f"  round {number}: {line}\n"
                                  for number, line in enumerate(rounds, 1))
    print("\n" + text)
    (build_dir / f"concurrent-runs-{name}.txt").write_text(text, encoding="utf-8")


def test_two_silent_setups_into_one_folder_both_install_it_whole(
        clean, serve, sample_payload, members, short_wait_setup, build_dir, tmp_path):
    wine = clean
    folder = r"C:\Race"
    rounds, failures = [], []
    for number, stagger in enumerate(SETUP_STAGGERS, 1):
        forget_installation(wine, folder)
        behaviour = serve(Behaviour(hold_after=sample_payload.stat().st_size // 2)).behaviour
        logs = [tmp_path / f"round{number}-{run}.txt" for run in "ab"]
        runs = [wine.start(short_wait_setup, "--silent", "--dir", folder,
                           env={"QUENWICK_RUN_LOCK_LOG": windows_path(log)}) for log in logs]
        try:
            # Both downloads held (two runs side by side), or one held while the other run waits
            # for the lock.
            wait_for(lambda: behaviour.held() == 2 or
                     (behaviour.held() == 1 and any(log.exists() for log in logs)),
                     "two held downloads, or one and a run waiting for the lock")
            side_by_side = behaviour.held() == 2
            behaviour.release_one()
            time.sleep(stagger)
            behaviour.release()
            codes = [run.wait(timeout=HANG_SECONDS) for run in runs]
        finally:
            behaviour.release()
            for run in runs:
                if run.poll() is None:
                    run.kill()
        state = installation_state(wine, folder, members)
        waited = sum(log.exists() for log in logs)
        line = (f"released {stagger:.2f} s apart, downloads side by side: {side_by_side}, "
                f"runs that waited for the lock: {waited}, exit codes {codes}, {state}")
        rounds.append(line)
        if codes != [0, 0] or state != "installed":
            failures.append(f"round {number}: {line}")
    keep_rounds(build_dir, "setups", "Two silent setups into one folder", rounds)
    assert failures == []


def test_silent_setup_and_quiet_uninstall_at_once_leave_a_whole_state(
        clean, setup_exe, serve, sample_payload, members, support_dir, build_dir):
    wine = clean
    folder = r"C:\Apps\Quenwick Met"
    rounds, failures = [], []
    for number, offset in enumerate(UNINSTALL_OFFSETS, 1):
        forget_installation(wine, folder)
        serve()
        assert wine.run(setup_exe, "--silent", "--dir", folder).returncode == 0
        quiet = wine.reg_query(UNINSTALL_KEY, "QuietUninstallString")

        behaviour = serve(Behaviour(hold_after=sample_payload.stat().st_size // 2)).behaviour
        setup = wine.start(setup_exe, "--silent")
        runner = None
        try:
            wait_for(lambda: behaviour.held() == 1 or setup.poll() is not None, "held download")
            runner = wine.start(support_dir / "command_runner.exe", quiet)
            time.sleep(offset)
            behaviour.release()
            setup_code = setup.wait(timeout=HANG_SECONDS)
            assert runner.wait(timeout=HANG_SECONDS) == 0
        finally:
            behaviour.release()
            for process in (setup, runner):
                if process is not None and process.poll() is None:
                    process.kill()
        uninstall_codes = uninstaller_exit_codes(output(runner)[0])
        state = installation_state(wine, folder, members)
        line = (f"download let go {offset:.2f} s after the uninstall's start, setup exit "
                f"{setup_code}, uninstaller exits {uninstall_codes}, {state}")
        rounds.append(line)
        # The setup ran first (its download was under way when the uninstall started) and
        # installed; the uninstaller then removed that installation. Each says what it did, and
        # the end is whole.
        if (setup_code, uninstall_codes, state) != (0, [0, 0], "removed"):
            failures.append(f"round {number}: {line}")
    keep_rounds(build_dir, "setup-and-uninstall", "A silent setup and the quiet uninstall at once",
                rounds)
    assert failures == []


def test_silent_setup_that_finds_the_lock_held_ends_with_1618_and_changes_nothing(
        clean, serve, setup_exe, short_wait_setup, support_dir, lock_held):
    wine = clean
    server = serve()
    folder = r"C:\Apps\Quenwick Waited"

    with lock_held():
        # Run through the command runner, which reads the whole exit code.
        result = wine.run(support_dir / "command_runner.exe",
                          windows_command_line(short_wait_setup, "--silent", "--dir", folder),
                          env={"QUENWICK_RUN_LOCK_WAIT_MS": str(SHORT_WAIT_MS)})

        assert exit_codes(result.stdout)[0][0] == EXIT_ANOTHER_RUN_IN_PROGRESS, result.stdout
        assert not wine.linux_path(folder).exists()
        assert reg_values(wine, UNINSTALL_KEY) == {} and reg_values(wine, SETTINGS_KEY) == {}
        assert not (wine.programs_dir / "Quenwick.lnk").exists()
        assert not (wine.desktop_dir / "Quenwick.lnk").exists()
        assert server.requests == []

    # The holder was killed while it held the lock: that never blocks the next run.
    assert wine.run(setup_exe, "--silent", "--dir", folder).returncode == 0
    assert files_in(wine.linux_path(folder)) == PROGRAM_FILES


def test_quiet_uninstall_that_finds_the_lock_held_ends_with_1618_and_removes_nothing(
        clean, serve, setup_exe, short_wait_uninstaller, members, support_dir, lock_held):
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Kept Waiting"
    installed = install(wine, setup_exe, folder)
    # The installed uninstaller is its short-wait variant.
    (installed / "quenwick-uninstall.exe").write_bytes(short_wait_uninstaller.read_bytes())
    entry = reg_values(wine, UNINSTALL_KEY)

    with lock_held():
        result = wine.run(support_dir / "command_runner.exe", entry["QuietUninstallString"][1],
                          env={"QUENWICK_RUN_LOCK_WAIT_MS": str(SHORT_WAIT_MS)})

    assert result.returncode == 0, result.stdout
    codes = uninstaller_exit_codes(result.stdout)
    # The copy, which does the work, waited in vain and removed nothing; the registered command
    # ends with its code.
    assert codes == [EXIT_ANOTHER_RUN_IN_PROGRESS, EXIT_ANOTHER_RUN_IN_PROGRESS], codes
    assert files_in(installed) == PROGRAM_FILES
    assert (installed / "quenwick.exe").read_bytes() == members["quenwick.exe"]
    assert reg_values(wine, UNINSTALL_KEY) == entry
    assert (wine.programs_dir / "Quenwick.lnk").exists()
    assert (wine.desktop_dir / "Quenwick.lnk").exists()


def test_only_the_short_wait_variants_know_their_settings(setup_exe, members, short_wait_setup,
                                                          short_wait_uninstaller):
    for setting in ("QUENWICK_RUN_LOCK_WAIT_MS", "QUENWICK_RUN_LOCK_LOG"):
        wide = setting.encode("utf-16-le")
        assert wide in short_wait_setup.read_bytes() and wide in short_wait_uninstaller.read_bytes()
        for product in (setup_exe.read_bytes(), members["quenwick-uninstall.exe"]):
            assert wide not in product and setting.encode() not in product, setting
    download_setting = "QUENWICK_DOWNLOAD_REQUEST_MS"
    assert download_setting.encode("utf-16-le") in short_wait_setup.read_bytes()
    assert download_setting.encode("utf-16-le") not in setup_exe.read_bytes()
    assert download_setting.encode() not in setup_exe.read_bytes()
