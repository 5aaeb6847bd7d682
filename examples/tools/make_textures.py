#!/usr/bin/env python3
"""Writes the example scenes' texture images: uncompressed BMP files that we
draw ourselves (a 24-bit wood grain and an 8-bit tile pattern)."""
import math
import struct
import sys
from pathlib import Path


def bmp24(width, height, pixel):
    """pixel(x, y) -> (r, g, b) bytes; y = 0 is the bottom row."""
    row = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += bytes(row - len(line))
        data += line
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    return header + info + data


def bmp8(width, height, palette, index):
    """palette: list of (r, g, b); index(x, y) -> palette index."""
    row = (width + 3) // 4 * 4
    data = bytearray()
    for y in range(height):
        line = bytearray(index(x, y) for x in range(width))
        line += bytes(row - len(line))
        data += line
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 54 + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, 0, 0, 0,
                       len(palette), 0)
    return header + info + table + data


def wood(x, y):
    # Rings around a point off the image, wobbled a little, light and dark.
    dx, dy = x - 20.0, y + 150.0
    ring = math.sqrt(dx * dx + dy * dy) / 6.0 + 1.5 * math.sin(x / 9.0)
    t = 0.5 + 0.5 * math.sin(ring * 2.0 * math.pi)
    t = t ** 3
    r = int(196 - 90 * t)
    g = int(134 - 66 * t)
    b = int(72 - 40 * t)
    return r, g, b


def tiles(x, y):
    cell = ((x // 16) + (y // 16)) % 2
    edge = x % 16 == 0 or y % 16 == 0
    return 2 if edge else cell


def main(out):
    out = Path(out)
    (out / 'sphere').mkdir(parents=True, exist_ok=True)
    (out / 'showcase').mkdir(parents=True, exist_ok=True)
    (out / 'vases').mkdir(parents=True, exist_ok=True)
    w = bmp24(128, 128, wood)
    (out / 'sphere' / 'wood.bmp').write_bytes(w)
    (out / 'showcase' / 'wood.bmp').write_bytes(w)
    (out / 'vases' / 'wood.bmp').write_bytes(w)
    palette = [(230, 225, 210), (40, 60, 110), (150, 40, 30)]
    t = bmp8(128, 128, palette, tiles)
    (out / 'showcase' / 'tiles.bmp').write_bytes(t)
    (out / 'vases' / 'tiles.bmp').write_bytes(t)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
