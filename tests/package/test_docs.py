"""The README and the texts in docs/ it links to: every link between them leads to a file that
exists and to a heading that is there, and the sizing plot's data is one table, so the plot and
the table beside it show one run."""

import glob
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

TEXTS = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def prose(path):
    """The text without its indented code blocks, where a link is only text."""
    with open(path) as f:
        return "".join(line for line in f if not line.startswith("    "))


def anchors(path):
    """The fragments the headings of a Markdown file get where it is rendered: lower case,
    punctuation dropped, spaces as hyphens."""
    headings = re.findall(r"(?m)^#+ (.+)$", prose(path))
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


def links(path):
    return [target for target in re.findall(r"\]\(([^)\s]+)\)", prose(path))
            if not re.match(r"[a-z]+:", target)]


@pytest.mark.parametrize("text", TEXTS, ids=lambda p: os.path.relpath(p, ROOT))
def test_links_lead_to_files_and_headings_that_exist(text):
    for target in links(text):
        name, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(text), name)) if name else text
        assert os.path.exists(linked), target
        if fragment:
            assert fragment in anchors(linked), target


def test_the_sizing_text_holds_one_table_of_every_memory_setting():
    # scripts/figures.py draws the plot from every line of docs/sizing.md that starts with "|",
    # so a second table there (an earlier run's, say) would be drawn into the plot of this one.
    with open(os.path.join(ROOT, "docs", "sizing.md")) as f:
        rows = [line.split("|")[1].strip() for line in f if line.startswith("|")]
    assert rows[0] == "memory"
    assert rows[2:] == ["128 MB", "256 MB", "512 MB", "1,024 MB", "1,769 MB"]
