#!/bin/bash
# The private Wine prefix of one build tree: never ~/.wine, never another prefix's wineserver.
#
#   wine-prefix.sh prepare PREFIX   create the prefix once (idempotent)
#   wine-prefix.sh start PREFIX HOLDER
#                                   prepare it, then start its one persistent wineserver, Wine's
#                                   services and the desktop (held by HOLDER, the build's
#                                   desktop_holder.exe) before any test program runs
#   wine-prefix.sh stop PREFIX      stop the wineserver of PREFIX (and only that one)
#   wine-prefix.sh clone BASE DEST  copy a prepared prefix to DEST (replacing DEST)
set -euo pipefail
. "$(dirname "$0")/fixed-address-layout.sh"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

reg_add() { wine reg add "$@" /f >/dev/null 2>&1; }

prepare() {
  export WINEPREFIX=$1
  if [ ! -f "$WINEPREFIX/.quenwick-prepared" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -u >/dev/null 2>&1 </dev/null
    wineserver -w
    # Wine links these user folders to the Linux home folder: tests must never write there.
    local user_dir
    for user_dir in "$WINEPREFIX"/drive_c/users/*/; do
      [ "$(basename "$user_dir")" = Public ] && continue
      for name in Desktop Documents Downloads Music Pictures Videos; do
        if [ -L "$user_dir$name" ]; then
          rm -f "$user_dir$name"
          mkdir -p "$user_dir$name"
        fi
      done
    done
    # Wine does not load its own font folder: without these the dialogs fall back to other fonts.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    # No window manager: Wine draws its own caption and gives keyboard focus to its windows.
    reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
    # Tests without a display: hidden windows and cross-process messages still work.
    reg_add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null
    wineserver -w
    touch "$WINEPREFIX/.quenwick-prepared"
  fi
}

# One persistent wineserver for the prefix's whole life, started before its first program and
# stopped only by `stop`: every program of a test run talks to the same server, so a registry
# value one program wrote is what the next one reads, and the server never exits and restarts
# between two programs.
#
# Wine's helper processes (services, plug and play, RPC, the desktop process explorer.exe) are
# started by the first program that needs them and get that program's standard output and error.
# They are started here, by programs whose output goes nowhere, so that no helper ever holds a
# pipe of a test; the desktop holder keeps the desktop process alive for the server's whole life
# (Wine would end it a second after the last program using the desktop, and start it again with
# the next program's output).
start() {
  local holder=${2:-}
  if [ -z "$holder" ] || [ ! -f "$holder" ]; then
    echo "wine-prefix.sh start: the desktop holder (desktop_holder.exe) is missing: '$holder'" >&2
    exit 2
  fi
  prepare "$1"
  # Fails harmlessly when this prefix's wineserver already runs.
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine cmd.exe /c exit 0 >/dev/null 2>&1 </dev/null
  # Returns once the holder is attached to the desktop (a second start keeps the first holder).
  wine "$holder" >/dev/null 2>&1 </dev/null
}

stop() {
  export WINEPREFIX=$1
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k 2>/dev/null || true
  # Back only once the server has saved the registry and exited.
  wineserver -w 2>/dev/null || true
}

clone() {
  local base=$1 dest=$2
  [ -f "$base/.quenwick-prepared" ] || prepare "$base"
  mkdir -p "$(dirname "$dest")"
  # Test programs that run in the base prefix meanwhile create and remove scratch folders in its
  # temporary folder, and cp fails on a file that vanishes while it copies: the next attempt
  # copies the prefix as it is then.
  local attempt
  for attempt in 1 2 3; do
    rm -rf "$dest"
    cp -a --reflink=auto "$base" "$dest" 2>/dev/null && return 0
  done
  rm -rf "$dest"
  cp -a --reflink=auto "$base" "$dest"
}

case "${1:-}" in
  prepare) prepare "$2" ;;
  start) start "$2" "${3:-}" ;;
  stop) stop "$2" ;;
  clone) clone "$2" "$3" ;;
  *) echo "usage: $0 prepare PREFIX | start PREFIX HOLDER | stop PREFIX | clone BASE DEST" >&2; exit 2 ;;
esac
