#!/usr/bin/env python3
"""A small forward HTTP proxy for the end-to-end tests.

    http_proxy.py UPSTREAM_PORT PORT_FILE LOG_FILE

Listens on a free loopback port, writes the port to PORT_FILE once it accepts connections,
and sends every request, whatever host it names, to 127.0.0.1:UPSTREAM_PORT (the local status
service), so that a URL whose host does not resolve works only through the proxy. Each
request line as the client sent it ("GET http://host/path") is appended to LOG_FILE.
"""
import os
import socket
import socketserver
import sys
import threading

upstream_port = int(sys.argv[1])
port_file, log_file = sys.argv[2], sys.argv[3]
log_lock = threading.Lock()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(120)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = request_line.split(" ", 2)
        with log_lock, open(log_file, "a") as log:
            log.write(f"{method} {target}\n")
        path = target
        if target.startswith("http://"):
            rest = target[len("http://"):]
            slash = rest.find("/")
            path = rest[slash:] if slash >= 0 else "/"
        with socket.create_connection(("127.0.0.1", upstream_port), timeout=120) as up:
            up.sendall(f"{method} {path} HTTP/1.0\r\nHost: 127.0.0.1:{upstream_port}\r\n"
                       "Connection: close\r\n\r\n".encode("latin-1"))
            while True:
                data = up.recv(262144)
                if not data:
                    break
                self.request.sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(f"{server.server_address[1]}\n")
os.replace(tmp, port_file)
server.serve_forever()
