#!/usr/bin/env python3
"""Writes the TrueType face fuzz target's seed: its mode byte (em height 41, upright),
then a small face of our own with three glyphs (.notdef box, space, 'A' with a
counter) and every table the engine's font loader reads, built from the TrueType
table layouts. Usage: make_ttface_seed.py OUT"""
import struct
import sys


def be16(*v):
    return struct.pack(">" + "H" * len(v), *v)


def bes16(*v):
    return struct.pack(">" + "h" * len(v), *v)


def glyph(contours):
    """A simple glyph of on-curve contours (lists of (x, y))."""
    if not contours:
        return b""
    pts = [p for c in contours for p in c]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    out = bes16(len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += be16(end)
    out += be16(0)  # no instructions
    out += bytes([0x01] * len(pts))  # on curve, 16-bit deltas
    px = py = 0
    dx, dy = b"", b""
    for x, y in pts:
        dx += bes16(x - px)
        dy += bes16(y - py)
        px, py = x, y
    out += dx + dy
    return out + (b"\0" if len(out) % 2 else b"")


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def main():
    glyphs = [
        glyph([[(50, 0), (50, 700), (450, 700), (450, 0)], [(100, 50), (400, 50), (400, 650), (100, 650)]]),
        glyph([]),
        glyph([[(0, 0), (300, 700), (600, 0)], [(200, 100), (400, 100), (300, 400)]]),
    ]
    advances = [(500, 50), (250, 0), (600, 0)]
    glyf = b"".join(glyphs)
    offsets = [0]
    for g in glyphs:
        offsets.append(offsets[-1] + len(g))
    loca = be16(*[o // 2 for o in offsets])
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                       0, 0, 600, 700, 0, 8, 2, 0, 0)
    hhea = struct.pack(">Ihhh H hhh hhh hhhh h H", 0x00010000, 800, -200, 0, 600, 0, 0, 600, 1, 0, 0,
                       0, 0, 0, 0, 0, len(glyphs))
    maxp = struct.pack(">I" + "H" * 14, 0x00010000, len(glyphs), 6, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = b"".join(struct.pack(">Hh", a, l) for a, l in advances)
    # cmap: one format-4 subtable (Windows, Unicode BMP): space -> 1, 'A' -> 2.
    segs = [(0x20, 0x20, 1), (0x41, 0x41, 2), (0xFFFF, 0xFFFF, 0)]
    n = len(segs)
    sub = be16(*[s[1] for s in segs]) + be16(0) + be16(*[s[0] for s in segs])
    sub += be16(*[(g - s[0]) & 0xFFFF if g else 1 for s, g in ((s, s[2]) for s in segs)])
    sub += be16(*[0] * n)
    fmt4 = be16(4, 14 + len(sub), 0, 2 * n, 4, 1, 2 * n - 4) + sub
    cmap = be16(0, 1) + struct.pack(">HHI", 3, 1, 12) + fmt4
    names = [(1, "KLSeed"), (2, "Regular"), (4, "KLSeed Regular"), (6, "KLSeed-Regular")]
    strings, records = b"", b""
    for nid, text in names:
        s = text.encode("utf-16-be")
        records += be16(3, 1, 0x409, nid, len(s), len(strings))
        strings += s
    name = be16(0, len(names), 6 + len(records)) + records + strings
    os2 = struct.pack(">HhHHH hhhhhhhhhh h", 4, 500, 400, 5, 0, 650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0)
    os2 += bytes(10) + struct.pack(">IIII", 1, 0, 0, 0) + b"NONE"
    os2 += struct.pack(">HHH hhh HH II hh HHH", 0x40, 0x20, 0x41, 800, -200, 0, 800, 200, 1, 0, 500, 700, 0, 0x20, 1)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {b"OS/2": os2, b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp, b"name": name, b"post": post}
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    out = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = 12 + 16 * count
    body = b""
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(out + body)
    head_at = offset + body.find(head)
    adjust = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    font[head_at + 8:head_at + 12] = struct.pack(">I", adjust)
    with open(sys.argv[1], "wb") as f:
        f.write(bytes([40]) + bytes(font))


main()
