#!/usr/bin/python3
"""Silent installation: time, memory and the size of the executable.

1. Time. Serves the sample payload (24,553,884 bytes) from the local HTTPS payload server and, in
   one process under Wine, alternately reads it with the setup's own HTTPS client (a bare
   download: no hashing, no writing) and installs it with the install job, several rounds after
   a warm-up round. For the whole program, the same comparison with processes:
   quenwick-setup.exe --silent (on the built-in URL's port) against a process that only makes
   the bare download, alternately, each installation a fresh one into a folder of its own (the
   previous round's folder, uninstall entry, preference and shortcuts are taken away between
   rounds, outside the timing). One Wine desktop process is kept alive for the whole
   comparison (a stand-in program with a hidden window holds it): without it, each program that
   touches user32 or COM starts Wine's explorer.exe /desktop afresh (about 1.1 s on each side),
   and the ratio would measure Wine rather than the programs.
   Bound: the install's median takes at most 1.3 times the bare download's median.
   Then the same whole-program comparison with the server paced at 2, 8, 32 and 100 MB/s
   (--rates), printed as a table (min, median and max of each side, and the ratio of the
   medians), so that the effect at real link rates shows; it has no bound.
2. Memory. The peak private bytes of one install of the full payload and of a 1 MiB payload
   (the install job driven directly, each in a fresh process).  Bound: less than 2 MB apart.
3. Size. quenwick-setup.exe of the release preset (the public root set embedded, stripped,
   signed), with the sample payload as QUENWICK_PAYLOAD_FILE and a throwaway key of the default
   build's test authority, built in build/release.  Bound: less than 700,000 bytes.

Every time is printed as min, median and max of its rounds; the bounds judge the medians.
Exit code 1 when a bound is missed.

    scripts/bench-install.py [--rounds 7] [--rates 2,8,32,100] [--paced-only]

--paced-only measures the paced table alone (no in-process comparison, memory or release build).
"""
import argparse
import hashlib
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse

import pefile

import source_tree  # first: the support package on the import path
import release_build
from bench_stats import header, rounds, seconds_row, spread
from support.installation import remove_installation
from support.make_payload import build_payload
from support.payload_server import Behaviour, PayloadServer
from support.wine import Wine, run_collected

ROOT = source_tree.ROOT

BUILD = release_build.DEFAULT_BUILD
TIME_BOUND = 1.3
MEMORY_BOUND = 2_000_000
SIZE_BOUND = 700_000


def cmake(*args):
    subprocess.run(["cmake", *args], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def figures(result):
    if result.returncode != 0:
        raise SystemExit(f"benchmark driver failed ({result.returncode}): "
                         f"{result.stderr.decode('utf-8', 'replace')}")
    return dict(line.split("=", 1) for line in result.stdout.decode().split())


def built_in_port():
    """The port of the default build's payload URL, which quenwick-setup.exe downloads from."""
    cache = (BUILD / "CMakeCache.txt").read_text(encoding="utf-8")
    url = next(line.split("=", 1)[1] for line in cache.splitlines()
               if line.startswith("QUENWICK_PAYLOAD_URL:"))
    return urllib.parse.urlsplit(url).port or 443


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def verdict(ok):
    return "ok" if ok else "MISSED"


def whole_program_rounds(wine, run, driver, setup_exe, server, payload, rounds_count):
    """quenwick-setup.exe --silent against the process that only makes the bare download,
    alternately, after a warm-up round of each; every installation is a fresh one, into a folder
    of its own. The seconds of each counted round: (bare, setup)."""
    exe_times, bare_times = [], []
    for round_number in range(rounds_count + 1):
        start = time.monotonic()
        driver(server, payload, "--mode", "bare")
        bare_seconds = time.monotonic() - start
        folder = rf"C:\Bench\Quenwick Setup {round_number}"
        remove_installation(wine, folder)
        start = time.monotonic()
        code = run(setup_exe, "--silent", "--dir", folder).returncode
        exe_seconds = time.monotonic() - start
        if code != 0:
            raise SystemExit(f"quenwick-setup.exe --silent exited with {code}")
        remove_installation(wine, folder)
        if round_number > 0:
            bare_times.append(bare_seconds)
            exe_times.append(exe_seconds)
    return bare_times, exe_times


def paced_table(wine, run, driver, setup_exe, payload, cert, key, port, rounds_count, rates):
    """The whole-program comparison with the server paced at each rate (MB/s), printed as a
    table: each side's min, median and max seconds, and the ratio of the medians."""
    print(f"whole programs against a paced server ({rounds_count} rounds each, alternately, "
          f"after a warm-up round; seconds as min / median / max):")
    print(f"  {'MB/s':>5}  {'bare download process':>23}  {'quenwick-setup.exe --silent':>27}"
          f"  {'setup / bare':>12}")
    for rate in rates:
        with PayloadServer(payload, cert, key, port=port,
                           behaviour=Behaviour(rate=rate * 1e6)) as server:
            bare_times, exe_times = whole_program_rounds(wine, run, driver, setup_exe, server,
                                                         payload, rounds_count)
        bare, exe = spread(bare_times), spread(exe_times)
        print(f"  {rate:>5g}  {bare[0]:6.2f} {bare[1]:7.2f} {bare[2]:7.2f}  "
              f"    {exe[0]:6.2f} {exe[1]:7.2f} {exe[2]:7.2f}      "
              f"  {exe[1] / bare[1]:12.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--rates", default="2,8,32,100",
                        help="the paced table's server rates in MB/s, separated by commas")
    parser.add_argument("--paced-only", action="store_true",
                        help="only the whole-program comparison at the paced rates")
    args = parser.parse_args()

    if not (BUILD / "build.ninja").exists():
        cmake("--preset", "default")
    cmake("--build", "--preset", "default", "--target", "install_bench", "quenwick_setup",
          "desktop_holder",
          "quenwick_sample_payload", "standin_app")
    payload_file = release_build.SAMPLE_PAYLOAD
    if not args.paced_only:
        p12, password_file = release_build.test_signing_key()
        release = release_build.build_release(ROOT, payload_file, p12, password_file)

    bench = BUILD / "apps" / "setup" / "tests" / "lib" / "install_bench.exe"
    setup_exe = BUILD / release_build.EXE
    support = BUILD / "apps" / "setup" / "tests" / "support"
    authority = BUILD / "test-authority"
    cert, key = authority / "localhost.pem", authority / "localhost.key"
    full = payload_file.read_bytes()
    small = build_payload((support / "standin_app.exe").read_bytes(),
                          (BUILD / "apps" / "uninstall" / "quenwick-uninstall.exe").read_bytes(),
                          size=1 << 20)
    mb = len(full) / 1e6

    # A clone of the build's prefix with a wineserver of its own, stopped at the end.
    wine = Wine.clone(BUILD / "wineprefix", BUILD / "bench-install-prefix")
    ok = True
    try:
        env = wine.env()
        for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(name, None)

        def run(program, *arguments):
            return run_collected(["wine", str(program), *map(str, arguments)], env=env,
                                 timeout=900)

        def driver(server, payload, *extra):
            return figures(run(bench, "--url", server.url(),
                               "--sha256", hashlib.sha256(payload).hexdigest(),
                               "--size", len(payload), *extra))

        if not args.paced_only:
            print(f"payload: {len(full):,} bytes; {args.rounds} rounds each, alternately, after a "
                  f"warm-up round")
            print(header())
            with PayloadServer(full, cert, key) as server:
                f = driver(server, full, "--dir", r"C:\Bench\Quenwick", "--rounds", args.rounds)
            bare, install = rounds(f["bare_seconds"]), rounds(f["install_seconds"])
            ratio = statistics.median(install) / statistics.median(bare)
            print(seconds_row("bare download (setup's HTTPS client)", bare, mb))
            print(seconds_row("install job (download to shortcuts)", install, mb))
            print(f"  install / bare download, medians: {ratio:.2f}  (bound <= {TIME_BOUND})  "
                  f"{verdict(ratio <= TIME_BOUND)}")
            ok &= ratio <= TIME_BOUND

        port = built_in_port()
        if port_free(port):
            # Holds Wine's desktop process for the whole comparison; its output goes nowhere, so
            # the helper processes it starts hold no pipe of ours.
            holder = subprocess.Popen(["wine", str(support / "standin_app.exe")], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            try:
                if not args.paced_only:
                    with PayloadServer(full, cert, key, port=port) as server:
                        bare_times, exe_times = whole_program_rounds(
                            wine, run, driver, setup_exe, server, full, args.rounds)
                    whole = statistics.median(exe_times) / statistics.median(bare_times)
                    print("whole programs, one Wine desktop process kept alive throughout, a fresh "
                          "installation each round:")
                    print(seconds_row("  process making the bare download", bare_times, mb))
                    print(seconds_row("  quenwick-setup.exe --silent", exe_times, mb))
                    print(f"  setup / bare download, medians: {whole:.2f}  (bound <= {TIME_BOUND})"
                          f"  {verdict(whole <= TIME_BOUND)}")
                    ok &= whole <= TIME_BOUND
                paced_table(wine, run, driver, setup_exe, full, cert, key, port, args.rounds,
                            [float(r) for r in args.rates.split(",")])
            finally:
                holder.terminate()
                holder.wait(timeout=60)
        else:
            print(f"whole programs: port {port} is taken, not measured")
        if args.paced_only:
            return 0 if ok else 1

        with PayloadServer(small, cert, key) as server:
            small_peak = int(driver(server, small, "--dir", r"C:\Bench\Small", "--mode",
                                    "memory")["peak_private"])
        with PayloadServer(full, cert, key) as server:
            full_peak = int(driver(server, full, "--dir", r"C:\Bench\Full", "--mode",
                                   "memory")["peak_private"])
        growth = full_peak - small_peak
        print(f"peak private bytes: {len(small):,}-byte payload {small_peak:,}; "
              f"{len(full):,}-byte payload {full_peak:,}")
        print(f"  difference: {growth:,} bytes  (bound < {MEMORY_BOUND:,})  "
              f"{verdict(growth < MEMORY_BOUND)}")
        ok &= growth < MEMORY_BOUND
    finally:
        wine.stop(remove=True)

    release_exe = release / release_build.EXE
    image = pefile.PE(str(release_exe), fast_load=True)
    stripped = image.FILE_HEADER.PointerToSymbolTable == 0 and not any(
        s.Name.startswith(b".debug") for s in image.sections)
    security = image.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    signed = security.Size > 0
    size = release_exe.stat().st_size
    unsigned = release_build.unsigned(release_exe).stat().st_size
    fits = size < SIZE_BOUND and stripped and signed
    print(f"release quenwick-setup.exe ({'stripped' if stripped else 'NOT STRIPPED'}, "
          f"{'signed' if signed else 'NOT SIGNED'}, public root set embedded): {size:,} bytes "
          f"({unsigned:,} before signing)  (bound < {SIZE_BOUND:,})  {verdict(fits)}")
    ok &= fits
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
