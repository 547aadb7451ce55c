#!/usr/bin/env python3
"""Draws resources/kova.ico (16, 32 and 48 pixels) from the shapes of
resources/kova.svg, for the Windows program's icon. Run it again after the
drawing changed; it needs nothing beyond Python."""
import math
import struct
import sys
import zlib

BACK, FRONT, GOLD, BROWN = (0x2F, 0x6F, 0xB3), (0x4A, 0x8F, 0xD9), (0xFF, 0xD3, 0x4D), (0x8A, 0x6A, 0x00)


def in_round_rect(x, y, x0, y0, x1, y1, r, top=True):
    """Inside the rectangle with corners rounded by r (the top ones only with `top`)."""
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r if top else y), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= w


def colour_at(x, y):
    """The colour of the drawing at (x, y) in its 64-unit frame, or None."""
    colour = None
    # The folder's back with its tab.
    if in_round_rect(x, y, 4, 10, 60, 56, 4) and (y >= 16 or x <= 24 + (y - 10)):
        colour = BACK
    if in_round_rect(x, y, 4, 22, 60, 56, 4, top=False):
        colour = FRONT
    # The padlock: body with its rim, shackle, keyhole.
    if in_round_rect(x, y, 21.25, 33.25, 42.75, 50.75, 3.25):
        colour = GOLD if in_round_rect(x, y, 22.75, 34.75, 41.25, 49.25, 1.75) else BROWN
    shackle = (near_segment(x, y, 26, 34, 26, 29, 1.5) or near_segment(x, y, 38, 34, 38, 29, 1.5)
               or (y <= 29 and abs(math.hypot(x - 32, y - 29) - 6) <= 1.5))
    if shackle or math.hypot(x - 32, y - 41) <= 2.4 or (31 <= x <= 33 and 42 <= y <= 47):
        colour = BROWN
    return colour


def render(size, samples=6):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * 64 / size, (py + (sy + 0.5) / samples) * 64 / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            row += bytes((acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // samples ** 2) if n else (0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(s, png(s, render(s))) for s in (16, 32, 48)]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(path, "wb") as out:
        out.write(header + entries + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/kova.ico")
