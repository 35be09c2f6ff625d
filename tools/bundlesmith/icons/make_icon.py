#!/usr/bin/env python3
"""Draws the application icon, a strapped wooden crate, at the sizes of SIZES in pixels.

Run from this folder: python3 make_icon.py  (writes bundlesmith-SIZE.png for each size)
Plain Python: the PNG is written by hand with zlib, so nothing else is needed.
"""
import struct
import zlib

SIZES = (16, 32, 48, 64, 128, 256)

TRANSPARENT = (0, 0, 0, 0)
OUTLINE = (74, 44, 16, 255)
WOOD = (205, 142, 66, 255)
WOOD_DARK = (160, 100, 38, 255)
WOOD_LIGHT = (231, 181, 110, 255)
STRAP = (40, 96, 200, 255)
STRAP_DARK = (24, 60, 140, 255)


def crate_pixel(x, y, size):
    """Colour of pixel (x, y) of an icon `size` pixels wide, from shapes in 0..1 units."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    # The lines are one pixel wide up to 32 pixels, then grow with the icon.
    edge = max(1.0, size / 32) / size
    left, right, top, bottom = 0.09, 0.91, 0.16, 0.91
    if not (left <= u <= right and top <= v <= bottom):
        return TRANSPARENT
    if u < left + edge or u > right - edge or v < top + edge or v > bottom - edge:
        return OUTLINE
    # The lid: a lighter band along the top.
    if v < top + 0.14:
        return WOOD_LIGHT if v > top + 1.5 * edge else OUTLINE
    if abs(v - (top + 0.14)) < edge:
        return OUTLINE
    # The strap across the middle, with a buckle.
    if abs(u - 0.5) < 0.09:
        if abs(u - 0.5) > 0.09 - edge:
            return STRAP_DARK
        if abs(v - 0.62) < 0.08:
            return STRAP_DARK if abs(v - 0.62) > 0.08 - 1.2 * edge else WOOD_LIGHT
        return STRAP
    # Planks with their seams and a diagonal brace.
    plank = int((v - top - 0.14) / 0.25)
    seam = abs(((v - top - 0.14) % 0.25)) < edge
    brace = abs((u - left) - (bottom - v) * (right - left) / (bottom - top - 0.14)) < 1.2 * edge
    if seam or brace:
        return WOOD_DARK
    return WOOD if plank % 2 == 0 else (196, 133, 58, 255)


def write_png(path, size):
    rows = b""
    for y in range(size):
        rows += b"\x00" + b"".join(bytes(crate_pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    for size in SIZES:
        write_png(f"bundlesmith-{size}.png", size)
