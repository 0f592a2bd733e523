"""The whole road through the real bootstrap: the stand-in Runtime API hands over an event, the
picture comes from a local web server, the Rekognition stand-in screens it, and both derived
PNGs land in a real S3 server (OpenStack Swift with s3api), read back with boto3."""

import os
import re
import sys
import time

import pytest

from harness import FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from s3_fault_proxy import S3FaultProxy  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JPEG = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.jpg"), "rb").read()
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()
PNG_OTHER = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn2c16.png"), "rb").read()
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
REFUSED = "The image cannot be published."


class Road:
    def __init__(self, api, origin, rek, s3, proxy, proc):
        self.api, self.origin, self.rek, self.s3, self.proxy, self.proc = \
            api, origin, rek, s3, proxy, proc

    def invoke(self, url, bucket, *, headers=None, ending=None):
        """One invocation; gives its post and the standard output it wrote, up to `ending` (by
        default the error message of a failure). `headers` go with the event."""
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": bucket}, headers=headers)
        post = self.api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
        # The handler writes its failure line before it answers; it may still be in the pipe.
        if ending is None:
            ending = post.json()["errorMessage"] + "\n" if post.kind == "error" else ""
        deadline = time.monotonic() + TIMEOUT
        while True:
            out = self.proc.stdout_bytes[before:].decode(errors="replace")
            if ending in out or time.monotonic() > deadline:
                return post, out
            time.sleep(0.01)

    def objects(self, bucket):
        return self.s3.objects(bucket)


@pytest.fixture
def road(swift_s3):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek, \
            S3FaultProxy(swift_s3.endpoint) as proxy, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                                  **swift_s3.env(endpoint=proxy.endpoint))) as proc:
        yield Road(api, origin, rek, swift_s3, proxy, proc)


@pytest.mark.parametrize("path, picture", [("/pics/dog.jpg", JPEG), ("/pics/dog.png", PNG)],
                         ids=["jpeg", "png"])
def test_accepted_picture_ends_as_two_objects(road, bucket, path, picture):
    road.origin.serve(path, picture)
    basename = path.rsplit("/", 1)[1]
    post, out = road.invoke(road.origin.url(path), bucket)
    assert post.kind == "response" and post.json() == "Done: " + basename, (post.body, out)
    resized, gray = road.proc.read_tmp("resized.png"), road.proc.read_tmp("grayscale.png")
    assert resized.startswith(PNG_SIGNATURE) and gray.startswith(PNG_SIGNATURE)
    assert road.objects(bucket) == {basename + "-thumb.png": resized, basename + "-gray.png": gray}
    assert [r.operation for r in road.proxy.requests] == ["PutObject", "PutObject"]
    assert [r.key for r in road.proxy.requests] == [basename + "-thumb.png", basename + "-gray.png"]
    assert "Upload failed" not in out


def test_refused_picture_stores_nothing(road, bucket):
    road.origin.serve("/pics/cat.png", PNG)
    road.rek.script(labels=["Animal", "Cat"])
    post, out = road.invoke(road.origin.url("/pics/cat.png"), bucket)
    assert post.kind == "response" and post.json() == REFUSED
    assert road.objects(bucket) == {}
    assert road.proxy.requests == []


def test_missing_bucket_fails_the_first_upload_and_skips_the_second(road):
    road.origin.serve("/pics/dog.png", PNG)
    post, out = road.invoke(road.origin.url("/pics/dog.png"), "no-such-bucket")
    assert post.kind == "error"
    entries = [m.group(0) for m in re.finditer(r"^Upload failed: .*\n(?:\t.*\n)*", out, re.M)]
    assert len(entries) == 1, out
    assert re.fullmatch(r"Upload failed: NoSuchBucket: The specified bucket does not exist\.\n"
                        r"\tstatus code: 404, request id: (tx[0-9a-f-]+), host id: \1\n",
                        entries[0]), entries[0]
    assert post.json()["errorMessage"] == entries[0][len("Upload failed: "):-1]
    assert [r.key for r in road.proxy.requests] == ["dog.png-thumb.png"]


def test_second_invocation_with_the_same_url_replaces_both_objects(road, bucket):
    url = road.origin.url("/pics/same.png")
    road.origin.serve("/pics/same.png", PNG)
    assert road.invoke(url, bucket)[0].json() == "Done: same.png"
    first = road.objects(bucket)
    road.origin.serve("/pics/same.png", PNG_OTHER)
    assert road.invoke(url, bucket)[0].json() == "Done: same.png"
    second = road.objects(bucket)
    assert set(second) == {"same.png-thumb.png", "same.png-gray.png"}
    assert second["same.png-thumb.png"] != first["same.png-thumb.png"]
    assert second == {"same.png-thumb.png": road.proc.read_tmp("resized.png"),
                      "same.png-gray.png": road.proc.read_tmp("grayscale.png")}


def test_base_name_with_query_characters_is_the_exact_key(road, bucket):
    road.origin.serve("/pics/a%25b.png", PNG)
    basename = "a%25b.png?size=2&x=%41"
    post, out = road.invoke(road.origin.url("/pics/" + basename), bucket)
    assert post.kind == "response" and post.json() == "Done: " + basename, (post.body, out)
    assert set(road.objects(bucket)) == {basename + "-thumb.png", basename + "-gray.png"}


def test_throttled_upload_is_retried_within_the_invocation(road, bucket):
    road.origin.serve("/pics/dog.png", PNG)
    road.proxy.fail(lambda r: r.key == "dog.png-thumb.png", 503, "SlowDown", times=2)
    post, out = road.invoke(road.origin.url("/pics/dog.png"), bucket)
    assert post.kind == "response" and post.json() == "Done: dog.png", (post.body, out)
    assert [r.key for r in road.proxy.requests] == ["dog.png-thumb.png"] * 3 + ["dog.png-gray.png"]
    assert set(road.objects(bucket)) == {"dog.png-thumb.png", "dog.png-gray.png"}


def test_failed_second_upload_leaves_the_thumbnail_in_place(road, bucket):
    road.origin.serve("/pics/dog.png", PNG)
    road.proxy.fail(lambda r: r.key == "dog.png-gray.png", 403, "AccessDenied")
    post, out = road.invoke(road.origin.url("/pics/dog.png"), bucket)
    assert post.kind == "error"
    assert ("Upload failed: AccessDenied: Injected fault.\n\tstatus code: 403, request id: "
            "PROXYREQ, host id: PROXYHOST\n") in out
    assert post.json()["errorType"] == "AccessDenied"
    assert road.objects(bucket) == {"dog.png-thumb.png": road.proc.read_tmp("resized.png")}


def test_the_trace_header_goes_with_every_aws_call_of_its_invocation(road, bucket):
    road.origin.serve("/pics/dog.png", PNG)
    trace = "Root=1-5759e988-bd862e3fe1be46a994272793;Parent=53995c3f42cd8ad8;Sampled=1"
    post, out = road.invoke(road.origin.url("/pics/dog.png"), bucket,
                            headers={"Lambda-Runtime-Trace-Id": trace})
    assert post.json() == "Done: dog.png", (post.body, out)
    assert [c.headers.get("x-amzn-trace-id") for c in road.rek.requests] == [trace]
    assert [r.headers.get("x-amzn-trace-id") for r in road.proxy.requests] == [trace, trace]
    # The next invocation has none, and sends none.
    post, out = road.invoke(road.origin.url("/pics/dog.png"), bucket,
                            headers={"Lambda-Runtime-Trace-Id": None})
    assert post.json() == "Done: dog.png", (post.body, out)
    assert [c.headers.get("x-amzn-trace-id") for c in road.rek.requests] == [trace, None]
    assert [r.headers.get("x-amzn-trace-id") for r in road.proxy.requests] == [trace] * 2 + [None] * 2


def test_an_s3_message_is_escaped_in_the_log_and_whole_in_the_answer(road, bucket):
    road.origin.serve("/pics/dog.png", PNG)
    road.proxy.fail(lambda r: r.key == "dog.png-thumb.png", 403, "AccessDenied",
                    message="Denied\nDone: forged")
    logged = ("Upload failed: AccessDenied: Denied\\nDone: forged\n\tstatus code: 403, "
              "request id: PROXYREQ, host id: PROXYHOST\n")
    post, out = road.invoke(road.origin.url("/pics/dog.png"), bucket, ending=logged)
    assert out.endswith(logged), out
    assert post.json()["errorMessage"] == ("AccessDenied: Denied\nDone: forged\n\tstatus code: "
                                           "403, request id: PROXYREQ, host id: PROXYHOST")
