#!/bin/bash
# Set-up, build and every test. Run as root from anywhere in a clone.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
