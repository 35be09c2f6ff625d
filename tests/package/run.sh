#!/bin/sh
# Installs the build in BUILD into a temporary prefix, moves it, builds the consumers in
# tests/package against it and runs them: one prints this script's size, one an MPD header's
# seconds read back.
set -eu
build=$1
source=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Installed in one place and used from another: the installed tree must be relocatable.
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
test "$("$work/build/show_size" "$source/run.sh")" = "$(wc -c <"$source/run.sh" | tr -d ' ')"
test "$("$work/build/mpd_header" 2.5)" = 2.5
# The configuration names no path of the machine that built it.
if grep -rn -e "$build" -e "$(cd "$source/../.." && pwd)" -e "$work/installed" \
    "$work/prefix/lib/cmake/SdfToolkit"; then
  echo "the installed package configuration holds paths of the build tree" >&2
  exit 1
fi
echo "find_package(SdfToolkit), sdf::filelayer and sdf::mp3prep work from the installed tree"
