#!/usr/bin/python3
"""The local run behind scripts/demo (which installs and builds first).

    scripts/demo_run.py                     the tour: a photograph that passes, a wide one
                                            stretched to the square, a cat that is refused, a
                                            text file named like a picture
    scripts/demo_run.py PICTURE BUCKET      one picture (a file path or an http(s) URL)

Starts on 127.0.0.1: OpenStack Swift with its S3 API (tests/fakes/swift/start), the label
service (scripts/demo_labels.py), a web server for the pictures, and build/bootstrap on its
local invoke endpoint (_LAMBDA_SERVER_PORT; DEMO_FUNCTION_PORT picks the port). Each answer and
the function's log are printed, and the objects it stored are copied into out/BUCKET/. Everything
started here is stopped on the way out, also on Ctrl-C.
"""

import contextlib
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOOTSTRAP = os.path.join(ROOT, "build", "bootstrap")
SWIFT_START = os.path.join(ROOT, "tests", "fakes", "swift", "start")
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
from origin import Origin  # noqa: E402  (the web server for the pictures)
LABELS = os.path.join(ROOT, "scripts", "demo_labels.py")
OUT = os.path.join(ROOT, "out")
LOGS = os.path.join(ROOT, "build")
PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"  # python3-skimage
INVOKE_PATH = "/2015-03-31/functions/function/invocations"
TOUR_BUCKET = "demo-pictures"


class DemoError(Exception):
    pass


class Progress:
    def __init__(self, first, total):
        self.step, self.total = first - 1, total

    @contextlib.contextmanager
    def __call__(self, text):
        self.step += 1
        print(f"[{self.step}/{self.total}] {text} ...", flush=True)
        start = time.monotonic()
        yield
        print(f"      done in {time.monotonic() - start:.1f} s", flush=True)


class Lines(threading.Thread):
    """Collects a child's output lines as they come."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.lines, self.lock = stream, [], threading.Lock()

    def run(self):
        for raw in iter(self.stream.readline, b""):
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def since(self, n):
        with self.lock:
            return self.lines[n:]

    def count(self):
        with self.lock:
            return len(self.lines)


class Interrupts:
    """Ctrl-C (SIGINT), SIGTERM and SIGHUP raise KeyboardInterrupt, except inside deferred(),
    where they wait for its end. (Blocking the signals instead would hand the blocked mask on
    to every child started meanwhile.)"""

    def __init__(self):
        self.depth, self.pending = 0, False

    def install(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._handle)

    def _handle(self, *_):
        if self.depth:
            self.pending = True
        else:
            raise KeyboardInterrupt

    @contextlib.contextmanager
    def deferred(self, raise_after=True):
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1
        if self.depth == 0 and self.pending and raise_after:
            self.pending = False
            raise KeyboardInterrupt


INTERRUPTS = Interrupts()


class Children:
    """Every process started here, stopped in reverse order."""

    def __init__(self):
        self.procs = []

    def start(self, name, command, **kwargs):
        # An interrupt between the fork and the bookkeeping would leave the child running
        # unseen: it waits until the child is on the list.
        with INTERRUPTS.deferred():
            proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, **kwargs)
            self.procs.append((name, proc))
        return proc

    def stop_all(self):
        with INTERRUPTS.deferred(raise_after=False):
            self._stop_all()

    def _stop_all(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []


def read_first_line(proc, name, timeout, log_hint):
    box = []
    reader = threading.Thread(target=lambda: box.append(proc.stdout.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    line = box[0].decode().strip() if box and box[0] else ""
    if not line:
        state = f"exited with status {proc.poll()}" if proc.poll() is not None else \
            f"gave no sign of life in {timeout} s"
        raise DemoError(f"{name} did not start: it {state}. {log_hint}")
    return line


def tail(path, lines=15):
    with open(path, errors="replace") as f:
        text = f.read().splitlines()[-lines:]
    return f"The end of its log {os.path.relpath(path, os.getcwd())}:\n  " + "\n  ".join(text)


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_tmp_prefix():
    """Runs the function with its own empty /tmp where the system allows it, so its scratch
    files (the download, resized.png, grayscale.png) stay out of the machine's /tmp."""
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
    probe = subprocess.run(unshare + ["--propagation", "private", "sh", "-c",
                                      "mount -t tmpfs tmpfs /tmp"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        print("      (no private /tmp here: the function's scratch files go to /tmp)")
        return []
    mount = 'mount -t tmpfs -o size=256m,mode=1777 tmpfs /tmp && exec "$0" "$@"'
    return unshare + ["--propagation", "private", "sh", "-c", mount]


def s3_client(info):
    import boto3
    from botocore.config import Config
    return boto3.client("s3", endpoint_url=info["endpoint"], region_name=info["region"],
                        aws_access_key_id=info["access_key"],
                        aws_secret_access_key=info["secret_key"],
                        config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 2}))


def make_bucket(client, name, region):
    try:
        client.create_bucket(Bucket=name,
                             CreateBucketConfiguration={"LocationConstraint": region})
    except client.exceptions.BucketAlreadyOwnedByYou:
        pass


def invoke(port, event):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        conn.request("POST", INVOKE_PATH, body=json.dumps(event),
                     headers={"Content-Type": "application/json"})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def describe_answer(status, body):
    try:
        value = json.loads(body)
    except ValueError:
        return f"HTTP {status}: {body!r}"
    if isinstance(value, str):
        return f"answer: {value}"
    if isinstance(value, dict) and "errorMessage" in value:
        return f"error ({value.get('errorType', '?')}): {value['errorMessage']}"
    return f"HTTP {status}: {body.decode(errors='replace')}"


def copy_objects(client, bucket, seen):
    """Copies the bucket's objects not copied yet into out/BUCKET/; gives their paths."""
    folder = os.path.join(OUT, bucket)
    copied = []
    for obj in client.list_objects_v2(Bucket=bucket).get("Contents", []):
        key = obj["Key"]
        if (key, obj["ETag"]) in seen:
            continue
        seen.add((key, obj["ETag"]))
        # Keys are the picture's base name plus a suffix; keep them one file name each.
        name = key.replace("/", "_")
        if name in (".", ".."):
            name = "_" + name
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(client.get_object(Bucket=bucket, Key=key)["Body"].read())
        copied.append(path)
    return copied


def cases_from(argv, files):
    """[(title, url-or-path-on-the-origin, bucket)]; fills `files` for the origin."""
    if not argv:
        for name in ("astronaut.png", "rocket.jpg", "chelsea.png"):
            path = os.path.join(PHOTOS, name)
            if not os.path.exists(path):
                raise DemoError(f"{path} is missing (Debian package python3-skimage)")
            with open(path, "rb") as f:
                files["/photos/" + name] = f.read()
        files["/photos/shopping-list.jpg"] = b"eggs, flour, milk: a text file, not a picture\n"
        return [
            ("a photograph that passes (scikit-image's astronaut)",
             "/photos/astronaut.png", TOUR_BUCKET),
            ("a wide photograph (640 x 427), stretched to the 400 x 400 square "
             "(scikit-image's rocket)", "/photos/rocket.jpg", TOUR_BUCKET),
            ("a photograph of a cat, which is refused (scikit-image's Chelsea)",
             "/photos/chelsea.png", TOUR_BUCKET),
            ("a failure: a text file named like a picture",
             "/photos/shopping-list.jpg", TOUR_BUCKET),
        ]
    if len(argv) != 2:
        raise DemoError("usage: scripts/demo [PICTURE-PATH-OR-URL BUCKET]")
    picture, bucket = argv
    if picture.startswith(("http://", "https://")):
        return [(f"your picture {picture}", picture, bucket)]
    if not os.path.isfile(picture):
        raise DemoError(f"{picture}: no such file (give a path or an http(s) URL)")
    with open(picture, "rb") as f:
        files["/yours/" + urllib.parse.quote(os.path.basename(picture))] = f.read()
    return [(f"your picture {picture}",
             "/yours/" + urllib.parse.quote(os.path.basename(picture)), bucket)]


def run(argv, children, first_step):
    files = {}
    cases = cases_from(argv, files)
    progress = Progress(first_step, first_step + 1 + len(cases))
    if not os.access(BOOTSTRAP, os.X_OK):
        raise DemoError(f"{BOOTSTRAP} is missing: run scripts/build")

    with progress("starting local services: Swift's S3 API, the label service, a picture server"):
        os.makedirs(LOGS, exist_ok=True)
        swift_log = os.path.join(LOGS, "demo-swift.log")
        labels_log = os.path.join(LOGS, "demo-labels.log")
        with open(swift_log, "wb") as log:
            swift = children.start("Swift", [SWIFT_START, "--data-parent", LOGS],
                                   stdout=subprocess.PIPE, stderr=log)
        info = json.loads(read_first_line(swift, "Swift's S3 API", 90, tail(swift_log)))
        with open(labels_log, "wb") as log:
            labels = children.start("label service", ["/usr/bin/python3", LABELS],
                                    stdout=subprocess.PIPE, stderr=log)
        labels_address = read_first_line(labels, "The label service", 60, tail(labels_log))
        print(f"      S3 {info['endpoint']}, labels http://{labels_address}")
        origin = contextlib.ExitStack()
        pictures = origin.enter_context(Origin())
        for path, data in files.items():
            pictures.serve(path, data)
        origin_url = pictures.url("")
        print(f"      pictures {origin_url}")
        client = s3_client(info)
        for bucket in sorted({c[2] for c in cases}):
            make_bucket(client, bucket, info["region"])

    with progress("starting the function on its local invoke endpoint"):
        requested = os.environ.get("DEMO_FUNCTION_PORT")
        port = int(requested) if requested else free_port()
        if not port_is_free(port):
            raise DemoError(f"port {port} on 127.0.0.1 is taken: stop what uses it or set "
                            "DEMO_FUNCTION_PORT to a free port")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "_LAMBDA_SERVER_PORT": str(port),
            "AWS_ACCESS_KEY_ID": info["access_key"],
            "AWS_SECRET_ACCESS_KEY": info["secret_key"],
            "AWS_ENDPOINT_URL_S3": info["endpoint"],
            "AWS_ENDPOINT_URL_REKOGNITION": "http://" + labels_address,
            "AWS_EC2_METADATA_DISABLED": "true",
        }
        function = children.start("function", private_tmp_prefix() + [BOOTSTRAP], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = Lines(function.stdout), Lines(function.stderr)
        out.start()
        err.start()
        deadline = time.monotonic() + 15
        while True:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 1):
                break
            if function.poll() is not None:
                time.sleep(0.1)
                raise DemoError(f"the function exited with status {function.returncode}:\n  "
                                + "\n  ".join(err.since(0) + out.since(0)))
            if time.monotonic() > deadline:
                raise DemoError(f"the function does not listen on 127.0.0.1:{port} after 15 s")
            time.sleep(0.02)
        print(f"      listening on 127.0.0.1:{port}")

    seen = set()
    for title, where, bucket in cases:
        url = where if where.startswith(("http://", "https://")) else origin_url + where
        event = {"Image": url, "Bucket": bucket}
        with progress(f"invoking the function: {title}"):
            before_out, before_err = out.count(), err.count()
            status, body = invoke(port, event)
            time.sleep(0.05)  # its log lines are written before the answer; let the pipe drain
            print(f"      event:  {json.dumps(event)}")
            print(f"      {describe_answer(status, body)}")
            for line in out.since(before_out) + err.since(before_err):
                print(f"      log | {line}")
            for path in copy_objects(client, bucket, seen):
                print(f"      stored, copied to {os.path.relpath(path, os.getcwd())} "
                      f"({os.path.getsize(path)} bytes)")
    origin.close()
    for bucket in sorted({c[2] for c in cases}):
        print(f"The stored objects were copied into {os.path.join(OUT, bucket)}/.")


def main():
    first_step = int(os.environ.get("DEMO_FIRST_STEP", "1"))
    # SIGTERM and SIGHUP end the run like Ctrl-C does, through the clean-up below.
    INTERRUPTS.install()
    children = Children()
    try:
        run(sys.argv[1:], children, first_step)
    except DemoError as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\ndemo: interrupted", file=sys.stderr)
        return 130
    finally:
        children.stop_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
