"""A run script of scripts/ (demo_run.py, serve_run.py) started as its command starts it, in a
session of its own, for the tests to watch, invoke and interrupt."""

import os
import signal
import subprocess
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
BOOTSTRAP = os.environ.get("BOOTSTRAP") or os.path.join(ROOT, "build", "bootstrap")


def refusal(command, args, tmp_path):
    """Runs the bash command `command` with `args` and an empty PATH (had it gone on to install
    or build, it could not have found apt-get, cmake or python); gives its one line on standard
    error once it has checked that it ended with status 2 and wrote nothing else."""
    run = subprocess.run(["/bin/bash", command, *args], capture_output=True, text=True,
                         env={"PATH": str(tmp_path)}, timeout=30)
    assert run.returncode == 2, run
    assert run.stdout == ""
    (line,) = run.stderr.splitlines()
    return line


class Running:
    """A run script in a session of its own, its objects copied into `out`, the temporary
    folders of its peers (Swift's work folder) made under `tmp`."""

    def __init__(self, tmp_path, script, *args, env=None):
        self.out, self.tmp = tmp_path / "out", tmp_path / "tmp"
        self.tmp.mkdir(exist_ok=True)
        # The script as its command runs it, with the project's folders pointed into tmp_path.
        code = (f"import sys; sys.path.insert(0, {SCRIPTS!r}); import local_run, runpy; "
                f"local_run.BOOTSTRAP = {BOOTSTRAP!r}; local_run.OUT = {str(self.out)!r}; "
                f"sys.argv = [{script!r}] + sys.argv[1:]; "
                f"runpy.run_path({os.path.join(SCRIPTS, script)!r}, run_name='__main__')")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-c", code, *args], cwd=ROOT, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=dict(os.environ, TMPDIR=str(self.tmp), **(env or {})), text=True)
        self.lines = []

    def wait_for(self, start, timeout=120):
        deadline = time.monotonic() + timeout
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith(start):
                return line.rstrip("\n")
            assert time.monotonic() < deadline, "\n".join(self.lines)
        pytest.fail("ended before " + start + ":\n" + "\n".join(self.lines))

    def session(self):
        """The processes still in its session."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[3] == str(self.proc.pid) and fields[0] != "Z":  # the session id
                found.append(pid)
        return found

    def interrupt(self):
        """Ctrl-C: gives the seconds until none of its processes is left."""
        start = time.monotonic()
        os.killpg(self.proc.pid, signal.SIGINT)
        self.lines += self.proc.stdout.read().splitlines()
        self.proc.wait(10)
        while self.session() and time.monotonic() - start < 10:
            time.sleep(0.01)
        return time.monotonic() - start

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


@pytest.fixture
def running(tmp_path):
    started = []

    def start(script, *args, env=None):
        started.append(Running(tmp_path, script, *args, env=env))
        return started[-1]
    yield start
    for run in started:
        run.kill()
