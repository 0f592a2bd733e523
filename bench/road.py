"""The whole road on local peers with a network's latencies and Lambda's share of a core:
figures, not a test.

    /usr/bin/python3 bench/road.py --build BUILD_DIR [--reference-build DIR] [--runs 20]
        [--memory MB | --cpu FRACTION] [--latency label=200,put=30,download=20]
        [--sizing | --neighbour]
    (or scripts/bench-road with the same options)

The peers answer on loopback with injected latencies: the Rekognition stand-in holds each
answer `label` ms, a proxy in front of Swift holds each S3 PUT `put` ms, the picture server
holds each download `download` ms before its first byte. The bootstrap (and every other
program timed here) runs pinned to one core that this process and the peers leave to it, held
to FRACTION of that core by a CFS quota in a cgroup of its own (cgroup v2 cpu.max or v1
cpu.cfs_quota_us, whichever CPU controller the machine has; root only). Lambda gives a function
memory ÷ 1,769 MB of a core, so --memory 512 means --cpu 0.29, and AWS_LAMBDA_FUNCTION_MEMORY_SIZE
is set to the memory. Default: 1,769 MB, one whole core.

Pictures: a 20-megapixel camera photograph from Debian's lomiri-wallpapers-20.04, a 4-megapixel
photo downscaled from it here (Pillow), a synthetic 12-megapixel JPEG and 4-megapixel PNG
(road_bench pictures), and, over the service's limits for inline pictures (reported apart): the
photograph scaled up to 36 megapixels (8000 × 4500, baseline 4:2:0, quality 93: about 6.8 MB),
a synthetic 12-megapixel PNG of 12 MB and a 300 MiB PNG of noise, 10240 × 10240.

Printed, in one run:
  - the whole invocation through one warm release bootstrap per case (fresh per case, two
    warm-up invocations), timed at the stand-in Runtime API from handing out the event to the
    answer's POST: median and p99; its critical path, what the invocation waited on (the
    peers' time per request, taken around their handlers: download, label call, both PUTs)
    and the rest, the function's own time on the path; the network floor (download + label +
    2 × PUT latency) beside it; CPU time per invocation (user + system, the mean from
    /proc/PID/stat over the runs); the process's peak resident memory (VmHWM);
  - the stage functions called one by one (road_bench stages): median time per stage, with
    the peer's part in brackets;
  - Resize + Grayscale on the JPEGs beside libjpeg-turbo's full decode of the same file, and
    the picture work as the handler does it (road_bench picture: one decode, both PNGs);
  - the runtime client's own cost per invocation (a no-op handler, and the bootstrap on an
    event whose download fails at once).
With --reference-build, a release build of another revision with the benchmarks (its
bootstrap and bench/road_bench), the whole invocations and the stage functions are measured on
it too, each case right after ours on the same pictures, peers, core and quota, and printed
beside ours with the ratios.
--sizing instead: for Lambda memory settings of 128 to 1,769 MB, the warm invocation on the
4 MP and the 20 MP photo and the cost of 1,000 of them, as a Markdown table.
--neighbour instead: the warm invocation on the 4 MP and the 20 MP photo alone and beside a busy
process of nice 0 on the same core and in the same quota (an extension that computes), with the
ratio, for this build and the reference build; beside them the label call's time at the
stand-in, the request's arrival included, so what it takes beyond the injected latency is
mostly the time the function takes to send it.
"""

import argparse
import math
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))

import cgroups  # noqa: E402
import harness  # noqa: E402
import origin  # noqa: E402
import rekognition  # noqa: E402
from harness import Bootstrap, RuntimeApi, base_env, status_kib  # noqa: E402
from noise_png import noise_png  # noqa: E402
from s3_fault_proxy import S3FaultProxy  # noqa: E402
from swift_s3 import SwiftS3  # noqa: E402

PHOTO = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"
PHOTO_PACKAGE = "lomiri-wallpapers-20.04"
FULL_CORE_MB = 1769  # Lambda's memory setting that buys one whole core
SIZING_MB = (128, 256, 512, 1024, 1769)
# Lambda on-demand, US East (N. Virginia), first tier, as published in 2026-12.
PRICE_GB_SECOND = {"x86_64": 0.0000166667, "arm64": 0.0000133334}
PRICE_REQUEST = 0.20 / 1e6
CFS_PERIOD_US = 100_000  # the kernel's default period
WARMUPS = 2
WAIT = 600
TICK = os.sysconf("SC_CLK_TCK")
# The stage functions' scratch files on a tmpfs, like the bootstrap's private /tmp.
SCRATCH_PARENT = "/dev/shm" if os.path.isdir("/dev/shm") else None


@dataclass
class Case:
    label: str
    name: str                   # file name in the pictures directory
    decode_target: float = 0    # Resize + Grayscale ÷ libjpeg-turbo's decode, for JPEGs
    runs: int = 0               # 0: --runs


WITHIN_LIMITS = (Case("20 MP photo", "photo-20mp.jpg", 0.72), Case("4 MP photo", "photo-4mp.jpg"),
                 Case("12 MP JPEG", "photo-12mp.jpg", 0.80), Case("4 MP PNG", "picture-4mp.png"))
OVER_LIMITS = (Case("36 MP photo", "photo-36mp.jpg"), Case("12 MP PNG", "picture-12mp.png"),
               Case("300 MiB PNG", "noise-10240.png", runs=2))


class PeerClock:
    """Seconds the peers spent on their requests, by kind, since the last take()."""

    def __init__(self):
        self.cond = threading.Condition()
        self.spent = {}

    def add(self, kind, seconds):
        with self.cond:
            self.spent.setdefault(kind, []).append(seconds)
            self.cond.notify_all()

    def take(self, count=0):
        """What was recorded, once there are at least `count` records (a handler notes its
        time just after its last byte went out, which can be after the client has moved on)."""
        deadline = time.monotonic() + 2
        with self.cond:
            while sum(map(len, self.spent.values())) < count and time.monotonic() < deadline:
                self.cond.wait(0.05)
            spent, self.spent = self.spent, {}
            return spent


CLOCK = PeerClock()


def _timed(kind, method):
    def handle(self, *args):
        start = time.perf_counter()
        try:
            method(self, *args)
        finally:
            CLOCK.add(kind, time.perf_counter() - start)
    return handle


def _forgetting(method):
    # The stand-in keeps every request with its picture; a benchmark needs none of them. The
    # earlier ones go when the next call comes in, inside its timed span: freeing a picture's
    # megabytes holds the interpreter's lock for milliseconds, and done after the answer it held
    # back the proxy's handling of the PUT that follows, so that the stand-in's clean-up counted
    # as the function's own time.
    def handle(self):
        with self.server.fake.lock:
            self.server.fake.requests.clear()
        method(self)
    return handle


def _timed_put(method):
    def handle(self, handler):
        if handler.command != "PUT":
            return method(self, handler)
        _timed("upload", method)(self, handler)
        with self._lock:
            self.requests.clear()
    return handle


rekognition._Handler.do_POST = _timed("label", _forgetting(rekognition._Handler.do_POST))
origin._Handler.do_GET = _timed("download", origin._Handler.do_GET)
S3FaultProxy._handle = _timed_put(S3FaultProxy._handle)


class CpuLimit:
    """One core for the programs under test, held to a fraction of it by a CFS quota in a
    cgroup made for the run and removed after it."""

    def __init__(self):
        cores = sorted(os.sched_getaffinity(0))
        self.core = cores[-1]
        # This process, its peers and Swift (all started after this) keep off that core.
        os.sched_setaffinity(0, cores[:-1] or cores)
        self.cgroup = self.version = None
        self.fraction = 1.0

    def set(self, fraction):
        self.fraction = fraction
        if fraction >= 1 and self.cgroup is None:
            return
        if self.cgroup is None:
            self._make()
        quota = max(1000, round(fraction * CFS_PERIOD_US)) if fraction < 1 else None
        if self.version == 2:
            cgroups.write(f"{self.cgroup}/cpu.max", f"{quota or 'max'} {CFS_PERIOD_US}")
        else:
            cgroups.write(f"{self.cgroup}/cpu.cfs_period_us", str(CFS_PERIOD_US))
            cgroups.write(f"{self.cgroup}/cpu.cfs_quota_us", str(quota or -1))

    def _make(self):
        mount, self.version = cgroups.controller("cpu")
        if mount is None:
            sys.exit("bench-road: no cgroup hierarchy with the CPU controller is mounted "
                     "(cgroup v2 with cpu in cgroup.controllers, or v1 cpu); a fraction of a "
                     "core needs one")
        try:
            self.cgroup = cgroups.make(mount, self.version, "cpu", "road-bench")
        except OSError as e:
            sys.exit(f"bench-road: cannot make a cgroup under {mount} ({e.strerror}); a fraction "
                     "of a core needs root")

    def describe(self):
        where = f"pinned to CPU {self.core} (this process and the peers on the others)"
        if self.fraction >= 1:
            return f"{where}, a whole core, no quota"
        knob = "cpu.max" if self.version == 2 else "cpu.cfs_quota_us"
        return (f"{where}, held to {self.fraction:.3f} of it: cgroup v{self.version} {knob} "
                f"{round(self.fraction * CFS_PERIOD_US)} us per {CFS_PERIOD_US} us in "
                f"{self.cgroup}")

    def join(self, pid):
        """Moves the running process `pid` with all its threads onto the core and into the
        cgroup; threads it starts later inherit both."""
        for tid in os.listdir(f"/proc/{pid}/task"):
            os.sched_setaffinity(int(tid), {self.core})
        if self.cgroup:
            cgroups.write(f"{self.cgroup}/cgroup.procs", str(pid))

    def enter(self):
        """For preexec_fn: the new process joins before it executes its program."""
        self.join(os.getpid())

    def throttled_seconds(self):
        """Time the cgroup's members spent held back by the quota so far; None without one."""
        if self.cgroup is None:
            return None
        stat = dict(line.split() for line in cgroups.read(f"{self.cgroup}/cpu.stat").splitlines())
        if self.version == 2:
            return int(stat["throttled_usec"]) / 1e6
        return int(stat["throttled_time"]) / 1e9

    def close(self):
        if self.cgroup is not None:
            cgroups.remove(self.cgroup)
            self.cgroup = None


def cpu_seconds(pid):
    """(user, system) seconds of the process with all its threads, live and ended."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICK, int(fields[12]) / TICK


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


@dataclass
class Road:
    walls: list = field(default_factory=list)
    download: list = field(default_factory=list)
    label: list = field(default_factory=list)
    uploads: list = field(default_factory=list)
    user: float = 0
    system: float = 0
    hwm_kib: int = 0
    throttled: float = None  # seconds per invocation spent held back by the quota
    failure: str = ""

    def median(self, name):
        return statistics.median(getattr(self, name))

    @property
    def own(self):
        return [w - d - lab - u for w, d, lab, u in
                zip(self.walls, self.download, self.label, self.uploads)]


def whole_road(bootstrap, env, url, bucket, runs, limit):
    with RuntimeApi() as api, Bootstrap(env(api), command=[bootstrap], tmpfs_size="1g") as proc:
        limit.join(proc.pid)
        road, answered = Road(), {}
        api.on_post = lambda post: answered.__setitem__(post.request_id, time.perf_counter())
        for _ in range(WARMUPS):
            n = len(api.posts) + 1
            api.add_event({"Image": url, "Bucket": bucket})
            api.wait_posts(n, timeout=WAIT)
        CLOCK.take(4 * WARMUPS)
        user, system = cpu_seconds(proc.pid)
        throttled = limit.throttled_seconds()
        for _ in range(runs):
            n = len(api.posts) + 1
            # The process already waits in its GET of "next": handing out the event starts it.
            served_at = time.perf_counter()
            rid = api.add_event({"Image": url, "Bucket": bucket})
            post = api.wait_posts(n, timeout=WAIT)[n - 1]
            if post.kind != "response":
                road.failure = post.body.decode("utf-8", "replace")
            spent = CLOCK.take(4)
            road.walls.append(answered[rid] - served_at)
            for kind in ("download", "label", "uploads"):
                getattr(road, kind).append(sum(spent.get(kind.rstrip("s"), [])))
        user_after, system_after = cpu_seconds(proc.pid)
        road.user, road.system = (user_after - user) / runs, (system_after - system) / runs
        if throttled is not None:
            road.throttled = (limit.throttled_seconds() - throttled) / runs
        road.hwm_kib = status_kib(proc.pid, "VmHWM")
        return road


STAGES = ("download", "screening", "thumbnail", "grayscale", "upload thumb", "upload gray")


def stage_split(road_bench, env, scratch, url, bucket, runs, limit):
    """Seconds per stage per run, and the peers' median seconds for the same stages."""
    done = subprocess.run([road_bench, "stages", scratch, bucket, str(runs + 1), url], env=env,
                          stdout=subprocess.PIPE, text=True, check=True, preexec_fn=limit.enter)
    # Only the timing lines: a stage that logs (a failed label call, as the reference build
    # answers a picture over the service's limits) writes its line to the same output. The
    # first run makes the connections and the session's lazy state: a warm-up.
    timings = [line for line in done.stdout.splitlines() if line.startswith(url + "\t")]
    rows = [[float(v) for v in line.split("\t")[1:]] for line in timings[1:]]
    peers = CLOCK.take(4 * (runs + 1))
    peers = {kind: spent[1:] if kind != "upload" else spent[2:] for kind, spent in peers.items()}
    puts = peers.get("upload", [])

    def median(values):
        return statistics.median(values) if values else 0.0
    return rows, [median(peers.get("download")), median(peers.get("label")), 0.0, 0.0,
                  median(puts[0::2]), median(puts[1::2])]


def reference_decode(road_bench, path, runs, limit):
    done = subprocess.run([road_bench, "decode", str(runs), path], stdout=subprocess.PIPE,
                          text=True, check=True, preexec_fn=limit.enter)
    return statistics.median(float(line) for line in done.stdout.split())


class TimedRuntimeApi:
    """A bare Runtime API on one thread: answers "next" with `payload` and times each
    invocation from the last byte of that answer to the last byte of the POST that follows,
    `count` times; then it hangs up on "next", which ends the client."""

    def __init__(self, payload, count):
        self.payload, self.count, self.seconds = payload, count, []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self.address = "127.0.0.1:%d" % self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @staticmethod
    def _read_request(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        match = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        length = int(match.group(1)) if match else 0
        while len(body) < length:
            body += conn.recv(65536)
        return head.split(b" ", 2)[:2], body

    def _serve(self):
        served_at, served = None, 0
        while True:
            conn, _ = self._sock.accept()
            with conn:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                request, _ = self._read_request(conn)
                if request is None:
                    continue
                method, path = request
                if method == b"GET":
                    if served == self.count:
                        return
                    served += 1
                    deadline = int(time.time() * 1000) + 300_000
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Lambda-Runtime-Aws-Request-Id: req-%d\r\n"
                                 b"Lambda-Runtime-Deadline-Ms: %d\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n%s"
                                 % (served, deadline, len(self.payload), self.payload))
                    served_at = time.perf_counter()
                else:
                    self.seconds.append(time.perf_counter() - served_at)
                    conn.sendall(b"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")

    def run(self, command, env, limit):
        proc = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=WAIT, preexec_fn=limit.enter)
        self._thread.join(5)
        return proc.returncode


def runtime_overhead(command, payload, count, limit):
    api = TimedRuntimeApi(payload, count)
    api.run(command, base_env(AWS_LAMBDA_RUNTIME_API=api.address), limit)
    warm = api.seconds[10:]  # the first exchanges pay for lazy set-up
    return statistics.median(warm), percentile(warm, 99)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.uname().machine}, {os.cpu_count()} CPUs, {model}"


def prepare_pictures(road_bench, directory):
    """The pictures by file name; the synthetic ones are made once and kept."""
    if not os.path.exists(PHOTO):
        sys.exit(f"bench-road: the 20-megapixel photograph {PHOTO} is missing: it comes with "
                 f"Debian's {PHOTO_PACKAGE} (scripts/install-deps installs it)")
    os.makedirs(directory, exist_ok=True)
    if not all(os.path.exists(os.path.join(directory, f))
               for f in ("photo-12mp.jpg", "picture-4mp.png", "picture-12mp.png")):
        subprocess.run([road_bench, "pictures", directory], check=True)
    # Scaled from the photograph with Pillow: 4 MP, and 36 MP, a camera's size whose file is
    # over the service's 5 MB (about 6.8 MB).
    for name, size, options in (("photo-4mp.jpg", None, dict(quality=90, subsampling="4:2:2")),
                                ("photo-36mp.jpg", (8000, 4500), dict(quality=93))):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            continue
        from PIL import Image
        with Image.open(PHOTO) as photo:
            if size is None:
                scale = math.sqrt(4e6 / (photo.width * photo.height))
                size = (round(photo.width * scale), round(photo.height * scale))
            photo.resize(size, Image.LANCZOS).save(path + ".partial", "JPEG", **options)
        os.rename(path + ".partial", path)
    pictures = {}
    for case in WITHIN_LIMITS + OVER_LIMITS:
        if case.name == "photo-20mp.jpg":
            path = PHOTO
        elif case.name == "noise-10240.png":
            path = None  # made in memory for the run: 300 MiB is not worth keeping
        else:
            path = os.path.join(directory, case.name)
        pictures[case.name] = path
    return pictures


def picture_bytes(path):
    if path is None:
        return noise_png(10240, 10240)
    with open(path, "rb") as f:
        return f.read()


def parse_latency(text):
    latency = {"label": 200.0, "put": 30.0, "download": 20.0}
    for item in filter(None, text.split(",")):
        name, _, value = item.partition("=")
        if name not in latency:
            raise argparse.ArgumentTypeError(f"unknown latency {name!r} (label, put, download)")
        latency[name] = float(value)
    return latency


def mib(value):
    return value / 2**20


class Peers:
    """Swift behind a delaying proxy, the Rekognition stand-in, the picture server."""

    def __init__(self, latency):
        self.latency = latency
        self.swift = SwiftS3().start()
        self.proxy = S3FaultProxy(self.swift.endpoint)
        self.proxy.delay(lambda r: r.method == "PUT", seconds=latency["put"] / 1e3)
        self.rek = rekognition.Rekognition(access_key=self.swift.info["access_key"],
                                           secret_key=self.swift.info["secret_key"])
        self.rek.delay = latency["label"] / 1e3
        self.pictures = origin.Origin()
        self.swift.create_bucket("bench")
        self.env = dict(AWS_ENDPOINT_URL_REKOGNITION=self.rek.url,
                        **self.swift.env(self.proxy.endpoint))

    def serve(self, name, data):
        return self.pictures.serve("/pics/" + name, data, delay=self.latency["download"] / 1e3)

    def close(self):
        self.pictures.close()
        self.rek.close()
        self.proxy.close()
        self.swift.stop()


def road_env(peers, memory):
    return lambda api: harness.runtime_env(api, AWS_LAMBDA_FUNCTION_MEMORY_SIZE=str(memory),
                                           **peers.env)


def print_roads(title, rows, latency):
    floor = latency["download"] + latency["label"] + 2 * latency["put"]
    print(title)
    print(f"  {'case':<22} {'median':>7} {'p99':>7} {'download':>9} {'label':>7} "
          f"{'PUTs':>7} {'own':>7} {'floor':>7} {'CPU user+sys':>18} {'throttled':>9} "
          f"{'VmHWM':>9}")
    for case_label, roads in rows:
        for label, road in zip((case_label, "  reference"), roads):
            cpu = road.user + road.system
            print(f"  {label:<22} {road.median('walls') * 1e3:7.1f} "
                  f"{percentile(road.walls, 99) * 1e3:7.1f} "
                  f"{road.median('download') * 1e3:9.1f} {road.median('label') * 1e3:7.1f} "
                  f"{road.median('uploads') * 1e3:7.1f} {statistics.median(road.own) * 1e3:7.1f} "
                  f"{floor:7.0f} "
                  f"{f'{cpu * 1e3:.1f} ({road.user * 1e3:.0f}+{road.system * 1e3:.0f})':>18} "
                  f"{'-' if road.throttled is None else f'{road.throttled * 1e3:.1f}':>9} "
                  f"{road.hwm_kib / 1024:5.1f} MiB")
            if road.failure:
                print(f"  {'':<22} answered an error: {road.failure}")


def picture_work(road_bench, path, scratch, runs, limit):
    done = subprocess.run([road_bench, "picture", str(runs + 1), path, scratch],
                          stdout=subprocess.PIPE, text=True, check=True, preexec_fn=limit.enter)
    # The first run allocates the maker's canvas and encoder state: a warm-up.
    return statistics.median(float(line) for line in done.stdout.split()[1:])


def main_run(args, peers, limit, build, reference):
    """`reference`: the other revision's build directory, or None."""
    builds = [build] + ([reference] if reference else [])
    road_bench = os.path.join(build, "bench", "road_bench")
    pictures = prepare_pictures(road_bench, os.path.join(build, "road-pictures"))
    within, over, stage_rows, decode_rows = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="road-bench-", dir=SCRATCH_PARENT) as scratch:
        for case in WITHIN_LIMITS + OVER_LIMITS:
            data = picture_bytes(pictures[case.name])
            url = peers.serve(case.name, data)
            label = f"{case.label} ({mib(len(data)):.1f} MiB)"
            roads = [whole_road(os.path.join(b, "bootstrap"), road_env(peers, args.memory), url,
                                "bench", case.runs or args.runs, limit) for b in builds]
            (within if case in WITHIN_LIMITS else over).append((label, roads))
            if case.runs == 0:
                splits = [stage_split(os.path.join(b, "bench", "road_bench"),
                                      base_env(**peers.env), scratch, url, "bench", args.runs,
                                      limit) for b in builds]
                stage_rows.append((case.label, splits))
                if case.decode_target:
                    path = os.path.join(scratch, case.name)
                    decode_rows.append((label, [rows for rows, _ in splits], case.decode_target,
                                        picture_work(road_bench, path, scratch, args.runs, limit),
                                        reference_decode(road_bench, path, args.runs, limit)))
            peers.serve(case.name, b"")  # lets the 300 MiB go

    floor = "download + label + 2 PUTs"
    print_roads(f"Whole invocation, warm, {args.runs} runs per case (timed at the stand-in Runtime "
                f"API), median ms; the critical path: the peers' time\non it (download, label call, "
                f"both PUTs) and 'own' = median − peers, the function's own part; 'floor' = the "
                f"injected\nlatencies ({floor}); CPU time per invocation (mean ms), and the mean time\nheld back by the "
                f"CPU quota; VmHWM = peak resident memory:", within, args.latency)
    print_roads(f"\nOver the service's limits for inline pictures (5 MB, 10,000 pixels a side), "
                f"the same figures ({OVER_LIMITS[-1].runs} runs for the 300 MiB):", over,
                args.latency)
    if reference:
        print(f"\nThis build against the reference build {reference} (ours ÷ reference, "
              f"medians; CPU time and peak memory as above):")
        print(f"  {'case':<26} {'median':>15} {'own':>15} {'CPU':>17} {'VmHWM':>17}")
        for label, (ours, ref) in within + over:
            cells = [(ours.median('walls') * 1e3, ref.median('walls') * 1e3),
                     (statistics.median(ours.own) * 1e3, statistics.median(ref.own) * 1e3),
                     ((ours.user + ours.system) * 1e3, (ref.user + ref.system) * 1e3),
                     (ours.hwm_kib / 1024, ref.hwm_kib / 1024)]
            print(f"  {label:<26} " + " ".join(
                f"{f'{a:.1f}/{b:.1f}':>11} {a / b:4.2f}" for a, b in cells))

    print("\nStage functions called one by one (road_bench stages, same core and quota), median "
          "ms; in brackets the part the peer\nspent answering (picture server, Rekognition "
          "stand-in, Swift behind its proxy, injected latencies included):")
    print(f"  {'case':<22}" + "".join(f"{s:>20}" for s in STAGES))
    for label, splits in stage_rows:
        for name, (rows, peer) in zip((label, "  reference"), splits):
            own = [statistics.median(column) for column in zip(*rows)]
            cells = [f"{o * 1e3:.1f}" + (f" ({p * 1e3:.1f})" if p else "")
                     for o, p in zip(own, peer)]
            print(f"  {name:<22}" + "".join(f"{c:>20}" for c in cells))

    print("\nResize + Grayscale (stage functions, file to files: Grayscale decodes the thumbnail's "
          "file again) and the handler's\npicture work (road_bench picture: one decode, both PNGs "
          "encoded and written, one maker for the process) against\nlibjpeg-turbo's full decode of "
          "the same file to RGB, same core and quota, median ms; ratio = ÷ libjpeg:")
    print(f"  {'case':<26} {'Resize':>8} {'Grayscale':>10} {'both':>8} {'ratio':>6} "
          f"{'handler':>8} {'ratio':>6} {'libjpeg':>8} {'target':>7}"
          + (f" {'reference both':>15} {'ratio':>6}" if reference else ""))
    for label, splits, target, work, decode in decode_rows:
        both = [statistics.median(r[2] + r[3] for r in rows) for rows in splits]
        line = (f"  {label:<26} {statistics.median(r[2] for r in splits[0]) * 1e3:8.1f} "
                f"{statistics.median(r[3] for r in splits[0]) * 1e3:10.1f} {both[0] * 1e3:8.1f} "
                f"{both[0] / decode:6.2f} {work * 1e3:8.1f} {work / decode:6.2f} "
                f"{decode * 1e3:8.1f} {target:7.2f}")
        if reference:
            line += f" {both[1] * 1e3:15.1f} {both[1] / decode:6.2f}"
        print(line)

    count = max(args.runs * 20, 500)
    noop = runtime_overhead([road_bench, "noop"], b'{"Image":"","Bucket":"b"}', count, limit)
    failing = runtime_overhead([os.path.join(build, "bootstrap")], b'{"Image":"","Bucket":"b"}', count, limit)
    print(f"\nRuntime client per invocation, last byte of \"next\" to last byte of the POST "
          f"({count} invocations):")
    print(f"  no-op handler (road_bench noop)             median {noop[0] * 1e6:7.0f} us   "
          f"p99 {noop[1] * 1e6:7.0f} us")
    print(f"  bootstrap, download failing at once         median {failing[0] * 1e6:7.0f} us   "
          f"p99 {failing[1] * 1e6:7.0f} us")


class BusyNeighbour:
    """A process of nice 0 that computes for ever on the core (and in the quota) of the programs
    under test, as an extension busy beside the function would: started by `with`, killed at its
    end."""

    def __init__(self, limit):
        self.limit = limit

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                     preexec_fn=self.limit.enter)
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def neighbour_run(args, peers, limit, build, reference):
    builds = [build] + ([reference] if reference else [])
    pictures = prepare_pictures(os.path.join(build, "bench", "road_bench"),
                                os.path.join(build, "road-pictures"))
    cases = [c for name in ("photo-4mp.jpg", "photo-20mp.jpg") for c in WITHIN_LIMITS
             if c.name == name]
    rows = []
    for case in cases:
        data = picture_bytes(pictures[case.name])
        url = peers.serve(case.name, data)
        for b in builds:
            bootstrap = os.path.join(b, "bootstrap")
            alone = whole_road(bootstrap, road_env(peers, args.memory), url, "bench", args.runs,
                               limit)
            with BusyNeighbour(limit):
                beside = whole_road(bootstrap, road_env(peers, args.memory), url, "bench",
                                    args.runs, limit)
            rows.append((f"{case.label} ({mib(len(data)):.1f} MiB)", b, alone, beside))
    lat = args.latency
    print(f"Warm invocation alone and beside a busy process of nice 0 on the same core, "
          f"{args.runs} runs each, median ms; label = the stand-in's time on the label call "
          f"(injected {lat['label']:.0f} ms, the request's arrival included); CPU = the "
          f"bootstrap's CPU time per invocation (mean ms); ratio = beside ÷ alone:")
    print(f"  {'case':<22} {'build':<28} {'alone':>8} {'label':>7} {'CPU':>7} {'beside':>8} "
          f"{'label':>7} {'CPU':>7} {'ratio':>6}")
    for label, b, alone, beside in rows:
        print(f"  {label:<22} {os.path.relpath(b):<28.28} {alone.median('walls') * 1e3:8.1f} "
              f"{alone.median('label') * 1e3:7.1f} {(alone.user + alone.system) * 1e3:7.1f} "
              f"{beside.median('walls') * 1e3:8.1f} {beside.median('label') * 1e3:7.1f} "
              f"{(beside.user + beside.system) * 1e3:7.1f} "
              f"{beside.median('walls') / alone.median('walls'):6.2f}")
        for road in (alone, beside):
            if road.failure:
                print(f"  {'':<22} answered an error: {road.failure}")


def cost_per_thousand(memory, seconds, arch):
    billed_ms = math.ceil(seconds * 1e3)  # Lambda bills by the millisecond, rounded up
    return 1000 * (memory / 1024 * billed_ms / 1e3 * PRICE_GB_SECOND[arch] + PRICE_REQUEST)


def sizing_run(args, peers, limit, build):
    bootstrap = os.path.join(build, "bootstrap")
    pictures = prepare_pictures(os.path.join(build, "bench", "road_bench"),
                                os.path.join(build, "road-pictures"))
    cases = [c for name in ("photo-4mp.jpg", "photo-20mp.jpg") for c in WITHIN_LIMITS
             if c.name == name]
    urls = {}
    for case in cases:
        data = picture_bytes(pictures[case.name])
        urls[case.name] = peers.serve(case.name, data), len(data) / 1e6
    rows = []
    for memory in SIZING_MB:
        limit.set(min(1.0, memory / FULL_CORE_MB))
        print(f"  {memory} MB: {limit.describe()}", file=sys.stderr)
        rows.append((memory, [whole_road(bootstrap, road_env(peers, memory), urls[c.name][0],
                                         "bench", args.runs, limit) for c in cases]))
    lat = args.latency
    print(f"Warm invocation time and cost by memory setting, measured on {machine()} with the "
          f"CPU share Lambda gives (memory ÷ 1,769 MB of a core, a CFS quota), "
          f"{args.runs} runs each, peers on loopback answering in label {lat['label']:.0f} ms, "
          f"PUT {lat['put']:.0f} ms each, download {lat['download']:.0f} ms. Cost: billed "
          f"duration (median, rounded up to the ms) × GB-seconds price + $0.20 per million "
          f"requests; Lambda's on-demand prices for US East (N. Virginia), first tier, 2026-12 "
          f"(x86_64 $0.0000166667, arm64 $0.0000133334 per GB-second; eu-central-1's may "
          f"differ); the arm64 column prices the x86_64 time.\n")
    names = [f"{c.label} ({size:.1f} MB)" for c in cases for size in [urls[c.name][1]]]
    print("| memory | CPU | " + " | ".join(
        f"{n}: ms | $ per 1,000 x86_64 | arm64 | peak MiB" for n in names) + " |")
    print("| ---: | ---: |" + " ---: | ---: | ---: | ---: |" * len(cases))
    for memory, roads in rows:
        cells = []
        for road in roads:
            wall = road.median("walls")
            cells += [f"{wall * 1e3:.0f}", f"${cost_per_thousand(memory, wall, 'x86_64'):.4f}",
                      f"${cost_per_thousand(memory, wall, 'arm64'):.4f}",
                      f"{road.hwm_kib / 1024:.0f}"]
        print(f"| {memory:,} MB | {min(1.0, memory / FULL_CORE_MB):.2f} | " +
              " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description="The whole road on local peers.")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--reference-build", metavar="DIR",
                        help="a release build of another revision (bootstrap, bench/road_bench) "
                             "measured beside this one")
    parser.add_argument("--runs", type=int, default=20, help="measured invocations per case")
    share = parser.add_mutually_exclusive_group()
    share.add_argument("--memory", type=int, help="Lambda memory setting in MB (default 1769)")
    share.add_argument("--cpu", type=float, help="share of one core, memory ÷ 1769 (0 < f ≤ 1)")
    parser.add_argument("--latency", type=parse_latency, default=parse_latency(""),
                        help="injected ms: label=200,put=30,download=20")
    parser.add_argument("--sizing", action="store_true",
                        help=f"the sizing table for memory settings {SIZING_MB} instead")
    parser.add_argument("--neighbour", action="store_true",
                        help="the 4 MP and 20 MP photos alone and beside a busy process on "
                             "their core instead")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.reference_build and args.sizing:
        parser.error("--reference-build goes with the main run, not --sizing")
    if args.sizing and args.neighbour:
        parser.error("--sizing and --neighbour are runs of their own")
    if args.cpu is not None:
        if not 0 < args.cpu <= 1:
            parser.error("--cpu must be a fraction of one core, 0 < FRACTION <= 1")
        args.memory = round(args.cpu * FULL_CORE_MB)
    elif args.memory is None:
        args.memory = FULL_CORE_MB
    elif args.memory < 1:
        parser.error("--memory must be positive")

    limit = CpuLimit()
    try:
        if not args.sizing:
            limit.set(args.cpu if args.cpu is not None else min(1.0, args.memory / FULL_CORE_MB))
        peers = Peers(args.latency)
        try:
            if args.sizing:
                sizing_run(args, peers, limit, args.build)
            elif args.neighbour:
                lat = args.latency
                print(f"machine: {machine()}")
                print(f"bootstrap: {limit.describe()}; AWS_LAMBDA_FUNCTION_MEMORY_SIZE="
                      f"{args.memory}")
                print(f"injected latencies: label call {lat['label']:.0f} ms, each S3 PUT "
                      f"{lat['put']:.0f} ms, download {lat['download']:.0f} ms\n")
                neighbour_run(args, peers, limit, args.build, args.reference_build)
            else:
                lat = args.latency
                print(f"machine: {machine()}")
                print(f"bootstrap: {limit.describe()}; AWS_LAMBDA_FUNCTION_MEMORY_SIZE="
                      f"{args.memory}")
                print(f"injected latencies: label call {lat['label']:.0f} ms, each S3 PUT "
                      f"{lat['put']:.0f} ms, download {lat['download']:.0f} ms before its "
                      f"first byte")
                print(f"runs per case: {args.runs} after {WARMUPS} warm-up invocations\n")
                if args.reference_build:
                    print(f"reference: {args.reference_build}, measured right after this build "
                          f"on each case")
                main_run(args, peers, limit, args.build, args.reference_build)
        finally:
            peers.close()
    finally:
        limit.close()


if __name__ == "__main__":
    main()
