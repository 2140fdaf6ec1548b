#!/usr/bin/env python3
"""Draws TovikMon's tray and program icon: a keyboard glyph, pixel-aligned at every size.

The body is dark with a light rim and light keys, so the glyph keeps its outline on light and on dark
task bars; one accent key and the accent space bar mark it as a programmable keyboard. Each size has
its own hand-chosen grid (no scaling), so the keys stay crisp down to 16 pixels.

    make_icon.py OUTPUT.ico [--png-dir DIR]
"""
import struct
import sys
import zlib

BODY = (0x2D, 0x33, 0x3B, 0xFF)
RIM = (0xC9, 0xD1, 0xD9, 0xFF)
KEY = (0xEE, 0xF2, 0xF6, 0xFF)
ACCENT = (0x1F, 0x9B, 0xD1, 0xFF)
CLEAR = (0, 0, 0, 0)

# size: columns, key rows above the space row, key size, gap, inner padding, rim width, corner cut
GRIDS = {
    16: (4, 2, 2, 1, 2, 1, 1),
    20: (5, 2, 2, 1, 2, 1, 1),
    24: (5, 2, 3, 1, 2, 1, 1),
    32: (6, 3, 3, 1, 3, 1, 2),
    48: (7, 3, 4, 2, 3, 2, 3),
}


def draw(size):
    cols, rows, key, gap, pad, rim, cut = GRIDS[size]
    width = cols * key + (cols - 1) * gap + 2 * pad
    height = (rows + 1) * key + rows * gap + 2 * pad
    x0 = (size - width) // 2
    y0 = (size - height) // 2 + (1 if size >= 32 else 0)
    pixels = [[CLEAR] * size for _ in range(size)]

    def fill(x, y, w, h, colour):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                pixels[yy][xx] = colour

    fill(x0, y0, width, height, RIM)
    fill(x0 + rim, y0 + rim, width - 2 * rim, height - 2 * rim, BODY)
    # Rounded corners: cut a small staircase out of each corner of the rim.
    for i in range(cut):
        for j in range(cut - i):
            for cx, cy in ((x0 + j, y0 + i), (x0 + width - 1 - j, y0 + i), (x0 + j, y0 + height - 1 - i),
                           (x0 + width - 1 - j, y0 + height - 1 - i)):
                pixels[cy][cx] = CLEAR

    kx, ky = x0 + pad, y0 + pad
    for r in range(rows):
        for c in range(cols):
            colour = ACCENT if (r, c) == (0, 0) else KEY
            fill(kx + c * (key + gap), ky + r * (key + gap), key, key, colour)
    sy = ky + rows * (key + gap)
    fill(kx, sy, key, key, KEY)
    fill(kx + (cols - 1) * (key + gap), sy, key, key, KEY)
    bar_x = kx + key + gap
    bar_w = (cols - 2) * key + (cols - 3) * gap
    fill(bar_x, sy, bar_w, key, ACCENT)
    return pixels


def bmp_entry(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def png(size, pixels):
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    sizes = sorted(GRIDS)
    images = [bmp_entry(s, draw(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(argv[1], "wb") as f:
        f.write(out)
    if len(argv) == 4 and argv[2] == "--png-dir":
        for s in sizes:
            with open(f"{argv[3]}/tovikmon-{s}.png", "wb") as f:
                f.write(png(s, draw(s)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
