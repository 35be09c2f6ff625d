#!/usr/bin/env bash
# The Windows build end to end (after scripts/setup-windows.sh): configures and builds the
# `windows` preset, runs every test suite under wine, compares what the .exe programs write on
# the example data with what the Linux build writes, and makes the zip
# (build/windows/sdf-toolkit-VERSION-windows-x86_64.zip), and builds an application against the
# zip with find_package(SdfToolkit). Exits non-zero on the first failure.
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
echo "== the zip as an application sees it =="
version=$(sed -n 's/^project(sdf_toolkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check=build/windows-package-check
rm -rf "$check"
mkdir -p "$check"
unzip -q "build/windows/sdf-toolkit-$version-windows-x86_64.zip" -d "$check"
cmake -S tests/package -B "$check/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DSdfToolkit_DIR="$PWD/$check/sdf-toolkit-$version-windows-x86_64/lib/cmake/SdfToolkit" >/dev/null
cmake --build "$check/build" >/dev/null
# The consumer prints in text mode, "\r\n" on Windows.
size=$(cmake/wine-run.sh "$check/build/show_size.exe" tests/package/run.sh | tr -d "\r")
test "$size" = "$(wc -c <tests/package/run.sh | tr -d ' ')"
echo "find_package(SdfToolkit) and sdf::filelayer work from the zip"
