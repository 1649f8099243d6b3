"""A power cut at any moment of an installation or an update leaves a whole program.

The install folder lies on a recording file system (tests/support/recording_fs.py, a passthrough
FUSE file system mounted as drive Q: of the prefix) that logs every change the setup makes to it.
Two histories are recorded: a fresh silent installation, and an update of an older version while
its program runs from the mount (so that the program is set aside as quenwick.old). Each history
is replayed offline (tests/support/power_cut.py): for every cut, every disk state a power cut can
leave, under Windows' rules (a move with MOVEFILE_WRITE_THROUGH is on disk when it returns; the
flags come from Wine's trace of MoveFileWithProgressW, since the file system never sees them)
and under Wine's rules (Wine passes that flag to nothing, so only an fsync makes anything
durable), each with and without torn writes.

For every state of every model: no program file is empty or torn; where a program was installed,
quenwick.exe or quenwick.old holds a whole one, and so does quenwick-uninstall.exe or its .old.
After the setup has exited 0, every state holds the new installation under Windows' rules. A
state that only Wine's rules make possible (the setup's last move lost after it has exited, for
example) is reported, not failed: Windows writes those moves through.

Then every distinct state is built as a folder, and the setup runs over it: it must exit 0 and
leave the whole new installation. And the checker must be able to fail: the same histories with
their fsyncs removed must show torn or empty program files.

Skipped where /dev/fuse, fusermount or python3-fusepy is missing."""
import os
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from support.installation import UNINSTALL_KEY, files_in, standin_start_line
from support.power_cut import (MODELS, History, load_log, mark_write_through, materialize,
                               parse_move_trace, replay, without_fsyncs)
from support.recording_fs import RecordingMount, fuse_missing
from support.wine import Wine, windows_path

PROGRAM, UNINSTALLER = "quenwick.exe", "quenwick-uninstall.exe"
PROGRAMS = (PROGRAM, UNINSTALLER)
DRIVE = "q:"
FOLDER = r"Q:\Quenwick"
HISTORY_FOLDER = "/Quenwick"  # the install folder as the recording file system names it


@pytest.fixture(autouse=True, scope="session")
def fuse():
    """Where nothing can be mounted, the test ends the session as skipped (ctest's
    SKIP_RETURN_CODE, 77), with the reason, before a prefix is cloned."""
    reason = fuse_missing()
    if reason is not None:
        pytest.exit(f"skipped: no FUSE here: {reason}", returncode=77)


def record(name, wine, work, backing, run):
    """Runs `run` with the install drive on the recording file system; the history's records,
    with its write-through renames marked from Wine's trace of the moves, and the run's result."""
    mount = work / "mnt"
    mount.mkdir(exist_ok=True)
    log, data = work / f"{name}.log", work / f"{name}.data"
    with RecordingMount(backing, mount, log, data):
        result = run()
    records = load_log(log, data)
    trace = result.stderr.decode("utf-8", "replace")
    # The moves as Wine traced them, kept beside the history.
    (work / f"{name}.moves").write_text(
        "".join(line + "\n" for line in trace.splitlines() if "MoveFileWithProgressW" in line),
        encoding="utf-8")
    moves = parse_move_trace(trace)
    mark_write_through(records, moves)
    return records, moves, result


def summary(name, results):
    """The figures of one history's replay, one line a model, then the states found."""
    lines = []
    for result in results:
        lines.append(f"{name} [{result.model.name}]: {result.cuts} cuts, {result.states} disk "
                     f"states, {len(result.labelled)} distinct by contents, "
                     f"{len(result.problems)} problems")
    windows = set().union(*(r.labelled for r in results if r.model.write_through_durable))
    wine_only = sorted(set().union(*(r.labelled for r in results)) - windows)
    for line in sorted(windows):
        lines.append(f"  {line}")
    for line in wine_only:
        lines.append(f"  {line}   (only under Wine's rules: its move was not written through)")
    return lines


def check_replay(name, history, old, new, had_program, report):
    """Replays one history; the problems under Windows' rules (the failures) and the distinct
    states of all models, each with a raw state to build."""
    results = replay(history, old, new, HISTORY_FOLDER, PROGRAMS, had_program)
    report += summary(name, results)
    failures = []
    for result in results:
        # Each problem once, with the first cut that shows it and how many disk states do.
        found = {}
        for cut, line, problem in result.problems:
            found.setdefault((problem, line), []).append(cut)
        for (problem, line), cuts in found.items():
            entry = (f"{name} [{result.model.name}] first at cut {cuts[0]}, in {len(cuts)} "
                     f"disk states: {problem} ({line})")
            if result.model.write_through_durable:
                failures.append(entry)
            else:
                report.append(f"  reported, not failed (Wine drops write-through): {entry}")
    states = {}
    for result in results:
        for line, (labels, state) in result.labelled.items():
            states.setdefault(line, state)
    return results, failures, states


def run_over_states(wine, setup_exe, members, root, jobs):
    """Builds each state of `jobs` in turn as drive Q: of `wine` and runs the setup over it:
    [(history name, state, outcome, seconds)], the outcome "installed" when it exited 0 and left
    the two new program files and nothing else."""
    drive = wine.prefix / "dosdevices" / DRIVE
    drive.unlink(missing_ok=True)
    drive.symlink_to(root)
    outcomes = []
    for name, line, history, state in jobs:
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir()
        materialize(history, state, root)
        started = time.monotonic()
        result = wine.run(setup_exe, "--silent", "--dir", FOLDER)
        took = time.monotonic() - started
        folder = root / "Quenwick"
        outcome = "installed"
        if result.returncode != 0:
            outcome = f"exit code {result.returncode}"
        elif files_in(folder) != sorted(PROGRAMS) or any(
                (folder / n).read_bytes() != members[n] for n in PROGRAMS):
            outcome = f"left {files_in(folder)}, not the new installation"
        outcomes.append((name, line, outcome, took))
    return outcomes


@pytest.fixture
def second_prefix(build_dir):
    """A second clone of the build's prefix for the runs over the states, made in the background
    while the test records; stopped and removed afterwards."""
    pool = ThreadPoolExecutor(1)
    clone = pool.submit(Wine.clone, os.environ["QUENWICK_WINEPREFIX"],
                        build_dir / "wineprefixes" / "test_power_cut-2")
    yield clone
    pool.shutdown()
    if clone.exception() is None:
        clone.result().stop(remove=True)


def test_every_cut_of_an_installation_and_an_update_leaves_a_whole_program(
        clean, second_prefix, setup_exe, serve, members, build_dir, support_dir, tmp_path,
        capsys):
    wine = clean
    serve()
    started = time.monotonic()
    uninstaller = build_dir / "apps" / "uninstall" / "quenwick-uninstall.exe"
    old = {PROGRAM: (support_dir / "standin_app.exe").read_bytes(),
           UNINSTALLER: uninstaller.read_bytes() + b"0.4.47"}
    assert all(old[name] != members[name] for name in PROGRAMS)

    backing = tmp_path / "disk"
    backing.mkdir()
    drive = wine.prefix / "dosdevices" / DRIVE
    drive.unlink(missing_ok=True)
    drive.symlink_to(tmp_path / "mnt")
    traced = {"WINEDEBUG": "-all,+file"}

    # A fresh installation onto the recording drive.
    fresh, fresh_moves, result = record(
        "fresh", wine, tmp_path, backing,
        lambda: wine.run(setup_exe, "--silent", "--dir", FOLDER, env=traced))
    assert result.returncode == 0, result.stderr[-2000:]

    # An older version in its place, running from the recording drive, and the update over it.
    installed = backing / "Quenwick"
    for name, data in old.items():
        (installed / name).write_bytes(data)
    wine.reg_add(UNINSTALL_KEY, "DisplayVersion", "0.4.47")
    trace = tmp_path / "standin.txt"

    def update():
        app = wine.start(FOLDER + "\\" + PROGRAM,
                         env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
        try:
            assert (standin_start_line(trace) or "").startswith("start"), "the old program runs"
            return wine.run(setup_exe, "--silent", env=traced)
        finally:
            # Ended before the unmount, which waits until nothing holds its files.
            app.kill()
            app.wait(timeout=60)

    updated, update_moves, result = record("update", wine, tmp_path, backing, update)
    assert result.returncode == 0, result.stderr[-2000:]
    recorded = time.monotonic()

    report = [f"fresh: {len(fresh)} records, {sum(r.get('write_through', False) for r in fresh)}"
              f" write-through renames of {len(fresh_moves)} traced moves",
              f"update: {len(updated)} records, "
              f"{sum(r.get('write_through', False) for r in updated)} write-through renames of "
              f"{len(update_moves)} traced moves"]
    report += [f"traced move: {source} -> {dest}, flags {flags:#x}"
               for source, dest, flags in fresh_moves + update_moves]
    histories = {"fresh": (History(fresh), {}, False), "update": (History(updated), old, True)}
    failures, to_build = [], {}
    for name, (history, before, had_program) in histories.items():
        _, found, states = check_replay(name, history, before, members, had_program, report)
        failures += found
        to_build[name] = (history, states)
    replayed = time.monotonic()

    # The checker can fail: without their fsyncs, the same histories tear a program file.
    for name, records, before, had_program in (("fresh", fresh, {}, False),
                                               ("update", updated, old, True)):
        results = replay(History(without_fsyncs(records)), before, members, HISTORY_FOLDER,
                         PROGRAMS, had_program, models=MODELS[:1])
        torn = [p for _, _, p in results[0].problems if " is empty" in p or " is torn" in p]
        report.append(f"{name} without fsyncs [Windows]: {len(results[0].problems)} problems, "
                      f"{len(torn)} of them an empty or torn program file")
        if not torn:
            failures.append(f"{name}: the history without fsyncs shows no torn program file")

    # Every distinct state, built as a folder: the setup completes the installation over it. The
    # states are shared between this prefix and a second one, each running its share in turn.
    jobs = [(name, line, history, state) for name, (history, states) in to_build.items()
            for line, state in sorted(states.items())]
    prefixes = [wine, second_prefix.result()]
    with ThreadPoolExecutor(len(prefixes)) as pool:
        shares = [pool.submit(run_over_states, prefix, setup_exe, members,
                              tmp_path / f"states-{number}", jobs[number::len(prefixes)])
                  for number, prefix in enumerate(prefixes)]
        outcomes = [share.result() for share in shares]
    for number in range(len(jobs)):
        name, line, outcome, took = outcomes[number % len(prefixes)][number // len(prefixes)]
        report.append(f"{name} state rebuilt and run over: {line} -> {outcome} ({took:.1f} s)")
        if outcome != "installed":
            failures.append(f"{name}: the setup over {line}: {outcome}")
    finished = time.monotonic()
    report.append(f"recording {recorded - started:.1f} s, replay {replayed - recorded:.1f} s, "
                  f"runs over the states {finished - replayed:.1f} s")

    text = "\n".join(report)
    (build_dir / "power-cut.txt").write_text(text + "\n", encoding="utf-8")
    with capsys.disabled():
        print("\n" + text)
    assert not failures, "\n".join(failures)
