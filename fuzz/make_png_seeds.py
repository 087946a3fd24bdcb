#!/usr/bin/env python3
"""Writes the small PNG seeds of the decoder fuzz target into fuzz/seeds:
one file per colour type, a few bit depths, both interlace methods, tRNS."""
import pathlib, struct, zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))

def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    bits = "".join(format(s, "0%db" % depth) for s in samples)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

def png(w, h, depth, color, interlace, extra=b""):
    ch = CHANNELS[color]
    top = (1 << depth) - 1
    sample = lambda x, y, c: (x * 7 + y * 13 + c * 29) % (top + 1)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = b""
    for n, (x0, y0, dx, dy) in enumerate(passes):
        cols = list(range(x0, w, dx))
        if not cols:
            continue
        for r, y in enumerate(range(y0, h, dy)):
            # Filters 0 and 2 only: a zero previous row makes "up" trivial to
            # write here, and the fuzzer mutates filter bytes anyway.
            f = (n + r) % 2 * 2 if r > 0 else 0
            line = pack([sample(x, y, c) for x in cols for c in range(ch)], depth)
            if f == 2:
                prev = pack([sample(x, y - dy, c) for x in cols for c in range(ch)], depth)
                line = bytes((a - b) & 255 for a, b in zip(line, prev))
            raw += bytes([f]) + line
    ihdr = struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

out = pathlib.Path(__file__).resolve().parent / "seeds"
out.mkdir(exist_ok=True)
seeds = {
    "png_grey1_adam7.png": png(9, 7, 1, 0, 1),
    "png_grey4_trns.png": png(6, 5, 4, 0, 0, chunk(b"tRNS", b"\x00\x03")),
    "png_grey16.png": png(4, 3, 16, 0, 0),
    "png_rgb8.png": png(8, 6, 8, 2, 0, chunk(b"tEXt", b"k\x00v")),
    "png_rgb16_trns_adam7.png": png(5, 5, 16, 2, 1, chunk(b"tRNS", b"\x00\x07\x00\x0e\x00\x15")),
    "png_indexed2_trns.png": png(7, 4, 2, 3, 0, chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x80\x40")),
    "png_indexed8_adam7.png": png(10, 9, 8, 3, 1, chunk(b"PLTE", bytes(i % 256 for i in range(768)))),
    "png_greyalpha8.png": png(3, 3, 8, 4, 0),
    "png_rgba16_adam7.png": png(6, 6, 16, 6, 1),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
