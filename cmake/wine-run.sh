#!/bin/sh
# Runs one Windows program under the build tree's private Wine prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
. "$(dirname "$0")/../scripts/fixed-address-layout.sh"
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
exec wine "$@"
