#!/bin/bash
# The transfers' integrity at size, too slow for the tests: one file
# (QV_BENCH_MB MiB, default 1024) up and down through the real worker and
# job runner (the tests' headless driver, tests/sftp/transfer_driver.cpp)
# against sshd on loopback (chacha20-poly1305, OpenSSH's sftp-server logging
# every request), each copy compared with sha256sum, then each way killed
# with SIGKILL half-way and run again. Reports times, digests, what was left
# behind and the bytes the second run moved (its rate is over the rest the
# kill left); asserts nothing.
#
#   bench/sftp-integrity.sh [BUILD_DIR]      (default: build; needs root for sshd)
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$HERE/build}" && pwd)
DRIVER=$BUILD/tests/sftp/sftp_transfer_driver
[ -x "$DRIVER" ] || { echo "build the driver first: cmake --build $BUILD --target sftp_transfer_driver" >&2; exit 2; }
MB=${QV_BENCH_MB:-1024}
SIZE=$((MB * 1024 * 1024))

W=$(mktemp -d "${TMPDIR:-/tmp}/qv-sftp-integrity.XXXXXX")
SSHD_PID=
cleanup() { [ -z "$SSHD_PID" ] || kill "$SSHD_PID" 2>/dev/null || true; rm -rf "$W"; }
trap cleanup EXIT
chmod 755 "$W"
mkdir -p "$W/local" "$W/remote" "$W/down" "$W/journals"
LOG=$W/sftp.log
printf '#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l DEBUG3 2>>%s\n' "$LOG" > "$W/sftp-logged.sh"
chmod 755 "$W/sftp-logged.sh"
read -r PORT SSHD_PID < <("$HERE/tests/support/sshd-fixture.sh" --sftp "$W/sftp-logged.sh" "$W/sshd" 0 \
  "Ciphers chacha20-poly1305@openssh.com")
echo "[127.0.0.1]:$PORT $(cat "$W/sshd/host_ed25519.pub")" > "$W/known_hosts"
USER_NAME=$(id -un)

drive() { # up|down SOURCE TARGET
  "$DRIVER" "$1" "$PORT" "$USER_NAME" "$W/sshd/id_ed25519" "$W/known_hosts" "$W/journals" "$2" "$3" >/dev/null
}
timed() { # BYTES COMMAND...: prints the seconds the command took and BYTES per second in MiB/s
  local bytes=$1 start end
  shift
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v b="$bytes" 'BEGIN { printf "%.2f s, %.0f MiB/s", e - s, b / 1048576 / (e - s) }'
}
digest() { sha256sum "$1" | cut -c1-64; }
leftovers() { find "$W/remote" "$W/down" \( -name '*.filepart' -o -name '.quorvex-*.backup' \) | wc -l; }
records() { find "$W/journals" -type f | wc -l; }
# Bytes of the logged requests of one kind (write, read) from byte $2 of the log on.
requested() { tail -c +"$(($2 + 1))" "$LOG" | grep -E "request [0-9]+: $1 " | sed -E 's/.* len ([0-9]+).*/\1/' |
  awk '{ s += $1 } END { print s + 0 }'; }
log_size() { stat -c %s "$LOG" 2>/dev/null || echo 0; }
# Starts the driver, SIGKILLs it once $4 holds half the file; prints the bytes it holds then.
kill_half_way() { # up|down SOURCE TARGET TEMPORARY
  "$DRIVER" "$1" "$PORT" "$USER_NAME" "$W/sshd/id_ed25519" "$W/known_hosts" "$W/journals" "$2" "$3" >/dev/null &
  local pid=$!
  while [ "$(stat -c %s "$4" 2>/dev/null || echo 0)" -lt $((SIZE / 2)) ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The server finishes what it has read before its session ends.
  while pgrep -P "$SSHD_PID" >/dev/null; do sleep 0.05; done
  stat -c %s "$4" 2>/dev/null || echo 0
}

echo "sftp integrity: $MB MiB, sshd on 127.0.0.1:$PORT, load $(cut -d' ' -f1-3 /proc/loadavg)"
head -c "$SIZE" /dev/urandom > "$W/local/big"
SOURCE=$(digest "$W/local/big")

echo "upload:   $(timed "$SIZE" drive up "$W/local/big" "$W/remote/big")"
echo "  sha256 equal: $([ "$(digest "$W/remote/big")" = "$SOURCE" ] && echo yes || echo NO)"
echo "download: $(timed "$SIZE" drive down "$W/remote/big" "$W/down/big")"
echo "  sha256 equal: $([ "$(digest "$W/down/big")" = "$SOURCE" ] && echo yes || echo NO)"
echo "  .filepart or backup left: $(leftovers), resume records left: $(records)"

rm -f "$W/remote/big" "$W/down/big"
kept=$(kill_half_way up "$W/local/big" "$W/remote/big" "$W/remote/big.filepart")
from=$(log_size)
echo "upload killed at $kept bytes; rerun: $(timed $((SIZE - kept)) drive up "$W/local/big" "$W/remote/big")"
sent=$(requested write "$from")
echo "  re-sent $sent bytes for a rest of $((SIZE - kept)) (bound: rest + 2 MiB = $((SIZE - kept + 2097152)))"
echo "  sha256 equal: $([ "$(digest "$W/remote/big")" = "$SOURCE" ] && echo yes || echo NO)"

kept=$(kill_half_way down "$W/remote/big" "$W/down/big" "$W/down/big.filepart")
prefix=$(cmp -n "$kept" "$W/down/big.filepart" "$W/local/big" >/dev/null && echo yes || echo NO)
from=$(log_size)
echo "download killed at $kept bytes (a prefix of the source: $prefix); rerun: $(timed $((SIZE - kept)) drive down "$W/remote/big" "$W/down/big")"
echo "  read $(requested read "$from") bytes for a rest of $((SIZE - kept))"
echo "  sha256 equal: $([ "$(digest "$W/down/big")" = "$SOURCE" ] && echo yes || echo NO)"
echo "  .filepart or backup left: $(leftovers), resume records left: $(records)"
