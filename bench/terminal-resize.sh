#!/usr/bin/env bash
# Resize response as a user sees it: from a window resize to the last
# repaint of the window, with a full scrollback of 10,000 lines of 10..320
# characters, narrowing from 200 to 80 columns and widening back. Our local
# terminal tab beside xterm, alacritty, kitty and konsole in one virtual X
# server, their rounds interleaved; each timed by the same screen probe
# (terminal_screen_probe: the X server's report of each drawing into the
# window, counted when an XShm grab then shows a change, until there has
# been none for 400 ms). Also our emulator core's rewrap alone
# (terminal_bench).
# Medians; reports figures and never fails on them.
#
#   bench/terminal-resize.sh [--runs N] [--terminals "xterm alacritty ..."]
#
# Needs `scripts/setup --bench`, the program and `scripts/build --target bench`
# ($QUORVEX_BUILD_DIR, default build; $QUORVEX_PROGRAM for another build of
# the program, $QUORVEX_BEFORE_PROGRAM for the terminal named quorvex-before).
# Two of our programs in one run have been seen to leave the second one's
# tab unopened on a loaded machine: compare builds in runs of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${QUORVEX_BUILD_DIR:-build}")
PROGRAM=${QUORVEX_PROGRAM:-$BUILD_DIR/src/main/quorvex}
PROBE=$BUILD_DIR/bench/terminal_screen_probe
runs=5
terminals="xterm alacritty kitty konsole quorvex"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --terminals) terminals=$2; shift 2 ;;
    --inside-x) inside=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "${inside:-}" ]; then
  [ -x "$PROBE" ] || { echo "no probe at $PROBE (scripts/build --target bench)" >&2; exit 1; }
  "$BUILD_DIR/bench/terminal_bench" --rewrap-only
  exec xvfb-run -a -s "-screen 0 2560x1600x24" bash "$0" --runs "$runs" --terminals "$terminals" --inside-x
fi

WORK=$(mktemp -d /tmp/quorvex-resize.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share \
  XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-bus

# Inside every terminal: fill the scrollback, then log the width at every
# SIGWINCH (for finding the window widths of 200 and 80 columns) and wait.
cat >"$WORK/fill.sh" <<'SH'
#!/bin/sh
python3 -c "
import random
random.seed(7)
for i in range(10050):
    print(chr(97 + i % 26) * random.randint(10, 320))
"
trap 'tput cols >> "$LOG"' WINCH
tput cols >> "$LOG"
while :; do sleep 0.05; done
SH
chmod +x "$WORK/fill.sh"

start_terminal() {
  local term=$1
  case $term in
    xterm) exec xterm -geometry 200x50 -e "$WORK/fill.sh" ;;
    alacritty) exec alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=50 -e "$WORK/fill.sh" ;;
    kitty) exec kitty -o initial_window_width=200c -o initial_window_height=50c -o remember_window_size=no \
      -o cursor_blink_interval=0 "$WORK/fill.sh" ;;
    konsole) exec konsole --separate --nofork -p TerminalColumns=200 -p TerminalRows=50 -e "$WORK/fill.sh" ;;
    quorvex*)
      local program=$PROGRAM
      [ "$term" = quorvex-before ] && program=$QUORVEX_BEFORE_PROGRAM
      mkdir -p "$WORK/data-$term"
      QUORVEX_DATA_DIR=$WORK/data-$term SHELL=$WORK/fill.sh QT_QPA_PLATFORM=xcb exec "$program" ;;
  esac
}

# The terminal's width in columns after a resize to `width` pixels (the
# last one logged: a resize that changes no column sends no SIGWINCH).
columns_at() {
  local term=$1 window=$2 width=$3 height=$4 before
  before=$(wc -l <"$WORK/$term.cols")
  xdotool windowsize --sync "$window" "$width" "$height"
  for _ in $(seq 1 100); do [ "$(wc -l <"$WORK/$term.cols")" -gt "$before" ] && break; sleep 0.02; done
  tail -n1 "$WORK/$term.cols"
}

# The window width that gives `target` columns, found from two probes and
# corrected until it fits.
width_for() {
  local term=$1 window=$2 height=$3 target=$4 w0 c0 c1 w cols
  eval "$(xdotool getwindowgeometry --shell "$window")"
  w0=$WIDTH
  c0=$(tail -n1 "$WORK/$term.cols")
  c1=$(columns_at "$term" "$window" $((w0 - 400)) "$height")
  w=$(python3 -c "import sys; w0,c0,c1,t=map(int,sys.argv[1:]); cw=400/max(1,c0-c1); print(int(w0-(c0-t)*cw+cw/2))" \
    "$w0" "$c0" "$c1" "$target")
  for _ in 1 2 3 4 5 6; do
    cols=$(columns_at "$term" "$window" "$w" "$height")
    [ "$cols" -eq "$target" ] && break
    w=$(python3 -c "import sys; w,c,t,w0,c0,c1=map(int,sys.argv[1:]); cw=400/max(1,c0-c1); print(int(w+(t-c)*cw))" \
      "$w" "$cols" "$target" "$w0" "$c0" "$c1")
  done
  echo "$w"
}

declare -A window wide narrow high
for term in $terminals; do
  export LOG=$WORK/$term.cols
  : >"$LOG"
  start_terminal "$term" >"$WORK/$term.log" 2>&1 &
  pids+=($!)
  pid=$!
  w=""
  for _ in $(seq 1 500); do
    if [[ $term == quorvex* ]]; then
      w=$(xdotool search --onlyvisible --pid "$pid" --name '^Quorvex$' 2>/dev/null | head -n1) || true
    else
      w=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -n1) || true
    fi
    [ -n "$w" ] && break
    sleep 0.02
  done
  [ -n "$w" ] || { echo "$term: no window" >&2; continue; }
  if [[ $term == quorvex* ]]; then
    xdotool windowmove "$w" 0 0 windowsize --sync "$w" 1860 1000
    xdotool windowraise "$w"
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    sleep 0.5
    # Typed into the focused window, as a user does: other windows are open.
    xdotool key ctrl+t
  fi
  for _ in $(seq 1 1000); do [ -s "$LOG" ] && break; sleep 0.2; done
  [ -s "$LOG" ] || { echo "$term: the scrollback was not filled" >&2; continue; }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  high[$term]=$HEIGHT
  window[$term]=$w
  wide[$term]=$(width_for "$term" "$w" "$HEIGHT" 200)
  narrow[$term]=$(width_for "$term" "$w" "$HEIGHT" 80)
  columns_at "$term" "$w" "${wide[$term]}" "$HEIGHT" >/dev/null
done

declare -A last_narrow last_wide first_narrow first_wide
for _ in $(seq 1 "$runs"); do
  for term in $terminals; do
    w=${window[$term]:-}
    [ -n "$w" ] || continue
    xdotool windowraise "$w"
    "$PROBE" settle "$w"
    for to in narrow wide; do
      if [ $to = narrow ]; then width=${narrow[$term]}; else width=${wide[$term]}; fi
      line=$("$PROBE" resize "$w" "$width" "${high[$term]}") || continue
      first=$(echo "$line" | sed -n 's/.* first \([0-9.-]*\) .*/\1/p')
      last=$(echo "$line" | sed -n 's/.* last \([0-9.-]*\) ms/\1/p')
      if [ $to = narrow ]; then
        first_narrow[$term]+="$first "; last_narrow[$term]+="$last "
      else
        first_wide[$term]+="$first "; last_wide[$term]+="$last "
      fi
    done
  done
done

median() { python3 -c "import statistics,sys; v=list(map(float, sys.argv[1:])); print(f'{statistics.median(v):.1f}' if v else '-')" "$@"; }
echo "resize to the last repaint, ms, medians of $runs (first change in brackets); 10,000 lines; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-14s | %-22s | %-22s |\n' terminal "200 to 80 columns" "80 to 200 columns"
printf '|%s|%s|%s|\n' ---------------- ------------------------ ------------------------
for term in $terminals; do
  # shellcheck disable=SC2086
  printf '| %-14s | %-22s | %-22s |\n' "$term" \
    "$(median ${last_narrow[$term]:-}) ($(median ${first_narrow[$term]:-}))" \
    "$(median ${last_wide[$term]:-}) ($(median ${first_wide[$term]:-}))"
done
