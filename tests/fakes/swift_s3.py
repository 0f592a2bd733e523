"""OpenStack Swift with its S3 API as a test fixture (see swift/start).

    with SwiftS3() as s3:           # or the pytest fixture `swift_s3` below
        s3.client().create_bucket(...)
        s3.env()                    # AWS_* variables that point a process at it
        s3.objects(bucket)          # {key: bytes} of every object in the bucket
"""

import itertools
import json
import os
import subprocess
import threading
import urllib.parse

import pytest

START = os.path.join(os.path.dirname(os.path.abspath(__file__)), "swift", "start")
START_TIMEOUT = 60


class SwiftS3:
    def __init__(self):
        self._proc = None
        self.info = None

    def start(self):
        # A file system without user xattrs under $TMPDIR falls back to the build tree.
        command = [START]
        if os.environ.get("PIPELINE_BUILD_DIR"):
            command += ["--data-parent", os.path.join(os.environ["PIPELINE_BUILD_DIR"], "swift")]
        self._proc = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, text=True)
        line = [None]
        reader = threading.Thread(target=lambda: line.__setitem__(0, self._proc.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(START_TIMEOUT)
        if not line[0]:
            self.stop()
            raise RuntimeError("Swift did not start (see its standard error above)")
        self.info = json.loads(line[0])
        return self

    def stop(self):
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc.stdout.close()
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    @property
    def endpoint(self):
        return self.info["endpoint"]

    def env(self, endpoint=None):
        """Environment for a process under test: credentials and a custom S3 endpoint."""
        return {
            "AWS_ACCESS_KEY_ID": self.info["access_key"],
            "AWS_SECRET_ACCESS_KEY": self.info["secret_key"],
            "AWS_ENDPOINT_URL_S3": endpoint or self.endpoint,
        }

    def client(self):
        """An independent S3 client (botocore) to prepare buckets and read objects back."""
        import boto3
        from botocore.config import Config
        return boto3.client(
            "s3", endpoint_url=self.endpoint, region_name=self.info["region"],
            aws_access_key_id=self.info["access_key"],
            aws_secret_access_key=self.info["secret_key"],
            config=Config(s3={"addressing_style": "path"}, signature_version="s3v4",
                          retries={"max_attempts": 1}))

    def create_bucket(self, name):
        self.client().create_bucket(
            Bucket=name, CreateBucketConfiguration={"LocationConstraint": self.info["region"]})

    def objects(self, bucket):
        """Every object in `bucket`, read back: {key: bytes}."""
        client = self.client()
        return {o["Key"]: client.get_object(Bucket=bucket, Key=o["Key"])["Body"].read()
                for o in client.list_objects_v2(Bucket=bucket).get("Contents", [])}

    def s3_requests(self):
        """(method, target, status) of every S3 request Swift's proxy has answered, in order;
        the target is as the client sent it (path and query, percent-encoded)."""
        requests = []
        with open(self.info["log"], errors="replace") as f:
            for line in f:
                fields = line.split()
                # proxy-server: CLIENT REMOTE DATE METHOD PATH PROTOCOL STATUS ...
                if fields[:1] == ["proxy-server:"] and len(fields) > 7 and \
                        fields[6].startswith("HTTP/") and fields[7].isdigit() and \
                        not fields[5].startswith("/v1/"):
                    requests.append((fields[4], urllib.parse.unquote(fields[5]), int(fields[7])))
        return requests


@pytest.fixture(scope="session")
def swift_s3():
    with SwiftS3() as server:
        yield server


_buckets = itertools.count(1)


@pytest.fixture
def bucket(swift_s3):
    """A new, empty bucket for each test."""
    name = "bucket-%d" % next(_buckets)
    swift_s3.create_bucket(name)
    return name
