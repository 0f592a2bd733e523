"""Runs every PngSuite file through the thumbnail and grayscale stages and checks the result.

Files whose names start with "x" are corrupt and must be refused; every other file must be
accepted, and the pixels of its thumbnail, of the thumbnail's gray copy and of the file's own
gray copy must equal a reference computed here from the raw samples pypng reads (at full bit
depth, with tRNS): nearest-neighbour sampling onto a 400 x 400 canvas of premultiplied 8-bit
RGBA, and the luma of each premultiplied 16-bit pixel.

usage: pngsuite_conformance.py CONVERT_TOOL PNGSUITE_DIR WORK_DIR
"""

import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys

import png

SIZE = 400


def straight_pixels(path):
    """The picture as rows of straight (r, g, b, a) 16-bit tuples."""
    reader = png.Reader(filename=str(path))
    width, height, rows, info = reader.read()
    depth = info["bitdepth"]
    wide = lambda v: v * 65535 // ((1 << depth) - 1)
    planes = info["planes"]
    key = info.get("transparent")
    if key is not None and not isinstance(key, tuple):
        key = (key,)
    if key is not None:
        # Unused high bits of the key are masked (ISO/IEC 15948 11.3.2.1).
        key = tuple(k & ((1 << depth) - 1) for k in key)
    palette = None
    if reader.color_type == 3:  # a PLTE in a truecolour file is only a suggestion
        palette = [
            (e[0] * 257, e[1] * 257, e[2] * 257, (e[3] if len(e) == 4 else 255) * 257)
            for e in info["palette"]
        ]
    picture = []
    for row in rows:
        out = []
        for x in range(width):
            s = tuple(row[x * planes:(x + 1) * planes])
            if palette is not None:
                out.append(palette[s[0]] if s[0] < len(palette) else (0, 0, 0, 65535))
            elif planes == 1:
                g = wide(s[0])
                out.append((g, g, g, 0 if key == s else 65535))
            elif planes == 2:
                g = wide(s[0])
                out.append((g, g, g, wide(s[1])))
            elif planes == 3:
                out.append((wide(s[0]), wide(s[1]), wide(s[2]), 0 if key == s else 65535))
            else:
                out.append(tuple(wide(v) for v in s))
        picture.append(out)
    return width, height, picture


def premultiplied_high_bytes(p):
    r, g, b, a = p
    return tuple((c * a // 65535) >> 8 for c in (r, g, b)) + (a >> 8,)


def stored_sample(c, a):
    """The straight 8-bit sample the thumbnail file stores for canvas colour c at alpha a."""
    if a == 255:
        return c
    if a == 0:
        return 0
    return c * 65535 // a // 256


def expected_thumbnail(path):
    """(colour type, rows of straight RGBA bytes as stored in the thumbnail file)."""
    width, height, picture = straight_pixels(path)
    columns = [(2 * d + 1) * width // (2 * SIZE) for d in range(SIZE)]
    canvas_rows = {}
    for sy in sorted({(2 * d + 1) * height // (2 * SIZE) for d in range(SIZE)}):
        cache = {}
        row = []
        for sx in columns:
            if sx not in cache:
                r, g, b, a = premultiplied_high_bytes(picture[sy][sx])
                cache[sx] = (stored_sample(r, a), stored_sample(g, a), stored_sample(b, a), a)
            row.append(cache[sx])
        canvas_rows[sy] = row
    rows = [canvas_rows[(2 * d + 1) * height // (2 * SIZE)] for d in range(SIZE)]
    opaque = all(p[3] == 255 for row in canvas_rows.values() for p in row)
    return (2 if opaque else 6), rows


def gray_of_premultiplied(p):
    """The luma of a straight 16-bit pixel once premultiplied."""
    r, g, b, a = p
    r, g, b = (c * a // 65535 for c in (r, g, b))
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 24


def gray_of_stored(p):
    return gray_of_premultiplied(tuple(v * 257 for v in p))


def read_output(path, size=(SIZE, SIZE)):
    """(colour type, rows of pixel tuples) of an 8-bit PNG the stages wrote."""
    width, height, rows, info = png.Reader(filename=str(path)).read()
    assert (width, height, info["bitdepth"]) == size + (8,), (width, height, info)
    planes = info["planes"]
    colour_type = {1: 0, 3: 2, 4: 6}[planes]
    pixels = [[tuple(row[x * planes:(x + 1) * planes]) for x in range(width)] for row in rows]
    return colour_type, pixels


def check(tool, source, work):
    """An error text, or None when the file behaved as it should."""
    thumbnail = work / (source.stem + "-thumb.png")
    gray = work / (source.stem + "-gray.png")
    own_gray = work / (source.stem + "-own-gray.png")
    run = subprocess.run([tool, str(source), str(thumbnail), str(gray), str(own_gray)],
                         capture_output=True, text=True, timeout=60)
    if source.name.startswith("x"):
        if run.returncode != 1 or "failed: " not in run.stdout:
            return f"{source.name}: corrupt file accepted ({run.returncode}, {run.stdout!r})"
        return None
    if run.returncode != 0:
        return f"{source.name}: refused: {run.stdout.strip()} {run.stderr.strip()}"

    colour_type, want = expected_thumbnail(source)
    got_type, got = read_output(thumbnail)
    if got_type != colour_type:
        return f"{source.name}: thumbnail colour type {got_type}, want {colour_type}"
    want_pixels = want if colour_type == 6 else [[p[:3] for p in row] for row in want]
    for dy in range(SIZE):
        if got[dy] != want_pixels[dy]:
            dx = next(x for x in range(SIZE) if got[dy][x] != want_pixels[dy][x])
            return (f"{source.name}: thumbnail pixel ({dx}, {dy}) is {got[dy][dx]}, "
                    f"want {want_pixels[dy][dx]}")

    gray_type, gray_got = read_output(gray)
    if gray_type != 0:
        return f"{source.name}: gray copy colour type {gray_type}"
    for dy in range(SIZE):
        gray_want = [(gray_of_stored(p),) for p in want[dy]]
        if gray_got[dy] != gray_want:
            dx = next(x for x in range(SIZE) if gray_got[dy][x] != gray_want[x])
            return f"{source.name}: gray pixel ({dx}, {dy}) is {gray_got[dy][dx]}, want {gray_want[dx]}"

    width, height, picture = straight_pixels(source)
    own_type, own_got = read_output(own_gray, (width, height))
    if own_type != 0:
        return f"{source.name}: own gray copy colour type {own_type}"
    for y in range(height):
        own_want = [(gray_of_premultiplied(p),) for p in picture[y]]
        if own_got[y] != own_want:
            x = next(x for x in range(width) if own_got[y][x] != own_want[x])
            return f"{source.name}: own gray pixel ({x}, {y}) is {own_got[y][x]}, want {own_want[x]}"
    return None


def main():
    tool, suite, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    # The stages replace only files they wrote themselves, so each run starts with no files.
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    files = sorted(suite.glob("*.png"))
    assert len(files) > 150, f"only {len(files)} files in {suite}"
    with concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
        failures = [f for f in pool.map(check, [tool] * len(files), files, [work] * len(files)) if f]
    for failure in failures:
        print(failure)
    print(f"{len(files) - len(failures)} of {len(files)} files as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
