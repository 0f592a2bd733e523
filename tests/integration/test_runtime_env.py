"""The invocation interface comes from the environment: _LAMBDA_SERVER_PORT, then
AWS_LAMBDA_RUNTIME_API, the first that is set and not empty."""

import pytest

from harness import (BOOTSTRAP, PROBE, Bootstrap, RuntimeApi, base_env, free_port, invoke_local,
                     stderr_lines, wait_listening)

NOT_DEFINED = ("expected AWS Lambda environment variables "
               "[_LAMBDA_SERVER_PORT AWS_LAMBDA_RUNTIME_API] are not defined")


@pytest.mark.parametrize("env", [
    {},
    {"_LAMBDA_SERVER_PORT": "", "AWS_LAMBDA_RUNTIME_API": ""},
])
@pytest.mark.parametrize("program", ["bootstrap", "probe"])
def test_without_an_interface_the_process_ends_with_status_1(env, program):
    command = [BOOTSTRAP if program == "bootstrap" else PROBE]
    with Bootstrap(base_env(**env), command=command) as proc:
        assert proc.wait() == 1
        assert stderr_lines(proc.stderr_bytes) == [NOT_DEFINED]
        assert proc.stdout == ""


def test_with_both_set_the_local_endpoint_wins():
    port = free_port()
    with RuntimeApi() as api:
        api.add_event({"Image": "from the runtime API"})
        env = base_env(_LAMBDA_SERVER_PORT=str(port), AWS_LAMBDA_RUNTIME_API=api.address)
        with Bootstrap(env, command=[PROBE]) as proc:
            wait_listening(port, proc)
            status, _, body = invoke_local(port, {"Image": "from the endpoint"})
            assert (status, body) == (200, b'"from the endpoint"')
            assert api.next_count == 0 and api.posts == []


def test_an_empty_port_falls_through_to_the_runtime_api():
    with RuntimeApi() as api:
        api.add_event({"Image": "hello"})
        env = base_env(_LAMBDA_SERVER_PORT="", AWS_LAMBDA_RUNTIME_API=api.address)
        with Bootstrap(env, command=[PROBE]):
            assert api.wait_posts(1)[0].json() == "hello"


@pytest.mark.parametrize("port", ["http", "0", "70000", "80 "])
def test_a_port_that_cannot_be_listened_on_ends_the_process(port):
    with Bootstrap(base_env(_LAMBDA_SERVER_PORT=port), command=[PROBE]) as proc:
        assert proc.wait() == 1
        [line] = stderr_lines(proc.stderr_bytes)
        assert line.startswith(f"failed to listen on 127.0.0.1:{port}: ")


def test_a_session_that_cannot_be_made_ends_start_up_with_status_2():
    with RuntimeApi() as api:
        api.add_event({"Image": "never fetched"})
        env = base_env(AWS_LAMBDA_RUNTIME_API=api.address, AWS_CA_BUNDLE="/nonexistent/ca.pem")
        with Bootstrap(env) as proc:
            assert proc.wait() == 2
            assert proc.stderr.strip() != ""
            assert proc.stdout == ""
        assert api.next_count == 0
