#!/usr/bin/env python3
"""Barcode faces of the sample model, and the tables the journal recorder draws them by.

One source of bar patterns for every symbology the recorder encodes. From it this
script writes, for each face type 300..325, a TrueType face KLBAR<type>.TTF (family
name "KOLVA ...", the string of the model's table) and, for the recorder, one C++
include with the code-to-glyph table of each family and the front and back offsets
of each glyph group. Glyph codes, advances and offsets thus agree by construction.

Usage: barfonts.py --fonts DIR | --tables FILE
"""
import argparse
import os
import sys

UPEM = 1024
ASCENT = 820
DESCENT = 204

# ---------------------------------------------------------------------------
# Code-to-glyph tables of the six families: (first code, last code, first glyph).
FAMILY_RANGES = {
    "ean": [(48, 57, 3), (130, 139, 18), (154, 156, 15), (166, 182, 28), (184, 186, 45), (192, 201, 48),
            (208, 217, 58), (224, 233, 70), (240, 249, 80)],
    "code39": [(36, 37, 4), (43, 43, 6), (45, 57, 7), (65, 90, 20), (95, 95, 3), (130, 130, 48), (132, 133, 49),
               (134, 138, 56), (139, 139, 52), (140, 140, 51), (149, 153, 61), (161, 164, 66), (166, 182, 70),
               (184, 188, 87), (189, 191, 53), (192, 192, 94), (196, 197, 95), (203, 203, 97), (205, 217, 98),
               (225, 250, 111)],
    "code128": [(32, 126, 3), (130, 134, 100), (135, 139, 113), (140, 140, 139), (145, 145, 10), (146, 146, 10),
                (147, 147, 5), (148, 148, 5), (149, 156, 105), (161, 164, 118), (165, 165, 63), (166, 182, 122),
                (184, 250, 140)],
    "itf": [(48, 57, 3), (130, 140, 15), (149, 156, 26), (159, 159, 34), (161, 164, 35), (166, 182, 39),
            (184, 239, 56), (240, 249, 119), (250, 254, 112)],
    "codabar": [(36, 36, 3), (43, 43, 4), (45, 58, 5), (65, 68, 19), (164, 164, 25), (171, 171, 26),
                (173, 182, 27), (184, 187, 37), (193, 196, 41), (212, 212, 47), (219, 219, 48), (221, 234, 49),
                (241, 244, 63)],
    "customer": [(45, 45, 3), (48, 57, 4), (65, 90, 14), (192, 201, 42), (205, 205, 52), (208, 217, 53)],
}
FAMILY_ORDER = ["ean", "code39", "code128", "itf", "codabar", "customer"]


def family_table(family):
    t = [1] * 256
    for lo, hi, g in FAMILY_RANGES[family]:
        for c in range(lo, hi + 1):
            t[c] = g + c - lo
    return t


# ---------------------------------------------------------------------------
# Bar patterns. A pattern is a list of (width in modules, ink) from the cell's start.

EAN_A = ["0001101", "0011001", "0010011", "0111101", "0100011", "0110001", "0101111", "0111011", "0110111", "0001011"]
EAN_B = ["0100111", "0110011", "0011011", "0100001", "0011101", "0111001", "0000101", "0010001", "0001001", "0010111"]
EAN_C = ["".join("1" if b == "0" else "0" for b in a) for a in EAN_A]

# Code 39: wide flags of bar, space, bar, ... (9 elements); a narrow gap follows.
CODE39 = {
    "0": "000110100", "1": "100100001", "2": "001100001", "3": "101100000", "4": "000110001",
    "5": "100110000", "6": "001110000", "7": "000100101", "8": "100100100", "9": "001100100",
    "A": "100001001", "B": "001001001", "C": "101001000", "D": "000011001", "E": "100011000",
    "F": "001011000", "G": "000001101", "H": "100001100", "I": "001001100", "J": "000011100",
    "K": "100000011", "L": "001000011", "M": "101000010", "N": "000010011", "O": "100010010",
    "P": "001010010", "Q": "000000111", "R": "100000110", "S": "001000110", "T": "000010110",
    "U": "110000001", "V": "011000001", "W": "111000000", "X": "010010001", "Y": "110010000",
    "Z": "011010000", "-": "010000101", ".": "110000100", " ": "011000100", "$": "010101000",
    "/": "010100010", "+": "010001010", "%": "000101010", "*": "010010100",
}

# Code 128: bar and space widths of symbol values 0..106 (106 is the stop).
CODE128 = (
    "212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 221312 231212 112232 122132 122231 "
    "113222 123122 123221 223211 221132 221231 213212 223112 312131 311222 321122 321221 312212 322112 322211 "
    "212123 212321 232121 111323 131123 131321 112313 132113 132311 211313 231113 231311 112133 112331 132131 "
    "113123 113321 133121 313121 211331 231131 213113 213311 213131 311123 311321 331121 312113 312311 332111 "
    "314111 221411 431111 111224 111422 121124 121421 141122 141221 112214 112412 122114 122411 142112 142211 "
    "241211 221114 413111 241112 134111 111242 121142 121241 114212 124112 124211 411212 421112 421211 212141 "
    "214121 412121 111143 111341 131141 114113 114311 411113 411311 113141 114131 311141 411131 211412 211214 "
    "211232 2331112").split()

# Interleaved 2 of 5: wide flags of the five elements of a digit.
ITF = ["00110", "10001", "01001", "11000", "00101", "10100", "01100", "00011", "10010", "01010"]

# Codabar: wide flags of bar, space, ... (7 elements); a narrow gap follows.
CODABAR = {
    "0": "0000011", "1": "0000110", "2": "0001001", "3": "1100000", "4": "0010010", "5": "1000010",
    "6": "0100001", "7": "0100100", "8": "0110000", "9": "1001000", "-": "0001100", "$": "0011000",
    ":": "1000101", "/": "1010001", ".": "1010100", "+": "0010101", "A": "0011010", "B": "0101001",
    "C": "0001011", "D": "0001110",
}

# Customer barcode: three bars per character (F full, A upper, D lower, T middle).
CUSTOMER = {
    "1": "FFT", "2": "FDA", "3": "DFA", "4": "FAD", "5": "FTF", "6": "DAF", "7": "AFD", "8": "ADF",
    "9": "TFF", "0": "FTT", "-": "TFT", "CC1": "DAT", "CC2": "DTA", "CC3": "ADT", "CC4": "TDA",
    "CC5": "ATD", "CC6": "TAD", "CC7": "TTF", "CC8": "FFF", "START": "FD", "STOP": "DF",
}

WIDE = 2.5


def modules(bits):
    return [(1 if b == "1" else 0) for b in bits]


def ean_pattern(bits):
    return [(1, b == "1") for b in bits]


def wide_pattern(flags, gap):
    out = []
    for i, f in enumerate(flags):
        out.append((WIDE if f == "1" else 1, i % 2 == 0))
    if gap:
        out.append((1, False))
    return out


def code128_pattern(widths):
    return [(int(w), i % 2 == 0) for i, w in enumerate(widths)]


def itf_pair(a, b):
    out = []
    for i in range(5):
        out.append((WIDE if ITF[a][i] == "1" else 1, True))
        out.append((WIDE if ITF[b][i] == "1" else 1, False))
    return out


TEXT_DIGITS = "0123456789"

# ---------------------------------------------------------------------------
# What every code of a family draws: ("typed", char), ("bars", pattern, long),
# ("text", char, small), ("customer", bars), or None.


def ean_codes():
    m = {}
    for d in range(10):
        m[48 + d] = ("typed", str(d))
        m[130 + d] = ("bars", ean_pattern(EAN_A[d]), False)
        m[166 + d] = ("bars", ean_pattern(EAN_C[d]), False)
        m[(176 + d) if d <= 6 else (177 + d)] = ("bars", ean_pattern(EAN_B[d]), False)
        m[192 + d] = ("bars", ean_pattern(EAN_A[d]), True)
        m[208 + d] = ("bars", ean_pattern(EAN_C[d]), True)
        m[224 + d] = ("text", str(d), False)
        m[240 + d] = ("text", str(d), True)
    m[154] = ("bars", ean_pattern("101"), True)
    m[155] = ("bars", ean_pattern("010101"), True)
    m[156] = ("bars", ean_pattern("01010"), True)
    return m


CODE39_ELEMENT = {}
CODE39_TEXT = {}
# Runs of characters: the first element code and the first text code of each.
for chars, element, text in [("01234", 134, 208), ("56789", 149, 213), ("ABCD", 161, 225),
                             ("EFGHIJKLMNOPQRSTU", 166, 229), ("VWXYZ", 184, 246)]:
    for i, ch in enumerate(chars):
        CODE39_ELEMENT[element + i] = ch
        CODE39_TEXT[text + i] = ch
for code, ch in [(130, " "), (132, "$"), (133, "%"), (139, "+"), (189, "-"), (190, "."), (191, "/"), (140, "*")]:
    CODE39_ELEMENT[code] = ch
for code, ch in [(192, " "), (196, "$"), (197, "%"), (203, "+"), (205, "-"), (206, "."), (207, "/")]:
    CODE39_TEXT[code] = ch


def code39_codes():
    m = {}
    for c in list(range(36, 38)) + [43] + list(range(45, 58)) + list(range(65, 91)) + [95]:
        m[c] = ("typed", chr(c))
    for code, ch in CODE39_ELEMENT.items():
        m[code] = ("bars", wide_pattern(CODE39[ch], True), False)
    for code, ch in CODE39_TEXT.items():
        m[code] = ("text", ch, False)
    return m


def code128_value_code(v):
    if v <= 4: return 130 + v
    if v <= 12: return 149 + v - 5
    if v <= 17: return 135 + v - 13
    if v <= 21: return 161 + v - 18
    if v <= 38: return 166 + v - 22
    if v == 39: return 140
    return 184 + v - 40


def code128_codes():
    m = {}
    for c in range(32, 127):
        m[c] = ("typed", chr(c))
    for v in range(107):
        m[code128_value_code(v)] = ("bars", code128_pattern(CODE128[v]), False)
    return m


def itf_pair_code(v):
    if v <= 10: return 130 + v
    if v <= 18: return 149 + v - 11
    if v == 19: return 159
    if v <= 23: return 161 + v - 20
    if v <= 40: return 166 + v - 24
    if v <= 96: return 184 + v - 41
    return 250 + v - 97


def itf_codes():
    m = {}
    for d in range(10):
        m[48 + d] = ("typed", str(d))
        m[240 + d] = ("text", str(d), False)
    for v in range(100):
        m[itf_pair_code(v)] = ("bars", itf_pair(v // 10, v % 10), False)
    m[253] = ("bars", [(1, True), (1, False), (1, True), (1, False)], False)
    m[254] = ("bars", [(WIDE, True), (1, False), (1, True)], False)
    return m


CODABAR_ELEMENT = {164: "$", 171: "+", 173: "-", 174: ".", 175: "/", 187: ":"}
CODABAR_TEXT = {212: "$", 219: "+", 221: "-", 222: ".", 223: "/", 234: ":"}
for d in range(10):
    CODABAR_ELEMENT[(176 + d) if d <= 6 else (177 + d)] = str(d)
    CODABAR_TEXT[224 + d] = str(d)
for i, ch in enumerate("ABCD"):
    CODABAR_ELEMENT[193 + i] = ch
    CODABAR_TEXT[241 + i] = ch


def codabar_codes():
    m = {}
    for c in [36, 43] + list(range(45, 59)) + list(range(65, 69)):
        m[c] = ("typed", chr(c))
    for code, ch in CODABAR_ELEMENT.items():
        m[code] = ("bars", wide_pattern(CODABAR[ch], True), False)
    for code, ch in CODABAR_TEXT.items():
        m[code] = ("text", ch, False)
    return m


def customer_codes():
    m = {45: ("typed", "-")}
    for c in list(range(48, 58)) + list(range(65, 91)):
        m[c] = ("typed", chr(c))
    for i in range(8):
        m[192 + i] = ("customer", CUSTOMER["CC%d" % (i + 1)])
    m[200] = ("customer", CUSTOMER["START"])
    m[201] = ("customer", CUSTOMER["STOP"])
    m[205] = ("customer", CUSTOMER["-"])
    for d in range(10):
        m[208 + d] = ("customer", CUSTOMER[str(d)])
    return m


FAMILY_CODES = {"ean": ean_codes, "code39": code39_codes, "code128": code128_codes, "itf": itf_codes,
                "codabar": codabar_codes, "customer": customer_codes}

# ---------------------------------------------------------------------------
# The faces. Geometry per type: element width F (1/1024 em), modules per element
# width, bar row height R (fraction of the em), the extra bar length B of guards
# ("long": guards longer, "short": digits shorter), the typed advances.

MODULES = {"ean": 7, "code39": 14.5, "code128": 11, "itf": 8, "codabar": 11, "customer": 6}
ROW_TALL = 12 / 13
ROW_HR = 2 / 3


class Face:
    def __init__(self, type_, name, family, group, f, r, b=0.0, b_style=None, advance=None):
        self.type = type_
        self.name = name
        self.family = family
        self.group = group
        self.f = f
        self.r = r
        self.b = b
        self.b_style = b_style
        self.advance = advance


def faces():
    def ean(t, name, g, f, r, b, style, adv):
        return Face(t, name, "ean", g, f, r, b, style, adv)
    out = [
        ean(300, "KOLVA EAN-8", 0, 103, 1823 / 2131, 43 / 600, "short", 172),
        ean(301, "KOLVA EAN-8 S", 2, 149, 1166 / 1474, 163 / 1474, "short", 248),
        ean(302, "KOLVA EAN-13", 1, 89, 2286 / 2591, 37 / 600, "long", 120),
        ean(303, "KOLVA EAN-13 S", 2, 149, 1166 / 1474, 163 / 1474, "short", 200),
        Face(304, "KOLVA Code39", "code39", 3, 412, ROW_TALL, advance=552),
        Face(305, "KOLVA Code39 HR", "code39", 3, 300, ROW_HR, advance=404),
        Face(306, "KOLVA Code39 CD", "code39", 3, 412, ROW_TALL, advance=592),
        Face(307, "KOLVA Code39 CD HR", "code39", 3, 300, ROW_HR, advance=432),
        Face(308, "KOLVA Code128", "code128", 4, 312, ROW_TALL, advance=(234, 468)),
        Face(309, "KOLVA ITF", "itf", 5, 228, ROW_TALL, advance=296),
        Face(310, "KOLVA ITF HR", "itf", 5, 164, ROW_HR, advance=212),
        Face(311, "KOLVA ITF CD", "itf", 5, 228, ROW_TALL, advance=336),
        Face(312, "KOLVA ITF CD HR", "itf", 5, 164, ROW_HR, advance=240),
        Face(313, "KOLVA NW-7", "codabar", 6, 312, ROW_TALL, advance=440),
        Face(314, "KOLVA NW-7 HR", "codabar", 6, 228, ROW_HR, advance=320),
        Face(315, "KOLVA NW-7 CD", "codabar", 6, 312, ROW_TALL, advance=476),
        Face(316, "KOLVA NW-7 CD HR", "codabar", 6, 228, ROW_HR, advance=348),
        Face(317, "KOLVA Customer Barcode", "customer", 7, UPEM, 1.0, advance=(2640, 1320)),
        ean(318, "KOLVA UPC-A", 1, 89, 2286 / 2591, 37 / 600, "long", 132),
        ean(319, "KOLVA UPC-E", 1, 89, 2286 / 2591, 37 / 600, "long", 144),
    ]
    aliases = [(320, 300, "KOLVA EAN-8 2"), (321, 302, "KOLVA EAN-13 2"), (322, 313, "KOLVA NW-7 2"),
               (323, 314, "KOLVA NW-7 HR 2"), (324, 315, "KOLVA NW-7 CD 2"), (325, 316, "KOLVA NW-7 CD HR 2")]
    by_type = {f.type: f for f in out}
    for t, of, name in aliases:
        src = by_type[of]
        out.append(Face(t, name, src.family, src.group, src.f, src.r, src.b, src.b_style, src.advance))
    return out


# The human-readable text: cell D (1/1024 em) and ink width of each group with text.
TEXT_CELL = {0: 103, 1: 89, 2: 149, 3: 300, 5: 164, 6: 228}
TEXT_INK = {0: 66, 1: 60, 2: 90, 3: 96, 5: 100, 6: 120}

# A 5 x 7 dot font for typed and text characters.
DOTS = {
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
    "A": "01110 10001 10001 11111 10001 10001 10001", "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110", "D": "11100 10010 10001 10001 10001 10010 11100",
    "E": "11111 10000 10000 11110 10000 10000 11111", "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111", "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110", "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001", "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001", "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110", "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101", "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110", "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110", "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010", "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 10001 01010 00100 00100 00100", "Z": "11111 00001 00010 00100 01000 10000 11111",
    "-": "00000 00000 00000 11111 00000 00000 00000", ".": "00000 00000 00000 00000 00000 01100 01100",
    "$": "00100 01111 10100 01110 00101 11110 00100", "/": "00000 00001 00010 00100 01000 10000 00000",
    "+": "00000 00100 00100 11111 00100 00100 00000", "%": "11000 11001 00010 00100 01000 10011 00011",
    ":": "00000 01100 01100 00000 01100 01100 00000", "*": "00000 00100 10101 01110 10101 00100 00000",
    "_": "00000 00000 00000 00000 00000 00000 11111",
}


def dot_rects(ch, x0, y_top, w, h):
    """Rectangles (x0, y0, x1, y1) in font units, y upward, of a dot character."""
    rows = DOTS.get(ch)
    if not rows:
        return []
    rects = []
    rows = rows.split()
    for r, row in enumerate(rows):
        ya = y_top - round(h * r / 7)
        yb = y_top - round(h * (r + 1) / 7)
        c = 0
        while c < 5:
            if row[c] == "1":
                e = c
                while e < 5 and row[e] == "1":
                    e += 1
                rects.append((x0 + round(w * c / 5), yb, x0 + round(w * e / 5), ya))
                c = e
            else:
                c += 1
    return rects


class Glyph:
    def __init__(self, advance, rects):
        self.advance = int(round(advance))
        self.rects = [r for r in rects if r[2] > r[0] and r[3] > r[1]]

    def x_extent(self):
        if not self.rects:
            return None
        return min(r[0] for r in self.rects), max(r[2] for r in self.rects)


def merged(pattern):
    """The pattern with neighbouring modules of the same kind as one element: bars
    of touching rectangles would leave a hairline where the rasteriser meets them."""
    out = []
    for width, ink in pattern:
        if out and out[-1][1] == ink:
            out[-1] = (out[-1][0] + width, ink)
        else:
            out.append((width, ink))
    return out


def bars_glyph(pattern, module, top, bottom):
    x = 0.0
    rects = []
    for width, ink in merged(pattern):
        if ink:
            rects.append((round(x), round(bottom), round(x + width * module), round(top)))
        x += width * module
    return Glyph(x, rects), x


def face_geometry(face):
    r_fu = UPEM * face.r
    bar_top = ASCENT - (UPEM - r_fu) / 3
    b_fu = UPEM * face.b
    return r_fu, bar_top, b_fu


def build_glyphs(face):
    """Glyph index -> Glyph for the face, and code -> glyph index."""
    table = family_table(face.family)
    codes = FAMILY_CODES[face.family]()
    module = face.f / MODULES[face.family]
    r_fu, bar_top, b_fu = face_geometry(face)
    glyphs = {0: Glyph(0, []), 1: Glyph(0, []), 2: Glyph(0, [])}
    text_group = face.group if face.group in TEXT_CELL else None
    for code, what in sorted(codes.items()):
        gi = table[code]
        if gi in glyphs and gi > 2:
            continue  # aliases of one glyph
        kind = what[0]
        if kind == "typed":
            ch = what[1]
            adv = face.advance
            if isinstance(adv, tuple):
                adv = adv[0] if (face.family == "code128" and ch.isdigit()) or \
                    (face.family == "customer" and not ch.isalpha()) else adv[1]
                if face.family == "customer":
                    adv = face.advance[0] if ch.isalpha() else face.advance[1]
            s = 16
            rects = [(0, -DESCENT, adv, -DESCENT + s), (0, ASCENT - s, adv, ASCENT),
                     (0, -DESCENT, s, ASCENT), (adv - s, -DESCENT, adv, ASCENT)]
            w = min(adv * 0.6, 300)
            h = min(w * 1.4, (ASCENT + DESCENT) * 0.6)
            rects += dot_rects(ch, (adv - w) / 2, (ASCENT - DESCENT) / 2 + h / 2, w, h)
            glyphs[gi] = Glyph(adv, rects)
        elif kind == "bars":
            pattern, long_bar = what[1], what[2]
            bottom = bar_top - r_fu
            if face.b_style == "long" and long_bar:
                bottom -= b_fu
            elif face.b_style == "short" and not long_bar:
                bottom += b_fu
            g, _ = bars_glyph(pattern, module, bar_top, bottom)
            glyphs[gi] = g
        elif kind == "customer":
            third = UPEM / 3
            rects = []
            for i, bar in enumerate(what[1]):
                x0 = 2 * i * module
                top = ASCENT if bar in "FA" else ASCENT - third
                bottom = -DESCENT if bar in "FD" else -DESCENT + third
                rects.append((round(x0), round(bottom), round(x0 + module), round(top)))
            glyphs[gi] = Glyph(2 * len(what[1]) * module, rects)
        elif kind == "text":
            ch, small = what[1], what[2]
            cell = TEXT_CELL.get(face.group, face.f)
            ink = TEXT_INK.get(face.group, face.f * 0.6) * (0.75 if small else 1)
            h = min(ink * 1.4, 0.7 * (UPEM - r_fu)) if r_fu < UPEM else ink * 1.4
            top = bar_top - r_fu - (UPEM - r_fu) / 10
            glyphs[gi] = Glyph(cell, dot_rects(ch, round((cell - ink) / 2), top, ink, h))
    return glyphs, table


def offsets(group):
    """Front and back offsets (256 each, by glyph index - 1) of a glyph group."""
    fam = {0: "ean", 1: "ean", 2: "ean", 3: "code39", 4: "code128", 5: "itf", 6: "codabar", 7: "customer"}[group]
    table = family_table(fam)
    front = [0] * 256
    back = [0] * 256
    text_cell = TEXT_CELL.get(group)
    ink_w = TEXT_INK.get(group)
    for code, what in FAMILY_CODES[fam]().items():
        gi = table[code]
        kind = what[0]
        if kind == "bars":
            p = what[1]
            lead = 0.0
            for w, ink in p:
                if ink:
                    break
                lead += w
            trail = 0.0
            for w, ink in reversed(p):
                if ink:
                    break
                trail += w
            front[gi - 1] = int(lead + 0.5)
            back[gi - 1] = int(trail + 0.5)
        elif kind == "customer":
            front[gi - 1] = 0
            back[gi - 1] = 1
        elif kind == "text" and text_cell:
            ink = ink_w * (0.75 if what[2] else 1)
            rects = dot_rects(what[1], round((text_cell - ink) / 2), 0, ink, 100)
            if rects:
                front[gi - 1] = min(r[0] for r in rects)
                back[gi - 1] = text_cell - max(r[2] for r in rects)
    return front, back


# ---------------------------------------------------------------------------
# Output


def write_font(face, path):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    glyphs, table = build_glyphs(face)
    count = max(glyphs) + 1
    for i in range(count):
        glyphs.setdefault(i, Glyph(0, []))
    names = [".notdef"] + ["g%03d" % i for i in range(1, count)]
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(names)
    cmap = {}
    for code in range(32, 256):
        if table[code] != 1 or code == 32:
            cmap[code] = names[table[code]]
    fb.setupCharacterMap(cmap)
    ttglyphs = {}
    metrics = {}
    for i, name in enumerate(names):
        pen = TTGlyphPen(None)
        for x0, y0, x1, y1 in glyphs[i].rects:
            pen.moveTo((x0, y0))
            pen.lineTo((x0, y1))
            pen.lineTo((x1, y1))
            pen.lineTo((x1, y0))
            pen.closePath()
        ttglyphs[name] = pen.glyph()
        ext = glyphs[i].x_extent()
        metrics[name] = (max(glyphs[i].advance, 0), ext[0] if ext else 0)
    fb.setupGlyf(ttglyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({"familyName": face.name, "styleName": "Regular",
                       "uniqueFontIdentifier": face.name + " Regular", "fullName": face.name,
                       "psName": face.name.replace(" ", "")})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0, usWinAscent=ASCENT,
                usWinDescent=DESCENT, fsSelection=0x40, achVendID="KLVA")
    fb.setupPost(isFixedPitch=0)
    fb.save(path)


def write_tables(path):
    lines = ["// Generated by models/sample/barfonts/barfonts.py from its bar patterns: do not edit.",
             "// Code-to-glyph tables of the families (EAN/UPC, Code 39, Code 128, Interleaved 2 of 5,",
             "// Codabar, customer barcode) and the front and back offsets of the eight glyph groups,",
             "// indexed by glyph index - 1: modules for bar glyphs, 1/1024 em for text glyphs.", ""]

    def array(name, rows, ctype):
        lines.append("static const %s %s[%d][256] = {" % (ctype, name, len(rows)))
        for row in rows:
            lines.append("    {")
            for i in range(0, 256, 16):
                lines.append("        " + ", ".join(str(v) for v in row[i:i + 16]) + ",")
            lines.append("    },")
        lines.append("};")
        lines.append("")

    array("kBarFamilyTable", [family_table(f) for f in FAMILY_ORDER], "BYTE")
    fronts, backs = zip(*[offsets(g) for g in range(8)])
    array("wBarFrontOffset", fronts, "WORD")
    array("wBarBackOffset", backs, "WORD")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


def check_patterns():
    assert all(sum(int(c) for c in w) == (13 if i == 106 else 11) for i, w in enumerate(CODE128)), "Code 128 widths"
    assert len(CODE128) == 107
    for flags in list(CODE39.values()):
        assert flags.count("1") == 3, "Code 39 has three wide elements"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonts")
    ap.add_argument("--tables")
    a = ap.parse_args()
    check_patterns()
    if a.tables:
        write_tables(a.tables)
    if a.fonts:
        os.makedirs(a.fonts, exist_ok=True)
        for face in faces():
            write_font(face, os.path.join(a.fonts, "KLBAR%d.TTF" % face.type))
    if not a.tables and not a.fonts:
        ap.error("nothing to write")


if __name__ == "__main__":
    sys.exit(main())
