"""The batch state machine of deploy/template.yaml, run locally: the aws-local-stepfunctions
interpreter executes the definition, its Invoke task bound to the real bootstrap on its local
invoke endpoint, which fetches the pictures from a local web server, screens them with the
Rekognition stand-in and stores them in OpenStack Swift's S3 API.

The interpreter cannot read an ItemReader, write a ResultWriter or tolerate failed items (its
Map runs inline and fails at the first failed item), so tests/statemachine/run_map.mjs plays the
Distributed Map around it: the manifest is uploaded to the batch bucket and read back from S3
here, and its items are fed to the run; each item's ItemSelector and child execution (the
ItemProcessor: the lambda:invoke task with its Retry, the refusal Choice, the Pass states) are
the interpreter's. The reader's and writer's parameters are resolved from the definition and
checked against where the manifest lies and where the results would go."""

import json
import os
import struct
import sys

import pytest

from harness import FAKES_DIR, INVOKE_PATH, Bootstrap, base_env, free_port, wait_listening

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TESTS)
sys.path.insert(0, os.path.join(TESTS, "statemachine"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import batch_manifest  # noqa: E402
import machine  # noqa: E402

# Pictures the Rekognition stand-in gets as they are (inside its limits on sides), so that it can
# tell the cat by its bytes.
PNG = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.png"), "rb").read()
CAT_JPEG = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testimgcrop.jpg"), "rb").read()
JPEG = open(os.path.join(TESTS, "imaging", "data", "jpeg", "testorig.jpg"), "rb").read()
REFUSED = "The image cannot be published."
STACK = machine.VALUES["AWS::StackName"]


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    return struct.unpack(">II", data[16:24])


class Batch:
    def __init__(self, s3, origin, pictures, port):
        self.s3, self.origin, self.pictures, self.port = s3, origin, pictures, port
        self.batch_bucket = "batch-" + pictures
        s3.create_bucket(self.batch_bucket)

    def upload_manifest(self, csv_text, name="pictures.json"):
        """Checks and converts a CSV manifest as scripts/batch does, puts it where scripts/batch
        puts it, and gives its key and the items read back from S3 (the ItemReader's part)."""
        items = batch_manifest.read(csv_text.encode())
        assert batch_manifest.problems(items, writable_bucket=self.pictures) == []
        key = f"{STACK}/manifests/{name}"
        client = self.s3.client()
        client.put_object(Bucket=self.batch_bucket, Key=key, Body=batch_manifest.to_json(items))
        stored = client.get_object(Bucket=self.batch_bucket, Key=key)["Body"].read()
        return key, json.loads(stored)

    def run(self, execution_input, items, *, throttle_first=(), **parameters):
        definition = machine.definition({"BatchBucketName": self.batch_bucket, **parameters})
        return machine.node("run_map.mjs", {
            "definition": definition, "input": execution_input, "items": items,
            "invokeUrl": f"http://127.0.0.1:{self.port}{INVOKE_PATH}",
            "throttleFirst": list(throttle_first)})


@pytest.fixture
def batch(swift_s3, bucket):
    port = free_port()
    with Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek, \
            Bootstrap(base_env(_LAMBDA_SERVER_PORT=str(port),
                               AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift_s3.env())) as proc:
        rek.labeller = lambda image: ["Animal", "Cat"] if image == CAT_JPEG else ["Dog", "Pet"]
        wait_listening(port, proc)
        yield Batch(swift_s3, origin, bucket, port)


def serve_four(batch):
    """A manifest of four pictures: one stored, one refused, one that fails, one stored after
    Lambda throttled its first invocation."""
    paths = {"/pics/dog.png": PNG, "/pics/cat.jpg": CAT_JPEG, "/pics/notes.jpg": b"milk, eggs\n",
             "/pics/dog2.jpg": JPEG}
    for path, data in paths.items():
        batch.origin.serve(path, data)
    urls = [batch.origin.url(p) for p in paths]
    csv_text = "Image,Bucket\n" + "".join(f"{u},{batch.pictures}\n" for u in urls)
    return urls, csv_text


def expected_records(urls, bucket):
    dog, cat, notes, dog2 = urls

    def event(url):
        return {"Image": url, "Bucket": bucket}

    return [
        {"Status": "SUCCEEDED", "Input": event(dog),
         "Output": {**event(dog), "Outcome": "done", "Answer": "Done: dog.png"}},
        {"Status": "SUCCEEDED", "Input": event(cat),
         "Output": {**event(cat), "Outcome": "refused", "Answer": REFUSED}},
        {"Status": "FAILED", "Input": event(notes), "Error": "ImageError",
         "Cause": {"errorMessage": "image: unknown format", "errorType": "ImageError"}},
        {"Status": "SUCCEEDED", "Input": event(dog2),
         "Output": {**event(dog2), "Outcome": "done", "Answer": "Done: dog2.jpg"}},
    ]


def decoded(records):
    out = []
    for r in records:
        d = {"Status": r["Status"], "Input": json.loads(r["Input"])}
        if r["Status"] == "SUCCEEDED":
            d["Output"] = json.loads(r["Output"])
        else:
            try:
                cause = json.loads(r["Cause"])
            except ValueError:
                cause = r["Cause"]
            d["Error"], d["Cause"] = r["Error"], cause
        out.append(d)
    return out


@pytest.mark.parametrize("tolerated, status", [(25, "SUCCEEDED"), (20, "FAILED")],
                         ids=["one-in-four-tolerated", "one-in-four-too-many"])
def test_manifest_of_four_gives_each_item_its_result_and_stores_the_accepted(batch, tolerated,
                                                                              status):
    urls, csv_text = serve_four(batch)
    key, items = batch.upload_manifest(csv_text)
    report = batch.run({"ManifestKey": key, "MaxConcurrency": 2}, items,
                       throttle_first=[urls[3]], BatchToleratedFailurePercentage=str(tolerated))

    assert decoded(report["records"]) == expected_records(urls, batch.pictures)
    # The item reader reads the uploaded manifest; the results go under the stack's prefix.
    assert report["reader"] == {"Bucket": batch.batch_bucket, "Key": key}
    assert report["writer"] == {"Bucket": batch.batch_bucket, "Prefix": f"{STACK}/results"}
    assert report["processorConfig"] == {"Mode": "DISTRIBUTED", "ExecutionType": "EXPRESS"}
    assert report["concurrency"] == 2 and report["maxInFlight"] == 2
    # Every call names the function and carries the event; Lambda's throttle was retried, the
    # function's own error was not.
    calls = [c["Payload"]["Image"] for c in report["invocations"]]
    assert sorted(calls) == sorted(urls + [urls[3]])
    assert all(c == {"FunctionName": machine.FUNCTION_ARN,
                     "Payload": {"Image": c["Payload"]["Image"], "Bucket": batch.pictures}}
               for c in report["invocations"])
    if status == "SUCCEEDED":
        assert report["status"] == "SUCCEEDED", report
        assert report["output"]["ResultWriterDetails"]["Bucket"] == batch.batch_bucket
    else:
        # 1 failed item in 4 is 25 %, over the 20 % tolerated: the run fails.
        assert (report["status"], report["error"]) == \
            ("FAILED", "States.ExceedToleratedFailureThreshold"), report

    objects = batch.s3.objects(batch.pictures)
    assert sorted(objects) == ["dog.png-gray.png", "dog.png-thumb.png", "dog2.jpg-gray.png",
                               "dog2.jpg-thumb.png"]
    assert all(png_size(data) == (400, 400) for data in objects.values())

    # scripts/batch's summary, counted from the records as the ResultWriter files hold them.
    files = {"SUCCEEDED": [r for r in report["records"] if r["Status"] == "SUCCEEDED"],
             "FAILED": [r for r in report["records"] if r["Status"] == "FAILED"]}
    summary = batch_manifest.summarize(files)
    assert (summary.done, summary.refused, summary.failed) == (2, 1, 1)
    assert [(e["Image"], error) for e, error, _ in summary.failures] == [(urls[2], "ImageError")]


@pytest.mark.parametrize("extra, concurrency", [({}, 1), ({"MaxConcurrency": 3}, 3)],
                         ids=["stack-default", "named-by-the-execution"])
def test_concurrency_is_the_executions_or_else_the_stacks(batch, extra, concurrency):
    urls, csv_text = serve_four(batch)
    key, items = batch.upload_manifest(csv_text)
    report = batch.run({"ManifestKey": key, **extra}, items, BatchToleratedFailurePercentage="25")
    assert report["status"] == "SUCCEEDED", report
    assert report["concurrency"] == concurrency
    assert report["maxInFlight"] == concurrency


@pytest.mark.parametrize("value", [0, -1, "2", None, True],
                         ids=["zero-would-lift-the-limit", "negative", "text", "null", "boolean"])
def test_a_concurrency_that_is_no_whole_number_from_one_fails_before_any_item(batch, value):
    urls, csv_text = serve_four(batch)
    key, items = batch.upload_manifest(csv_text)
    report = batch.run({"ManifestKey": key, "MaxConcurrency": value}, items)
    assert (report["status"], report["error"]) == ("FAILED", "BadConcurrency"), report
    assert report["invocations"] == [] and "records" not in report
    assert batch.s3.objects(batch.pictures) == {}
