#!/usr/bin/env bash
# Whole-pipeline terminal throughput (pty -> emulator -> screen): our local
# terminal tab beside xterm, alacritty, kitty and konsole, all in one
# virtual X server, their runs interleaved. Each terminal's fixed cost (the
# same run with a 3-byte stream: a peer's start, our tab's opening) is
# measured in the same rounds and taken out of its figures, so the ratio is
# like for like. Prints MB/s per terminal and stream (min/median/max), a
# table of medians with each fixed cost, and our ratio to the fastest of
# the others. Reports figures; never fails on them.
#
#   bench/terminal-pipeline.sh [--runs N] [--mb MB] [--streams DIR] [--terminals "xterm alacritty ..."]
#
# Needs `scripts/setup --bench` (the comparison terminals) and a built
# program ($QUORVEX_BUILD_DIR, default build; the terminal named
# quorvex-before runs $QUORVEX_BEFORE_PROGRAM, side by side). The shared stream generator
# and timing harness are looked up in $QUORVEX_BENCH_HARNESS (default
# ../shared/bench beside the work tree).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${QUORVEX_BUILD_DIR:-build}
HARNESS=${QUORVEX_BENCH_HARNESS:-$ROOT/../shared/bench}
PROGRAM=${QUORVEX_PROGRAM:-$ROOT/$BUILD_DIR/src/main/quorvex}

runs=3
mb=32
streams=""
terminals="xterm alacritty kitty konsole quorvex"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --mb) mb=$2; shift 2 ;;
    --streams) streams=$2; shift 2 ;;
    --terminals) terminals=$2; shift 2 ;;
    --inside-x) inside=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# Every terminal runs inside the same X server: start one and come back in.
if [ -z "${inside:-}" ]; then
  for tool in xvfb-run xdotool python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup)" >&2; exit 1; }
  done
  [ -x "$PROGRAM" ] || { echo "no program at $PROGRAM (scripts/build --target quorvex)" >&2; exit 1; }
  [ -f "$HARNESS/term-throughput.sh" ] || { echo "no harness in $HARNESS" >&2; exit 1; }
  args=(--runs "$runs" --mb "$mb" --terminals "$terminals" --inside-x)
  [ -n "$streams" ] && args+=(--streams "$streams")
  exec xvfb-run -a -s "-screen 0 2560x1600x24" bash "$0" "${args[@]}"
fi

WORK=$(mktemp -d /tmp/quorvex-pipeline.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
if [ -z "$streams" ]; then
  streams=$WORK/streams
  python3 "$HARNESS/term-streams.py" "$streams" "$mb"
fi

# Private home and XDG folders for every terminal, so no one's settings are read or written.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share \
  XDG_CACHE_HOME=$WORK/home/.cache XDG_STATE_HOME=$WORK/home/.local/state XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No session bus: nothing reaches a keyring.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-bus

# Our window is sized so that its terminal is 200 x 60 cells of the default
# font at scale 1 (the screen is large enough for it and for every peer).
QUORVEX_WINDOW_WIDTH=${QUORVEX_WINDOW_WIDTH:-1860}
QUORVEX_WINDOW_HEIGHT=${QUORVEX_WINDOW_HEIGHT:-1320}

peer_prefix() {
  case $1 in
    xterm) echo "xterm -geometry 200x60 -e" ;;
    alacritty) echo "alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=60 -e" ;;
    kitty) echo "kitty -o initial_window_width=200c -o initial_window_height=60c -o remember_window_size=no" ;;
    konsole) echo "konsole --separate --nofork -p TerminalColumns=200 -p TerminalRows=60 -e" ;;
  esac
}

# One run of our program: a fresh data folder, SHELL set to a script that
# shows the stream and marks the end; timed from the key that opens the tab.
run_quorvex() {
  local stream=$1 program=${2:-$PROGRAM} run_dir
  run_dir=$(mktemp -d "$WORK/quorvex.XXXXXX")
  mkdir -p "$run_dir/data"
  cat >"$run_dir/shell" <<EOF
#!/bin/sh
cat '$stream'
stty size >'$run_dir/size'
touch '$run_dir/done'
sleep 0.2
EOF
  chmod +x "$run_dir/shell"
  QUORVEX_DATA_DIR=$run_dir/data SHELL=$run_dir/shell QT_QPA_PLATFORM=xcb "$program" >"$run_dir/log" 2>&1 &
  local pid=$!
  local window=""
  for _ in $(seq 1 500); do
    window=$(xdotool search --onlyvisible --pid "$pid" --name '^Quorvex$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "quorvex ended early: $(tail -n3 "$run_dir/log")" >&2; return 1; }
    sleep 0.02
  done
  [ -n "$window" ] || { kill "$pid"; echo "quorvex window did not appear" >&2; return 1; }
  xdotool windowmove "$window" 0 0 windowsize --sync "$window" "$QUORVEX_WINDOW_WIDTH" "$QUORVEX_WINDOW_HEIGHT"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.5 # let the window settle at its size before the clock starts
  local start end
  start=$(date +%s.%N)
  xdotool key --window "$window" ctrl+t
  while [ ! -e "$run_dir/done" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "quorvex ended before the stream was shown" >&2; return 1; }
    sleep 0.01
  done
  end=$(date +%s.%N)
  cp "$run_dir/size" "$WORK/grid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'{s:.3f} {int(sys.argv[3])/s/1e6:.1f}')" \
    "$start" "$end" "$(stat -c %s "$stream")"
}

# min/median/max of the figures given, one decimal each.
spread() { python3 -c "import statistics,sys; v=sorted(map(float, sys.argv[1:])); print(f'{v[0]:.1f}/{statistics.median(v):.1f}/{v[-1]:.1f}')" "$@"; }
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
# MB/s of `bytes` shown in `seconds` less the fixed cost `fixed`.
rate() { python3 -c "import sys; s=float(sys.argv[1])-float(sys.argv[2]); print(f'{int(sys.argv[3])/s/1e6:.1f}' if s > 0 else 'nan')" "$@"; }

# One run of a terminal on a stream; prints its seconds.
run_once() {
  local term=$1 stream=$2 line
  if [ "$term" = quorvex ]; then
    line=$(run_quorvex "$stream") || return 1
  elif [ "$term" = quorvex-before ]; then
    line=$(run_quorvex "$stream" "$QUORVEX_BEFORE_PROGRAM") || return 1
  else
    command -v "$term" >/dev/null || return 1
    # shellcheck disable=SC2046
    line=$(bash "$HARNESS/term-throughput.sh" "$stream" -- $(peer_prefix "$term")) || return 1
  fi
  echo "${line%% *}"
}

tiny=$WORK/tiny.txt
printf 'ok\n' >"$tiny"

# Runs interleaved: every terminal once per round, a run of the 3-byte
# stream beside each run of a real one, so a change of load on the shared
# machine falls on all of them and on their fixed costs alike.
declare -A seconds fixed_runs fixed result failed
for stream_name in ascii sgr cjk; do
  stream=$streams/$stream_name.txt
  for _ in $(seq 1 "$runs"); do
    for term in $terminals; do
      [ -n "${failed[$term,$stream_name]:-}" ] && continue
      s=$(run_once "$term" "$stream") || { failed[$term,$stream_name]=1; continue; }
      seconds[$term,$stream_name]+="$s "
      f=$(run_once "$term" "$tiny") || { failed[$term,$stream_name]=1; continue; }
      fixed_runs[$term]+="$f "
    done
  done
done
bytes=$(stat -c %s "$streams/ascii.txt")
for term in $terminals; do
  # shellcheck disable=SC2206
  values=(${fixed_runs[$term]:-})
  [ ${#values[@]} -gt 0 ] && fixed[$term]=$(median "${values[@]}")
  for stream_name in ascii sgr cjk; do
    # shellcheck disable=SC2206
    values=(${seconds[$term,$stream_name]:-})
    if [ -n "${failed[$term,$stream_name]:-}" ] || [ ${#values[@]} -eq 0 ]; then
      result[$term,$stream_name]="-"
      continue
    fi
    rates=()
    for v in "${values[@]}"; do
      rates+=("$(rate "$v" "${fixed[$term]}" "$(stat -c %s "$streams/$stream_name.txt")")")
    done
    result[$term,$stream_name]=$(python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.1f}')" "${rates[@]}")
    echo "$term $stream_name: min/median/max $(spread "${rates[@]}") MB/s after a fixed cost of ${fixed[$term]} s (runs: ${values[*]} s)" >&2
  done
done

echo
echo "MB/s with each terminal's fixed cost taken out, medians of $runs, $bytes byte streams; load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f "$WORK/grid" ] && echo "our terminal: $(cat "$WORK/grid") (lines columns)"
printf '| %-10s | %7s | %7s | %7s | %9s |\n' terminal ascii sgr cjk "fixed, s"
printf '|%s|%s|%s|%s|%s|\n' ------------ --------- --------- --------- -----------
for term in $terminals; do
  printf '| %-10s | %7s | %7s | %7s | %9s |\n' "$term" "${result[$term,ascii]}" "${result[$term,sgr]}" \
    "${result[$term,cjk]}" "${fixed[$term]:--}"
done
ratios=()
for stream_name in ascii sgr cjk; do
  best=0
  for term in $terminals; do
    [[ $term == quorvex* ]] && continue
    v=${result[$term,$stream_name]}
    [ "$v" = "-" ] && continue
    best=$(python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$best" "$v")
  done
  ours=${result[quorvex,$stream_name]:--}
  if [ "$ours" = "-" ] || [ "$best" = 0 ]; then
    ratios+=("-")
  else
    ratios+=("$(python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}x')" "$ours" "$best")")
  fi
done
printf '| %-10s | %7s | %7s | %7s | %9s |\n' "ours/best" "${ratios[@]}" ""
