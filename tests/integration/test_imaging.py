"""The thumbnail and grayscale stages through the real bootstrap: pictures from a local web
server, screened by the Rekognition stand-in, scratch files read from the process's own /tmp."""

import contextlib
import os
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from harness import TIMEOUT, Bootstrap, RuntimeApi, runtime_env
from rekognition import Rekognition

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()


class Pictures:
    """A web server answering every GET with the bytes set for its path."""

    def __init__(self):
        self.files = {}
        pictures = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                body = pictures.files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self._server.server_address[1], path)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class Run:
    def __init__(self, api, pictures, proc):
        self.api, self.pictures, self.proc = api, pictures, proc

    def invoke(self, path, body, expect_line=None):
        """Serves `body` at `path`, invokes once; gives the post and the stdout it wrote."""
        self.pictures.files[path] = body
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": self.pictures.url(path), "Bucket": "bucket"})
        post = self.api.wait_posts(n)[n - 1]
        # Lines are written before the answer but may still be in the pipe.
        deadline = time.monotonic() + TIMEOUT
        while expect_line and expect_line.encode() not in self.proc.stdout_bytes[before:]:
            assert time.monotonic() < deadline, self.proc.stdout
            time.sleep(0.01)
        return post, self.proc.stdout_bytes[before:].decode(errors="replace")


@pytest.fixture
def run():
    with Rekognition() as rek, RuntimeApi() as api, contextlib.closing(Pictures()) as pictures, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url)) as proc:
        yield Run(api, pictures, proc)


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", data[:32]
    return struct.unpack(">IIBB", data[16:26])


@pytest.mark.parametrize("body", [b"this is a text file, not a picture\n", b""])
def test_files_that_are_no_picture_fail_the_thumbnail_stage(run, body):
    line = "Resize failed: image: unknown format\n"
    post, out = run.invoke("/pics/photo.jpg", body, expect_line=line)
    assert post.kind == "error"
    assert post.json() == {"errorMessage": "image: unknown format", "errorType": "ImageError"}
    assert line in out
    # The thumbnail file was created before decoding and stays behind, empty.
    assert run.proc.read_tmp("resized.png") == b""
    assert "Grayscale conversion failed" not in run.proc.stdout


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
