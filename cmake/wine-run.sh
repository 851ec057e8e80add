#!/bin/sh
# Runs one Windows test executable under wine64, in the wine prefix of the
# build folder (never the user's ~/.wine), without wine's debug chatter.
# CTest starts this for every test of the Windows build.
set -e
: "${WINEPREFIX:?the build sets WINEPREFIX}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
# No window system here: wine must not look for one.
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
