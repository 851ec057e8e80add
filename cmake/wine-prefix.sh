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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
fi
# Stays up 60 s after its last client, then ends by itself.
/usr/lib/wine/wineserver64 -p60 2>/dev/null || true
