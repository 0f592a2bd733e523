"""The tour of scripts/demo (the README's main command), run on build/bootstrap: the astronaut is
stored, the cat is refused by the OpenCV label service, the text file fails, and the two stored
PNGs are copied out."""

import os
import struct
import sys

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
    passed, refused, failed = out.split("invoking the function: ")[1:]
    assert "answer: Done: astronaut.png" in passed, out
    assert "log | [Cat Animal Pet]" not in passed
    assert "answer: The image cannot be published." in refused, out
    assert "log | [Cat Animal Pet]" in refused
    assert "error (ImageError): image: unknown format" in failed, out
    assert "log | Resize failed: image: unknown format" in failed
    folder = tmp_path / "out" / "demo-pictures"
    assert sorted(os.listdir(folder)) == ["astronaut.png-gray.png", "astronaut.png-thumb.png"]
    for name in os.listdir(folder):
        assert png_size((folder / name).read_bytes()) == (400, 400), name
