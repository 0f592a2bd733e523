"""Every command of scripts/ answers --help (and -h) with its usage, its header comment, and exit
status 0, before it checks, installs or builds anything: here with an empty PATH, where any
of that would fail."""

import os
import subprocess

import pytest

from local_runs import SCRIPTS

COMMANDS = ["bench", "bench-cold-start", "bench-road", "build", "demo", "deploy", "fuzz",
            "fuzz-codecs", "install-deps", "make-sheet", "package", "plot-sizing", "serve", "soak",
            "test"]


def header(path):
    with open(path) as f:
        lines = f.read().splitlines()[1:]
    comment = []
    for line in lines:
        if not line.startswith("#"):
            break
        comment.append(line[2:] if line.startswith("# ") else line[1:])
    return "\n".join(comment) + "\n"


@pytest.mark.parametrize("option", ["--help", "-h"])
@pytest.mark.parametrize("command", COMMANDS)
def test_help_prints_the_usage_and_exits_0(tmp_path, command, option):
    path = os.path.join(SCRIPTS, command)
    run = subprocess.run(["/bin/bash", path, option], capture_output=True, text=True,
                         env={"PATH": str(tmp_path)}, timeout=30, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, ""), run
    assert run.stdout == header(path) and len(run.stdout) > 80
    assert os.listdir(tmp_path) == []


def test_batch_answers_help_too():
    run = subprocess.run(["/usr/bin/python3", os.path.join(SCRIPTS, "batch"), "--help"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.startswith("usage: "), run
