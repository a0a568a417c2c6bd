#!/usr/bin/env python3
"""Draws the sample overlay graphics in resources/Graphics: a cream frame with a
thin dark line around a transparent window and a wider band at the bottom, one
landscape (1200 x 800) and one portrait (800 x 1200). Run it again after changing
the look; the PNGs are committed."""
import os
import struct
import zlib

CREAM = (246, 240, 226, 255)
LINE = (70, 60, 50, 255)
CLEAR = (0, 0, 0, 0)


def frame(width, height, border, band):
    left, top, right, bottom = border, border, width - border, height - band
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            inside = left <= x < right and top <= y < bottom
            near = left - 2 <= x < right + 2 and top - 2 <= y < bottom + 2
            row += bytes(CLEAR if inside else LINE if near else CREAM)
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Graphics")
os.makedirs(here, exist_ok=True)
write_png(os.path.join(here, "secondary_LS.png"), 1200, 800, frame(1200, 800, 40, 120))
write_png(os.path.join(here, "secondary_PRT.png"), 800, 1200, frame(800, 1200, 40, 160))
