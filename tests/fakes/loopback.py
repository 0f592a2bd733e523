"""What the stand-in servers share: a threading HTTP server on 127.0.0.1:0 served from a
background thread that stops promptly, handlers that log nothing and send without Nagle's delay.

    class _Handler(loopback.Handler): ...          # HTTP/1.1 keep-alive, silent, TCP_NODELAY

    class Fake(loopback.Running):
        def __init__(self):
            self._start(loopback.Server(("127.0.0.1", 0), _Handler))
    fake.close()  or  with Fake() as fake: ...
"""

import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Head and body go out in separate writes; Nagle's algorithm would hold the body back
        # until the client's delayed ACK (about 40 ms per response).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    # Clients that give up or are killed mid-exchange are part of the tests.
    quiet_errors = (ConnectionError,)

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], self.quiet_errors):
            super().handle_error(request, client_address)


class Running:
    """Owns `self._server`, served on a daemon thread; close() stops it, as does leaving a
    `with` block."""

    def _start(self, server):
        self._server = server
        # A short poll interval keeps close() quick; tests start and stop many of these.
        self._thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
