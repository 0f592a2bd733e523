"""Screening pictures beyond the service's limits for inline images (over 5,242,880 bytes, a side
over 10,000 or under 80 pixels) through a JPEG copy, with the real bootstrap against the
Rekognition stand-in, which refuses such pictures as the service does and labels by content."""

import contextlib
import io
import json
import os
import time
import urllib.request

import pytest
from PIL import Image

from harness import TIMEOUT, Bootstrap, RuntimeApi, runtime_env, status_kib
from origin import Origin, pattern
from rekognition import ACCESS_KEY, SECRET_KEY, Rekognition

REFUSED = "The image cannot be published."
CHELSEA = os.path.join(os.path.dirname(__file__), "data", "chelsea.png")  # scikit-image's cat (data/README)
LIMIT = 5_242_880


def signature(picture):
    """The picture reduced to 8 x 8 gray: what is left of it at any size, aspect or encoding."""
    return list(picture.convert("L").resize((8, 8), Image.BOX).getdata())


CAT = signature(Image.open(CHELSEA))


def cat_labeller(image):
    """Labels like a service that knows this one cat: "Cat" for any copy of it."""
    seen = signature(Image.open(io.BytesIO(image)))
    distance = sum(abs(a - b) for a, b in zip(seen, CAT)) / len(CAT)
    return ["Animal", "Cat"] if distance < 12 else ["Dog"]


def encoded(picture, fmt, **options):
    out = io.BytesIO()
    picture.save(out, fmt, **options)
    return out.getvalue()


def noisy_cat(size):
    """Chelsea at `size` with fine noise on top, so no encoder makes it small."""
    cat = Image.open(CHELSEA).convert("RGB").resize(size, Image.BILINEAR)
    noise = Image.frombytes("L", size, os.urandom(size[0] * size[1])).convert("RGB")
    return Image.blend(cat, noise, 0.08)


@contextlib.contextmanager
def pipeline(rek, tmpfs_size="64m"):
    with RuntimeApi() as api, Origin() as origin:
        env = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url)
        with Bootstrap(env, tmpfs_size=tmpfs_size) as proc:
            yield Run(api, origin, proc)


class Run:
    def __init__(self, api, origin, proc):
        self.api, self.origin, self.proc = api, origin, proc

    def invoke(self, name, data):
        """One invocation of the picture `data` served as `name`; the post and its stdout."""
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": self.origin.serve("/" + name, data), "Bucket": "bucket"})
        # Copies of large pictures take seconds in the sanitizer build.
        post = self.api.wait_posts(n, timeout=TIMEOUT * 6)[n - 1]
        deadline = time.monotonic() + TIMEOUT
        while b"]\n" not in self.proc.stdout_bytes[before:]:
            assert time.monotonic() < deadline, self.proc.stdout
            time.sleep(0.01)
        return post, self.proc.stdout_bytes[before:].decode()


@pytest.mark.parametrize("name, make, copy_size", [
    # Saved large: 5.8 MB of PNG; the copy keeps its size, which is within 1920.
    ("cat.png", lambda: encoded(noisy_cat((1700, 1130)), "PNG", compress_level=0), (1700, 1130)),
    # 10,001 pixels wide, a small file: a JPEG this large is copied from its blocks' means, an
    # eighth of its size (1251 x 188), which keeps a long side of at least 960.
    ("wide-cat.jpg", lambda: encoded(noisy_cat((10001, 1500)), "JPEG", quality=60), (1251, 188)),
    # Under 80 pixels high.
    ("small-cat.png", lambda: encoded(Image.open(CHELSEA).resize((113, 75)), "PNG"), (121, 80)),
])
def test_a_cat_beyond_the_limits_is_screened_through_a_copy_and_refused(name, make, copy_size):
    data = make()
    with Rekognition() as rek, pipeline(rek) as run:
        rek.labeller = cat_labeller
        post, out = run.invoke(name, data)
        assert post.kind == "response" and post.json() == REFUSED, (post.body, out)
        assert out.endswith("[Animal Cat]\n") and "Could not" not in out, out
        [call] = rek.requests
        assert call.verdict == "ok"
        copy = Image.open(io.BytesIO(call.image))
        assert copy.format == "JPEG" and copy.size == copy_size
        assert len(call.image) <= LIMIT
        assert run.proc.list_tmp() == [name]  # the copy was made in memory


def test_the_stand_in_refuses_what_the_service_refuses():
    """Sent as they are (as the function did before), the same pictures fail the label call."""
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    pictures = [
        (encoded(noisy_cat((1700, 1130)), "PNG", compress_level=0), "ValidationException"),
        (encoded(Image.new("RGB", (10001, 100)), "PNG"), "ImageTooLargeException"),
        (encoded(Image.new("RGB", (100, 79)), "JPEG"), "InvalidParameterException"),
        (encoded(Image.new("RGB", (10000, 80)), "PNG"), "ok"),
    ]
    with Rekognition() as rek:
        for image, _ in pictures:
            body = json.dumps({"Image": {"Bytes": __import__("base64").b64encode(image).decode()}})
            request = AWSRequest(method="POST", url=rek.url + "/", data=body.encode(), headers={
                "X-Amz-Target": "RekognitionService.DetectLabels",
                "Content-Type": "application/x-amz-json-1.1"})
            SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "rekognition",
                      "eu-central-1").add_auth(request)
            prepared = request.prepare()
            req = urllib.request.Request(prepared.url, data=body.encode(),
                                         headers=dict(prepared.headers), method="POST")
            try:
                urllib.request.urlopen(req, timeout=30).close()
            except urllib.error.HTTPError as e:
                assert e.code == 400
        assert [c.verdict for c in rek.requests] == [verdict for _, verdict in pictures]


def test_an_oversized_file_that_cannot_be_decoded_logs_the_decoders_error_and_goes_on():
    with Rekognition() as rek, pipeline(rek) as run:
        post, out = run.invoke("big.jpg", pattern(LIMIT + 1))
        assert "\nCould not perform image recognition: image: unknown format\n[]\n" in out, out
        assert rek.requests == []
        assert post.kind == "error" and post.json()["errorMessage"] == "image: unknown format"


def test_pictures_within_the_limits_are_sent_byte_for_byte():
    chelsea = open(CHELSEA, "rb").read()
    edge = encoded(Image.new("RGB", (10000, 80), (200, 10, 10)), "PNG")
    with Rekognition() as rek, pipeline(rek) as run:
        rek.labeller = cat_labeller
        post, out = run.invoke("chelsea.png", chelsea)
        assert post.json() == REFUSED and out.endswith("[Animal Cat]\n")
        post, out = run.invoke("edge.png", edge)
        assert "\n[Dog]\n" in out
        assert [c.image for c in rek.requests] == [chelsea, edge]


def test_memory_of_a_large_download_stays_flat():
    """Peak resident memory (VmHWM) after a small picture, then after a 120 MB one screened
    through its copy, and a 150 MiB file that is no picture, in one warm process."""
    big = encoded(noisy_cat((6400, 6250)), "PNG", compress_level=0)
    assert len(big) > 120_000_000
    with Rekognition() as rek, pipeline(rek, tmpfs_size="400m") as run:
        rek.labeller = cat_labeller
        run.invoke("chelsea.png", open(CHELSEA, "rb").read())
        small = status_kib(run.proc.pid, "VmHWM")
        post, out = run.invoke("big-cat.png", big)
        assert post.json() == REFUSED, out
        picture = status_kib(run.proc.pid, "VmHWM")
        run.invoke("noise.bin", pattern(150 << 20))
        noise = status_kib(run.proc.pid, "VmHWM")
        print(f"\nVmHWM: {small} KiB after a 0.2 MB picture, {picture} KiB after a "
              f"{len(big) >> 20} MiB PNG, {noise} KiB after 150 MiB of noise")
        # Reading either file whole would add its size; the bound leaves room for allocators.
        assert picture - small < 40 << 10 and noise - small < 40 << 10
