"""The local invoke endpoint selected by _LAMBDA_SERVER_PORT: an HTTP server on 127.0.0.1 that
takes POST /2015-03-31/functions/function/invocations and answers 200 with the answer or the
error document. Only the ready line goes to stderr, and a fault ends only its request. Against
raw socket clients: heads end at their first empty line whatever the line ends, a web page's
request or a rebound name is refused before anything runs, a slow client holds only its own
connection and only for the request's bound, and an error document stays within 6 MB."""

import json
import socket
import threading
import time

import pytest

from harness import (BOOTSTRAP, PROBE, TIMEOUT, Bootstrap, base_env, free_port, invoke_local,
                     stderr_lines)


def ready_line(port):
    return f"listening on http://127.0.0.1:{port}/2015-03-31/functions/function/invocations"


def start(command):
    """Starts the endpoint; returns once its ready line says it listens."""
    port = free_port()
    proc = Bootstrap(base_env(_LAMBDA_SERVER_PORT=str(port)), command=command)
    proc.wait_output(ready_line(port) + "\n", stream="stderr")
    return port, proc


def test_the_endpoint_says_where_it_listens_once_it_does():
    # A port written with a leading zero is still the port it names.
    port = free_port()
    with Bootstrap(base_env(_LAMBDA_SERVER_PORT=f"0{port}"), command=[BOOTSTRAP]) as proc:
        proc.wait_output("listening on", stream="stderr")
        assert stderr_lines(proc.stderr_bytes) == [ready_line(port)]
        assert invoke_local(port, b"5")[0] == 200
        assert proc.stdout == ""


@pytest.fixture
def probe():
    port, proc = start([PROBE])
    yield port, proc
    proc.kill()


def raw(port, data):
    """Sends raw bytes; gives the whole answer once the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while chunk := s.recv(65536):
            chunks.append(chunk)
        return b"".join(chunks)


def status_of(answer):
    return int(answer.split(b" ", 2)[1])


def test_an_invocation_answers_the_json_string(probe):
    port, proc = probe
    status, headers, body = invoke_local(port, {"Image": "a&b"})
    assert status == 200
    assert headers["content-type"] == "application/json"
    assert "x-amz-function-error" not in headers
    assert body == b'"a\\u0026b"'


def test_an_error_answers_its_document_marked_unhandled_and_logs_nothing(probe):
    port, proc = probe
    status, headers, body = invoke_local(port, {"Image": "fail:broken"})
    assert (status, body) == (200, b'{"errorMessage":"broken","errorType":"ProbeError"}')
    assert headers["x-amz-function-error"] == "Unhandled"
    status, headers, body = invoke_local(port, b"5")
    assert (status, headers["x-amz-function-error"]) == (200, "Unhandled")
    assert json.loads(body)["errorType"] == "UnmarshalTypeError"
    assert stderr_lines(proc.stderr) == [ready_line(port)]


def test_a_fault_answers_its_document_and_the_endpoint_goes_on(probe):
    port, proc = probe
    status, headers, body = invoke_local(port, {"Image": "throw:runtime_error"})
    assert (status, headers["x-amz-function-error"]) == (200, "Unhandled")
    document = json.loads(body)
    assert list(document) == ["errorMessage", "errorType", "stackTrace"]
    assert document["errorType"] == "runtime_error"
    assert document["stackTrace"][0]["label"] == "explode"
    assert invoke_local(port, {"Image": "still here"})[2] == b'"still here"'
    assert proc.returncode is None
    assert stderr_lines(proc.stderr) == [ready_line(port)]


INVOKE = b"POST /2015-03-31/functions/function/invocations HTTP/1.1\r\nHost: 127.0.0.1\r\n"


@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /2015-03-31/functions/function/invocations HTTP/1.1\r\nHost: localhost\r\n\r\n",
     405),
    (b"POST /other HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}", 404),
    (INVOKE + b"\r\n{}", 411),
    (INVOKE + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501),
    (INVOKE + b"Content-Length: 99999999\r\n\r\n", 413),
    (INVOKE + b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400),
    (INVOKE + b"Content-Length: two\r\n\r\n{}", 400),
    (b"HELLO\r\n\r\n", 400),
    (b"POST /2015-03-31/functions/function/invocations HTTP/1.1\r\nX: " + b"y" * 20000 + b"\r\n\r\n",
     431),
], ids=["GET", "other path", "no length", "chunked", "too long", "two lengths",
        "length not a number", "no request line", "huge head"])
def test_other_requests_are_refused_with_their_status(probe, request_bytes, status):
    port, proc = probe
    answer = raw(port, request_bytes)
    assert status_of(answer) == status
    if status == 405:
        assert b"\r\nAllow: POST\r\n" in answer
    # The endpoint still serves.
    assert invoke_local(port, {"Image": "ok"})[2] == b'"ok"'


def test_a_client_that_goes_away_early_does_not_stop_the_endpoint(probe):
    port, proc = probe
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(INVOKE + b"Content-Length: 100\r\n\r\n{")
    raw(port, b"")
    assert invoke_local(port, {"Image": "ok"})[2] == b'"ok"'


def test_an_expected_continue_is_answered(probe):
    port, proc = probe
    body = json.dumps({"Image": "x" * 2000}).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(INVOKE + f"Content-Length: {len(body)}\r\nExpect: 100-continue\r\n\r\n".encode())
        assert s.recv(100).startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(body)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 200 OK\r\n")
    assert answer.endswith(b'"' + b"x" * 2000 + b'"')


def test_the_real_handler_is_reached_by_hand():
    port, proc = start([BOOTSTRAP])
    try:
        status, _, body = invoke_local(port, {"Image": "", "Bucket": "b"})
        assert status == 200
        assert json.loads(body)["errorType"] == "RequestError"
        proc.wait_output("Could not download image: ")
        assert proc.stdout.startswith("Got a new request: { b}\nCould not download image: ")
        assert stderr_lines(proc.stderr) == [ready_line(port)]
    finally:
        proc.kill()


@pytest.fixture
def function():
    port, proc = start([BOOTSTRAP])
    yield port, proc
    proc.kill()


def split_answer(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


PATH = b"/2015-03-31/functions/function/invocations"
CUT = " \u2026 (message cut)"
REQUEST_BOUND = 30  # seconds a request has to come in whole


def post(body, *, host=b"127.0.0.1", extra=b"", eol=b"\r\n", end=None):
    lines = [b"POST " + PATH + b" HTTP/1.1", b"Host: " + host,
             b"Content-Length: " + str(len(body)).encode()]
    head = eol.join(lines) + eol + extra
    return head + (end if end is not None else eol) + body


def served_after(port):
    """The endpoint still serves the next event."""
    assert invoke_local(port, {"Image": "next"})[2] == b'"next"'


@pytest.mark.parametrize("request_bytes", [
    # A bare-LF head whose body holds CR LF CR LF (JSON white space) ends at its own empty line.
    post(b'{"Image":"ok"}\r\n\r\n', eol=b"\n"),
    # A head whose last line ends LF and whose empty line is CR LF is whole.
    post(b'{"Image":"ok"}', eol=b"\n", end=b"\r\n"),
    # And the other way round.
    post(b'{"Image":"ok"}', end=b"\n"),
], ids=["bare LF with CRLF CRLF in the body", "LF then CRLF", "CRLF then LF"])
def test_a_head_ends_at_its_first_empty_line_whatever_the_line_ends(probe, request_bytes):
    port, proc = probe
    assert split_answer(raw(port, request_bytes)) == (200, b'"ok"')
    served_after(port)


@pytest.mark.parametrize("host, extra", [
    (b"127.0.0.1", b"Origin: https://attacker.example\r\n"),
    (b"localhost:9000", b"Origin: null\r\n"),
    (b"attacker.example:9000", b""),
    (b"127.0.0.1.attacker.example", b""),
    (b"192.168.1.20", b""),
], ids=["Origin of a page", "Origin null", "rebound name", "loopback-looking name",
        "other address"])
def test_a_web_pages_request_is_refused_before_anything_runs(function, host, extra):
    port, proc = function
    answer = raw(port, post(b'{"Image":"","Bucket":"b"}', host=host, extra=extra))
    assert split_answer(answer) == (403, b"")
    status, _, body = invoke_local(port, {"Image": "", "Bucket": "b"})
    assert status == 200 and json.loads(body)["errorType"] == "RequestError"
    proc.wait_output("Could not download image: ")
    # Only the second request reached the handler: the first would have logged its event first.
    assert proc.stdout.startswith("Got a new request: { b}\nCould not download image: ")
    assert proc.stdout.count("Got a new request") == 1


@pytest.mark.parametrize("host", [b"localhost", b"LOCALHOST:1", b"app.localhost", b"127.1.2.3:80",
                                  b"[::1]:9000"])
def test_loopback_names_and_addresses_are_served(probe, host):
    port, proc = probe
    assert split_answer(raw(port, post(b'{"Image":"ok"}', host=host))) == (200, b'"ok"')


class SlowClient(threading.Thread):
    """Sends `data` one byte per second until stopped or done; records when the server closed."""

    def __init__(self, port, data):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.data, self.sent, self.stop = data, 0, threading.Event()
        self.closed_after = None

    def run(self):
        started = time.monotonic()
        try:
            while self.sent < len(self.data) and not self.stop.is_set():
                self.sock.sendall(self.data[self.sent:self.sent + 1])
                self.sent += 1
                self.stop.wait(1)
        except OSError:
            pass
        self.closed_after = time.monotonic() - started


def test_a_slow_client_holds_only_its_own_connection(probe):
    port, proc = probe
    slow = SlowClient(port, post(b'{"Image":"slow"}'))
    slow.start()
    try:
        time.sleep(1.5)  # the endpoint has read part of its head
        for i in range(3):
            assert invoke_local(port, {"Image": f"fast {i}"})[2] == f'"fast {i}"'.encode()
        assert slow.sent < len(slow.data)
        # The rest of its request comes at once, and it is served too.
        slow.stop.set()
        slow.join()
        slow.sock.sendall(slow.data[slow.sent:])
        answer = b""
        while chunk := slow.sock.recv(65536):
            answer += chunk
        assert split_answer(answer) == (200, b'"slow"')
    finally:
        slow.stop.set()
        slow.sock.close()


def test_a_request_must_come_in_whole_within_its_bound(probe):
    # One byte per second keeps every read short; the bound is on the whole request.
    port, proc = probe
    slow = SlowClient(port, post(b'{"Image":"' + b"x" * 100 + b'"}'))
    slow.start()
    try:
        slow.sock.settimeout(REQUEST_BOUND + TIMEOUT)
        answer = b""
        while chunk := slow.sock.recv(65536):
            answer += chunk
        waited = slow.sent
        assert split_answer(answer) == (408, b"")
        assert REQUEST_BOUND - 2 <= waited <= REQUEST_BOUND + 2
        served_after(port)
        assert stderr_lines(proc.stderr) == [
            f"listening on http://127.0.0.1:{port}/2015-03-31/functions/function/invocations"]
    finally:
        slow.stop.set()
        slow.sock.close()


def test_a_huge_error_document_is_cut_to_fit(probe):
    port, proc = probe
    status, _, body = invoke_local(port, {"Image": "fail:" + "&" * 1_100_000})
    assert status == 200
    assert 6_000_000 - 8 < len(body) <= 6_000_000
    document = json.loads(body)
    assert document["errorType"] == "ProbeError"
    assert document["errorMessage"].endswith(CUT)
    assert set(document["errorMessage"][:-len(CUT)]) == {"&"}
    served_after(port)
