"""A fault (an exception escaping the handler) is reported with its stack, then the process
ends with status 1. Uses the runtime client bound to a handler that throws (runtime_probe)."""

import os
import subprocess

import pytest

from harness import PROBE, Bootstrap, RuntimeApi, runtime_env, stderr_lines

PANIC = "calling the handler function resulted in a panic, the process should exit"
SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lambda",
                      "runtime_probe.cpp")


def throw_line():
    with open(SOURCE) as f:
        for number, line in enumerate(f, 1):
            if "// throw-line" in line:
                return number
    raise AssertionError("no throw-line marker")


@pytest.mark.parametrize("what, error_type, message", [
    ("runtime_error", "runtime_error", "boom: runtime_error"),
    ("own", "DiskOnFire", "unknown exception"),
])
def test_a_fault_is_reported_with_its_stack_and_ends_the_process(what, error_type, message):
    with RuntimeApi() as api:
        api.add_event({"Image": "before"})
        rid = api.add_event({"Image": f"throw:{what}"})
        with Bootstrap(runtime_env(api), command=[PROBE]) as proc:
            assert proc.wait() == 1
            first, post = api.posts
            assert first.json() == "before"
            assert post.path == f"/2018-06-01/runtime/invocation/{rid}/error"
            document = post.json()
            assert list(document) == ["errorMessage", "errorType", "stackTrace"]
            assert document["errorMessage"] == message
            assert document["errorType"] == error_type
            frames = document["stackTrace"]
            assert 2 <= len(frames) <= 32
            for frame in frames:
                assert list(frame) == ["path", "line", "label"]
                assert isinstance(frame["path"], str) and isinstance(frame["label"], str)
                assert isinstance(frame["line"], int) and frame["line"] >= 0
            top = frames[0]
            assert top["label"] == "explode"
            assert top["path"].endswith("runtime_probe.cpp")
            if what == "runtime_error":
                assert top["line"] == throw_line()
            assert frames[1]["label"] == "Handle"
            # Logged, then posted, then the panic line.
            assert stderr_lines(proc.stderr_bytes) == [post.body.decode(), PANIC]
        assert api.next_count == 2


def test_frames_of_a_stripped_program_carry_offsets_that_resolve_offline():
    stripped = PROBE + "_stripped"
    with RuntimeApi() as api:
        api.add_event({"Image": "throw:runtime_error"})
        with Bootstrap(runtime_env(api), command=[stripped]) as proc:
            assert proc.wait() == 1
            frames = api.posts[0].json()["stackTrace"]
    top = frames[0]
    assert top["path"] == stripped and top["line"] == 0
    assert top["label"].startswith("0x")
    # The offset names the throwing function in the unstripped build.
    resolved = subprocess.run(["addr2line", "-f", "-C", "-e", PROBE, top["label"]],
                              capture_output=True, text=True, check=True).stdout
    assert resolved.startswith("probe::explode(")
