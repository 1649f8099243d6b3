#!/usr/bin/python3
"""Silent installation: time, memory and the size of the executable.

1. Time. Serves the sample payload (24,553,884 bytes) from the local HTTPS payload server and, in
   one process under Wine, alternately reads it with the setup's own HTTPS client (a bare
   download: no hashing, no writing) and installs it with the install job, several rounds; the
   medians are compared. For the whole program, the same comparison with processes:
   quenwick-setup.exe --silent (on the built-in URL's port) against a process that only makes
   the bare download.  Bound: the install takes at most 1.3 times the bare download.
2. Memory. The peak private bytes of one install of the full payload and of a 1 MiB payload
   (the install job driven directly, each in a fresh process).  Bound: less than 2 MB apart.
3. Size. quenwick-setup.exe of the release preset (the public root set embedded, stripped), with
   the sample payload as QUENWICK_PAYLOAD_FILE, built in build/release.  Bound: at most 1 MiB.

Prints each figure against its bound; exit code 1 when one is missed.

    scripts/bench-install.py [--rounds 7]
"""
import argparse
import hashlib
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[1]
SUPPORT = ROOT / "apps" / "setup" / "tests" / "support"
sys.path.insert(0, str(SUPPORT))

from make_payload import build_payload  # noqa: E402
from payload_server import PayloadServer  # noqa: E402
from wine import Wine  # noqa: E402

BUILD = ROOT / "build" / "default"
RELEASE = ROOT / "build" / "release"
BUILT_IN_PORT = 47448
TIME_BOUND = 1.3
MEMORY_BOUND = 2_000_000
SIZE_BOUND = 1 << 20


def cmake(*args):
    subprocess.run(["cmake", *args], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def figures(result):
    if result.returncode != 0:
        raise SystemExit(f"benchmark driver failed ({result.returncode}): "
                         f"{result.stderr.decode('utf-8', 'replace')}")
    return dict(line.split("=", 1) for line in result.stdout.decode().split())


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    if not (BUILD / "build.ninja").exists():
        cmake("--preset", "default")
    cmake("--build", "--preset", "default", "--target", "install_bench", "quenwick_setup",
          "quenwick_sample_payload")
    payload_file = BUILD / "payload" / "QuenwickPayload-0.4.48.zip"
    cmake("--preset", "release", f"-DQUENWICK_PAYLOAD_FILE={payload_file}")
    cmake("--build", "--preset", "release", "--target", "quenwick_setup")

    bench = BUILD / "apps" / "setup" / "tests" / "lib" / "install_bench.exe"
    setup_exe = BUILD / "apps" / "setup" / "src" / "main" / "quenwick-setup.exe"
    authority = BUILD / "test-authority"
    cert, key = authority / "localhost.pem", authority / "localhost.key"
    full = payload_file.read_bytes()
    support = BUILD / "apps" / "setup" / "tests" / "support"
    small = build_payload((support / "standin_app.exe").read_bytes(),
                          (support / "standin_uninstaller.exe").read_bytes(), size=1 << 20)

    # A clone of the build's prefix with a wineserver of its own, stopped at the end.
    wine = Wine.clone(BUILD / "wineprefix", BUILD / "bench-install-prefix")
    ok = True
    try:
        env = wine.env()
        for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(name, None)

        def driver(server, payload, *extra):
            return figures(subprocess.run(
                ["wine", str(bench), "--url", server.url(),
                 "--sha256", hashlib.sha256(payload).hexdigest(), "--size", str(len(payload)),
                 *map(str, extra)],
                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=900))

        mb = len(full) / 1e6
        print(f"payload: {len(full):,} bytes; {args.rounds} rounds each, alternately")
        with PayloadServer(full, cert, key) as server:
            f = driver(server, full, "--dir", r"C:\Bench\Quenwick", "--rounds", args.rounds)
        bare, install = float(f["bare_seconds"]), float(f["install_seconds"])
        ratio = install / bare
        print(f"bare download (setup's HTTPS client): median {bare:.3f} s  {mb / bare:6.1f} MB/s"
              f"  (best {float(f['bare_best_seconds']):.3f} s)")
        print(f"install job (download to shortcuts):   median {install:.3f} s  "
              f"{mb / install:6.1f} MB/s  (best {float(f['install_best_seconds']):.3f} s)")
        print(f"  install / bare download: {ratio:.2f}  (bound <= {TIME_BOUND})"
              f"  {'ok' if ratio <= TIME_BOUND else 'MISSED'}")
        ok &= ratio <= TIME_BOUND

        if port_free(BUILT_IN_PORT):
            exe_times, bare_times = [], []
            with PayloadServer(full, cert, key, port=BUILT_IN_PORT) as server:
                for _ in range(args.rounds):
                    start = time.monotonic()
                    driver(server, full, "--mode", "bare")
                    bare_times.append(time.monotonic() - start)
                    start = time.monotonic()
                    code = subprocess.run(["wine", str(setup_exe), "--silent", "--dir",
                                           r"C:\Bench\Quenwick Setup"], env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=900).returncode
                    exe_times.append(time.monotonic() - start)
                    if code != 0:
                        raise SystemExit(f"quenwick-setup.exe --silent exited with {code}")
            exe, exe_bare = statistics.median(exe_times), statistics.median(bare_times)
            print(f"whole programs: quenwick-setup.exe --silent median {exe:.3f} s, a process "
                  f"making the bare download {exe_bare:.3f} s")
            print(f"  setup / bare download: {exe / exe_bare:.2f}  (bound <= {TIME_BOUND})"
                  f"  {'ok' if exe / exe_bare <= TIME_BOUND else 'MISSED'}")
            ok &= exe / exe_bare <= TIME_BOUND
        else:
            print(f"whole programs: port {BUILT_IN_PORT} is taken, not measured")

        with PayloadServer(small, cert, key) as server:
            small_peak = int(driver(server, small, "--dir", r"C:\Bench\Small", "--mode",
                                    "memory")["peak_private"])
        with PayloadServer(full, cert, key) as server:
            full_peak = int(driver(server, full, "--dir", r"C:\Bench\Full", "--mode",
                                   "memory")["peak_private"])
        growth = full_peak - small_peak
        print(f"peak private bytes: {len(small):,}-byte payload {small_peak:,}; "
              f"{len(full):,}-byte payload {full_peak:,}")
        print(f"  difference: {growth:,} bytes  (bound < {MEMORY_BOUND:,})"
              f"  {'ok' if growth < MEMORY_BOUND else 'MISSED'}")
        ok &= growth < MEMORY_BOUND
    finally:
        wine.stop(remove=True)

    release_exe = RELEASE / "apps" / "setup" / "src" / "main" / "quenwick-setup.exe"
    image = pefile.PE(str(release_exe), fast_load=True)
    stripped = image.FILE_HEADER.PointerToSymbolTable == 0 and not any(
        s.Name.startswith(b".debug") for s in image.sections)
    size = release_exe.stat().st_size
    print(f"release quenwick-setup.exe ({'stripped' if stripped else 'NOT STRIPPED'}, "
          f"public root set embedded): {size:,} bytes  (bound <= {SIZE_BOUND:,})"
          f"  {'ok' if size <= SIZE_BOUND and stripped else 'MISSED'}")
    ok &= stripped
    ok &= size <= SIZE_BOUND
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
