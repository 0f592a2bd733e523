"""scripts/lint on this tree, and on scratch copies of it with one fault each: every fault is
named by file and line."""

import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SUFFIXES = {".cpp", ".h", ".cc", ".hpp"}


def run_lint(root):
    return subprocess.run(["/usr/bin/python3", str(root / "scripts" / "lint"), str(root)],
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def scratch(tmp_path):
    """A copy of what the lint reads: the sources, .clang-format and the script."""
    for folder in ("src", "tests", "fuzz", "bench"):
        for path in (ROOT / folder).rglob("*"):
            if path.suffix in SUFFIXES and path.is_file():
                target = tmp_path / path.relative_to(ROOT)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)
    (tmp_path / "scripts").mkdir()
    shutil.copyfile(ROOT / "scripts" / "lint", tmp_path / "scripts" / "lint")
    for name in (".clang-format", "README.md", "src/layers.txt"):
        shutil.copyfile(ROOT / name, tmp_path / name)
    return tmp_path


def test_the_tree_passes():
    result = run_lint(ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


def insert_after_includes(path, text):
    """Puts `text` after the file's last #include; gives the 1-based line it starts on."""
    lines = path.read_text().split("\n")
    last = max(i for i, line in enumerate(lines) if line.startswith("#include"))
    lines[last + 1:last + 1] = text.split("\n")
    path.write_text("\n".join(lines))
    return last + 2


# (file, inserted text, the finding's words): each a fault the lint exists to catch.
FAULTS = [
    ("src/imaging/resize.cpp", '#include "aws/session.h"', "imaging includes aws/session.h"),
    ("src/aws/retry.cpp",
     "namespace {\nconst char* why(int e) { return std::strerror(e); }\n}  // namespace",
     "strerror outside src/base"),
    ("src/net/status_kind.cpp", '#include "lambda/handler.h"', "net includes lambda/handler.h"),
    ("src/net/status_kind.cpp", "#include <aws/session.h>", "net includes aws/session.h"),
    ("src/base/ascii.cpp", '#include "net/http_head.h"', "base includes net/http_head.h"),
    ("src/publication/part_plan.cpp",
     "namespace {\nvoid* handle() { return curl_easy_init(); }\n}  // namespace",
     "libcurl outside src/net"),
    ("src/aws/crypto.cpp", "#include <curl/curl.h>", "libcurl outside src/net"),
    ("src/net/status_kind.cpp",
     'namespace {\nconst char* home() { return std::getenv("HOME"); }\n}  // namespace',
     "getenv outside the environment reader"),
    ("src/lambda/runtime.cpp", "namespace {\nint   badly_spaced;\n}  // namespace",
     "not formatted as clang-format writes it"),
]


@pytest.mark.parametrize("file,text,finding", FAULTS, ids=[f[2] for f in FAULTS])
def test_a_fault_is_named_by_file_and_line(scratch, file, text, finding):
    line = insert_after_includes(scratch / file, text)
    if "\n" in text:
        line += 1  # the offending line is the function's, or the declaration's
    result = run_lint(scratch)
    assert result.returncode == 1
    assert f"{file}:{line}: {finding}" in result.stdout, result.stdout


def test_words_in_comments_and_texts_are_not_calls(scratch):
    insert_after_includes(scratch / "src/aws/retry.cpp",
                          '// strerror and getenv are named here, curl_easy_init too\n'
                          'namespace {\n'
                          '[[maybe_unused]] const char* kText = "getenv curl_free strerror";\n'
                          '}  // namespace')
    result = run_lint(scratch)
    assert "src/aws/retry.cpp" not in result.stdout, result.stdout


def test_a_system_header_named_like_a_layer_is_not_the_layers(scratch):
    line = insert_after_includes(scratch / "src/imaging/resize.cpp", "#include <net/if.h>")
    result = run_lint(scratch)
    assert f"src/imaging/resize.cpp:{line}:" not in result.stdout, result.stdout


def test_a_folder_the_map_does_not_know_is_refused(scratch):
    # Not taken for the app layer, which may include every other.
    (scratch / "src" / "extras").mkdir()
    (scratch / "src" / "extras" / "helper.cpp").write_text('#include "intake/download.h"\n')
    result = run_lint(scratch)
    assert result.returncode == 1
    assert "src/extras/helper.cpp:1: src/extras/ is no layer of the map" in result.stdout, \
        result.stdout


def test_the_map_is_the_one_the_includes_are_held_to(scratch):
    layers = scratch / "src" / "layers.txt"
    layers.write_text(layers.read_text().replace("imaging: base\n", "imaging: base net\n"))
    line = insert_after_includes(scratch / "src/imaging/resize.cpp", '#include "net/url.h"')
    result = run_lint(scratch)
    assert f"src/imaging/resize.cpp:{line}:" not in result.stdout, result.stdout
    # ... and the README's Layout table must say so too.
    assert "README.md:" in result.stdout and "the Layout table lets imaging use base; " \
        "the map (src/layers.txt) says base, net" in result.stdout, result.stdout


@pytest.mark.parametrize("damage, finding", [
    (lambda text: re.sub(r"^\| publication \|.*\n", "", text, flags=re.M),
     "README.md:1: the Layout table has no row for the layer publication"),
    (lambda text: re.sub(r"^(\| intake \|[^|]*\| )base, net, aws, imaging", r"\1base, net, aws",
                         text, flags=re.M),
     "the Layout table lets intake use base, net, aws; the map (src/layers.txt) says aws, base, "
     "imaging, net"),
    (lambda text: re.sub(r"^(\| app \|[^|]*\| )all", r"\1base", text, flags=re.M),
     "the Layout table lets app use base; the map (src/layers.txt) says all"),
], ids=["row missing", "a layer left out", "app not all"])
def test_the_readmes_layout_table_is_checked_against_the_map(scratch, damage, finding):
    readme = scratch / "README.md"
    damaged = damage(readme.read_text())
    assert damaged != readme.read_text()
    readme.write_text(damaged)
    result = run_lint(scratch)
    assert result.returncode == 1
    assert finding in result.stdout, result.stdout


def test_the_app_files_may_include_every_layer(scratch):
    line = insert_after_includes(scratch / "src/app/base_name.cpp", '#include "intake/download.h"')
    result = run_lint(scratch)
    assert f"src/app/base_name.cpp:{line}:" not in result.stdout, result.stdout


@pytest.mark.parametrize("args, status, words", [
    (["--help"], 0, "scripts/lint [ROOT]"),
    (["-x"], 2, "scripts/lint [ROOT]"),
    (["a", "b"], 2, "scripts/lint [ROOT]"),
    (["/nonexistent-tree"], 2, "holds no src/ folder"),
])
def test_arguments_that_name_no_tree_are_refused(args, status, words):
    result = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "lint"), *args],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == status, result
    assert words in result.stderr and result.stdout == ""
