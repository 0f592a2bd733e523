"""A scratch directory that runs out of room: the process gets a private /tmp so small that one
stage's file does not fit (the download, the thumbnail or the grayscale copy). That stage must
report the write failure as its own, nothing of that invocation may be published (least of all
an earlier invocation's thumbnail under the new name), and the next picture must go through.

The sizes come from a first run in a roomy /tmp, so the room is cut to fit each variant."""

import contextlib
import os
import sys

import pytest

from harness import FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env
from noise_png import noise_png

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import swift_s3  # noqa: E402,F401  (the session-wide server fixture)

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "imaging", "data")
SMALL = open(os.path.join(DATA, "pngsuite", "basn6a08.png"), "rb").read()
PAGE = os.sysconf("SC_PAGE_SIZE")  # tmpfs charges whole pages
NO_SPACE = "No space left on device"


BIG = noise_png(400, 400)  # copied pixel for pixel into the thumbnail


def pages(size):
    return -(-size // PAGE) * PAGE


class Peers:
    def __init__(self, swift, bucket):
        self.swift, self.bucket = swift, bucket
        self.origin = Origin()
        self.urls = {name: self.origin.serve("/pics/" + name, data)
                     for name, data in (("small.png", SMALL), ("again.png", SMALL),
                                        ("big.png", BIG))}

    @contextlib.contextmanager
    def process(self, tmpfs_size):
        with RuntimeApi() as api, \
                Rekognition(access_key=self.swift.info["access_key"],
                            secret_key=self.swift.info["secret_key"]) as rek, \
                Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                                      **self.swift.env()), tmpfs_size=tmpfs_size) as proc:
            def invoke(name):
                before = len(proc.stdout_bytes)
                n = len(api.posts) + 1
                api.add_event({"Image": self.urls[name], "Bucket": self.bucket})
                post = api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
                return post, proc.stdout_bytes[before:].decode(errors="replace")
            yield proc, invoke

    def objects(self):
        return self.swift.objects(self.bucket)

    def clear(self):
        client = self.swift.client()
        for key in self.objects():
            client.delete_object(Bucket=self.bucket, Key=key)


@pytest.fixture(scope="module")
def peers(swift_s3):
    swift_s3.create_bucket("full-scratch")
    p = Peers(swift_s3, "full-scratch")
    yield p
    p.origin.close()


@pytest.fixture(scope="module")
def sizes(peers):
    """Scratch file sizes of the small and the big picture, from a roomy /tmp."""
    found = {}
    with peers.process("64m") as (proc, invoke):
        for name in ("small.png", "big.png"):
            post, out = invoke(name)
            assert post.kind == "response", (post.body, out)
            found[name] = {f: os.path.getsize(proc.tmp_path(f))
                           for f in (name, "resized.png", "grayscale.png")}
    peers.clear()
    return found


def room(sizes, variant):
    """A /tmp that holds the small picture's road, and the big one's up to the file that
    must not fit, of which it gets half."""
    small, big = sizes["small.png"], sizes["big.png"]
    small_road = sum(pages(v) for v in small.values())
    kept_gray = pages(small["grayscale.png"])  # the small road's copy stays until overwritten
    return {
        # The small picture itself is removed before the big one is fetched.
        "download": small_road + pages(big["big.png"]) // 2,
        "resize": max(small_road,
                      kept_gray + pages(big["big.png"]) + pages(big["resized.png"]) // 2),
        "grayscale": max(small_road, pages(big["big.png"]) + pages(big["resized.png"]) +
                         kept_gray + pages(big["grayscale.png"]) // 2),
    }[variant]


@pytest.mark.parametrize("variant, prefix, path", [
    ("download", "Could not download image", "/tmp/big.png"),
    ("resize", "Resize failed", "/tmp/resized.png"),
    ("grayscale", "Grayscale conversion failed", "/tmp/grayscale.png"),
])
def test_stage_whose_file_does_not_fit_fails_and_nothing_stale_is_published(
        peers, sizes, variant, prefix, path):
    peers.clear()
    with peers.process(f"{room(sizes, variant) // 1024}k") as (proc, invoke):
        post, out = invoke("small.png")
        assert post.kind == "response" and post.json() == "Done: small.png", (post.body, out)
        published = peers.objects()
        assert published == {"small.png-thumb.png": proc.read_tmp("resized.png"),
                             "small.png-gray.png": proc.read_tmp("grayscale.png")}

        post, out = invoke("big.png")
        assert post.kind == "error", (post.body, out)
        message = post.json()["errorMessage"]
        assert NO_SPACE in message and path in message, message
        # The stage's line is written before the answer, but may still be in the pipe.
        proc.wait_output(prefix + ": " + message + "\n")
        # Neither the earlier thumbnail nor a cut-off one went up under the new name.
        assert peers.objects() == published

        # The room comes back with the next picture: its road is whole again.
        post, out = invoke("again.png")
        assert post.kind == "response" and post.json() == "Done: again.png", (post.body, out)
        objects = peers.objects()
        assert objects["again.png-thumb.png"] == proc.read_tmp("resized.png")
        assert objects["again.png-gray.png"] == proc.read_tmp("grayscale.png")
        assert set(objects) == set(published) | {"again.png-thumb.png", "again.png-gray.png"}
