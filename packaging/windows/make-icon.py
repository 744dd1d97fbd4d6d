#!/usr/bin/env python3
"""Draws the programs' icon (krna5rwsync.ico): two arrows chasing each other round a
blue disc, the sign of a sync, at 16, 24, 32, 48, 64 and 256 pixels, each a PNG entry
of one .ico file (Windows Vista and later read PNG entries at every size).

    python3 packaging/windows/make-icon.py packaging/windows/krna5rwsync.ico

Made from nothing but this script (no drawing program, no image library), so the icon
can be drawn again exactly the same on any machine."""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BLUE = (0x1F, 0x5F, 0xA8)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(size, inside, samples=4):
    """Anti-aliased coverage (0..1) of each pixel by the shape inside(x, y) in [-1, 1]^2."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = ((px + (sx + 0.5) / samples) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / samples) / size) * 2 - 1
                    hits += inside(x, y)
            row.append(hits / (samples * samples))
        rows.append(row)
    return rows


def disc(x, y):
    return x * x + y * y <= 0.96 * 0.96


def arrows(x, y):
    r = math.hypot(x, y)
    a = math.atan2(y, x) % math.pi  # the same half-turn twice: two arrows
    # A ring of two arcs, each ending in an arrow head.
    band = 0.44 <= r <= 0.64 and 0.35 <= a <= 2.55
    # The head: a triangle past the arc's end, pointing along the turn.
    t = a - 2.55
    head = 0 <= t <= 0.55 and abs(r - 0.54) <= 0.22 * (1 - t / 0.55)
    return band or head


def png(size):
    back = coverage(size, disc)
    fore = coverage(size, arrows)
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter type: none
        for x in range(size):
            f = fore[y][x]
            rgb = [round(BLUE[i] * (1 - f) + WHITE[i] * f) for i in range(3)]
            alpha = round(255 * max(back[y][x], f))
            raw += bytes(rgb) + bytes([alpha])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def main():
    images = [png(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
