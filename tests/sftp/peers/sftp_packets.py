"""Framing shared by the relays that stand between a client and a real SFTP
server: whole packets read from a stream, and packets written to the client
(standard output) whole, from any thread."""
import os
import struct
import threading

_to_client = threading.Lock()


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        more = stream.read(count - len(data))
        if not more:
            return None
        data += more
    return data


def read_packet(stream):
    """The next packet without its length, or None at the end."""
    head = read_exact(stream, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    return read_exact(stream, length)


def send_to_client(packet):
    with _to_client:
        os.write(1, struct.pack(">I", len(packet)) + packet)
