"""/tmp as Lambda keeps it: shared by every process of an execution environment (the runtime
runs again after a timeout or a crash) and by whoever else writes there (an extension, a layer).
Each test bind-mounts one host folder on /tmp for processes that run one after the other. No
killed process leaves a part of a download behind, no file the function did not write is
replaced, removed or written through, and what an earlier process of the function wrote is
replaced as its own, marked by an extended attribute or, where the file system takes none, by a
record in /tmp/.image-pipeline/."""

import contextlib
import ctypes
import os
import platform
import socket
import struct
import subprocess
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
    def process(self, tmp, api=None, **options):
        env = runtime_env(api or self.api, AWS_ENDPOINT_URL_REKOGNITION=self.rek.url,
                          **self.swift.env())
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
    """Answers one GET with a head announcing `announced` bytes, sends the first `sent` of `body`
    (zeros by default) and then holds the connection open: `close` drops it (a download that a
    kill ends half way), `finish` first sends the rest of `body`."""

    def __init__(self, announced, sent, body=None):
        self.announced, self.sent, self.body = announced, sent, body
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.release = threading.Event()
        self.finishing = False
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
            conn.sendall(self.body[:self.sent] if self.body else b"\0" * self.sent)
            self.release.wait(TIMEOUT * 3)
            if self.finishing:
                conn.sendall(self.body[self.sent:])

    def finish(self):
        self.finishing = True
        self.release.set()
        self.thread.join(TIMEOUT)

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


def partials(tmp):
    """The downloads in progress in the function's folder."""
    folder = os.path.join(tmp, FOLDER)
    return [os.path.join(folder, name) for name in
            (os.listdir(folder) if os.path.isdir(folder) else []) if name.startswith("partial-")]


# For seccomp(2): the system's architecture and the numbers of openat(2) and open(2) there.
SYSCALLS = {"x86_64": (0xC000003E, 257, 2), "aarch64": (0xC00000B7, 56, None)}
O_TMPFILE_BIT = 0o20000000  # __O_TMPFILE, without the O_DIRECTORY that O_TMPFILE includes


def refuse_unnamed_files():
    """For preexec_fn: the process and what it runs get EOPNOTSUPP for every open with O_TMPFILE,
    as from a file system that cannot make a file without a name (ramfs before Linux 6.x, NFS),
    whatever the machine's own file systems can do."""
    arch, openat, open_ = SYSCALLS[platform.machine()]
    ld, jeq, jset, ja, ret = 0x20, 0x15, 0x45, 0x05, 0x06
    allow, refuse = 0x7FFF0000, 0x00050000 | 95  # SECCOMP_RET_ALLOW; SECCOMP_RET_ERRNO EOPNOTSUPP
    # seccomp_data: nr at 0, arch at 4, the low halves of args[1] and args[2] at 24 and 32.
    program = [(ld, 0, 0, 4), (jeq, 0, 8, arch), (ld, 0, 0, 0), (jeq, 0, 2, openat),
               (ld, 0, 0, 32), (ja, 0, 0, 2), (jeq, 0, 3, 0xFFFFFFFF if open_ is None else open_),
               (ld, 0, 0, 24), (jset, 0, 1, O_TMPFILE_BIT), (ret, 0, 0, refuse),
               (ret, 0, 0, allow)]
    code = b"".join(struct.pack("=HBBI", *insn) for insn in program)
    filters = ctypes.create_string_buffer(code, len(code))
    fprog = struct.pack("@HP", len(program), ctypes.addressof(filters))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong,
                           ctypes.c_ulong]
    no_new_privs, set_seccomp, mode_filter = 38, 22, 2
    if (libc.prctl(no_new_privs, 1, None, 0, 0) != 0 or
            libc.prctl(set_seccomp, mode_filter, ctypes.c_char_p(fprog), 0, 0) != 0):
        raise OSError(ctypes.get_errno(), "seccomp filter")


def test_a_start_up_leaves_the_download_another_live_process_is_making(peers, bucket):
    # Without files without a name, the copy in progress lives in the function's folder.
    picture = noise_png(64, 64)
    stall = StallingOrigin(announced=len(picture), sent=len(picture) // 2, body=picture)
    with mounted_folder("ramfs") as tmp, \
            peers.process(tmp, preexec_fn=refuse_unnamed_files) as proc:
        try:
            peers.api.add_event({"Image": stall.url("/victim.png"), "Bucket": bucket})
            deadline = time.monotonic() + TIMEOUT
            while [os.path.getsize(p) for p in partials(tmp)] != [stall.sent]:
                assert time.monotonic() < deadline
                time.sleep(0.01)
            copying = partials(tmp)
            # Another process of the function starts on the same /tmp and tidies it.
            with RuntimeApi() as other_api, peers.process(tmp, api=other_api):
                other_api.wait_next_count(1, timeout=TIMEOUT)
                tidied = partials(tmp)
            stall.finish()
        finally:
            stall.close()
        post = peers.api.wait_posts(1, timeout=TIMEOUT * 3)[0]
        assert post.kind == "response" and post.json() == "Done: victim.png", (post.body,
                                                                              proc.stdout)
        assert tidied == copying
        with open(os.path.join(tmp, "victim.png"), "rb") as f:
            assert f.read() == picture
        assert partials(tmp) == []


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


@contextlib.contextmanager
def whole_second_folder():
    """A folder on ext4 with 128-byte inodes, mounted from a file: its times are whole seconds,
    and a file made just after another was removed takes the inode freed."""
    work = tempfile.mkdtemp(prefix="whole-second-")
    image, folder = os.path.join(work, "ext4.img"), os.path.join(work, "mnt")
    os.mkdir(folder)
    try:
        with open(image, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", image], capture_output=True)
        if made.returncode != 0:
            pytest.skip(f"no ext4 file system to be made here: {made.stderr.decode()}")
        mounted = subprocess.run(["mount", "-o", "loop", image, folder], capture_output=True)
        if mounted.returncode != 0:
            pytest.skip(f"no loop mount here: {mounted.stderr.decode()}")
        try:
            os.chmod(folder, 0o1777)
            yield folder
        finally:
            subprocess.run(["umount", "-l", folder], check=False)
    finally:
        with contextlib.suppress(OSError):
            os.unlink(image)
            os.rmdir(folder)
            os.rmdir(work)


@pytest.mark.parametrize("name", ["other.png", "dog.png"])
def test_a_file_that_took_the_inode_and_second_of_the_function_s_stays(peers, bucket, name):
    # The next event removes the function's files of the last one (another name), or replaces
    # its download (the same name).
    urls = {"dog.png": peers.origin.serve("/pics/dog.png", PNG),
            "other.png": peers.origin.serve("/pics/other.png", PNG_OTHER)}
    if os.geteuid() != 0:
        pytest.skip("mounting a file system for a shared /tmp needs root")
    with whole_second_folder() as tmp, peers.process(tmp) as proc:
        path = os.path.join(tmp, "dog.png")
        for _ in range(5):
            post, out = peers.invoke(proc, urls["dog.png"], bucket)
            assert post.kind == "response" and post.json() == "Done: dog.png", (post.body, out)
            assert marks(tmp, "dog.png") == "attribute"
            ours = os.lstat(path)
            # An extension puts a file of its own in the download's place.
            os.unlink(path)
            with open(path, "wb") as f:
                f.write(b"an extension's file")
            theirs = os.lstat(path)
            if (theirs.st_ino, theirs.st_ctime_ns) == (ours.st_ino, ours.st_ctime_ns):
                break
            os.unlink(path)  # the second ended in between: again
        else:
            pytest.fail("no file took the inode and the second of the function's download")
        post, out = peers.invoke(proc, urls[name], bucket)
        if name == "other.png":
            assert post.kind == "response" and post.json() == "Done: other.png", (post.body, out)
        else:
            message = f"/tmp/dog.png {NOT_OURS}"
            assert post.kind == "error" and post.json() == {"errorMessage": message,
                                                            "errorType": "FileError"}, out
        with open(path, "rb") as f:
            assert f.read() == b"an extension's file"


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
