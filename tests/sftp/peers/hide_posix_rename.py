#!/usr/bin/env python3
"""OpenSSH's sftp-server without "posix-rename@openssh.com" in its VERSION
reply, for clients that must publish through a backup. Arguments go to
sftp-server; every other byte passes unchanged."""
import os
import struct
import subprocess
import sys
import threading

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"] + sys.argv[1:],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def to_server():
    while True:
        data = os.read(0, 65536)
        if not data:
            server.stdin.close()
            return
        server.stdin.write(data)


def read_exact(count):
    data = b""
    while len(data) < count:
        more = server.stdout.read(count - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data


def strings(data):
    while data:
        (length,) = struct.unpack(">I", data[:4])
        yield data[4:4 + length]
        data = data[4 + length:]


threading.Thread(target=to_server, daemon=True).start()
(length,) = struct.unpack(">I", read_exact(4))
packet = read_exact(length)
fields = list(strings(packet[5:]))
body = packet[:5]
for name, value in zip(fields[0::2], fields[1::2]):
    if name != b"posix-rename@openssh.com":
        body += struct.pack(">I", len(name)) + name + struct.pack(">I", len(value)) + value
os.write(1, struct.pack(">I", len(body)) + body)
while True:
    data = server.stdout.read(65536)
    if not data:
        break
    os.write(1, data)
