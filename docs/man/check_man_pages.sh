#!/bin/sh
# check_man_pages.sh BUILD_DIR PREFIX PAGE...: installs the build into PREFIX and checks that
# man -w finds each page there and that man formats it without a warning.
set -eu
build=$1 prefix=$2
shift 2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for page in "$@"; do
  name=${page%.1}
  found=$(man -w -M "$prefix/share/man" "$name")
  test "$found" = "$prefix/share/man/man1/$page" || { echo "man -w $name: $found"; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$found" 2>&1 >/dev/null)
  test -z "$warnings" || { echo "$page: $warnings"; exit 1; }
done
echo "found and formatted: $*"
