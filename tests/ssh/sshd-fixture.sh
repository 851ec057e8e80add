#!/bin/bash
# sshd-fixture.sh DIR PORT|0 [sshd_config lines that take precedence...] -> prints "PORT PID"
set -euo pipefail
D=$1; shift; PORT=$1; shift; mkdir -p "$D"; chmod 755 "$D"
[ -d /run/sshd ] || install -d -m 0755 /run/sshd
[ -f "$D/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$D/host_ed25519"
[ -f "$D/id_ed25519" ]   || ssh-keygen -q -t ed25519 -N '' -C fixture -f "$D/id_ed25519"
[ -f "$D/authorized_keys" ] || { cp "$D/id_ed25519.pub" "$D/authorized_keys"; chmod 644 "$D/authorized_keys"; }
[ "$PORT" != 0 ] || PORT=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
{ for l in "$@"; do echo "$l"; done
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
PermitRootLogin yes
AllowTcpForwarding yes
MaxStartups 200
Subsystem sftp internal-sftp
LogLevel VERBOSE
CFG
} > "$D/sshd_config"
/usr/sbin/sshd -t -f "$D/sshd_config"
setsid /usr/sbin/sshd -D -e -f "$D/sshd_config" >/dev/null 2>>"$D/sshd.log" </dev/null & PID=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && { echo "$PORT $PID"; exit 0; }
  kill -0 $PID 2>/dev/null || { cat "$D/sshd.log" >&2; exit 1; }; sleep 0.05; done; kill $PID; exit 1
