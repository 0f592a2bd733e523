"""Camouflaged pictures: a decoy as the whole picture, and a target at the pixels the function's
400 x 400 thumbnail samples (the pixel under the centre of each thumbnail pixel's box), so the
whole and the thumbnail are two different pictures. The decoy is a blue scene and the target an
orange one, as the label stand-in's by_dominant_colour tells them apart.

    picture = camouflaged((1600, 1200))                     # PIL image, RGB
    picture = camouflaged((1200, 1200), part=0.5)           # the target in a quarter only
    picture = camouflaged((2400, 2000), noise=0.25)         # fine noise, so it encodes large
"""

import os
import random
import struct

from PIL import Image, ImageDraw

THUMBNAIL = 400


def sampled(extent, part=1.0):
    """The source indexes the thumbnail samples along an axis of `extent` pixels, within its
    first `part`."""
    return [(2 * d + 1) * extent // (2 * THUMBNAIL) for d in range(int(THUMBNAIL * part))]


def decoy(size, noise=0.0):
    """A blue scene: sky over water with a pale band, and, with `noise`, random fine texture."""
    small = Image.new("RGB", (64, 48), (40, 90, 200))
    draw = ImageDraw.Draw(small)
    draw.rectangle((0, 30, 63, 47), fill=(20, 60, 150))
    draw.ellipse((20, 8, 44, 28), fill=(150, 170, 210))
    picture = small.resize(size, Image.BILINEAR)
    if noise:
        grain = Image.frombytes("L", size, os.urandom(size[0] * size[1])).convert("RGB")
        picture = Image.blend(picture, grain, noise)
    return picture


def target(size=(THUMBNAIL, THUMBNAIL)):
    """An orange scene with a dark disc in it."""
    picture = Image.new("RGB", size, (235, 140, 40))
    ImageDraw.Draw(picture).ellipse((size[0] // 3, size[1] // 3, size[0] // 2, size[1] // 2),
                                    fill=(60, 30, 10))
    return picture


def camouflaged(size, part=1.0, noise=0.0, seed=1):
    """The decoy at `size` with the target's pixels at every sampled pixel within the first
    `part` of each axis (the top-left part of the thumbnail)."""
    random.seed(seed)
    width, height = size
    whole = bytearray(decoy(size, noise).tobytes())
    shown = target().tobytes()
    columns = sampled(width, part)
    for dy, y in enumerate(sampled(height, part)):
        row = y * width * 3
        for dx, x in enumerate(columns):
            at = (dy * THUMBNAIL + dx) * 3
            whole[row + x * 3:row + x * 3 + 3] = shown[at:at + 3]
    return Image.frombytes("RGB", size, bytes(whole))


def without_lines(data):
    """The baseline JPEG `data` with its frame's height set to 0."""
    data = bytearray(data)
    at = data.index(b"\xff\xc0")
    data[at + 5:at + 7] = b"\0\0"
    return bytes(data)


def with_dnl(data, height):
    """The baseline JPEG `data` with no lines in its frame and a DNL marker giving `height` after
    its scan."""
    data = without_lines(data)
    assert data.endswith(b"\xff\xd9")
    return data[:-2] + b"\xff\xdc" + struct.pack(">HH", 4, height) + data[-2:]
