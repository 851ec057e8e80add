#!/usr/bin/env python3
"""An SFTP server whose answers to an OPEN without CREAT (a file that must
exist already) come SECONDS late, and whose answers to WRITE trickle (one
each 20 ms) until any session has asked for such an OPEN (it leaves the
file MARKER, which every session of the connection looks for). Everything
else passes unchanged between the client and COMMAND, the real server.

    slow_open.py SECONDS MARKER COMMAND [ARG...]
"""
import os
import struct
import subprocess
import sys
import threading
import time

from sftp_packets import read_packet, send_to_client

delay = float(sys.argv[1])
marker = sys.argv[2]
server = subprocess.Popen(sys.argv[3:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
SSH_FXP_OPEN = 3
SSH_FXP_WRITE = 6
SSH_FXF_CREAT = 0x08
delayed = set()  # request ids whose answer comes late
writes = set()   # request ids of WRITEs
delayed_lock = threading.Lock()


def to_server():
    stdin = os.fdopen(0, "rb", buffering=0)
    while True:
        packet = read_packet(stdin)
        if packet is None:
            server.stdin.close()
            return
        if packet[0] == SSH_FXP_OPEN:
            (request_id, name_length) = struct.unpack(">II", packet[1:9])
            (flags,) = struct.unpack(">I", packet[9 + name_length:13 + name_length])
            if not flags & SSH_FXF_CREAT:
                with delayed_lock:
                    delayed.add(request_id)
                open(marker, "a").close()
        elif packet[0] == SSH_FXP_WRITE:
            with delayed_lock:
                writes.add(struct.unpack(">I", packet[1:5])[0])
        server.stdin.write(struct.pack(">I", len(packet)) + packet)


threading.Thread(target=to_server, daemon=True).start()
while True:
    packet = read_packet(server.stdout)
    if packet is None:
        break
    (request_id,) = struct.unpack(">I", packet[1:5]) if len(packet) >= 5 else (None,)
    with delayed_lock:
        late = request_id in delayed
        delayed.discard(request_id)
        write = request_id in writes
        writes.discard(request_id)
    if write and not os.path.exists(marker):
        time.sleep(0.02)
    if late:
        threading.Timer(delay, send_to_client, [packet]).start()
    else:
        send_to_client(packet)
