#!/usr/bin/env python3
"""Writes the sample document's BMP images (run from this folder). Each image's pixels
follow a formula the reader's tests check again:
  mono1.bmp     1 bit, 40 x 30, bottom-up: black where (x // 10 + y // 10) is odd
  logo8.bmp     8 bits, 64 x 48, bottom-up, 16-entry palette: index (x // 4) % 16
  photo24.bmp   24 bits, 96 x 64, top-down: red 2x, green 3y, blue 128
  pattern8.bmp  8 bits, 8 x 8, bottom-up, 2-entry palette: index 1 on the diagonal"""
import struct


def write(name, width, height, bpp, palette, pixel, top_down):
    stride = (width * bpp + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            v = pixel(x, y)
            if bpp == 1:
                row[x // 8] |= v << (7 - x % 8)
            elif bpp == 8:
                row[x] = v
            else:
                row[3 * x:3 * x + 3] = bytes((v[2], v[1], v[0]))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    off = 14 + 40 + len(pal)
    image = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bpp, 0, len(image),
                       23622, 23622, len(palette), 0)
    head = struct.pack("<2sIHHI", b"BM", off + len(image), 0, 0, off)
    with open(name, "wb") as f:
        f.write(head + info + pal + image)


write("mono1.bmp", 40, 30, 1, [(255, 255, 255), (0, 0, 0)], lambda x, y: (x // 10 + y // 10) % 2, False)
write("logo8.bmp", 64, 48, 8, [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)],
      lambda x, y: (x // 4) % 16, False)
write("photo24.bmp", 96, 64, 24, [], lambda x, y: (2 * x, 3 * y, 128), True)
write("pattern8.bmp", 8, 8, 8, [(255, 255, 255), (0, 96, 192)], lambda x, y: 1 if x == y else 0, False)
