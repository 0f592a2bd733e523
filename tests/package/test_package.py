"""Checks the Lambda packages that scripts/package builds (build/<arch>/function.zip).

Run by scripts/test after scripts/package; PACKAGE_ZIPS (paths joined by ':') names the zips,
else every build/<arch>/function.zip that exists is checked (and none is a failure).

- Every ELF file in a zip needs nothing the provided.al2023 runtime lacks: no glibc symbol
  version above 2.34, no libstdc++ (linked statically), no libgcc_s version newer than its
  GCC 11, and no library that is neither in the zip nor glibc's own nor libgcc_s.so.1.
- Each zip, unpacked into an empty folder outside the build tree, serves one whole
  invocation (the stand-in Runtime API, a local picture server, the Rekognition stand-in and
  Swift's S3 API), and every shared object its process maps comes from that folder or from
  glibc and libgcc_s (so a library missing from the zip cannot hide behind the build machine's
  copy). The arm64 bootstrap runs under qemu-aarch64-static.
"""

import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness import FAKES_DIR, Bootstrap, RuntimeApi, runtime_env  # noqa: E402

sys.path.insert(0, FAKES_DIR)
from origin import Origin  # noqa: E402
from rekognition import Rekognition  # noqa: E402
from swift_s3 import swift_s3  # noqa: E402,F401  (the session-wide server fixture)

GLIBC_MAX = (2, 34)  # Amazon Linux 2023
GCC_MAX = (11,)  # its libgcc_s.so.1 comes from GCC 11
# glibc's own libraries (libresolv included: Debian's libcurl links it) and libgcc_s.
TARGET_LIBRARIES = re.compile(
    r"^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libresolv\.so\.2|"
    r"libutil\.so\.1|ld-linux-x86-64\.so\.2|ld-linux-aarch64\.so\.1|libgcc_s\.so\.1)$")
# The arm64 glibc is the multiarch libc6:arm64 in /lib/aarch64-linux-gnu, which qemu finds by
# itself: with "-L /usr/aarch64-linux-gnu" (the cross toolchain's copy) QEMU 7.2 hangs in the
# guest's first pthread_create, and the function starts a thread for its picture work.
QEMU = ["qemu-aarch64-static"]
PICTURE = os.path.join(ROOT, "tests", "imaging", "data", "pngsuite", "basn6a08.png")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _zips():
    listed = os.environ.get("PACKAGE_ZIPS")
    if listed:
        return listed.split(":")
    found = [os.path.join(ROOT, "build", arch, "function.zip") for arch in ("x86_64", "arm64")]
    return [z for z in found if os.path.exists(z)] or ["(no build/<arch>/function.zip)"]


ZIPS = _zips()


def _arch(path):
    with open(path, "rb") as f:
        header = f.read(20)
    machine = int.from_bytes(header[18:20], "little")
    return {62: "x86_64", 183: "arm64"}[machine]


def _readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def dynamic_entries(path):
    """(tag, value) pairs of the dynamic section, e.g. ("NEEDED", "libc.so.6")."""
    entries = []
    for line in _readelf("-d", path).splitlines():
        m = re.match(r"\s*0x[0-9a-f]+ \((\w+)\)\s+.*?\[(.*)\]", line)
        if m:
            entries.append((m.group(1), m.group(2)))
    return entries


def version_needs(path):
    """{library: [version names]} from the ELF's version-needs section."""
    needs, current = {}, None
    for line in _readelf("-V", path).splitlines():
        if line.startswith("Version"):  # a section's heading: definitions are not needs
            current = None
        m = re.search(r"File: (\S+)", line)
        if m:
            current = needs.setdefault(m.group(1), [])
            continue
        m = re.search(r"Name: (\S+)", line)
        if m and current is not None:
            current.append(m.group(1))
    return needs


def _version(name, prefix):
    return tuple(int(p) for p in name[len(prefix):].split("."))


@pytest.fixture(scope="module", params=ZIPS, ids=lambda z: os.path.basename(os.path.dirname(z)))
def unpacked(request):
    """The zip's files in a fresh folder outside the build tree (and outside /tmp, which the
    harness replaces with a private tmpfs)."""
    folder = tempfile.mkdtemp(prefix="function-zip-", dir="/var/tmp")
    try:
        with zipfile.ZipFile(request.param) as z:
            z.extractall(folder)
            modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
        for name, mode in modes.items():
            os.chmod(os.path.join(folder, name), mode & 0o777)
        yield folder, modes
    finally:
        shutil.rmtree(folder)


def _elf_files(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def test_bootstrap_is_an_executable_elf_at_the_root(unpacked):
    folder, modes = unpacked
    assert modes.get("bootstrap", 0) & 0o111, "bootstrap is not executable in the zip"
    with open(os.path.join(folder, "bootstrap"), "rb") as f:
        assert f.read(4) == b"\x7fELF", "bootstrap is not an ELF file (a shell trampoline?)"
    assert set(modes) <= {"bootstrap"} | {n for n in modes if n.startswith("lib/")}, modes


def test_every_elf_needs_only_the_zip_glibc_234_and_libgcc_s(unpacked):
    folder, _ = unpacked
    bundled = set(os.listdir(os.path.join(folder, "lib"))) if os.path.isdir(
        os.path.join(folder, "lib")) else set()
    faults = []
    for path in _elf_files(folder):
        name = os.path.relpath(path, folder)
        entries = dynamic_entries(path)
        for tag, value in entries:
            if tag == "NEEDED" and value not in bundled and not TARGET_LIBRARIES.match(value):
                faults.append(f"{name} needs {value}, which is neither in the zip nor the target's")
            if tag == "RPATH":
                faults.append(f"{name} has a DT_RPATH {value}")
        runpaths = [v for t, v in entries if t == "RUNPATH"]
        expected = ["$ORIGIN/lib"] if name == "bootstrap" else ["$ORIGIN"]
        if runpaths != expected and any(t == "NEEDED" and v in bundled for t, v in entries):
            faults.append(f"{name} has RUNPATH {runpaths}, wants {expected}")
        for library, versions in version_needs(path).items():
            for v in versions:
                if v.startswith("GLIBC_") and v[6:7].isdigit() and _version(v, "GLIBC_") > GLIBC_MAX:
                    faults.append(f"{name} needs {v} from {library}")
                if v.startswith("GCC_") and _version(v, "GCC_")[:1] > GCC_MAX:
                    faults.append(f"{name} needs {v} from {library}")
                if v.startswith(("GLIBCXX_", "CXXABI_")):
                    faults.append(f"{name} needs {v} from {library} (libstdc++ is to be static)")
    assert not faults, "\n".join(faults)


def _mapped_objects(pid):
    paths = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and ".so" in os.path.basename(fields[5].strip()):
                paths.add(fields[5].strip())
    return paths


_buckets = itertools.count(1)


def test_unpacked_zip_does_a_whole_invocation_with_its_own_libraries(unpacked, swift_s3):
    folder, _ = unpacked
    program = os.path.join(folder, "bootstrap")
    command = (QEMU if _arch(program) == "arm64" else []) + [program]
    bucket = "package-%d" % next(_buckets)
    swift_s3.create_bucket(bucket)
    with open(PICTURE, "rb") as f:
        picture = f.read()
    with RuntimeApi() as api, Origin() as origin, \
            Rekognition(access_key=swift_s3.info["access_key"],
                        secret_key=swift_s3.info["secret_key"]) as rek, \
            Bootstrap(runtime_env(api, AWS_ENDPOINT_URL_REKOGNITION=rek.url, **swift_s3.env()),
                      command=command) as proc:
        api.wait_next_count(1, timeout=60)
        foreign = sorted(p for p in _mapped_objects(proc.pid)
                         if not p.startswith(folder + "/")
                         and not TARGET_LIBRARIES.match(os.path.basename(p)))
        assert not foreign, f"loaded from outside the package: {foreign}"
        api.add_event({"Image": origin.serve("/pictures/dog.png", picture), "Bucket": bucket},
                      request_id="package-1")
        post = api.wait_posts(1, timeout=120)[0]
        assert (post.kind, post.request_id, post.json()) == \
            ("response", "package-1", "Done: dog.png"), (post.body, proc.stdout, proc.stderr)
        # A 32-pixel picture is under DetectLabels' 80-pixel minimum side, so it is screened
        # through a JPEG copy: both codecs of the package were used.
        assert len(rek.requests) == 1 and rek.requests[0].image[:3] == b"\xff\xd8\xff"
    stored = swift_s3.objects(bucket)
    assert sorted(stored) == ["dog.png-gray.png", "dog.png-thumb.png"]
    assert all(body.startswith(PNG_SIGNATURE) for body in stored.values())
