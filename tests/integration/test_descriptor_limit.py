"""A process allowed few descriptors keeps serving: the connection cache keeps fewer connections
than it may hold (100 idle in all), so connections to many servers in turn never take the
descriptors that the picture's files and the connections in use need."""

import os
import sys

from harness import FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()


def test_pictures_from_forty_origins_in_a_row_all_succeed_with_32_descriptors(swift_s3, bucket):
    origins = [Origin() for _ in range(40)]
    try:
        urls = [o.serve(f"/pics/p{i}.png", PNG) for i, o in enumerate(origins)]
        with RuntimeApi() as api, \
                Rekognition(access_key=swift_s3.info["access_key"],
                            secret_key=swift_s3.info["secret_key"]) as rek, \
                Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                                      **swift_s3.env()), open_files=32) as proc:
            for n, url in enumerate(urls, 1):
                api.add_event({"Image": url, "Bucket": bucket})
                post = api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
                assert post.kind == "response" and post.json() == f"Done: p{n - 1}.png", \
                    (n, post.body, proc.stdout[-2000:])
            with open(f"/proc/{proc.pid}/limits") as f:
                assert any(line.startswith("Max open files") and line.split()[3] == "32"
                           for line in f)
        assert len(swift_s3.objects(bucket)) == 80
    finally:
        for o in origins:
            o.close()
