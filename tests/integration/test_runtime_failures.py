"""Every failed exchange with the Runtime API ends the process with status 1 and one exact line
on standard error; none is retried. (An invocation that cannot be decoded ends only itself:
test_runtime_api.py.)"""

import pytest

from harness import PROBE, Bootstrap, RuntimeApi, base_env, runtime_env, stderr_lines

BASE = "http://{address}/2018-06-01/runtime/invocation/"
PARSE = "unexpected error occurred when parsing the invoke: "
SEND_RESPONSE = "unexpected error occurred when sending the function functionResponse to the API: "
SEND_ERROR = "unexpected error occurred when sending the function error to the API: "

# (name, event payload, add_event keywords, expected last line; a trailing "…" means "starts with")
CASES = [
    ("next answers 500", {"Image": "x"}, {"status": 500},
     "failed to GET {base}next: got unexpected status code: 500"),
    ("next answers 404", {"Image": "x"}, {"status": 404},
     "failed to GET {base}next: got unexpected status code: 404"),
    ("next drops the connection", {"Image": "x"}, {"drop": True},
     'failed to get the next invoke: Get "{base}next": …'),
    ("next body cut short", {"Image": "x"}, {"truncate": True},
     'failed to read the invoke payload: Get "{base}next": …'),
    ("deadline missing", {"Image": "x"}, {"headers": {"Lambda-Runtime-Deadline-Ms": None}},
     PARSE + "failed to parse contents of header: Lambda-Runtime-Deadline-Ms"),
    ("deadline not a number", {"Image": "x"}, {"headers": {"Lambda-Runtime-Deadline-Ms": "soon"}},
     PARSE + "failed to parse contents of header: Lambda-Runtime-Deadline-Ms"),
    ("deadline a fraction", {"Image": "x"}, {"headers": {"Lambda-Runtime-Deadline-Ms": "1.5"}},
     PARSE + "failed to parse contents of header: Lambda-Runtime-Deadline-Ms"),
    ("cognito identity not JSON", {"Image": "x"},
     {"headers": {"Lambda-Runtime-Cognito-Identity": "{not json"}},
     PARSE + "failed to unmarshal cognito identity json: json: parse error at line 1, column 3: …"),
    ("cognito identity of the wrong shape", {"Image": "x"},
     {"headers": {"Lambda-Runtime-Cognito-Identity": '{"cognitoIdentityId":1}'}},
     PARSE + "failed to unmarshal cognito identity json: json: cannot unmarshal number into field "
             "CognitoIdentity.cognitoIdentityId of type string"),
    ("response POST answered 400", {"Image": "x"}, {"post_status": 400},
     SEND_RESPONSE + "failed to POST to {base}{rid}/response: got unexpected status code: 400"),
    ("response POST answered 413", {"Image": "x"}, {"post_status": 413},
     SEND_RESPONSE + "failed to POST to {base}{rid}/response: got unexpected status code: 413"),
    ("response POST answered 500", {"Image": "x"}, {"post_status": 500},
     SEND_RESPONSE + "failed to POST to {base}{rid}/response: got unexpected status code: 500"),
    ("response POST answered 200", {"Image": "x"}, {"post_status": 200},
     SEND_RESPONSE + "failed to POST to {base}{rid}/response: got unexpected status code: 200"),
    ("response POST dropped", {"Image": "x"}, {"post_drop": True},
     SEND_RESPONSE + 'failed to POST to {base}{rid}/response: Post "{base}{rid}/response": …'),
    ("response POST answer cut short", {"Image": "x"}, {"post_truncate": True},
     SEND_RESPONSE + "something went wrong reading the POST response from {base}{rid}/response: "
                     'Post "{base}{rid}/response": …'),
    ("error POST answer cut short", {"Image": "fail:no"}, {"post_truncate": True},
     SEND_ERROR + "something went wrong reading the POST response from {base}{rid}/error: "
                  'Post "{base}{rid}/error": …'),
    ("error POST answered 400", {"Image": "fail:no"}, {"post_status": 400},
     SEND_ERROR + "failed to POST to {base}{rid}/error: got unexpected status code: 400"),
    ("error POST answered 413", {"Image": "fail:no"}, {"post_status": 413},
     SEND_ERROR + "failed to POST to {base}{rid}/error: got unexpected status code: 413"),
    ("error POST answered 500", {"Image": "fail:no"}, {"post_status": 500},
     SEND_ERROR + "failed to POST to {base}{rid}/error: got unexpected status code: 500"),
    ("error POST dropped", {"Image": "fail:no"}, {"post_drop": True},
     SEND_ERROR + 'failed to POST to {base}{rid}/error: Post "{base}{rid}/error": …'),
]


def matches(line, expected):
    if expected.endswith("…"):
        return line.startswith(expected[:-1]) and len(line) > len(expected) - 1
    return line == expected


@pytest.mark.parametrize("name, payload, options, expected", CASES, ids=[c[0] for c in CASES])
def test_a_failed_exchange_ends_the_process_with_its_line(name, payload, options, expected):
    with RuntimeApi() as api:
        rid = api.add_event(payload, **options)
        with Bootstrap(runtime_env(api), command=[PROBE]) as proc:
            assert proc.wait() == 1
            lines = stderr_lines(proc.stderr_bytes)
            want = expected.format(base=BASE.format(address=api.address), rid=rid)
            assert matches(lines[-1], want), lines
            if payload == {"Image": "fail:no"}:
                # The document is logged before the POST that failed.
                assert lines[:-1] == ['{"errorMessage":"no","errorType":"ProbeError"}']
            else:
                assert len(lines) == 1
        # Not retried: one GET of next, at most one POST.
        assert api.next_count == 1
        assert len(api.posts) <= 1


def test_an_address_that_makes_no_url_fails_the_first_get():
    with Bootstrap(base_env(AWS_LAMBDA_RUNTIME_API="bad host:1"), command=[PROBE]) as proc:
        assert proc.wait() == 1
        assert stderr_lines(proc.stderr_bytes) == [
            "failed to construct GET request to http://bad host:1/2018-06-01/runtime/invocation/"
            "next: Bad hostname"]


def test_an_unreachable_runtime_api_fails_the_first_get():
    with RuntimeApi() as api:
        address = api.address
    with Bootstrap(base_env(AWS_LAMBDA_RUNTIME_API=address), command=[PROBE]) as proc:
        assert proc.wait() == 1
        [line] = stderr_lines(proc.stderr_bytes)
        url = BASE.format(address=address) + "next"
        assert line.startswith(f'failed to get the next invoke: Get "{url}": ')
