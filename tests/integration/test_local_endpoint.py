"""The local invoke endpoint selected by _LAMBDA_SERVER_PORT: an HTTP server on 127.0.0.1 that
takes POST /2015-03-31/functions/function/invocations and answers 200 with the answer or the
error document. Only the ready line goes to stderr, and a fault ends only its request."""

import json
import socket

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
    assert body == b'"a\\u0026b"'


def test_an_error_answers_its_document_and_logs_nothing(probe):
    port, proc = probe
    status, _, body = invoke_local(port, {"Image": "fail:broken"})
    assert (status, body) == (200, b'{"errorMessage":"broken","errorType":"ProbeError"}')
    status, _, body = invoke_local(port, b"5")
    assert status == 200
    assert json.loads(body)["errorType"] == "UnmarshalTypeError"
    assert stderr_lines(proc.stderr) == [ready_line(port)]


def test_a_fault_answers_its_document_and_the_endpoint_goes_on(probe):
    port, proc = probe
    status, _, body = invoke_local(port, {"Image": "throw:runtime_error"})
    assert status == 200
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
