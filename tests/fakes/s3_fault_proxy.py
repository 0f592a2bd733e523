"""A proxy in front of the S3 server that records every request and injects faults.

    proxy = S3FaultProxy(upstream="http://127.0.0.1:PORT")   # binds 127.0.0.1:0
    proxy.fail(lambda r: r.part_number == 3, status=500, code="InternalError", times=4)
    proxy.reset(lambda r: r.method == "PUT", times=1)          # TCP reset mid-body
    proxy.corrupt(lambda r: r.operation == "PutObject")         # one body byte changed
    proxy.redirect_bucket("elsewhere", region="us-west-2")      # 301 PermanentRedirect
    proxy.delay(lambda r: r.method == "PUT", seconds=0.03)      # held, then forwarded
    ... point the process under test at proxy.endpoint ...
    proxy.requests                                              # what arrived, in order

The Host header goes upstream unchanged, so the client's SigV4 signature still holds.
"""

import http.client
import socket
import struct
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

import loopback

# Hop-by-hop headers (RFC 9110 7.6.1) and the ones this proxy recomputes.
_NOT_FORWARDED = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
                  "proxy-connection", "expect", "content-length"}


@dataclass
class SeenRequest:
    method: str
    path: str                 # decoded, without the query
    query: dict
    headers: dict             # lower-case names
    body_length: int = 0
    answered: str = "forwarded"  # or "failed <status>", "reset", "redirected"

    @property
    def bucket(self):
        return self.path.lstrip("/").split("/", 1)[0]

    @property
    def key(self):
        parts = self.path.lstrip("/").split("/", 1)
        return parts[1] if len(parts) > 1 else ""

    @property
    def part_number(self):
        value = self.query.get("partNumber")
        return int(value) if value else None

    @property
    def operation(self):
        q = self.query
        if self.method == "PUT" and "partNumber" in q:
            return "UploadPart"
        if self.method == "PUT":
            return "PutObject"
        if self.method == "POST" and "uploads" in q:
            return "CreateMultipartUpload"
        if self.method == "POST" and "uploadId" in q:
            return "CompleteMultipartUpload"
        if self.method == "DELETE" and "uploadId" in q:
            return "AbortMultipartUpload"
        return self.method


@dataclass
class _Rule:
    match: object
    times: int
    action: str
    status: int = 0
    code: str = ""
    message: str = "Injected fault."
    headers: dict = field(default_factory=dict)
    seconds: float = 0


class S3FaultProxy(loopback.Running):
    def __init__(self, upstream):
        parsed = urllib.parse.urlsplit(upstream)
        self._upstream = (parsed.hostname, parsed.port)
        self._rules = []
        self._lock = threading.Lock()
        self.requests = []
        proxy = self

        # HTTP/1.1: keep-alive and 100-continue, as the client uses them.
        class Handler(loopback.Handler):
            def do_PUT(self):
                proxy._handle(self)

            do_GET = do_POST = do_DELETE = do_HEAD = do_PUT

        self._start(loopback.Server(("127.0.0.1", 0), Handler))

    @property
    def endpoint(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    # Rules apply in the order they were added; each fires `times` times, then stays quiet.
    def fail(self, match, status, code, times=1, message="Injected fault.", headers=None):
        self._add(_Rule(match, times, "fail", status, code, message, headers or {}))

    def reset(self, match, times=1):
        self._add(_Rule(match, times, "reset"))

    def corrupt(self, match, times=1):
        """Forwards the request with one byte of its body changed."""
        self._add(_Rule(match, times, "corrupt"))

    def delay(self, match, seconds, times=10**9):
        """Holds each matching request `seconds` once its body has arrived, then forwards it."""
        self._add(_Rule(match, times, "delay", seconds=seconds))

    def redirect_bucket(self, bucket, region=None):
        headers = {"x-amz-bucket-region": region} if region else {}
        self._add(_Rule(lambda r: r.bucket == bucket, 10**9, "fail", 301, "PermanentRedirect",
                        "The bucket you are attempting to access must be addressed using the "
                        "specified endpoint.", headers))

    def _add(self, rule):
        with self._lock:
            self._rules.append(rule)

    def operations(self):
        return [r.operation for r in self.requests]

    def _rule_for(self, seen):
        with self._lock:
            for rule in self._rules:
                if rule.times > 0 and rule.match(seen):
                    rule.times -= 1
                    return rule
        return None

    def _handle(self, handler):
        url = urllib.parse.urlsplit(handler.path)
        seen = SeenRequest(
            method=handler.command, path=urllib.parse.unquote(url.path),
            query=dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
            headers={k.lower(): v for k, v in handler.headers.items()})
        with self._lock:
            self.requests.append(seen)
        rule = self._rule_for(seen)
        length = int(handler.headers.get("Content-Length") or 0)

        if rule and rule.action == "reset":
            # Take part of the body, then drop the connection with a TCP RST (SO_LINGER 0).
            handler.rfile.read(min(length, 65536))
            seen.answered = "reset"
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          struct.pack("ii", 1, 0))
            handler.close_connection = True
            handler.connection.close()
            return

        body = handler.rfile.read(length) if length else b""
        seen.body_length = len(body)
        if rule and rule.action == "corrupt" and body:
            seen.answered = "corrupted"
            body = bytes([body[0] ^ 0xFF]) + body[1:]
            rule = None
        if rule and rule.action == "delay":
            time.sleep(rule.seconds)
            rule = None
        if rule:
            seen.answered = "failed %d" % rule.status
            self._answer_error(handler, rule)
            return
        self._forward(handler, seen, body)

    def _answer_error(self, handler, rule):
        document = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code>"
                    "<Message>%s</Message><RequestId>PROXYREQ</RequestId>"
                    "<HostId>PROXYHOST</HostId></Error>" % (rule.code, rule.message)).encode()
        if handler.command == "HEAD":
            document = b""
        handler.send_response(rule.status)
        handler.send_header("Content-Type", "application/xml")
        handler.send_header("x-amz-request-id", "PROXYREQ")
        handler.send_header("x-amz-id-2", "PROXYHOST")
        for name, value in rule.headers.items():
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(document)))
        handler.end_headers()
        handler.wfile.write(document)

    def _forward(self, handler, seen, body):
        upstream = http.client.HTTPConnection(*self._upstream, timeout=60)
        try:
            upstream.putrequest(handler.command, handler.path, skip_host=True,
                                skip_accept_encoding=True)
            for name, value in handler.headers.items():
                if name.lower() not in _NOT_FORWARDED:
                    upstream.putheader(name, value)
            upstream.putheader("Content-Length", str(len(body)))
            upstream.endheaders(body)
            answer = upstream.getresponse()
            data = answer.read()
            handler.send_response(answer.status, answer.reason)
            for name, value in answer.getheaders():
                if name.lower() not in _NOT_FORWARDED:
                    handler.send_header(name, value)
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            if handler.command != "HEAD":
                handler.wfile.write(data)
        finally:
            upstream.close()
