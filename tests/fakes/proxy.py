"""A forward HTTP proxy stand-in, bound to 127.0.0.1:0, that answers every request itself.

It never connects anywhere: a request for http://picture.test/a.jpg is answered with the body
"via proxy: http://picture.test/a.jpg", so tests can name hosts that only the proxy knows.

    proxy = Proxy()
    proxy.address        # "127.0.0.1:PORT"
    proxy.targets        # request targets received (absolute-form for proxied requests)
    proxy.close()

Standalone: `python3 proxy.py` prints "127.0.0.1:PORT" and serves until terminated;
GET /_stats (origin-form, as a direct request) gives {"targets": [...]}.
"""

import json
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Head and body go out in separate writes: no Nagle delay between them.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _send(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        proxy = self.server.proxy
        if self.path == "/_stats":
            with proxy.lock:
                self._send(json.dumps({"targets": list(proxy.targets)}).encode())
            return
        with proxy.lock:
            proxy.targets.append(self.path)
        self._send(f"via proxy: {self.path}".encode())


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up mid-answer are part of the tests; anything else is reported.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Proxy:
    def __init__(self):
        self.lock = threading.Lock()
        self.targets = []
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.proxy = self
        self.address = f"127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    server = Proxy()
    print(server.address, flush=True)
    threading.Event().wait()
