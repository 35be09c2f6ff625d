#!/usr/bin/env python3
"""Makes hostile SDF images for bench/hostile_readers.sh: archives that are small on disk but
would cost a naive reader the square of their size.

  make_hostile_archives.py deep-a DEPTH OUT      layout A, directories nested DEPTH deep
  make_hostile_archives.py overlap-a COUNT OUT   layout A, COUNT empty directories whose blocks
                                                 all run to the end of a 10 MB file
  make_hostile_archives.py shared-a COUNT OUT    layout A, COUNT files on one 1 MiB data block
  make_hostile_archives.py deep-b DEPTH OUT      layout B (word key 0x12345678, byte key 0x5A),
                                                 directories nested DEPTH deep
  make_hostile_archives.py shared-b COUNT OUT    layout B, COUNT files on one 1 MiB run of data

Previous archives for a rebuild: each writes into the directory OUT a tree to pack and, as
OUT/Game0.SDF, the archive that `sdf pack Game` run in OUT replaces.
  make_hostile_archives.py rebuild-zeros MIB OUT     one file of MIB MiB of zeros (1024: some
                                                     1 MB of archive); the tree is one 10-byte file
  make_hostile_archives.py rebuild-deep DEPTH OUT    directories nested DEPTH deep with a file
                                                     beside each, every name 255 bytes long
  make_hostile_archives.py rebuild-samelen COUNT OUT COUNT files of 40 bytes; the tree has them
                                                     all at their paths, all changed
  make_hostile_archives.py rebuild-mixed COUNT OUT   COUNT files whose blocks are genuine
                                                     level-9 streams where a sample of 8 evenly
                                                     spread blocks would look, another
                                                     deflater's streams elsewhere
"""
import os
import struct
import sys
import zlib

ARCHIVE_KEY = 0x5D3A9C17
WORD_KEY = 0x12345678
BYTE_KEY = 0x5A


def rolling_xor(data, seed, xor_tail):
    data = bytearray(data)
    key, remaining, at = seed, len(data), 0
    while remaining > 3:
        (word,) = struct.unpack_from("<I", data, at)
        struct.pack_into("<I", data, at, word ^ key)
        turn = key & 31
        key = (((key >> turn) | (key << (32 - turn))) & 0xFFFFFFFF) ^ (remaining & 0xFFFFFFFF)
        at += 4
        remaining -= 4
    if xor_tail:
        for j in range(remaining):
            data[at + j] ^= (key >> (8 * j)) & 0xFF
    return bytes(data)


def scramble_a(data):
    return rolling_xor(data, (len(data) ^ ARCHIVE_KEY) & 0xFFFFFFFF, False)


def block_a(records):
    """A directory block of (size, offset, flags, name) records."""
    table = b""
    body = b""
    start = 4 * len(records)
    for size, offset, flags, name in records:
        table += struct.pack("<I", start + len(body))
        body += struct.pack("<IIB", size, offset, flags) + name + b"\0"
    body = table + body
    return scramble_a(struct.pack("<I", len(body))) + scramble_a(body)


def archive_a(root_count, blocks, tail=b""):
    body = b"".join(blocks) + tail
    total = 12 + len(body)
    return b"RYS\x07" + struct.pack("<I", total) + scramble_a(struct.pack("<I", root_count)) + body


def deep_a(depth):
    blocks = []
    at = 12
    for level in range(depth):
        last = level == depth - 1
        blocks.append(None)
        blocks[-1] = at
        at += 4 + 15  # one record with a one-letter name
    end = at + 4 + 15
    out = []
    for level, start in enumerate(blocks):
        out.append(block_a([(1, start + 19, 1, b"D")]))
    out.append(block_a([(0, end, 0, b"F")]))
    return archive_a(1, out)


def overlap_a(count):
    size = 10 * 1000 * 1000
    records = [(0, 0, 1, b"E%d" % i) for i in range(count)]
    root_len = 4 * count + sum(10 + len(r[3]) for r in records)
    first = 12 + 4 + root_len
    # Every directory's block starts 4 bytes after the previous one; its length word says it
    # runs to the end of the file.
    records = [(0, first + 4 * i, 1, r[3]) for i, r in enumerate(records)]
    root = block_a(records)
    words = b""
    for i in range(count):
        start = first + 4 * i
        words += scramble_a(struct.pack("<I", size - start - 4))
    pad = size - 12 - len(root) - len(words)
    return archive_a(count, [root, words], b"\0" * pad)


def shared_a(count):
    data = 1 << 20
    records = [(data, 0, 0, b"F%d" % i) for i in range(count)]
    root_len = 4 * count + sum(10 + len(r[3]) for r in records)
    first = 12 + 4 + root_len
    records = [(data, first, 0, r[3]) for r in records]
    return archive_a(count, [block_a(records)], b"x" * data)


def unit_b(data, offset):
    return rolling_xor(data, WORD_KEY ^ offset, True)


def deep_b(depth):
    image = bytearray(b"SDFB")
    image += unit_b(struct.pack("<I", 1), 4)
    at = 8
    for level in range(depth + 1):
        last = level == depth
        table_at, record_at = at, at + 4
        image += unit_b(struct.pack("<I", record_at), table_at)
        name = b"F" if last else b"D"
        image += unit_b(bytes([len(name)]), record_at)
        image += unit_b(name, record_at + 1)
        next_at = record_at + 1 + len(name) + 9
        group = struct.pack("<IIB", 0 if last else 1, next_at, 0 if last else 1)
        image += unit_b(group, record_at + 2)
        at = next_at
    return bytes(image)


def shared_b(count):
    data = 1 << 20
    table_at = 8
    records_at = table_at + 4 * count
    names = [b"F%d" % i for i in range(count)]
    offsets, at = [], records_at
    for name in names:
        offsets.append(at)
        at += 1 + len(name) + 9
    data_at = at
    image = bytearray(b"SDFB") + unit_b(struct.pack("<I", count), 4)
    image += unit_b(b"".join(struct.pack("<I", o) for o in offsets), table_at)
    for name, record_at in zip(names, offsets):
        image += unit_b(bytes([len(name)]), record_at)
        image += unit_b(name, record_at + 1)
        image += unit_b(struct.pack("<IIB", data, data_at, 0), record_at + 1 + len(name))
    image += bytes((0x41 ^ BYTE_KEY ^ ((data_at + i) & 0xFF)) for i in range(data))
    return bytes(image)


def packed_6(data, foreign=False):
    """The data block of archive type 6: a packed block (compress2 level 9, or another
    deflater's stream of the same bytes), then scrambled whole."""
    if foreign:
        z = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_FILTERED)
        stream = z.compress(data) + z.flush()
    else:
        stream = zlib.compress(data, 9)
    return scramble_a(struct.pack("<I", len(data)) + stream)


def archive_6(tree):
    """A type 6 archive of `tree`, a nested dict: name -> bytes (a file's stored block) or
    dict (a directory). Entries are written in the order given, directories breadth first as
    the writer creates them."""
    blocks = []  # (dict, records) in block order
    queue = [tree]
    while queue:
        directory = queue.pop(0)
        blocks.append(directory)
        queue.extend(v for v in directory.values() if isinstance(v, dict))
    lengths = [4 * len(d) + sum(10 + len(name) for name in d) for d in blocks]
    starts, at = [], 12
    for length in lengths:
        starts.append(at)
        at += 4 + length
    index = {id(d): i for i, d in enumerate(blocks)}
    data, data_at = [], at
    encoded = []
    for d in blocks:
        records = []
        for name, value in d.items():
            if isinstance(value, dict):
                records.append((len(value), starts[index[id(value)]], 1, name))
            else:
                records.append((len(value), data_at, 0, name))
                data.append(value)
                data_at += len(value)
        encoded.append(block_a(records))
    body = b"".join(encoded) + b"".join(data)
    return b"RYS\xc7" + struct.pack("<I", 12 + len(body)) + scramble_a(
        struct.pack("<I", len(tree))) + body


def write_tree(out, files):
    for path, content in files:
        full = os.path.join(out, path)
        os.makedirs(os.path.dirname(full) or out, exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def rebuild_zeros(mib, out):
    write_tree(out, [("small.txt", b"0123456789")])
    return archive_6({b"ZEROS.BIN": packed_6(bytes(mib << 20))})


def rebuild_deep(depth, out):
    write_tree(out, [("small.txt", b"0123456789")])
    block = packed_6(b"a file at every level")
    tree = top = {}
    for level in range(depth):
        tree[b"F" * 255] = block
        child = {}
        tree[b"D" * 254 + b"%d" % (level % 10)] = child
        tree = child
    tree[b"F" * 255] = block
    return archive_6(top)


def rebuild_samelen(count, out):
    names = ["f%06d.dat" % i for i in range(count)]
    old = {}
    for i, name in enumerate(names):
        old[name.upper().encode()] = packed_6(b"%-39d\n" % i)
    write_tree(out, [(os.path.join("d", name), b"%-39d!" % i) for i, name in enumerate(names)])
    return archive_6({b"D": old})


def repetitive_text(seed, size):
    import random
    r = random.Random(seed)
    text = []
    length = 0
    while length < size:
        piece = "entry %d = %d%s" % (r.randrange(500), r.randrange(97), "; " if r.randrange(3) else "\n")
        text.append(piece)
        length += len(piece)
    return "".join(text).encode()


def rebuild_mixed(count, out):
    files = [("t%04d.txt" % i, repetitive_text(i, 3000 + 997 * (i % 50))) for i in range(count)]
    write_tree(out, files)
    sampled = {k * count // min(count, 8) for k in range(min(count, 8))}
    tree = {}
    for i, (name, content) in enumerate(files):
        tree[name.upper().encode()] = packed_6(content, foreign=i not in sampled)
    return archive_6(tree)


def main():
    kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rebuild = {"rebuild-zeros": rebuild_zeros, "rebuild-deep": rebuild_deep,
               "rebuild-samelen": rebuild_samelen, "rebuild-mixed": rebuild_mixed}
    if kind in rebuild:
        os.makedirs(out, exist_ok=True)
        image = rebuild[kind](n, out)
        with open(os.path.join(out, "Game0.SDF"), "wb") as f:
            f.write(image)
        return
    make = {"deep-a": deep_a, "overlap-a": overlap_a, "shared-a": shared_a, "deep-b": deep_b, "shared-b": shared_b}
    with open(out, "wb") as f:
        f.write(make[kind](n))


if __name__ == "__main__":
    main()
