"""A local web server holding the pictures a download fetches, bound to 127.0.0.1:0.

    origin = Origin()                   # starts serving at once; Origin(tls=(cert, key)) for https
    origin.alpn                         # with tls: the protocol agreed on each connection (ALPN)
    origin.url("/body/dog")             # "http://127.0.0.1:PORT/body/dog"
    origin.serve("/pics/dog.jpg", data) # GET /pics/dog.jpg (any query) answers `data`; gives
                                        # the URL; see Origin.serve for status, cut and delay
    origin.requests                     # every request: Request(method, path, headers)
    origin.connections                  # connections that carried a request
    origin.close()

Standalone: `python3 origin.py [--tls CERT KEY]` prints "127.0.0.1:PORT" on one line, then
serves until it is terminated; GET /_stats gives the records as JSON (not itself recorded).
`--alpn h2` makes the https server accept only HTTP/2 in the TLS handshake (it still speaks
HTTP/1.1, so the exchange then fails): it shows whether a client offers HTTP/2.
With --tls the line also names a plain-HTTP control address that answers GET /_stats:
"127.0.0.1:PORT 127.0.0.1:CONTROL".

Routes (HTTP/1.1 with keep-alive; every body has a Content-Length unless noted; a path given
to serve() is answered as registered before any of these):
    /body/TEXT            200, the text TEXT
    /chain/N              302 to /chain/N-1 (relative), /chain/0 answers 200 "end of chain"
    /loop                 302 to /loop
    /redirect?to=LOC      302 with Location LOC (percent-decoded), any scheme or garbage
    /no-location          302 with an HTML body and no Location
    /wordy-redirect       302 to /body/after with a 64 KiB body
    /missing              404 with an HTML page
    /gzip                 GZIP (upper case) Content-Encoding, two gzip members
    /br                   Content-Encoding br, bytes stored as sent
    /auth                 200 "welcome" for Basic user:pa ss, else 401
    /empty                200 with an empty body
    /short-body           Content-Length 100, 10 bytes, then the connection closes
    /reset                Content-Length 100000, 1000 bytes, then a TCP reset
    /corrupt-gzip         Content-Encoding gzip, a gzip header followed by garbage
    /big?bytes=N          200, N bytes of a repeating pattern
    /status/N             status N with the body "status N" (a 3xx without Location)
    /gzip-bomb/NAME       Content-Encoding gzip: 96 MiB of zeros in about 100 KB
    /long-header?bytes=N  200 with one header line of N bytes
    /odd-head             200 "ok", chunked with a trailer, its head with the odd forms of
                          RFC 9112 a client must read: obs-fold (X-Folded: "one two"), a blank
                          before the colon (X-Spaced), a whitespace-only line between X-Before
                          and X-After; the trailer X-Sum
    POST /echo            200, the request body (a 100 Continue first when the request expects it);
                          PUT and DELETE alike, HEAD answers a Content-Length of 1234
"""

import base64
import gzip
import json
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler

import loopback

GZIP_PLAIN = b"first member of the picture, " * 40 + b"second member"
AUTH_USER, AUTH_PASSWORD = "user", "pa ss"
BR_BODY = b"\x0b\x02\x80hello br\x03"
NOT_FOUND_PAGE = b"<html><body><h1>404 Not Found</h1></body></html>\n"
NO_LOCATION_PAGE = b"<html><body>moved, but not saying where</body></html>\n"
BOMB_SIZE = 96 << 20
_BOMB = None  # made at the first request for it


def gzip_bomb():
    """BOMB_SIZE zero bytes, gzip-compressed (about 100 KB)."""
    global _BOMB
    if _BOMB is None:
        _BOMB = gzip.compress(bytes(BOMB_SIZE), compresslevel=9)
    return _BOMB
_CUT_SHORT_BY = 1000  # bytes announced but never sent by a cut answer


def pattern(n):
    return bytes(i * 7 % 251 for i in range(n))


@dataclass
class _Served:
    body: bytes
    status: int
    cut: bool
    delay: float


@dataclass
class Request:
    method: str
    path: str
    headers: dict  # lower-case names


class _Handler(loopback.Handler):
    def setup(self):
        super().setup()
        self.counted = False
        if hasattr(self.connection, "selected_alpn_protocol"):
            with self.server.origin.lock:
                self.server.origin.alpn.append(self.connection.selected_alpn_protocol())

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _send_served(self, served):
        time.sleep(served.delay)
        if not served.cut:
            self._send(served.status, served.body)
            return
        self.send_response(served.status)
        self.send_header("Content-Length", str(len(served.body) + _CUT_SHORT_BY))
        self.end_headers()
        self.wfile.write(served.body)
        self.wfile.flush()
        self.close_connection = True

    def _record(self):
        origin = self.server.origin
        with origin.lock:
            if not self.counted:
                self.counted = True
                origin.connections += 1
            origin.requests.append(Request(self.command, self.path,
                                           {k.lower(): v for k, v in self.headers.items()}))

    def do_POST(self):
        self._record()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self._send(200, body)

    do_PUT = do_POST
    do_DELETE = do_POST

    def do_HEAD(self):
        self._record()
        self.send_response(200)
        self.send_header("Content-Length", "1234")
        self.end_headers()

    def do_GET(self):
        origin = self.server.origin
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_stats":
            self._send(200, json.dumps(origin.stats()).encode(), [("Content-Type", "application/json")])
            return
        self._record()
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        with origin.lock:
            served = origin.served.get(path)
        if served is not None:
            self._send_served(served)
        elif path.startswith("/body/"):
            self._send(200, urllib.parse.unquote(path[len("/body/"):]).encode())
        elif path.startswith("/chain/"):
            n = int(path[len("/chain/"):])
            if n == 0:
                self._send(200, b"end of chain")
            else:
                self._send(302, b"", [("Location", f"{n - 1}")])
        elif path == "/loop":
            self._send(302, b"", [("Location", "/loop")])
        elif path == "/redirect":
            self._send(302, b"", [("Location", query["to"][0])])
        elif path == "/wordy-redirect":
            self._send(302, b"moved " * 11000, [("Location", "/body/after")])
        elif path == "/no-location":
            self._send(302, NO_LOCATION_PAGE, [("Content-Type", "text/html")])
        elif path == "/missing":
            self._send(404, NOT_FOUND_PAGE, [("Content-Type", "text/html")])
        elif path == "/gzip":
            half = len(GZIP_PLAIN) // 2
            body = gzip.compress(GZIP_PLAIN[:half]) + gzip.compress(GZIP_PLAIN[half:])
            self._send(200, body, [("Content-Encoding", "GZIP")])
        elif path == "/br":
            self._send(200, BR_BODY, [("Content-Encoding", "br")])
        elif path == "/auth":
            expected = "Basic " + base64.b64encode(f"{AUTH_USER}:{AUTH_PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == expected:
                self._send(200, b"welcome")
            else:
                self._send(401, b"who are you?", [("WWW-Authenticate", 'Basic realm="pics"')])
        elif path == "/empty":
            self._send(200, b"")
        elif path == "/short-body":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/reset":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(pattern(1000))
            self.wfile.flush()
            # A zero linger time turns the close into a reset (RFC 9293 3.6).
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif path == "/corrupt-gzip":
            body = gzip.compress(b"x" * 1000)[:10] + b"this is not deflate data \xff\xfe" * 4
            self._send(200, body, [("Content-Encoding", "gzip")])
        elif path == "/big":
            self._send(200, pattern(int(query["bytes"][0])))
        elif path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self._send(status, f"status {status}".encode())
        elif path.startswith("/gzip-bomb/"):
            self._send(200, gzip_bomb(), [("Content-Encoding", "gzip")])
        elif path == "/long-header":
            self._send(200, b"ok", [("X-Long", "a" * int(query["bytes"][0]))])
        elif path == "/odd-head":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Folded: one\r\n\ttwo\r\n"
                             b"X-Spaced \t: yes\r\nX-Before: b\r\n  \r\nX-After: a\r\n"
                             b"Transfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
                             b"2\r\nok\r\n0\r\nX-Sum: 1\r\n\r\n")
        else:
            self._send(404, b"no such route\n")


class _Server(loopback.Server):
    quiet_errors = (ConnectionError, ssl.SSLError)


class Origin(loopback.Running):
    def __init__(self, tls=None, alpn=("http/1.1",)):
        self.lock = threading.Lock()
        self.requests = []
        self.connections = 0
        self.alpn = []
        self.served = {}
        server = _Server(("127.0.0.1", 0), _Handler)
        server.origin = self
        self.scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            context.set_alpn_protocols(list(alpn))
            server.socket = context.wrap_socket(server.socket, server_side=True)
            self.scheme = "https"
        self.port = server.server_address[1]
        self.address = f"127.0.0.1:{self.port}"
        self._start(server)

    def url(self, path):
        return f"{self.scheme}://{self.address}{path}"

    def serve(self, path, data, *, status=200, cut=False, delay=0):
        """From now on GET `path` (with any query) answers `status` with the bytes `data`;
        `cut` announces 1000 bytes more than it sends, then closes the connection; `delay`
        seconds pass before the answer starts. Serving the same path again replaces its answer.
        Gives the URL."""
        with self.lock:
            self.served[path] = _Served(bytes(data), status, cut, delay)
        return self.url(path)

    def stats(self):
        with self.lock:
            return {"connections": self.connections, "alpn": list(self.alpn),
                    "requests": [{"method": r.method, "path": r.path, "headers": r.headers}
                                 for r in self.requests]}


class _ControlHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps(self.server.origin.stats()).encode()
        self.send_response(200 if self.path == "/_stats" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main(argv):
    tls = (argv[2], argv[3]) if len(argv) >= 4 and argv[1] == "--tls" else None
    alpn = argv[argv.index("--alpn") + 1].split(",") if "--alpn" in argv else ["http/1.1"]
    origin = Origin(tls=tls, alpn=alpn)
    line = origin.address
    if tls:
        control = _Server(("127.0.0.1", 0), _ControlHandler)
        control.origin = origin
        threading.Thread(target=control.serve_forever, daemon=True).start()
        line += f" 127.0.0.1:{control.server_address[1]}"
    print(line, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv)
