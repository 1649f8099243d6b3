#!/bin/bash
# The main job: set-up, build, and run quenwick-setup.exe under Wine in a demo prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default --target quenwick_setup

build=build/default
prefix=$build/demo-prefix
scripts/wine-prefix.sh clone "$build/wineprefix" "$prefix"
trap 'scripts/wine-prefix.sh stop "$prefix"' EXIT
scripts/wine-prefix.sh start "$prefix"

export WINEPREFIX=$PWD/$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
set +e
wine "$build/apps/setup/src/main/quenwick-setup.exe" --silent
code=$?
set -e
echo "quenwick-setup.exe --silent exited with code $code"
