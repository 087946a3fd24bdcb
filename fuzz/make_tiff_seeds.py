#!/usr/bin/env python3
"""Writes the hand-made TIFF fuzz seeds: layouts tiffcp cannot produce
(NeXT, ThunderScan, Modified Huffman with 16-bit alignment, the floating-point
predictor, orientation, 16-bit grey partial tiles)."""
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')


def tiff(entries, data, big=False):
    """entries: (tag, type, [values]); data: strip bytes placed after the header.
    Tags 273/324 get the data offset written in."""
    e = '>' if big else '<'
    out = bytearray(b'MM\0*' if big else b'II*\0')
    ifd = 8 + len(data)
    out += struct.pack(e + 'I', ifd) + data
    extra = bytearray()
    extra_at = ifd + 2 + 12 * len(entries) + 4
    out += struct.pack(e + 'H', len(entries))
    fmt = {3: 'H', 4: 'I', 7: 'B'}
    for tag, typ, values in sorted(entries):
        raw = b''.join(struct.pack(e + fmt[typ], v) for v in values)
        out += struct.pack(e + 'HHI', tag, typ, len(values))
        if len(raw) <= 4:
            out += raw.ljust(4, b'\0')
        else:
            out += struct.pack(e + 'I', extra_at + len(extra))
            extra += raw
    out += struct.pack(e + 'I', 0) + extra
    return bytes(out)


def strip(w, h, spp, bps, photometric, comp, data, more=(), big=False):
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bps] * spp), (259, 3, [comp]), (262, 3, [photometric]),
               (273, 4, [8]), (277, 3, [spp]), (279, 4, [len(data)])] + list(more)
    return tiff(entries, data, big)


def write(name, content):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(content)


# NeXT 2-bit: a literal row, a span row and a run row of 8 pixels.
write('tiff-next.tif', strip(8, 3, 1, 2, 1, 32766, bytes([0, 0x1B, 0xE4, 64, 0, 1, 0, 1, 0x55, 0xC3, 0x45])))
# ThunderScan 4-bit: raw, deltas and runs over two rows of 6 pixels.
write('tiff-thunderscan.tif', strip(6, 2, 1, 4, 1, 32809, bytes([0xC8, 0x5B, 0x9E, 0x01, 0xC2, 0x05])))
# Modified Huffman rows of 5 pixels (white 3, black 2), byte and word aligned.
write('tiff-mh.tif', strip(5, 2, 1, 1, 0, 2, bytes([0x8C, 0x8C])))
write('tiff-mh-word.tif', strip(5, 2, 1, 1, 0, 32771, bytes([0x8C, 0, 0x8C, 0])))
# Floating-point predictor on two 32-bit float samples per row, big-endian.
planes = bytes([0x3F, 0x3F, 0x80, 0x00, 0, 0, 0, 0]) * 2
deltas = bytearray()
for r in range(2):
    row = planes[8 * r: 8 * r + 8]
    deltas += bytes([row[0]] + [(row[i] - row[i - 1]) & 255 for i in range(1, 8)])
write('tiff-float-predictor.tif',
      strip(2, 2, 1, 32, 1, 8, zlib.compress(bytes(deltas)), [(317, 3, [3]), (339, 3, [3])], big=True))
# Orientation 6 on a 3 x 2 RGB strip.
write('tiff-orientation.tif', strip(3, 2, 3, 8, 2, 1, bytes(range(18)), [(274, 3, [6])]))
# 16-bit grey, 20 x 2 in two 16 x 16 tiles.
tile = bytes(16 * 16 * 2)
entries = [(256, 4, [20]), (257, 4, [2]), (258, 3, [16]), (262, 3, [1]), (322, 4, [16]), (323, 4, [16]),
           (324, 4, [8, 8 + len(tile)]), (325, 4, [len(tile), len(tile)])]
write('tiff-grey16-tiles.tif', tiff(entries, tile + bytes([i & 255 for i in range(len(tile))])))

# Small files claiming 30000 x 30000 pixels whose data ends early: the decoder
# must refuse each with its codec's sentence, never reserving the claim.
side = 30000


def lzw_literals(count):
    """count 9-bit literal codes, most significant bit first."""
    bits = ''.join(format((k * 37) % 256, '09b') for k in range(count))
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


write('tiff-huge-lzw.tif', strip(side, side, 3, 8, 2, 5, lzw_literals(90)))
write('tiff-huge-uncompressed.tif', strip(side, side, 3, 8, 2, 1, bytes([1]) * 200))
write('tiff-huge-packbits.tif', strip(side, side, 1, 8, 1, 32773, bytes([0x81, 7, 0x81, 7])))
write('tiff-huge-g4.tif', strip(side, side, 1, 1, 0, 4, bytes([0xFF, 0xFF])))
write('tiff-huge-next.tif', strip(side, side, 1, 2, 1, 32766, bytes([0xC5])))
write('tiff-huge-thunderscan.tif', strip(side, side, 1, 4, 1, 32809, bytes([0xC1, 0xC2])))
# One row of 60 million 64-bit float RGB pixels in three planes, deflated
# with the floating-point predictor; each plane inflates to 4096 bytes.
packed = zlib.compress(bytes(4096))
entries = [(256, 4, [60000000]), (257, 4, [1]), (258, 3, [64] * 3), (259, 3, [8]), (262, 3, [2]), (273, 4, [8] * 3),
           (277, 3, [3]), (279, 4, [len(packed)] * 3), (284, 3, [2]), (317, 3, [3]), (339, 3, [3])]
write('tiff-huge-float-planar.tif', tiff(entries, packed))
# 4096 x 4096 LZW RGB tiles, every one sharing the first tile's short data.
codes = lzw_literals(90)
tiles = ((side + 4095) // 4096) ** 2
entries = [(256, 4, [side]), (257, 4, [side]), (258, 3, [8] * 3), (259, 3, [5]), (262, 3, [2]), (277, 3, [3]),
           (322, 4, [4096]), (323, 4, [4096]), (324, 4, [8] * tiles), (325, 4, [len(codes)] * tiles)]
write('tiff-huge-lzw-tiles.tif', tiff(entries, codes))
