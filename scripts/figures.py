#!/usr/bin/python3
"""The documentation's two figures, made with matplotlib from what the project's commands print:

    figures.py sheet OUT_DIR PNG     the tour's pictures beside the thumbnail and gray copy the
                                     function stored for each (OUT_DIR: scripts/demo's
                                     out/demo-pictures/)
    figures.py sizing TABLE PNG      cost per 1,000 invocations and time by memory setting, from
                                     the table `scripts/bench-road --sizing` prints
"""

import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import local_run  # noqa: E402

# The tour's pictures in its order, with what the function answered for those it stored none of.
TOUR = [("astronaut.png", None), ("rocket.jpg", None),
        ("chelsea.png", '"The image cannot be published."')]


class FigureError(Exception):
    pass


def sheet(out_dir, target):
    fig, rows = plt.subplots(len(TOUR), 3, figsize=(9, 3.3 * len(TOUR)), dpi=100,
                             gridspec_kw={"width_ratios": [1.4, 1, 1]})
    for (name, refusal), (original, thumb, gray) in zip(TOUR, rows):
        original.imshow(matplotlib.image.imread(os.path.join(local_run.PHOTOS, name)))
        original.set_title(f"{name} (the download)", fontsize=10)
        if refusal:
            for axes in (thumb, gray):
                axes.text(0.5, 0.5, f"refused:\n{refusal}\nnothing stored", ha="center",
                          va="center", fontsize=10, transform=axes.transAxes)
        else:
            for axes, suffix in ((thumb, "thumb"), (gray, "gray")):
                stored = os.path.join(out_dir, f"{name}-{suffix}.png")
                if not os.path.exists(stored):
                    raise FigureError(f"{stored} is missing: run scripts/demo first")
                picture = matplotlib.image.imread(stored)
                axes.imshow(picture, cmap="gray" if picture.ndim == 2 else None, vmin=0, vmax=1,
                            interpolation="nearest")
                axes.set_title(f"{name}-{suffix}.png", fontsize=10)
        for axes in (original, thumb, gray):
            axes.set_xticks([])
            axes.set_yticks([])
    fig.tight_layout()
    fig.savefig(target)


def read_sizing(path):
    """{photo label: [(memory MB, ms, $ x86_64, $ arm64)]} from the Markdown table."""
    with open(path) as f:
        table = [line.strip().strip("|").split("|") for line in f if line.startswith("|")]
    if len(table) < 3:
        raise FigureError(f"{path}: no table of `scripts/bench-road --sizing` in it")
    header = [cell.strip() for cell in table[0]]
    photos = [(i, cell[:-len(": ms")]) for i, cell in enumerate(header) if cell.endswith(": ms")]
    number = lambda cell: float(re.sub(r"[^0-9.]", "", cell))
    series = {label: [] for _, label in photos}
    for row in table[2:]:
        for i, label in photos:
            series[label].append((number(row[0]), number(row[i]), number(row[i + 1]),
                                  number(row[i + 2])))
    return series


def sizing(table, target):
    series = read_sizing(table)
    fig, (cost, time) = plt.subplots(1, 2, figsize=(10, 4), dpi=100)
    for (label, points), colour in zip(series.items(), ("tab:blue", "tab:orange")):
        memory = [p[0] for p in points]
        cost.plot(memory, [p[2] for p in points], "o-", color=colour, label=f"{label}, x86_64")
        cost.plot(memory, [p[3] for p in points], "o--", color=colour, label=f"{label}, arm64 (priced on the x86_64 time)")
        time.plot(memory, [p[1] for p in points], "o-", color=colour, label=label)
    for axes in (cost, time):
        axes.set_xscale("log")
        axes.set_xticks(memory, [f"{m:,.0f}" for m in memory])
        axes.minorticks_off()
        axes.set_xlabel("memory setting, MB (the CPU share grows with it)")
        axes.grid(alpha=0.3)
        axes.set_ylim(bottom=0)
        axes.legend(fontsize=8)
    cost.set_ylabel("$ per 1,000 invocations")
    cost.set_title("Cost per 1,000 invocations", fontsize=11)
    time.set_ylabel("warm invocation, median ms")
    time.set_title("Time per invocation", fontsize=11)
    fig.tight_layout()
    fig.savefig(target)


def main(argv):
    commands = {"sheet": sheet, "sizing": sizing}
    if len(argv) != 4 or argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        commands[argv[1]](argv[2], argv[3])
    except FigureError as e:
        print(f"figures: {e}", file=sys.stderr)
        return 1
    print(f"wrote {argv[3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
