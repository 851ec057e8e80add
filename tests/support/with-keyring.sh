#!/bin/sh
# with-keyring.sh CMD... : runs CMD in a private session bus with an unlocked,
# empty gnome-keyring; needs no stdin and no display. The keyring lives in a
# throwaway HOME, so the user's real keyring is never touched.
set -eu
XDG_RUNTIME_DIR="$(mktemp -d /tmp/qv-xdg.XXXXXX)"
HOME="$(mktemp -d /tmp/qv-home.XXXXXX)"
export XDG_RUNTIME_DIR HOME
trap 'rm -rf "$XDG_RUNTIME_DIR" "$HOME"' EXIT
dbus-run-session -- sh -c '
  printf %s "ci-keyring-pw" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  i=0; until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i+1)); [ $i -lt 50 ] || { echo "secret service did not start" >&2; exit 1; }; sleep 0.1; done
  "$@"' sh "$@" </dev/null
