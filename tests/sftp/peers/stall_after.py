#!/usr/bin/env python3
"""An SFTP server that stops answering part way, while its SSH connection
goes on as before: once BYTES of file data have passed (READ data to the
client, WRITE data to the server) and the file SWITCH exists, nothing more
passes either way; what the client sends is still taken, and dropped.
Each session counts on its own, so a new session stalls again after BYTES.
The offset of each session's first READ and WRITE is appended to LOG
("READ 1048576"), and so is the moment it stalls ("STALLED" and the Unix
time in milliseconds). Until then every packet passes unchanged between
the client and COMMAND, the real server.

    stall_after.py BYTES SWITCH LOG COMMAND [ARG...]
"""
import os
import struct
import subprocess
import sys
import threading
import time

from sftp_packets import read_packet, send_to_client

limit = int(sys.argv[1])
switch = sys.argv[2]
log = sys.argv[3]
server = subprocess.Popen(sys.argv[4:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
SSH_FXP_READ, SSH_FXP_WRITE, SSH_FXP_DATA = 5, 6, 103
state = {"moved": 0, "stalled": False, "logged": set()}
lock = threading.Lock()


def count(size):
    """Counts file data; true once the session has stalled."""
    with lock:
        if not state["stalled"]:
            state["moved"] += size
            state["stalled"] = state["moved"] >= limit and os.path.exists(switch)
            if state["stalled"]:
                with open(log, "a") as out:
                    out.write("STALLED %d\n" % (time.time() * 1000))
        return state["stalled"]


def note_first(kind, name, packet):
    (handle_length,) = struct.unpack(">I", packet[5:9])
    (offset,) = struct.unpack(">Q", packet[9 + handle_length:17 + handle_length])
    with lock:
        if kind in state["logged"]:
            return
        state["logged"].add(kind)
    with open(log, "a") as out:
        out.write("%s %d\n" % (name, offset))


def to_server():
    stdin = os.fdopen(0, "rb", buffering=0)
    while True:
        packet = read_packet(stdin)
        if packet is None:
            server.stdin.close()
            return
        if packet[0] == SSH_FXP_READ:
            note_first(SSH_FXP_READ, "READ", packet)
        elif packet[0] == SSH_FXP_WRITE:
            note_first(SSH_FXP_WRITE, "WRITE", packet)
        data = len(packet) - 9 - struct.unpack(">I", packet[5:9])[0] - 12 if packet[0] == SSH_FXP_WRITE else 0
        if count(data):
            continue
        server.stdin.write(struct.pack(">I", len(packet)) + packet)


threading.Thread(target=to_server, daemon=True).start()
while True:
    packet = read_packet(server.stdout)
    if packet is None:
        break
    data = len(packet) - 9 if packet[0] == SSH_FXP_DATA else 0
    if not count(data):
        send_to_client(packet)
