"""Label screening through the real bootstrap, against the signature-checking Rekognition
stand-in, the stand-in Runtime API and a local origin for the pictures."""

import contextlib
import json
import os
import re
import tempfile
import time
import urllib.request

import pytest

from harness import TIMEOUT, Bootstrap, RuntimeApi, folder_it_sees, runtime_env
from origin import GZIP_PLAIN, Origin, pattern
from rekognition import ACCESS_KEY, SECRET_KEY, Rekognition

REFUSED = "The image cannot be published."
EMPTY_REFUSAL = ("Could not perform image recognition: InvalidParameter: 1 validation error(s) "
                 "found.\n- minimum field size of 1, DetectLabelsInput.Image.Bytes.\n\n")


@contextlib.contextmanager
def pipeline(rek, **env):
    env.setdefault("AWS_ENDPOINT_URL_REKOGNITION", rek.url)
    with RuntimeApi() as api, Origin() as origin, Bootstrap(runtime_env(api, **env)) as proc:
        yield Run(api, origin, proc)


def assert_went_on(post):
    """The picture passed screening: the thumbnail stage ran, and refused the non-picture."""
    assert post.kind == "error", post.body
    assert post.json()["errorMessage"] == "image: unknown format"


class Run:
    def __init__(self, api, origin, proc):
        self.api, self.origin, self.proc = api, origin, proc

    def invoke(self, path="/body/picture-bytes"):
        """One invocation; gives the post and the stdout it wrote."""
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": self.origin.url(path), "Bucket": "bucket"})
        post = self.api.wait_posts(n)[n - 1]
        # The handler's output is written before its answer, but may still be in the pipe: wait
        # for the label line that every screened invocation ends its screening with.
        deadline = time.monotonic() + TIMEOUT
        while not re.search(rb"^\[.*\]\n", self.proc.stdout_bytes[before:], re.M):
            assert time.monotonic() < deadline, self.proc.stdout
            time.sleep(0.01)
        return post, self.proc.stdout_bytes[before:].decode()


def test_cat_among_the_labels_refuses_the_picture():
    with Rekognition() as rek, pipeline(rek) as run:
        rek.script(labels=["Animal", "Cat", "Pet"])
        post, out = run.invoke()
        assert post.kind == "response" and post.json() == REFUSED
        assert "[Animal Cat Pet]\n" in out
        assert "Could not" not in out
        [call] = rek.requests
        assert call.verdict == "ok" and call.image == b"picture-bytes"
        assert call.headers["user-agent"].startswith("image-pipeline/")
        assert "user-agent" not in call.signed_headers


def test_large_picture_is_sent_whole_and_signed():
    # Over 1 MiB the HTTP layer may send "Expect: 100-continue", which must stay unsigned.
    with Rekognition() as rek, pipeline(rek, AWS_ENDPOINT_URL_REKOGNITION=None,
                                        AWS_ENDPOINT_URL=rek.url) as run:
        rek.script(labels=["Pattern"])
        _, out = run.invoke("/big?bytes=3000000")
        assert "[Pattern]\n" in out
        [call] = rek.requests
        assert call.verdict == "ok"
        assert call.image == pattern(3_000_000)
        assert "expect" not in call.signed_headers


def test_the_body_made_as_the_picture_arrives_holds_the_stored_picture():
    # The label request's body is made as the download writes the file: from the decoded bytes of
    # a gzip body (whose length is unknown ahead), for a picture at the service's 5 MiB bound, and
    # afresh after a picture over it (screened through a copy, which a non-picture cannot have).
    with Rekognition() as rek, pipeline(rek) as run:
        for path, image in (("/gzip", GZIP_PLAIN), ("/big?bytes=5242880", pattern(5_242_880)),
                            ("/big?bytes=5242881", None), ("/body/picture-bytes", b"picture-bytes")):
            calls = len(rek.requests)
            if image is not None:
                rek.script(labels=["Pattern"])
            _, out = run.invoke(path)
            if image is None:
                assert "Could not perform image recognition: image: unknown format\n" in out
                assert len(rek.requests) == calls
                continue
            assert "[Pattern]\n" in out, path
            assert len(rek.requests) == calls + 1
            assert rek.requests[-1].verdict == "ok", path
            assert rek.requests[-1].image == image, path


def test_no_labels_logs_empty_list_and_goes_on():
    with Rekognition() as rek, pipeline(rek) as run:
        post, out = run.invoke()
        assert "[]\n" in out
        assert_went_on(post)
        assert [c.verdict for c in rek.requests] == ["ok"]


@pytest.mark.parametrize("labels, refused", [
    (["Cattle"], True), (["cat"], False), (["Wildcat", "Dog"], False), (["Dog", "Caterpillar"], True),
])
def test_cat_test_is_a_case_sensitive_substring(labels, refused):
    with Rekognition() as rek, pipeline(rek) as run:
        rek.script(labels=labels)
        post, out = run.invoke()
        assert f"[{' '.join(labels)}]\n" in out
        if refused:
            assert post.kind == "response" and post.json() == REFUSED
        else:
            assert_went_on(post)


@pytest.mark.parametrize("script, attempts, text", [
    ({"error": "InvalidImageFormatException"}, 1,
     "InvalidImageFormatException: Request has invalid image format\n\tstatus code: 400, "),
    ({"error": "AccessDeniedException"}, 1,
     "AccessDeniedException: User is not authorized to perform rekognition:DetectLabels\n"
     "\tstatus code: 400, "),
    ({"status": 500}, 4, "InternalServerError: Internal server error\n\tstatus code: 500, "),
    ({"error": "ThrottlingException"}, 4, "ThrottlingException: Rate exceeded\n\tstatus code: 400, "),
])
def test_failing_service_passes_the_picture_with_one_entry(script, attempts, text):
    with Rekognition() as rek, pipeline(rek) as run:
        rek.default = script
        post, out = run.invoke()
        prefix = "Could not perform image recognition: " + text + "request id: "
        assert out.count("Could not perform image recognition: ") == 1
        entry = out[out.index(prefix):]
        request_id, rest = entry[len(prefix):].split("\n", 1)
        assert len(request_id) == 36  # the stand-in's x-amzn-RequestId
        assert rest.startswith("[]\n")
        assert_went_on(post)
        assert len(rek.requests) == attempts


def test_throttled_first_answer_is_retried():
    with Rekognition() as rek, pipeline(rek) as run:
        rek.script(error="ThrottlingException")
        rek.script(labels=["Dog", "Cat"])
        post, out = run.invoke()
        assert post.json() == REFUSED
        assert "[Dog Cat]\n" in out and "Could not" not in out
        assert [c.verdict for c in rek.requests] == ["ThrottlingException", "ok"]
        # The body is read from the file again for the second attempt.
        assert [c.image for c in rek.requests] == [b"picture-bytes"] * 2


def test_empty_download_is_refused_locally_and_never_sent():
    with Rekognition() as rek, pipeline(rek) as run:
        post, out = run.invoke("/empty")
        assert EMPTY_REFUSAL + "[]\n" in out
        assert rek.requests == []
        assert_went_on(post)


def test_missing_credentials_fail_open_with_a_clear_message():
    with tempfile.TemporaryDirectory() as home, Rekognition() as rek, \
            pipeline(rek, AWS_ACCESS_KEY_ID=None, AWS_SECRET_ACCESS_KEY=None, HOME=home) as run:
        post, out = run.invoke()
        assert ("Could not perform image recognition: NoCredentialProviders: no valid providers "
                "in chain\n") in out
        assert out.endswith("[]\n") or "\n[]\n" in out
        assert rek.requests == []
        assert_went_on(post)


def test_session_token_is_sent_and_signed():
    with Rekognition(session_token="FwoGZXIvYXdzEXAMPLETOKEN/+=") as rek, \
            pipeline(rek, AWS_SESSION_TOKEN="FwoGZXIvYXdzEXAMPLETOKEN/+=") as run:
        rek.script(labels=["Dog"])
        _, out = run.invoke()
        assert "[Dog]\n" in out
        [call] = rek.requests
        assert call.verdict == "ok"
        assert call.headers["x-amz-security-token"] == "FwoGZXIvYXdzEXAMPLETOKEN/+="
        assert "x-amz-security-token" in call.signed_headers


@pytest.mark.parametrize("env, reason", [
    ({"AWS_SECRET_ACCESS_KEY": "not-the-secret"}, "The request signature we calculated does not "
                                                  "match the signature you provided."),
    ({"AWS_SESSION_TOKEN": None}, "The security token included in the request is invalid."),
])
def test_signature_the_service_rejects_is_reported_and_not_retried(env, reason):
    with Rekognition(session_token="TOKEN") as rek, \
            pipeline(rek, **{"AWS_SESSION_TOKEN": "TOKEN", **env}) as run:
        _, out = run.invoke()
        assert "Could not perform image recognition: InvalidSignatureException: " + reason in out
        assert "\tstatus code: 403, request id: " in out
        assert [c.verdict for c in rek.requests] == ["InvalidSignatureException"]
        assert "not-the-secret" not in out and "not-the-secret" not in run.proc.stderr


def test_credentials_from_a_shared_credentials_file_profile():
    with folder_it_sees() as home:
        path = os.path.join(home, "creds")
        with open(path, "w") as f:
            f.write(f"[default]\naws_access_key_id = WRONG\naws_secret_access_key = WRONG\n"
                    f"[dev]\naws_access_key_id = {ACCESS_KEY}\n"
                    f"aws_secret_access_key = {SECRET_KEY}\n")
        with Rekognition() as rek, pipeline(rek, AWS_ACCESS_KEY_ID=None, AWS_SECRET_ACCESS_KEY=None,
                                            HOME=home, AWS_SHARED_CREDENTIALS_FILE=path,
                                            AWS_PROFILE="dev") as run:
            rek.script(labels=["Dog"])
            _, out = run.invoke()
            assert "[Dog]\n" in out
            assert [c.verdict for c in rek.requests] == ["ok"]


@pytest.mark.parametrize("env, message", [
    ({"AWS_CA_BUNDLE": "/nonexistent/ca.pem"},
     "LoadCustomCABundleError: failed to open custom CA bundle PEM file\n"
     "caused by: open /nonexistent/ca.pem: No such file or directory\n"),
    ({"AWS_CONFIG_FILE": "{folder}/config"},
     "SharedConfigLoadError: failed to load shared config file, {folder}/config\n"
     "caused by: line 1: expected key = value\n"),
])
def test_session_that_cannot_be_made_exits_2_before_serving(env, message):
    with folder_it_sees() as folder:
        with open(os.path.join(folder, "config"), "w") as f:
            f.write("not a config file\n")
        env = {k: v.format(folder=folder) for k, v in env.items()}
        with RuntimeApi() as api, Bootstrap(runtime_env(api, **env)) as proc:
            assert proc.wait() == 2
            assert proc.stderr == message.format(folder=folder)
            assert api.next_count == 0


def test_stand_in_checks_signatures_independently():
    """The stand-in accepts what botocore signs and refuses it once a signed header changes."""
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    with Rekognition() as rek:
        body = json.dumps({"Image": {"Bytes": "YWJj"}}).encode()
        request = AWSRequest(method="POST", url=rek.url + "/", data=body, headers={
            "X-Amz-Target": "RekognitionService.DetectLabels",
            "Content-Type": "application/x-amz-json-1.1"})
        SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "rekognition", "eu-central-1").add_auth(request)
        prepared = request.prepare()
        for target in ("RekognitionService.DetectLabels", "RekognitionService.DetectFaces"):
            headers = dict(prepared.headers)
            headers["X-Amz-Target"] = target
            req = urllib.request.Request(prepared.url, data=body, headers=headers, method="POST")
            try:
                with urllib.request.urlopen(req, timeout=10) as answer:
                    status = answer.status
            except urllib.error.HTTPError as e:
                status = e.code
            assert status == (200 if target.endswith("Labels") else 403)
        assert [c.verdict for c in rek.requests] == ["ok", "InvalidSignatureException"]
