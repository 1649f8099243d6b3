#!/bin/bash
# Set-up, build and every test. Run as root from anywhere in a clone.
#
# First the source's own checks: every include stays on its floor or goes down, every change to
# the disk or the registry goes through the change primitives, and every C++ file is formatted as
# .clang-format says. Then the product: the Windows build (signed with the
# test authority's certificate and time-stamped by its local time-stamp authority) and its tests
# under Wine, among them the signature's verification and the package-manager manifest's
# validation. Then a second, independent build of the executable and the sample payload in
# another folder, whose bytes, unsigned and signed, must equal the first one's. Then the
# platform-independent code built natively under AddressSanitizer and UndefinedBehaviorSanitizer:
# its unit tests, and each fuzz target for a bounded time (scripts/fuzz-long.py runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
# The source first: floors (no include climbs), changes only through the change primitives, and
# formatting; none needs a build.
scripts/check-floors.py
scripts/check-changes.py
scripts/check-format.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
scripts/check-reproducible.py --twin-of build/default

cmake --preset host
cmake --build --preset host
ctest --preset host
