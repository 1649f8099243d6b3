#!/bin/bash
# Checks that every C++ source and header of the setup is formatted as the checked-in
# .clang-format says (Debian's clang-format 14). Changes nothing; lists the files that differ
# and exits 1. `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
find apps -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run --Werror
echo "format: every C++ file is as .clang-format has it"
