#!/usr/bin/env python3
"""Writes resources/kezsfx.bmp, the picture beside the start and licence dialogs' text
areas: a vertical blue gradient with a simple parcel drawn near the bottom. The file is
an 8-bit run-length-encoded bitmap, which keeps it to a few kilobytes in the module."""
import struct
import sys

WIDTH, HEIGHT = 92, 276
TOP, BOTTOM = (24, 48, 104), (64, 132, 196)   # RGB of the first and last row
GRADIENT = 200                                 # palette entries used by the gradient
WHITE, SHADE = 250, 251                        # palette entries of the parcel


def palette():
    entries = []
    for i in range(256):
        if i < GRADIENT:
            t = i / (GRADIENT - 1)
            rgb = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
        elif i == WHITE:
            rgb = (240, 244, 250)
        elif i == SHADE:
            rgb = (150, 180, 220)
        else:
            rgb = (0, 0, 0)
        entries.append(bytes((rgb[2], rgb[1], rgb[0], 0)))
    return b"".join(entries)


def row_pixels(y):
    """Pixels of row y counted from the top."""
    row = [y * (GRADIENT - 1) // (HEIGHT - 1)] * WIDTH
    # A parcel: a square box with a band across it, 44 pixels wide, near the bottom.
    left, right, top, bottom = 24, 68, 200, 244
    if top <= y <= bottom:
        for x in range(left, right + 1):
            edge = y in (top, bottom) or x in (left, right)
            band = abs(x - (left + right) // 2) <= 2 or abs(y - (top + bottom) // 2) <= 2
            if edge or band:
                row[x] = WHITE
            elif (x - left) + (y - top) < 6:
                row[x] = SHADE
    return row


def encode(rows):
    out = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and row[x + run] == row[x] and run < 255:
                run += 1
            out += bytes((run, row[x]))
            x += run
        out += b"\x00\x00"          # end of line
    out += b"\x00\x01"              # end of bitmap
    return bytes(out)


def main(path):
    rows = [row_pixels(y) for y in range(HEIGHT)][::-1]   # bottom-up
    data = encode(rows)
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    pal = palette()
    offset = 14 + len(header) + len(pal)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(file_header + header + pal + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/kezsfx.bmp")
