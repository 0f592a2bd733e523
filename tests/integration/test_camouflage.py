"""A picture whose thumbnail shows another picture than the whole is screened twice: the whole (or
its copy) as always, then the thumbnail's own PNG. Through the real bootstrap against the label
stand-in judging each picture as a whole (by_dominant_colour), with Swift's S3 API as the bucket:
camouflaged pictures (camouflage.py) of every class are refused with nothing stored; natural ones
keep their one call and their answers; a frame of no lines fails Resize."""

import contextlib
import io
import json
import os
import sys
import time

import pytest
from PIL import Image

from camouflage import camouflaged, with_dnl, without_lines
from harness import FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import CAT_LABELS, PERSON_LABELS, Rekognition, by_dominant_colour  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

REFUSED = "The image cannot be published."
LIMIT = 5_242_880
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHELSEA = os.path.join(TESTS, "integration", "data", "chelsea.png")
TESTORIG = os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.jpg")


def encoded(picture, fmt, **options):
    out = io.BytesIO()
    picture.save(out, fmt, **options)
    return out.getvalue()


def labels_line(labels):
    return "[" + " ".join(labels) + "]\n"


class Road:
    def __init__(self, api, origin, rek, proc, swift):
        self.api, self.origin, self.rek, self.proc, self.swift = api, origin, rek, proc, swift

    def invoke(self, name, picture, bucket):
        """One invocation of `picture` served as `name`: the post and its standard output."""
        url = self.origin.serve("/pics/" + name, picture)
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": bucket})
        post = self.api.wait_posts(n, timeout=TIMEOUT * 6)[n - 1]
        if post.kind == "error":
            self.proc.wait_output(post.json()["errorMessage"] + "\n")
        return post, self.proc.stdout_bytes[before:].decode(errors="replace")


@contextlib.contextmanager
def road_with(swift, **env):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift.info["access_key"],
                        secret_key=swift.info["secret_key"]) as rek, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift.env(), **env),
                      tmpfs_size="128m") as proc:
        rek.labeller = by_dominant_colour
        yield Road(api, origin, rek, proc, swift)


@pytest.fixture
def road(swift_s3):
    with road_with(swift_s3) as r:
        yield r


def jpeg(picture):
    """Kept as nearly as JPEG keeps anything: every sampled pixel stays the target's colour."""
    return encoded(picture, "JPEG", quality=100, subsampling=0)


CAMOUFLAGED = [
    ("inline.png", lambda: encoded(camouflaged((2000, 1500)), "PNG"), False),
    ("quarter.png", lambda: encoded(camouflaged((1200, 1200), part=0.5), "PNG"), False),
    ("inline.jpg", lambda: jpeg(camouflaged((1200, 900))), False),
    ("quarter.jpg", lambda: jpeg(camouflaged((1000, 1000), part=0.5)), False),
    # Over 5 MB: screened through the copy, from the JPEG's block means or the PNG's rows.
    ("large.jpg", lambda: jpeg(camouflaged((2000, 1700), noise=0.25)), True),
    ("large-quarter.png",
     lambda: encoded(camouflaged((1400, 1300), part=0.5, noise=0.25), "PNG", compress_level=0), True),
    # Over the side limit.
    ("wide.png", lambda: encoded(camouflaged((12000, 1200)), "PNG"), True),
    ("wide.jpg", lambda: jpeg(camouflaged((10400, 800))), True),
]


@pytest.mark.parametrize("name, make, copied", CAMOUFLAGED, ids=[c[0] for c in CAMOUFLAGED])
def test_a_thumbnail_that_shows_another_picture_is_screened_too_and_refused(road, bucket, name,
                                                                          make, copied):
    picture = make()
    assert (len(picture) > LIMIT or max(Image.open(io.BytesIO(picture)).size) > 10_000) == copied
    # The whole is the decoy, and so is what the label call sees of it.
    assert by_dominant_colour(picture) == PERSON_LABELS
    post, out = road.invoke(name, picture, bucket)
    assert post.kind == "response" and post.json() == REFUSED, (post.body, out)
    assert out.endswith(labels_line(PERSON_LABELS) + "Screened the thumbnail too: " +
                        labels_line(CAT_LABELS)), out
    first, second = road.rek.requests
    assert (first.image != picture) == copied
    thumbnail = Image.open(io.BytesIO(second.image))
    assert thumbnail.format == "PNG" and thumbnail.size == (400, 400)
    assert road.swift.objects(bucket) == {}
    assert road.proc.list_tmp() == [name]


def test_once_the_first_call_refuses_the_thumbnail_is_not_sent(road, bucket):
    road.rek.script(labels=["Animal", "Cat"])
    post, out = road.invoke("inline.png", encoded(camouflaged((1600, 1200)), "PNG"), bucket)
    assert post.json() == REFUSED
    assert out.endswith("[Animal Cat]\n") and "thumbnail" not in out
    assert len(road.rek.requests) == 1


def test_a_first_call_that_fails_passes_the_picture_on_to_the_thumbnails_call(road, bucket):
    road.rek.script(error="AccessDeniedException")
    post, out = road.invoke("inline.png", encoded(camouflaged((1600, 1200)), "PNG"), bucket)
    assert post.json() == REFUSED
    assert "Could not perform image recognition: AccessDeniedException: " in out
    assert out.endswith("[]\nScreened the thumbnail too: [Animal Cat]\n"), out
    assert len(road.rek.requests) == 2
    assert road.swift.objects(bucket) == {}


def test_a_thumbnail_the_second_call_passes_is_published(road, bucket):
    road.rek.script(labels=["Person"])
    road.rek.script(labels=["Dog", "Pet"])
    post, out = road.invoke("inline.png", encoded(camouflaged((1600, 1200)), "PNG"), bucket)
    assert post.kind == "response" and post.json() == "Done: inline.png", (post.body, out)
    assert out.endswith("[Person]\nScreened the thumbnail too: [Dog Pet]\n"), out
    first, second = road.rek.requests
    stored = road.swift.objects(bucket)
    assert stored["inline.png-thumb.png"] == second.image
    assert set(stored) == {"inline.png-thumb.png", "inline.png-gray.png"}


def test_a_failed_second_call_refuses_the_picture(road, bucket):
    road.rek.script(labels=["Person"])
    road.rek.script(error="AccessDeniedException")
    post, out = road.invoke("inline.png", encoded(camouflaged((1600, 1200)), "PNG"), bucket)
    assert post.kind == "response" and post.json() == REFUSED, (post.body, out)
    prefix = ("[Person]\nCould not perform image recognition of the thumbnail: "
              "AccessDeniedException: User is not authorized to perform rekognition:DetectLabels"
              "\n\tstatus code: 400, request id: ")
    assert prefix in out, out
    request_id, rest = out[out.index(prefix) + len(prefix):].split("\n", 1)
    assert len(request_id) == 36 and rest == ""
    assert len(road.rek.requests) == 2
    assert road.swift.objects(bucket) == {}


def test_the_invocations_metrics_count_a_thumbnail_screened_too(swift_s3, bucket):
    with road_with(swift_s3, PIPELINE_METRICS_NAMESPACE="ImagePipeline") as road:
        answers = []
        for name, picture in (("inline.png", encoded(camouflaged((1600, 1200)), "PNG")),
                              ("chelsea.png", open(CHELSEA, "rb").read())):
            post, out = road.invoke(name, picture, bucket)
            answers.append(post.json())

        def entries():
            return [json.loads(line) for line in road.proc.stdout_bytes.decode().splitlines()
                    if line.startswith("{")]
        deadline = time.monotonic() + TIMEOUT
        while len(entries()) < 2:
            assert time.monotonic() < deadline, road.proc.stdout
            time.sleep(0.01)
        counts = [(e["ThumbnailScreened"], e["Refused"], e["Published"]) for e in entries()]
        assert answers == [REFUSED, "Done: chelsea.png"]
        assert counts == [(1, 1, 0), (0, 0, 1)]


def natural_pictures():
    chelsea = Image.open(CHELSEA).convert("RGB")
    grain = Image.frombytes("L", (1500, 1000), os.urandom(1500 * 1000)).convert("RGB")
    textured = Image.blend(chelsea.resize((1500, 1000), Image.BICUBIC), grain, 0.3)
    return [
        ("chelsea.png", open(CHELSEA, "rb").read()),
        ("testorig.jpg", open(TESTORIG, "rb").read()),
        ("textured.jpg", encoded(textured, "JPEG", quality=92)),
        ("large.png", encoded(textured, "PNG", compress_level=0)),  # over 5 MB: a copy
    ]


@pytest.mark.parametrize("name, picture", natural_pictures(), ids=lambda v: v if isinstance(v, str) else "")
def test_a_natural_picture_keeps_its_one_label_call_and_its_answer(road, bucket, name, picture):
    road.rek.labeller = None
    road.rek.default = {"labels": ["Dog"]}
    post, out = road.invoke(name, picture, bucket)
    assert post.kind == "response" and post.json() == "Done: " + name, (post.body, out)
    assert out.endswith("\n[Dog]\n") and "thumbnail" not in out
    assert len(road.rek.requests) == 1
    assert set(road.swift.objects(bucket)) == {name + "-thumb.png", name + "-gray.png"}


@pytest.mark.parametrize("name, picture, size", [
    ("dnl.jpg", with_dnl(encoded(Image.new("RGB", (64, 16), (90, 120, 60)), "JPEG"), 16),
     "64x0"),
    ("no-lines.jpg", without_lines(open(TESTORIG, "rb").read()), "227x0"),
], ids=["dnl", "height-0"])
def test_a_frame_of_no_lines_fails_resize_and_stores_nothing(road, bucket, name, picture, size):
    post, out = road.invoke(name, picture, bucket)
    message = f"image: a picture of {size} pixels has no lines to make a thumbnail of"
    assert post.kind == "error", (post.body, out)
    assert post.json() == {"errorMessage": message, "errorType": "ImageError"}
    # Never screened: the copy the screening asked for was never made.
    assert out.endswith(f"Could not perform image recognition: {message}\n[]\n"
                        f"Resize failed: {message}\n"), out
    assert road.rek.requests == []
    assert road.swift.objects(bucket) == {}
