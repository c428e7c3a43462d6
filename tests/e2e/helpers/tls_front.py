#!/usr/bin/env python3
"""A TLS front for the local status service, for the https tests.

    tls_front.py UPSTREAM_PORT CERT_FILE KEY_FILE PORT_FILE

Listens with TLS on a free loopback port, writes the port to PORT_FILE once it accepts
connections, and relays the bytes of each connection to and from 127.0.0.1:UPSTREAM_PORT.
A client that refuses the certificate simply closes the connection.
"""
import os
import socket
import socketserver
import ssl
import sys
import threading

upstream_port = int(sys.argv[1])
cert_file, key_file, port_file = sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert_file, key_file)


def pump(source, target):
    try:
        while True:
            data = source.recv(262144)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(120)
        try:
            tls = context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate
        with tls, socket.create_connection(("127.0.0.1", upstream_port), timeout=120) as up:
            back = threading.Thread(target=pump, args=(up, tls), daemon=True)
            back.start()
            pump(tls, up)
            back.join(120)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(f"{server.server_address[1]}\n")
os.replace(tmp, port_file)
server.serve_forever()
