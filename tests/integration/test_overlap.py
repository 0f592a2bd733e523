"""The picture work runs while the label call is in flight, and nothing of it shows: through the
real bootstrap, every answer, log line, scratch file and stored object is what the stages give
run one after another. The reference files come from the serial stages themselves
(imaging_convert_tool: Resize, then Grayscale reading the thumbnail file back); the label call
is slowed down so the work really happens beside it."""

import concurrent.futures
import contextlib
import os
import subprocess
import sys
import tempfile
import threading
import time

import pytest

from harness import BUILD_DIR, FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env
from noise_png import noise_png

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from s3_fault_proxy import S3FaultProxy  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TESTS, "imaging", "data")
JPEG = open(os.path.join(DATA, "jpeg", "testorig.jpg"), "rb").read()
PNG = open(os.path.join(DATA, "pngsuite", "basn6a08.png"), "rb").read()  # partial alpha
OTHER = open(os.path.join(DATA, "pngsuite", "basn2c16.png"), "rb").read()
BIG = noise_png(400, 400)  # a thumbnail as large as a thumbnail gets
TOOL = os.path.join(BUILD_DIR, "tests", "imaging", "imaging_convert_tool")
LABEL_DELAY = 0.3
PAGE = os.sysconf("SC_PAGE_SIZE")


def serial(picture, name="picture.png"):
    """(resized.png, grayscale.png) as the serial stages make them from `picture` stored as
    `name`; a file a stage did not make is None."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, name)
        resized, gray = os.path.join(d, "resized.png"), os.path.join(d, "grayscale.png")
        with open(src, "wb") as f:
            f.write(picture)
        # As the download leaves it: the function's own, which the stages may replace.
        os.setxattr(src, "user.image-pipeline", b"")
        subprocess.run([TOOL, src, resized, gray], stdout=subprocess.DEVNULL, check=False)

        def read(path):
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()
        return read(resized), read(gray)


class Road:
    def __init__(self, api, origin, rek, proxy, proc, swift):
        self.api, self.origin, self.rek, self.proxy, self.proc, self.swift = \
            api, origin, rek, proxy, proc, swift

    def invoke(self, name, picture, bucket, labels=("Dog",)):
        """Serves `picture` as /pics/NAME and invokes once with a slow label call; gives the
        URL, the post and everything the invocation wrote to standard output."""
        url = self.origin.serve("/pics/" + name, picture)
        self.rek.script(labels=list(labels))
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": bucket})
        post = self.api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
        # The handler writes its failure line before it answers; it may still be in the pipe.
        if post.kind == "error":
            self.proc.wait_output(post.json()["errorMessage"] + "\n")
        return url, post, self.proc.stdout_bytes[before:].decode(errors="replace")

    def invoke_held(self, name, picture, bucket, labels=("Dog",)):
        """As invoke, but the label answer is held back until the picture work has had time to
        finish; also gives the scratch files as they were while the answer was held."""
        hold = self.rek.hold = threading.Event()
        count = len(self.rek.requests)
        try:
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                result = pool.submit(self.invoke, name, picture, bucket, labels)
                deadline = time.monotonic() + TIMEOUT
                while len(self.rek.requests) == count:
                    assert time.monotonic() < deadline and not result.done(), "no label call"
                    time.sleep(0.005)
                time.sleep(0.5)  # the work on a 400 x 400 picture is long done by now
                during = self.tmp()
                hold.set()
                return (*result.result(), during)
        finally:
            hold.set()
            self.rek.hold = None

    def tmp(self):
        return {name: self.proc.read_tmp(name) for name in self.proc.list_tmp()}

    def objects(self, bucket):
        return self.swift.objects(bucket)


@contextlib.contextmanager
def road_with(swift, tmpfs_size="64m"):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift.info["access_key"],
                        secret_key=swift.info["secret_key"]) as rek, \
            S3FaultProxy(swift.endpoint) as proxy, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                                  **swift.env(endpoint=proxy.endpoint)),
                      tmpfs_size=tmpfs_size) as proc:
        rek.delay = LABEL_DELAY
        yield Road(api, origin, rek, proxy, proc, swift)


@pytest.fixture
def road(swift_s3):
    with road_with(swift_s3) as r:
        yield r


@pytest.mark.parametrize("name, picture", [("dog.jpg", JPEG), ("dog.png", PNG), ("big.png", BIG)],
                         ids=["jpeg", "png-alpha", "png-noise"])
def test_accepted_picture_gives_the_serial_files_lines_and_objects(road, bucket, name, picture):
    resized, gray = serial(picture)
    url, post, out = road.invoke(name, picture, bucket, labels=["Dog", "Pet"])
    assert post.kind == "response" and post.json() == "Done: " + name, (post.body, out)
    assert out == f"Got a new request: {{{url} {bucket}}}\n[Dog Pet]\n"
    assert road.tmp() == {name: picture, "resized.png": resized, "grayscale.png": gray}
    assert road.objects(bucket) == {name + "-thumb.png": resized, name + "-gray.png": gray}
    assert [r.key for r in road.proxy.requests] == [name + "-thumb.png", name + "-gray.png"]


# Scratch files from the invocation before, where a clean-up before the download leaves them,
# must not change while the label call is in flight: the work writes no file.
def unchanged_while_held(earlier, during):
    for scratch in ("resized.png", "grayscale.png"):
        assert scratch not in during or during[scratch] == earlier[scratch], scratch


def test_accepted_picture_writes_its_files_only_after_the_label_call(road, bucket):
    road.invoke("first.png", PNG, bucket)
    earlier = road.tmp()
    url, post, out, during = road.invoke_held("second.png", BIG, bucket)
    assert during["second.png"] == BIG
    unchanged_while_held(earlier, during)
    assert post.json() == "Done: second.png"
    resized, gray = serial(BIG)
    assert road.tmp() == dict(during, **{"resized.png": resized, "grayscale.png": gray})


def test_refused_picture_leaves_the_earlier_files_as_they_were(road, bucket):
    road.invoke("dog.png", PNG, bucket)
    earlier, stored = road.tmp(), road.objects(bucket)
    url, post, out, during = road.invoke_held("cat.png", BIG, bucket, labels=["Animal", "Cat"])
    assert post.kind == "response" and post.json() == "The image cannot be published."
    assert out == f"Got a new request: {{{url} {bucket}}}\n[Animal Cat]\n"
    unchanged_while_held(earlier, during)
    assert during["cat.png"] == BIG
    assert road.tmp() == during
    assert road.objects(bucket) == stored


def test_undecodable_picture_fails_resize_with_an_empty_thumbnail_file(road, bucket):
    road.invoke("dog.png", PNG, bucket)
    earlier = road.tmp()
    body = b"this is a text file, not a picture\n"
    url, post, out, during = road.invoke_held("photo.jpg", body, bucket)
    assert post.kind == "error"
    assert post.json() == {"errorMessage": "image: unknown format", "errorType": "ImageError"}
    assert out == (f"Got a new request: {{{url} {bucket}}}\n[Dog]\n"
                   "Resize failed: image: unknown format\n")
    unchanged_while_held(earlier, during)
    # Created before the decoding, as the stage does; nothing else is touched.
    assert road.tmp() == dict(during, **{"resized.png": b""})
    assert set(road.objects(bucket)) == {"dog.png-thumb.png", "dog.png-gray.png"}


def test_an_uncreatable_thumbnail_file_wins_over_a_failed_decoding(road, bucket):
    os.mkdir(road.proc.tmp_path("resized.png"))
    url, post, out = road.invoke("photo.jpg", b"not a picture", bucket)
    message = "create /tmp/resized.png: Is a directory"
    assert post.kind == "error" and post.json()["errorMessage"] == message
    assert out.endswith(f"[Dog]\nResize failed: {message}\n")


@pytest.mark.parametrize("picture", [PNG, b"garbage"], ids=["png", "undecodable"])
def test_picture_named_like_the_thumbnail_is_decoded_before_it_is_overwritten(road, bucket,
                                                                              picture):
    resized, gray = serial(picture, name="resized.png")
    url, post, out = road.invoke("resized.png", picture, bucket)
    assert road.proc.read_tmp("resized.png") == resized
    if gray is None:
        # The file stays the picture: it is created only once the picture has been read.
        assert resized == picture
        assert post.kind == "error" and out.endswith("Resize failed: image: unknown format\n")
        assert "grayscale.png" not in road.proc.list_tmp()
    else:
        assert post.json() == "Done: resized.png", (post.body, out)
        assert road.proc.read_tmp("grayscale.png") == gray
        assert road.objects(bucket) == {"resized.png-thumb.png": resized,
                                        "resized.png-gray.png": gray}


def test_failing_first_upload_skips_the_gray_upload(road, bucket):
    resized, gray = serial(PNG)
    road.proxy.fail(lambda r: r.key == "dog.png-thumb.png", 403, "AccessDenied")
    url, post, out = road.invoke("dog.png", PNG, bucket)
    assert post.kind == "error" and post.json()["errorType"] == "AccessDenied"
    assert out == (f"Got a new request: {{{url} {bucket}}}\n[Dog]\n"
                   "Upload failed: AccessDenied: Injected fault.\n\tstatus code: 403, request id: "
                   "PROXYREQ, host id: PROXYHOST\n")
    assert [r.key for r in road.proxy.requests] == ["dog.png-thumb.png"]
    assert road.tmp() == {"dog.png": PNG, "resized.png": resized, "grayscale.png": gray}
    assert road.objects(bucket) == {}


def pages(size):
    return -(-size // PAGE) * PAGE


@pytest.mark.parametrize("scratch, prefix", [("resized.png", "Resize failed"),
                                             ("grayscale.png", "Grayscale conversion failed")])
def test_full_scratch_leaves_the_serial_cut_off_file(swift_s3, bucket, scratch, prefix):
    resized, gray = serial(BIG)
    # Room for the picture, the files before `scratch`, and half of `scratch`.
    before = {"resized.png": [BIG], "grayscale.png": [BIG, resized]}[scratch]
    whole = {"resized.png": resized, "grayscale.png": gray}[scratch]
    room = sum(pages(len(f)) for f in before) + pages(len(whole)) // 2
    with road_with(swift_s3, tmpfs_size=f"{room // 1024}k") as road:
        url, post, out = road.invoke("big.png", BIG, bucket)
        message = f"write /tmp/{scratch}: No space left on device"
        assert post.kind == "error" and post.json()["errorMessage"] == message, (post.body, out)
        assert out == f"Got a new request: {{{url} {bucket}}}\n[Dog]\n{prefix}: {message}\n"
        cut = road.proc.read_tmp(scratch)
        assert 0 < len(cut) < len(whole) and whole.startswith(cut)
        expected = {"big.png": BIG, scratch: cut}
        if scratch == "grayscale.png":
            expected["resized.png"] = resized
        assert road.tmp() == expected
        assert road.objects(bucket) == {}
