"""Damaged pictures of each kind that is screened through a copy (a file over 5,242,880 bytes,
a side over 10,000 or under 80 pixels), JPEG and PNG, cut short or with a run of their
compressed pixels overwritten, through the real bootstrap: each invocation is answered with the
error the stages give that file, and the same process then serves the next event in full."""

import contextlib
import functools
import io
import os
import random
import subprocess
import sys
import tempfile
import time

import pytest
from PIL import Image

from damage import cut, overwritten
from harness import BUILD_DIR, FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOOD = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.jpg"), "rb").read()
TOOL = os.path.join(BUILD_DIR, "tests", "imaging", "imaging_convert_tool")
LIMIT = 5_242_880
COULD_NOT = "Could not perform image recognition: "


def photo(size, seed, noise):
    """Two crossing gradients under seeded noise of `noise` / 255: detail everywhere, so the
    copy's JPEG grows past a few kilobytes long before the damage is reached."""
    rng = random.Random(seed)
    across = Image.linear_gradient("L").rotate(90).resize(size)
    down = Image.linear_gradient("L").resize(size)
    base = Image.merge("RGB", (across, down, Image.new("L", size, 128)))
    grain = Image.frombytes("RGB", size, rng.randbytes(size[0] * size[1] * 3))
    return Image.blend(base, grain, noise / 255)


def encoded(picture, fmt, **options):
    out = io.BytesIO()
    picture.save(out, fmt, **options)
    return out.getvalue()


# name: (the copy's reason, the intact file)
PICTURES = {
    "wide.jpg": ("side over 10,000", lambda: encoded(photo((10200, 300), 1, 60), "JPEG",
                                                     quality=90)),
    "wide.png": ("side over 10,000", lambda: encoded(photo((10200, 300), 2, 8), "PNG")),
    "low.jpg": ("side under 80", lambda: encoded(photo((600, 60), 3, 60), "JPEG", quality=90)),
    "low.png": ("side under 80", lambda: encoded(photo((600, 60), 4, 60), "PNG")),
    "tiny.jpg": ("side under 80", lambda: encoded(photo((76, 36), 5, 60), "JPEG", quality=90)),
    "tiny.png": ("side under 80", lambda: encoded(photo((76, 36), 6, 60), "PNG")),
    # 6.2 MB and 6.5 MB: still over 5,242,880 bytes when cut at nine tenths.
    "big.jpg": ("over 5 MB", lambda: encoded(photo((3300, 2400), 7, 90), "JPEG", quality=95)),
    "big.png": ("over 5 MB", lambda: encoded(photo((1800, 1200), 8, 30), "PNG",
                                             compress_level=0)),
}

DAMAGES = {
    "cut-early": lambda data: cut(data, 0.02),
    "cut-third": lambda data: cut(data, 1 / 3),
    "cut-two-thirds": lambda data: cut(data, 2 / 3),
    "cut-nine-tenths": lambda data: cut(data, 0.9),
    "zeroed-4k": lambda data: overwritten(data, 0.3, 4096),
    "markers": lambda data: overwritten(data, 0.5, 16, 0xFF),  # 0xFF bytes: a JPEG's markers
}

# The files over 5 MB take seconds each under the sanitizers: only a few of their cases.
CASES = [(name, damage) for name in PICTURES if not name.startswith("big.")
         for damage in DAMAGES if damage != "cut-nine-tenths"]
CASES += [("big.jpg", "cut-nine-tenths"), ("big.jpg", "zeroed-4k"),
          ("big.png", "cut-nine-tenths"), ("big.png", "zeroed-4k")]


@functools.lru_cache(maxsize=None)
def intact(name):
    return PICTURES[name][1]()


def damaged(name, damage):
    data = DAMAGES[damage](intact(name))
    # Each case must stay in its picture's class: a cut file over 5 MB must still be over it.
    assert (len(data) > LIMIT) == (PICTURES[name][0] == "over 5 MB"), (name, len(data))
    return data


def serial_failure(name, picture):
    """The error the thumbnail stage alone gives `picture` (imaging_convert_tool)."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, name)
        with open(src, "wb") as f:
            f.write(picture)
        done = subprocess.run([TOOL, src, os.path.join(d, "resized.png"),
                               os.path.join(d, "grayscale.png")],
                              stdout=subprocess.PIPE, text=True, check=False)
    assert done.returncode == 1 and done.stdout.startswith("Resize failed: "), \
        f"the stages take this damaged {name}: {done.stdout!r}"
    return done.stdout[len("Resize failed: "):].rstrip("\n")


class Road:
    def __init__(self, api, origin, rek, proc):
        self.api, self.origin, self.rek, self.proc = api, origin, rek, proc

    def invoke(self, name, picture, bucket):
        """One invocation; the post and what it wrote to standard output. Fails at once, with
        the end of its standard error, when the process ends instead of answering."""
        url = self.origin.serve("/pics/" + name, picture)
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": bucket})
        # Large pictures take seconds under the sanitizers.
        deadline = time.monotonic() + TIMEOUT * 6
        while len(self.api.posts) < n:
            if self.proc.returncode is not None:
                pytest.fail(f"the bootstrap ended ({self.proc.returncode}) on {name} instead of "
                            f"answering; standard error ends:\n{self.proc.stderr[-3000:]}")
            assert time.monotonic() < deadline, f"no answer for {name}"
            time.sleep(0.01)
        post = self.api.posts[n - 1]
        if post.kind == "error":
            self.proc.wait_output(post.json()["errorMessage"] + "\n")
        return url, post, self.proc.stdout_bytes[before:].decode(errors="replace")


@contextlib.contextmanager
def road_with(swift):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift.info["access_key"],
                        secret_key=swift.info["secret_key"]) as rek, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift.env()),
                      tmpfs_size="64m") as proc:
        yield Road(api, origin, rek, proc)


@pytest.mark.parametrize("name, damage", CASES, ids=[f"{n}-{d}" for n, d in CASES])
def test_damaged_picture_on_the_copy_path_fails_and_the_next_event_is_served(swift_s3, bucket,
                                                                           name, damage):
    picture = damaged(name, damage)
    message = serial_failure(name, picture)
    with road_with(swift_s3) as road:
        url, post, out = road.invoke(name, picture, bucket)
        assert post.kind == "error" and post.json()["errorMessage"] == message, (post.body, out)
        head = f"Got a new request: {{{url} {bucket}}}\n"
        tail = f"Resize failed: {message}\n"
        assert out.startswith(head) and out.endswith(tail), out
        screening = out[len(head):-len(tail)]
        if screening.startswith(COULD_NOT):
            # The copy could not be made: the picture passes on unscreened, as the label call's
            # failures do.
            assert screening.endswith("\n[]\n") and screening.count("\n") == 2, screening
            assert road.rek.requests == []
        else:
            # A copy was made after all: the service took it.
            assert screening == "[]\n", screening
            assert [call.verdict for call in road.rek.requests] == ["ok"]
        assert swift_s3.objects(bucket) == {}

        pid = road.proc.pid
        url, post, out = road.invoke("dog.jpg", GOOD, bucket)
        assert road.proc.pid == pid and road.proc.returncode is None
        assert post.kind == "response" and post.json() == "Done: dog.jpg", (post.body, out)
        assert out == f"Got a new request: {{{url} {bucket}}}\n[]\n"
        assert set(swift_s3.objects(bucket)) == {"dog.jpg-thumb.png", "dog.jpg-gray.png"}
