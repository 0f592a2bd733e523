"""scripts/serve and scripts/demo as a user runs them, on build/bootstrap: serve's own curl line
answers, and Ctrl-C (SIGINT to the whole process group, as a terminal sends it) ends either
within 2 s with none of their processes left and nothing left of their peers' folders."""

import os
import shlex
import subprocess

import pytest

from local_runs import SCRIPTS, refusal, running  # noqa: F401  (running: the fixture)


@pytest.mark.parametrize("script, ready", [
    # The tour, interrupted while the cat is screened.
    ("demo_run.py", "[5/6] invoking the function"),
    ("serve_run.py", "Serving until Ctrl-C."),
])
def test_ctrl_c_ends_everything_within_2_s_and_leaves_nothing(running, script, ready):
    run = running(script)
    run.wait_for(ready)
    seconds = run.interrupt()
    assert run.session() == [], "\n".join(run.lines)
    assert seconds < 2, "\n".join(run.lines)
    assert run.proc.returncode == 130
    assert os.listdir(run.tmp) == []  # Swift's work folder with its data and memcached's log


def test_serve_prints_a_curl_line_that_invokes_the_function_and_copies_what_it_stored(running):
    run = running("serve_run.py", "--bucket", "more", "--bucket", "pictures")
    run.wait_for("Serving until Ctrl-C.")
    (curl,) = [line for line in run.lines if line.startswith("curl ")]
    answer = subprocess.run(curl, shell=True, capture_output=True, text=True, timeout=60)
    assert answer.stdout == '"Done: astronaut.png"\n', answer
    assert sorted(os.listdir(run.out / "pictures")) == ["astronaut.png-gray.png",
                                                        "astronaut.png-thumb.png"]
    assert os.listdir(run.out / "more") == []
    text = "\n".join(run.lines)
    assert "Buckets pictures, more on Swift's S3 API" in text
    assert "Pictures (the demo's tour pictures) are at " in text

    # Another bucket, and a query string, which is part of the base name.
    words = shlex.split(curl)
    event = words[words.index("-d") + 1].replace('.png"', '.png?size=big"').replace(
        '"pictures"', '"more"')
    words[words.index("-d") + 1] = event
    answer = subprocess.run(words, capture_output=True, text=True, timeout=60)
    assert answer.stdout == '"Done: astronaut.png?size=big"\n', answer
    assert sorted(os.listdir(run.out / "more")) == ["astronaut.png?size=big-gray.png",
                                                    "astronaut.png?size=big-thumb.png"]
    assert run.interrupt() < 2


def test_serve_serves_a_folder_of_your_pictures(running, tmp_path):
    folder = tmp_path / "mine"
    folder.mkdir()
    (folder / "notes.txt").write_text("not a picture")
    with open(os.path.join("/usr/lib/python3/dist-packages/skimage/data", "rocket.jpg"),
              "rb") as f:
        (folder / "my rocket.jpg").write_bytes(f.read())
    run = running("serve_run.py", str(folder))
    run.wait_for("Serving until Ctrl-C.")
    (curl,) = [line for line in run.lines if line.startswith("curl ")]
    assert "/my%20rocket.jpg" in curl
    answer = subprocess.run(curl, shell=True, capture_output=True, text=True, timeout=60)
    # The base name is the URL's last path element as it stands, percent-encoding and all.
    assert answer.stdout == '"Done: my%20rocket.jpg"\n', answer
    assert run.interrupt() < 2


SERVE = os.path.join(SCRIPTS, "serve")


@pytest.mark.parametrize("args, message", [
    (["/no/such/folder"],
     "serve: /no/such/folder: no such folder (give a folder of PNG or JPEG pictures)"),
    (["--bucket", "My_Bucket"], "serve: My_Bucket: not a valid S3 bucket name"),
    (["--bucket"], "serve: usage: scripts/serve [PICTURES_DIR] [--bucket NAME]..."),
    (["--port", "9000"], "serve: usage: scripts/serve [PICTURES_DIR] [--bucket NAME]..."),
    (["/", "/"], "serve: usage: scripts/serve [PICTURES_DIR] [--bucket NAME]..."),
])
def test_serve_refuses_bad_arguments_before_installing_anything(tmp_path, args, message):
    line = refusal(SERVE, args, tmp_path)
    assert line.startswith(message), line


def test_serve_refuses_a_folder_without_pictures(running, tmp_path):
    (tmp_path / "empty").mkdir()
    run = running("serve_run.py", str(tmp_path / "empty"))
    run.proc.wait(30)
    assert run.proc.stdout.read() == f"serve: {tmp_path / 'empty'}: no PNG or JPEG file in it\n"
    assert run.proc.returncode == 1
