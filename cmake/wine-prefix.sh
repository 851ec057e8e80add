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
# Every wine process below gets no stream of ours and not the lock (9>&-):
# the wineserver and the session's services outlive this script, and one
# holding the lock would keep the next start waiting until it ends, one
# holding CTest's output would keep CTest waiting for it.
#
# One wineserver for all the tests, up 60 s after its last client.
/usr/lib/wine/wineserver64 -p60 </dev/null >/dev/null 2>&1 9>&- || true
# The first program of a wineserver's session starts wineboot and the
# session's services (winedevice, plugplay…), which inherit that program's
# streams and live as long as the server. Started here, they hold only
# /dev/null, never the output of the first test. On a new prefix this also
# makes it.
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 9>&-
