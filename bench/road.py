"""The whole road on local peers: figures, not a test.

    /usr/bin/python3 bench/road.py --build BUILD_DIR [--runs 30]     (or scripts/bench-road)

For a 12-megapixel JPEG, a 2-megapixel JPEG and a 4-megapixel PNG (below Rekognition's
5 MB limit for inline pictures) of natural-looking content:
  - the whole road through one warm release bootstrap (fresh per case, two warm-up invocations):
    invocations per second, median and 99th percentile per invocation, timed at the stand-in
    Runtime API from handing out the event to receiving the answer's POST, and the process's
    peak resident memory (VmHWM) after the case;
  - the time in each stage, from road_bench calling the stage functions one by one, with the
    share of it that the peer itself spent answering (the picture server and the Rekognition
    stand-in are Python in this process, timed around their request handlers; Swift from its
    proxy's access log);
  - the runtime client's own cost per invocation: from the last byte of the "next" answer to
    the last byte of the POST, with a handler that does nothing (road_bench noop) and with the
    bootstrap on an event whose download fails at once (empty URL).
"""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))

import harness  # noqa: E402
import origin  # noqa: E402
import rekognition  # noqa: E402
from harness import Bootstrap, RuntimeApi, base_env, status_kib  # noqa: E402
from swift_s3 import SwiftS3  # noqa: E402

CASES = (("12 MP JPEG", "photo-12mp.jpg"), ("2 MP JPEG", "photo-2mp.jpg"),
         ("4 MP PNG", "picture-4mp.png"))
STAGES = ("download", "screening", "thumbnail", "grayscale", "upload thumb", "upload gray")
WAIT = 120
# The stage functions' scratch files on a tmpfs, like the bootstrap's private /tmp.
SCRATCH_PARENT = "/dev/shm" if os.path.isdir("/dev/shm") else None


class PeerClock:
    """Seconds each peer spent on its requests, by kind, since the last reset."""

    def __init__(self):
        self.lock = threading.Lock()
        self.spent = {}

    def add(self, kind, seconds):
        with self.lock:
            self.spent.setdefault(kind, []).append(seconds)

    def take(self):
        with self.lock:
            spent, self.spent = self.spent, {}
            return spent


CLOCK = PeerClock()


def _timed(kind, method):
    def handle(self):
        start = time.perf_counter()
        try:
            method(self)
        finally:
            CLOCK.add(kind, time.perf_counter() - start)
    return handle


def _forgetting(method):
    # The stand-in keeps every request with its picture; a benchmark needs none of them.
    def handle(self):
        method(self)
        with self.server.fake.lock:
            self.server.fake.requests.clear()
    return handle


rekognition._Handler.do_POST = _forgetting(_timed("screening", rekognition._Handler.do_POST))
origin._Handler.do_GET = _timed("download", origin._Handler.do_GET)


def swift_put_seconds(swift, offset):
    """request_time of each S3 PUT in Swift's proxy log after byte `offset`, and the new end."""
    spent = []
    with open(swift.info["log"], errors="replace") as f:
        f.seek(offset)
        for line in f:
            fields = line.split()
            # proxy-server: CLIENT REMOTE DATE METHOD PATH PROTOCOL STATUS ... TXID HEADERS TIME
            if fields[:1] == ["proxy-server:"] and len(fields) > 16 and fields[4] == "PUT" and \
                    not fields[5].startswith("/v1/") and fields[5].count("/") >= 2:
                spent.append(float(fields[16]))
        return spent, f.tell()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def whole_road(bootstrap, env, url, bucket, runs):
    """Per-invocation seconds at the Runtime API, wall seconds, and VmHWM in KiB."""
    with RuntimeApi() as api, Bootstrap(env(api), command=[bootstrap], tmpfs_size="1g") as proc:
        served, answered = {}, {}
        api.on_post = lambda post: answered.__setitem__(post.request_id, time.perf_counter())
        for _ in range(2):
            n = len(api.posts) + 1
            api.add_event({"Image": url, "Bucket": bucket})
            api.wait_posts(n, timeout=WAIT)
        assert all(p.kind == "response" for p in api.posts), api.posts[-1].body
        started = time.perf_counter()
        for _ in range(runs):
            n = len(api.posts) + 1
            # The process already waits in its GET of "next": handing out the event starts it.
            served_at = time.perf_counter()
            rid = api.add_event({"Image": url, "Bucket": bucket})
            served[rid] = served_at
            post = api.wait_posts(n, timeout=WAIT)[n - 1]
            assert post.kind == "response", post.body
        wall = time.perf_counter() - started
        return [answered[r] - served[r] for r in served], wall, status_kib(proc.pid, "VmHWM")


def stage_split(road_bench, env, scratch, url, bucket, runs, swift):
    """Median seconds per stage, and the peers' median seconds for the same stages."""
    _, offset = swift_put_seconds(swift, 0)
    CLOCK.take()
    done = subprocess.run([road_bench, "stages", scratch, bucket, str(runs), url], env=env,
                          stdout=subprocess.PIPE, text=True, check=True)
    rows = [[float(v) for v in line.split("\t")[1:]] for line in done.stdout.splitlines()]
    own = [statistics.median(column) for column in zip(*rows)]
    peers = CLOCK.take()
    puts, _ = swift_put_seconds(swift, offset)
    peer = [statistics.median(peers.get("download", [0])),
            statistics.median(peers.get("screening", [0])), 0.0, 0.0,
            statistics.median(puts[0::2] or [0]), statistics.median(puts[1::2] or [0])]
    return own, peer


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

    def run(self, command, env):
        proc = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=WAIT)
        self._thread.join(5)
        return proc.returncode


def runtime_overhead(command, payload, count):
    api = TimedRuntimeApi(payload, count)
    api.run(command, base_env(AWS_LAMBDA_RUNTIME_API=api.address))
    warm = api.seconds[10:]  # the first exchanges pay for lazy set-up
    return statistics.median(warm), percentile(warm, 99)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs (nproc {len(os.sched_getaffinity(0))}), {model}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    bootstrap = os.path.join(args.build, "bootstrap")
    road_bench = os.path.join(args.build, "bench", "road_bench")
    pictures_dir = os.path.join(args.build, "road-pictures")
    if not all(os.path.exists(os.path.join(pictures_dir, f)) for _, f in CASES):
        subprocess.run([road_bench, "pictures", pictures_dir], check=True)

    print(f"machine: {machine()}")
    print(f"runs per case: {args.runs} (after 2 warm-up invocations)\n")
    with SwiftS3() as swift, origin.Origin() as pictures, \
            rekognition.Rekognition(access_key=swift.info["access_key"],
                                    secret_key=swift.info["secret_key"]) as rek, \
            tempfile.TemporaryDirectory(prefix="road-bench-", dir=SCRATCH_PARENT) as scratch:
        swift.create_bucket("bench")
        peers_env = dict(AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift.env())

        road_rows, stage_rows = [], []
        for label, name in CASES:
            size = os.path.getsize(os.path.join(pictures_dir, name))
            with open(os.path.join(pictures_dir, name), "rb") as f:
                url = pictures.serve("/pics/" + name, f.read())
            seconds, wall, hwm = whole_road(
                bootstrap, lambda api: harness.runtime_env(api, **peers_env), url, "bench",
                args.runs)
            own, peer = stage_split(road_bench, base_env(**peers_env), scratch, url, "bench",
                                    args.runs, swift)
            stage_rows.append((label, own, peer))
            road_rows.append((f"{label} ({size / 2**20:.1f} MiB)", args.runs / wall,
                              statistics.median(seconds), percentile(seconds, 99), sum(peer), hwm))

        print("Whole road, one warm bootstrap per case (timed at the Runtime API); 'peers ms' is "
              "the peers' own part of the median\n(the sum of the bracketed figures below), "
              "VmHWM the process's peak resident memory:")
        print(f"  {'case':<26} {'inv/s':>7} {'median ms':>10} {'p99 ms':>8} {'peers ms':>9} "
              f"{'VmHWM MiB':>10}")
        for label, rate, median, p99, peers, hwm in road_rows:
            print(f"  {label:<26} {rate:7.2f} {median * 1e3:10.1f} {p99 * 1e3:8.1f} "
                  f"{peers * 1e3:9.1f} {hwm / 1024:10.1f}")

        print("\nMedian ms per stage (stage functions called one by one); in brackets the part "
              "the peer spent answering\n(picture server and Rekognition stand-in: Python; "
              "uploads: Swift's own request time):")
        print(f"  {'case':<12}" + "".join(f"{s:>20}" for s in STAGES))
        for label, own, peer in stage_rows:
            cells = [f"{o * 1e3:.1f}" + (f" ({p * 1e3:.1f})" if p else "")
                     for o, p in zip(own, peer)]
            print(f"  {label:<12}" + "".join(f"{c:>20}" for c in cells))

    count = max(args.runs * 20, 500)
    noop = runtime_overhead([road_bench, "noop"], b'{"Image":"","Bucket":"b"}', count)
    failing = runtime_overhead([bootstrap], b'{"Image":"","Bucket":"b"}', count)
    print(f"\nRuntime client per invocation, last byte of \"next\" to last byte of the POST "
          f"({count} invocations):")
    print(f"  no-op handler (road_bench noop)             median {noop[0] * 1e6:7.0f} us   "
          f"p99 {noop[1] * 1e6:7.0f} us")
    print(f"  bootstrap, download failing at once         median {failing[0] * 1e6:7.0f} us   "
          f"p99 {failing[1] * 1e6:7.0f} us")


if __name__ == "__main__":
    main()
