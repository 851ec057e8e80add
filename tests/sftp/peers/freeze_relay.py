#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that passes bytes both ways until the file
FREEZE exists, then stops reading either side and keeps every connection
open: a server (and a network) that has gone silent, with the client's
sends piling up unacknowledged. Prints the port it listens on.

    freeze_relay.py TARGET_PORT FREEZE
"""
import os
import socket
import sys
import threading
import time

target_port = int(sys.argv[1])
freeze = sys.argv[2]


def pump(source, sink):
    while True:
        while os.path.exists(freeze):
            time.sleep(0.05)
        try:
            data = source.recv(65536)
        except OSError:
            return
        if not data:
            return
        while os.path.exists(freeze):
            time.sleep(0.05)
        try:
            sink.sendall(data)
        except OSError:
            return


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target_port))
    for a, b in ((client, server), (server, client)):
        # Small buffers, so that a frozen link fills up soon.
        a.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        threading.Thread(target=pump, args=(a, b), daemon=True).start()
