#!/usr/bin/python3
"""The local run behind scripts/demo (which installs and builds first).

    scripts/demo_run.py                     the tour: a photograph that passes, a wide one
                                            stretched to the square, a cat that is refused, a
                                            text file named like a picture
    scripts/demo_run.py PICTURE BUCKET      one picture (a file path or an http(s) URL)

Starts on 127.0.0.1 the function's peers and build/bootstrap on its local invoke endpoint
(scripts/local_run.py; DEMO_FUNCTION_PORT picks the function's port), invokes it, prints each
answer and the function's log, and copies the objects it stored into out/BUCKET/ (emptied
first, once the run has stored something there). Exit status 0 when every answer is the one
expected: for the tour each case's own, for a picture of yours any answer that is not an error
document; 1 otherwise. Everything started here is stopped on the way out, also on Ctrl-C.
"""

import json
import os
import sys
import time

import local_run
from local_run import LocalError

TOUR_BUCKET = "demo-pictures"
PORT_VARIABLE = "DEMO_FUNCTION_PORT"


def any_answer(value):
    return isinstance(value, str)


def expect(text):
    return lambda value: value == text


def expect_error(message):
    return lambda value: isinstance(value, dict) and value.get("errorMessage") == message


def cases_from(argv, files):
    """[(title, picture name on the server or URL, bucket, expected answer: a predicate and its
    description)]; fills `files` for the picture server."""
    if not argv:
        files.update(local_run.tour_pictures())
        return [
            ("a photograph that passes (scikit-image's astronaut)", "astronaut.png",
             TOUR_BUCKET, expect("Done: astronaut.png"), '"Done: astronaut.png"'),
            ("a wide photograph (640 x 427), stretched to the 400 x 400 square "
             "(scikit-image's rocket)", "rocket.jpg", TOUR_BUCKET, expect("Done: rocket.jpg"),
             '"Done: rocket.jpg"'),
            ("a photograph of a cat, which is refused (scikit-image's Chelsea)", "chelsea.png",
             TOUR_BUCKET, expect("The image cannot be published."),
             '"The image cannot be published."'),
            ("a failure: a text file named like a picture", "shopping-list.jpg", TOUR_BUCKET,
             expect_error("image: unknown format"), 'the error "image: unknown format"'),
        ]
    if len(argv) != 2:
        raise LocalError("usage: scripts/demo [PICTURE-PATH-OR-URL BUCKET]")
    picture, bucket = argv
    expected = (any_answer, 'an answer ("Done: ..." or "The image cannot be published."), '
                            "not an error document")
    if picture.startswith(("http://", "https://")):
        return [(f"your picture {picture}", picture, bucket, *expected)]
    if not os.path.isfile(picture):
        raise LocalError(f"{picture}: no such file (give a path or an http(s) URL)")
    name = os.path.basename(picture)
    with open(picture, "rb") as f:
        files[name] = f.read()
    return [(f"your picture {picture}", name, bucket, *expected)]


def run(argv, children, first_step):
    files = {}
    cases = cases_from(argv, files)
    requested = os.environ.get(PORT_VARIABLE)
    port = local_run.port_number(requested, PORT_VARIABLE) if requested else None
    if port is not None:
        local_run.check_port_free(port, PORT_VARIABLE)
    buckets = sorted({c[2] for c in cases})
    progress = local_run.Progress(first_step, first_step + 1 + len(cases))

    with progress("starting local services: Swift's S3 API, the label service, a picture server"):
        pictures = local_run.PictureServer(files)
        peers = local_run.Peers.start(children, buckets, pictures)
        print(f"      S3 {peers.info['endpoint']}, labels http://{peers.labels_address}")
        print(f"      pictures {pictures.url('')}")

    with progress("starting the function on its local invoke endpoint"):
        if port is None:
            port = local_run.free_port()
        function = local_run.Function.start(children, port, peers)
        if not function.private_tmp:
            print("      (no private /tmp here: the function's scratch files go to /tmp)")
        print(f"      listening on 127.0.0.1:{port}")

    print(f"      ({local_run.LABEL_LIMITS})")
    unexpected = 0
    stored = {bucket: [] for bucket in buckets}
    out, err = function.out, function.err
    for title, where, bucket, is_expected, expected in cases:
        url = where if where.startswith(("http://", "https://")) else pictures.url(where)
        event = {"Image": url, "Bucket": bucket}
        with progress(f"invoking the function: {title}"):
            before_out, before_err = out.count(), err.count()
            status, body = local_run.invoke(port, event)
            time.sleep(0.05)  # its log lines are written before the answer; let the pipe drain
            print(f"      event:  {json.dumps(event)}")
            print(f"      {local_run.describe_answer(status, body)}")
            if not is_expected(local_run.answer_of(body)):
                unexpected += 1
                print(f"      NOT AS EXPECTED: the function should have given {expected}")
            for line in out.since(before_out) + err.since(before_err):
                if line:
                    print(f"      log | {line}")
            for path in peers.copy_objects(bucket):
                stored[bucket].append(path)
                print(f"      stored, copied to {os.path.relpath(path, os.getcwd())} "
                      f"({os.path.getsize(path)} bytes)")
    pictures.close()
    for bucket in buckets:
        if stored[bucket]:
            print(f"The stored objects were copied into {os.path.join(local_run.OUT, bucket)}/.")
        else:
            print(f"Nothing was stored in bucket {bucket}.")
    if unexpected:
        raise LocalError(f"{unexpected} of {len(cases)} answers not as expected")


def main():
    first_step = int(os.environ.get("DEMO_FIRST_STEP", "1"))
    return local_run.run_to_the_end("demo", lambda children: run(sys.argv[1:], children,
                                                                 first_step), "interrupted")


if __name__ == "__main__":
    sys.exit(main())
