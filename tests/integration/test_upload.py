"""Upload against a real S3 server (OpenStack Swift with s3api), through a recording and
fault-injecting proxy, with the objects read back by an independent client (boto3)."""

import os
import re
import subprocess
import sys
import time

import pytest

from harness import BUILD_DIR, FAKES_DIR, base_env

sys.path.insert(0, FAKES_DIR)
from s3_fault_proxy import S3FaultProxy  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TOOL = os.path.join(BUILD_DIR, "tests", "publication", "publication_upload_tool")
MIB5 = 5 * 1024 * 1024
ID_LINE = r"\n\tstatus code: %d, request id: %s, host id: %s$"


@pytest.fixture
def proxy(swift_s3):
    with S3FaultProxy(swift_s3.endpoint) as p:
        yield p


def upload(swift_s3, proxy, src, key, bucket):
    env = base_env(**swift_s3.env(endpoint=proxy.endpoint))
    done = subprocess.run([TOOL, src, key, bucket], env=env, capture_output=True, timeout=120)
    assert done.returncode in (0, 1), done.stderr.decode(errors="replace")
    return done.returncode, done.stdout.decode(errors="replace")


def body_file(tmp_path, length):
    path = tmp_path / ("body-%d" % length)
    path.write_bytes(os.urandom(length))
    return str(path)


def stored(swift_s3, bucket, key):
    return swift_s3.client().get_object(Bucket=bucket, Key=key)["Body"].read()


def keys(swift_s3, bucket):
    return [o["Key"] for o in swift_s3.client().list_objects_v2(Bucket=bucket).get("Contents", [])]


def open_uploads(swift_s3, bucket):
    return swift_s3.client().list_multipart_uploads(Bucket=bucket).get("Uploads", [])


@pytest.mark.parametrize("length, operations", [
    (0, ["PutObject"]),
    (1000, ["PutObject"]),
    (MIB5, ["PutObject"]),  # exactly one part is still a single PutObject
    (2 * MIB5 + 7, ["CreateMultipartUpload"] + ["UploadPart"] * 3 + ["CompleteMultipartUpload"]),
])
def test_body_is_stored_byte_for_byte(swift_s3, proxy, bucket, tmp_path, length, operations):
    src = body_file(tmp_path, length)
    assert upload(swift_s3, proxy, src, "obj", bucket) == (0, "")
    assert stored(swift_s3, bucket, "obj") == open(src, "rb").read()
    assert sorted(proxy.operations()) == sorted(operations)
    # The server's own log agrees: one PUT of the object itself, or the multipart requests.
    # Swift logs a request once its answer is out, so the last line may come a moment later.
    deadline = time.monotonic() + 5
    while True:
        writes = [(m, t) for m, t, _ in swift_s3.s3_requests()
                  if t.startswith("/%s/obj" % bucket) and m != "GET"]
        if len(writes) >= len(operations) or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    assert len(writes) == len(operations), writes
    if operations == ["PutObject"]:
        assert writes == [("PUT", "/%s/obj" % bucket)]
    parts = sorted(r.part_number for r in proxy.requests if r.operation == "UploadPart")
    assert parts == list(range(1, len(parts) + 1))
    for r in proxy.requests:
        assert r.headers["user-agent"].endswith(" S3Manager"), r.headers["user-agent"]
        assert r.headers["authorization"].startswith("AWS4-HMAC-SHA256 Credential=test:tester/")
        assert "/eu-central-1/s3/aws4_request" in r.headers["authorization"]
        if r.operation in ("PutObject", "UploadPart"):
            assert "content-md5" in r.headers
            assert re.fullmatch(r"[0-9a-f]{64}", r.headers["x-amz-content-sha256"])
            assert not {"content-type", "x-amz-acl", "x-amz-storage-class",
                        "x-amz-server-side-encryption"} & set(r.headers)
            assert not [h for h in r.headers if h.startswith("x-amz-meta-")]


def test_keys_are_stored_exactly_as_given(swift_s3, proxy, bucket, tmp_path):
    src = body_file(tmp_path, 10)
    wanted = ["a.jpg?x=1&y=2-thumb.png", "100%-gray.png", "my dog+cat.png",
              "caf\u00e9 \u732b.png", "dir/sub/x.png", "%41%2F-thumb.png"]
    for key in wanted:
        assert upload(swift_s3, proxy, src, key, bucket) == (0, ""), key
    assert sorted(keys(swift_s3, bucket)) == sorted(wanted)


def test_same_key_is_replaced(swift_s3, proxy, bucket, tmp_path):
    first, second = body_file(tmp_path, 100), body_file(tmp_path, 200)
    assert upload(swift_s3, proxy, first, "k", bucket)[0] == 0
    assert upload(swift_s3, proxy, second, "k", bucket)[0] == 0
    assert stored(swift_s3, bucket, "k") == open(second, "rb").read()


def test_missing_bucket_is_the_service_error_in_two_lines(swift_s3, proxy, tmp_path):
    status, out = upload(swift_s3, proxy, body_file(tmp_path, 10), "k", "no-such-bucket")
    assert status == 1
    assert re.fullmatch(r"kind: NoSuchBucket\nNoSuchBucket: The specified bucket does not exist\."
                        + ID_LINE % (404, r"(tx[0-9a-f-]+)", r"\1"), out), out
    assert proxy.operations() == ["PutObject"]  # a client error is not retried


def test_unreadable_body_sends_nothing(swift_s3, proxy, bucket, tmp_path):
    status, out = upload(swift_s3, proxy, str(tmp_path / "missing.png"), "k", bucket)
    assert (status, out) == (1, "kind: ReadRequestBody\nReadRequestBody: unable to initialize "
                                "upload\ncaused by: invalid argument")
    assert proxy.requests == []


def test_empty_bucket_name_is_refused_before_sending(swift_s3, proxy, tmp_path):
    status, out = upload(swift_s3, proxy, body_file(tmp_path, 10), "k", "")
    assert (status, out) == (1, "kind: InvalidParameter\nInvalidParameter: 1 validation error(s) "
                                "found.\n- minimum field size of 1, PutObjectInput.Bucket.\n")
    assert proxy.requests == []


def put(r):
    return r.operation == "PutObject"


@pytest.mark.parametrize("inject", [
    pytest.param(lambda proxy: proxy.fail(put, 503, "SlowDown", times=1), id="slowdown"),
    pytest.param(lambda proxy: proxy.fail(put, 500, "InternalError", times=1), id="internal"),
    pytest.param(lambda proxy: proxy.reset(put, times=1), id="reset"),
])
def test_a_fault_once_is_retried_and_one_object_stored(swift_s3, proxy, bucket, tmp_path, inject):
    inject(proxy)
    src = body_file(tmp_path, 300_000)
    assert upload(swift_s3, proxy, src, "k", bucket) == (0, "")
    assert [r.answered for r in proxy.requests][0] != "forwarded"
    assert proxy.operations() == ["PutObject", "PutObject"]
    assert keys(swift_s3, bucket) == ["k"]
    assert stored(swift_s3, bucket, "k") == open(src, "rb").read()


@pytest.mark.parametrize("status, code", [(503, "SlowDown"), (500, "InternalError")])
def test_a_fault_four_times_gives_up_after_three_retries(swift_s3, proxy, bucket, tmp_path,
                                                         status, code):
    proxy.fail(put, status, code, times=4)
    result, out = upload(swift_s3, proxy, body_file(tmp_path, 10), "k", bucket)
    assert result == 1
    assert out == ("kind: %s\n%s: Injected fault.\n\tstatus code: %d, request id: PROXYREQ, "
                   "host id: PROXYHOST" % (code, code, status))
    assert proxy.operations() == ["PutObject"] * 4
    assert keys(swift_s3, bucket) == []


def test_connection_reset_every_time_is_a_request_error(swift_s3, proxy, bucket, tmp_path):
    proxy.reset(put, times=4)
    result, out = upload(swift_s3, proxy, body_file(tmp_path, 300_000), "k", bucket)
    assert result == 1
    assert out.startswith("kind: RequestError\nRequestError: send request failed\ncaused by: "), out
    assert proxy.operations() == ["PutObject"] * 4


def third_part(r):
    return r.part_number == 3


@pytest.mark.parametrize("inject", [
    pytest.param(lambda proxy: proxy.fail(third_part, 400, "InvalidArgument", times=1),
                 id="refused"),
    pytest.param(lambda proxy: proxy.fail(third_part, 500, "InternalError", times=4),
                 id="server error"),
    # Every time: libcurl itself sends again once when a reused connection turns out dead.
    pytest.param(lambda proxy: proxy.reset(third_part, times=1000), id="reset"),
])
def test_multipart_failing_in_its_third_part_is_aborted(swift_s3, proxy, bucket, tmp_path, inject):
    inject(proxy)
    result, out = upload(swift_s3, proxy, body_file(tmp_path, 3 * MIB5 + 1), "big", bucket)
    assert result == 1
    assert re.match(r"kind: MultipartUpload\nMultipartUpload: upload multipart failed\n"
                    r"\tupload id: \S+\ncaused by: ", out), out
    ops = proxy.operations()
    assert ops[0] == "CreateMultipartUpload" and ops[-1] == "AbortMultipartUpload", ops
    assert "CompleteMultipartUpload" not in ops
    assert open_uploads(swift_s3, bucket) == []
    assert keys(swift_s3, bucket) == []


def test_damaged_body_is_refused_by_the_server(swift_s3, proxy, bucket, tmp_path):
    # Swift checks the body against the signed SHA-256 (and the Content-MD5) and answers
    # BadDigest where AWS would say XAmzContentSHA256Mismatch for the hash.
    proxy.corrupt(put, times=1)
    result, out = upload(swift_s3, proxy, body_file(tmp_path, 1000), "k", bucket)
    assert result == 1
    assert out.startswith("kind: BadDigest\nBadDigest: "), out
    assert keys(swift_s3, bucket) == []


@pytest.mark.parametrize("region, clause", [
    ("us-west-2", ", bucket is in 'us-west-2' region"),
    (None, ""),
])
def test_bucket_in_another_region(swift_s3, proxy, tmp_path, region, clause):
    proxy.redirect_bucket("elsewhere", region=region)
    result, out = upload(swift_s3, proxy, body_file(tmp_path, 10), "k", "elsewhere")
    assert result == 1
    assert out == ("kind: BucketRegionError\nBucketRegionError: incorrect region, the bucket is "
                   "not in 'eu-central-1' region at endpoint ''%s\n\tstatus code: 301, request id: "
                   "PROXYREQ, host id: PROXYHOST" % clause)
    assert proxy.operations() == ["PutObject"]


def test_generic_endpoint_variable_also_means_path_style(swift_s3, proxy, bucket, tmp_path):
    src = body_file(tmp_path, 10)
    env = base_env(**swift_s3.env(endpoint=proxy.endpoint))
    env["AWS_ENDPOINT_URL"] = env.pop("AWS_ENDPOINT_URL_S3")
    done = subprocess.run([TOOL, src, "k", bucket], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    [request] = proxy.requests
    assert request.path == "/%s/k" % bucket
    assert request.headers["host"] == proxy.endpoint[len("http://"):]
    assert stored(swift_s3, bucket, "k") == open(src, "rb").read()
