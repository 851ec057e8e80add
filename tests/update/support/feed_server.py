#!/usr/bin/env python3
"""A local HTTPS update server for the updater tests.

feed_server.py ROUTES LOG CERT KEY PORTFILE [PLAIN_PORTFILE PLAIN_LOG]

ROUTES is a JSON file, read again on every request, that maps a path to
how it is answered:
  {"file": F}                         the file, with Range support (206)
  options: "status": N                answer N with a short body
           "redirect": URL            302 to URL
           "ignore_range": true       always 200 with the whole file
           "range_start": N           206 naming start N whatever was asked
           "cut_after": N             send N body bytes, then close
           "stall_after": N           send N body bytes, then go quiet
           "trickle": S               one byte every S seconds
           "silent": true             accept, read the request, never answer
LOG gets one line per request: "GET <path> range=<Range or ->".
The optional plain listener accepts TCP connections on another port and
logs each one to PLAIN_LOG; it never answers.
Every wait is bounded, so the server never holds a test past its end.
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

ROUTES, LOG, CERT, KEY, PORTFILE = sys.argv[1:6]
PLAIN = sys.argv[6:8]
QUIET_LIMIT = 20  # seconds a silent answer waits at most
lock = threading.Lock()


def log(line):
    with lock:
        with open(LOG, "a") as f:
            f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log("GET %s range=%s" % (self.path, self.headers.get("Range", "-")))
        try:
            with open(ROUTES) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            return self.short(404)
        if route.get("silent"):
            time.sleep(QUIET_LIMIT)
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in route:
            return self.short(route["status"])
        with open(route["file"], "rb") as f:
            data = f.read()
        start = 0
        asked = self.headers.get("Range")
        status = 200
        if asked and not route.get("ignore_range"):
            start = int(asked.split("=")[1].split("-")[0])
            status = 206
        body = data[start:]
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        if status == 206:
            named = route.get("range_start", start)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (named, len(data) - 1, len(data)))
        self.end_headers()
        self.send_body(route, body)

    def send_body(self, route, body):
        if "trickle" in route:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(route["trickle"])
            return
        if "stall_after" in route:
            self.wfile.write(body[:route["stall_after"]])
            self.wfile.flush()
            time.sleep(QUIET_LIMIT)
            return
        if "cut_after" in route:
            self.wfile.write(body[:route["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def short(self, status):
        body = b"" if status in (204, 304) else b"no"
        self.send_response(status)
        if body:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def plain_listener(portfile, logfile):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = s.accept()
        with lock:
            with open(logfile, "a") as f:
                f.write("connection\n")
        conn.close()


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
if PLAIN:
    threading.Thread(target=plain_listener, args=PLAIN, daemon=True).start()
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
