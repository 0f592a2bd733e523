"""scripts/batch: reading both manifest forms, the checks it makes before anything is uploaded,
the one JSON form it uploads, and its summary of the result files.

Its AWS calls (CloudFormation, S3, Step Functions through the AWS CLI) cannot run here: the run
is driven below by a scripted stand-in for the CLI whose answers are shaped as the AWS CLI's
documentation shows them, which checks what scripts/batch asks and decides, not AWS itself."""

import json
import os
import subprocess
import sys
import types

import pytest

from cloudformation import ROOT

sys.path.insert(0, os.path.join(ROOT, "scripts"))
import batch_manifest as bm  # noqa: E402

BATCH = os.path.join(ROOT, "scripts", "batch")


def load_batch():
    """scripts/batch as a module (it has no .py name)."""
    module = types.ModuleType("batch_script")
    module.__file__ = BATCH
    with open(BATCH) as f:
        exec(compile(f.read(), BATCH, "exec"), module.__dict__)
    return module


def items_of(text):
    return [(i.where, i.image, i.bucket) for i in bm.read(text.encode() if isinstance(text, str)
                                                          else text)]


@pytest.mark.parametrize("manifest, expected", [
    ("Image,Bucket\nhttp://h/a.jpg,pics\nhttp://h/b.png,pics\n",
     [("line 2", "http://h/a.jpg", "pics"), ("line 3", "http://h/b.png", "pics")]),
    # the header in any letter case and order; CRLF line ends; blank lines; a byte order mark
    ("\ufeffbucket,IMAGE\r\npics,http://h/a.jpg\r\n\r\npics,http://h/b.jpg\r\n",
     [("line 2", "http://h/a.jpg", "pics"), ("line 4", "http://h/b.jpg", "pics")]),
    # a quoted URL holding the separator, and one without a final line end
    ('Image,Bucket\n"http://h/a,b.jpg",pics\nhttp://h/c.jpg,pics',
     [("line 2", "http://h/a,b.jpg", "pics"), ("line 3", "http://h/c.jpg", "pics")]),
    ('[{"Image": "http://h/a.jpg", "Bucket": "pics"}]', [("item 1", "http://h/a.jpg", "pics")]),
    # member names as the function matches them: any ASCII case, the KELVIN SIGN for k; other
    # members ignored; a later member replaces an earlier one, a later null does not clear it
    ('[{"image": "http://h/a.jpg", "BUC\\u212aET": "pics", "Size": 3},'
     ' {"Image": "http://h/x.jpg", "IMAGE": "http://h/b.jpg", "bucket": "pics", "Bucket": null},'
     " null, {}]",
     [("item 1", "http://h/a.jpg", "pics"), ("item 2", "http://h/b.jpg", "pics"),
      ("item 3", "", ""), ("item 4", "", "")]),
    # a non-ASCII letter that folds to an ASCII one elsewhere does not match
    ('[{"\\u0130mage": "http://h/a.jpg", "Bucket": "pics"}]', [("item 1", "", "pics")]),
], ids=["csv", "csv-header-any-case-crlf-blank-bom", "csv-quoted", "json", "json-names",
        "json-dotted-capital-i"])
def test_both_forms_read_as_the_function_reads_its_event(manifest, expected):
    assert items_of(manifest) == expected


@pytest.mark.parametrize("manifest, message", [
    ("", "it names no pictures"),
    (" \n", "it names no pictures"),
    ("Image,Bucket\n", "it names no pictures"),
    ("[]", "it names no pictures"),
    ("http://h/a.jpg,pics\n", "the first line must be the header Image,Bucket"),
    ("Image,Bucket,Size\nhttp://h/a.jpg,pics,3\n", "the first line must be the header"),
    ("Image,Image\nhttp://h/a.jpg,pics\n", "the first line must be the header"),
    ("Image,Bucket\nhttp://h/a.jpg\n", "line 2: 1 fields where the header has 2"),
    ('Image,Bucket\n"http://h/a.jpg"x,pics\n', "line 2: "),
    (b"Image,Bucket\nhttp://h/\xff.jpg,pics\n", "not UTF-8 text (byte 22)"),
    ('{"Image": "http://h/a.jpg", "Bucket": "pics"}', "a JSON manifest is an array of events"),
    ('[{"Image": "http://h/a.jpg", "Bucket": "pics"},]', "not a JSON text"),
    ('[{"Image": NaN, "Bucket": "pics"}]', "not a JSON text"),
    ('[{"Image": "http://h/a.jpg", "Bucket": "pics"}, "http://h/b.jpg"]',
     "item 2: not a JSON object"),
    ('[["http://h/a.jpg", "pics"]]', "item 1: not a JSON object"),
    ('[{"Image": "http://h/a.jpg", "Bucket": 5}]',
     'item 1: member "Bucket" is not a string: the function would refuse the event'),
    ('[{"Image": "http://h/\\ud800.jpg", "Bucket": "pics"}]', "item 1: a lone surrogate"),
], ids=["empty", "blank", "header-only", "empty-array", "no-header", "third-column", "image-twice",
        "short-row", "broken-quote", "not-utf8", "json-object", "trailing-comma", "nan",
        "string-item", "array-item", "number-member", "lone-surrogate"])
def test_a_manifest_that_cannot_be_read_says_why(manifest, message):
    with pytest.raises(bm.ManifestError) as raised:
        bm.read(manifest.encode() if isinstance(manifest, str) else manifest)
    assert message in str(raised.value)


# URLs and what the function answers for each: None where it goes on to look the host up or to
# connect (names resolve nowhere below, addresses are loopback ones), else its reason. Each row
# breaks at most one rule.
URLS = [
    # taken
    ("http://h/a.jpg", None), ("HTTPS://h:8443/a.jpg?x=1#f", None), ("hTTps://h/a.jpg", None),
    ("http://h", None), ("http://h?x", None), ("http://h#x", None), ("http://h//a.jpg", None),
    ("http://h/a.jpg?", None), ("http://h/a.jpg#", None), ("http://h/a.jpg#f#g", None),
    ("http://h/ä.jpg", None), ("http://h/a.jpg?qé", None), ("http://h/a.jpg#fé", None),
    ("http://h/a%20b.jpg", None), ("http://h/a%zz.jpg", None), ("http://h/%", None),
    ('http://h/a"b<c>^`{|}\\d.jpg', None),
    ("http://u:pw@h/a.jpg", None), ("http://u p@h/a.jpg", None), ("http://u@@h/a.jpg", None),
    ("http://u;o@h/a.jpg", None), ("http://@h/a.jpg", None), ("http://uÿ:pé@h/a.jpg", None),
    ("http://u:p@h:1@h/a.jpg", None),
    ("http://h_x~y.-z/a.jpg", None), ("http://h./a.jpg", None), ("http://-h..x/a.jpg", None),
    ("http://xn--bcher-kva.test/a.jpg", None), ("http://0x7f.1:1/a.jpg", None),
    ("http://h%41/a.jpg", None), ("http://%68/a.jpg", None), ("http://h%2ex/a.jpg", None),
    ("http://h%zz/a.jpg", None), ("http://h%25x/a.jpg", None), ("http://%/a.jpg", None),
    ("http://h:/a.jpg", None), ("http://h:0/a.jpg", None), ("http://h:65535/a.jpg", None),
    ("http://h:000000000000000000000000080/a.jpg", None),
    ("http://[::1]:1/a.jpg", None), ("http://[::1]:/a.jpg", None), ("http://[::1]:1", None),
    ("http://[0:0:0:0:0:0:0:1]:1/a.jpg", None), ("http://[::ffff:127.0.0.1]:1/a.jpg", None),
    ("http://[::1%25lo]:1/a.jpg", None), ("http://[::1%lo]:1/a.jpg", None),
    ("http://[::1%25]:1/a.jpg", None), ("http://[::1%lo%]:1/a.jpg", None),
    ("http://[::1%25lo!.-_~]:1/a.jpg", None), ("http://[::1]:1@h/a.jpg", None),
    # download.cpp's own rules
    ("ftp://h/a.jpg", "unsupported protocol scheme"), ("", "unsupported protocol scheme"),
    ("h/a.jpg", "unsupported protocol scheme"), (" http://h/a.jpg", "unsupported protocol scheme"),
    ("httpx://h/a.jpg", "unsupported protocol scheme"),
    ("http:///a.jpg", "no Host in request URL"), ("http:/h/a.jpg", "no Host in request URL"),
    ("http:h/a.jpg", "no Host in request URL"), ("http:////h/a.jpg", "no Host in request URL"),
    ("http://u:pw@/a.jpg", "no Host in request URL"), ("http://?q", "no Host in request URL"),
    ("http://u@/a.jpg", "no Host in request URL"),
    ("http://h/a\n.jpg", "invalid control character in URL"),
    ("http://h/a\x7f.jpg", "invalid control character in URL"),
    ("http://h/a\x00.jpg", "invalid control character in URL"),
    # libcurl's: the host
    ("http://:80/a.jpg", "No host part in the URL"),
    ("http://u@:80/a.jpg", "No host part in the URL"),
    ("http://ex ample.com/a.jpg", "Bad hostname"), ("http:// h/a.jpg", "Bad hostname"),
    ("http://h /a.jpg", "Bad hostname"), ("http://h\\a.jpg", "Bad hostname"),
    ("http://a[b]c/a.jpg", "Bad hostname"), ("http://h]x/a.jpg", "Bad hostname"),
    ("http://h%20x/a.jpg", "Bad hostname"), ("http://h%2Fx/a.jpg", "Bad hostname"),
    ("http://h%3Ax/a.jpg", "Bad hostname"), ("http://h%21x/a.jpg", "Bad hostname"),
    ("http://h%00x/a.jpg", "Bad hostname"),
    *((f"http://h{c}x/a.jpg", "Bad hostname") for c in "!$'*+,;=&()"),
    ("http://[::1 ]:1/a.jpg", "Bad hostname"), ("http://[::1%25l o]:1/a.jpg", "Bad hostname"),
    ("http://[::1/a.jpg", "Bad IPv6 address"), ("http://[]/a.jpg", "Bad IPv6 address"),
    ("http://[v1.x]/a.jpg", "Bad IPv6 address"), ("http://[::g]:1/a.jpg", "Bad IPv6 address"),
    ("http://[1::2::3]:1/a.jpg", "Bad IPv6 address"), ("http://[::1%]:1/a.jpg", "Bad IPv6 address"),
    ("http://[0:0:0:0:0:0:0:0:1]:1/a.jpg", "Bad IPv6 address"),
    ("http://[::127.0.0.1.5]:1/a.jpg", "Bad IPv6 address"),
    ("http://[%3A%3A1]:1/a.jpg", "Bad IPv6 address"),
    # libcurl's: the port
    *((f"http://{hp}/a.jpg", "Port number was not a decimal number between 0 and 65535")
      for hp in ("h:99999", "h:65536", "h:8a", "h:+80", "h:-1", "h: 80", "h:1 ", "h::80",
                 "h:80:80", "::1", "h:é", "h:٣", "[::1]x", "[::1]]:1", "[::1]%", "[::1] ",
                 "[::1]:99999")),
    ("http://h:99999?x", "Port number was not a decimal number between 0 and 65535"),
    # libcurl's: spaces after the authority
    ("http://h/a b.jpg", "Bad path"), ("http://h/ a.jpg", "Bad path"),
    ("http://[::1]:1/a.jpg ", "Bad path"),
    ("http://h/a.jpg?q r", "Bad query"), ("http://h?a b", "Bad query"),
    ("http://h/a.jpg#f r", "Bad fragment"), ("http://h#a b", "Bad fragment"),
    ("http://h/a.jpg?a#b c", "Bad fragment"),
    # the transfer's: a host that is not ASCII (no IDN conversion)
    ("http://bücher.test/a.jpg", "URL using bad/illegal format or missing URL"),
    ("http://b%C3%BCcher.test/a.jpg", "URL using bad/illegal format or missing URL"),
]


@pytest.fixture(scope="module")
def function_answers():
    """{url: the function's reason, or None} from build/bootstrap on its local invoke endpoint,
    with host names looked up in /etc/hosts only, so nothing asks a name server."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
    import harness
    bootstrap = os.environ.get("BOOTSTRAP") or os.path.join(ROOT, "build", "bootstrap")
    port = harness.free_port()
    env = harness.base_env(_LAMBDA_SERVER_PORT=str(port),
                           AWS_ENDPOINT_URL_S3="http://127.0.0.1:1",
                           AWS_ENDPOINT_URL_REKOGNITION="http://127.0.0.1:1")
    files_only = ('printf "hosts: files\\n" > /tmp/.nsswitch.conf'
                  ' && mount --bind /tmp/.nsswitch.conf /etc/nsswitch.conf')
    answers = {}
    with harness.Bootstrap(env, command=[bootstrap], setup=files_only) as proc:
        proc.wait_output("listening on", stream="stderr")
        for url, _ in URLS:
            status, _, body = harness.invoke_local(port, {"Image": url, "Bucket": "pics"})
            message = json.loads(body)["errorMessage"]
            prefix = f'Get "{bm.shown(bm.redact_password(url))}": '
            assert message.startswith(prefix), (url, message)
            reason = message[len(prefix):]
            went_on = reason.startswith(("Could not resolve host: ", "Failed to connect to "))
            answers[url] = None if went_on else reason
    return answers


def test_url_check_gives_the_functions_own_answer(function_answers):
    wrong = [(url, bm.url_problem(url), function_answers[url], expected)
             for url, expected in URLS
             if not bm.url_problem(url) == function_answers[url] == expected]
    assert wrong == [], "(url, the check's, the function's, the table's)"


@pytest.mark.parametrize("name, valid", [
    ("pics", True), ("my.pictures-2", True), ("a" * 63, True), ("abc", True),
    ("ab", False), ("a" * 64, False), ("My_Bucket", False), ("Pics", False), ("-pics", False),
    ("pics-", False), ("a..b", False), ("192.168.1.1", False), ("xn--pics", False),
    ("sthree-pics", False), ("amzn-s3-demo-pics", False), ("pics-s3alias", False),
    ("pics--ol-s3", False), ("pics.mrap", False), ("pics--x-s3", False),
    ("pics--table-s3", False), ("", False),
])
def test_bucket_names_by_s3s_rules(name, valid):
    assert (bm.bucket_problem(name) is None) == valid


# The same table as tests/app/base_name_test.cpp: the objects' names must be the function's.
@pytest.mark.parametrize("image, name", [
    ("", "."), ("/", "/"), ("///", "/"), ("http://host/pics/dog.jpg", "dog.jpg"),
    ("http://host/p/q/", "q"), ("http://host/pics//", "pics"), ("http://host", "host"),
    ("http://host/", "host"), ("http://host/a/b.jpg?size=2", "b.jpg?size=2"),
    ("http://host/a/b.jpg?dir=x/y", "y"), ("http://host/a/b%2Fc.jpg#frag", "b%2Fc.jpg#frag"),
    ("dog.jpg", "dog.jpg"), ("http://host/x/.", "."), ("http://host/x/..", ".."),
    ("a\\b", "a\\b"), ("http://u:pw@host/", "u:***@host"), ("http://u:pw@host", "u:***@host"),
    ("http://u:pw@host//", "u:***@host"), ("http://u:pw@host?q=1", "u:***@host?q=1"),
    ("http://u:@host/", "u:***@host"), ("http://a@b:c@d@host/", "a@b:***@host"),
    ("http://u:pw@host/pw", "pw"), ("http://u:pw@host/u:pw@host", "u:pw@host"),
    ("http://u:pw@host?a/pw", "pw"), ("http://user@host/", "user@host"),
    ("mailto:u:pw@host", "mailto:u:pw@host"),
])
def test_base_name_is_the_functions(image, name):
    assert bm.base_name(image) == name


def test_every_refused_row_is_named():
    items = bm.read(b"Image,Bucket\n"
                    b"http://h/a.jpg,pics\n"
                    b"ftp://h/b.jpg,pics\n"
                    b"http://u:secret@/c.jpg,pics\n"
                    b"http://h/d.jpg,Other_Bucket\n"
                    b"http://h/e.jpg,others\n"
                    b'"http://h/f\tg.jpg",pics\n')
    assert bm.problems(items, writable_bucket="pics") == [
        'line 3: "ftp://h/b.jpg": unsupported protocol scheme',
        'line 4: "http://u:***@/c.jpg": no Host in request URL',
        'line 5: "Other_Bucket": not a valid S3 bucket name',
        'line 6: bucket "others": the function may write only into "pics"',
        'line 7: "http://h/f\\tg.jpg": invalid control character in URL',
    ]
    # Before the stack is read, only the rows' own faults count.
    assert len(bm.problems(items)) == 4


def test_rows_whose_objects_would_replace_each_other_are_refused_unless_allowed():
    items = bm.read(b"Image,Bucket\n"
                    b"http://h/a/dog.jpg,pics\n"
                    b"http://other/b/dog.jpg,pics\n"  # same base name and bucket
                    b"http://h/a/dog.jpg,more\n"  # another bucket
                    b"http://u:one@cam/,pics\n"
                    b"http://u:two@cam/,pics\n"  # both stored as u:***@cam
                    b"http://h/a/Dog.jpg,pics\n")  # keys are case-sensitive
    assert bm.problems(items) == [
        'line 3: "http://other/b/dog.jpg" has the base name "dog.jpg" of line 2 in the same '
        "bucket: their objects would replace each other's (--allow-duplicates to run it anyway)",
        'line 6: "http://u:***@cam/" has the base name "u:***@cam" of line 5 in the same '
        "bucket: their objects would replace each other's (--allow-duplicates to run it anyway)",
    ]
    assert bm.problems(items, allow_duplicates=True) == []


def test_the_one_json_form_holds_exactly_the_events():
    items = bm.read('image,bucket\n"http://h/ä ö.jpg?a=""1""",pics\n'.encode())
    body = bm.to_json(items)
    body.decode("ascii")
    assert json.loads(body) == [{"Image": 'http://h/ä ö.jpg?a="1"', "Bucket": "pics"}]
    assert [(i.image, i.bucket) for i in bm.read(body)] == [(i.image, i.bucket) for i in items]


# Records as the ResultWriter writes them (SUCCEEDED_0.json, FAILED_0.json, PENDING_0.json).
def record(status, image, **extra):
    return {"ExecutionArn": "arn:aws:states:eu-central-1:123456789012:express:x:y:z",
            "Input": json.dumps({"Image": image, "Bucket": "pics"}), "Status": status, **extra}


def done(image, outcome):
    answer = "The image cannot be published." if outcome == "refused" else "Done: x"
    return record("SUCCEEDED", image, Output=json.dumps(
        {"Image": image, "Bucket": "pics", "Outcome": outcome, "Answer": answer}))


FAILED_CAUSE = json.dumps({"errorMessage": "image: unknown format", "errorType": "ImageError"})
RESULT_FILES = {
    "SUCCEEDED": [done("http://h/a.jpg", "done"), done("http://h/b.jpg", "refused"),
                  done("http://h/c.jpg", "done")],
    "FAILED": [record("FAILED", "http://h/d.jpg", Error="ImageError", Cause=FAILED_CAUSE),
               record("TIMED_OUT", "http://h/e.jpg", Error="States.Timeout", Cause="")],
    "PENDING": [record("PENDING", "http://h/f.jpg")],
}


def test_summary_counts_done_refused_failed_and_not_run():
    summary = bm.summarize(RESULT_FILES)
    assert (summary.done, summary.refused, summary.failed, summary.not_run) == (2, 1, 2, 1)
    assert [(e["Image"], error) for e, error, _ in summary.failures] == \
        [("http://h/d.jpg", "ImageError"), ("http://h/e.jpg", "States.Timeout")]


class FakeCli:
    """Answers the AWS CLI calls scripts/batch makes, in the shapes AWS documents, and records
    them."""

    def __init__(self, *, status="SUCCEEDED", error=None, files=None, bucket="pics"):
        self.calls, self.uploaded, self.status, self.error = [], None, status, error
        self.files = files if files is not None else RESULT_FILES
        self.bucket, self.polls = bucket, 0

    def __call__(self, *args, parse=True):
        self.calls.append(args)
        command = args[:2]
        if command == ("cloudformation", "describe-stacks"):
            return {"Stacks": [{"Outputs": [
                {"OutputKey": "BatchStateMachineArn",
                 "OutputValue": "arn:aws:states:eu-central-1:1:stateMachine:image-pipeline-batch"},
                {"OutputKey": "BatchManifests",
                 "OutputValue": "s3://batch/image-pipeline/manifests/"},
                {"OutputKey": "BatchResults", "OutputValue": "s3://batch/image-pipeline/results/"}],
                "Parameters": [{"ParameterKey": "BucketName", "ParameterValue": self.bucket},
                               {"ParameterKey": "BatchMaxConcurrency", "ParameterValue": "1"},
                               {"ParameterKey": "BatchToleratedFailurePercentage",
                                "ParameterValue": "5"}]}]}
        if command == ("s3api", "put-object"):
            with open(args[args.index("--body") + 1], "rb") as f:
                self.uploaded = f.read()
            return {"ETag": '"x"'}
        if command == ("stepfunctions", "start-execution"):
            return {"executionArn":
                    "arn:aws:states:eu-central-1:1:execution:image-pipeline-batch:n"}
        if command == ("stepfunctions", "describe-execution"):
            self.polls += 1
            if self.polls < 3:
                return {"status": "RUNNING"}
            answer = {"status": self.status}
            if self.status == "SUCCEEDED":
                written = {"Bucket": "batch", "Key": "image-pipeline/results/uuid/manifest.json"}
                answer["output"] = json.dumps({"MapRunArn": "arn:...:mapRun:x/Pictures:uuid",
                                               "ResultWriterDetails": written})
            else:
                answer["error"] = self.error
            return answer
        if command == ("stepfunctions", "list-map-runs"):
            return {"mapRuns": [{"mapRunArn": "arn:aws:states:eu-central-1:1:mapRun:"
                                              "image-pipeline-batch/Pictures:uuid"}]}
        if command == ("stepfunctions", "describe-map-run"):
            finished = min(self.polls, 3) * 2
            return {"itemCounts": {"total": 6, "succeeded": finished, "failed": 0, "running": 1}}
        if command == ("s3api", "get-object"):
            key = args[args.index("--key") + 1]
            if key.endswith("manifest.json"):
                body = {"DestinationBucket": "batch", "MapRunArn": "arn:...",
                        "ResultFiles": {s: [{"Key": f"image-pipeline/results/uuid/{s}_0.json",
                                             "Size": 1}] for s in self.files}}
            else:
                body = self.files[key.rsplit("/", 1)[1].split("_")[0]]
            with open(args[-1], "w") as f:
                json.dump(body, f)
            return {}
        raise AssertionError(f"unexpected call {args}")


def write_manifest(tmp_path, text):
    path = tmp_path / "my pictures.csv"
    path.write_text(text)
    return path


SIX = "Image,Bucket\n" + "".join(f"http://h/{c}.jpg,pics\n" for c in "abcdef")


@pytest.mark.parametrize("status, error, code, last", [
    ("SUCCEEDED", None, 0, "results: s3://batch/image-pipeline/results/uuid/"),
    ("FAILED", "States.ExceedToleratedFailureThreshold", 1,
     "the run stopped: more than 5 % of the items failed"),
    ("ABORTED", None, 1, "the run ended ABORTED:"),
], ids=["succeeded", "too-many-failures", "aborted"])
def test_a_run_uploads_starts_watches_and_sums_up(tmp_path, capsys, status, error, code, last):
    batch = load_batch()
    cli = FakeCli(status=status, error=error)
    args = types.SimpleNamespace(manifest=str(write_manifest(tmp_path, SIX)), concurrency=None,
                                 allow_duplicates=False, stack="image-pipeline")
    assert batch.run(args, cli, sleep=lambda s: None) == code
    out = capsys.readouterr().out.splitlines()
    assert json.loads(cli.uploaded) == [{"Image": f"http://h/{c}.jpg", "Bucket": "pics"}
                                        for c in "abcdef"]
    (start,) = [c for c in cli.calls if c[:2] == ("stepfunctions", "start-execution")]
    execution_input = json.loads(start[start.index("--input") + 1])
    key = execution_input.pop("ManifestKey")
    assert execution_input == {}, "without --concurrency the stack's default holds"
    assert key.startswith("image-pipeline/manifests/") and key.endswith("-my-pictures.json")
    (put,) = [c for c in cli.calls if c[:2] == ("s3api", "put-object")]
    assert put[put.index("--key") + 1] == key
    assert out[0].startswith("6 pictures from s3://batch/image-pipeline/manifests/")
    assert "1 at a time" in out[0]
    # progress only when the counts change
    assert out[1:4] == ["2 of 6 items: 2 succeeded (done or refused), 0 failed, 1 running",
                        "4 of 6 items: 4 succeeded (done or refused), 0 failed, 1 running",
                        "6 of 6 items: 6 succeeded (done or refused), 0 failed, 1 running"]
    assert "done 2, refused 1, failed 2, not run 1" in out
    assert "  line 5 http://h/d.jpg: ImageError: image: unknown format" in out
    assert out[-1].startswith(last)
    if status != "SUCCEEDED":
        # no output: the files are found by the map run's id
        gets = [c[c.index("--key") + 1] for c in cli.calls if c[:2] == ("s3api", "get-object")]
        assert gets[0] == "image-pipeline/results/uuid/manifest.json"


def test_concurrency_goes_with_the_execution(tmp_path, capsys):
    batch = load_batch()
    cli = FakeCli()
    args = types.SimpleNamespace(manifest=str(write_manifest(tmp_path, SIX)), concurrency=3,
                                 allow_duplicates=False, stack="image-pipeline")
    assert batch.run(args, cli, sleep=lambda s: None) == 0
    (start,) = [c for c in cli.calls if c[:2] == ("stepfunctions", "start-execution")]
    assert json.loads(start[start.index("--input") + 1])["MaxConcurrency"] == 3
    assert "3 at a time" in capsys.readouterr().out


def test_rows_for_another_bucket_stop_the_run_before_anything_is_uploaded(tmp_path):
    batch = load_batch()
    cli = FakeCli(bucket="thumbnails")
    args = types.SimpleNamespace(manifest=str(write_manifest(tmp_path, SIX)), concurrency=None,
                                 allow_duplicates=False, stack="image-pipeline")
    with pytest.raises(batch.Refusal) as refused:
        batch.run(args, cli)
    assert refused.value.args[0][0] == \
        'line 2: bucket "pics": the function may write only into "thumbnails"'
    assert len(refused.value.args[0]) == 6
    assert [c[:2] for c in cli.calls] == [("cloudformation", "describe-stacks")]


@pytest.mark.parametrize("argv, message", [
    (["MANIFEST", "--concurrency", "0"], "a whole number from 1"),
    (["MANIFEST", "--concurrency", "x"], "invalid positive value"),
    (["/no/such.csv"], "batch: /no/such.csv: no such file"),
    (["MANIFEST"], 'line 3: "ftp://h/b.jpg": unsupported protocol scheme'),
], ids=["zero", "not-a-number", "missing-file", "refused-row"])
def test_the_command_refuses_before_calling_aws(tmp_path, argv, message):
    path = write_manifest(tmp_path, "Image,Bucket\nhttp://h/a.jpg,pics\nftp://h/b.jpg,pics\n")
    argv = [str(path) if a == "MANIFEST" else a for a in argv]
    # An AWS call would end in status 1 (no credentials here; instance metadata off).
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "AWS_EC2_METADATA_DISABLED": "true",
           "AWS_CONFIG_FILE": os.devnull, "AWS_SHARED_CREDENTIALS_FILE": os.devnull}
    done = subprocess.run(["/usr/bin/python3", BATCH, *argv], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 2, done.stderr
    assert message in done.stderr
