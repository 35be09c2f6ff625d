#!/usr/bin/env bash
# The Windows build end to end (after scripts/setup-windows.sh): configures and builds the
# `windows` preset, runs every test suite under wine, compares what the .exe programs write on
# the example data with what the Linux build writes, and makes the zip
# (build/windows/sdf-toolkit-VERSION-windows-x86_64.zip), and builds an application against the
# zip with find_package(SdfToolkit). Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows-wine}
# The wineserver that cmake/wine-run.sh starts stays for the next program; end it with us, and
# the X server we started for the dialog tests.
xvfb_pid=
trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT

# The Win32 dialog tests need an X display; without one, a private Xvfb on a free number.
if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi
# The wineserver and services first (cmake/wine-run.sh does wineboot), then wine's virtual
# desktop, detached from our pipes: windows get captions and activation without a window
# manager, as the dialog tests need.
cmake/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true
setsid /usr/lib/wine/wine64 explorer.exe /desktop </dev/null >/dev/null 2>&1 &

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
top="$check/sdf-toolkit-$version-windows-x86_64"
# What the zip holds for people: the README for Notepad (every line ends in CRLF), the licences.
for file in README.txt LICENSE licenses/CLI11.txt licenses/zlib.txt licenses/libmpg123.txt; do
  test -s "$top/$file" || { echo "the zip lacks $file" >&2; exit 1; }
done
if tr -d '\r' <"$top/README.txt" | cmp -s - "$top/README.txt" ||
   [ "$(grep -c $'\r$' "$top/README.txt")" != "$(wc -l <"$top/README.txt")" ]; then
  echo "README.txt in the zip has lines that do not end in CRLF" >&2
  exit 1
fi
# A consumer whose own toolchain asks for nothing in particular gets the static zlib from the
# package configuration.
cmake -S tests/package -B "$check/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DZLIB_USE_STATIC_LIBS=OFF -DSdfToolkit_DIR="$PWD/$top/lib/cmake/SdfToolkit" >/dev/null
cmake --build "$check/build" >/dev/null
for exe in show_size mpd_header; do
  if x86_64-w64-mingw32-objdump -p "$check/build/$exe.exe" | grep -i 'DLL Name: .*zlib'; then
    echo "$exe.exe, linked against the zip's libraries, needs a zlib DLL" >&2
    exit 1
  fi
done
# The consumers print in text mode, "\r\n" on Windows.
size=$(cmake/wine-run.sh "$check/build/show_size.exe" tests/package/run.sh | tr -d "\r")
test "$size" = "$(wc -c <tests/package/run.sh | tr -d ' ')"
test "$(cmake/wine-run.sh "$check/build/mpd_header.exe" 2.5 | tr -d "\r")" = 2.5
echo "find_package(SdfToolkit), sdf::filelayer and sdf::mp3prep work from the zip, with the static zlib"
