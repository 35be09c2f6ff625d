#!/usr/bin/env python3
"""Writes bundlesmith.ico, the Windows program's icon: the crate of make_icon.py at 32x32 and
16x16 pixels in 16 colours (4 bits per pixel, a palette, and a mask for the transparent parts).

Run from this folder: python3 make_ico.py  (writes bundlesmith.ico)
"""
import struct

from make_icon import TRANSPARENT, crate_pixel

SIZES = (32, 16)


def palette_of(sizes):
    colours = []
    for size in sizes:
        for y in range(size):
            for x in range(size):
                rgba = crate_pixel(x, y, size)
                if rgba[3] and rgba[:3] not in colours:
                    colours.append(rgba[:3])
    # Index 0 is black: what the transparent pixels hold under their mask.
    colours = [(0, 0, 0)] + [c for c in colours if c != (0, 0, 0)]
    if len(colours) > 16:
        raise SystemExit("the crate has more than 16 colours")
    return colours + [(0, 0, 0)] * (16 - len(colours))


def image(size, palette):
    """One icon image: header, palette, 4-bit colour rows and 1-bit mask rows, bottom-up."""
    colour_row = (size * 4 + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    colours, mask = b"", b""
    for y in reversed(range(size)):
        nibbles, bits = [], []
        for x in range(size):
            rgba = crate_pixel(x, y, size)
            transparent = rgba == TRANSPARENT or rgba[3] == 0
            nibbles.append(0 if transparent else palette.index(rgba[:3]))
            bits.append(1 if transparent else 0)
        row = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        colours += row.ljust(colour_row, b"\0")
        row = bytes(sum(bit << (7 - j) for j, bit in enumerate(bits[i:i + 8]))
                    for i in range(0, size, 8))
        mask += row.ljust(mask_row, b"\0")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(colours) + len(mask),
                         0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + table + colours + mask


def main():
    palette = palette_of(SIZES)
    images = [image(size, palette) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open("bundlesmith.ico", "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
