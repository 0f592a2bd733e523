"""What scripts/demo and scripts/serve share: the function's peers on 127.0.0.1 (OpenStack Swift
with its S3 API, the label service, a web server for the pictures), build/bootstrap on its local
invoke endpoint with a /tmp of its own, and the clean-up of all of it, also on Ctrl-C.

    children = Children()
    try:
        peers = Peers.start(children, buckets, PictureServer(...))
        function = Function.start(children, port, peers)
        status, body = invoke(port, event)
        copied = peers.copy_objects(bucket)
    finally:
        children.stop_all()
"""

import contextlib
import http.client
import http.server
import json
import os
import posixpath
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import private_tmp

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOOTSTRAP = os.path.join(ROOT, "build", "bootstrap")
SWIFT_START = os.path.join(ROOT, "tests", "fakes", "swift", "start")
LABELS = os.path.join(ROOT, "scripts", "demo_labels.py")
OUT = os.path.join(ROOT, "out")
LOGS = os.path.join(ROOT, "build")
PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"  # python3-skimage
INVOKE_PATH = "/2015-03-31/functions/function/invocations"

# What the label service (scripts/demo_labels.py) can and cannot see, found by trying variants
# of the tour's cat photograph.
LABEL_LIMITS = (
    "The label service is a stand-in for Rekognition: OpenCV's cat-face cascades, which find a "
    "cat only by an upright frontal face, at some sizes and encodings and not at others. It "
    "refuses chelsea.png and the same photo mirrored, but lets the photo through saved as a "
    "JPEG at quality 90, turned by 15 degrees, or scaled by 0.75.")


class LocalError(Exception):
    """A failure that ends the run with one message."""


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

# How long a child has to end after SIGTERM before it is killed. Ctrl-C has reached it already
# (it goes to the whole process group); each of them ends within a fraction of a second.
STOP_GRACE = 1.5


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
        # All are asked at once, then waited for: their stops overlap.
        for _, proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
        deadline = time.monotonic() + STOP_GRACE
        for _, proc in reversed(self.procs):
            try:
                proc.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = []


class Progress:
    """Numbered steps, each with its time: `with progress("starting ..."):`."""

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
    """Collects a child's output lines as they come; once `echo` is set, it is called with
    each new one too."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.echo, self.lines, self.lock = stream, None, [], threading.Lock()

    def run(self):
        for raw in iter(self.stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.lock:
                self.lines.append(line)
            if self.echo:
                self.echo(line)

    def since(self, n):
        with self.lock:
            return self.lines[n:]

    def count(self):
        with self.lock:
            return len(self.lines)


def read_first_line(proc, name, timeout, log_path):
    box = []
    reader = threading.Thread(target=lambda: box.append(proc.stdout.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    line = box[0].decode().strip() if box and box[0] else ""
    if not line:
        state = f"exited with status {proc.poll()}" if proc.poll() is not None else \
            f"gave no sign of life in {timeout} s"
        raise LocalError(f"{name} did not start: it {state}. {tail(log_path)}")
    return line


def tail(path, lines=15):
    with open(path, errors="replace") as f:
        text = f.read().splitlines()[-lines:]
    return f"The end of its log {os.path.relpath(path, os.getcwd())}:\n  " + "\n  ".join(text)


def port_number(text, variable):
    """The port a variable names, or LocalError."""
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        raise LocalError(f"{variable}={text}: not a port number (1 to 65535)")
    return int(text)


def check_port_free(port, variable):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            raise LocalError(f"port {port} on 127.0.0.1 is taken: stop what uses it or set "
                             f"{variable} to a free port") from None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_tmp_command(program):
    """The command that runs `program` with its own empty /tmp where the system allows it
    (scripts/private_tmp.py), so its scratch files (the download, resized.png, grayscale.png)
    stay out of the machine's /tmp and vanish with it; else `program` as it is. Gives the
    command, and whether the /tmp is private."""
    probe = subprocess.run(private_tmp.command(["/bin/true"], size="1m"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return [program], False
    return private_tmp.command([program], size="256m"), True


def is_picture(data):
    """PNG or JPEG by signature, as the function decodes them."""
    return data.startswith(b"\x89PNG\r\n\x1a\n") or data.startswith(b"\xff\xd8")


def tour_pictures():
    """{name: bytes} of the tour: three photographs of python3-skimage and a text file."""
    files = {}
    for name in ("astronaut.png", "rocket.jpg", "chelsea.png"):
        path = os.path.join(PHOTOS, name)
        if not os.path.exists(path):
            raise LocalError(f"{path} is missing (Debian package python3-skimage)")
        with open(path, "rb") as f:
            files[name] = f.read()
    files["shopping-list.jpg"] = b"eggs, flour, milk: a text file, not a picture\n"
    return files


class _PictureHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        # Any query: it reaches the function as part of the base name, not the file's.
        name = posixpath.basename(urllib.parse.unquote(urllib.parse.urlsplit(self.path).path))
        picture = self.server.pictures.get(name)
        if picture is None:
            self.send_error(404)
            return
        if isinstance(picture, str):
            try:
                with open(picture, "rb") as f:
                    picture = f.read()
            except OSError:
                self.send_error(404)
                return
        self.send_response(200)
        self.send_header("Content-Length", str(len(picture)))
        self.end_headers()
        self.wfile.write(picture)


class PictureServer:
    """A web server on 127.0.0.1 for the pictures, each under /NAME (percent-encoded): `pictures`
    maps each name to its bytes, or to the path of the file read at each request. Any other
    name answers 404."""

    def __init__(self, pictures):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _PictureHandler)
        self._server.daemon_threads = True
        self._server.pictures = pictures
        threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True).start()

    def url(self, name):
        return f"http://127.0.0.1:{self._server.server_address[1]}/{urllib.parse.quote(name)}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class Peers:
    """Swift's S3 API with the buckets, the label service and the picture server, all running."""

    def __init__(self, info, labels_address, pictures):
        self.info, self.labels_address, self.pictures = info, labels_address, pictures
        self._seen = set()
        self._replaced = set()  # the buckets whose out/BUCKET/ this run has emptied
        import boto3
        from botocore.config import Config
        self.client = boto3.client(
            "s3", endpoint_url=info["endpoint"], region_name=info["region"],
            aws_access_key_id=info["access_key"], aws_secret_access_key=info["secret_key"],
            config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 2}))

    @classmethod
    def start(cls, children, buckets, pictures):
        os.makedirs(LOGS, exist_ok=True)
        swift_log = os.path.join(LOGS, "local-swift.log")
        labels_log = os.path.join(LOGS, "local-labels.log")
        with open(swift_log, "wb") as log:
            swift = children.start("Swift", [SWIFT_START, "--data-parent", LOGS],
                                   stdout=subprocess.PIPE, stderr=log)
        info = json.loads(read_first_line(swift, "Swift's S3 API", 90, swift_log))
        with open(labels_log, "wb") as log:
            labels = children.start("label service", ["/usr/bin/python3", LABELS],
                                    stdout=subprocess.PIPE, stderr=log)
        labels_address = read_first_line(labels, "The label service", 60, labels_log)
        peers = cls(info, labels_address, pictures)
        for bucket in buckets:
            peers.make_bucket(bucket)
        return peers

    def make_bucket(self, name):
        try:
            self.client.create_bucket(
                Bucket=name, CreateBucketConfiguration={"LocationConstraint": self.info["region"]})
        except self.client.exceptions.BucketAlreadyOwnedByYou:
            pass

    def copy_objects(self, bucket):
        """Copies the bucket's objects not copied yet into out/BUCKET/, which this run's first
        copy empties (so a run that stores nothing leaves the last one's); gives their paths."""
        folder = os.path.join(OUT, bucket)
        copied = []
        for page in self.client.get_paginator("list_objects_v2").paginate(Bucket=bucket):
            for obj in page.get("Contents", []):
                if (bucket, obj["Key"], obj["ETag"]) not in self._seen:
                    copied.append(self._copy(bucket, obj, folder))
        return copied

    def _copy(self, bucket, obj, folder):
        key = obj["Key"]
        self._seen.add((bucket, key, obj["ETag"]))
        # Keys are the picture's base name plus a suffix; keep them one file name each.
        name = key.replace("/", "_")
        if name in (".", ".."):
            name = "_" + name
        if bucket not in self._replaced:
            shutil.rmtree(folder, ignore_errors=True)
            self._replaced.add(bucket)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(self.client.get_object(Bucket=bucket, Key=key)["Body"].read())
        return path


class Function:
    """build/bootstrap on its local invoke endpoint, pointed at the peers."""

    def __init__(self, proc, port, out, err, private_tmp):
        self.proc, self.port, self.out, self.err = proc, port, out, err
        self.private_tmp = private_tmp

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}{INVOKE_PATH}"

    @classmethod
    def start(cls, children, port, peers):
        if not os.access(BOOTSTRAP, os.X_OK):
            raise LocalError(f"{BOOTSTRAP} is missing: run scripts/build")
        info = peers.info
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "_LAMBDA_SERVER_PORT": str(port),
            "AWS_ACCESS_KEY_ID": info["access_key"],
            "AWS_SECRET_ACCESS_KEY": info["secret_key"],
            "AWS_ENDPOINT_URL_S3": info["endpoint"],
            "AWS_ENDPOINT_URL_REKOGNITION": "http://" + peers.labels_address,
            "AWS_EC2_METADATA_DISABLED": "true",
        }
        command, private = private_tmp_command(BOOTSTRAP)
        proc = children.start("function", command, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = Lines(proc.stdout), Lines(proc.stderr)
        out.start()
        err.start()
        deadline = time.monotonic() + 15
        while True:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 1):
                break
            if proc.poll() is not None:
                time.sleep(0.1)
                raise LocalError(f"the function exited with status {proc.returncode}:\n  "
                                 + "\n  ".join(err.since(0) + out.since(0)))
            if time.monotonic() > deadline:
                raise LocalError(f"the function does not listen on 127.0.0.1:{port} after 15 s")
            time.sleep(0.02)
        return cls(proc, port, out, err, private)


def invoke(port, event):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        conn.request("POST", INVOKE_PATH, body=json.dumps(event),
                     headers={"Content-Type": "application/json"})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def answer_of(body):
    """The answer's text, or the error document as a dict, or None for anything else."""
    try:
        value = json.loads(body)
    except ValueError:
        return None
    if isinstance(value, str) or (isinstance(value, dict) and "errorMessage" in value):
        return value
    return None


def describe_answer(status, body):
    value = answer_of(body)
    if isinstance(value, str):
        return f"answer: {value}"
    if isinstance(value, dict):
        return f"error ({value.get('errorType', '?')}): {value['errorMessage']}"
    return f"HTTP {status}: {body.decode(errors='replace')}"


def install_interrupts():
    """SIGTERM and SIGHUP end the run like Ctrl-C does, through the caller's clean-up."""
    INTERRUPTS.install()
    sys.stdout.reconfigure(line_buffering=True)


def run_to_the_end(name, run, interrupted):
    """Runs `run(children)` with the interrupts installed and stops every child it started,
    however it ends; gives the exit status: 1 for a LocalError (its message after `name`), 130
    for Ctrl-C (`interrupted` after `name`), 0 otherwise."""
    install_interrupts()
    children = Children()
    try:
        run(children)
    except LocalError as e:
        print(f"{name}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"\n{name}: {interrupted}", file=sys.stderr)
        return 130
    finally:
        children.stop_all()
    return 0
