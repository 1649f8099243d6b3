#!/bin/bash
# Set-up, build and every test. Run as root from anywhere in a clone.
#
# First the product: the Windows build and its tests under Wine. Then the platform-independent
# code built natively under AddressSanitizer and UndefinedBehaviorSanitizer: its unit tests, and
# each fuzz target for a bounded time (scripts/fuzz-long.py runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset host
cmake --build --preset host
ctest --preset host
