#!/usr/bin/env bash
# Resizing a full scrollback: our emulator core's rewrap of 10,000 lines at
# 200 columns to 80 and back (terminal_bench, in process), beside alacritty
# under Xvfb in the same run, timed from the window resize to the shell's
# SIGWINCH (alacritty rewraps its grid before it resizes the pty). Medians;
# reports figures and never fails on them.
#
#   bench/terminal-resize.sh [--runs N]
#
# Needs `scripts/setup --bench` and the terminal_bench target built
# ($QUORVEX_BUILD_DIR, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${QUORVEX_BUILD_DIR:-build}")
runs=7
[ "${1:-}" = "--runs" ] && runs=$2
WORK=$(mktemp -d /tmp/quorvex-resize.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

"$BUILD_DIR/bench/terminal_bench" --rewrap-only

# Inside alacritty: fill the scrollback with lines of 10..320 characters,
# then log the time of every SIGWINCH with the new width.
cat > "$WORK/fill.sh" <<'SH'
python3 -c "
import random
random.seed(7)
for i in range(10050):
    print(chr(97 + i % 26) * random.randint(10, 320))
"
trap 'echo "$(date +%s%N) $(tput cols)" >> "$LOG"' WINCH
echo ready >> "$LOG"
while :; do sleep 0.05; done
SH
cat > "$WORK/drive.sh" <<SH
export LOG="$WORK/winch.log"
alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=50 -e sh "$WORK/fill.sh" 2>/dev/null &
pid=\$!
for i in \$(seq 200); do grep -q ready "$WORK/winch.log" 2>/dev/null && break; sleep 0.1; done
win=\$(xdotool search --pid \$pid | tail -1)
eval \$(xdotool getwindowgeometry --shell \$win)
wide=\$WIDTH; high=\$HEIGHT; narrow=\$((WIDTH * 80 / 200))
for r in \$(seq $runs); do
  for w in \$narrow \$wide; do
    lines=\$(wc -l < "$WORK/winch.log")
    echo "\$(date +%s%N) \$w" >> "$WORK/sent.log"
    xdotool windowsize \$win \$w \$high
    for i in \$(seq 100); do [ \$(wc -l < "$WORK/winch.log") -gt \$lines ] && break; sleep 0.02; done
  done
done
kill \$pid 2>/dev/null || true
SH
xvfb-run -a -s "-screen 0 2560x1600x24" bash "$WORK/drive.sh"
python3 - "$WORK/sent.log" "$WORK/winch.log" <<'PY'
import sys, statistics
sent = [int(l.split()[0]) for l in open(sys.argv[1])]
got = [l.split() for l in open(sys.argv[2]) if l[0].isdigit()]
times = [(int(t), int(c)) for t, c in got]
narrow, wide = [], []
for i, start in enumerate(sent):
    later = [t for t, c in times if t >= start]
    if not later:
        continue
    ms = (later[0] - start) / 1e6
    (narrow if i % 2 == 0 else wide).append(ms)
if narrow and wide:
    print(f"alacritty: 200 to 80 columns {statistics.median(narrow):.1f} ms, back {statistics.median(wide):.1f} ms "
          f"(window resize to SIGWINCH, medians of {len(narrow)})")
else:
    print("alacritty: no SIGWINCH seen")
PY
