"""The tour of scripts/demo (the README's main command), run on build/bootstrap: the astronaut is
stored, the cat is refused by the OpenCV label service, the text file fails, and the two stored
PNGs are copied out."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import demo_run  # noqa: E402
import local_run  # noqa: E402
from local_runs import refusal  # noqa: E402


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", data[:16]
    return struct.unpack(">II", data[16:24])


def test_tour_stores_the_photograph_refuses_the_cat_and_fails_the_text(tmp_path, monkeypatch,
                                                                        capsys, request):
    # The build under /tmp, as in a checkout cloned there, which the function's own /tmp hides.
    checkout = tempfile.mkdtemp(prefix="checkout-", dir="/tmp")
    request.addfinalizer(lambda: shutil.rmtree(checkout))
    bootstrap = os.path.join(checkout, "bootstrap")
    shutil.copy2(os.environ.get("BOOTSTRAP") or os.path.join(ROOT, "build", "bootstrap"),
                 bootstrap)
    monkeypatch.setattr(local_run, "BOOTSTRAP", bootstrap)
    monkeypatch.setattr(local_run, "OUT", str(tmp_path / "out"))
    # Left over from an earlier run: the run empties the folder first.
    (tmp_path / "out" / "demo-pictures").mkdir(parents=True)
    (tmp_path / "out" / "demo-pictures" / "dog.jpg-thumb.png").write_bytes(b"old")
    monkeypatch.setattr(sys, "argv", ["demo_run.py"])
    status = demo_run.main()
    printed = capsys.readouterr()
    assert status == 0, printed.err
    out = printed.out
    passed, wide, refused, failed = out.split("invoking the function: ")[1:]
    assert "answer: Done: astronaut.png" in passed, out
    assert "log | [Cat Animal Pet]" not in passed
    assert "answer: Done: rocket.jpg" in wide, out
    assert "answer: The image cannot be published." in refused, out
    assert "log | [Cat Animal Pet]" in refused
    assert "error (ImageError): image: unknown format" in failed, out
    assert "log | Resize failed: image: unknown format" in failed
    folder = tmp_path / "out" / "demo-pictures"
    assert sorted(os.listdir(folder)) == ["astronaut.png-gray.png", "astronaut.png-thumb.png",
                                          "rocket.jpg-gray.png", "rocket.jpg-thumb.png"]
    for name in os.listdir(folder):
        assert png_size((folder / name).read_bytes()) == (400, 400), name
    assert f"The stored objects were copied into {folder}/." in out


DEMO = os.path.join(ROOT, "scripts", "demo")


@pytest.mark.parametrize("args, message", [
    (["/no/such/picture.jpg", "pictures"],
     "demo: /no/such/picture.jpg: no such file (give a path or an http(s) URL)"),
    (["ftp://example.org/dog.jpg", "pictures"],
     "demo: ftp://example.org/dog.jpg: not an http(s) URL"),
    (["http://example.org/dog.jpg", "My_Bucket"], "demo: My_Bucket: not a valid S3 bucket name"),
    (["http://example.org/dog.jpg", "ab"], "demo: ab: not a valid S3 bucket name"),
    (["http://example.org/dog.jpg", "a..b"], "demo: a..b: not a valid S3 bucket name"),
    (["http://example.org/dog.jpg", "192.168.1.1"], "demo: 192.168.1.1: not a valid S3"),
    (["http://example.org/dog.jpg", "xn--pictures"], "demo: xn--pictures: not a valid S3"),
    (["only-one-argument"], "demo: usage: scripts/demo [PICTURE-PATH-OR-URL BUCKET]"),
])
def test_demo_refuses_bad_arguments_before_installing_anything(tmp_path, args, message):
    line = refusal(DEMO, args, tmp_path)
    assert line.startswith(message), line


@pytest.mark.parametrize("picture, status, answer", [
    # An error document is a failure of the run ...
    ("/etc/hostname", 1, "error (ImageError): image: unknown format"),
    # ... a refusal is an answer.
    (os.path.join(local_run.PHOTOS, "chelsea.png"), 0, "answer: The image cannot be published."),
])
def test_your_picture_that_stores_nothing_says_so(tmp_path, monkeypatch, capsys, picture, status,
                                                  answer):
    monkeypatch.setattr(local_run, "BOOTSTRAP",
                        os.environ.get("BOOTSTRAP") or os.path.join(ROOT, "build", "bootstrap"))
    monkeypatch.setattr(local_run, "OUT", str(tmp_path / "out"))
    # The last good run's objects: a run that stores nothing leaves them.
    (tmp_path / "out" / "pictures").mkdir(parents=True)
    (tmp_path / "out" / "pictures" / "dog.jpg-thumb.png").write_bytes(b"earlier")
    monkeypatch.setattr(sys, "argv", ["demo_run.py", picture, "pictures"])
    assert demo_run.main() == status
    printed = capsys.readouterr()
    assert answer in printed.out
    assert printed.out.splitlines()[-1] == "Nothing was stored in bucket pictures."
    assert "copied" not in printed.out
    assert os.listdir(tmp_path / "out" / "pictures") == ["dog.jpg-thumb.png"]
    assert "log | \n" not in printed.out
    if status:
        assert ('NOT AS EXPECTED: the function should have given an answer ("Done: ..." or '
                '"The image cannot be published."), not an error document') in printed.out
        assert printed.err == "demo: 1 of 1 answers not as expected\n"


@pytest.mark.parametrize("port, message", [
    ("abc", "demo: DEMO_FUNCTION_PORT=abc: not a port number (1 to 65535)"),
    ("0", "demo: DEMO_FUNCTION_PORT=0: not a port number (1 to 65535)"),
    ("65536", "demo: DEMO_FUNCTION_PORT=65536: not a port number (1 to 65535)"),
    ("-1", "demo: DEMO_FUNCTION_PORT=-1: not a port number (1 to 65535)"),
    ("taken", "demo: port {taken} on 127.0.0.1 is taken: stop what uses it or set "
              "DEMO_FUNCTION_PORT to a free port"),
])
def test_demo_refuses_a_bad_or_busy_function_port_before_installing_anything(tmp_path, port,
                                                                             message):
    with socket.create_server(("127.0.0.1", 0)) as busy:
        taken = str(busy.getsockname()[1])
        run = subprocess.run(["/bin/bash", DEMO], capture_output=True, text=True, timeout=30,
                             env={"PATH": str(tmp_path),
                                  "DEMO_FUNCTION_PORT": taken if port == "taken" else port})
    assert run.returncode == 2, run
    assert run.stdout == ""
    assert run.stderr == message.format(taken=taken) + "\n"


def test_the_run_refuses_a_busy_function_port_before_it_starts_anything(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["demo_run.py"])
    with socket.socket() as bound:  # bound, not listening: only a bind finds it
        bound.bind(("127.0.0.1", 0))
        monkeypatch.setenv("DEMO_FUNCTION_PORT", str(bound.getsockname()[1]))
        started = []
        monkeypatch.setattr(local_run.Children, "start", lambda *a, **k: started.append(a))
        assert demo_run.main() == 1
    assert started == []
    assert "is taken" in capsys.readouterr().err


# What the README and the demo say the label service sees in the tour's cat photograph.
VARIANTS = {
    "as shipped": (lambda photo: photo, "PNG"),
    "mirrored": (lambda photo: photo.transpose(0), "PNG"),  # Image.FLIP_LEFT_RIGHT
    "saved as a JPEG at quality 90": (lambda photo: photo, "JPEG"),
    "turned by 15 degrees": (lambda photo: photo.rotate(15, expand=True), "PNG"),
    "scaled by 0.75": (lambda photo: photo.resize((338, 225), 1), "PNG"),  # Image.LANCZOS
}


@pytest.mark.parametrize("variant, cat", [
    ("as shipped", True),
    ("mirrored", True),
    ("saved as a JPEG at quality 90", False),
    ("turned by 15 degrees", False),
    ("scaled by 0.75", False),
])
def test_label_service_sees_the_cat_as_stated(variant, cat):
    import io

    import cv2
    import numpy
    from PIL import Image

    import demo_labels
    change, form = VARIANTS[variant]
    picture = io.BytesIO()
    change(Image.open(os.path.join(local_run.PHOTOS, "chelsea.png")).convert("RGB")).save(
        picture, form, **({"quality": 90} if form == "JPEG" else {}))
    gray = cv2.imdecode(numpy.frombuffer(picture.getvalue(), numpy.uint8), cv2.IMREAD_GRAYSCALE)
    assert ("Cat" in [name for name, _ in demo_labels.labels_of(gray)]) == cat
