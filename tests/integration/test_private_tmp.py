"""A build under /tmp, as in a checkout cloned there: the private tmpfs mounted on /tmp hides the
program's own folder, yet the program runs (through a descriptor opened before the mount), with
an empty /tmp of its own, nothing of the machine's /tmp open, and its own path as argv[0]."""

import os
import shutil
import tempfile

import pytest

from harness import (BOOTSTRAP, PROBE, Bootstrap, RuntimeApi, base_env, free_port, invoke_local,
                     runtime_env)


@pytest.fixture
def checkout_under_tmp():
    folder = tempfile.mkdtemp(prefix="checkout-", dir="/tmp")
    try:
        yield folder
    finally:
        shutil.rmtree(folder)


def host_tmp_descriptors(pid):
    """The program's descriptors that point into the machine's /tmp."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        if target.startswith("/tmp/"):
            found.append(target)
    return found


def test_the_function_built_under_tmp_serves_with_an_empty_tmp_of_its_own(checkout_under_tmp):
    copy = os.path.join(checkout_under_tmp, "bootstrap")
    shutil.copy2(BOOTSTRAP, copy)
    port = free_port()
    with Bootstrap(base_env(_LAMBDA_SERVER_PORT=str(port)), command=[copy]) as proc:
        proc.wait_output("listening on", stream="stderr")
        assert invoke_local(port, b"5")[0] == 200
        assert proc.list_tmp() == []
        assert host_tmp_descriptors(proc.pid) == []
        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
            assert f.read().split(b"\0")[0] == copy.encode()


def test_a_fault_in_a_program_under_tmp_names_the_program_by_its_path(checkout_under_tmp):
    # The frames of a stripped program name the file by the path it was started as.
    copy = os.path.join(checkout_under_tmp, "runtime_probe_stripped")
    shutil.copy2(PROBE + "_stripped", copy)
    with RuntimeApi() as api:
        api.add_event({"Image": "throw:runtime_error"})
        with Bootstrap(runtime_env(api), command=[copy]) as proc:
            assert proc.wait() == 1
    assert api.posts[0].json()["stackTrace"][0]["path"] == copy
