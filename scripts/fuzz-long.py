#!/usr/bin/python3
"""Runs the fuzz targets of the host build for longer than the test command does: all of them
at the same time, ten minutes each unless told otherwise. Builds the host preset first.

    scripts/fuzz-long.py [--seconds N] [TARGET...]

TARGET is a fuzz target's name (archive, command_line, url); all by default. Each runs exactly
as its ctest test fuzz.TARGET does (same seeds, dictionary, working corpus and sanitizer
settings), only for N seconds. Prints executions per second and executions in all for each,
and exits 1 when any target has a finding (kept in build/host/apps/setup/tests/fuzz/TARGET/
findings) or fails otherwise. Logs go to build/host/fuzz-long/TARGET.log.
"""

import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "host"


def fuzz_tests():
    """The fuzz tests that ctest knows: name -> (command, environment)."""
    listing = subprocess.run(["ctest", "--preset", "host", "-L", "fuzz", "--show-only=json-v1"],
                             cwd=ROOT, check=True, capture_output=True, text=True).stdout
    tests = {}
    for test in json.loads(listing)["tests"]:
        environment = {}
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                environment = dict(item.split("=", 1) for item in prop["value"])
        tests[test["name"].removeprefix("fuzz.")] = (test["command"], environment)
    return tests


def stat(log, name):
    found = re.findall(rf"^stat::{name}:\s+(\d+)", log, re.MULTILINE)
    return int(found[-1]) if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("targets", nargs="*")
    args = parser.parse_args()

    if not (BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "host"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "host"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)

    tests = fuzz_tests()
    targets = args.targets or sorted(tests)
    unknown = [t for t in targets if t not in tests]
    if unknown:
        sys.exit(f"unknown fuzz targets: {', '.join(unknown)} (there are {', '.join(sorted(tests))})")

    logs = BUILD / "fuzz-long"
    logs.mkdir(parents=True, exist_ok=True)
    running = {}
    for target in targets:
        command, environment = tests[target]
        # fuzz-run.sh FUZZER SEEDS WORK SECONDS [OPTIONS...]
        command = command[:4] + [str(args.seconds)] + command[5:]
        log = open(logs / f"{target}.log", "w")
        running[target] = (subprocess.Popen(command, env={**os.environ, **environment},
                                            stdout=log, stderr=subprocess.STDOUT), log)
    print(f"fuzzing {', '.join(targets)} for {args.seconds} s each, at the same time")

    failed = False
    print(f"{'target':<14} {'result':<8} {'exec/s':>8} {'executions':>12}")
    for target, (process, log) in running.items():
        code = process.wait()
        log.close()
        text = (logs / f"{target}.log").read_text(errors="replace")
        rate, total = stat(text, "average_exec_per_sec"), stat(text, "number_of_executed_units")
        failed |= code != 0
        print(f"{target:<14} {'ok' if code == 0 else f'exit {code}':<8} {rate or '-':>8} "
              f"{total or '-':>12}")
        if code != 0:
            print(f"  see {logs / (target + '.log')}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
