#!/usr/bin/python3
"""Download throughput and memory: download_payload against a bare WinHTTP read loop.

Serves a full-size payload (24,553,884 random bytes) from the local HTTPS payload server and
runs the benchmark driver under Wine in the build's prefix. In one process it reads the payload
several times with a bare WinHTTP loop (no hashing, no writing) and downloads it as many times
with download_payload (hashing and writing it), alternately, and compares the median time of
each (single runs under Wine vary by a factor of two; the minimum and maximum are printed
beside the median).
Memory: the peak private memory a small (1 MiB) download adds, and what a full one adds on top.

Target: download_payload reaches at least 90 % of the bare loop's throughput, and its memory
does not grow with the payload size. Exit code 1 when either is missed.

download_payload receives each 256 KiB chunk on a thread of its own (the read-ahead) while the
calling thread hashes and writes the previous one, so its time is about the longer of the two:
the bare read, or the SHA-256 and the writes. Each round therefore also times the SHA-256 of the
payload's size in memory, the least time any download that hashes what it receives can take.
Under Wine, BCrypt hashes in plain C (about 150-210 MB/s here, depending on the machine's load;
Windows uses the CPU's SHA extensions, over 1 GB/s), while Wine's TLS delivers 100-250 MB/s on
loopback: where the hash alone takes longer than the bare read divided by 0.9, the target
cannot be met by any download that hashes as it reads, and the script says so. --rate paces the
server (bytes per second) to show a link slower than the hashing; the target is judged the same
way either way.

    scripts/bench-download.py [--build build/default] [--rounds 9] [--rate BYTES_PER_S]
"""
import argparse
import hashlib
import os
import statistics
import sys
from pathlib import Path

import source_tree  # first: the support package on the import path
from bench_stats import header, rounds, seconds_row
from support.payload_server import Behaviour, PayloadServer
from support.wine import Wine, run_collected

ROOT = source_tree.ROOT

FULL_SIZE = 24_553_884
SMALL_SIZE = 1 << 20


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "default")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--rate", type=float, help="pace the server at this many bytes per second")
    args = parser.parse_args()
    build = args.build.resolve()
    bench = build / "apps" / "setup" / "tests" / "payload" / "payload_download_bench.exe"
    if not bench.exists():
        sys.exit(f"{bench} is missing: build the default preset first")

    authority = build / "test-authority"
    cert, key = authority / "localhost.pem", authority / "localhost.key"
    full, small = os.urandom(FULL_SIZE), os.urandom(SMALL_SIZE)
    # A clone of the build's prefix with a wineserver of its own, stopped at the end.
    wine = Wine.clone(build / "wineprefix", build / "bench-prefix")
    try:
        return run(wine, bench, cert, key, full, small, args.rounds, args.rate)
    finally:
        wine.stop(remove=True)


def run(wine, bench, cert, key, full, small, rounds_count, rate):
    env = wine.env()
    for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)

    behaviour = Behaviour(rate=rate) if rate else None
    with PayloadServer(full, cert, key, behaviour=behaviour) as full_server, \
            PayloadServer(small, cert, key, behaviour=behaviour) as small_server:
        result = run_collected(
            ["wine", str(bench), "--url", full_server.url(),
             "--sha256", hashlib.sha256(full).hexdigest(), "--size", str(FULL_SIZE),
             "--small-url", small_server.url(), "--small-sha256", hashlib.sha256(small).hexdigest(),
             "--small-size", str(SMALL_SIZE), "--rounds", str(rounds_count)],
            env=env, timeout=600)
    if result.returncode != 0:
        raise SystemExit(f"benchmark driver failed ({result.returncode}): "
                         f"{result.stderr.decode('utf-8', 'replace')}")
    figures = dict(line.split("=", 1) for line in result.stdout.decode().split())
    bare_times, download_times = rounds(figures["bare_seconds"]), rounds(figures["download_seconds"])
    hash_times = rounds(figures["hash_seconds"])
    growth_small = int(figures["private_growth_small"])
    growth_full = int(figures["private_growth_full"])

    mb = FULL_SIZE / 1e6
    ratio = statistics.median(bare_times) / statistics.median(download_times)
    print(f"payload: {FULL_SIZE:,} bytes, {rounds_count} rounds each, alternately"
          + (f", server paced at {rate / 1e6:g} MB/s" if rate else ""))
    print(header(24))
    print(seconds_row("bare WinHTTP loop", bare_times, mb, 24))
    print(seconds_row("download_payload", download_times, mb, 24))
    print(seconds_row("SHA-256 alone, in memory", hash_times, mb, 24))
    print(f"throughput ratio of the medians: {ratio:.3f}  (target >= 0.90)")
    hash_ratio = statistics.median(bare_times) / statistics.median(hash_times)
    print(f"bare read / SHA-256 alone, medians: {hash_ratio:.3f}  (the most any download that "
          f"hashes what it receives can reach)")
    if ratio < 0.9 and hash_ratio < 0.9:
        print("  the hash alone is slower than the target allows: the shortfall is the "
              "platform's SHA-256, not the transfer")
    overlap = statistics.median(download_times) / max(statistics.median(bare_times),
                                                      statistics.median(hash_times))
    print(f"download / the longer of bare read and SHA-256, medians: {overlap:.3f}  "
          f"(1.0: read and hash fully overlapped; near 2: one after the other)")
    print(f"peak private memory added by a {SMALL_SIZE:,}-byte download: {growth_small:,} bytes")
    print(f"added on top by a {FULL_SIZE:,}-byte download:      {growth_full:,} bytes")
    # Growth with the payload would show as megabytes; a few pages of allocator noise are not.
    flat = growth_full < 1 << 20
    print(f"memory flat with payload size: {'yes' if flat else 'NO'}")
    return 0 if ratio >= 0.9 and flat else 1


if __name__ == "__main__":
    sys.exit(main())
