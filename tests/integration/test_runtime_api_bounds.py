"""What the Runtime API hands over cannot misdirect or lose an answer: request ids of any shape
are answered on their own path, error documents stay within the 6 MB the Runtime API takes, and
the trace header reaches the handler's environment for its invocation only."""

import json
import urllib.parse

import pytest

from harness import PROBE, TIMEOUT, Bootstrap, RuntimeApi, runtime_env, stderr_lines

CUT = " \u2026 (message cut)"
MAX_DOCUMENT = 6_000_000
PREFIX = "/2018-06-01/runtime/invocation/"
TRACE = "Root=1-5759e988-bd862e3fe1be46a994272793;Parent=53995c3f42cd8ad8;Sampled=1"

ODD_IDS = ["/../../../x", "a#b", "%2F", "a b", "\u00e9t\u00e9-\u2713", "..", ".", "?next",
           "a/response", "\\..\\x"]


@pytest.fixture
def api():
    with RuntimeApi() as a:
        yield a


@pytest.mark.parametrize("outcome", ["response", "error"])
def test_odd_request_ids_are_answered_on_their_own_path(api, outcome):
    image = "fine" if outcome == "response" else "fail:no"
    for rid in ODD_IDS:
        api.add_event({"Image": image}, request_id=rid)
    api.add_event({"Image": "after them"})
    with Bootstrap(runtime_env(api), command=[PROBE]) as proc:
        posts = api.wait_posts(len(ODD_IDS) + 1)
        for rid, post in zip(ODD_IDS, posts):
            # One percent-encoded segment (dots too when the id is only dots), read back whole.
            segment = urllib.parse.quote(rid, safe="-_.~")
            if rid in (".", ".."):
                segment = "%2E" * len(rid)
            assert post.path == f"{PREFIX}{segment}/{outcome}"
            assert (post.request_id, post.kind, post.status) == (rid, outcome, 202)
        assert posts[-1].json() == "after them"
        assert len(api.posts) == len(ODD_IDS) + 1
        assert proc.returncode is None


def test_a_huge_error_message_is_cut_to_fit_and_the_next_event_is_served(api):
    # Each '&' takes six bytes in JSON: 1.1 million make a 6.6 MB message, which the Runtime API
    # would refuse with 413, ending the process.
    url = "http://127.0.0.1:1/" + "&" * 1_100_000
    api.add_event({"Image": url, "Bucket": "b"})
    api.add_event({"Image": "", "Bucket": "b"})
    with Bootstrap(runtime_env(api)) as proc:
        cut, after = api.wait_posts(2, timeout=TIMEOUT * 3)
        assert (cut.kind, cut.status) == ("error", 202)
        assert MAX_DOCUMENT - 8 < len(cut.body) <= MAX_DOCUMENT
        document = cut.json()
        assert document["errorType"] == "RequestError"
        assert document["errorMessage"].endswith(CUT)
        assert document["errorMessage"].startswith('Get "http://127.0.0.1:1/&&&')
        # The log keeps the whole message; the next event is answered as usual.
        assert (after.kind, after.status) == ("error", 202)
        assert proc.returncode is None
        [logged_cut, logged_after] = stderr_lines(proc.stderr_bytes)
        assert logged_cut == cut.body.decode()


def test_the_stand_in_refuses_a_document_over_6_mib_as_lambda_does(api):
    # What the client's bound guards against: a document over the limit is answered 413 and the
    # runtime client gives up. Here the probe's answer is a result, which is never cut.
    api.add_event({"Image": "x" * (6 * 1024 * 1024)})
    with Bootstrap(runtime_env(api), command=[PROBE]) as proc:
        assert proc.wait() == 1
        assert api.posts[0].status == 413
        assert "got unexpected status code: 413" in stderr_lines(proc.stderr_bytes)[-1]


def test_the_trace_header_is_in_the_environment_for_its_invocation_only(api):
    for trace in (None, TRACE, None, "Root=2"):
        api.add_event({"Image": "env:_X_AMZN_TRACE_ID"},
                      headers={"Lambda-Runtime-Trace-Id": trace})
    # A value from before the process started is not taken for an invocation's own.
    with Bootstrap(runtime_env(api, _X_AMZN_TRACE_ID="Root=stale"), command=[PROBE]):
        answers = [p.json() for p in api.wait_posts(4)]
    assert answers == ["<unset>", TRACE, "<unset>", "Root=2"]


@pytest.mark.parametrize("headers, trace", [
    # A folded value continues with one space (RFC 9112 5.2), not cut at the fold.
    ({"Lambda-Runtime-Trace-Id": "Root=1-5759e988-bd862e3fe1be46a994272793;\r\n\tSampled=1"},
     "Root=1-5759e988-bd862e3fe1be46a994272793; Sampled=1"),
    # Whitespace before the colon does not hide the field (RFC 9112 5.1).
    ({"Lambda-Runtime-Trace-Id": None, "Lambda-Runtime-Trace-Id \t": TRACE}, TRACE),
], ids=["folded", "blank-before-colon"])
def test_the_runtime_client_reads_heads_as_the_shared_client_does(api, headers, trace):
    api.add_event({"Image": "env:_X_AMZN_TRACE_ID"}, headers=headers)
    with Bootstrap(runtime_env(api), command=[PROBE]):
        assert api.wait_posts(1)[0].json() == trace


def test_an_over_long_header_line_is_named_as_the_shared_client_names_it(api):
    # Over libcurl's bound on one header line, which it reports as "Out of memory".
    api.add_event({"Image": "fine"}, headers={"X-Filler": "a" * 200_000})
    with Bootstrap(runtime_env(api), command=[PROBE]) as proc:
        assert proc.wait() == 1
        last = stderr_lines(proc.stderr_bytes)[-1]
        assert last.startswith("failed to get the next invoke: Get \"http://"), last
        assert last.endswith("/next\": response header line longer than 102400 bytes"), last
