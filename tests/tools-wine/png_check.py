#!/usr/bin/env python3
"""Checks a PNG written by tamsell-inspect --dump.

    png_check.py FILE WxH [X,Y,RRGGBB ...] [--tolerance N]

Passes (exit 0) when the picture has that size, every alpha is 255 and each
listed pixel has that colour (within --tolerance, default 0). Reads 8-bit
RGBA PNGs, the kind the tool writes, with the standard's five row filters.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            if depth != 8 or colour != 6:
                raise ValueError('not 8-bit RGBA')
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def main(argv):
    tolerance = 0
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == '--tolerance':
            tolerance = int(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    path, size = args[0], args[1]
    width, height, rows = read_png(path)
    want_w, want_h = (int(v) for v in size.split('x'))
    ok = True
    if (width, height) != (want_w, want_h):
        print('size %dx%d, expected %s' % (width, height, size))
        return 1
    if any(row[i] != 255 for row in rows for i in range(3, width * 4, 4)):
        print('an alpha byte is not 255')
        ok = False
    for wanted in args[2:]:
        x, y, colour = wanted.split(',')
        x, y = int(x), int(y)
        want = bytes.fromhex(colour)
        got = rows[y][x * 4:x * 4 + 3]
        if any(abs(g - w) > tolerance for g, w in zip(got, want)):
            print('pixel %d,%d is %s, expected %s' % (x, y, got.hex().upper(), colour))
            ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
