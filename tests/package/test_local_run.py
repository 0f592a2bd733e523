"""scripts/serve and scripts/demo as a user runs them, on build/bootstrap: serve's own curl line
answers, and Ctrl-C (SIGINT to the whole process group, as a terminal sends it) ends either
within 2 s with none of their processes left and nothing left of their peers' folders."""

import concurrent.futures
import http.client
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

import pytest

from local_runs import ROOT, SCRIPTS, refusal, running  # noqa: F401  (running: the fixture)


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
    assert not (run.out / "more").exists()  # made once something is stored there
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


def answer_status(port, method, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path)
        return conn.getresponse().status
    finally:
        conn.close()


def test_serve_serves_only_the_pictures_at_the_top_of_a_folder(running, tmp_path):
    photo = os.path.join("/usr/lib/python3/dist-packages/skimage/data", "rocket.jpg")
    outside = tmp_path / "outside.jpg"
    shutil.copy(photo, outside)
    folder = tmp_path / "mine"
    (folder / "sub").mkdir(parents=True)
    shutil.copy(photo, folder / "my rocket.jpg")
    (folder / "notes.txt").write_text("not a picture")
    for name in (".hidden.jpg", "sub/inner.jpg"):
        shutil.copy(photo, folder / name)
    (folder / "link.jpg").symlink_to(outside)
    (folder / "same.jpg").symlink_to(folder / "my rocket.jpg")  # within the folder: served
    run = running("serve_run.py", str(folder))
    run.wait_for("Serving until Ctrl-C.")
    (listing,) = [line for line in run.lines if line.startswith("Pictures (")]
    assert listing.endswith(": my%20rocket.jpg, same.jpg."), listing
    server = urllib.parse.urlsplit(listing.split(" are at ", 1)[1])
    for path, status in [("/my%20rocket.jpg", 200), ("/same.jpg", 200), ("/notes.txt", 404),
                         ("/.hidden.jpg", 404), ("/sub/inner.jpg", 404), ("/inner.jpg", 404),
                         ("/link.jpg", 404), ("/outside.jpg", 404), ("/", 404)]:
        assert answer_status(server.port, "GET", path) == status, path
    (curl,) = [line for line in run.lines if line.startswith("curl ")]
    assert "/my%20rocket.jpg" in curl
    answer = subprocess.run(curl, shell=True, capture_output=True, text=True, timeout=60)
    # The base name is the URL's last path element as it stands, percent-encoding and all.
    assert answer.stdout == '"Done: my%20rocket.jpg"\n', answer
    assert run.interrupt() < 2


def test_a_picture_on_the_relays_own_port_fails_at_once_and_serve_goes_on(running):
    run = running("serve_run.py")
    run.wait_for("Serving until Ctrl-C.")
    (curl,) = [line for line in run.lines if line.startswith("curl ")]
    words = shlex.split(curl)
    relay = urllib.parse.urlsplit(words[-1])
    for method, path in [("GET", "/x.png"), ("POST", "/x"), ("GET", relay.path)]:
        assert answer_status(relay.port, method, path) == 404, (method, path)
    event = json.dumps({"Image": f"http://127.0.0.1:{relay.port}/x.png", "Bucket": "pictures"})
    start = time.monotonic()
    answer = subprocess.run(words[:words.index("-d") + 1] + [event, words[-1]],
                            capture_output=True, text=True, timeout=30)
    assert time.monotonic() - start < 10
    assert "404 Not Found" in json.loads(answer.stdout)["errorMessage"], answer
    answer = subprocess.run(curl, shell=True, capture_output=True, text=True, timeout=60)
    assert answer.stdout == '"Done: astronaut.png"\n', answer
    assert run.interrupt() < 2


def aws_clis():
    """{major version: path} of the AWS CLIs on this machine: the first on PATH, Debian's."""
    found = {}
    for path in (shutil.which("aws"), "/usr/bin/aws"):
        if path and os.access(path, os.X_OK):
            done = subprocess.run([path, "--version"], capture_output=True, text=True,
                                  timeout=60)
            text = done.stdout + done.stderr
            if text.startswith("aws-cli/"):
                found.setdefault(int(text[8:].split(".", 1)[0]), path)
    return found


AWS_CLIS = aws_clis()


@pytest.mark.skipif(not AWS_CLIS, reason="no AWS CLI on this machine")
@pytest.mark.parametrize("version", sorted(AWS_CLIS))
def test_serves_aws_lines_work_as_printed_with_the_cli_on_path(running, tmp_path, version):
    # Only this CLI on PATH, as `aws`, and no AWS settings of the user's.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "aws").symlink_to(AWS_CLIS[version])
    env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
           "AWS_CONFIG_FILE": os.devnull, "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
           "AWS_EC2_METADATA_DISABLED": "true", "HOME": str(tmp_path)}
    run = running("serve_run.py", env=env)
    run.wait_for("Serving until Ctrl-C.")
    invoke, listing = [line for line in run.lines if " aws " in line]
    clean = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    done = subprocess.run(invoke, shell=True, capture_output=True, text=True, timeout=120,
                          cwd=ROOT, env=dict(clean, **env))
    assert done.returncode == 0, done
    assert done.stdout.rstrip().endswith('"Done: astronaut.png"'), done
    done = subprocess.run(listing, shell=True, capture_output=True, text=True, timeout=120,
                          cwd=ROOT, env=dict(clean, **env))
    assert done.returncode == 0, done
    assert sorted(line.split()[-1] for line in done.stdout.splitlines()) == [
        "astronaut.png-gray.png", "astronaut.png-thumb.png"], done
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


def test_every_object_is_copied_out_past_the_listings_first_page(tmp_path, monkeypatch):
    sys.path.insert(0, SCRIPTS)
    import local_run
    monkeypatch.setattr(local_run, "OUT", str(tmp_path / "out"))
    children = local_run.Children()
    try:
        peers = local_run.Peers.start(children, ["many"], None)
        keys = [f"p{n:04}.png-thumb.png" for n in range(1005)]  # a page holds 1,000
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda key: peers.client.put_object(Bucket="many", Key=key,
                                                              Body=key.encode()), keys))
        copied = peers.copy_objects("many")
        assert sorted(os.path.basename(p) for p in copied) == keys
        assert (tmp_path / "out" / "many" / keys[-1]).read_bytes() == keys[-1].encode()
        assert peers.copy_objects("many") == []  # nothing new since
    finally:
        children.stop_all()


def test_ctrl_c_during_an_install_or_build_step_says_interrupted(tmp_path):
    log = tmp_path / "step.log"
    script = (f"command_name=demo; source {shlex.quote(os.path.join(SCRIPTS, 'local_run.sh'))};"
              f" step 2 8 'building (scripts/build)' {shlex.quote(str(log))}"
              " sh -c 'echo compiling; sleep 30'")
    proc = subprocess.Popen(["/bin/bash", "-c", script], start_new_session=True, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while "compiling" not in (log.read_text() if log.exists() else ""):
        assert time.monotonic() < deadline
        time.sleep(0.02)
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == 130
    assert out == "[2/8] building (scripts/build) ...\n\n"
    assert err == "demo: interrupted\n"
