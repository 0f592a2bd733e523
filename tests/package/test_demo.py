"""The tour of scripts/demo (the README's main command), run on build/bootstrap: the astronaut is
stored, the cat is refused by the OpenCV label service, the text file fails, and the two stored
PNGs are copied out."""

import os
import struct
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import demo_run  # noqa: E402


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", data[:16]
    return struct.unpack(">II", data[16:24])


def test_tour_stores_the_photograph_refuses_the_cat_and_fails_the_text(tmp_path, monkeypatch,
                                                                        capsys):
    monkeypatch.setattr(demo_run, "BOOTSTRAP",
                        os.environ.get("BOOTSTRAP") or os.path.join(ROOT, "build", "bootstrap"))
    monkeypatch.setattr(demo_run, "OUT", str(tmp_path / "out"))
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
    # An empty PATH: had it gone on to install or build, it could not have found apt-get,
    # cmake or python.
    run = subprocess.run(["/bin/bash", DEMO, *args], capture_output=True, text=True,
                         env={"PATH": str(tmp_path)}, timeout=30)
    assert run.returncode == 2, run
    assert run.stdout == ""
    (line,) = run.stderr.splitlines()
    assert line.startswith(message), line
