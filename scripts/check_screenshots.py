#!/usr/bin/env python3
"""Checks window screenshots: each named PNG exists, has the window's size
and is not a single flat colour. Decodes the PNG itself (8-bit RGB or RGBA,
not interlaced, as Qt writes a window grab) so that no image library is
needed.

Usage: check_screenshots.py FOLDER WIDTH HEIGHT NAME...
"""
import struct
import sys
import zlib
from pathlib import Path


def pixels(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(color)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError(f"unexpected PNG form: depth {depth}, colour type {color}, interlace {interlace}")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def main():
    folder, width, height = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    failures = []
    for name in sys.argv[4:]:
        path = folder / f"{name}.png"
        if not path.exists():
            failures.append(f"{path}: missing")
            continue
        try:
            w, h, channels, rows = pixels(path)
        except (ValueError, zlib.error, struct.error, TypeError) as error:
            failures.append(f"{path}: {error}")
            continue
        if (w, h) != (width, height):
            failures.append(f"{path}: {w} x {h}, expected {width} x {height}")
            continue
        colours = {row[i:i + channels] for row in rows for i in range(0, len(row), channels * 7)}
        if len(colours) < 2:
            failures.append(f"{path}: blank (one colour)")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print(f"Screenshots: {len(sys.argv) - 4} window pictures of {width} x {height} in {folder}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
