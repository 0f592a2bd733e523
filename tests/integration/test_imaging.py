"""The thumbnail and grayscale stages through the real bootstrap: pictures from a local web
server, screened by the Rekognition stand-in, scratch files read from the process's own /tmp."""

import os
import struct
import time

import pytest

from harness import TIMEOUT, Bootstrap, RuntimeApi, runtime_env
from origin import Origin
from rekognition import Rekognition

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()
# A legal progressive JPEG of 101 scans, one more than the decoder takes.
SCANS_101 = open(os.path.join(TESTS, "imaging", "data", "jpeg", "progressive_101_scans.jpg"),
                 "rb").read()


class Run:
    def __init__(self, api, origin, proc):
        self.api, self.origin, self.proc = api, origin, proc

    def invoke(self, path, body, expect_line=None):
        """Serves `body` at `path`, invokes once; gives the post and the stdout it wrote."""
        url = self.origin.serve(path, body)
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": "bucket"})
        post = self.api.wait_posts(n)[n - 1]
        # Lines are written before the answer but may still be in the pipe.
        deadline = time.monotonic() + TIMEOUT
        while expect_line and expect_line.encode() not in self.proc.stdout_bytes[before:]:
            assert time.monotonic() < deadline, self.proc.stdout
            time.sleep(0.01)
        return post, self.proc.stdout_bytes[before:].decode(errors="replace")


@pytest.fixture
def run():
    with Rekognition() as rek, RuntimeApi() as api, Origin() as origin, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url)) as proc:
        yield Run(api, origin, proc)


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", data[:32]
    return struct.unpack(">IIBB", data[16:26])


@pytest.mark.parametrize("body", [b"this is a text file, not a picture\n", b""],
                         ids=["text", "empty"])
def test_files_that_are_no_picture_fail_the_thumbnail_stage(run, body):
    line = "Resize failed: image: unknown format\n"
    post, out = run.invoke("/pics/photo.jpg", body, expect_line=line)
    assert post.kind == "error"
    assert post.json() == {"errorMessage": "image: unknown format", "errorType": "ImageError"}
    assert line in out
    # The thumbnail file was created before decoding and stays behind, empty.
    assert run.proc.read_tmp("resized.png") == b""
    assert "Grayscale conversion failed" not in run.proc.stdout


def test_progressive_jpeg_of_too_many_scans_fails_the_thumbnail_stage(run):
    message = "unsupported JPEG feature: more than 100 scans"
    line = "Resize failed: %s\n" % message
    post, out = run.invoke("/pics/scans.jpg", SCANS_101, expect_line=line)
    assert post.json() == {"errorMessage": message, "errorType": "ImageError"}
    assert line in out
    assert "Grayscale conversion failed" not in run.proc.stdout
    # The process goes on serving.
    run.invoke("/pics/dog.png", PNG)
    assert png_header(run.proc.read_tmp("grayscale.png")) == (400, 400, 8, 0)


def test_picture_named_like_the_thumbnail_is_read_before_it_is_overwritten(run):
    run.invoke("/pics/resized.png", PNG)
    assert png_header(run.proc.read_tmp("resized.png")) == (400, 400, 8, 6)
    assert png_header(run.proc.read_tmp("grayscale.png")) == (400, 400, 8, 0)
    assert "Resize failed" not in run.proc.stdout


@pytest.mark.parametrize("scratch, prefix", [("resized.png", "Resize failed"),
                                             ("grayscale.png", "Grayscale conversion failed")])
def test_scratch_file_that_cannot_be_written_fails_its_stage(run, scratch, prefix):
    os.mkdir(run.proc.tmp_path(scratch))
    message = "create /tmp/%s: Is a directory" % scratch
    post, out = run.invoke("/pics/dog.png", PNG, expect_line=prefix + ": ")
    assert post.kind == "error" and post.json()["errorMessage"] == message
    assert "%s: %s\n" % (prefix, message) in out
