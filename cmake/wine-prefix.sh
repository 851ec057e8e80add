#!/bin/sh
# Makes the wine prefix of a Windows build folder (once; about 15 s) and
# keeps its wineserver running for a while, so that each test's start is
# quick. Run by CTest before the first test of the Windows build.
# scripts/test starts it early, beside the build; a second start waits for
# the first on the lock.
set -e
export WINEPREFIX="$1" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.quorvex-ready" ]; then
  # The lock stays with this script: the wineserver that wineboot starts
  # outlives it and would hold the lock for its whole life.
  /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 9>&-
  touch "$WINEPREFIX/.quorvex-ready"
fi
# One wineserver for all the tests, up 60 s after its last client. Started
# here, with no stream of CTest's open: a server that a test started would
# hold that test's output open, and CTest would wait for it to end.
/usr/lib/wine/wineserver64 -p60 </dev/null >/dev/null 2>&1 9>&- || true
