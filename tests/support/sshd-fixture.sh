#!/bin/bash
# sshd-fixture.sh [--prepare] [--sftp COMMAND] DIR PORT|0 [sshd_config lines that take precedence...]
# Makes host and client keys in DIR (once) and writes DIR/sshd_config for a
# loopback sshd. With --prepare it prints the port and stops there (the test
# fixture starts sshd itself so that it owns the process); without, it also
# starts sshd in the background and prints "PORT PID" (for manual use).
# --sftp sets the sftp subsystem (default internal-sftp): sshd refuses a
# second Subsystem line, so it cannot come in as an extra line.
set -euo pipefail
PREPARE=0; SFTP=internal-sftp
while :; do
  case "${1:-}" in
    --prepare) PREPARE=1; shift ;;
    --sftp) SFTP=$2; shift 2 ;;
    *) break ;;
  esac
done
D=$1; shift; PORT=$1; shift
mkdir -p "$D"; chmod 755 "$D"                       # 755: sshd reads authorized_keys as the user
[ -d /run/sshd ] || install -d -m 0755 /run/sshd    # privilege separation directory
[ -f "$D/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$D/host_ed25519"
[ -f "$D/id_ed25519" ]   || ssh-keygen -q -t ed25519 -N '' -C fixture -f "$D/id_ed25519"
[ -f "$D/authorized_keys" ] || { cp "$D/id_ed25519.pub" "$D/authorized_keys"; chmod 644 "$D/authorized_keys"; }
[ "$PORT" != 0 ] || PORT=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
{ for l in "$@"; do echo "$l"; done                 # sshd keeps the FIRST value of a keyword
  cat <<CFG
ListenAddress 127.0.0.1:$PORT
HostKey $D/host_ed25519
PidFile $D/sshd.pid
AuthorizedKeysFile $D/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowTcpForwarding yes
MaxStartups 200
Subsystem sftp $SFTP
LogLevel VERBOSE
CFG
} > "$D/sshd_config"
/usr/sbin/sshd -t -f "$D/sshd_config"
if [ $PREPARE = 1 ]; then echo "$PORT"; exit 0; fi
/usr/sbin/sshd -D -e -f "$D/sshd_config" </dev/null >/dev/null 2>>"$D/sshd.log" & PID=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && { echo "$PORT $PID"; exit 0; }
  kill -0 $PID 2>/dev/null || { cat "$D/sshd.log" >&2; exit 1; }; sleep 0.05; done; kill $PID; exit 1
