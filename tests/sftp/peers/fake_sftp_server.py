#!/usr/bin/env python3
"""A misbehaving SFTP version 3 server on stdin/stdout, for sshd to start as
its sftp subsystem where a real server cannot be made to misbehave.

    fake_sftp_server.py tree NAME...   every folder holds folders NAME...,
                                       without end
    fake_sftp_server.py stall          /stall is a file of 1 MiB whose READs
                                       are never answered
    fake_sftp_server.py wrong-id       /wrong is a file of 1 MiB whose first
                                       READ is answered with DATA under an id
                                       nobody asked for
    fake_sftp_server.py fat-owner N    / holds files f0 .. fN-1 of 1 byte whose
                                       long names carry an owner and a group
                                       of 125 kB each
    fake_sftp_server.py refusals N     / holds files f0 .. fN-1 of 1 byte; every
                                       OPEN is refused with a 200 kB message

Paths are answered as they come: every other path is a folder (tree) or
missing. Nothing is read from or written to the disk."""
import os
import struct
import sys

INIT, VERSION, OPEN, CLOSE, READ = 1, 2, 3, 4, 5
LSTAT, FSTAT, OPENDIR, READDIR, REALPATH, STAT = 7, 8, 11, 12, 16, 17
STATUS, HANDLE, DATA, NAME, ATTRS = 101, 102, 103, 104, 105
OK, EOF, NO_SUCH_FILE, FAILURE, UNSUPPORTED = 0, 1, 2, 4, 8

FOLDER, FILE = 0o40755, 0o100644
FILE_SIZE = 1 << 20


def read_exact(count):
    data = b""
    while len(data) < count:
        more = os.read(0, count - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data


def send(kind, body):
    os.write(1, struct.pack(">IB", len(body) + 1, kind) + body)


def string(data):
    return struct.pack(">I", len(data)) + data


def attrs(mode, size=0):
    return struct.pack(">IQI", 0x1 | 0x4, size, mode)


def status(request, code, message=b""):
    send(STATUS, struct.pack(">II", request, code) + string(message) + string(b""))


FAT = "\u00e9" * 62500  # 125 kB of two-byte characters
REFUSAL = ("\u62d2" * 66667).encode()  # 200 kB


class Server:
    def __init__(self, mode, names):
        self.mode = mode
        self.names = [n.encode() for n in names]
        self.files = int(names[0]) if mode in ("fat-owner", "refusals") else 0
        self.listed = set()  # folder handles whose names went out
        self.listed_flat = {}  # folder handles of the flat folder: their NAME packets to come

    def flat_names(self):
        """The NAME packets of the flat folder: a thousand entries each, or
        one each where an entry is 250 kB (a packet is at most 256 KiB)."""
        owner = FAT.encode() if self.mode == "fat-owner" else b"u"
        per_packet = 1 if self.mode == "fat-owner" else 1000
        for first in range(0, self.files, per_packet):
            count = min(per_packet, self.files - first)
            entries = b"".join(string(b"f%d" % i) + string(b"-rw-r--r-- 1 " + owner + b" " + owner +
                                                           b" 1 Jan 1 00:00 f%d" % i) + attrs(FILE, 1)
                               for i in range(first, first + count))
            yield count, entries

    def kind_of(self, path):
        if self.mode == "tree":
            return FOLDER
        if self.files and path.startswith(b"/f"):
            return FILE
        if path in (b"/stall", b"/wrong"):
            return FILE
        if path == b"/":
            return FOLDER
        return None

    def answer(self, kind, request, body):
        path = body[4:4 + struct.unpack(">I", body[:4])[0]] if len(body) >= 4 else b""
        if kind in (LSTAT, STAT):
            found = self.kind_of(path)
            if found is None:
                return status(request, NO_SUCH_FILE, b"No such file")
            return send(ATTRS, struct.pack(">I", request) + attrs(found, FILE_SIZE if found == FILE else 0))
        if kind == FSTAT:
            return send(ATTRS, struct.pack(">I", request) + attrs(FILE, FILE_SIZE))
        if kind == REALPATH:
            shown = path if path.startswith(b"/") else b"/"
            return send(NAME, struct.pack(">II", request, 1) + string(shown) + string(shown) + attrs(FOLDER))
        if kind == OPENDIR:
            if self.kind_of(path) != FOLDER:
                return status(request, NO_SUCH_FILE, b"No such file")
            handle = b"D" + str(request).encode()
            return send(HANDLE, struct.pack(">I", request) + string(handle))
        if kind == READDIR and self.files:
            pending = self.listed_flat.setdefault(path, self.flat_names())
            batch = next(pending, None)
            if batch is None:
                del self.listed_flat[path]
                return status(request, EOF, b"End of file")
            return send(NAME, struct.pack(">II", request, batch[0]) + batch[1])
        if kind == READDIR:
            if path in self.listed or self.mode != "tree":
                self.listed.discard(path)
                return status(request, EOF, b"End of file")
            self.listed.add(path)
            entries = b"".join(string(n) + string(b"drwxr-xr-x 1 u g 0 Jan 1 00:00 " + n) + attrs(FOLDER)
                               for n in self.names)
            return send(NAME, struct.pack(">II", request, len(self.names)) + entries)
        if kind == OPEN and self.mode == "refusals":
            return status(request, FAILURE, REFUSAL)
        if kind == OPEN:
            if self.kind_of(path) != FILE:
                return status(request, NO_SUCH_FILE, b"No such file")
            return send(HANDLE, struct.pack(">I", request) + string(b"F" + path))
        if kind == CLOSE:
            self.listed.discard(path)
            return status(request, OK)
        if kind == READ:
            if path == b"F/stall":
                return None  # never answered
            if path == b"F/wrong":
                return send(DATA, struct.pack(">I", (request + 1000) & 0xFFFFFFFF) + string(b"x" * 32768))
            return status(request, EOF, b"End of file")
        return status(request, UNSUPPORTED, b"Operation unsupported")


def main():
    server = Server(sys.argv[1], sys.argv[2:])
    while True:
        (length,) = struct.unpack(">I", read_exact(4))
        packet = read_exact(length)
        kind = packet[0]
        if kind == INIT:
            send(VERSION, struct.pack(">I", 3))
            continue
        (request,) = struct.unpack(">I", packet[1:5])
        server.answer(kind, request, packet[5:])


main()
