#!/usr/bin/env python3
"""An SFTP server that is slow but alive: each answer to a READ leaves
SECONDS after the one before it (or after it came from the server), so
the client waits long for every read while something still arrives every
SECONDS. Everything else passes unchanged between the client and COMMAND,
the real server.

    slow_reads.py SECONDS COMMAND [ARG...]
"""
import os
import struct
import subprocess
import sys
import threading
import time

from sftp_packets import read_packet, send_to_client

delay = float(sys.argv[1])
server = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
SSH_FXP_READ = 5
reads = set()  # request ids of READs
reads_lock = threading.Lock()


def to_server():
    stdin = os.fdopen(0, "rb", buffering=0)
    while True:
        packet = read_packet(stdin)
        if packet is None:
            server.stdin.close()
            return
        if packet[0] == SSH_FXP_READ:
            with reads_lock:
                reads.add(struct.unpack(">I", packet[1:5])[0])
        server.stdin.write(struct.pack(">I", len(packet)) + packet)


threading.Thread(target=to_server, daemon=True).start()
while True:
    packet = read_packet(server.stdout)
    if packet is None:
        break
    (request_id,) = struct.unpack(">I", packet[1:5]) if len(packet) >= 5 else (None,)
    with reads_lock:
        is_read = request_id in reads
        reads.discard(request_id)
    if is_read:
        time.sleep(delay)
    send_to_client(packet)
