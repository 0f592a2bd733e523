"""Events and origins that try to hurt the next invocation of a warm process, through the real
bootstrap on a small private /tmp: bodies that fill /tmp, error pages with picture bodies,
URLs and redirects that point at the runtime interface, a password that would land in the base
name, and URLs that libcurl would misread. For each: the answer, the log lines, what lies in
/tmp and in the bucket afterwards, and that the next event is served."""

import base64
import contextlib
import fcntl
import json
import os
import re
import socket
import struct
import sys
import time
import uuid

import pytest

from harness import (FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, base_env, free_port, invoke_local,
                     runtime_env, wait_listening)

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import swift_s3  # noqa: E402,F401  (the session-wide server fixture)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()
JPEG = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.jpg"), "rb").read()
TMP_SIZE = 16 << 20
NO_SPACE = "No space left on device"
REFUSED_TEXT = "it is the runtime interface's port on this host"
NEXT_PATH = "/2018-06-01/runtime/invocation/next"


def own_interface_address():
    """An IPv4 address of one of this host's interfaces other than loopback, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _, name in socket.if_nameindex():
            request = struct.pack("256s", name.encode()[:15])
            try:
                answer = fcntl.ioctl(s.fileno(), 0x8915, request)  # SIOCGIFADDR
            except OSError:
                continue
            address = socket.inet_ntoa(answer[20:24])
            if not address.startswith("127."):
                return address
    return None


class Function:
    """One warm bootstrap with its peers; `invoke` gives an invocation's post and the lines it
    logged on standard output."""

    def __init__(self, api, origin, rek, proc, s3=None, bucket=None):
        self.api, self.origin, self.rek, self.proc, self.s3, self.bucket = \
            api, origin, rek, proc, s3, bucket

    def invoke(self, image):
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": image, "Bucket": self.bucket or "b"})
        post = self.api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
        # The stage's line is written before the answer, but may still be in the pipe.
        ending = post.json()["errorMessage"] + "\n" if post.kind == "error" else "]\n"
        deadline = time.monotonic() + TIMEOUT
        while True:
            out = self.proc.stdout_bytes[before:].decode(errors="replace")
            if out.endswith(ending) or time.monotonic() > deadline:
                return post, out.splitlines()
            time.sleep(0.01)

    def objects(self):
        return self.s3.objects(self.bucket)


@contextlib.contextmanager
def function(s3=None, bucket=None, labels=()):
    """With `s3`, the whole road into `bucket`; without, label screening refuses every picture
    (a "Cat"), so an invocation whose download succeeds ends there."""
    keys = {"access_key": s3.info["access_key"], "secret_key": s3.info["secret_key"]} if s3 else {}
    with RuntimeApi() as api, Origin() as origin, Rekognition(**keys) as rek:
        rek.default = {"labels": list(labels) if s3 else ["Cat"]}
        env = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **(s3.env() if s3 else {}))
        with Bootstrap(env, tmpfs_size=f"{TMP_SIZE // 1024}k") as proc:
            yield Function(api, origin, rek, proc, s3, bucket)


@pytest.fixture
def bucket(swift_s3):
    name = f"hostile-{uuid.uuid4().hex[:16]}"
    swift_s3.create_bucket(name)
    return name


def road_keys(name):
    return {name + "-thumb.png", name + "-gray.png"}


@pytest.mark.parametrize("path, name", [
    ("/gzip-bomb/resized.png", "resized.png"),
    ("/gzip-bomb/grayscale.png", "grayscale.png"),
    ("/gzip-bomb/bomb.jpg", "bomb.jpg"),
    ("/pics/huge.jpg", "huge.jpg"),
], ids=["bomb-named-resized", "bomb-named-grayscale", "bomb", "plain-body-larger-than-tmp"])
def test_a_download_that_fills_tmp_leaves_it_empty_for_the_next_picture(swift_s3, bucket, path, name):
    with function(swift_s3, bucket) as run:
        small = run.origin.serve("/pics/small.png", PNG)
        again = run.origin.serve("/pics/again.png", PNG)
        run.origin.serve("/pics/huge.jpg", bytes(TMP_SIZE + (1 << 20)))
        post, _ = run.invoke(small)
        assert post.json() == "Done: small.png", post.body
        assert run.proc.list_tmp() == ["grayscale.png", "resized.png", "small.png"]

        post, out = run.invoke(run.origin.url(path))
        assert post.kind == "error"
        assert post.json() == {"errorMessage": f"write /tmp/{name}: {NO_SPACE}",
                               "errorType": "FileError"}
        assert out == [f"Got a new request: {{{run.origin.url(path)} {bucket}}}",
                       f"Could not download image: write /tmp/{name}: {NO_SPACE}"]
        # The earlier road's files went before the download, its cut-off copy after it.
        assert run.proc.list_tmp() == []
        assert set(run.objects()) == road_keys("small.png")
        assert len(run.rek.requests) == 1

        # The next picture has all of /tmp again.
        post, _ = run.invoke(again)
        assert post.json() == "Done: again.png", post.body
        assert run.proc.list_tmp() == ["again.png", "grayscale.png", "resized.png"]
        objects = run.objects()
        assert set(objects) == road_keys("small.png") | road_keys("again.png")
        assert objects["again.png-thumb.png"] == run.proc.read_tmp("resized.png")


@pytest.mark.parametrize("route, served, answered, status", [
    ("/missing", None, "/missing", "404 Not Found"),
    # A picture as the body of a server error, reached through a redirect: the message names
    # the URL that answered.
    ("/redirect?to=/pics/y.jpg", ("/pics/y.jpg", JPEG, 500), "/pics/y.jpg",
     "500 Internal Server Error"),
    ("/no-location", None, "/no-location", "302 Found"),
], ids=["404-page", "500-with-a-picture", "302-without-location"])
def test_an_error_status_fails_the_download_before_screening(swift_s3, bucket, route, served,
                                                             answered, status):
    with function(swift_s3, bucket) as run:
        if served:
            run.origin.serve(served[0], served[1], status=served[2])
        url = run.origin.url(route)
        post, out = run.invoke(url)
        message = f'Get "{run.origin.url(answered)}": {status}'
        assert post.kind == "error"
        assert post.json() == {"errorMessage": message, "errorType": "RequestError"}
        assert out == [f"Got a new request: {{{url} {bucket}}}",
                       f"Could not download image: {message}"]
        assert run.rek.requests == []
        assert run.proc.list_tmp() == []
        assert run.objects() == {}

        post, _ = run.invoke(run.origin.serve("/pics/next.png", PNG))
        assert post.json() == "Done: next.png", post.body
        assert set(run.objects()) == road_keys("next.png")


def runtime_hosts():
    hosts = ["127.0.0.1", "localhost", "127.0.0.2"]
    own = own_interface_address()
    return hosts + ([own] if own else [])


@pytest.mark.parametrize("host", runtime_hosts())
@pytest.mark.parametrize("via", ["redirect", "direct"])
def test_the_runtime_api_is_never_fetched_and_every_queued_event_is_answered(host, via):
    with function() as run:
        port = run.api.address.rsplit(":", 1)[1]
        target = f"http://{host}:{port}{NEXT_PATH}"
        image = run.origin.url(f"/redirect?to={target}") if via == "redirect" else target
        second = run.origin.url("/body/second.jpg")
        # Both are queued before the first is handled: a download of "next" would swallow the
        # second as its picture, and it would never be answered.
        first_id = run.api.add_event({"Image": image, "Bucket": "b"})
        second_id = run.api.add_event({"Image": second, "Bucket": "b"})
        posts = run.api.wait_posts(2, timeout=TIMEOUT * 2)
        assert [p.request_id for p in posts] == [first_id, second_id]
        assert posts[0].kind == "error"
        document = posts[0].json()
        assert document["errorType"] == "RequestError"
        # A name is refused at each of its addresses; the message names the last one tried.
        address = r"(127\.0\.0\.1|\[::1\])" if host == "localhost" else re.escape(host)
        assert re.fullmatch(rf'Get "{re.escape(target)}": refusing to connect to {address}:{port}: '
                            + re.escape(REFUSED_TEXT), document["errorMessage"]), document
        assert posts[1].kind == "response" and posts[1].json() == "The image cannot be published."
        run.proc.wait_output(f"Could not download image: {document['errorMessage']}\n")
        # The process asked for each invocation once, and now waits for the next.
        run.api.wait_next_count(3)
        time.sleep(0.2)
        assert run.api.next_count == 3
        assert len(run.rek.requests) == 1
        assert run.proc.list_tmp() == ["second.jpg"]


def test_a_redirect_to_the_local_endpoint_is_refused_instead_of_deadlocking():
    with Origin() as origin, Rekognition() as rek:
        rek.default = {"labels": ["Cat"]}
        port = free_port()
        env = base_env(_LAMBDA_SERVER_PORT=str(port), AWS_ENDPOINT_URL_REKOGNITION=rek.url)
        with Bootstrap(env, tmpfs_size=f"{TMP_SIZE // 1024}k") as proc:
            wait_listening(port, proc)
            target = f"http://127.0.0.1:{port}/2015-03-31/functions/function/invocations"
            status, _, body = invoke_local(
                port, {"Image": origin.url(f"/redirect?to={target}"), "Bucket": "b"})
            assert status == 200
            message = f'Get "{target}": refusing to connect to 127.0.0.1:{port}: {REFUSED_TEXT}'
            assert json.loads(body) == {"errorMessage": message, "errorType": "RequestError"}
            proc.wait_output(f"Could not download image: {message}\n")
            status, _, body = invoke_local(port, {"Image": origin.url("/body/next.jpg"), "Bucket": "b"})
            assert (status, body) == (200, b'"The image cannot be published."')
            assert proc.list_tmp() == ["next.jpg"]


def test_a_password_in_an_empty_path_is_masked_in_every_name(swift_s3, bucket):
    secret = "s3cr3t-pw"
    with function(swift_s3, bucket) as run:
        run.origin.serve("/", PNG)
        url = f"http://user:{secret}@{run.origin.address}/"
        name = f"user:***@{run.origin.address}"
        post, out = run.invoke(url)
        assert post.kind == "response" and post.json() == f"Done: {name}", post.body
        assert out == [f"Got a new request: {{http://user:***@{run.origin.address}/ {bucket}}}", "[]"]
        assert run.proc.list_tmp() == ["grayscale.png", "resized.png", name]
        assert set(run.objects()) == road_keys(name)
        # The password itself went where it belongs: into the Authorization header.
        expected = "Basic " + base64.b64encode(f"user:{secret}".encode()).decode()
        assert run.origin.requests[0].headers["authorization"] == expected
        assert secret not in run.proc.stdout + run.proc.stderr
        # The next picture removes the masked scratch file like any other.
        post, _ = run.invoke(run.origin.serve("/pics/next.png", PNG))
        assert post.json() == "Done: next.png"
        assert run.proc.list_tmp() == ["grayscale.png", "next.png", "resized.png"]


@pytest.mark.parametrize("image, shown, cause, requests", [
    # libcurl would fetch the URL cut at the NUL, while the names kept the rest.
    ("/body/a\x00b.jpg", "/body/a\\x00b.jpg", "invalid control character in URL", 0),
    ("/body/a.jpg\r\nX-Forged: 1", "/body/a.jpg\\r\\nX-Forged: 1", "invalid control character in URL", 0),
    ("/body/tab\t\x7f.jpg", "/body/tab\\t\\x7f.jpg", "invalid control character in URL", 0),
], ids=["nul", "line-break", "tab-and-delete"])
def test_a_url_with_control_characters_is_refused_before_any_request(image, shown, cause, requests):
    with function() as run:
        url = run.origin.url(image)
        post, out = run.invoke(url)
        message = f'Get "{run.origin.url(shown)}": {cause}'
        assert post.kind == "error"
        assert post.json() == {"errorMessage": message, "errorType": "RequestError"}
        assert out[-1] == f"Could not download image: {message}"
        assert len(run.origin.requests) == requests
        assert run.proc.list_tmp() == []
        post, _ = run.invoke(run.origin.url("/body/next.jpg"))
        assert post.json() == "The image cannot be published."


def test_a_location_without_a_host_is_refused_and_not_read_as_one():
    with function() as run:
        url = run.origin.url("/redirect?to=http:///x.jpg")
        post, out = run.invoke(url)
        message = 'Get "http:///x.jpg": no Host in request URL'
        assert post.json() == {"errorMessage": message, "errorType": "RequestError"}
        assert out[-1] == f"Could not download image: {message}"
        assert [r.path for r in run.origin.requests] == ["/redirect?to=http:///x.jpg"]
        assert run.proc.list_tmp() == []


def test_an_over_long_url_and_header_get_plain_messages():
    with function() as run:
        url = run.origin.url("/body/x?" + "a" * 1_100_000)
        post, out = run.invoke(url)
        message = post.json()["errorMessage"]
        assert message.startswith(f'Get "{url}": URL and request headers too long: ')
        assert message.endswith(" bytes, at most 1048576")
        assert out[-1] == f"Could not download image: {message}"
        assert run.origin.requests == []

        url = run.origin.url("/long-header?bytes=200000")
        post, out = run.invoke(url)
        message = f'Get "{url}": response header line longer than 102400 bytes'
        assert post.json() == {"errorMessage": message, "errorType": "RequestError"}
        assert run.proc.list_tmp() == []
        post, _ = run.invoke(run.origin.url("/body/next.jpg"))
        assert post.json() == "The image cannot be published."
