#!/bin/sh
# Runs a Windows program of the build under wine: the emulator of the cross-build, used by the
# test discovery at build time and by CTest. The wineserver and wine's service processes are
# started first, detached from this process's pipes: otherwise they keep the pipes of the first
# program open and the build or CTest waits for them. The prefix is build/windows-wine unless
# WINEPREFIX says otherwise.
set -e
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/windows-wine}"
WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX WINEDEBUG
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=wine64
mkdir -p "$WINEPREFIX"
# wineserver -p says 0 when it started a server and 2 when one runs already. A new server has
# no services yet; wineboot starts them (and makes the prefix the first time).
flock -o "$WINEPREFIX/.sdf-start.lock" sh -c '
  status=0
  wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  if [ ! -f "$WINEPREFIX/.sdf-booted" ]; then
    "$1" wineboot -i </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.sdf-booted"
  elif [ "$status" -eq 0 ]; then
    "$1" wineboot </dev/null >/dev/null 2>&1
  fi' sh "$wine64"
exec "$wine64" "$@"
