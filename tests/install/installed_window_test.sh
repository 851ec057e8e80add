#!/usr/bin/env bash
# installed_window_test.sh BUILD_DIR PACKAGING_DIR
# The installed program started by its menu entry's command on a real X
# server (Xvfb): its window's class is the entry's StartupWMClass, so a
# desktop groups the window under the entry, and it carries its icon.
# Skipped where Xvfb, xdotool or xprop is missing.
set -euo pipefail
BUILD=$1
DESKTOP=$2/app.quorvex.Quorvex.desktop
for tool in xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK=$(mktemp -d /tmp/quorvex-window-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
wanted=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP")
command=$(sed -n 's/^Exec=//p' "$DESKTOP")
mkdir -p "$WORK/home"
mkdir -m 700 "$WORK/data" "$WORK/run"
printf '{"update": {"automatic": false}}\n' >"$WORK/data/settings.json"
cat >"$WORK/steps.sh" <<STEPS
$command & pid=\$!
window=
for _ in \$(seq 150); do
  window=\$(xdotool search --class '^$wanted\$' 2>/dev/null | head -1)
  [ -n "\$window" ] && break
  sleep 0.1
done
[ -n "\$window" ] && xprop -id "\$window" WM_CLASS _NET_WM_ICON | grep -o 'WM_CLASS.*\|Icon ([0-9]* x [0-9]*)' >"$WORK/props"
kill \$pid; wait \$pid 2>/dev/null || true
STEPS
env -i PATH="$PREFIX/bin:/usr/bin:/bin" HOME="$WORK/home" QUORVEX_DATA_DIR="$WORK/data" XDG_RUNTIME_DIR="$WORK/run" \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvex-test-bus LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$WORK/steps.sh" >"$WORK/log" 2>&1 || true
[ -s "$WORK/props" ] || { cat "$WORK/log" >&2; fail "no window of class $wanted appeared"; }
grep -q "^WM_CLASS(STRING) = \"[^\"]*\", \"$wanted\"$" "$WORK/props" || fail "window class: $(head -1 "$WORK/props")"
for size in 16 32 48; do
  grep -q "Icon ($size x $size)" "$WORK/props" || fail "the window has no ${size}px icon"
done
echo "window OK: $(head -1 "$WORK/props")"
