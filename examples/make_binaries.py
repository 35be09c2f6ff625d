#!/usr/bin/env python3
"""Makes the small binary files of the example tree (run from this folder).

Maps/Level1/Sky.tga   an 8x8 true-colour TGA image, a blue gradient
Textures/Bricks.tga   an 8x8 TGA image, a brick pattern
Music/Theme.mpd       an MPD file: 1.5 seconds as a little-endian float, then the
                      bytes of a (silent, made-up) music stream
Sound/Effects.bnk     a sound bank: a small header and three blocks of 8-bit samples
"""
import math
import struct


def tga(path, pixel):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 8, 8, 24, 0)
    body = bytes(b for y in range(8) for x in range(8) for b in pixel(x, y))
    with open(path, "wb") as out:
        out.write(header + body)


tga("game/Maps/Level1/Sky.tga", lambda x, y: (255 - y * 12, 160 - y * 8, 60))
tga("game/Textures/Bricks.tga",
    lambda x, y: (40, 60, 170) if (y % 4 == 3 or (x + (y // 4) * 4) % 8 == 7) else (60, 90, 200))

with open("game/Music/Theme.mpd", "wb") as out:
    out.write(struct.pack("<f", 1.5))
    out.write(b"\xff\xfb\x90\x64" + bytes(413) * 3)

with open("game/Sound/Effects.bnk", "wb") as out:
    blocks = [bytes(int(128 + 100 * math.sin(i * f / 8.0)) for i in range(200)) for f in (1, 2, 3)]
    out.write(b"BANK" + struct.pack("<I", len(blocks)))
    for block in blocks:
        out.write(struct.pack("<I", len(block)) + block)
