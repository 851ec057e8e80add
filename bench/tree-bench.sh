#!/usr/bin/env bash
# A node_modules-like tree down and up through the program's SFTP workers,
# beside OpenSSH `sftp -r` on the same loopback sshd. The tree: 12 folder
# levels, 2 folders per level below the top (which holds as many packages
# as --files needs), 25 empty files per leaf folder, names long enough that
# paths come near 300 bytes. Per direction and peer: the wall time, the time
# per file, the CPU seconds (user + sys: of the serving program and
# quorvex-cli; of sftp and its ssh), and the peak VmRSS (sampled from
# /proc/PID/status every 0.1 s) of the serving program (bench/link_bench_peer:
# the console server with the application's SFTP workers, reached by
# `quorvex-cli upload|download`) and of `sftp` (and its `ssh`). Each copy's file count is compared with the
# tree's. Reports figures; asserts nothing. CI does not run it. Needs the bench
# targets built:
#   cmake --build build --target link_bench_peer quorvex-cli
#
#   bench/tree-bench.sh [--files 1000000] [--bytes 0] [--cases down,up] [--peers ours,sftp] [--dir DIR]
#
# --bytes gives each file that many bytes (default empty), for a tree of
# small files whose data each publish has to put on the disk first.
#
# The tree and its copies go to DIR (default a new folder in ${TMPDIR:-/tmp});
# a 1,000,000-file tree needs about 5.5 million free inodes (df -i) for the
# tree and two copies at a time, and takes about 70 s to make. The build is
# $QUORVEX_BUILD_DIR (default build); $QUORVEX_BENCH_BIN, when set, is a
# folder holding link_bench_peer and quorvex-cli to run instead (copies of
# an earlier build, for a before-and-after run).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(cd "${QUORVEX_BUILD_DIR:-build}" && pwd)
PEER=${QUORVEX_BENCH_BIN:+$QUORVEX_BENCH_BIN/link_bench_peer}
PEER=${PEER:-$BUILD_DIR/bench/link_bench_peer}
CLI=${QUORVEX_BENCH_BIN:+$QUORVEX_BENCH_BIN/quorvex-cli}
CLI=${CLI:-$BUILD_DIR/src/main/quorvex-cli}

files=1000000
bytes=0
cases=down,up
peers=ours,sftp
dir=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
has() { [[ ",$1," == *",$2,"* ]]; }
for f in "$PEER" "$CLI"; do
  [ -x "$f" ] || { echo "tree-bench: $f is missing: cmake --build $BUILD_DIR --target link_bench_peer quorvex-cli" >&2; exit 2; }
done

W=${dir:-$(mktemp -d "${TMPDIR:-/tmp}/qv-tree-bench.XXXXXX")}
mkdir -p "$W"
chmod 755 "$W"
PIDS=() PEER_PID=
stop_pid() { # PID
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
  exec 9>&- 2>/dev/null || true
  for p in "$PEER_PID" "${PIDS[@]}"; do stop_pid "$p"; done
  [ -f "$W/sshd/sshd.pid" ] && stop_pid "$(cat "$W/sshd/sshd.pid")"
  [ -n "$dir" ] || rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PY=$(command -v /usr/bin/python3 || command -v python3)
cat >"$W/make_tree.py" <<'PY'
import os, sys
root, want, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b"x" * size
LEVELS, PER_LEAF = 12, 25
# Below a package: 11 levels of 2 folders, 25 files in each leaf.
per_package = (2 ** (LEVELS - 1)) * PER_LEAF
made = 0
def folder(path, level):
    global made
    os.mkdir(path)
    if level == LEVELS:
        for i in range(PER_LEAF):
            if made == want:
                return
            fd = os.open(os.path.join(path, "module-file-%02d.js" % i), os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(fd, data)
            os.close(fd)
            made += 1
        return
    for side in ("left", "right"):
        if made == want:
            return
        folder(os.path.join(path, "node_modules-%s-level%02d" % (side, level)), level + 1)
os.mkdir(root)
package = 0
while made < want:
    folder(os.path.join(root, "package-%05d-with-a-long-name" % package), 2)
    package += 1
PY

count_files() { find "$1" -type f | wc -l; }
if [ ! -d "$W/tree" ]; then
  t0=$(date +%s.%N)
  $PY "$W/make_tree.py" "$W/tree" "$files" "$bytes"
  echo "tree-bench: made $files files in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }') s"
fi
made=$(count_files "$W/tree")
longest=$(find "$W/tree" -type f | awk '{ if (length($0) > m) m = length($0) } END { print m }')

read -r SSH_PORT _ < <("$ROOT/tests/support/sshd-fixture.sh" "$W/sshd" 0 "LogLevel ERROR" "MaxStartups 64")
KEY=$W/sshd/id_ed25519
echo "[127.0.0.1]:$SSH_PORT $(cat "$W/sshd/host_ed25519.pub")" >"$W/known_hosts"
SSH_OPTS=(-i "$KEY" -o StrictHostKeyChecking=no -o UserKnownHostsFile="$W/known_hosts" -o BatchMode=yes
          -o LogLevel=ERROR)
LOGIN=$(id -un)@127.0.0.1
HOST=LinkBenchHost001
free_port() { $PY -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

mkdir -p "$W/data"
rm -f "$W/peer.in"; mkfifo "$W/peer.in"
"$PEER" "$W/known_hosts" 127.0.0.1 "$SSH_PORT" "$(id -un)" "$KEY" "$W/data" "$(free_port)" "$(free_port)" \
  <"$W/peer.in" >"$W/peer.out" 2>"$W/peer.log" &
PEER_PID=$!
exec 9>"$W/peer.in"
for _ in $(seq 600); do
  grep -q ready "$W/peer.out" 2>/dev/null && break
  kill -0 "$PEER_PID" 2>/dev/null || { cat "$W/peer.log" >&2; exit 1; }
  sleep 0.1
done
grep -q ready "$W/peer.out" || { echo "tree-bench: the program's side did not come up" >&2; exit 1; }

rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# Samples the peak VmRSS of PIDs (and of sftp's ssh child) into FILE until STOP exists.
sample_peak() { # FILE STOP PID...
  local out=$1 stop=$2 peak=0 child_peak=0 r
  shift 2
  while [ ! -e "$stop" ]; do
    for p in "$@"; do
      r=$(rss_kib "$p"); [ "${r:-0}" -gt "$peak" ] && peak=$r
      for c in $(pgrep -P "$p" 2>/dev/null); do
        r=$(rss_kib "$c"); [ "${r:-0}" -gt "$child_peak" ] && child_peak=$r
      done
    done
    sleep 0.1
  done
  echo "$peak $child_peak" >"$out"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
HZ=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; } # PID: user + sys so far
# User + sys of this shell's finished children, in clock ticks, into CHILD_TICKS
# (`times` in this shell: a command substitution would count its own).
children_ticks() {
  times >"$W/times"
  CHILD_TICKS=$(tail -1 "$W/times" | awk -v hz="$HZ" '{ for (i = 1; i <= 2; i++) { split($i, t, "m"); s += t[1] * 60 + t[2] } }
    END { printf "%.0f", s * hz }')
}

ROWS=()
run_case() { # WAY WHO
  local way=$1 who=$2 target stop="$W/stop.$1.$2" peak="$W/peak.$1.$2" t0 t1 secs ok
  case $way in down) target=$W/down-$who ;; up) target=$W/up-$who ;; esac
  rm -rf "$target" "$stop"
  local cpu0 peer0
  children_ticks
  cpu0=$CHILD_TICKS peer0=$(ticks "$PEER_PID")
  t0=$(date +%s.%N)
  if [ "$who" = ours ]; then
    sample_peak "$peak" "$stop" "$PEER_PID" &
    local sampler=$!
    local verb=download
    [ "$way" = up ] && verb=upload
    env QUORVEX_DATA_DIR="$W/data" "$CLI" "$verb" "$HOST" "$W/tree" "$target" >"$W/run.$way.$who.log" 2>&1 || true
  else
    local command="get -r $W/tree $target"
    [ "$way" = up ] && command="put -r $W/tree $target"
    printf '%s\n' "$command" >"$W/sftp.batch"
    sftp -q -b "$W/sftp.batch" -P "$SSH_PORT" "${SSH_OPTS[@]}" "$LOGIN" >"$W/run.$way.$who.log" 2>&1 &
    local sftp_pid=$!
    sample_peak "$peak" "$stop" "$sftp_pid" &
    local sampler=$!
    wait "$sftp_pid" || true
  fi
  t1=$(date +%s.%N)
  children_ticks # before the sampler ends: its own work is not counted
  local cpu1=$CHILD_TICKS
  touch "$stop"; wait "$sampler" || true
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
  local peer_cpu=0
  [ "$who" = ours ] && peer_cpu=$(( $(ticks "$PEER_PID") - peer0 ))
  local cpu
  cpu=$(awk -v c="$((cpu1 - cpu0 + peer_cpu))" -v hz="$HZ" 'BEGIN { printf "%.1f", c / hz }')
  local copied
  copied=$(count_files "$target" 2>/dev/null || echo 0)
  ok=ok; [ "$copied" = "$made" ] || ok="MISMATCH ($copied of $made files; $(tail -c 300 "$W/run.$way.$who.log" | tr '\n' ' '))"
  read -r p c <"$peak"
  local rss="$(mib "$p") MiB"
  [ "$who" = sftp ] && rss="$rss (its ssh $(mib "$c") MiB)"
  ROWS+=("| $way | $who | $secs | $(awk -v s="$secs" -v n="$made" 'BEGIN { printf "%.0f", s * 1e6 / n }') | $cpu | $rss | $ok |")
  echo "tree-bench: $way $who: $secs s, $cpu CPU s, peak $rss, $ok"
  rm -rf "$target"
}

echo "tree bench: $made files, longest path $longest bytes, in $W; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  peer $PEER; idle RSS $(mib "$(rss_kib "$PEER_PID")") MiB"
IFS=, read -ra CASES <<<"$cases"
IFS=, read -ra PEERS <<<"$peers"
for way in "${CASES[@]}"; do
  for who in "${PEERS[@]}"; do
    run_case "$way" "$who"
  done
done
echo
echo "| way | peer | seconds | µs per file | CPU s | peak RSS | copy |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${ROWS[@]}"
