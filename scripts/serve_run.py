#!/usr/bin/python3
"""The local run behind scripts/serve (which installs and builds first).

    scripts/serve_run.py [PICTURES_DIR] [--bucket NAME]...

Starts on 127.0.0.1 the function's peers (Swift's S3 API with the bucket "pictures" and each
--bucket, the label service, a web server for the files of PICTURES_DIR or, without it, the
demo's tour pictures) and build/bootstrap on its local invoke endpoint with a /tmp of its own
(scripts/local_run.py). Prints the invoke URL and a curl command line for one of the pictures,
then serves until Ctrl-C. Invocations go through a relay in front of the function's endpoint
that, once the function has answered and before the answer is passed on, copies the objects
stored since into out/BUCKET/ (emptied at the start).
"""

import argparse
import json
import os
import shlex
import socket
import sys
import threading
import time

import local_run
from local_run import LocalError

DEFAULT_BUCKET = "pictures"


class Relay:
    """Passes each connection through to the function's endpoint. The function answers one
    request per connection and then closes it; the answer is held until then, `after()` runs,
    and the answer goes on, so a client that has its answer finds the objects copied."""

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

    def _serve(self, client):
        with client, socket.create_connection(("127.0.0.1", self.target_port)) as function:
            threading.Thread(target=self._forward, args=(client, function), daemon=True).start()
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


def picture_names(directory):
    """The PNG and JPEG files at the top of the folder, by name."""
    names = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if local_run.is_picture(f.read(8)):
                    names.append(name)
    return names


def main_run(args, children):
    progress = local_run.Progress(args.first_step, args.first_step + 1)
    if args.pictures_dir:
        if not os.path.isdir(args.pictures_dir):
            raise LocalError(f"{args.pictures_dir}: no such folder")
        names = picture_names(args.pictures_dir)
        if not names:
            raise LocalError(f"{args.pictures_dir}: no PNG or JPEG file in it")
        pictures = local_run.PictureServer(directory=args.pictures_dir)
        where = f"the files of {args.pictures_dir}"
    else:
        files = local_run.tour_pictures()
        names = sorted(files)
        pictures = local_run.PictureServer(files=files)
        where = "the demo's tour pictures"
    buckets = list(dict.fromkeys([DEFAULT_BUCKET] + args.bucket))

    with progress("starting local services: Swift's S3 API, the label service, a picture server"):
        for bucket in buckets:
            local_run.empty_out_folder(bucket)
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
    function.out.echo = function.err.echo = lambda line: print(f"log | {line}")

    url = f"http://127.0.0.1:{relay.port}{local_run.INVOKE_PATH}"
    # The first picture that the label service lets through, where the tour has one.
    example = next((n for n in names if n == "astronaut.png"), names[0])
    event = json.dumps({"Image": pictures.url(example), "Bucket": DEFAULT_BUCKET},
                       separators=(",", ":"))
    info = peers.info
    print(f"""
The function answers invocations at
  {url}
Pictures ({where}) are at {pictures.url('NAME')}: {', '.join(names)}.
Invoke it on {example}:

curl -s -w '\\n' -d {shlex.quote(event)} {url}

Buckets {', '.join(buckets)} on Swift's S3 API at {info['endpoint']} (access key \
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
