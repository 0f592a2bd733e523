"""Runs the real `bootstrap` (env BOOTSTRAP) for integration tests.

Each process gets its own mount namespace with a private tmpfs on /tmp, so tests running in
parallel never see each other's scratch files; a test reads them through /proc/PID/root/tmp.

    from harness import Bootstrap, runtime_env, RuntimeApi

    with RuntimeApi() as api, Bootstrap(runtime_env(api)) as proc:
        api.add_event({"Image": url, "Bucket": "b"})
        post = api.wait_posts(1)[0]
        proc.read_tmp("dog.jpg")

API:
    BOOTSTRAP, BUILD_DIR, FAKES_DIR      paths from the environment / this checkout
    PROBE                                BUILD_DIR/runtime_probe: the runtime client with a
                                         scripted handler (tests/lambda/runtime_probe.cpp)
    TIMEOUT                              default bound in seconds for every wait (longer under
                                         the sanitizers)
    RuntimeApi                           re-exported from tests/fakes/runtime_api.py
    base_env(**extra) -> dict            PATH, sanitizer options and TZ from this process, dummy
                                         AWS credentials, region eu-central-1, no EC2 metadata,
                                         plus `extra` (a value of None removes the variable)
    runtime_env(api, **extra) -> dict    base_env with AWS_LAMBDA_RUNTIME_API = api.address
    free_port() -> int                   a loopback port that was free a moment ago
    status_kib(pid, field) -> int        a kB figure from /proc/PID/status, e.g. "VmRSS"
    Bootstrap(env, *, command=None, tmpfs_size="64m", tmp=None, read_only=False,
              open_files=None, setup=None, preexec_fn=None)
        starts `command` (default [BOOTSTRAP]) with exactly `env` and returns once the program
        itself runs (so /tmp is already its own); also a context manager that kills the process
        on exit. `tmp`: a host folder bind-mounted on /tmp instead of the private tmpfs, so that
        processes one after another share it (as Lambda runs the runtime again in one
        environment); `read_only` mounts it so; `open_files` sets RLIMIT_NOFILE; `setup`: a
        shell command run in the new namespace once /tmp is mounted; `preexec_fn` runs in the
        new process before anything is executed (as subprocess.Popen's: e.g. to join a cgroup).
        The program runs through a descriptor opened before the mount (scripts/private_tmp.py),
        so a checkout under /tmp works too
        .pid                             pid of the program itself (inside the namespace)
        .tmp_path(name) -> str           /proc/PID/root/tmp/name
        .read_tmp(name) -> bytes, .list_tmp() -> list of names
        .stdout / .stderr                text captured so far (str, decoded as UTF-8); each
                                         read first takes what the pipe already holds, so all
                                         the program wrote before a POST is seen once the
                                         POST has arrived
        .stdout_bytes / .stderr_bytes    the same as bytes
        .wait_output(text, stream="stdout", timeout=TIMEOUT)   waits until `text` appears
        .wait(timeout=TIMEOUT) -> int    exit status; raises TimeoutError
        .returncode                      None while running
        .kill()                          SIGKILL and reap (idempotent)
    stderr_lines(text) -> list           the runtime client's stderr lines with the
                                         "YYYY/MM/DD HH:MM:SS " prefix checked and removed
                                         (an AssertionError names any line without it)
    invoke_local(port, body, *, method="POST", path=INVOKE_PATH, headers=None,
                 timeout=TIMEOUT) -> (status, headers dict lower-case, body bytes)
    wait_listening(port, proc, timeout=TIMEOUT)   waits until 127.0.0.1:port accepts
    folder_it_sees() -> TemporaryDirectory   a temporary host folder outside /tmp, for files
                                         handed to the program by path (the private tmpfs
                                         hides all of the machine's /tmp, a checkout there too)
    mounted_folder(fstype="tmpfs", size="64m")    context manager (root only): a host folder
                                         with a file system of its own (a tmpfs of that size,
                                         or e.g. "ramfs"), mode 1777, for Bootstrap(tmp=...);
                                         unmounted and removed at the end
"""

import contextlib
import http.client
import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES_DIR = os.path.join(os.path.dirname(HERE), "fakes")
SCRIPTS_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts")
sys.path.insert(0, FAKES_DIR)
sys.path.insert(0, SCRIPTS_DIR)

import private_tmp  # noqa: E402
from runtime_api import RuntimeApi  # noqa: E402

BOOTSTRAP = os.environ.get("BOOTSTRAP", "")
BUILD_DIR = os.environ.get("PIPELINE_BUILD_DIR", "")
PROBE = os.path.join(BUILD_DIR, "runtime_probe") if BUILD_DIR else ""
_SANITIZED = any(os.environ.get(v) for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS"))
TIMEOUT = 30 if _SANITIZED else 10
INVOKE_PATH = "/2015-03-31/functions/function/invocations"

_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ")


def base_env(**extra):
    env = {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")}
    for name in _PASSED_THROUGH:
        if name in os.environ:
            env[name] = os.environ[name]
    env.update({
        "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
        "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        "AWS_REGION": "eu-central-1",
        "AWS_EC2_METADATA_DISABLED": "true",
    })
    for name, value in extra.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def runtime_env(api, **extra):
    return base_env(AWS_LAMBDA_RUNTIME_API=api.address, **extra)


def free_port():
    # From below the kernel's ephemeral range: a port the kernel hands out itself could go to an
    # outgoing connection of a test running beside this one before the function binds it.
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral_low = int(f.read().split()[0])
    for _ in range(100):
        port = random.randrange(10000, max(ephemeral_low, 10001))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


class _Reader(threading.Thread):
    """Collects one pipe. Reads happen only under `cond`, and every look at the data first takes
    what is already in the pipe, so a test that has seen the program act (a POST arrive) also
    sees everything the program wrote before it."""

    def __init__(self, pipe, cond):
        super().__init__(daemon=True)
        self.fd, self.cond, self.data, self.eof = pipe.fileno(), cond, bytearray(), False
        os.set_blocking(self.fd, False)

    def drain(self):
        """Under `cond`: appends what the pipe holds now."""
        while not self.eof:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            if not chunk:
                self.eof = True
                return
            self.data += chunk

    def run(self):
        while True:
            try:
                select.select([self.fd], [], [])
            except (OSError, ValueError):
                return  # closed by kill()
            with self.cond:
                self.drain()
                self.cond.notify_all()
                if self.eof:
                    return


class Bootstrap:
    def __init__(self, env, *, command=None, tmpfs_size="64m", tmp=None, read_only=False,
                 open_files=None, setup=None, preexec_fn=None):
        command = list(command or [BOOTSTRAP])
        if not command[0]:
            raise RuntimeError("BOOTSTRAP is not set")
        command[0] = shutil.which(command[0]) or command[0]
        self._cond = threading.Condition()
        launch = private_tmp.command(command, size=tmpfs_size, bind=tmp, read_only=read_only,
                                     open_files=open_files, setup=setup)
        self._proc = subprocess.Popen(launch, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        # unshare and the launcher exec in place, so this pid is the program's own.
        self.pid = self._proc.pid
        self._out = _Reader(self._proc.stdout, self._cond)
        self._err = _Reader(self._proc.stderr, self._cond)
        self._out.start()
        self._err.start()
        self._wait_exec(command[0])

    def _wait_exec(self, program):
        # Until the program itself runs, /proc/PID/root/tmp is still the host's /tmp: the tmpfs
        # is mounted by the launcher in front of it.
        target = os.path.realpath(shutil.which(program) or program)
        deadline = time.monotonic() + TIMEOUT
        while self._proc.poll() is None:
            try:
                if os.readlink(f"/proc/{self.pid}/exe") == target:
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError(f"{program} did not start in {TIMEOUT} s")
            time.sleep(0.002)

    @property
    def stdout_bytes(self):
        with self._cond:
            self._out.drain()
            return bytes(self._out.data)

    @property
    def stderr_bytes(self):
        with self._cond:
            self._err.drain()
            return bytes(self._err.data)

    @property
    def stdout(self):
        return self.stdout_bytes.decode("utf-8", "replace")

    @property
    def stderr(self):
        return self.stderr_bytes.decode("utf-8", "replace")

    @property
    def returncode(self):
        return self._proc.poll()

    def tmp_path(self, name):
        return f"/proc/{self.pid}/root/tmp/{name}"

    def read_tmp(self, name):
        with open(self.tmp_path(name), "rb") as f:
            return f.read()

    def list_tmp(self):
        return sorted(os.listdir(f"/proc/{self.pid}/root/tmp"))

    def wait_output(self, text, stream="stdout", timeout=TIMEOUT):
        reader = self._out if stream == "stdout" else self._err
        needle = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                reader.drain()
                if needle in reader.data:
                    return
                left = deadline - time.monotonic()
                if left <= 0 or reader.eof:
                    raise TimeoutError(f"{text!r} not on {stream}; it holds:\n"
                                       f"{bytes(reader.data).decode('utf-8', 'replace')}")
                self._cond.wait(min(left, 0.1))

    def wait(self, timeout=TIMEOUT):
        try:
            code = self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"bootstrap still running after {timeout} s; stderr:\n"
                               f"{self.stderr}") from None
        self._out.join(timeout)
        self._err.join(timeout)
        return code

    def kill(self):
        if self._proc.poll() is None:
            self._proc.kill()
        self._proc.wait()
        self._out.join(5)
        self._err.join(5)
        with self._cond:
            self._out.drain()
            self._err.drain()
            self._out.eof = self._err.eof = True
            self._proc.stdout.close()
            self._proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def stderr_lines(text):
    data = text.encode() if isinstance(text, str) else text
    lines = []
    for line in data.split(b"\n")[:-1] if data.endswith(b"\n") else data.split(b"\n"):
        assert _PREFIX.match(line), f"stderr line without the date-and-time prefix: {line!r}"
        lines.append(line[20:].decode("utf-8", "replace"))
    return lines


def invoke_local(port, body, *, method="POST", path=INVOKE_PATH, headers=None, timeout=TIMEOUT):
    if not isinstance(body, (bytes, str)):
        import json
        body = json.dumps(body)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
    finally:
        conn.close()


def wait_listening(port, proc, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if proc.returncode is not None:
                raise RuntimeError(f"bootstrap exited with {proc.returncode}:\n{proc.stderr}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"nothing listens on 127.0.0.1:{port} after {timeout} s")
            time.sleep(0.02)


def folder_it_sees():
    return tempfile.TemporaryDirectory(prefix="bootstrap-files-", dir="/var/tmp")


@contextlib.contextmanager
def mounted_folder(fstype="tmpfs", size="64m"):
    if os.geteuid() != 0:
        import pytest
        pytest.skip("mounting a file system for a shared /tmp needs root")
    folder = tempfile.mkdtemp(prefix="shared-tmp-")
    options = f"size={size},mode=1777" if fstype == "tmpfs" else "mode=1777"
    subprocess.run(["mount", "-t", fstype, "-o", options, fstype, folder], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", folder], check=False)
        os.rmdir(folder)
