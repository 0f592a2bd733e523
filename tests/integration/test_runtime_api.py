"""The Runtime API loop: answers, error documents, their order and their form."""

import pytest

from harness import PROBE, TIMEOUT, Bootstrap, RuntimeApi, runtime_env, stderr_lines


@pytest.fixture
def api():
    with RuntimeApi() as a:
        yield a


def probe(api):
    return Bootstrap(runtime_env(api), command=[PROBE])


def test_the_answer_is_posted_as_a_compact_json_string(api):
    text = 'Done: a.jpg?x=1&y=2 <"\\> \u2028 caf\u00e9\n'
    rid = api.add_event({"Image": text})
    with probe(api) as proc:
        post = api.wait_posts(1)[0]
        assert post.path == f"/2018-06-01/runtime/invocation/{rid}/response"
        assert post.headers["content-type"] == "application/json"
        assert post.body == ('"Done: a.jpg?x=1\\u0026y=2 \\u003c\\"\\\\\\u003e \\u2028 '
                             'caf\u00e9\\n"').encode()
        assert post.json() == text
        assert proc.stderr == ""


def test_invocations_are_served_one_after_another(api):
    for text in ("one", "two", "three"):
        api.add_event({"Image": text})
    with probe(api) as proc:
        posts = api.wait_posts(3)
        assert [p.json() for p in posts] == ["one", "two", "three"]
        assert [p.request_id for p in posts] == ["req-1", "req-2", "req-3"]
        api.wait_next_count(4)  # waiting for a fourth
        assert proc.returncode is None


def test_a_handler_error_is_posted_as_its_document(api):
    rid = api.add_event({"Image": "fail:disk <full> & \"gone\"\nsecond line"})
    with probe(api) as proc:
        post = api.wait_posts(1)[0]
        assert post.path == f"/2018-06-01/runtime/invocation/{rid}/error"
        assert post.headers["content-type"] == "application/json"
        assert post.body == (b'{"errorMessage":"disk \\u003cfull\\u003e \\u0026 \\"gone\\"\\nsecond line",'
                             b'"errorType":"ProbeError"}')
        assert stderr_lines(proc.stderr_bytes) == [post.body.decode()]


# Invocations that cannot be decoded: by their event, or by the client-context header beside a
# valid event.
CONTEXT = "Lambda-Runtime-Client-Context"
VALID_EVENT = {"Image": "http://127.0.0.1:1/a.jpg", "Bucket": "b"}


@pytest.mark.parametrize("payload, headers, kind, message", [
    (b"5", None, "UnmarshalTypeError", "json: "),
    (b'"dog.jpg"', None, "UnmarshalTypeError", "json: "),
    (b'{"Image": 7}', None, "UnmarshalTypeError", "json: "),
    (b"", None, "SyntaxError", "json: "),
    (b'{"Image": "x"} trailing', None, "SyntaxError", "json: "),
    (VALID_EVENT, {CONTEXT: "{bad"}, "SyntaxError",
     "failed to unmarshal client context json: "),
    (VALID_EVENT, {CONTEXT: '{"client":"text"}'}, "UnmarshalTypeError",
     "failed to unmarshal client context json: "),
    (VALID_EVENT, {CONTEXT: '{"custom":{"k":1}}'}, "UnmarshalTypeError",
     "failed to unmarshal client context json: "),
    (VALID_EVENT, {CONTEXT: "[]"}, "UnmarshalTypeError",
     "failed to unmarshal client context json: "),
])
def test_an_invocation_that_does_not_decode_ends_only_itself(api, payload, headers, kind,
                                                              message):
    rid = api.add_event(payload, headers=headers)
    api.add_event({"Image": "", "Bucket": "after"})
    with Bootstrap(runtime_env(api)) as proc:
        first, second = api.wait_posts(2)
        assert first.path == f"/2018-06-01/runtime/invocation/{rid}/error"
        document = first.json()
        assert list(document) == ["errorMessage", "errorType"]
        assert document["errorType"] == kind
        assert document["errorMessage"].startswith(message)
        assert stderr_lines(proc.stderr_bytes)[0] == first.body.decode()
        # The handler never ran for it: its first line comes from the second event.
        proc.wait_output("Could not download image")
        assert proc.stdout.startswith("Got a new request: { after}\n")
        assert proc.stdout.count("Got a new request") == 1
        assert second.kind == "error"
        api.wait_next_count(3)
        assert proc.returncode is None


def test_a_failed_invocation_logs_its_document_before_posting_it(api):
    api.add_event(5)
    seen_at_post = []

    def on_post(post):
        # The POST is held here, so what stderr shows now was written before it was sent.
        try:
            proc.wait_output(post.body, "stderr", timeout=TIMEOUT)
            seen_at_post.append(True)
        except TimeoutError:
            seen_at_post.append(False)

    api.on_post = on_post
    with Bootstrap(runtime_env(api)) as proc:
        post = api.wait_posts(1)[0]
        assert seen_at_post == [True]
        assert stderr_lines(proc.stderr_bytes) == [post.body.decode()]
        assert proc.stdout == ""


def test_a_failed_download_writes_one_line_on_each_stream_with_the_same_message(api):
    url = "http://127.0.0.1:1/x.jpg"  # nothing listens on port 1
    api.add_event({"image": url, "bucket": "b"})
    with Bootstrap(runtime_env(api)) as proc:
        post = api.wait_posts(1)[0]
        document = post.json()
        assert document["errorType"] == "RequestError"
        message = document["errorMessage"]
        assert message.startswith(f'Get "{url}": ')
        assert proc.stdout == (f"Got a new request: {{{url} b}}\n"
                               f"Could not download image: {message}\n")
        assert stderr_lines(proc.stderr_bytes) == [post.body.decode()]


def test_headers_of_the_invocation_that_are_fine_pass(api):
    api.add_event({"Image": "ok"}, headers={
        "Lambda-Runtime-Client-Context": '{"client":{"app_title":"t"},"custom":{"k":"v"},"env":{}}',
        "Lambda-Runtime-Cognito-Identity": '{"cognitoIdentityId":"i","cognitoIdentityPoolId":"p"}',
        "Lambda-Runtime-Deadline-Ms": "1",
    })
    with probe(api):
        assert api.wait_posts(1)[0].json() == "ok"


def test_empty_identity_headers_count_as_absent(api):
    api.add_event({"Image": "ok"}, headers={"Lambda-Runtime-Client-Context": "",
                                            "Lambda-Runtime-Cognito-Identity": ""})
    with probe(api) as proc:
        assert api.wait_posts(1)[0].json() == "ok"
        assert proc.stderr == ""
