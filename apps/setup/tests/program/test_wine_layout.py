"""Every Wine program of the tests runs without address space randomization, however it was
started: from Python (wine.py), by ctest's runner of the GoogleTest programs (cmake/wine-run.sh)
and by the prefix's start (scripts/wine-prefix.sh). With randomization, now and then a Wine start
ends before the program runs (scripts/fixed-address-layout.sh says why)."""
import os
import subprocess
from pathlib import Path

import pytest

from support.installation import standin_start_line
from support.wine import (ADDR_NO_RANDOMIZE, PREFIX_SCRIPT, SOURCE_DIR, Wine,
                          set_address_randomization, start_collected, windows_path)

WINE_RUN = SOURCE_DIR / "cmake" / "wine-run.sh"


def with_randomization():
    """Run in the child before it starts a script: the script starts as from a plain shell,
    with randomization on (this test process has it off since it imported wine.py)."""
    set_address_randomization(True)


def randomized(pid):
    return not int(Path(f"/proc/{pid}/personality").read_text(), 16) & ADDR_NO_RANDOMIZE


def holders(prefix):
    """The process IDs of the desktop holders running in `prefix`."""
    found = []
    for entry in os.scandir("/proc"):
        try:
            command = Path(entry.path, "cmdline").read_bytes()
            environment = Path(entry.path, "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"desktop_holder.exe" in command and f"WINEPREFIX={prefix}".encode() in environment:
            found.append(int(entry.name))
    return found


def test_the_check_sees_randomization():
    process = subprocess.Popen(["sleep", "60"], preexec_fn=with_randomization)
    try:
        assert randomized(process.pid)
    finally:
        process.kill()
        process.wait()


@pytest.mark.parametrize("starter", ["wine.py", "wine-run.sh"])
def test_a_started_program_runs_without_randomization(wine, support_dir, tmp_path, starter):
    trace = tmp_path / "trace.txt"
    env = {"QUENWICK_STANDIN_TRACE": windows_path(trace)}
    program = support_dir / "standin_app.exe"
    if starter == "wine.py":
        process = wine.start(program, env=env)
    else:
        process = start_collected([str(WINE_RUN), str(wine.prefix), str(program)],
                                  env=wine.env(env), preexec_fn=with_randomization)
    try:
        assert (standin_start_line(trace) or "").startswith("start")
        # Every step from the script to the Windows program replaces the process (exec).
        assert not randomized(process.pid)
    finally:
        process.kill()
        process.wait()


def test_the_prefix_start_runs_its_programs_without_randomization(build_dir, support_dir,
                                                                   tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([str(PREFIX_SCRIPT), "clone", str(build_dir / "wineprefix"), str(prefix)],
                   check=True)
    try:
        subprocess.run([str(PREFIX_SCRIPT), "start", str(prefix),
                        str(support_dir / "desktop_holder.exe")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       preexec_fn=with_randomization)
        started = holders(prefix)
        assert started and not any(randomized(pid) for pid in started)
    finally:
        Wine(prefix).stop(remove=True)
