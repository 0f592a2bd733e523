"""/tmp as Lambda keeps it: shared by every process of an execution environment (the runtime
runs again after a timeout or a crash) and by whoever else writes there (an extension, a layer).
Each test bind-mounts one host folder on /tmp for processes that run one after the other. No
killed process leaves a part of a download behind, no file the function did not write is
replaced, removed or written through, and what an earlier process of the function wrote is
replaced as its own, marked by an extended attribute or, where the file system takes none, by a
record in /tmp/.image-pipeline/."""

import contextlib
import os
import socket
import sys
import tempfile
import threading
import time

import pytest

from harness import (BUILD_DIR, FAKES_DIR, TIMEOUT, Bootstrap, RuntimeApi, mounted_folder,
                     runtime_env)
from noise_png import noise_png

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from s3_fault_proxy import S3FaultProxy  # noqa: E402
from swift_s3 import bucket, swift_s3  # noqa: E402,F401  (the server and a bucket per test)

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PNG = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn6a08.png"), "rb").read()
PNG_OTHER = open(os.path.join(TESTS, "imaging", "data", "pngsuite", "basn2c16.png"), "rb").read()
ATTRIBUTE = "user.image-pipeline"
FOLDER = ".image-pipeline"
NOT_OURS = "exists and was not written by this function"


class Peers:
    """The function's peers, kept while processes of it come and go on one /tmp."""

    def __init__(self, swift, api, origin, rek):
        self.swift, self.api, self.origin, self.rek = swift, api, origin, rek

    @contextlib.contextmanager
    def process(self, tmp, **options):
        env = runtime_env(self.api, AWS_ENDPOINT_URL_REKOGNITION=self.rek.url, **self.swift.env())
        with Bootstrap(env, tmp=tmp, **options) as proc:
            yield proc

    def invoke(self, proc, url, bucket):
        """One invocation; gives its post and what it wrote to standard output."""
        before = len(proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event({"Image": url, "Bucket": bucket})
        post = self.api.wait_posts(n, timeout=TIMEOUT * 3)[n - 1]
        if post.kind == "error":
            # The stage's line is written before the answer, but may still be in the pipe.
            proc.wait_output(post.json()["errorMessage"] + "\n")
        return post, proc.stdout_bytes[before:].decode(errors="replace")


@pytest.fixture
def peers(swift_s3):
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek:
        yield Peers(swift_s3, api, origin, rek)


class StallingOrigin:
    """Answers every GET with a head announcing `announced` bytes, sends `sent` of them and then
    holds the connection open until closed: a download that a kill ends half way."""

    def __init__(self, announced, sent):
        self.announced, self.sent = announced, sent
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.release = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.listener.getsockname()[1]}{path}"

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                         b"Content-Length: %d\r\n\r\n" % self.announced)
            conn.sendall(b"\0" * self.sent)
            self.release.wait(TIMEOUT * 3)

    def close(self):
        self.release.set()
        self.listener.close()


def used_bytes(folder):
    st = os.statvfs(folder)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


def test_a_download_killed_half_way_leaves_nothing_and_the_next_process_has_all_of_tmp(
        peers, bucket):
    # Under the service's 5 MB for inline pictures, and with its thumbnail and gray copy, most of
    # a 6 MiB /tmp.
    picture = noise_png(1300, 1300)
    stall = StallingOrigin(announced=100 * 1024 * 1024, sent=4 * 1024 * 1024)
    with mounted_folder("tmpfs", "6m") as tmp:
        try:
            with peers.process(tmp) as proc:
                peers.api.add_event({"Image": stall.url("/victim.png"), "Bucket": bucket})
                deadline = time.monotonic() + TIMEOUT
                while used_bytes(tmp) < 4 * 1024 * 1024:
                    assert time.monotonic() < deadline, used_bytes(tmp)
                    time.sleep(0.01)
                # Nothing shows the copy while it runs.
                assert os.listdir(tmp) == []
                proc.kill()
        finally:
            stall.close()
        assert os.listdir(tmp) == []
        assert used_bytes(tmp) < 64 * 1024

        url = peers.origin.serve("/pics/whole.png", picture)
        with peers.process(tmp) as proc:
            post, out = peers.invoke(proc, url, bucket)
            assert post.kind == "response" and post.json() == "Done: whole.png", (post.body, out)
            with open(os.path.join(tmp, "whole.png"), "rb") as f:
                assert f.read() == picture
            assert set(peers.swift.objects(bucket)) == {"whole.png-thumb.png",
                                                        "whole.png-gray.png"}


def test_a_file_the_function_did_not_write_keeps_its_bytes_and_the_answer_names_it(
        peers, bucket):
    with mounted_folder("tmpfs") as tmp:
        state = os.path.join(tmp, "state.json")
        with open(state, "wb") as f:
            f.write(b'{"an extension\'s": "state"}')
        served = peers.origin.serve("/files/state.json", b"the origin's bytes")
        with peers.process(tmp) as proc:
            post, out = peers.invoke(proc, served, bucket)
            message = f"/tmp/state.json {NOT_OURS}"
            assert post.kind == "error" and post.json() == {"errorMessage": message,
                                                            "errorType": "FileError"}
            assert out.endswith(f"Could not download image: {message}\n")
            # The next event is served, and removing its files leaves the foreign one too.
            url = peers.origin.serve("/pics/dog.png", PNG)
            for _ in range(2):
                post, out = peers.invoke(proc, url, bucket)
                assert post.kind == "response" and post.json() == "Done: dog.png", out
        with open(state, "rb") as f:
            assert f.read() == b'{"an extension\'s": "state"}'
        assert len(peers.origin.requests) == 3  # the GET was made, its body not stored


@contextlib.contextmanager
def folder_taking_attributes():
    """A folder on the disk, bound as it is: the build tree's file system takes user
    attributes (ext4, xfs, btrfs), whatever the kernel's tmpfs does."""
    folder = tempfile.mkdtemp(prefix="shared-tmp-", dir=BUILD_DIR or None)
    try:
        os.chmod(folder, 0o1777)
        probe = os.path.join(folder, "probe")
        open(probe, "wb").close()
        try:
            os.setxattr(probe, ATTRIBUTE, b"")
        except OSError as e:
            pytest.skip(f"the build tree's file system takes no user attributes: {e}")
        os.unlink(probe)
        yield folder
    finally:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                for inner in os.listdir(path):
                    os.unlink(os.path.join(path, inner))
                os.rmdir(path)
            else:
                os.unlink(path)
        os.rmdir(folder)


def marks(tmp, name):
    """How the file `name` is marked: "attribute", "record" or None."""
    path = os.path.join(tmp, name)
    try:
        os.getxattr(path, ATTRIBUTE, follow_symlinks=False)
        return "attribute"
    except OSError:
        pass
    st = os.lstat(path)
    folder = os.path.join(tmp, FOLDER)
    for entry in os.listdir(folder) if os.path.isdir(folder) else []:
        if (entry.startswith(f"mark-{st.st_dev}-{st.st_ino}-")
                and os.readlink(os.path.join(folder, entry)) == name):
            return "record"
    return None


@pytest.mark.parametrize("mark", ["attribute", "record"])
def test_an_earlier_process_s_files_of_the_same_names_are_replaced(peers, bucket, mark):
    # ramfs takes no user attributes at all: the function keeps a record instead.
    where = folder_taking_attributes() if mark == "attribute" else mounted_folder("ramfs")
    names = ("dog.png", "resized.png", "grayscale.png")
    with where as tmp:
        url = peers.origin.serve("/pics/dog.png", PNG)
        with peers.process(tmp) as proc:
            post, out = peers.invoke(proc, url, bucket)
            assert post.kind == "response", (post.body, out)
        assert [marks(tmp, name) for name in names] == [mark] * 3
        first = {name: open(os.path.join(tmp, name), "rb").read() for name in names}

        # Another process of the function, the same names: a picture of other bytes.
        peers.origin.serve("/pics/dog.png", PNG_OTHER)
        with peers.process(tmp) as proc:
            post, out = peers.invoke(proc, url, bucket)
            assert post.kind == "response" and post.json() == "Done: dog.png", (post.body, out)
        now = {name: open(os.path.join(tmp, name), "rb").read() for name in names}
        assert now["dog.png"] == PNG_OTHER
        assert all(now[name] != first[name] for name in names)
        assert [marks(tmp, name) for name in names] == [mark] * 3
        assert peers.swift.objects(bucket) == {"dog.png-thumb.png": now["resized.png"],
                                               "dog.png-gray.png": now["grayscale.png"]}
        if mark == "record":
            # The records of the replaced files went with them.
            assert len(os.listdir(os.path.join(tmp, FOLDER))) == 3
        else:
            assert FOLDER not in os.listdir(tmp)


def plant(tmp, name, kind):
    path = os.path.join(tmp, name)
    target = os.path.join(tmp, "target")
    with open(target, "wb") as f:
        f.write(b"the target's bytes")
    if kind == "symbolic link":
        os.symlink("/tmp/target", path)
    elif kind == "hard link":
        os.link(target, path)
    elif kind == "directory":
        os.mkdir(path)
    else:
        os.mkfifo(path)


def unplant(tmp, name):
    path = os.path.join(tmp, name)
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    else:
        os.unlink(path)


CAUSES = {"symbolic link": "is a symbolic link", "hard link": "has more than one link",
          "directory": "Is a directory", "named pipe": "is a named pipe"}
STAGES = {"dog.png": ("Could not download image", "open"),
          "resized.png": ("Resize failed", "create"),
          "grayscale.png": ("Grayscale conversion failed", "create")}


@pytest.mark.parametrize("kind", list(CAUSES))
@pytest.mark.parametrize("name", list(STAGES))
def test_an_object_planted_at_a_scratch_name_fails_its_stage_and_stays(peers, bucket, name,
                                                                       kind):
    url = peers.origin.serve("/pics/dog.png", PNG)
    with mounted_folder("tmpfs") as tmp, peers.process(tmp) as proc:
        plant(tmp, name, kind)
        before = os.lstat(os.path.join(tmp, name))
        post, out = peers.invoke(proc, url, bucket)
        prefix, opening = STAGES[name]
        message = f"{opening} /tmp/{name}: {CAUSES[kind]}"
        assert post.kind == "error" and post.json()["errorMessage"] == message, (post.body, out)
        assert out.endswith(f"{prefix}: {message}\n")
        after = os.lstat(os.path.join(tmp, name))
        assert (after.st_ino, after.st_mode) == (before.st_ino, before.st_mode)
        with open(os.path.join(tmp, "target"), "rb") as f:
            assert f.read() == b"the target's bytes"
        assert peers.swift.objects(bucket) == {}
        # Once it is gone, the next event goes through.
        unplant(tmp, name)
        post, out = peers.invoke(proc, url, bucket)
        assert post.kind == "response" and post.json() == "Done: dog.png", (post.body, out)


@pytest.mark.parametrize("kind", list(CAUSES))
def test_an_object_planted_at_an_upload_s_file_fails_the_upload_and_stays(peers, bucket, kind):
    # Planted while the thumbnail's upload is held, after the gray copy was written: the second
    # upload opens it. A pipe would have held the invocation for ever.
    url = peers.origin.serve("/pics/dog.png", PNG)
    with S3FaultProxy(peers.swift.endpoint) as proxy, mounted_folder("tmpfs") as tmp:
        thumb = "dog.png-thumb.png"
        proxy.delay(lambda r: r.key == thumb, seconds=1.0, times=1)
        env = runtime_env(peers.api, AWS_ENDPOINT_URL_REKOGNITION=peers.rek.url,
                          **peers.swift.env(endpoint=proxy.endpoint))
        with Bootstrap(env, tmp=tmp) as proc:
            peers.api.add_event({"Image": url, "Bucket": bucket})
            deadline = time.monotonic() + TIMEOUT
            while not any(r.key == thumb for r in proxy.requests):
                assert time.monotonic() < deadline
                time.sleep(0.005)
            os.unlink(os.path.join(tmp, "grayscale.png"))
            plant(tmp, "grayscale.png", kind)
            post = peers.api.wait_posts(1, timeout=TIMEOUT * 3)[0]
            message = "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument"
            assert post.kind == "error" and post.json()["errorMessage"] == message, post.body
            proc.wait_output(f"Upload failed: {message}\n")
        assert [r.key for r in proxy.requests] == [thumb]
        assert set(peers.swift.objects(bucket)) == {thumb}
        with open(os.path.join(tmp, "target"), "rb") as f:
            assert f.read() == b"the target's bytes"


def test_a_read_only_tmp_fails_the_download_with_the_file_system_s_error(peers, bucket):
    url = peers.origin.serve("/pics/dog.png", PNG)
    with mounted_folder("tmpfs") as tmp, peers.process(tmp, read_only=True) as proc:
        for _ in range(2):
            post, out = peers.invoke(proc, url, bucket)
            message = "open /tmp/dog.png: Read-only file system"
            assert post.kind == "error" and post.json()["errorMessage"] == message
            assert out.endswith(f"Could not download image: {message}\n")
        assert os.listdir(tmp) == []
