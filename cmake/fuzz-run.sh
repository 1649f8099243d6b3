#!/bin/bash
# Runs one libFuzzer target for a bounded time.
# Usage: fuzz-run.sh FUZZER SEEDS WORK SECONDS [LIBFUZZER OPTIONS...]
#
# The seeds (in the source tree) are only read. Inputs that reach new code collect in
# WORK/corpus and are read again by the next run; an input that crashes, trips a sanitizer,
# leaks, takes over 10 s, or breaks a property of the target is written to WORK/findings, and
# the run exits non-zero.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
mkdir -p "$work/corpus" "$work/findings"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
