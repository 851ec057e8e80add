#!/usr/bin/env bash
# Transfers and forwards over a link with a round trip, beside OpenSSH on the
# same link in the same run. The link: two network namespaces of the bench's
# own joined by two VDE hubs and a wirefilter that delays each way by half
# the round trip (this kernel has no netem); sshd runs in the server's
# namespace, everything else in the client's. Per round trip, interleaved
# repeat by repeat, medians:
#   up, down  one file (--mib) by `quorvex-cli upload|download` through the
#             program's console server and SFTP workers (bench/link_bench_peer)
#             and by OpenSSH's `sftp`; MiB/s, and CPU seconds per GiB (user +
#             sys of everything on our side: the CLI and the serving program;
#             of sftp and its ssh)
#   fwd       a stream each way (--mib) through the program's -L forward and
#             through `ssh -L`; MiB/s and CPU seconds per GiB
#   tree      a folder of --files × 4 KiB up and down, against `sftp -r`; seconds
#             (spread over --folders folders inside it, when more than one)
#   idle      user + sys over --idle-seconds of the serving program while its
#             SFTP worker (an explorer tab's) and its forward sit idle, beside
#             an idle `sftp` session and the idle `ssh -L`
# Beside the medians, the ratio of ours to OpenSSH's per run, for the
# transfers and forwards: its median (followed by each run's) is steadier on
# a noisy link than the ratio of the two medians.
# Each copy is compared with its source; a mismatch is printed in the table.
# Reports figures; asserts nothing. Not part of CI. Needs root (namespaces),
# vde2 (`scripts/setup --bench`) and the bench targets built:
#   cmake --build build --target link_bench_peer quorvex-cli
#
#   bench/link-bench.sh [--rtt 0,20,60,150] [--cases up,down,fwd,tree] [--runs 3]
#                       [--mib 64] [--files 500] [--folders 1] [--idle-seconds 60]
#
# The build is $QUORVEX_BUILD_DIR (default build); $QUORVEX_BENCH_BIN, when
# set, is a folder holding link_bench_peer and quorvex-cli to run instead
# (copies of an earlier build, for a before-and-after run). The namespaces
# are named $QUORVEX_BENCH_NETNS (default qvlink) followed by c or s and the
# bench's process id. With $QUORVEX_BENCH_WIRE_LOG set to a folder, sshd
# logs at DEBUG2 (among it each window adjust it receives: "rcvd adjust N",
# after the channel's open with its first window, "win N") into sshd.log
# there, and ss-RTT.log there gets the server's TCP state (ss -ti: among
# it the segments in flight, "unacked:N") every 0.1 s of each forward's
# stream, under a line naming the stream: what the SSH window lets the
# server keep in flight, beside what the link would take (cwnd).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(cd "${QUORVEX_BUILD_DIR:-build}" && pwd)
PEER=${QUORVEX_BENCH_BIN:+$QUORVEX_BENCH_BIN/link_bench_peer}
PEER=${PEER:-$BUILD_DIR/bench/link_bench_peer}
CLI=${QUORVEX_BENCH_BIN:+$QUORVEX_BENCH_BIN/quorvex-cli}
CLI=${CLI:-$BUILD_DIR/src/main/quorvex-cli}

rtts=0,20,60,150
cases=up,down,fwd,tree
runs=3
mib=64
files=500
folders=1
idle_seconds=60
while [ $# -gt 0 ]; do
  case $1 in
    --rtt) rtts=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
has_case() { [[ ",$cases," == *",$1,"* ]]; }

[ "$(id -u)" -eq 0 ] || { echo "link-bench: needs root (network namespaces)" >&2; exit 2; }
command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
  { echo "link-bench: vde2 is missing: scripts/setup --bench" >&2; exit 2; }
for f in "$PEER" "$CLI"; do
  [ -x "$f" ] || { echo "link-bench: $f is missing: cmake --build $BUILD_DIR --target link_bench_peer quorvex-cli" >&2; exit 2; }
done

PY=$(command -v /usr/bin/python3 || command -v python3)
W=$(mktemp -d "${TMPDIR:-/tmp}/qv-link-bench.XXXXXX")
chmod 755 "$W"
NETNS=${QUORVEX_BENCH_NETNS:-qvlink}
NC=${NETNS}c$$ NS=${NETNS}s$$ # the client's and the server's namespace
WIRE_LOG=${QUORVEX_BENCH_WIRE_LOG:-}
C_ADDR=10.78.0.1 S_ADDR=10.78.0.2 SSH_PORT=2222 FAR_PORT=7000 OUR_L=7100 THEIR_L=7200
PIDS=() # every process the bench started, ended by these ids
WIRE_PID= PEER_PID= SSH_L_PID=

stop_pid() { # PID: the process and its group, if it leads one
  [ -n "$1" ] || return 0
  kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$1" 2>/dev/null || kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
  exec 9>&-
  for p in "$SSH_L_PID" "$PEER_PID" "$WIRE_PID" "${PIDS[@]}"; do stop_pid "$p"; done
  for f in "$W"/*.pid; do [ -f "$f" ] && stop_pid "$(cat "$f")"; done
  if [ -n "$WIRE_LOG" ]; then
    mkdir -p "$WIRE_LOG"
    cp "$W/sshd/sshd.log" "$WIRE_LOG/" 2>/dev/null || true
  fi
  # What still runs there ends too: sshd's sessions, whose clients' ends of
  # their connections were still on the way when the link stopped, would
  # otherwise wait for them for ever.
  for ns in "$NC" "$NS"; do
    leftover=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -z "$leftover" ] || kill -KILL $leftover 2>/dev/null || true
  done
  ip netns del "$NC" 2>/dev/null || true
  ip netns del "$NS" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
inc() { ip netns exec "$NC" "$@"; }
ins() { ip netns exec "$NS" "$@"; }

# ------------------------------------------------------------ the link
for side in C S; do
  ns=$NC addr=$C_ADDR
  [ $side = S ] && ns=$NS addr=$S_ADDR
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  # With the default queue of 10 datagrams VDE drops packets heavily; the TCP
  # buffer maxima keep one stream from being window-bound at 150 ms. No TCP
  # metrics are kept between connections: each transfer starts as a first
  # one to the host does, not from the slow-start threshold that the
  # previous one (of the other program, or another case) left behind.
  ip netns exec "$ns" sysctl -q -w net.unix.max_dgram_qlen=512 \
    net.ipv4.tcp_rmem="4096 131072 67108864" net.ipv4.tcp_wmem="4096 16384 67108864" \
    net.ipv4.tcp_no_metrics_save=1
  ip netns exec "$ns" ip tuntap add dev tap$side mode tap
  ip netns exec "$ns" vde_switch --daemon --hub --tap tap$side --sock "$W/sw$side" --pidfile "$W/sw$side.pid"
  ip netns exec "$ns" ip addr add "$addr/24" dev tap$side
  ip netns exec "$ns" ip link set tap$side up
done

start_wire() { # RTT_MS: a wirefilter between the hubs delaying each way by half of it
  stop_pid "$WIRE_PID"
  local delay=()
  [ "$1" -gt 0 ] && delay=(-d $(($1 / 2)))
  # Its stdin is its command line: kept open, never read from a terminal.
  setsid ip netns exec "$NC" sh -c "sleep infinity | exec wirefilter -v '$W/swC:$W/swS' ${delay[*]}" \
    </dev/null >"$W/wirefilter.log" 2>&1 &
  WIRE_PID=$!
  for _ in $(seq 100); do
    inc timeout 2 bash -c "exec 3<>/dev/tcp/$S_ADDR/$SSH_PORT" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "link-bench: the link did not come up" >&2; cat "$W/wirefilter.log" >&2; exit 1
}

# ------------------------------------------------------------ the server side
SSHD_LOG_LEVEL=ERROR
[ -n "$WIRE_LOG" ] && SSHD_LOG_LEVEL=DEBUG2
read -r _ SSHD_PID < <(ins "$ROOT/tests/support/sshd-fixture.sh" "$W/sshd" "$SSH_PORT" \
  "ListenAddress $S_ADDR:$SSH_PORT" "Ciphers chacha20-poly1305@openssh.com" "LogLevel $SSHD_LOG_LEVEL")
PIDS+=("$SSHD_PID")
KEY=$W/sshd/id_ed25519
echo "[$S_ADDR]:$SSH_PORT $(cat "$W/sshd/host_ed25519.pub")" >"$W/known_hosts"
SSH_OPTS=(-i "$KEY" -o StrictHostKeyChecking=no -o UserKnownHostsFile="$W/known_hosts" -o BatchMode=yes
          -o LogLevel=ERROR -o Ciphers=chacha20-poly1305@openssh.com)
LOGIN=$(id -un)@$S_ADDR

# The forwards' far end: "D<size>\n" sends that many bytes; "U\n" reads to the
# end and answers how many came.
cat >"$W/far_end.py" <<'PY'
import socket, sys, threading
def serve(c):
    with c:
        f = c.makefile('rb')
        line = f.readline()
        if line.startswith(b'D'):
            left = int(line[1:]); block = b'\x5a' * (1 << 20)
            while left > 0:
                n = min(left, len(block)); c.sendall(block[:n]); left -= n
        elif line.startswith(b'U'):
            got = 0
            while True:
                b = f.read1(1 << 20)
                if not b: break
                got += len(b)
            c.sendall(str(got).encode())
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(16)
print('ready', flush=True)
while True:
    c, _ = s.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
# One stream through a forward: prints its MiB/s, or "bad" when it was not whole.
cat >"$W/stream.py" <<'PY'
import socket, sys, time
port, mode, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = socket.create_connection(('127.0.0.1', port))
t = time.monotonic()
if mode == 'down':
    c.sendall(b'D%d\n' % size); got = 0
    while True:
        b = c.recv(1 << 20)
        if not b: break
        got += len(b)
    ok = got == size
else:
    c.sendall(b'U\n'); block = b'\xa5' * (1 << 20); left = size
    while left > 0:
        n = min(left, len(block)); c.sendall(block[:n]); left -= n
    c.shutdown(socket.SHUT_WR)
    reply = b''
    while True:
        b = c.recv(64)
        if not b: break
        reply += b
    ok = reply == str(size).encode()
s = time.monotonic() - t
print('%.3f' % (size / 1048576 / s) if ok else 'bad')
PY
# Started without a shell function in between, so that $! is the process itself.
ip netns exec "$NS" $PY "$W/far_end.py" "$FAR_PORT" >"$W/far_end.log" 2>&1 &
PIDS+=($!)

# ------------------------------------------------------------ files
SIZE=$((mib * 1024 * 1024))
mkdir -p "$W/local" "$W/remote" "$W/down" "$W/data"
head -c "$SIZE" /dev/urandom >"$W/local/big"
cp "$W/local/big" "$W/remote/big"
mkdir -p "$W/local/tree"
for i in $(seq "$files"); do
  folder=$W/local/tree
  [ "$folders" -gt 1 ] && folder=$W/local/tree/d$((i % folders))
  mkdir -p "$folder"
  head -c 4096 /dev/urandom >"$folder/f$i"
done
cp -r "$W/local/tree" "$W/remote/tree"

# ------------------------------------------------------------ per round trip
start_peers() {
  stop_pid "$SSH_L_PID"
  exec 9>&-
  stop_pid "$PEER_PID"
  rm -f "$W/peer.in"
  mkfifo "$W/peer.in"
  ip netns exec "$NC" "$PEER" "$W/known_hosts" "$S_ADDR" "$SSH_PORT" "$(id -un)" "$KEY" "$W/data" "$OUR_L" "$FAR_PORT" \
    <"$W/peer.in" >"$W/peer.out" 2>"$W/peer-$rtt.log" &
  PEER_PID=$!
  exec 9>"$W/peer.in"
  ip netns exec "$NC" ssh -N -o ExitOnForwardFailure=yes -L "$THEIR_L:127.0.0.1:$FAR_PORT" -p "$SSH_PORT" "${SSH_OPTS[@]}" "$LOGIN" \
    </dev/null 2>"$W/ssh-l.log" &
  SSH_L_PID=$!
  for _ in $(seq 600); do
    grep -q ready "$W/peer.out" 2>/dev/null && inc bash -c "exec 3<>/dev/tcp/127.0.0.1/$THEIR_L" 2>/dev/null && return 0
    kill -0 "$PEER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "link-bench: the program's side or ssh -L did not come up" >&2; cat "$W/peer-$rtt.log" "$W/ssh-l.log" >&2; exit 1
}

ticks() { # PID: user + sys clock ticks so far (0 when it is gone)
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}
HZ=$(getconf CLK_TCK)
# Runs a command; sets SECS (wall), CPU (user + sys of it and its children,
# plus what PID used meanwhile, when one is given).
timed() { # PID|- COMMAND...
  local pid=$1 before=0 after=0 t
  shift
  [ "$pid" = - ] || before=$(ticks "$pid")
  local TIMEFORMAT='%R %U %S'
  t=$( { time "$@" >>"$W/run.log" 2>&1; } 2>&1 ) || { echo "link-bench: failed: $*" >&2; tail -5 "$W/run.log" >&2; SECS=; CPU=; return 0; }
  [ "$pid" = - ] || after=$(ticks "$pid")
  read -r SECS u s <<<"$t"
  CPU=$(awk -v u="$u" -v s="$s" -v b="$before" -v a="$after" -v hz="$HZ" 'BEGIN { print u + s + (a - b) / hz }')
}
median() { printf '%s\n' "$@" | awk NF | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) { print "-"; exit } print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
rate() { awk -v b="$SIZE" -v s="$1" 'BEGIN { if (s == "" || s <= 0) print ""; else printf "%.2f\n", b / 1048576 / s }'; }
per_gib() { awk -v b="$SIZE" -v c="$1" 'BEGIN { if (c == "") print ""; else printf "%.2f\n", c * 1073741824 / b }'; }
fmt() { awk -v v="$1" 'BEGIN { if (v == "-" || v == "") print "-"; else if (v >= 100) printf "%.0f", v; else printf "%.1f", v }'; }
same() { cmp -s "$1" "$2" || BAD+=" $3"; }
same_tree() { diff -rq "$1" "$2" >/dev/null 2>&1 || BAD+=" $3"; }
sftp_batch() { # COMMANDS
  printf '%s\n' "$1" | inc sftp -q -b - -P "$SSH_PORT" "${SSH_OPTS[@]}" "$LOGIN"
}
HOST=LinkBenchHost001

ROWS=() RATIO_ROWS=() TREE_ROWS=() IDLE_ROWS=()
echo "link bench: $mib MiB, tree $files × 4 KiB in $folders folder(s), $runs interleaved runs, medians; cases $cases; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  peer $PEER"
IFS=, read -ra RTT_LIST <<<"$rtts"
for rtt in "${RTT_LIST[@]}"; do
  start_wire "$rtt"
  start_peers
  BAD=
  up_o=() up_t=() dn_o=() dn_t=() cpu_o=() cpu_t=() ucpu_o=() ucpu_t=()
  ld_o=() ld_t=() lu_o=() lu_t=() lcpu_o=() lcpu_t=()
  tu_o=() tu_t=() td_o=() td_t=()
  for run in $(seq "$runs"); do
    if has_case up; then
      rm -f "$W/remote/up-ours" "$W/remote/up-sftp"
      timed "$PEER_PID" inc env QUORVEX_DATA_DIR="$W/data" "$CLI" upload "$HOST" "$W/local/big" "$W/remote/up-ours"
      up_o+=("$(rate "$SECS")") ucpu_o+=("$(per_gib "$CPU")"); same "$W/local/big" "$W/remote/up-ours" up-ours
      timed - sftp_batch "put $W/local/big $W/remote/up-sftp"
      up_t+=("$(rate "$SECS")") ucpu_t+=("$(per_gib "$CPU")"); same "$W/local/big" "$W/remote/up-sftp" up-sftp
    fi
    if has_case down; then
      rm -f "$W/down/ours" "$W/down/sftp"
      timed "$PEER_PID" inc env QUORVEX_DATA_DIR="$W/data" "$CLI" download "$HOST" "$W/remote/big" "$W/down/ours"
      dn_o+=("$(rate "$SECS")") cpu_o+=("$(per_gib "$CPU")"); same "$W/remote/big" "$W/down/ours" down-ours
      timed - sftp_batch "get $W/remote/big $W/down/sftp"
      dn_t+=("$(rate "$SECS")") cpu_t+=("$(per_gib "$CPU")"); same "$W/remote/big" "$W/down/sftp" down-sftp
    fi
    if has_case fwd; then
      for way in down up; do
        for who in ours ssh; do
          port=$OUR_L pid=$PEER_PID
          [ $who = ssh ] && port=$THEIR_L pid=$SSH_L_PID
          before=$(ticks "$pid")
          SAMPLER=
          if [ -n "$WIRE_LOG" ]; then
            mkdir -p "$WIRE_LOG"
            ( while :; do echo "=== $way $who run $run $(date +%s.%N)"; ins ss -tinH state established "( sport = :$SSH_PORT )"
                sleep 0.1; done >>"$WIRE_LOG/ss-$rtt.log" 2>&1 ) &
            SAMPLER=$!
          fi
          r=$(inc $PY "$W/stream.py" "$port" "$way" "$SIZE" 2>>"$W/run.log" || echo bad)
          [ -n "$SAMPLER" ] && { kill "$SAMPLER"; wait "$SAMPLER" 2>/dev/null || true; }
          c=$(awk -v b="$before" -v a="$(ticks "$pid")" -v hz="$HZ" 'BEGIN { print (a - b) / hz }')
          [ "$r" = bad ] && { BAD+=" fwd-$way-$who"; r=; }
          case $way-$who in
            down-ours) ld_o+=("$r") lcpu_o+=("$(per_gib "$c")") ;;
            down-ssh) ld_t+=("$r") lcpu_t+=("$(per_gib "$c")") ;;
            up-ours) lu_o+=("$r") ;;
            up-ssh) lu_t+=("$r") ;;
          esac
        done
      done
    fi
    if has_case tree; then
      rm -rf "$W/remote/tree-ours" "$W/remote/tree-sftp" "$W/down/tree-ours" "$W/down/tree-sftp"
      timed "$PEER_PID" inc env QUORVEX_DATA_DIR="$W/data" "$CLI" upload "$HOST" "$W/local/tree" "$W/remote/tree-ours"
      tu_o+=("$SECS"); same_tree "$W/local/tree" "$W/remote/tree-ours" tree-up-ours
      timed - sftp_batch "put -r $W/local/tree $W/remote/tree-sftp"
      tu_t+=("$SECS"); same_tree "$W/local/tree" "$W/remote/tree-sftp" tree-up-sftp
      timed "$PEER_PID" inc env QUORVEX_DATA_DIR="$W/data" "$CLI" download "$HOST" "$W/remote/tree" "$W/down/tree-ours"
      td_o+=("$SECS"); same_tree "$W/remote/tree" "$W/down/tree-ours" tree-down-ours
      timed - sftp_batch "get -r $W/remote/tree $W/down/tree-sftp"
      td_t+=("$SECS"); same_tree "$W/remote/tree" "$W/down/tree-sftp" tree-down-sftp
    fi
  done
  pair() { echo "$(fmt "$(median "${!1}")") / $(fmt "$(median "${!2}")")"; }
  # The median of each run's ours ÷ OpenSSH: a run's two transfers meet the
  # same state of the link, which the ratio of the two medians loses.
  pair_ratio() {
    local -a o=("${!1}") t=("${!2}") q=()
    local i
    for i in "${!o[@]}"; do
      q+=("$(awk -v a="${o[$i]}" -v b="${t[$i]:-}" 'BEGIN { if (a != "" && b != "" && b > 0) printf "%.3f", a / b }')")
    done
    local m
    m=$(median "${q[@]}")
    # The median, then each run's ratio in run order.
    [ "$m" = - ] && echo - || echo "$(awk -v v="$m" 'BEGIN { printf "%.2f×", v }') ($(printf '%s\n' "${q[@]}" |
      awk 'NF { printf "%s%.2f", n++ ? " " : "", $1 }'))"
  }
  label="$rtt ms"
  [ "$rtt" = 0 ] && label="0 ms (no delay)"
  ROWS+=("| $label | $(pair 'up_o[@]' 'up_t[@]') | $(pair 'dn_o[@]' 'dn_t[@]') | $(pair 'ld_o[@]' 'ld_t[@]') | $(pair 'lu_o[@]' 'lu_t[@]') | $(pair 'cpu_o[@]' 'cpu_t[@]') | $(pair 'ucpu_o[@]' 'ucpu_t[@]') | $(pair 'lcpu_o[@]' 'lcpu_t[@]') |${BAD:+ MISMATCH:$BAD}")
  RATIO_ROWS+=("| $label | $(pair_ratio 'up_o[@]' 'up_t[@]') | $(pair_ratio 'dn_o[@]' 'dn_t[@]') | $(pair_ratio 'ld_o[@]' 'ld_t[@]') | $(pair_ratio 'lu_o[@]' 'lu_t[@]') |")
  has_case tree && TREE_ROWS+=("| $label | $(pair 'tu_o[@]' 'tu_t[@]') | $(pair 'td_o[@]' 'td_t[@]') |")
  if has_case idle; then
    # An idle sftp session beside them: sftp and its ssh, waiting on a fifo.
    rm -f "$W/sftp.in"; mkfifo "$W/sftp.in"
    ip netns exec "$NC" sftp -q -b "$W/sftp.in" -P "$SSH_PORT" "${SSH_OPTS[@]}" "$LOGIN" >/dev/null 2>&1 &
    SFTP_PID=$!
    exec 8>"$W/sftp.in"
    echo "pwd" >&8
    sleep 3
    sftp_ssh=$(pgrep -P "$SFTP_PID" | head -1)
    p0=$(ticks "$PEER_PID") s0=$(( $(ticks "$SFTP_PID") + $(ticks "${sftp_ssh:-0}") )) l0=$(ticks "$SSH_L_PID")
    sleep "$idle_seconds"
    p1=$(ticks "$PEER_PID") s1=$(( $(ticks "$SFTP_PID") + $(ticks "${sftp_ssh:-0}") )) l1=$(ticks "$SSH_L_PID")
    exec 8>&-
    wait "$SFTP_PID" 2>/dev/null || true
    IDLE_ROWS+=("| $label | $(awk -v a="$p0" -v b="$p1" -v hz="$HZ" 'BEGIN { printf "%.2f", (b - a) / hz }') | $(awk -v a="$s0" -v b="$s1" -v hz="$HZ" 'BEGIN { printf "%.2f", (b - a) / hz }') | $(awk -v a="$l0" -v b="$l1" -v hz="$HZ" 'BEGIN { printf "%.2f", (b - a) / hz }') |")
  fi
done

echo
echo "| round trip | upload MiB/s (ours / sftp) | download (ours / sftp) | -L server→client (ours / ssh -L) | -L client→server | CPU s per GiB, download (ours / sftp) | CPU s per GiB, upload | CPU s per GiB, -L server→client |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${ROWS[@]}"
echo
echo "| round trip | upload, ours ÷ sftp (median of runs) | download | -L server→client | -L client→server |"
echo "|---|---|---|---|---|"
printf '%s\n' "${RATIO_ROWS[@]}"
if [ ${#TREE_ROWS[@]} -gt 0 ]; then
  echo
  echo "| round trip | tree of $files × 4 KiB up, s (ours / sftp -r) | down, s (ours / sftp -r) |"
  echo "|---|---|---|"
  printf '%s\n' "${TREE_ROWS[@]}"
fi
if [ ${#IDLE_ROWS[@]} -gt 0 ]; then
  echo
  echo "| round trip | idle ${idle_seconds} s, user+sys s: ours (idle SFTP worker + idle -L) | sftp session | ssh -L |"
  echo "|---|---|---|---|"
  printf '%s\n' "${IDLE_ROWS[@]}"
fi
echo
echo "ours: quorvex-cli through the program's console server (CPU: the CLI and the serving program); load at end $(cut -d' ' -f1-3 /proc/loadavg)"
