#!/usr/bin/env python3
"""Writes the raw RGBA bytes of an uncompressed 8-bit TIFF made by tiff2rgba.

Usage: tiff_reference.py IN.tif OUT.rgba
Prints "width height" on success. Only the layout tiff2rgba writes is read:
one directory, contiguous 8-bit samples, 3 or 4 per pixel, strips, no compression.
"""
import struct
import sys


def main():
    data = open(sys.argv[1], 'rb').read()
    e = '<' if data[:2] == b'II' else '>'
    (off,) = struct.unpack(e + 'I', data[4:8])
    (count,) = struct.unpack(e + 'H', data[off:off + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4}
    fields = {}
    for i in range(count):
        tag, typ, n = struct.unpack(e + 'HHI', data[off + 2 + 12 * i: off + 10 + 12 * i])
        size = sizes.get(typ, 8) * n
        at = off + 10 + 12 * i if size <= 4 else struct.unpack(e + 'I', data[off + 10 + 12 * i: off + 14 + 12 * i])[0]
        fmt = {1: 'B', 2: 'B', 3: 'H', 4: 'I'}.get(typ)
        if fmt:
            fields[tag] = list(struct.unpack(e + fmt * n, data[at: at + sizes[typ] * n]))
    w, h = fields[256][0], fields[257][0]
    spp = fields.get(277, [1])[0]
    assert fields.get(259, [1])[0] == 1 and fields.get(258, [8])[0] == 8 and spp in (3, 4)
    raw = b''.join(data[o:o + c] for o, c in zip(fields[273], fields[279]))
    raw = raw[: w * h * spp]
    if spp == 3:
        raw = b''.join(raw[i:i + 3] + b'\xff' for i in range(0, len(raw), 3))
    open(sys.argv[2], 'wb').write(raw)
    print(w, h)


main()
