"""Damaged PNG and JPEG files: cut short, or with a run of their compressed pixel data
overwritten. Used by the integration tests and by fuzz/picture_seeds.py.

    pixel_data(data) -> (start, end)        the compressed pixels: a JPEG's entropy-coded data
                                            from its first scan to the end of image, a PNG's
                                            IDAT chunks from the first one's data to the last
                                            one's end
    cut(data, fraction) -> bytes            the file up to that fraction of its pixel data
    overwritten(data, fraction, run, fill=0) -> bytes
                                            `run` bytes of the pixel data from that fraction on
                                            set to `fill`; in a PNG the run lies in the data
                                            of the IDAT chunk there (or the next one) and its
                                            CRC is made anew, so the damage reaches the
                                            inflater rather than the CRC check
"""

import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _png_chunks(data):
    """(type, offset of the data, length) of each chunk."""
    at = len(PNG_SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, at + 8, length
        at += 12 + length


def _jpeg_scan_start(data):
    """Offset of the first byte after the first SOS segment."""
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            raise ValueError(f"no JPEG marker at {at}")
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker == 0xDA:
            return at + 2 + length
        at += 2 + length
    raise ValueError("no scan in the JPEG")


def pixel_data(data):
    if data.startswith(PNG_SIGNATURE):
        idats = [(start, start + length) for kind, start, length in _png_chunks(data)
                 if kind == b"IDAT"]
        if not idats:
            raise ValueError("no IDAT in the PNG")
        return idats[0][0], idats[-1][1]
    if data.startswith(b"\xff\xd8"):
        return _jpeg_scan_start(data), len(data) - 2
    raise ValueError("neither PNG nor JPEG")


def _at(data, fraction):
    start, end = pixel_data(data)
    return start + int((end - start) * fraction)


def cut(data, fraction):
    return data[:_at(data, fraction)]


def overwritten(data, fraction, run, fill=0):
    at = _at(data, fraction)
    damaged = bytearray(data)
    if not data.startswith(PNG_SIGNATURE):
        damaged[at:at + run] = bytes([fill]) * len(damaged[at:at + run])
        return bytes(damaged)
    for kind, start, length in _png_chunks(data):
        if kind == b"IDAT" and at < start + length:
            at = max(at, start)
            end = min(at + run, start + length)
            damaged[at:end] = bytes([fill]) * (end - at)
            crc = zlib.crc32(damaged[start - 4:start + length])
            damaged[start + length:start + length + 4] = struct.pack(">I", crc)
            return bytes(damaged)
    raise ValueError("no IDAT data there")
