"""A stand-in for the AWS Lambda Runtime API (version 2018-06-01), bound to 127.0.0.1:0.

    api = RuntimeApi()                      # starts serving at once
    api.address                             # "127.0.0.1:PORT", the AWS_LAMBDA_RUNTIME_API value
    rid = api.add_event({"Image": "..."})   # a dict/list/None is sent as JSON, str/bytes as is
    posts = api.wait_posts(1, timeout=10)   # the POSTs recorded so far, at least 1
    api.close()

Scripted events (`add_event` keywords):
    request_id    the Lambda-Runtime-Aws-Request-Id value (default "req-1", "req-2", ...)
    headers       extra or replaced headers; a value of None removes that header, so
                  headers={"Lambda-Runtime-Deadline-Ms": None} sends no deadline
    status        the status of the "next" answer (default 200)
    drop          close the connection instead of answering "next"
    truncate      announce the body's full length, send half of it, then close
    post_status   status answered to this invocation's POST (default 202)
    post_drop     close the connection instead of answering this invocation's POST
    post_truncate answer the POST with post_status and a body cut short, then close

`api.on_post`, when set, is called with each `Post` before it is answered (in the server's
thread), so a test can look at the client while its POST is held.

"next" blocks while the queue is empty, until an event arrives, the client goes away, or the fake closes (it then
drops the connection). Every POST is recorded as a `Post` (path, kind, request_id, headers,
body, status), whatever is answered to it. A POST names its invocation by the request id as one
percent-encoded path segment, PREFIX + ID + "/response" or "/error": `request_id` is that segment
decoded, and a path of any other shape has kind "". A body over 6 MiB is answered 413, as Lambda
answers it, whatever the event scripted. `next_count` counts the GETs of "next";
`wait_next_count(n)` waits until there were n (the client is then idle, waiting for work).
"""

import json
import select
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

import loopback

PREFIX = "/2018-06-01/runtime/invocation/"
# Lambda's bound on a response or error document.
MAX_POST_BODY = 6 * 1024 * 1024
TOO_LARGE = (b'{"errorMessage":"Exceeded maximum allowed payload size (6291456 bytes).",'
             b'"errorType":"RequestEntityTooLarge"}')


@dataclass
class Event:
    body: bytes
    request_id: str
    headers: dict
    status: int = 200
    drop: bool = False
    truncate: bool = False
    post_status: int = 202
    post_drop: bool = False
    post_truncate: bool = False


@dataclass
class Post:
    path: str
    kind: str  # "response", "error" or "" for any other path
    request_id: str
    headers: dict  # names in lower case
    body: bytes
    status: int = 0  # what was answered to it

    def json(self):
        return json.loads(self.body)


@dataclass
class _State:
    queue: list = field(default_factory=list)
    events: dict = field(default_factory=dict)
    posts: list = field(default_factory=list)
    next_count: int = 0
    closed: bool = False
    cond: threading.Condition = field(default_factory=threading.Condition)


def _encode(payload):
    if isinstance(payload, bytes):
        return payload
    if isinstance(payload, str):
        return payload.encode()
    return json.dumps(payload).encode()


class _Server(loopback.Server):
    quiet_errors = (ConnectionError, TimeoutError)


class RuntimeApi(loopback.Running):
    def __init__(self):
        self._state = _State()
        self._ids = 0
        self.on_post = None
        state = self._state
        api = self

        class Handler(loopback.Handler):
            def _drop(self):
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.close_connection = True

            def _client_left(self):
                readable, _, _ = select.select([self.connection], [], [], 0)
                if not readable:
                    return False
                try:
                    return self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def _answer(self, status, body, headers=()):
                self.send_response_only(status)
                for name, value in headers:
                    # Header values go out as UTF-8 bytes (http.server would write Latin-1).
                    self.send_header(name, value.encode().decode("latin-1"))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path != PREFIX + "next":
                    self._answer(404, b'{"errorMessage":"not found"}')
                    return
                with state.cond:
                    state.next_count += 1
                    state.cond.notify_all()
                    # A client that went away (a process killed while it waited) must not take
                    # the next event with it: the process after it would never get that event.
                    while not state.closed:
                        if self._client_left():
                            return
                        if state.queue:
                            break
                        state.cond.wait(timeout=0.05)
                    if state.closed:
                        self._drop()
                        return
                    event = state.queue.pop(0)
                if event.drop:
                    self._drop()
                    return
                headers = [(k, v) for k, v in event.headers.items() if v is not None]
                if event.truncate:
                    self.send_response_only(event.status)
                    for name, value in headers:
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(event.body) + 64))
                    self.end_headers()
                    self.wfile.write(event.body[: len(event.body) // 2])
                    self.wfile.flush()
                    self._drop()
                    return
                self._answer(event.status, event.body, headers)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                kind, request_id = "", ""
                if self.path.startswith(PREFIX):
                    segment, _, kind = self.path[len(PREFIX):].rpartition("/")
                    if kind in ("response", "error") and segment and "/" not in segment:
                        request_id = urllib.parse.unquote(segment)
                    else:
                        kind = ""
                post = Post(self.path, kind, request_id,
                            {k.lower(): v for k, v in self.headers.items()}, body)
                if api.on_post is not None:
                    api.on_post(post)
                with state.cond:
                    event = state.events.get(request_id) if kind else None
                too_large = len(body) > MAX_POST_BODY
                status = 413 if too_large else event.post_status if event is not None else 202
                post.status = status
                with state.cond:
                    state.posts.append(post)
                    state.cond.notify_all()
                if too_large:
                    self._answer(413, TOO_LARGE, [("Content-Type", "application/json")])
                    return
                if event is not None and event.post_drop:
                    self._drop()
                    return
                if event is not None and event.post_truncate:
                    self.send_response_only(status)
                    self.send_header("Content-Length", "64")
                    self.end_headers()
                    self.wfile.write(b'{"status":')
                    self.wfile.flush()
                    self._drop()
                    return
                self._answer(status, b'{"status":"OK"}', [("Content-Type", "application/json")])

        self._start(_Server(("127.0.0.1", 0), Handler))

    @property
    def address(self):
        host, port = self._server.server_address[:2]
        return f"{host}:{port}"

    def add_event(self, payload, *, request_id=None, headers=None, status=200, drop=False,
                  truncate=False, post_status=202, post_drop=False, post_truncate=False):
        self._ids += 1
        rid = request_id if request_id is not None else f"req-{self._ids}"
        all_headers = {
            "Content-Type": "application/json",
            "Lambda-Runtime-Aws-Request-Id": rid,
            "Lambda-Runtime-Deadline-Ms": str(int(time.time() * 1000) + 300_000),
            "Lambda-Runtime-Invoked-Function-Arn":
                "arn:aws:lambda:eu-central-1:000000000000:function:image-pipeline",
            "Lambda-Runtime-Trace-Id": "Root=1-00000000-000000000000000000000000;Sampled=0",
        }
        all_headers.update(headers or {})
        event = Event(_encode(payload), rid, all_headers, status, drop, truncate, post_status,
                      post_drop, post_truncate)
        with self._state.cond:
            self._state.events[rid] = event
            self._state.queue.append(event)
            self._state.cond.notify_all()
        return rid

    @property
    def posts(self):
        with self._state.cond:
            return list(self._state.posts)

    @property
    def next_count(self):
        with self._state.cond:
            return self._state.next_count

    def _wait(self, ready, timeout, what):
        deadline = time.monotonic() + timeout
        with self._state.cond:
            while not ready():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"runtime API: {what} not reached in {timeout} s")
                self._state.cond.wait(left)

    def wait_posts(self, n, timeout=10):
        """Waits until at least n POSTs are recorded; gives all of them."""
        self._wait(lambda: len(self._state.posts) >= n, timeout, f"{n} posts")
        return self.posts

    def wait_next_count(self, n, timeout=10):
        """Waits until "next" was asked for at least n times (the client is idle in it)."""
        self._wait(lambda: self._state.next_count >= n, timeout, f"{n} GETs of next")

    def close(self):
        with self._state.cond:
            self._state.closed = True
            self._state.cond.notify_all()
        super().close()
