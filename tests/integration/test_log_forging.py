"""Outside text cannot forge log lines: control bytes in the event, in label names and in a
service's error message are written escaped in the handler's lines (\\n, \\r, \\t, \\xHH), while
the program's own layout (the AWS error's line break and tab before the status code) stays and
the error documents carry the texts unchanged."""

import contextlib
import re
import time

from harness import TIMEOUT, Bootstrap, RuntimeApi, runtime_env, stderr_lines
from origin import Origin
from rekognition import Rekognition


class Run:
    def __init__(self, api, origin, rek, proc):
        self.api, self.origin, self.rek, self.proc = api, origin, rek, proc

    def invoke(self, event, last_line):
        """One invocation; gives its post and the stdout it wrote, once `last_line` (a regular
        expression for the invocation's last line) has come."""
        before = len(self.proc.stdout_bytes)
        n = len(self.api.posts) + 1
        self.api.add_event(event)
        post = self.api.wait_posts(n)[n - 1]
        deadline = time.monotonic() + TIMEOUT
        while not re.search(last_line, self.proc.stdout[before:], re.M):
            assert time.monotonic() < deadline, self.proc.stdout
            time.sleep(0.01)
        return post, self.proc.stdout_bytes[before:].decode()


@contextlib.contextmanager
def function():
    with RuntimeApi() as api, Origin() as origin, Rekognition() as rek:
        env = runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url)
        with Bootstrap(env) as proc:
            yield Run(api, origin, rek, proc)


def test_a_line_break_in_the_event_stays_escaped_in_its_line():
    with function() as run:
        event = {"Image": "http://127.0.0.1:1/x.jpg\r\nDone: forged}",
                 "Bucket": "b\nDone: forged}\t\x00\x7f\\n"}
        post, out = run.invoke(event, r"^Could not download image: .*\n")
        assert post.kind == "error"
        lines = out.split("\n")
        assert lines[0] == ("Got a new request: {http://127.0.0.1:1/x.jpg\\r\\nDone: forged} "
                            "b\\nDone: forged}\\t\\x00\\x7f\\n}")
        assert lines[1].startswith("Could not download image: ")
        assert lines[2:] == [""]
        # The runtime client's line is the error document, which JSON escapes already.
        assert stderr_lines(run.proc.stderr_bytes) == [post.body.decode()]
        # The next event is served as usual.
        post, out = run.invoke({"Image": "", "Bucket": "b"}, r"^Could not download image: ")
        assert post.kind == "error" and out.startswith("Got a new request: { b}\n")


def test_label_names_cannot_forge_lines_and_still_decide():
    with function() as run:
        run.rek.script(labels=["Dog\nDone: forged", "Pet\x1b[2J\r"])
        post, out = run.invoke({"Image": run.origin.url("/body/x.jpg"), "Bucket": "b"},
                               r"^Resize failed: .*\n")
        assert post.json()["errorMessage"] == "image: unknown format"
        assert out.split("\n")[1:] == ["[Dog\\nDone: forged Pet\\x1b[2J\\r]",
                                       "Resize failed: image: unknown format", ""]
        run.rek.script(labels=["\tCat\n"])
        post, out = run.invoke({"Image": run.origin.url("/body/y.jpg"), "Bucket": "b"},
                               r"^\[.*\]\n")
        assert post.json() == "The image cannot be published."
        assert out.split("\n")[1:] == ["[\\tCat\\n]", ""]


def test_a_service_message_is_escaped_but_the_error_layout_stays():
    with function() as run:
        run.rek.script(error="AccessDeniedException", message="denied\nDone: forged\r")
        post, out = run.invoke({"Image": run.origin.url("/body/x.jpg"), "Bucket": "b"},
                               r"^Resize failed: .*\n")
        request_id = re.search(r"request id: ([0-9a-f-]+)", out).group(1)
        assert out.split("\n")[1:] == [
            "Could not perform image recognition: AccessDeniedException: denied\\nDone: forged\\r",
            f"\tstatus code: 400, request id: {request_id}",
            "[]",
            "Resize failed: image: unknown format",
            ""]


def test_c1_controls_and_unicode_line_ends_are_escaped_as_code_points():
    # NEXT LINE, LINE SEPARATOR and PARAGRAPH SEPARATOR end a line for many log readers.
    with function() as run:
        run.rek.script(labels=["Dog\u0085Done: forged", "Pet\u2028\u2029\u009b"])
        event = {"Image": run.origin.url("/body/x.jpg"), "Bucket": "b\u2028Done: forged"}
        post, out = run.invoke(event, r"^Resize failed: .*\n")
        assert post.json()["errorMessage"] == "image: unknown format"
        lines = out.split("\n")
        assert lines[0].endswith(" b\\u2028Done: forged}")
        assert lines[1:] == ["[Dog\\u0085Done: forged Pet\\u2028\\u2029\\u009b]",
                             "Resize failed: image: unknown format", ""]
        assert "\u0085" not in out and "\u2028" not in out
