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
# A crash must fail the program. Wine's just-in-time debugger (winedbg --auto) ends a crashed
# process, and when the crash was on another thread than the main one or the program had set
# SEM_NOGPFAULTERRORBOX (as GoogleTest does), it often ends it with status 0, which CTest takes
# for a pass. Without a debugger the process ends with the exception's code; wine still says
# where it crashed ("wine: Unhandled page fault ... at address ..."), and winedbg or
# WINEDEBUG=+seh tell more when it is run again. The value is checked in the saved registry,
# so it is set again until the wineserver has written it out.
flock -o "$WINEPREFIX/.sdf-start.lock" sh -c '
  status=0
  wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  if [ ! -f "$WINEPREFIX/.sdf-booted" ]; then
    "$1" wineboot -i </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.sdf-booted"
  elif [ "$status" -eq 0 ]; then
    "$1" wineboot </dev/null >/dev/null 2>&1
  fi
  if ! grep -qx "\"Debugger\"=\"\"" "$WINEPREFIX/system.reg" 2>/dev/null; then
    "$1" reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
      /v Debugger /t REG_SZ /d "" /f </dev/null >/dev/null 2>&1 || true
  fi' sh "$wine64"
exec "$wine64" "$@"
