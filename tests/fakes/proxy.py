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
import threading

import loopback


class _Handler(loopback.Handler):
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


class Proxy(loopback.Running):
    def __init__(self):
        self.lock = threading.Lock()
        self.targets = []
        server = loopback.Server(("127.0.0.1", 0), _Handler)
        server.proxy = self
        self.address = f"127.0.0.1:{server.server_address[1]}"
        self._start(server)


if __name__ == "__main__":
    server = Proxy()
    print(server.address, flush=True)
    threading.Event().wait()
