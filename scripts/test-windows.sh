#!/usr/bin/env bash
# The Windows build end to end (after scripts/setup-windows.sh): configures and builds the
# `windows` preset, runs every test suite under wine, compares what the .exe programs write on
# the example data with what the Linux build writes, and makes the zip
# (build/windows/sdf-toolkit-VERSION-windows-x86_64.zip). Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows-wine}
# The wineserver that cmake/wine-run.sh starts stays for the next program; end it with us.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== windows =="
cmake --workflow --preset windows
echo "== the .exe programs against the Linux ones =="
cmake --preset default >/dev/null
scripts/compare-windows.sh
echo "== package =="
cmake --build --preset windows --target package
