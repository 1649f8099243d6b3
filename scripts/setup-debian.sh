#!/bin/bash
# Installs the Debian packages that the build, the tests and the demo need; skips what is there.
# Run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev  # cross compiler, zlib
  googletest                                                          # GoogleTest source
  wine wine64 fonts-wine                                              # our Windows
  xvfb xdotool imagemagick x11-utils                                  # dialogs, keys, screenshots
  python3 python3-pytest python3-pefile                               # whole-program tests
  openssl ca-certificates                                             # test authority, release roots
  osslsigncode                                                        # Authenticode signing (2.5 in Debian 12)
  git                                                                 # signing time: the commit's
  python3-yaml python3-jsonschema                                     # package-manager manifest
  unicode-data                                                        # case mapping tables
  zip unzip                                                           # archives made by real tools
  clang-16 libclang-rt-16-dev zlib1g-dev                              # host build: sanitizers, fuzzing
  clang-format                                                        # formatting check (version 14)
  fuse3 python3-fusepy libfuse2                                       # power-cut test: recording FUSE fs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
