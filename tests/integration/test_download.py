"""The download stage through the real bootstrap: what lands in /tmp, what each stream says
when it fails, proxies from the process environment, and connection reuse across invocations."""

import contextlib
import time

import pytest

from harness import TIMEOUT, Bootstrap, RuntimeApi, free_port, runtime_env, stderr_lines
from origin import GZIP_PLAIN, Origin
from proxy import Proxy

# Inside the process's own mount namespace, /etc/hosts is replaced so that a name that is not
# loopback by itself (picture.test) resolves to 127.0.0.1 without asking any DNS server.
PICTURE_TEST_HOST = (
    'printf "127.0.0.1 localhost\\n127.0.0.1 picture.test\\n" > /tmp/.hosts'
    ' && mount --bind /tmp/.hosts /etc/hosts')


@contextlib.contextmanager
def running(env=None, setup=None):
    with RuntimeApi() as api, Bootstrap(runtime_env(api, **(env or {})), setup=setup) as proc:
        yield api, proc


def invoke(api, image):
    n = len(api.posts) + 1
    api.add_event({"Image": image, "Bucket": "b"})
    return api.wait_posts(n)[n - 1]


def download(api, proc, image):
    """One invocation whose download must succeed; what the later stages answer (they may
    refuse bytes that are no picture) is not this file's business."""
    before = len(proc.stdout_bytes)
    invoke(api, image)
    # The answer can overtake our reading of the lines written before it.
    out = wait_lines(proc, before, 2)
    assert out.startswith("Got a new request: "), out
    # The stage after the download ran: it logged the labels of the stored bytes.
    assert "Could not download image" not in out, out


def wait_lines(proc, start, count):
    deadline = time.monotonic() + TIMEOUT
    while True:
        out = proc.stdout_bytes[start:].decode("utf-8", "replace")
        if out.count("\n") >= count or time.monotonic() > deadline:
            return out
        time.sleep(0.01)


def test_reachable_url_is_stored_decoded_under_its_base_name():
    with Origin() as origin, running() as (api, proc):
        download(api, proc, origin.url("/redirect?to=/gzip"))
        assert proc.read_tmp("gzip") == GZIP_PLAIN
        assert [r.path for r in origin.requests] == ["/redirect?to=/gzip", "/gzip"]


@pytest.mark.parametrize("path, kind, message", [
    ("/chain/10", "RequestError", 'Get "0": stopped after 10 redirects'),
    ("/loop", "RequestError", 'Get "/loop": stopped after 10 redirects'),
    ("/short-body", "TransportError", None),
    ("/corrupt-gzip", "GzipError", None),
    ("/reset", "TransportError", None),
])
def test_failed_download_is_logged_answered_and_leaves_no_file(path, kind, message):
    with Origin() as origin, running() as (api, proc):
        post = invoke(api, origin.url(path))
        assert post.kind == "error"
        document = post.json()
        assert document["errorType"] == kind
        if message is not None:
            assert document["errorMessage"] == message
        proc.wait_output(f"Could not download image: {document['errorMessage']}\n")
        proc.wait_output(post.body, "stderr")
        assert stderr_lines(proc.stderr_bytes) == [post.body.decode()]
        # A cut-off copy is removed with the failure, not left to pass for a picture.
        assert proc.list_tmp() == []
        # The process goes on serving.
        download(api, proc, origin.url("/body/next"))
        assert proc.read_tmp("next") == b"next"


def test_a_password_in_the_url_never_reaches_a_log_or_answer():
    with running() as (api, proc):
        post = invoke(api, "ftp://user:secret@127.0.0.1:1/pic.jpg")
        expected = 'Get "ftp://user:***@127.0.0.1:1/pic.jpg": unsupported protocol scheme'
        assert post.json()["errorMessage"] == expected
        proc.wait_output(f"Could not download image: {expected}\n")
        proc.wait_output(post.body, "stderr")
        assert "secret" not in proc.stdout and "secret" not in proc.stderr
        assert "pic.jpg" not in proc.list_tmp()


def test_http_proxy_in_upper_case_wins_and_answers_for_hosts_only_it_knows():
    dead = f"http://127.0.0.1:{free_port()}"
    with Proxy() as proxy, running({"HTTP_PROXY": f"http://{proxy.address}", "http_proxy": dead,
                                    "HTTPS_PROXY": dead}) as (api, proc):
        download(api, proc, "http://picture.test/a.jpg")
        assert proc.read_tmp("a.jpg") == b"via proxy: http://picture.test/a.jpg"
        assert proxy.targets == ["http://picture.test/a.jpg"]


def test_lower_case_proxy_counts_when_upper_case_is_unset():
    with Proxy() as proxy, running({"http_proxy": f"http://{proxy.address}"}) as (api, proc):
        download(api, proc, "http://picture.test/b.jpg")
        assert proxy.targets == ["http://picture.test/b.jpg"]


def test_a_proxy_on_this_host_is_never_asked_for_the_runtime_interfaces_port():
    # The proxy looks the target up itself; on this host it would reach the runtime interface
    # whatever address the name gives, so the request does not go out at all.
    with Proxy() as proxy, running({"HTTP_PROXY": f"http://{proxy.address}"}) as (api, proc):
        port = api.address.rsplit(":", 1)[1]
        post = invoke(api, f"http://picture.test:{port}/next")
        expected = (f'Get "http://picture.test:{port}/next": refusing to ask the proxy at '
                    f"{proxy.address} for picture.test:{port}: it is the runtime interface's port "
                    "on this host")
        assert post.json() == {"errorMessage": expected, "errorType": "RequestError"}
        proc.wait_output(f"Could not download image: {expected}\n")
        assert proxy.targets == []
        # Other ports go through the proxy as before.
        download(api, proc, "http://picture.test:8080/a.jpg")
        assert proxy.targets == ["http://picture.test:8080/a.jpg"]


def test_loopback_is_never_proxied():
    with Proxy() as proxy, Origin() as origin, \
            running({"HTTP_PROXY": f"http://{proxy.address}"}) as (api, proc):
        for host in ("127.0.0.1", "localhost"):
            url = f"http://{host}:{origin.port}/body/{host}"
            download(api, proc, url)
            assert proc.read_tmp(host) == host.encode()
        assert proxy.targets == []
        assert len(origin.requests) == 2


@pytest.mark.parametrize("env, direct", [
    ({"NO_PROXY": "picture.test"}, True),
    ({"no_proxy": ".test,picture.test"}, True),
    ({"NO_PROXY": "other.test", "no_proxy": "picture.test"}, False),  # upper case wins
    # Ranges match address literals; the name is not looked up to match them.
    ({"NO_PROXY": "127.0.0.0/8"}, False),
    ({"HTTPS_PROXY": "PROXY", "HTTP_PROXY": None}, True),  # only for https URLs
    ({"ALL_PROXY": "PROXY", "all_proxy": "PROXY", "HTTP_PROXY": None}, True),  # not read at all
], ids=["NO_PROXY", "no_proxy", "upper-wins", "range", "https-only", "ALL_PROXY"])
def test_no_proxy_and_the_scheme_decide_whether_a_request_goes_direct(env, direct):
    with Proxy() as proxy, Origin() as origin:
        values = {"HTTP_PROXY": f"http://{proxy.address}"}
        values.update({k: (f"http://{proxy.address}" if v == "PROXY" else v) for k, v in env.items()})
        with running(values, setup=PICTURE_TEST_HOST) as (api, proc):
            url = f"http://picture.test:{origin.port}/body/direct"
            download(api, proc, url)
            if direct:
                assert proc.read_tmp("direct") == b"direct"
                assert proxy.targets == []
                assert origin.requests[0].headers["host"] == f"picture.test:{origin.port}"
            else:
                assert proc.read_tmp("direct") == f"via proxy: {url}".encode()
                assert proxy.targets == [url]
                assert origin.requests == []


def test_a_warm_process_fetches_the_next_picture_over_the_same_connection():
    with Origin() as origin, running() as (api, proc):
        download(api, proc, origin.url("/body/one.jpg"))
        download(api, proc, origin.url("/big?bytes=100000"))
        assert len(origin.requests) == 2
        assert origin.connections == 1
        assert proc.read_tmp("big?bytes=100000") == bytes(i * 7 % 251 for i in range(100000))
