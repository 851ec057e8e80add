#!/usr/bin/env python3
"""An SFTP server that fails one WRITE in the middle of a file and accepts
the others: the first WRITE at or past OFFSET is not passed on, and once
the client has sent (and the server has taken) a later WRITE at least
LATER bytes further on, it is answered with SSH_FX_FAILURE and MESSAGE.
So the file ends with a hole below data that was written. Every other
packet passes unchanged between the client and COMMAND, the real server.

    fail_one_write.py OFFSET LATER MESSAGE COMMAND [ARG...]
"""
import os
import struct
import subprocess
import sys
import threading

from sftp_packets import read_packet, send_to_client

offset_to_fail = int(sys.argv[1])
later = int(sys.argv[2])
message = sys.argv[3].encode()
server = subprocess.Popen(sys.argv[4:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
SSH_FXP_WRITE = 6
SSH_FXP_STATUS = 101
SSH_FX_FAILURE = 4


def failure_reply(request_id):
    text = struct.pack(">I", len(message)) + message + struct.pack(">I", 0)
    return struct.pack(">BII", SSH_FXP_STATUS, request_id, SSH_FX_FAILURE) + text


def write_offset(packet):
    (handle_length,) = struct.unpack(">I", packet[5:9])
    (offset,) = struct.unpack(">Q", packet[9 + handle_length:17 + handle_length])
    return offset


def to_server():
    stdin = os.fdopen(0, "rb", buffering=0)
    failed = None    # (request id, offset) of the WRITE held back
    answered = False
    while True:
        packet = read_packet(stdin)
        if packet is None:
            server.stdin.close()
            return
        is_write = packet[0] == SSH_FXP_WRITE
        if is_write and failed is None and write_offset(packet) >= offset_to_fail:
            (request_id,) = struct.unpack(">I", packet[1:5])
            failed = (request_id, write_offset(packet))
            continue
        release = failed is not None and not answered and (
            not is_write or write_offset(packet) >= failed[1] + later)
        server.stdin.write(struct.pack(">I", len(packet)) + packet)
        if release:
            # Answered after the later write reached the server, which
            # answers in order: its reply may still come first.
            answered = True
            send_to_client(failure_reply(failed[0]))


threading.Thread(target=to_server, daemon=True).start()
while True:
    packet = read_packet(server.stdout)
    if packet is None:
        break
    send_to_client(packet)
