"""Makes the seeds of the picture work's fuzz target and the damaged seeds of the decoders'
targets, anew, from pictures drawn here (Debian's python3-pil and python3-png):

    /usr/bin/python3 fuzz/picture_seeds.py

fuzz/corpus/picture_work/ (all of it): one control byte, then a picture file. An odd control
byte has the file count as over 5,242,880 bytes, so it is screened through a copy whatever its
length; an even one leaves the size rule to the file's real length. Pictures of every class:
within the service's limits (baseline and progressive JPEG, gray JPEG, PNG in colour, gray,
palette, 16 bits and with alpha, interlaced), counted as over 5 MB, with a side over 10,000
pixels and with a side under 80, camouflaged (the thumbnail's pixels another picture than the
whole), and frames of no lines; each one whole, cut at three points of its compressed pixels,
with a run of them zeroed and with a run of 0xFF bytes (in a PNG with the chunk's CRC made anew,
so the damage reaches the inflater).

fuzz/corpus/jpeg/, png/ and image/: the files named damaged-* (the others are the codecs' and
PngSuite's own test pictures): the same damage done to pictures within the limits.

fuzz/corpus/png_differential/ (all of it but the crash-* inputs its runs found): the picture
work's PNG seeds of every class, whole and damaged, without the control byte (the target is
seeded with PngSuite and png/ as well).

Every seed stays within libFuzzer's default -max_len of 4,096 bytes (the fuzz targets set none),
which a larger seed would raise for the whole run.
"""

import io
import os
import sys

import png
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))

from camouflage import camouflaged, with_dnl, without_lines  # noqa: E402
from damage import cut, overwritten  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
MAX_LEN = 4096
OVER_5_MB, AS_IS = b"\x01", b"\x00"


def drawing(size):
    """A gradient along the long side with a few shapes on it (not on a strip a few pixels
    high, where they would cost a block each): edges and colour for the decoders, and few bytes
    once compressed."""
    w, h = size
    along = Image.linear_gradient("L").rotate(90 if w >= h else 0).resize(size, Image.BILINEAR)
    back = along.transpose(Image.FLIP_LEFT_RIGHT if w >= h else Image.FLIP_TOP_BOTTOM)
    picture = Image.merge("RGB", (along, back, Image.new("L", size, 100)))
    if min(size) < 32:
        return picture
    draw = ImageDraw.Draw(picture)
    draw.ellipse((w // 8, h // 8, w // 2, h * 7 // 8), fill=(230, 40, 20))
    draw.rectangle((w * 5 // 8, h // 4, w * 7 // 8, h * 3 // 4), outline=(10, 10, 200), width=2)
    draw.line((0, h - 1, w - 1, 0), fill=(255, 255, 255), width=1)
    return picture


def with_alpha(picture):
    w, h = picture.size
    # Four levels of opacity in bands: rows repeat, which keeps unfiltered (pypng's) files small.
    alpha = Image.linear_gradient("L").resize((w, h)).point(lambda v: 255 - v // 64 * 80)
    return Image.merge("RGBA", (*picture.split(), alpha))


def pil(picture, fmt, **options):
    out = io.BytesIO()
    picture.save(out, fmt, **options)
    return out.getvalue()


def jpeg(picture, **options):
    return pil(picture, "JPEG", quality=options.pop("quality", 60), optimize=True, **options)


def pypng(picture, *, bitdepth=8, interlace=False):
    """A PNG written by pypng, which writes what Pillow does not: interlaced, 16 bits."""
    mode = picture.mode
    planes = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}[mode]
    w, h = picture.size
    data = picture.tobytes()
    rows = []
    for y in range(h):
        row = data[y * w * planes:(y + 1) * w * planes]
        rows.append([v * 257 for v in row] if bitdepth == 16 else row)
    writer = png.Writer(w, h, greyscale=mode in ("L", "LA"), alpha=mode in ("LA", "RGBA"),
                        bitdepth=bitdepth, interlace=interlace, compression=9)
    out = io.BytesIO()
    writer.write(out, rows)
    return out.getvalue()


def palette(picture, colours=16):
    return picture.quantize(colours)


# name: picture file; names say the class and the picture.
def pictures():
    within, wide, tall, low, tiny = (96, 80), (10200, 8), (8, 10200), (600, 60), (76, 36)
    d = {size: drawing(size) for size in (within, wide, tall, low, tiny, (10001, 4))}
    return {
        "within-jpeg-baseline-420": (AS_IS, jpeg(d[within])),
        "within-jpeg-baseline-444": (AS_IS, jpeg(d[within], subsampling="4:4:4")),
        "within-jpeg-progressive": (AS_IS, jpeg(d[within], progressive=True)),
        "within-jpeg-gray": (AS_IS, jpeg(d[within].convert("L"))),
        "within-png-rgb": (AS_IS, pil(d[within], "PNG", optimize=True)),
        "within-png-interlaced": (AS_IS, pypng(d[within], interlace=True)),
        "within-png-gray": (AS_IS, pil(d[within].convert("L"), "PNG", optimize=True)),
        "within-png-palette": (AS_IS, pil(palette(d[within]), "PNG", optimize=True)),
        "within-png-rgb16": (AS_IS, pypng(d[within], bitdepth=16)),
        "within-png-gray-alpha": (AS_IS, pil(with_alpha(d[within]).convert("LA"), "PNG",
                                              optimize=True)),
        "within-png-rgba": (AS_IS, pil(with_alpha(d[within]), "PNG", optimize=True)),
        "within-png-rgba16-interlaced": (AS_IS, pypng(with_alpha(d[within]), bitdepth=16,
                                                      interlace=True)),
        "over5mb-jpeg-baseline": (OVER_5_MB, jpeg(d[within])),
        "over5mb-jpeg-progressive": (OVER_5_MB, jpeg(d[within], progressive=True)),
        "over5mb-png-rgb": (OVER_5_MB, pil(d[within], "PNG", optimize=True)),
        "over5mb-png-interlaced": (OVER_5_MB, pypng(d[within], interlace=True)),
        "over5mb-png-palette-alpha": (OVER_5_MB, pil(palette(with_alpha(d[within])), "PNG")),
        "over5mb-wide-jpeg": (OVER_5_MB, jpeg(d[wide], progressive=True)),
        "wide-jpeg-baseline": (AS_IS, jpeg(d[wide], quality=30)),
        "wide-jpeg-progressive": (AS_IS, jpeg(d[wide], progressive=True)),
        "wide-jpeg-tall": (AS_IS, jpeg(d[tall], progressive=True)),
        "wide-png-rgb": (AS_IS, pil(d[wide], "PNG", optimize=True)),
        "wide-png-tall": (AS_IS, pil(d[tall], "PNG", optimize=True)),
        "wide-png-interlaced-gray": (AS_IS, pypng(d[(10001, 4)].convert("L"), interlace=True)),
        "low-jpeg-600x60": (AS_IS, jpeg(d[low])),
        "low-jpeg-76x36-progressive": (AS_IS, jpeg(d[tiny], progressive=True)),
        "low-jpeg-gray": (AS_IS, jpeg(d[tiny].convert("L"))),
        "low-png-600x60": (AS_IS, pil(d[low], "PNG", optimize=True)),
        "low-png-76x36-palette": (AS_IS, pil(palette(d[tiny]), "PNG", optimize=True)),
        "low-png-76x36-interlaced": (AS_IS, pypng(d[tiny], interlace=True)),
        "low-png-1x1": (AS_IS, pil(Image.new("RGB", (1, 1), (9, 99, 199)), "PNG")),
        # A thumbnail that shows another picture than the whole (in four colours, to stay small).
        "camouflage-png-whole": (AS_IS, pil(camouflaged((1200, 400)).quantize(4), "PNG",
                                            optimize=True)),
        "camouflage-png-quarter": (AS_IS, pil(camouflaged((800, 800), part=0.5).quantize(4),
                                              "PNG", optimize=True)),
        "over5mb-camouflage-png": (OVER_5_MB, pil(camouflaged((1200, 400)).quantize(4), "PNG",
                                                  optimize=True)),
        # Copied from its block means at a reduction of 2, which the faithful view shares.
        "over5mb-jpeg-reduced": (OVER_5_MB, jpeg(Image.linear_gradient("L").rotate(90).resize(
            (1921, 160)), quality=20)),
        "empty-jpeg-no-lines": (AS_IS, without_lines(jpeg(d[within]))),
        "empty-jpeg-dnl": (AS_IS, with_dnl(jpeg(drawing((64, 16))), 16)),
    }


DAMAGES = {
    "cut-10": lambda data: cut(data, 0.1),
    "cut-50": lambda data: cut(data, 0.5),
    "cut-90": lambda data: cut(data, 0.9),
    "zeroed": lambda data: overwritten(data, 0.4, 64),
    "ff-run": lambda data: overwritten(data, 0.6, 16, 0xFF),
}


# The picture work's seeds the decoding-by-signature target gets damaged copies of (the JPEG
# and PNG targets get those of every JPEG and PNG within the limits).
IMAGE_SEEDS = ("within-jpeg-baseline-420", "within-jpeg-progressive", "within-png-rgb",
               "within-png-interlaced")


def damaged(data):
    yield "", data
    for name, damage in DAMAGES.items():
        yield "-" + name, damage(data)


def write(directory, name, data):
    assert len(data) <= MAX_LEN, f"{name} is {len(data)} bytes, over {MAX_LEN}"
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    work = os.path.join(CORPUS, "picture_work")
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    made = pictures()
    for name, (control, data) in made.items():
        for suffix, variant in damaged(data):
            write(work, name + suffix, control + variant)

    differential = os.path.join(CORPUS, "png_differential")
    os.makedirs(differential, exist_ok=True)
    for name in os.listdir(differential):
        if not name.startswith("crash-"):
            os.remove(os.path.join(differential, name))
    for name, (_, data) in made.items():
        if "-png-" in name:
            for suffix, variant in damaged(data):
                write(differential, name + suffix, variant)

    decoder_seeds = {"jpeg": [n for n in made if n.startswith("within-jpeg-")],
                     "png": [n for n in made if n.startswith("within-png-")],
                     "image": IMAGE_SEEDS}
    for target, names in decoder_seeds.items():
        directory = os.path.join(CORPUS, target)
        for name in os.listdir(directory):
            if name.startswith("damaged-"):
                os.remove(os.path.join(directory, name))
        for name in names:
            for suffix, variant in damaged(made[name][1]):
                if suffix:
                    write(directory, "damaged-" + name[len("within-"):] + suffix, variant)

if __name__ == "__main__":
    main()
