#!/usr/bin/python3
"""The local run behind scripts/serve (which installs and builds first).

    scripts/serve_run.py [PICTURES_DIR] [--bucket NAME]...

Starts on 127.0.0.1 the function's peers (Swift's S3 API with the bucket "pictures" and each
--bucket, the label service, a web server for the PNG and JPEG files at the top of
PICTURES_DIR or, without it, the demo's tour pictures) and build/bootstrap on its local invoke
endpoint with a /tmp of its own (scripts/local_run.py). Prints the invoke URL, a curl command
line for one of the pictures and the AWS CLI's lines for the CLI on PATH, then serves until
Ctrl-C. Invocations go through a relay in front of the function's endpoint that, once the
function has answered and before the answer is passed on, copies the objects stored since into
out/BUCKET/ (emptied at the run's first object there); it answers anything but a POST to the
invoke path 404.
"""

import argparse
import json
import os
import shlex
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import local_run
from local_run import LocalError

DEFAULT_BUCKET = "pictures"


# What the relay reads of a request before it decides: its head, up to this many bytes.
HEAD_LIMIT = 65536
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def is_invocation(head):
    """Whether a request head is a POST to the invoke path (any query)."""
    words = head.split(b"\r\n", 1)[0].split(b" ")
    return (len(words) == 3 and words[0] == b"POST"
            and words[1].split(b"?", 1)[0] == local_run.INVOKE_PATH.encode())


class Relay:
    """Passes each invocation through to the function's endpoint. The function answers one
    request per connection and then closes it; the answer is held until then, `after()` runs,
    and the answer goes on, so a client that has its answer finds the objects copied. Anything
    else is answered 404 at once, without the function: it runs one invocation at a time, so a
    picture URL on this port would otherwise wait for the very invocation that asked for it."""

    def __init__(self, target_port, after):
        self.target_port, self.after = target_port, after
        self.lock = threading.Lock()  # one copy at a time, as the function runs one invocation
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _read_head(client):
        """The bytes read until the head's end (or HEAD_LIMIT, or the client's end)."""
        data = bytearray()
        while b"\r\n\r\n" not in data and len(data) < HEAD_LIMIT:
            chunk = client.recv(65536)
            if not chunk:
                break
            data += chunk
        return bytes(data)

    def _serve(self, client):
        with client:
            try:
                start = self._read_head(client)
                if not is_invocation(start):
                    client.sendall(NOT_FOUND)
                    return
            except OSError:
                return
            with socket.create_connection(("127.0.0.1", self.target_port)) as function:
                function.sendall(start)
                threading.Thread(target=self._forward, args=(client, function),
                                 daemon=True).start()
                answer = bytearray()
                while chunk := function.recv(65536):
                    answer += chunk
            with self.lock:
                try:
                    self.after()
                except Exception as e:  # the answer goes on all the same
                    print(f"serve: could not copy the stored objects: {e}", file=sys.stderr)
            try:
                client.sendall(answer)
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # the client went away

    @staticmethod
    def _forward(client, function):
        try:
            while chunk := client.recv(65536):
                function.sendall(chunk)
            function.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self.listener.close()


def picture_files(directory):
    """{name: path} of the PNG and JPEG files served from the folder: regular files at its top
    level, not hidden, and a symbolic link only to such a file of the folder itself."""
    folder = os.path.realpath(directory)
    pictures = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.realpath(os.path.join(folder, name))
        if name.startswith(".") or os.path.dirname(path) != folder or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            if local_run.is_picture(f.read(8)):
                pictures[name] = path
    return pictures


def aws_cli_version():
    """The major version of the `aws` first on PATH ("aws-cli/2.9.19 Python/..."), or None."""
    try:
        done = subprocess.run(["aws", "--version"], capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return None
    words = (done.stdout + done.stderr).split("/", 1)
    if done.returncode != 0 or words[0].strip() != "aws-cli" or not words[1][:1].isdigit():
        return None
    return int(words[1].split(".", 1)[0])


def aws_lines(version, relay_port, event, info, bucket):
    """The AWS CLI's command lines that invoke the function and list the stored objects, as
    the given major version takes them: version 2 reads a payload as base64 unless told
    otherwise, and pages its output; version 1 knows neither option."""
    region = info["region"]
    binary = " --cli-binary-format raw-in-base64-out --no-cli-pager" if version >= 2 else ""
    keys = (f"AWS_ACCESS_KEY_ID={shlex.quote(info['access_key'])} "
            f"AWS_SECRET_ACCESS_KEY={shlex.quote(info['secret_key'])}")
    answer = os.path.relpath(os.path.join(local_run.OUT, "answer.json"), os.getcwd())
    invoke = (f"{keys} aws lambda invoke --endpoint-url http://127.0.0.1:{relay_port} "
              f"--region {region}{binary} --function-name function --payload "
              f"{shlex.quote(event)} {shlex.quote(answer)} && cat {shlex.quote(answer)}")
    listing = (f"{keys} aws s3 ls s3://{bucket}/ --endpoint-url {info['endpoint']} "
               f"--region {region}")
    return invoke, listing


def main_run(args, children):
    progress = local_run.Progress(args.first_step, args.first_step + 1)
    if args.pictures_dir:
        if not os.path.isdir(args.pictures_dir):
            raise LocalError(f"{args.pictures_dir}: no such folder")
        files = picture_files(args.pictures_dir)
        if not files:
            raise LocalError(f"{args.pictures_dir}: no PNG or JPEG file in it")
        where = f"the PNG and JPEG files of {args.pictures_dir}"
    else:
        files = local_run.tour_pictures()
        where = "the demo's tour pictures"
    names = sorted(files)
    pictures = local_run.PictureServer(files)
    buckets = list(dict.fromkeys([DEFAULT_BUCKET] + args.bucket))

    with progress("starting local services: Swift's S3 API, the label service, a picture server"):
        peers = local_run.Peers.start(children, buckets, pictures)

    def copy_all():
        for bucket in buckets:
            for path in peers.copy_objects(bucket):
                print(f"stored, copied to {os.path.relpath(path, os.getcwd())} "
                      f"({os.path.getsize(path)} bytes)")

    with progress("starting the function on its local invoke endpoint"):
        function = local_run.Function.start(children, local_run.free_port(), peers)
        relay = Relay(function.port, copy_all)
    # From here on the function's log is shown as it comes (its ready line names its own port,
    # behind the relay, and is left out).
    function.out.echo = function.err.echo = lambda line: print(f"log | {line}") if line else None

    url = f"http://127.0.0.1:{relay.port}{local_run.INVOKE_PATH}"
    # The first picture that the label service lets through, where the tour has one.
    example = next((n for n in names if n == "astronaut.png"), names[0])
    event = json.dumps({"Image": pictures.url(example), "Bucket": DEFAULT_BUCKET},
                       separators=(",", ":"))
    info = peers.info
    listed = ", ".join(urllib.parse.quote(n) for n in names)
    print(f"""
The function answers invocations at
  {url}
Pictures ({where}) are at {pictures.url('NAME')}, NAME as it goes in a URL: {listed}.
Invoke it on {example}:

curl -s -w '\\n' -d {shlex.quote(event)} {url}
""")
    version = aws_cli_version()
    if version is None:
        print("(No AWS CLI on PATH: with one installed, serve prints its command lines here.)")
    else:
        invoke, listing = aws_lines(version, relay.port, event, info, DEFAULT_BUCKET)
        print(f"With the AWS CLI on PATH (version {version}), the same invocation and then the "
              f"objects stored in {DEFAULT_BUCKET}:\n\n{invoke}\n{listing}\n")
    print(f"""Buckets {', '.join(buckets)} on Swift's S3 API at {info['endpoint']} (access key \
{info['access_key']}, secret key {info['secret_key']}); after each invocation the objects it \
stored are copied into {os.path.join(local_run.OUT, '<bucket>')}/.
{local_run.LABEL_LIMITS}""")
    if not function.private_tmp:
        print("No private /tmp here: the function's scratch files go to the machine's /tmp.")
    print("Serving until Ctrl-C.\n")
    while True:
        for name, proc in children.procs:
            if proc.poll() is not None:
                raise LocalError(f"the {name} exited with status {proc.returncode}")
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(prog="scripts/serve", description=__doc__.splitlines()[0])
    parser.add_argument("pictures_dir", nargs="?", metavar="PICTURES_DIR")
    parser.add_argument("--bucket", action="append", default=[], metavar="NAME")
    args = parser.parse_args()
    args.first_step = int(os.environ.get("SERVE_FIRST_STEP", "1"))
    return local_run.run_to_the_end("serve", lambda children: main_run(args, children),
                                    "stopped")


if __name__ == "__main__":
    sys.exit(main())
