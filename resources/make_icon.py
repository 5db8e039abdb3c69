#!/usr/bin/env python3
"""Writes resources/kezsfx.ico, the module's icon: a parcel (a square box with a band
across it) on a blue tile with a top-to-bottom gradient, drawn for each size the system
asks for (16, 20, 24, 32, 48 and 256 pixels) instead of being scaled from one. Every
image is stored PNG-compressed, which keeps all six to a few kilobytes in the module."""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 48, 256)
TOP, BOTTOM = (24, 48, 104), (64, 132, 196)
WHITE = (240, 244, 250)


def pixel(x, y, n):
    """RGBA of pixel (x, y) of the n x n image."""
    corner = max(1, n // 8)
    # Rounded corners: outside a quarter circle in each corner is transparent.
    cx = min(x, n - 1 - x)
    cy = min(y, n - 1 - y)
    if cx < corner and cy < corner and (corner - cx - 0.5) ** 2 + (corner - cy - 0.5) ** 2 > corner ** 2:
        return (0, 0, 0, 0)
    t = y / (n - 1)
    rgb = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
    line = max(1, n // 16)
    left, right = n * 3 // 16, n - 1 - n * 3 // 16
    top, bottom = left, right
    if left <= x <= right and top <= y <= bottom:
        edge = x - left < line or right - x < line or y - top < line or bottom - y < line
        mid = (left + right) / 2
        band = abs(x - mid) < line or abs(y - mid) < line
        if edge or band:
            rgb = WHITE
    return rgb + (255,)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def png(n):
    """The n x n image as an indexed-colour PNG (the tile uses few colours), each row
    with the filter that leaves the smallest differences."""
    rows = [[pixel(x, y, n) for x in range(n)] for y in range(n)]
    colours = sorted({p for row in rows for p in row})
    assert len(colours) <= 256
    index = {c: i for i, c in enumerate(colours)}
    raw = bytearray()
    prev = [0] * n
    for row in rows:
        line = [index[p] for p in row]
        best = None
        for f in range(5):
            out = bytearray([f])
            for x, v in enumerate(line):
                a = line[x - 1] if x else 0
                b = prev[x]
                c = prev[x - 1] if x else 0
                predicted = (0, a, b, (a + b) // 2, paeth(a, b, c))[f]
                out.append((v - predicted) & 255)
            cost = sum(v if v < 128 else 256 - v for v in out[1:])
            if best is None or cost < best[0]:
                best = (cost, out)
        raw += best[1]
        prev = line

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", n, n, 8, 3, 0, 0, 0)
    palette = b"".join(bytes(c[:3]) for c in colours)
    alpha = bytes(c[3] for c in colours)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) + chunk(b"tRNS", alpha) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main(path):
    images = [png(n) for n in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(SIZES)))
    offset = 6 + 16 * len(SIZES)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/kezsfx.ico")
