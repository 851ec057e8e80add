#!/usr/bin/env bash
# Key to glyph: from a key press (XTest) to the first change of the row it
# echoes on, by screen-grab polling (terminal_screen_probe), for our local
# terminal tab and its peers in one virtual X server, rounds interleaved.
# In each terminal a raw-mode echo program writes back every key it reads
# (and starts the row again every 40 keys), as a shell's line editor does.
# Prints every terminal's median, 90th percentile and worst in ms.
# Reports figures; never fails on them.
#
#   bench/terminal-keys.sh [--rounds N] [--keys N] [--terminals "xterm alacritty ..."]
#
# Needs `scripts/setup --bench`, the program and `scripts/build --target bench`
# ($QUORVEX_BUILD_DIR, default build; $QUORVEX_PROGRAM for another build of the program, and
# $QUORVEX_BEFORE_PROGRAM for the terminal named quorvex-before).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(realpath "${QUORVEX_BUILD_DIR:-build}")
PROGRAM=${QUORVEX_PROGRAM:-$BUILD_DIR/src/main/quorvex}
PROBE=$BUILD_DIR/bench/terminal_screen_probe
rounds=3
keys=40
terminals="xterm alacritty kitty konsole quorvex"
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --keys) keys=$2; shift 2 ;;
    --terminals) terminals=$2; shift 2 ;;
    --inside-x) inside=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "${inside:-}" ]; then
  [ -x "$PROBE" ] || { echo "no probe at $PROBE (scripts/build --target bench)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 2560x1600x24" bash "$0" --rounds "$rounds" --keys "$keys" --terminals "$terminals" --inside-x
fi

WORK=$(mktemp -d /tmp/quorvex-keys.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share \
  XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-bus

cat >"$WORK/echo.py" <<'PY'
import os, sys, tty
tty.setraw(0)
os.write(1, b"\x1b[H\x1b[2J")
open(sys.argv[1], "w").close()
n = 0
while True:
    c = os.read(0, 1)
    if not c:
        break
    os.write(1, (b"\r\x1b[K" + c) if n and n % 40 == 0 else c)
    n += 1
PY
printf '#!/bin/sh\nexec python3 %s "$READY"\n' "$WORK/echo.py" >"$WORK/shell"
chmod +x "$WORK/shell"

start_terminal() {
  local term=$1 ready=$2
  export READY=$ready
  case $term in
    xterm) exec xterm -geometry 120x30 -e "$WORK/shell" ;;
    alacritty) exec alacritty -o window.dimensions.columns=120 -o window.dimensions.lines=30 -e "$WORK/shell" ;;
    kitty) exec kitty -o initial_window_width=120c -o initial_window_height=30c -o remember_window_size=no \
      -o cursor_blink_interval=0 "$WORK/shell" ;;
    konsole) exec konsole --separate --nofork -p TerminalColumns=120 -p TerminalRows=30 -e "$WORK/shell" ;;
    quorvex*)
      # quorvex-before: another build of the program ($QUORVEX_BEFORE_PROGRAM), side by side.
      local program=$PROGRAM
      [ "$term" = quorvex-before ] && program=$QUORVEX_BEFORE_PROGRAM
      mkdir -p "$WORK/data-$term"
      QUORVEX_DATA_DIR=$WORK/data-$term SHELL=$WORK/shell QT_QPA_PLATFORM=xcb exec "$program" ;;
  esac
}

measure() {
  local term=$1 ready=$WORK/ready-$1-$RANDOM pid window=""
  start_terminal "$term" "$ready" >"$WORK/$term.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 500); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -n1) && [ -n "$window" ] && break
    sleep 0.02
  done
  [ -n "$window" ] || { kill "$pid" 2>/dev/null; echo "$term: no window" >&2; return 1; }
  if [[ $term == quorvex* ]]; then
    xdotool windowsize --sync "$window" 1280 800
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 0.5
    xdotool key --window "$window" ctrl+t
  fi
  for _ in $(seq 1 500); do [ -e "$ready" ] && break; sleep 0.02; done
  [ -e "$ready" ] || { kill "$pid" 2>/dev/null; echo "$term: echo program did not start" >&2; return 1; }
  "$PROBE" keys "$window" "$keys" | tail -n2 | head -n1
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

declare -A all
for _ in $(seq 1 "$rounds"); do
  for term in $terminals; do
    line=$(measure "$term") || continue
    all[$term]+="$line "
  done
done

echo "key to glyph, ms, $rounds rounds of $keys keys; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-14s | %7s | %7s | %7s |\n' terminal median p90 worst
printf '|%s|%s|%s|%s|\n' ---------------- --------- --------- ---------
for term in $terminals; do
  # shellcheck disable=SC2206
  values=(${all[$term]:-})
  if [ ${#values[@]} -eq 0 ]; then
    printf '| %-14s | %7s | %7s | %7s |\n' "$term" - - -
    continue
  fi
  python3 - "$term" "${values[@]}" <<'PY'
import statistics, sys
v = sorted(map(float, sys.argv[2:]))
p90 = v[min(len(v) - 1, round(0.9 * (len(v) - 1)))]
print(f"| {sys.argv[1]:<14} | {statistics.median(v):7.2f} | {p90:7.2f} | {v[-1]:7.2f} |")
PY
done
