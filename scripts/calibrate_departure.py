"""The calibration of the thumbnail's departure from its faithful view on natural pictures (see
scripts/calibrate-departure): gathers photographs and artworks from the project's fixtures and
Debian's packages, adds large collages and grainy copies of them, measures every picture with
imaging_departure_tool (the function's own decoding, copy and comparison), chooses a threshold
on one half of the set and gives the crossing rate on the other.

    /usr/bin/python3 scripts/calibrate_departure.py --tool BUILD/tests/imaging/imaging_departure_tool
        [--work DIR] [--list scripts/calibration-set.txt]
"""

import argparse
import hashlib
import io
import math
import os
import random
import re
import subprocess
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Debian's packages of photographs and artworks (scripts/install-deps calibration).
PACKAGES = ("plasma-workspace-wallpapers", "mate-backgrounds", "ukui-wallpapers", "lomiri-wallpapers",
            "lomiri-wallpapers-16.04", "lomiri-wallpapers-20.04", "python3-skimage")
FIXTURES = ("tests/integration/data/chelsea.png", "tests/imaging/data/jpeg/testorig.jpg",
            "tests/imaging/data/jpeg/testimgp.jpg", "tests/imaging/data/jpeg/monkey12.jpg")
MIN_SIDE = 64           # smaller files in the packages are icons and test patterns
LARGE = 12_000_000      # pixels
COLLAGE_CELL = (2560, 1440)
GRAINY = 12             # grainy copies, as a high-ISO camera or a scanned print gives them
CAMOUFLAGE = (os.path.join(ROOT, "tests", "integration"),)


def package_pictures():
    files = []
    for package in PACKAGES:
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
        if listed.returncode != 0:
            sys.exit(f"calibrate-departure: {package} is not installed "
                     "(scripts/install-deps calibration)")
        files += [(package, line) for line in listed.stdout.splitlines()
                  if re.search(r"\.(jpe?g|png)$", line, re.I) and os.path.isfile(line)]
    return files


def gather():
    """(source, path, image size) of every distinct natural picture, smallest icons left out."""
    seen, pictures = set(), []
    candidates = [("fixture", os.path.join(ROOT, f)) for f in FIXTURES] + package_pictures()
    for source, path in candidates:
        with open(path, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        if digest in seen:
            continue
        try:
            with Image.open(path) as picture:
                size, mode = picture.size, picture.mode
        except Exception:
            continue
        if min(size) < MIN_SIDE or mode in ("1",):
            continue
        seen.add(digest)
        pictures.append((source, path, size))
    return pictures


def save(picture, path, index):
    """Alternately a JPEG at quality 90 and a PNG."""
    if index % 2 == 0:
        path += ".jpg"
        picture.convert("RGB").save(path, "JPEG", quality=90)
    else:
        path += ".png"
        picture.save(path, "PNG", compress_level=3)
    return path


def collages(pictures, work, count):
    """2 x 2 collages of four different large pictures, each cropped to 2560 x 1440 about its
    centre: 14.7 MP of natural detail each."""
    large = [p for p in pictures if p[2][0] >= COLLAGE_CELL[0] and p[2][1] >= COLLAGE_CELL[1]]
    rng = random.Random(23)
    made = []
    for index in range(count):
        group = rng.sample(large, 4)
        path = os.path.join(work, f"collage-{index:02d}")
        existing = [path + e for e in (".jpg", ".png") if os.path.exists(path + e)]
        if existing:
            made.append(("collage of " + " ".join(g[1] for g in group), existing[0]))
            continue
        whole = Image.new("RGB", (COLLAGE_CELL[0] * 2, COLLAGE_CELL[1] * 2))
        for cell, (_, source, size) in enumerate(group):
            with Image.open(source) as picture:
                left = (size[0] - COLLAGE_CELL[0]) // 2
                top = (size[1] - COLLAGE_CELL[1]) // 2
                part = picture.convert("RGB").crop((left, top, left + COLLAGE_CELL[0],
                                                    top + COLLAGE_CELL[1]))
            whole.paste(part, (cell % 2 * COLLAGE_CELL[0], cell // 2 * COLLAGE_CELL[1]))
        made.append(("collage of " + " ".join(g[1] for g in group), save(whole, path, index)))
    return made


def grainy(pictures, work):
    """Copies of photographs with strong random grain (sigma 16 levels) at their own size."""
    rng = random.Random(5)
    chosen = rng.sample([p for p in pictures if p[2][0] * p[2][1] >= 2_000_000], GRAINY)
    made = []
    for index, (_, source, _) in enumerate(chosen):
        path = os.path.join(work, f"grainy-{index:02d}")
        existing = [path + e for e in (".jpg", ".png") if os.path.exists(path + e)]
        if not existing:
            with Image.open(source) as picture:
                photo = picture.convert("RGB")
            grain = Image.effect_noise(photo.size, 16).convert("RGB")
            # effect_noise is centred on 128: adding it less 128 adds zero-mean grain.
            from PIL import ImageChops
            photo = ImageChops.subtract(ImageChops.add(photo, grain), Image.new("RGB", photo.size,
                                                                               (128,) * 3))
            existing = [save(photo, path, index)]
        made.append(("grain on " + source, existing[0]))
    return made


def measure(tool, paths):
    """{path: departure, or None where no view was made}, and the failures."""
    out = subprocess.run([tool, *paths], capture_output=True, text=True, check=True).stdout
    departures, failures = {}, []
    for line in out.splitlines():
        if line.startswith("failed: "):
            failures.append(line)
            continue
        value, _, path = line.split(" ", 2)
        departures[path] = None if value == "none" else float(value)
    return departures, failures


def half_of(path):
    return int(hashlib.sha1(os.path.basename(path).encode()).hexdigest(), 16) % 2


def distribution(values):
    ordered = sorted(values)
    def at(q):
        return ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    return (f"n {len(ordered)}, median {at(0.5):.2f}, 90% {at(0.9):.2f}, 99% {at(0.99):.2f}, "
            f"max {ordered[-1]:.2f}")


def histogram(values, width=1.0, top=16):
    bins = [0] * (top + 1)
    for v in values:
        bins[min(top, int(v / width))] += 1
    for i, n in enumerate(bins):
        label = f"{i * width:5.1f}-{(i + 1) * width:5.1f}" if i < top else f"{top * width:5.1f}+     "
        print(f"    {label} {n:4d} {'#' * n}")


def built_in_threshold():
    with open(os.path.join(ROOT, "src", "imaging", "view_departure.h")) as f:
        return float(re.search(r"kDepartureThreshold = ([0-9.]+);", f.read()).group(1))


def camouflage_departures(tool, work):
    """The departures of the tests' camouflaged pictures, for contrast."""
    sys.path.insert(0, CAMOUFLAGE[0])
    from camouflage import camouflaged
    paths = []
    for name, size, part in (("camouflage-whole", (1600, 1200), 1.0),
                             ("camouflage-quarter", (1200, 1200), 0.5),
                             ("camouflage-wide", (12000, 1200), 1.0)):
        path = os.path.join(work, name + ".png")
        if not os.path.exists(path):
            camouflaged(size, part).save(path, "PNG")
        paths.append(path)
    return measure(tool, paths)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "calibration"))
    parser.add_argument("--list", help="write the set's listing to this file")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    natural = gather()
    large = sum(1 for p in natural if p[2][0] * p[2][1] > LARGE)
    # Enough collages that a third of the set is over 12 MP.
    count = max(0, math.ceil((len(natural) + GRAINY - 3 * large) / 2))
    made = collages(natural, args.work, count) + grainy(natural, args.work)
    entries = [(source, path) for source, path, _ in natural] + made
    departures, failures = measure(args.tool, [path for _, path in entries])

    rows = []
    for source, path in entries:
        if path not in departures:
            continue
        with Image.open(path) as picture:
            size, fmt = picture.size, picture.format
        rows.append(dict(source=source, path=path, size=size, format=fmt,
                         bytes=os.path.getsize(path), departure=departures[path],
                         half=half_of(path)))
    measured = [r for r in rows if r["departure"] is not None]
    print(f"Natural pictures: {len(rows)} ({len(natural)} distinct files from the fixtures and "
          f"{', '.join(PACKAGES)}; {len(made)} collages and grainy copies made from them)")
    print(f"  over 12 MP: {sum(1 for r in rows if r['size'][0] * r['size'][1] > LARGE)}, "
          f"JPEG: {sum(1 for r in rows if r['format'] == 'JPEG')}, "
          f"PNG: {sum(1 for r in rows if r['format'] == 'PNG')}, "
          f"over 5 MiB (screened through a copy): {sum(1 for r in rows if r['bytes'] > 5_242_880)}")
    print(f"  no view made: {sum(1 for r in rows if r['departure'] is None)}; "
          f"undecodable: {len(failures)}")
    for line in failures:
        print("   ", line)

    choosing = [r["departure"] for r in measured if r["half"] == 0]
    held_out = [r["departure"] for r in measured if r["half"] == 1]
    print("\nDeparture (8-bit levels, worst 80 x 80 tile of 8 x 8 cell means):")
    print("  all:         " + distribution([r["departure"] for r in measured]))
    histogram([r["departure"] for r in measured])
    print("  choosing:    " + distribution(choosing))
    print("  held out:    " + distribution(held_out))
    for label, test in (("up to 12 MP", lambda r: r["size"][0] * r["size"][1] <= LARGE),
                        ("over 12 MP", lambda r: r["size"][0] * r["size"][1] > LARGE),
                        ("JPEG", lambda r: r["format"] == "JPEG"),
                        ("PNG", lambda r: r["format"] == "PNG")):
        heading = label + ":"
        print(f"  {heading:13s}" + distribution([r["departure"] for r in measured if test(r)]))
    print("  highest:")
    for r in sorted(measured, key=lambda r: -r["departure"])[:6]:
        print(f"    {r['departure']:6.2f} {r['size'][0]}x{r['size'][1]} {r['format']} "
              f"{os.path.basename(r['path'])} ({r['source']})")

    # Twice the largest departure of the choosing half, rounded up: the held-out half tells
    # whether that margin holds for pictures the choice never saw.
    chosen = math.ceil(2 * max(choosing))
    built_in = built_in_threshold()
    print(f"\nThreshold chosen on the choosing half: {chosen} (twice its largest departure)")
    print(f"The function's threshold (kDepartureThreshold): {built_in:g}")
    for label, threshold in (("chosen", chosen), ("function's", built_in)):
        crossing = sum(1 for d in held_out if d > threshold)
        print(f"  held-out crossing rate at the {label} threshold: {crossing} of {len(held_out)}"
              f" ({100 * crossing / len(held_out):.1f}%)")
    unmade = sum(1 for r in rows if r["departure"] is None and r["half"] == 1)
    if unmade:
        print(f"  held-out pictures screened twice for want of a view: {unmade}")

    contrast = camouflage_departures(args.tool, args.work)
    print("\nCamouflaged pictures (tests/integration/camouflage.py), for contrast:")
    for path, value in contrast.items():
        print(f"    {value:6.2f} {os.path.basename(path)}")

    if args.list:
        with open(args.list, "w") as f:
            f.write("# The natural pictures of scripts/calibrate-departure: half (0 chooses the\n"
                    "# threshold, 1 is held out), size, format, departure, and where each comes\n"
                    "# from (a file of a Debian package or a fixture, or made from them).\n")
            for r in sorted(rows, key=lambda r: (r["source"], r["path"])):
                where = os.path.relpath(r["path"], ROOT) if r["source"] == "fixture" else r["path"]
                if r["path"].startswith(args.work):
                    where = os.path.basename(r["path"])
                value = "none" if r["departure"] is None else f"{r['departure']:.2f}"
                f.write(f"{r['half']} {r['size'][0]}x{r['size'][1]} {r['format']} {value} "
                        f"{r['source']}: {where}\n")


if __name__ == "__main__":
    main()
