"""The release bootstrap told it has 128 MB (AWS_LAMBDA_FUNCTION_MEMORY_SIZE) and held to 128 MiB
by a memory cgroup made for the test, on two CPUs as Lambda gives even its smallest functions:
a progressive JPEG whose whole-image buffers come near half of that memory, screened through a
copy (a side over 10,000 pixels), is answered (made, or refused with the memory error), and the
process is not killed. Needs root and a memory controller (cgroup v2 or v1), and a release build
without sanitizers, whose memory use is that of the shipped function."""

import contextlib
import io
import os
import random
import time

import pytest
from PIL import Image

from harness import BUILD_DIR, TIMEOUT, Bootstrap, RuntimeApi, runtime_env
import cgroups  # noqa: E402  (from the stand-ins' folder, which harness puts on the path)
from origin import Origin
from rekognition import Rekognition
from swift_s3 import bucket, swift_s3  # noqa: F401  (the server and a bucket per test)

MEMORY_MB = 128
LIMIT = MEMORY_MB << 20
TOO_LARGE = "JPEG too large to decode"


def build_setting(name):
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


class MemoryCgroup:
    """A memory cgroup of its own at the root of the hierarchy with the memory controller,
    holding its members to `limit` bytes with no swap; removed on close."""

    def __init__(self, limit):
        self.path = None
        mount, self.version = cgroups.controller("memory")
        if mount is None:
            pytest.skip("no cgroup hierarchy with the memory controller is mounted")
        if os.geteuid() != 0:
            pytest.skip("making a memory cgroup needs root")
        try:
            self.path = cgroups.make(mount, self.version, "memory", "pipeline-memory-test")
        except OSError as e:
            pytest.skip(f"cannot make a memory cgroup under {mount}: {e.strerror}")
        if self.version == 2:
            cgroups.write(f"{self.path}/memory.max", str(limit))
            if os.path.exists(f"{self.path}/memory.swap.max"):
                cgroups.write(f"{self.path}/memory.swap.max", "0")
        else:
            cgroups.write(f"{self.path}/memory.limit_in_bytes", str(limit))
            if os.path.exists(f"{self.path}/memory.memsw.limit_in_bytes"):
                cgroups.write(f"{self.path}/memory.memsw.limit_in_bytes", str(limit))

    def enter(self):
        """For preexec_fn: the new process joins before it executes anything, so all its memory
        is charged here."""
        cgroups.write(f"{self.path}/cgroup.procs", str(os.getpid()))

    def peak(self):
        name = "memory.peak" if self.version == 2 else "memory.max_usage_in_bytes"
        text = cgroups.read(f"{self.path}/{name}").strip()
        return int(text) if text.isdigit() else None

    def ooms(self):
        """The kills by the cgroup's own OOM killer so far, where the kernel counts them."""
        if self.version == 2:
            events = cgroups.read(f"{self.path}/memory.events").splitlines()
            return int(dict(line.split() for line in events).get("oom_kill", 0))
        control = dict(line.split() for line in cgroups.read(f"{self.path}/memory.oom_control")
                       .splitlines())
        return int(control.get("oom_kill", 0))

    def close(self):
        if self.path is not None:
            cgroups.remove(self.path)
            self.path = None


def two_cpus():
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        pytest.skip("two CPUs are needed, so that both picture threads run at once")
    return set(cores[-2:])


def progressive_jpeg():
    """10400 x 2100, progressive, 4:2:0, about 1.8 MB: its coefficients alone take 62.5 MiB."""
    size = (10400, 2100)
    rng = random.Random(1)
    across = Image.linear_gradient("L").rotate(90).resize(size)
    down = Image.linear_gradient("L").resize(size)
    base = Image.merge("RGB", (across, down, Image.new("L", size, 128)))
    grain = Image.frombytes("RGB", size, rng.randbytes(size[0] * size[1] * 3))
    out = io.BytesIO()
    Image.blend(base, grain, 21 / 255).save(out, "JPEG", quality=80, progressive=True,
                                           subsampling="4:2:0")
    return out.getvalue()


@pytest.fixture
def cgroup():
    if build_setting("PIPELINE_SANITIZE") == "ON" or \
            build_setting("CMAKE_BUILD_TYPE") != "Release":
        pytest.skip("release builds only: a build with sanitizers or without optimisation "
                    "takes more memory than the shipped function")
    group = MemoryCgroup(LIMIT)
    try:
        yield group
    finally:
        group.close()


def test_large_progressive_jpeg_is_answered_within_128_mib(cgroup, swift_s3, bucket):
    picture = progressive_jpeg()
    assert 1_500_000 < len(picture) < 2_200_000, len(picture)
    cpus = two_cpus()

    def enter():
        cgroup.enter()
        os.sched_setaffinity(0, cpus)

    with contextlib.ExitStack() as stack:
        api = stack.enter_context(RuntimeApi())
        origin = stack.enter_context(Origin())
        rek = stack.enter_context(Rekognition(access_key=swift_s3.info["access_key"],
                                              secret_key=swift_s3.info["secret_key"]))
        env = runtime_env(api, AWS_LAMBDA_FUNCTION_MEMORY_SIZE=str(MEMORY_MB),
                          AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift_s3.env())
        proc = stack.enter_context(Bootstrap(env, preexec_fn=enter))
        url = origin.serve("/pics/wide.jpg", picture)
        api.add_event({"Image": url, "Bucket": bucket})
        deadline = time.monotonic() + TIMEOUT * 6
        while not api.posts:
            if proc.returncode is not None:
                pytest.fail(f"the bootstrap ended ({proc.returncode}) instead of answering; "
                            f"OOM kills in its cgroup: {cgroup.ooms()}, peak "
                            f"{(cgroup.peak() or 0) / 2**20:.1f} MiB; standard error:\n"
                            f"{proc.stderr[-3000:]}")
            assert time.monotonic() < deadline, "no answer"
            time.sleep(0.01)
        post = api.posts[0]
        out = proc.stdout
        print(f"\npeak charged to the cgroup: {(cgroup.peak() or 0) / 2**20:.1f} MiB of "
              f"{MEMORY_MB}; answer: {post.body.decode(errors='replace')}")
        assert proc.returncode is None and cgroup.ooms() == 0
        if post.kind == "response":
            assert post.json() == "Done: wide.jpg", (post.body, out)
            assert set(swift_s3.objects(bucket)) == {"wide.jpg-thumb.png", "wide.jpg-gray.png"}
        else:
            message = post.json()["errorMessage"]
            assert message.startswith(TOO_LARGE), (post.body, out)
            assert f"Resize failed: {message}\n" in proc.stdout
