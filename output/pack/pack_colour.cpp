// Colour methods for 24- and 32-bit pixels: plane records with difference codes
// (20), colour-difference 4x4 strips (21) and 8x8 macroblock strips (22).
// Implements KLPackMethod20, KLPackMethod21, KLPackMethod22.
#include "pack_internal.h"

namespace {

// One rectangle row as the colour methods read it: pixel x is at px + x * step
// (step negative for mirrored rows), and its red, green and blue bytes at r, g, b.
struct ColourRows {
  const PackParams* p;
  int bytes;
  int r, g, b;
  int step;

  const BYTE* Row(DWORD y) const {
    const BYTE* row = PackRowPtr(p, y);
    return p->mirror ? row + static_cast<int64_t>(p->width - 1) * bytes : row;
  }
};

bool OpenRows(const PackParams* p, ColourRows* c) {
  if ((p->bpp != 24 && p->bpp != 32) || p->width == 0 || p->height == 0 || p->width > 0xFFFF) return false;
  c->p = p;
  c->bytes = p->bpp / 8;
  c->g = 1;
  c->r = p->rgbOrder ? 0 : 2;
  c->b = p->rgbOrder ? 2 : 0;
  c->step = p->mirror ? -c->bytes : c->bytes;
  return true;
}

inline void PutBE32(BYTE* d, DWORD v) {
  d[0] = static_cast<BYTE>(v >> 24);
  d[1] = static_cast<BYTE>(v >> 16);
  d[2] = static_cast<BYTE>(v >> 8);
  d[3] = static_cast<BYTE>(v);
}
inline void PutBE16(BYTE* d, DWORD v) {
  d[0] = static_cast<BYTE>(v >> 8);
  d[1] = static_cast<BYTE>(v);
}

// Codes one plane (byte k of every pixel) of a band with table B; false when the
// codes do not fit the writer's capacity.
bool CodePlane(const ColourRows& c, DWORD top, DWORD rows, int k, PackBitWriter& bw) {
  const PackPrefixCode& tb = PackTableB();
  const DWORD w = c.p->width;
  const BYTE* above = nullptr;
  for (DWORD y = 0; y < rows; ++y) {
    const BYTE* row = c.Row(top + y) + k;
    int left = 0;
    for (DWORD x = 0; x < w; ++x) {
      const int v = row[static_cast<int64_t>(x) * c.step];
      const int pred = above ? (left + above[static_cast<int64_t>(x) * c.step]) >> 1 : left;
      const BYTE sym = static_cast<BYTE>(v - pred);
      PackPutPrefix(bw, tb, sym);
      left = v;
    }
    if (bw.overflow) return false;
    above = row;
  }
  bw.FlushPartial();
  return !bw.overflow;
}

}  // namespace

DWORD KLPackMethod20(PackParams* p) {
  ColourRows c;
  if (!OpenRows(p, &c)) return 0;
  const DWORD w = p->width, h = p->height, cap = p->capacity;
  BYTE* out = p->output;
  DWORD pos = 0;
  for (DWORD top = 0; top < h; top += 4) {
    const DWORD rows = h - top < 4 ? h - top : 4;
    const DWORD raw = rows * w;
    for (int k = 0; k < 3; ++k) {
      const DWORD room = cap - pos;
      if (room <= 10) return 0;
      const int id = p->rgbOrder ? 2 - k : k;
      // Codes longer than the raw samples are not kept, so the writer stops there.
      PackBitWriter bw(out + pos + 10, room - 10 < raw ? room - 10 : raw);
      DWORD len;
      BYTE planeByte;
      if (CodePlane(c, top, rows, k, bw)) {
        len = bw.pos;
        planeByte = static_cast<BYTE>(0x20 | id);
      } else {
        if (room - 10 < raw) return 0;
        BYTE* d = out + pos + 10;
        for (DWORD y = 0; y < rows; ++y) {
          const BYTE* row = c.Row(top + y) + k;
          for (DWORD x = 0; x < w; ++x) *d++ = row[static_cast<int64_t>(x) * c.step];
        }
        len = raw;
        planeByte = static_cast<BYTE>(id);
      }
      PutBE32(out + pos, len + 10);
      PutBE16(out + pos + 4, w);
      PutBE16(out + pos + 6, rows);
      out[pos + 8] = 0;
      out[pos + 9] = planeByte;
      pos += len + 10;
    }
  }
  return pos == cap ? 0 : pos;
}

namespace {

// Table C: a signed byte as its category code (the number of bits of |v|), then for
// categories 1 to 7 the low c bits of v, or of v - 1 when v is negative.
void PutTableC(PackBitWriter& bw, BYTE symbol) {
  // Category codes 0..8 in stream order: 00 01 10 1100 1101 11100 11101 11110 11111.
  static const BYTE kBits[9] = {0x0, 0x2, 0x1, 0x3, 0xB, 0x7, 0x17, 0xF, 0x1F};
  static const BYTE kLen[9] = {2, 2, 2, 4, 4, 5, 5, 5, 5};
  const int v = static_cast<signed char>(symbol);
  int a = v < 0 ? -v : v, cat = 0;
  while (a) {
    ++cat;
    a >>= 1;
  }
  if (cat == 0 || cat == 8) {
    bw.Bits(kBits[cat], kLen[cat]);
    return;
  }
  const uint32_t extra = static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << cat) - 1u);
  bw.Bits(kBits[cat] | extra << kLen[cat], kLen[cat] + cat);
}

// U, V and Y of one pixel.
inline void ColourDiff(const ColourRows& c, const BYTE* px, int* u, int* v, int* y) {
  const int r = px[c.r], g = px[c.g], b = px[c.b];
  *u = 2 * (r - g) + 508;
  *v = 2 * (b - g) + 508;
  *y = r + 2 * g + b;
}

// U, V and Y of a size x size tile at column bx of strip rows top..top+rows-1; the
// last row and column repeat beyond the rectangle.
template <int N>
void LoadTile(const ColourRows& c, DWORD top, DWORD rows, DWORD bx, int U[N][N], int V[N][N], int Y[N][N]) {
  const DWORD w = c.p->width;
  for (int r = 0; r < N; ++r) {
    const BYTE* row = c.Row(top + (static_cast<DWORD>(r) < rows ? r : rows - 1));
    for (int col = 0; col < N; ++col) {
      const DWORD x = bx + col < w ? bx + col : w - 1;
      ColourDiff(c, row + static_cast<int64_t>(x) * c.step, &U[r][col], &V[r][col], &Y[r][col]);
    }
  }
}

void PutBlock(PackBitWriter& bw, const int x[4][4], const BYTE shifts[16], PackBlockPredictor& pred) {
  int16_t q[16];
  PackHadamard4x4(x, shifts, q);
  PackWriteBlock(bw, q, pred, PutTableC);
}

// Strips of stripRows rows, each an 8-byte header then its codes ending on a byte
// boundary; codeStrip(top, rows, bw) writes a strip's blocks.
template <class CodeStrip>
DWORD PutStrips(PackParams* p, DWORD stripRows, CodeStrip codeStrip) {
  BYTE* out = p->output;
  const DWORD cap = p->capacity;
  DWORD pos = 0;
  for (DWORD top = 0; top < p->height; top += stripRows) {
    const DWORD rows = p->height - top < stripRows ? p->height - top : stripRows;
    if (cap - pos < 9) return 0;
    PackBitWriter bw(out + pos + 8, cap - pos - 8);
    codeStrip(top, rows, bw);
    bw.FlushPartial();
    if (bw.overflow) return 0;
    PutBE32(out + pos, bw.pos + 8);
    PutBE16(out + pos + 4, p->width);
    PutBE16(out + pos + 6, rows);
    pos += bw.pos + 8;
  }
  return pos == cap ? 0 : pos;
}

}  // namespace

DWORD KLPackMethod21(PackParams* p) {
  ColourRows c;
  if (!OpenRows(p, &c)) return 0;
  static const BYTE kShifts[16] = {6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
  return PutStrips(p, 4, [&](DWORD top, DWORD rows, PackBitWriter& bw) {
    PackBlockPredictor pu, pv, py;
    for (DWORD bx = 0; bx < p->width && !bw.overflow; bx += 4) {
      int U[4][4], V[4][4], Y[4][4];
      LoadTile<4>(c, top, rows, bx, U, V, Y);
      PutBlock(bw, U, kShifts, pu);
      PutBlock(bw, V, kShifts, pv);
      PutBlock(bw, Y, kShifts, py);
    }
  });
}

DWORD KLPackMethod22(PackParams* p) {
  ColourRows c;
  if (p->variant > 2 || !OpenRows(p, &c)) return 0;
  BYTE shifts[16];
  for (int k = 0; k < 16; ++k) shifts[k] = static_cast<BYTE>((k < 8 ? 6 : 7) + (k > 0 ? p->variant : 0));
  return PutStrips(p, 8, [&](DWORD top, DWORD rows, PackBitWriter& bw) {
    // Predictors: U, V, the two upper Y blocks, the two lower Y blocks.
    PackBlockPredictor pu, pv, pyUpper, pyLower;
    for (DWORD bx = 0; bx < p->width && !bw.overflow; bx += 8) {
      int U[8][8], V[8][8], Y[8][8];
      LoadTile<8>(c, top, rows, bx, U, V, Y);
      int u4[4][4], v4[4][4], yb[4][4];
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
          const int r2 = 2 * r, c2 = 2 * col;
          u4[r][col] = (U[r2][c2] + U[r2][c2 + 1] + U[r2 + 1][c2] + U[r2 + 1][c2 + 1] + 2) >> 2;
          v4[r][col] = (V[r2][c2] + V[r2][c2 + 1] + V[r2 + 1][c2] + V[r2 + 1][c2 + 1] + 2) >> 2;
        }
      PutBlock(bw, u4, shifts, pu);
      PutBlock(bw, v4, shifts, pv);
      for (int q = 0; q < 4; ++q) {
        const int r0 = (q >> 1) * 4, c0 = (q & 1) * 4;
        for (int r = 0; r < 4; ++r)
          for (int col = 0; col < 4; ++col) yb[r][col] = Y[r0 + r][c0 + col];
        PutBlock(bw, yb, shifts, q < 2 ? pyUpper : pyLower);
      }
    }
  });
}
