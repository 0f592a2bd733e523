"""The embedded metric entry of each invocation, through the real bootstrap with
PIPELINE_METRICS_NAMESPACE set: every entry is checked against the rules of CloudWatch's embedded
metric format (the `_aws` metadata with its Timestamp and metric directives, every dimension a
string member of the entry, every metric a number member), and one table of outcomes gives what
each counts. Without the namespace the log has no metric entry (test_log_format.py: the plain
lines byte for byte)."""

import datetime
import json
import os
import re
import sys

import pytest

from harness import FAKES_DIR, Bootstrap, RuntimeApi, runtime_env

sys.path.insert(0, FAKES_DIR)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "package"))
from cloudformation import load_template  # noqa: E402
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()
NAMESPACE = "ImagePipeline"
FUNCTION = "image-pipeline"
COUNTS = ["Published", "Refused", "PassedOnUnscreened", "ThumbnailScreened", "Failed"]
TIMES = ["DownloadMs", "LabelMs", "PictureMs", "UploadMs"]

# CloudWatch's units (MetricDatum.Unit).
UNITS = {"Seconds", "Microseconds", "Milliseconds", "Bytes", "Kilobytes", "Megabytes",
         "Gigabytes", "Terabytes", "Bits", "Kilobits", "Megabits", "Gigabits", "Terabits",
         "Percent", "Count", "Bytes/Second", "Kilobytes/Second", "Megabytes/Second",
         "Gigabytes/Second", "Terabytes/Second", "Bits/Second", "Kilobits/Second",
         "Megabits/Second", "Gigabits/Second", "Terabits/Second", "Count/Second", "None"}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def validate_emf(entry, started, ended):
    """Raises AssertionError where `entry` breaks the embedded metric format; gives
    {(namespace, tuple of dimension names): [metric names]}."""
    assert isinstance(entry, dict)
    meta = entry["_aws"]
    # The metadata object holds these two members and nothing else.
    assert isinstance(meta, dict) and set(meta) == {"Timestamp", "CloudWatchMetrics"}, meta
    stamp = meta["Timestamp"]
    assert is_number(stamp) and stamp == int(stamp), stamp  # milliseconds since the epoch
    when = datetime.datetime.fromtimestamp(stamp / 1000, datetime.timezone.utc)
    assert started - datetime.timedelta(seconds=1) <= when <= ended, when
    directives = meta["CloudWatchMetrics"]
    assert isinstance(directives, list) and directives
    found = {}
    for directive in directives:
        assert set(directive) == {"Namespace", "Dimensions", "Metrics"}, directive
        namespace = directive["Namespace"]
        assert isinstance(namespace, str) and 1 <= len(namespace) <= 255
        assert re.fullmatch(r"[0-9A-Za-z.\-_/#: ]+", namespace) and \
            not namespace.startswith("AWS/"), namespace
        dimension_sets = directive["Dimensions"]
        assert isinstance(dimension_sets, list)
        for keys in dimension_sets:
            assert isinstance(keys, list) and 1 <= len(keys) <= 30, keys
            for key in keys:
                value = entry[key]  # a dimension names a member of the entry
                assert isinstance(value, str) and 1 <= len(value) <= 1024, (key, value)
        metrics = directive["Metrics"]
        assert isinstance(metrics, list) and 1 <= len(metrics) <= 100
        names = []
        for metric in metrics:
            assert set(metric) <= {"Name", "Unit", "StorageResolution"} and "Name" in metric
            name = metric["Name"]
            assert isinstance(name, str) and 1 <= len(name) <= 1024
            assert metric.get("Unit", "None") in UNITS, metric
            assert metric.get("StorageResolution", 60) in (1, 60), metric
            value = entry[name]  # a metric names a member of the entry: a number or numbers
            assert is_number(value) or (isinstance(value, list) and 1 <= len(value) <= 100 and
                                        all(is_number(v) for v in value)), (name, value)
            names.append(name)
        assert len(set(names)) == len(names), names
        for keys in dimension_sets:
            found[(namespace, tuple(keys))] = names
    return found


# (case, what it counts as 1, the failed stage, the times it has, its picture size known)
OUTCOMES = [
    ("published", {"Published"}, None, TIMES, True),
    ("refused", {"Refused"}, None, ["DownloadMs", "LabelMs"], True),
    ("unscreened", {"Published", "PassedOnUnscreened"}, None, TIMES, True),
    ("not an event", {"Failed"}, "Event", [], False),
    ("download failed", {"Failed"}, "DownloadImage", ["DownloadMs"], False),
    ("not a picture", {"Failed"}, "Resize", ["DownloadMs", "LabelMs", "PictureMs"], True),
    ("gray file blocked", {"Failed"}, "Grayscale", ["DownloadMs", "LabelMs", "PictureMs"], True),
    ("upload failed", {"Failed"}, "Upload", TIMES, True),
]


def serve_outcomes(swift_s3, bucket, **env):
    """Each case of OUTCOMES as one invocation of one process; gives the standard output each
    invocation wrote, the run's start and end."""
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek:
        origin.serve("/pics/dog.png", PNG)
        origin.serve("/pics/list.png", b"milk\neggs\n")
        dog = {"Image": origin.url("/pics/dog.png"), "Bucket": bucket}
        cases = {
            "published": (dog, {"labels": ["Dog"]}),
            "refused": (dog, {"labels": ["Cat"]}),
            "unscreened": (dog, {"error": "AccessDeniedException"}),
            "not an event": (5, None),
            "download failed": ({"Image": "host/pic.jpg", "Bucket": bucket}, None),
            "not a picture": ({"Image": origin.url("/pics/list.png"), "Bucket": bucket},
                              {"labels": []}),
            "gray file blocked": (dog, {"labels": []}),
            "upload failed": ({"Image": dog["Image"], "Bucket": "no-such-bucket"},
                              {"labels": []}),
        }
        started = datetime.datetime.now(datetime.timezone.utc)
        environment = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift_s3.env(),
                                  PIPELINE_METRICS_NAMESPACE=NAMESPACE,
                                  AWS_LAMBDA_FUNCTION_NAME=FUNCTION, **env)
        written = {}
        with Bootstrap(environment) as proc:
            for n, (case, *_) in enumerate(OUTCOMES, start=1):
                event, answer = cases[case]
                if answer is not None:
                    rek.script(**answer)
                if case == "gray file blocked":
                    os.mkdir(proc.tmp_path("grayscale.png"))
                before = len(proc.stdout_bytes)
                api.add_event(event, request_id=case.replace(" ", "-"))
                api.wait_posts(n)
                written[case] = proc.stdout_bytes[before:].decode()
                if case == "gray file blocked":
                    os.rmdir(proc.tmp_path("grayscale.png"))
        return written, started, datetime.datetime.now(datetime.timezone.utc)


@pytest.mark.parametrize("log_format", [None, "JSON"])
def test_each_invocation_writes_one_valid_entry_that_counts_its_outcome(swift_s3, bucket,
                                                                         log_format):
    written, started, ended = serve_outcomes(swift_s3, bucket, AWS_LAMBDA_LOG_FORMAT=log_format)
    for case, ones, stage, times, sized in OUTCOMES:
        lines = written[case].splitlines()
        entries = [json.loads(line) for line in lines if line.startswith('{"_aws":')]
        assert len(entries) == 1, (case, lines)
        [entry] = entries
        # Written after the handler's lines, as the last of them.
        assert lines[-1].startswith('{"_aws":'), (case, lines)
        directives = validate_emf(entry, started, ended)
        measured = [t for t in TIMES if t in entry] + (["PictureBytes"] if sized else [])
        want = {(NAMESPACE, ("FunctionName",)): COUNTS + measured}
        if stage:
            want[(NAMESPACE, ("FunctionName", "Stage"))] = ["Failed"]
        assert directives == want, case
        assert entry["FunctionName"] == FUNCTION and entry.get("Stage") == stage, case
        assert entry["requestId"] == case.replace(" ", "-")
        assert {name: entry[name] for name in COUNTS} == \
            {name: int(name in ones) for name in COUNTS}, case
        assert [t for t in TIMES if t in entry] == times, case
        assert all(entry[t] >= 0 for t in times), case
        if sized:
            want_size = 10 if case == "not a picture" else len(PNG)
            assert entry["PictureBytes"] == want_size, case
        else:
            assert "PictureBytes" not in entry, case


def test_json_format_at_warn_leaves_the_entries_out_as_lambda_would(swift_s3, bucket):
    # Lambda takes an entry without a level as INFO, so a WARN level drops it either way.
    written, _, _ = serve_outcomes(swift_s3, bucket, AWS_LAMBDA_LOG_FORMAT="JSON",
                                   AWS_LAMBDA_LOG_LEVEL="WARN")
    assert not any('"_aws"' in out for out in written.values())
    assert '"level":"ERROR"' in written["upload failed"]


def test_the_templates_alarm_reads_what_the_function_writes():
    template = load_template()
    variables = template["Resources"]["Function"]["Properties"]["Environment"]["Variables"]
    alarm = template["Resources"]["UnscreenedAlarm"]["Properties"]
    with RuntimeApi() as api, Origin() as origin, Rekognition() as rek:
        origin.serve("/pics/list.png", b"milk\neggs\n")
        rek.script(error="ThrottlingException")
        rek.default = {"error": "ThrottlingException"}
        started = datetime.datetime.now(datetime.timezone.utc)
        # Lambda names the function in AWS_LAMBDA_FUNCTION_NAME; the stack names it after itself.
        env = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url,
                          AWS_LAMBDA_FUNCTION_NAME="image-pipeline", **variables)
        with Bootstrap(env) as proc:
            api.add_event({"Image": origin.url("/pics/list.png"), "Bucket": "b"})
            api.wait_posts(1, timeout=60)
            [line] = [line for line in proc.stdout.splitlines() if line.startswith("{")]
    entry = json.loads(line)
    directives = validate_emf(entry, started, datetime.datetime.now(datetime.timezone.utc))
    key = (alarm["Namespace"], tuple(d["Name"] for d in alarm["Dimensions"]))
    assert alarm["MetricName"] in directives[key]
    assert entry[alarm["MetricName"]] == 1
    assert alarm["Dimensions"] == [{"Name": "FunctionName", "Value": {"Ref": "Function"}}]
    assert entry["FunctionName"] == "image-pipeline"
