#!/usr/bin/env python3
"""Draws data/sample.png, the bundled sample image: a few flat shapes on a
light background and one anti-aliased curve band, 400 x 300, RGB 8-bit.
Flat shapes are hard-edged; the curve is supersampled 4 x 4 for its edges."""
import math, struct, zlib, pathlib

W, H = 400, 300
BG = (246, 243, 235)
RED, BLUE, YELLOW, GREEN = (205, 52, 45), (38, 84, 160), (240, 190, 40), (40, 130, 80)

def flat_colour(x, y):
    # Rectangle, disc and triangle, hard-edged (sampled at pixel centres).
    cx, cy = x + 0.5, y + 0.5
    if (cx - 300) ** 2 + (cy - 90) ** 2 <= 55 ** 2:
        return BLUE
    if 40 <= cx <= 170 and 40 <= cy <= 140:
        return RED
    # Triangle with corners (60, 270), (180, 270), (120, 170).
    def side(ax, ay, bx, by):
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    d1, d2, d3 = side(60, 270, 180, 270), side(180, 270, 120, 170), side(120, 170, 60, 270)
    if (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0):
        return YELLOW
    return BG

def in_curve(px, py):
    # A sine band from x = 200 to 380 around y = 220.
    if not 200 <= px <= 380:
        return False
    centre = 220 + 35 * math.sin((px - 200) / 180 * 2 * math.pi)
    return abs(py - centre) <= 9

rows = bytearray()
for y in range(H):
    rows.append(0)  # filter type None
    for x in range(W):
        base = flat_colour(x, y)
        hits = sum(in_curve(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
        t = hits / 16
        rows += bytes(round(b * (1 - t) + g * t) for b, g in zip(base, GREEN))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
pathlib.Path(__file__).with_name("sample.png").write_bytes(png)
