#!/usr/bin/env python3
"""Makes the benchmark corpora, the same bytes on every run (seeded).

  make_corpus.py game DIR [MIB]     a game-like tree of about MIB MiB (default 512): scripts and
                                    configs (text), textures (smooth images with noise), sounds
                                    (16-bit waves), and already-compressed media (random bytes)
  make_corpus.py small DIR [COUNT]  COUNT files (default 100000) of 1 to 4 KiB of text-like data
                                    in a few hundred directories
"""
import math
import os
import random
import struct
import sys

WORDS = ("actor spawn light model sound level door key health ammo enemy player trigger "
         "script camera path node texture shader volume music effect timer score menu "
         "weapon shield armor quest dialog inventory item chest gold silver stone wood").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = "%s = %s(%d, %d) -- %s\n" % (rng.choice(WORDS), rng.choice(WORDS),
                                             rng.randrange(1000), rng.randrange(100),
                                             " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 8))))
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def texture(rng, size):
    width = 256
    rows = []
    base = bytes((x * 3 + 40) % 256 for x in range(width * 3))
    noise = rng.randbytes(width * 3 * 16)
    for y in range(max(1, size // (width * 3))):
        shift = (y * 7) % 64
        n = noise[(y % 16) * width * 3:(y % 16 + 1) * width * 3]
        row = bytes((b + shift + (c & 0x07)) & 0xFF for b, c in zip(base, n)) if y % 4 == 0 else rows[-1]
        rows.append(row)
    return b"".join(rows)[:size].ljust(size, b"\0")


def sound(rng, size):
    freq = rng.uniform(100, 2000)
    period = int(44100 / freq) or 1
    cycle = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * i / period)))
                     for i in range(period))
    wave = bytearray((cycle * (size // len(cycle) + 1))[:size])
    slots = len(range(0, size, 8))
    wave[0:size:8] = rng.randbytes(slots)
    return bytes(wave)


def game(root, mib):
    rng = random.Random(542)
    total = mib << 20
    made = 0
    count = 0
    kinds = [("Scripts", ".lua", text, 2 << 10, 200 << 10, 20),
             ("Textures", ".tga", texture, 16 << 10, 4 << 20, 40),
             ("Sounds", ".wav", sound, 8 << 10, 3 << 20, 25),
             ("Movies", ".ogv", lambda r, s: r.randbytes(s), 64 << 10, 8 << 20, 10)]
    weights = [k[5] for k in kinds]
    while made < total:
        folder, ext, make, low, high, _ = rng.choices(kinds, weights)[0]
        size = min(int(rng.lognormvariate(math.log(low * 1.5), 1.1)), high)
        size = max(size, low)
        path = os.path.join(root, folder, "area%02d" % rng.randrange(40),
                            "%s_%05d%s" % (folder.lower(), count, ext))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(make(rng, size))
        made += size
        count += 1
    print("%s: %d files, %.0f MiB" % (root, count, made / 2**20))


def small(root, count):
    rng = random.Random(100000)
    pool = text(rng, 1 << 22)
    for i in range(count):
        size = rng.randrange(1024, 4097)
        start = rng.randrange(len(pool) - size)
        path = os.path.join(root, "dir%03d" % (i % 300), "file%06d.txt" % i)
        if i < 300:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(pool[start:start + size])
    print("%s: %d files" % (root, count))


if __name__ == "__main__":
    kind, root = sys.argv[1], sys.argv[2]
    amount = int(sys.argv[3]) if len(sys.argv) > 3 else None
    if kind == "game":
        game(root, amount or 512)
    elif kind == "small":
        small(root, amount or 100000)
    else:
        sys.exit(__doc__)
