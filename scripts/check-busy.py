#!/usr/bin/python3
"""Shows that the test command (scripts/test.sh) holds on a busy machine.

Run it from a clone of the repository. It copies the clone's HEAD (committed work only) into
fresh folders of its own, so the clone's files and build trees are never touched, and removes
them afterwards; the logs of every run stay in the work folder it prints.

Default series:
  1-3. scripts/test.sh three times in a row on two cores (taskset -c 0,1), each in a fresh copy,
       while a clean rebuild of the `host` preset loops on the same two cores in another copy;
  4.   scripts/test.sh once more in a fresh copy, on all cores, with nothing else of ours running.

--heavy: scripts/test.sh on all cores in a fresh copy while three more copies build the project
from scratch and run its tests beside it (each the same test command, with a payload port of its
own, so that no two of them serve on the same port).

For each run it prints the result (the exit code), the duration and the load average (the
1-minute figure sampled every five seconds: mean and maximum). Exit code 0 when every measured
run passed.

    scripts/check-busy.py [--heavy] [--busy-runs 3] [--no-idle-run] [--port 47448]
                          [--companion-ports P1,P2,P3] [--cores 0,1] [--work DIR] [--keep]

--port is the payload port of the measured runs' builds (the default build's, 47448, unless
given), passed to their configure step as QUENWICK_PAYLOAD_URL; companions of --heavy use the
next three ports unless --companion-ports names them.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import source_tree  # first: the support package on the import path
from support.product import PAYLOAD_FILE_NAME

ROOT = source_tree.ROOT
PAYLOAD_URL = "https://localhost:{port}/" + PAYLOAD_FILE_NAME
LOAD_SAMPLE_SECONDS = 5


class LoadSampler:
    """The 1-minute load average, sampled while a run lasts."""

    def __init__(self):
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while True:
            self.samples.append(os.getloadavg()[0])
            if self._stop.wait(LOAD_SAMPLE_SECONDS):
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def summary(self):
        if not self.samples:
            return "load n/a"
        mean = sum(self.samples) / len(self.samples)
        return f"load {mean:.1f} mean, {max(self.samples):.1f} max"


class Copy:
    """A fresh copy of the repository's HEAD in `path`, with its own build trees."""

    def __init__(self, path, commit):
        self.path = Path(path)
        subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", "--no-checkout", str(ROOT),
                        str(self.path)], check=True)
        subprocess.run(["git", "-C", str(self.path), "checkout", "--quiet", "--detach", commit],
                       check=True)

    def configure_port(self, port, log):
        """Configures the default preset with its own payload port; scripts/test.sh keeps it."""
        return run_logged(["cmake", "--preset", "default",
                           f"-DQUENWICK_PAYLOAD_URL={PAYLOAD_URL.format(port=port)}"],
                          self.path, log) == 0

    def stop_wineservers(self):
        """Stops the wineserver of every prefix in this copy's build trees (only those)."""
        build = self.path / "build"
        if not build.exists():
            return
        for prefix in sorted(p.parent for p in build.rglob(".quenwick-prepared")):
            env = dict(os.environ, WINEPREFIX=str(prefix))
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remove(self):
        self.stop_wineservers()
        shutil.rmtree(self.path, ignore_errors=True)


def run_logged(command, cwd, log, cores=None):
    """Runs `command` in `cwd` with its output appended to `log`; returns its exit code."""
    if cores:
        command = ["taskset", "-c", cores, *command]
    with open(log, "ab") as out:
        out.write(f"$ {' '.join(command)}   (in {cwd})\n".encode())
        out.flush()
        return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT).returncode


class Started:
    """A command running in its own process group, ended (the group, by its ID) on `stop()`."""

    def __init__(self, command, cwd, log, cores=None):
        if cores:
            command = ["taskset", "-c", cores, *command]
        self.log = open(log, "ab")
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def wait(self):
        code = self.process.wait()
        self.log.close()
        return code

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        self.log.close()


class HostBuildLoop:
    """Clean rebuilds of the host preset, one after the other, in a copy of its own, on
    `cores`, until stopped."""

    SCRIPT = ("while :; do rm -rf build/host && cmake --preset host && "
              "cmake --build --preset host || sleep 1; done")

    def __init__(self, copy, cores, log):
        self.loop = Started(["sh", "-c", self.SCRIPT], copy.path, log, cores)

    def stop(self):
        self.loop.stop()


def measured_run(title, number, work, commit, port, cores=None, companions=(), keep=False):
    """One run of scripts/test.sh in a fresh copy; `companions` are (port) of further copies
    that build and test the project beside it. Returns True when it passed."""
    logs = work / "logs"
    copy = Copy(work / f"run-{number}", commit)
    log = logs / f"run-{number}.log"
    helpers = []
    try:
        if not copy.configure_port(port, log):
            print(f"run {number}: {title}: configure failed (see {log})", flush=True)
            return False
        for index, companion_port in enumerate(companions, 1):
            helper = Copy(work / f"run-{number}-companion-{index}", commit)
            helper_log = logs / f"run-{number}-companion-{index}.log"
            helpers.append((helper, helper_log,
                            helper.configure_port(companion_port, helper_log)))
        started = time.monotonic()
        with LoadSampler() as load:
            running = [Started(["scripts/test.sh"], h.path, h_log)
                       for h, h_log, configured in helpers if configured]
            code = run_logged(["scripts/test.sh"], copy.path, log, cores)
            duration = time.monotonic() - started
            companion_codes = [r.wait() for r in running]
        verdict = "PASS" if code == 0 else f"FAIL (exit code {code})"
        minutes, seconds = divmod(round(duration), 60)
        print(f"run {number}: {title}: {verdict}, {minutes} min {seconds:02d} s "
              f"({duration:.0f} s), {load.summary()}; log {log}", flush=True)
        for (h, h_log, configured), companion_code in zip(
                [x for x in helpers if x[2]], companion_codes):
            print(f"    beside it: {h.path.name}: "
                  f"{'PASS' if companion_code == 0 else f'FAIL (exit code {companion_code})'}; "
                  f"log {h_log}", flush=True)
        for h, h_log, configured in helpers:
            if not configured:
                print(f"    beside it: {h.path.name}: configure failed; log {h_log}", flush=True)
        return code == 0
    finally:
        if not keep:
            copy.remove()
            for h, _, _ in helpers:
                h.remove()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--heavy", action="store_true",
                        help="the test command beside three more builds and their tests")
    parser.add_argument("--busy-runs", type=int, default=3,
                        help="runs on two busy cores (default 3)")
    parser.add_argument("--no-idle-run", action="store_true",
                        help="leave out the run on all cores idle")
    parser.add_argument("--port", type=int, default=47448,
                        help="payload port of the measured runs' builds (default 47448)")
    parser.add_argument("--companion-ports",
                        help="payload ports of the three companion builds of --heavy "
                             "(default: the three after --port)")
    parser.add_argument("--cores", default="0,1", help="the two cores of the busy runs")
    parser.add_argument("--work", type=Path, help="work folder (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the copies after their runs")
    args = parser.parse_args()

    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], check=True,
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain"], check=True,
                           capture_output=True, text=True).stdout.strip()
    work = (args.work or Path(tempfile.mkdtemp(prefix="quenwick-check-busy-"))).resolve()
    (work / "logs").mkdir(parents=True, exist_ok=True)
    print(f"commit {commit}{' (uncommitted changes are not part of it)' if dirty else ''}; "
          f"{os.cpu_count()} cores; work folder {work}", flush=True)

    results = []
    if args.heavy:
        ports = ([int(p) for p in args.companion_ports.split(",")] if args.companion_ports
                 else [args.port + i for i in (1, 2, 3)])
        if len(ports) != 3 or args.port in ports or len(set(ports)) != 3:
            sys.exit("--companion-ports: three ports, different from each other and --port")
        results.append(measured_run(
            "all cores, beside three more clean builds and their tests", 1, work, commit,
            args.port, companions=ports, keep=args.keep))
    else:
        if args.busy_runs:
            loop_copy = Copy(work / "host-build-loop", commit)
            loop = HostBuildLoop(loop_copy, args.cores, work / "logs" / "host-build-loop.log")
            try:
                for number in range(1, args.busy_runs + 1):
                    results.append(measured_run(
                        f"cores {args.cores}, beside a looping clean host build", number, work,
                        commit, args.port, cores=args.cores, keep=args.keep))
            finally:
                loop.stop()
                if not args.keep:
                    loop_copy.remove()
        if not args.no_idle_run:
            results.append(measured_run("all cores, nothing else of ours running",
                                        args.busy_runs + 1, work, commit, args.port,
                                        keep=args.keep))
    passed = sum(results)
    print(f"{passed} of {len(results)} runs passed", flush=True)
    return 0 if results and passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
