"""Soak: one warm bootstrap serves a long run of invocations that mixes every outcome (accepted
JPEG and PNG pictures, small and large, refused ones, unreachable and cut-off downloads,
undecodable files, error pages and a missing bucket) against local peers, and must neither grow nor leak:
resident memory, open descriptors and the scratch directory are sampled after a warm-up that
touched every peer, in the middle and at the end.

    SOAK_INVOCATIONS=10000 /usr/bin/python3 -m pytest -s test_soak.py    (or scripts/soak)

The default run is short. Sanitizer builds are skipped: their allocator quarantine grows by
design, so their resident memory says nothing about leaks (and they have their own leak check).
"""

import collections
import os
import re
import socket
import sys
import time

import pytest

from harness import BUILD_DIR, FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env, status_kib
from noise_png import noise_png

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import swift_s3  # noqa: E402,F401  (the session-wide server fixture)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "tests", "imaging", "data")
JPEG = open(os.path.join(DATA, "jpeg", "testorig.jpg"), "rb").read()
PNG = open(os.path.join(DATA, "pngsuite", "basn6a08.png"), "rb").read()
LARGE = noise_png(1024, 768)  # 2.3 MiB: large buffers in every stage, and a 470 KB thumbnail
NOT_A_PICTURE = b"plain text that only looks like a picture by its name\n"
NOT_FOUND_PAGE = b"<html><body>not here</body></html>\n"

INVOCATIONS = int(os.environ.get("SOAK_INVOCATIONS", "400"))
MAX_RSS_GROWTH_KIB = 512
SCRATCH_KEPT = {"resized.png", "grayscale.png"}
NAMES_PER_KIND = 5  # names rotate, so the previous picture is removed under a new name
MISSING_BUCKET = "no-such-bucket"
REFUSED = "The image cannot be published."


def connection_cache_cap():
    with open(os.path.join(ROOT, "src", "net", "http_client.cpp")) as f:
        return int(re.search(r"kMaxCachedConnections = (\d+)", f.read()).group(1))


def sanitized_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return "PIPELINE_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


pytestmark = pytest.mark.skipif(
    sanitized_build(), reason="resident memory under the sanitizers grows by design")


Case = collections.namedtuple("Case", "kind url bucket basename refuse expect")


class Mix:
    """The invocations in a fixed rotation of kinds; each knows the answer it must get."""

    KINDS = ("jpeg", "png", "refused", "unreachable", "cut", "undecodable", "not-found",
             "no-bucket", "large")

    def __init__(self, origin, bucket, closed_port):
        self.origin, self.bucket, self.closed_port = origin, bucket, closed_port
        # /pics/NAME answers the picture, /cut/NAME announces more than it sends and closes,
        # /missing/NAME answers 404 with an HTML page.
        for n in range(NAMES_PER_KIND):
            for name, data in {f"j{n}.jpg": JPEG, f"p{n}.png": PNG, f"c{n}.png": PNG,
                               f"u{n}.png": NOT_A_PICTURE, f"b{n}.png": PNG,
                               f"l{n}.png": LARGE}.items():
                origin.serve(f"/pics/{name}", data)
            origin.serve(f"/cut/t{n}.jpg", JPEG, cut=True)
            origin.serve(f"/missing/m{n}.jpg", NOT_FOUND_PAGE, status=404)

    def case(self, i):
        kind = self.KINDS[i % len(self.KINDS)]
        n = i // len(self.KINDS) % NAMES_PER_KIND
        def url(route, name):
            return self.origin.url(f"/{route}/{name}")
        unreachable = f"http://127.0.0.1:{self.closed_port}/x{n}.jpg"
        # The image URL, the answer's kind, its errorType, and its text (or part of the message).
        image, answer, error_type, text = {
            "jpeg": (url("pics", f"j{n}.jpg"), "response", None, f"Done: j{n}.jpg"),
            "png": (url("pics", f"p{n}.png"), "response", None, f"Done: p{n}.png"),
            "refused": (url("pics", f"c{n}.png"), "response", None, REFUSED),
            "unreachable": (unreachable, "error", "RequestError", f'Get "{unreachable}": '),
            "cut": (url("cut", f"t{n}.jpg"), "error", "TransportError", ""),
            "undecodable": (url("pics", f"u{n}.png"), "error", "ImageError",
                            "image: unknown format"),
            "not-found": (url("missing", f"m{n}.jpg"), "error", "RequestError",
                          f'Get "{url("missing", f"m{n}.jpg")}": 404 Not Found'),
            "no-bucket": (url("pics", f"b{n}.png"), "error", "NoSuchBucket", "NoSuchBucket: "),
            "large": (url("pics", f"l{n}.png"), "response", None, f"Done: l{n}.png"),
        }[kind]
        bucket = MISSING_BUCKET if kind == "no-bucket" else self.bucket
        return Case(kind, image, bucket, image.rsplit("/", 1)[1], kind == "refused",
                    (answer, error_type, text))

    def published_keys(self):
        names = [f"{k}{n}.{e}" for k, e in (("j", "jpg"), ("p", "png"), ("l", "png"))
                 for n in range(NAMES_PER_KIND)]
        return {name + suffix for name in names for suffix in ("-thumb.png", "-gray.png")}


Sample = collections.namedtuple("Sample", "invocations rss_kib sockets others")


def sample(proc, invocations):
    rss = status_kib(proc.pid, "VmRSS")
    sockets, others = 0, []
    for fd in os.listdir(f"/proc/{proc.pid}/fd"):
        try:
            target = os.readlink(f"/proc/{proc.pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        if target.startswith("socket:"):
            sockets += 1
        else:
            others.append(target)
    return Sample(invocations, rss, sockets, sorted(others))


class Driver:
    def __init__(self, api, rek, proc, mix):
        self.api, self.rek, self.proc, self.mix = api, rek, proc, mix
        self.count = 0
        self.failures = collections.Counter()

    def run(self, n):
        for _ in range(n):
            case = self.mix.case(self.count)
            if case.refuse:
                self.rek.script(labels=["Animal", "Cat", "Pet"])
            self.count += 1
            self.api.add_event({"Image": case.url, "Bucket": case.bucket})
            post = self.api.wait_posts(self.count, timeout=TIMEOUT * 3)[self.count - 1]
            with self.rek.lock:
                self.rek.requests.clear()  # the stand-in keeps every image; the test needs none
            kind, error_type, text = case.expect
            assert post.kind == kind, (self.count, case, post.body)
            if kind == "response":
                assert post.json() == text, (self.count, case, post.body)
            else:
                document = post.json()
                assert document["errorType"] == error_type and text in document["errorMessage"], \
                    (self.count, case, post.body)
                self.failures[case.kind] += 1
            left = set(self.proc.list_tmp()) - SCRATCH_KEPT
            assert left <= {case.basename}, (self.count, case.kind, left)

    def settled_sample(self):
        # Taken while the process waits in its next GET, between invocations.
        deadline = time.monotonic() + TIMEOUT
        while self.api.next_count <= self.count:
            assert time.monotonic() < deadline, "the process did not ask for the next invocation"
            time.sleep(0.005)
        return sample(self.proc, self.count)


@pytest.fixture
def bucket(swift_s3):
    swift_s3.create_bucket("soak")
    return "soak"


def test_warm_process_neither_grows_nor_leaks(swift_s3, bucket):
    cap = connection_cache_cap()
    # Bound but not listening: connecting is refused, and no other test can take the port.
    with socket.socket() as refusing, RuntimeApi() as api, \
            Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                                  **swift_s3.env())) as proc:
        refusing.bind(("127.0.0.1", 0))
        driver = Driver(api, rek, proc, Mix(origin, bucket, refusing.getsockname()[1]))
        started = time.monotonic()
        driver.run(len(Mix.KINDS) * NAMES_PER_KIND)  # every kind under every name
        warm = driver.settled_sample()
        rest = max(INVOCATIONS - driver.count, 2)
        driver.run(rest // 2)
        mid = driver.settled_sample()
        driver.run(rest - rest // 2)
        end = driver.settled_sample()
        seconds = time.monotonic() - started

        for s in (warm, mid, end):
            print(f"after {s.invocations} invocations: VmRSS {s.rss_kib} KiB, "
                  f"{s.sockets} sockets, other descriptors {s.others}")
        print(f"{driver.count} invocations in {seconds:.1f} s "
              f"({driver.count / seconds:.0f}/s); failures by kind {dict(driver.failures)}")

        for s in (mid, end):
            assert s.rss_kib - warm.rss_kib <= MAX_RSS_GROWTH_KIB, (warm, s)
            assert s.others == warm.others, (warm, s)
        for s in (warm, mid, end):
            # The cached connections plus the one held by the next GET.
            assert s.sockets <= cap + 1, s

        assert proc.returncode is None, proc.stderr
        f = driver.failures
        expected = {"Could not download image": f["unreachable"] + f["cut"] + f["not-found"],
                    "Resize failed": f["undecodable"],
                    "Upload failed": f["no-bucket"]}
        # The last stage line is written before the answer, but may still be in the pipe.
        deadline = time.monotonic() + TIMEOUT
        while True:
            failed_stages = collections.Counter(
                re.findall(r"^(Could not download image|Resize failed|Grayscale conversion failed|"
                           r"Upload failed): ", proc.stdout, re.M))
            if failed_stages == expected or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        assert failed_stages == expected
        objects = swift_s3.client().list_objects_v2(Bucket=bucket).get("Contents", [])
        assert {o["Key"] for o in objects} == driver.mix.published_keys()
