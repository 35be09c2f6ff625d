#!/bin/sh
# Installs the build in BUILD into a temporary prefix, builds the consumer in tests/package
# against it, and runs it on this script (whose size it must print).
set -eu
build=$1
source=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
test "$("$work/build/show_size" "$source/run.sh")" = "$(wc -c <"$source/run.sh" | tr -d ' ')"
echo "find_package(SdfToolkit) and sdf::filelayer work from the installed tree"
