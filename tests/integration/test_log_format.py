"""The function's log in Lambda's two formats, through the real bootstrap. One run serves the same
invocations each time (published, refused, screening failed, download failed, not an event,
upload failed) and ends on a failed "next": the plain lines by default, byte for byte, and,
with AWS_LAMBDA_LOG_FORMAT=JSON, one JSON object per entry on the same stream, whose message is
the plain line without its line end, with its level, the invocation's request id, and the failed
stage and error type; AWS_LAMBDA_LOG_LEVEL leaves out the entries below it."""

import datetime
import json
import os
import re
import sys

import pytest

from harness import FAKES_DIR, Bootstrap, RuntimeApi, base_env, runtime_env, stderr_lines

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()

# Ids the peers make up afresh in each run.
VARYING = [(re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<uuid>"),
           (re.compile(r"tx[0-9a-f]{21}-[0-9a-f]{10}"), "<tx>")]
TIMESTAMP = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z")
LEVELS = ["TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"]


def steady(text):
    for pattern, placeholder in VARYING:
        text = pattern.sub(placeholder, text)
    return text


class Entry:
    """One expected entry: its invocation, level, plain text and the fields of its JSON form."""

    def __init__(self, request_id, level, text, **fields):
        self.request_id, self.level, self.text, self.fields = request_id, level, text, fields


def expected_day(dog, listing, bucket, api):
    """The entries of the run below, (standard output, standard error)."""
    denied = ("AccessDeniedException: User is not authorized to perform rekognition:DetectLabels"
              "\n\tstatus code: 400, request id: <uuid>")
    no_bucket = ("NoSuchBucket: The specified bucket does not exist.\n"
                 "\tstatus code: 404, request id: <tx>, host id: <tx>")
    out = [
        Entry("published", "INFO", f"Got a new request: {{{dog} {bucket}}}"),
        Entry("published", "INFO", "[Dog Pet]"),
        Entry("refused", "INFO", f"Got a new request: {{{dog} {bucket}}}"),
        Entry("refused", "INFO", "[Animal Cat]"),
        Entry("unscreened", "INFO", f"Got a new request: {{{listing} {bucket}}}"),
        Entry("unscreened", "WARN", "Could not perform image recognition: " + denied),
        Entry("unscreened", "INFO", "[]"),
        Entry("unscreened", "ERROR", "Resize failed: image: unknown format", stage="Resize",
              errorType="ImageError"),
        Entry("not-fetched", "INFO", f"Got a new request: {{host/pic.jpg {bucket}}}"),
        Entry("not-fetched", "ERROR",
              'Could not download image: Get "host/pic.jpg": unsupported protocol scheme',
              stage="DownloadImage", errorType="RequestError"),
        Entry("no-bucket", "INFO", f"Got a new request: {{{dog} no-such-bucket}}"),
        Entry("no-bucket", "INFO", "[]"),
        Entry("no-bucket", "ERROR", "Upload failed: " + no_bucket, stage="Upload",
              errorType="NoSuchBucket"),
    ]

    def document(message, error_type):
        return json.dumps({"errorMessage": message, "errorType": error_type},
                          separators=(",", ":"))

    err = [
        Entry("unscreened", "ERROR", document("image: unknown format", "ImageError"),
              errorType="ImageError"),
        Entry("not-fetched", "ERROR",
              document('Get "host/pic.jpg": unsupported protocol scheme', "RequestError"),
              errorType="RequestError"),
        Entry("not-an-event", "ERROR",
              document("json: cannot unmarshal number into value of type MyEvent",
                       "UnmarshalTypeError"), errorType="UnmarshalTypeError"),
        Entry("no-bucket", "ERROR", document(no_bucket, "NoSuchBucket"),
              errorType="NoSuchBucket"),
        Entry(None, "FATAL", f"failed to GET http://{api.address}/2018-06-01/runtime/"
                             "invocation/next: got unexpected status code: 500"),
    ]
    return out, err


class Day:
    def __init__(self, out, err, status, posts, expected, started, ended):
        self.out, self.err, self.status, self.posts = out, err, status, posts
        self.expected_out, self.expected_err = expected
        self.started, self.ended = started, ended


def run_day(swift_s3, bucket, **env):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek:
        origin.serve("/pics/dog.png", PNG)
        origin.serve("/pics/list.png", b"milk\neggs\n")
        dog, listing = origin.url("/pics/dog.png"), origin.url("/pics/list.png")
        rek.script(labels=["Dog", "Pet"])
        rek.script(labels=["Animal", "Cat"])
        rek.script(error="AccessDeniedException")
        rek.default = {"labels": []}
        events = [("published", {"Image": dog, "Bucket": bucket}),
                  ("refused", {"Image": dog, "Bucket": bucket}),
                  ("unscreened", {"Image": listing, "Bucket": bucket}),
                  ("not-fetched", {"Image": "host/pic.jpg", "Bucket": bucket}),
                  ("not-an-event", 5),
                  ("no-bucket", {"Image": dog, "Bucket": "no-such-bucket"})]
        for request_id, payload in events:
            api.add_event(payload, request_id=request_id)
        api.add_event(None, status=500)
        started = datetime.datetime.now(datetime.timezone.utc)
        environment = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift_s3.env(),
                                  **env)
        with Bootstrap(environment) as proc:
            status = proc.wait()
            ended = datetime.datetime.now(datetime.timezone.utc)
            return Day(proc.stdout_bytes.decode(), proc.stderr_bytes.decode(), status, api.posts,
                       expected_day(dog, listing, bucket, api), started, ended)


def plain(entries):
    return "".join(entry.text + "\n" for entry in entries)


@pytest.mark.parametrize("log_format", [None, "TEXT", "xml", ""])
def test_plain_lines_unless_lambda_asks_for_json(swift_s3, bucket, log_format):
    # The level does not thin out plain lines: Lambda sets it only with the JSON format.
    day = run_day(swift_s3, bucket, AWS_LAMBDA_LOG_FORMAT=log_format, AWS_LAMBDA_LOG_LEVEL="FATAL")
    assert day.status == 1
    assert [p.request_id for p in day.posts] == ["published", "refused", "unscreened",
                                                 "not-fetched", "not-an-event", "no-bucket"]
    assert steady(day.out) == plain(day.expected_out)
    lines = stderr_lines(day.err)
    assert steady("".join(line + "\n" for line in lines)) == plain(day.expected_err)


def json_entries(stream):
    assert stream.endswith("\n"), stream
    entries = []
    for line in stream[:-1].split("\n"):
        entry = json.loads(line)  # each line one whole object
        assert isinstance(entry, dict), line
        entries.append(entry)
    return entries


def check_entries(day, written, expected):
    assert len(written) == len(expected), [e["message"] for e in written]
    for entry, want in zip(written, expected):
        members = ["timestamp", "level", "message"] + (["requestId"] if want.request_id else [])
        assert list(entry) == members + list(want.fields), entry
        assert TIMESTAMP.fullmatch(entry["timestamp"]), entry
        when = datetime.datetime.fromisoformat(entry["timestamp"].replace("Z", "+00:00"))
        slack = datetime.timedelta(seconds=1)
        assert day.started - slack <= when <= day.ended + slack, entry
        assert entry["level"] == want.level, entry
        assert steady(entry["message"]) == want.text
        assert entry.get("requestId") == want.request_id, entry
        assert {k: entry[k] for k in want.fields} == want.fields, entry


@pytest.mark.parametrize("level", [None, "trace", "INFO", "WARN", "ERROR", "FATAL", "LOUD"])
def test_json_entries_on_both_streams_above_the_level(swift_s3, bucket, level):
    day = run_day(swift_s3, bucket, AWS_LAMBDA_LOG_FORMAT="JSON", AWS_LAMBDA_LOG_LEVEL=level)
    assert day.status == 1
    threshold = LEVELS.index(level.upper()) if level in LEVELS + ["trace"] else 0
    kept = [[e for e in entries if LEVELS.index(e.level) >= threshold]
            for entries in (day.expected_out, day.expected_err)]
    check_entries(day, json_entries(day.out) if kept[0] else [], kept[0])
    check_entries(day, json_entries(day.err), kept[1])


def test_a_multi_line_aws_error_stays_one_entry(swift_s3, bucket):
    day = run_day(swift_s3, bucket, AWS_LAMBDA_LOG_FORMAT="JSON")
    [upload] = [e for e in json_entries(day.out) if e["message"].startswith("Upload failed: ")]
    assert "\n\tstatus code: 404, request id: " in upload["message"]
    [document] = [e for e in json_entries(day.err) if e.get("requestId") == "no-bucket"]
    assert "\\n\\tstatus code: 404" in document["message"]


NOT_DEFINED = ("expected AWS Lambda environment variables "
               "[_LAMBDA_SERVER_PORT AWS_LAMBDA_RUNTIME_API] are not defined")


@pytest.mark.parametrize("env, status, message", [
    ({}, 1, NOT_DEFINED),
    ({"AWS_LAMBDA_RUNTIME_API": "127.0.0.1:9", "AWS_CA_BUNDLE": "/nonexistent/ca.pem"}, 2, None),
], ids=["no interface", "no session"])
def test_start_up_failures_are_fatal_entries(env, status, message):
    with Bootstrap(base_env(AWS_LAMBDA_LOG_FORMAT="JSON", **env)) as proc:
        assert proc.wait() == status
        assert proc.stdout == ""
        [entry] = json_entries(proc.stderr)
        assert list(entry) == ["timestamp", "level", "message"]
        assert entry["level"] == "FATAL"
        if message is None:
            assert "/nonexistent/ca.pem" in entry["message"], entry
        else:
            assert entry["message"] == message
