"""The request handler's frame in the real bootstrap: the event line, base name and scratch path,
the download and its failure rule, and the removal of the previous invocation's picture.

The label screening after the download is answered by the Rekognition stand-in with a label
that refuses every picture, so the road ends right after the parts tested here, with the
answer "The image cannot be published."."""

import contextlib
import os

import pytest

from harness import Bootstrap, RuntimeApi, runtime_env, stderr_lines
from origin import Origin
from rekognition import Rekognition

REFUSED = "The image cannot be published."


class Run:
    def __init__(self, api, origin, proc):
        self.api, self.origin, self.proc = api, origin, proc

    def invoke(self, event):
        n = len(self.api.posts) + 1
        self.api.add_event(event)
        return self.api.wait_posts(n)[n - 1]


@contextlib.contextmanager
def function():
    with RuntimeApi() as api, Origin() as origin, Rekognition() as rek:
        rek.default = {"labels": ["Cat"]}
        env = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url)
        with Bootstrap(env) as proc:
            yield Run(api, origin, proc)


def test_lower_case_members_fill_the_event_and_the_picture_lands_in_tmp():
    with function() as run:
        url = run.origin.url("/body/pics/dog.jpg")
        post = run.invoke({"image": url, "bucket": "pictures"})
        assert post.kind == "response" and post.json() == REFUSED
        assert run.proc.stdout.startswith(f"Got a new request: {{{url} pictures}}\n")
        assert run.proc.read_tmp("dog.jpg") == b"pics/dog.jpg"
        assert [r.path for r in run.origin.requests] == ["/body/pics/dog.jpg"]


@pytest.mark.parametrize("path, basename, body", [
    ("/body/p/q/", "q", b"p/q/"),
    ("/body/a.jpg?size=2", "a.jpg?size=2", b"a.jpg"),
    ("/body/x%2Fy.png", "x%2Fy.png", b"x/y.png"),
])
def test_the_base_name_names_the_scratch_file(path, basename, body):
    with function() as run:
        run.invoke({"Image": run.origin.url(path), "Bucket": "b"})
        assert run.proc.list_tmp() == [basename]
        assert run.proc.read_tmp(basename) == body


def test_an_empty_image_fails_in_the_download_after_the_event_line():
    with function() as run:
        post = run.invoke({"Image": "", "Bucket": "b"})
        document = post.json()
        assert post.kind == "error" and document["errorType"] == "RequestError"
        assert run.proc.stdout == ("Got a new request: { b}\n"
                                   f"Could not download image: {document['errorMessage']}\n")
        assert stderr_lines(run.proc.stderr_bytes) == [post.body.decode()]
        assert run.proc.list_tmp() == []


def test_a_base_name_of_dot_dot_fails_when_the_file_is_made():
    with function() as run:
        post = run.invoke({"Image": run.origin.url("/body/x/.."), "Bucket": "b"})
        assert post.kind == "error"
        assert run.proc.stdout.split("\n")[1].startswith("Could not download image: ")
        assert len(run.origin.requests) == 1  # the GET was made


def test_the_password_is_hidden_in_the_event_line_only():
    with function() as run:
        url = run.origin.url("/auth").replace("http://", "http://user:pa%20ss@")
        post = run.invoke({"Image": url, "Bucket": "b"})
        assert post.json() == REFUSED
        shown = url.replace(":pa%20ss@", ":***@")
        assert run.proc.stdout.startswith(f"Got a new request: {{{shown} b}}\n")
        assert "pa%20ss" not in run.proc.stdout + run.proc.stderr
        # The URL itself went to the download, credentials and all.
        assert run.proc.read_tmp("auth") == b"welcome"


def test_a_warm_process_keeps_only_the_latest_picture():
    with function() as run:
        run.invoke({"Image": run.origin.url("/body/a.jpg"), "Bucket": "b"})
        assert run.proc.list_tmp() == ["a.jpg"]
        run.invoke({"Image": run.origin.url("/body/b.jpg"), "Bucket": "b"})
        assert run.proc.list_tmp() == ["b.jpg"]
        run.invoke({"Image": run.origin.url("/body/b.jpg"), "Bucket": "b"})
        assert run.proc.list_tmp() == ["b.jpg"]
        # A failed download leaves no file and removes the one before.
        post = run.invoke({"Image": "http://127.0.0.1:1/c.jpg", "Bucket": "b"})
        assert post.kind == "error"
        assert run.proc.list_tmp() == []


def test_files_the_function_did_not_write_are_neither_replaced_nor_removed():
    with function() as run:
        for name in ("mine.jpg", "theirs.jpg"):
            with open(run.proc.tmp_path(name), "wb") as f:
                f.write(b"placed by someone else")
        os.symlink("/etc/hostname", run.proc.tmp_path("link.jpg"))
        # A download to the name of a file the function did not write fails, the file as it was.
        for name, cause in (
                ("mine.jpg", "/tmp/mine.jpg exists and was not written by this function"),
                ("link.jpg", "open /tmp/link.jpg: is a symbolic link")):
            post = run.invoke({"Image": run.origin.url("/body/" + name), "Bucket": "b"})
            assert post.kind == "error" and post.json()["errorMessage"] == cause
            assert f"Could not download image: {cause}\n" in run.proc.stdout
        # A download that fails before its copy begins leaves the file of its name alone too.
        post = run.invoke({"Image": run.origin.url("/missing/theirs.jpg"), "Bucket": "b"})
        assert post.kind == "error"
        run.invoke({"Image": run.origin.url("/body/other.jpg"), "Bucket": "b"})
        run.invoke({"Image": run.origin.url("/body/last.jpg"), "Bucket": "b"})
        assert run.proc.list_tmp() == ["last.jpg", "link.jpg", "mine.jpg", "theirs.jpg"]
        for name in ("mine.jpg", "theirs.jpg"):
            assert run.proc.read_tmp(name) == b"placed by someone else"
        assert os.readlink(run.proc.tmp_path("link.jpg")) == "/etc/hostname"