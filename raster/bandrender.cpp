// The band renderers of host playback: spans, rectangles, 1-bit images and bitmaps,
// 32- and 8-bit images, and the three masked images, each in four variants by the
// current pattern (none, transparent 1-bit, opaque 1-bit, colour). A record is
// clipped to the band, the pixels it touches go through the current raster operation
// with the record's object tag, and the band's drawn rectangle grows by it. Sources
// are sampled in 16.16 steps from the context's source position, clamped to the source.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "hostband.h"

namespace immd {

namespace {

constexpr DWORD kColour = 0x00FFFFFFu;

inline DWORD BigEndian32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

// ---- the pattern operand -------------------------------------------------------------

// No pattern: every pixel is touched, the operand is the foreground.
struct NoPattern {
  DWORD fg;
  explicit NoPattern(const IMMDPlaybackContext* c) : fg(c->foreground) {}
  void Row(LONG) {}
  void Start(LONG) {}
  bool Touch() const { return true; }
  DWORD P() const { return fg; }
  void Next() {}
};

// A 1-bit pattern: rows of pitch big-endian words, read a word at a time.
struct BitPattern {
  const BYTE* data;
  LONG pitch, width, height, phase;
  DWORD fg, bg;
  const BYTE* row = nullptr;
  LONG word = 0;
  DWORD bits = 0, mask = 0;
  explicit BitPattern(const IMMDPlaybackContext* c)
      : data(c->patternData),
        pitch(c->patternPitch),
        width(c->patternPitch * 32),
        height(c->patternHeight),
        phase(c->patternPhase),
        fg(c->foreground),
        bg(c->background) {}
  void Row(LONG y) { row = data + static_cast<size_t>((y + phase) % height) * static_cast<size_t>(pitch) * 4; }
  void Start(LONG x) {
    const LONG col = x % width;
    word = col / 32;
    bits = BigEndian32(row + 4 * word);
    mask = 0x80000000u >> (col & 31);
  }
  bool Bit() const { return (bits & mask) != 0; }
  void Next() {
    mask >>= 1;
    if (mask) return;
    mask = 0x80000000u;
    if (++word == pitch) word = 0;
    bits = BigEndian32(row + 4 * word);
  }
};
// Transparent: only the 1 bits are touched, in the foreground.
struct TransparentPattern : BitPattern {
  using BitPattern::BitPattern;
  bool Touch() const { return Bit(); }
  DWORD P() const { return fg; }
};
// Opaque: the 1 bits in the foreground, the 0 bits in the background.
struct OpaquePattern : BitPattern {
  using BitPattern::BitPattern;
  bool Touch() const { return true; }
  DWORD P() const { return Bit() ? fg : bg; }
};

// A colour pattern: rows of pitch 32-bit pixels.
struct ColourPattern {
  const DWORD* data;
  LONG pitch, height, phase;
  const DWORD* row = nullptr;
  LONG index = 0;
  explicit ColourPattern(const IMMDPlaybackContext* c)
      : data(reinterpret_cast<const DWORD*>(c->patternData)),
        pitch(c->patternPitch),
        height(c->patternHeight),
        phase(c->patternPhase) {}
  void Row(LONG y) { row = data + static_cast<size_t>((y + phase) % height) * static_cast<size_t>(pitch); }
  void Start(LONG x) { index = x % pitch; }
  bool Touch() const { return true; }
  DWORD P() const {
    DWORD v;
    std::memcpy(&v, row + index, 4);
    return v;
  }
  void Next() {
    if (++index == pitch) index = 0;
  }
};

enum class Variant { Plain, Transparent, Opaque, Colour };

Variant VariantOf(const IMMDPlaybackContext* c) {
  if (c->patternKind == 0) return Variant::Plain;
  if (c->patternKind == 1) return c->patternOpaque ? Variant::Opaque : Variant::Transparent;
  return Variant::Colour;
}

// Runs body with the pattern object of the context's variant.
template <typename Body>
void WithPattern(const IMMDPlaybackContext* c, Body body) {
  switch (VariantOf(c)) {
    case Variant::Plain: body(NoPattern(c)); break;
    case Variant::Transparent: body(TransparentPattern(c)); break;
    case Variant::Opaque: body(OpaquePattern(c)); break;
    case Variant::Colour: body(ColourPattern(c)); break;
  }
}

// ---- clipping and the drawn rectangle -----------------------------------------------------

// Clips the record to the band; false when nothing of it is inside.
bool Clip(const IMMDPlaybackContext* c, LONG x, LONG row, LONG* w, LONG* h) {
  if (x < 0 || row < 0 || x >= c->width || row >= c->height) return false;
  *w = std::min(*w, c->width - x);
  *h = std::min(*h, c->height - row);
  return *w > 0 && *h > 0;
}

void Widen(IMMDPlaybackContext* c, LONG x0, LONG x1, LONG y0, LONG y1) {
  *c->minX = std::min(*c->minX, x0);
  *c->maxX = std::max(*c->maxX, x1);
  *c->minY = std::min(*c->minY, y0);
  *c->maxY = std::max(*c->maxY, y1);
}

DWORD* RowAt(const IMMDPlaybackContext* c, LONG row) {
  return c->pixels + static_cast<size_t>(row) * static_cast<size_t>(c->stride);
}

// ---- spans and rectangles -------------------------------------------------------------

// Columns x0..x1 of one row with source imageColor1.
template <typename Pat>
void FillRow(const IMMDPlaybackContext* c, DWORD* d, LONG row, LONG x0, LONG x1, Pat& pat, bool fast) {
  const DWORD tag = c->fillTag, s = c->imageColor1;
  if constexpr (std::is_same_v<Pat, NoPattern>) {
    if (fast) {
      FillPixels(d + x0, static_cast<size_t>(x1 - x0 + 1), (pat.fg & kColour) | tag);
      return;
    }
  }
  pat.Row(row);
  pat.Start(x0);
  const RopFn rop = c->rop;
  for (LONG x = x0; x <= x1; ++x, pat.Next()) {
    if (!pat.Touch()) continue;
    d[x] = fast ? (pat.P() & kColour) | tag : rop(s, pat.P(), d[x], tag);
  }
}

bool FastFill(const IMMDPlaybackContext* c) { return c->rop == IMMDRop3Table[0xF0]; }

// ---- image sources ---------------------------------------------------------------------

// The source rows and columns of the band pixels, stepped in 16.16 and clamped.
struct Sampler {
  uint64_t sy;
  DWORD sx0, xs, ys;
  LONG w, h;
  Sampler(const IMMDPlaybackContext* c, const Source& s)
      : sy(c->sourceY), sx0(c->sourceX), xs(c->xStep), ys(c->yStep), w(s.width), h(s.height) {}
  LONG SourceRow() const { return static_cast<LONG>(std::min<uint64_t>(sy >> 16, static_cast<uint64_t>(h - 1))); }
  void NextRow() { sy += ys; }
};

inline bool BitAt(const BYTE* row, LONG col) { return (row[col >> 3] >> (7 - (col & 7)) & 1) != 0; }

// Source kinds: how a source pixel becomes the operand, and whether it is drawn.
struct OneBitImage {
  DWORD one, zero;
  bool opaque;
  // 0: the pixel is not touched; else the operand in *s.
  bool Get(const BYTE* row, LONG col, DWORD* s) const {
    if (BitAt(row, col)) {
      *s = one;
      return true;
    }
    *s = zero;
    return opaque;
  }
};
struct Pixels32 {
  bool Get(const BYTE* row, LONG col, DWORD* s) const {
    std::memcpy(s, row + 4 * static_cast<size_t>(col), 4);
    return true;
  }
};
struct Pixels8 {
  const DWORD* palette;
  bool Get(const BYTE* row, LONG col, DWORD* s) const {
    *s = palette[row[col]];
    return true;
  }
};

// Paints w x h band pixels at (x, row) from the source; with a mask, its 1 bits take
// rop and its 0 bits maskRop (no fast path then).
template <typename Kind, typename Pat>
void PaintImage(const IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& src, const Kind& kind,
                const Source* mask, DWORD tag, Pat pat) {
  Sampler smp(c, src);
  const uint64_t lastCol = static_cast<uint64_t>(src.width - 1);
  const bool fast = !mask && c->rop == IMMDRop3Table[0xCC];
  const RopFn rop = c->rop, maskRop = c->maskRop;
  for (LONG j = 0; j < h; ++j, smp.NextRow()) {
    const LONG sr = smp.SourceRow();
    const BYTE* srow = src.data + static_cast<size_t>(sr) * static_cast<size_t>(src.pitch);
    const BYTE* mrow = mask ? mask->data + static_cast<size_t>(sr) * static_cast<size_t>(mask->pitch) : nullptr;
    DWORD* d = RowAt(c, row + j) + x;
    pat.Row(row + j);
    pat.Start(x);
    uint64_t sx = smp.sx0;
    for (LONG i = 0; i < w; ++i, pat.Next(), sx += smp.xs) {
      const LONG col = static_cast<LONG>(std::min(sx >> 16, lastCol));
      DWORD s;
      if (!kind.Get(srow, col, &s) || !pat.Touch()) continue;
      if (fast) {
        d[i] = (s & kColour) | tag;
      } else if (mrow) {
        d[i] = (BitAt(mrow, col) ? rop : maskRop)(s, pat.P(), d[i], tag);
      } else {
        d[i] = rop(s, pat.P(), d[i], tag);
      }
    }
  }
}

// The fast copy of a 32-bit image at unit steps with no pattern that limits it.
bool UnitCopy(const IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& src, DWORD tag) {
  if (c->rop != IMMDRop3Table[0xCC] || c->xStep != 0x10000 || (c->sourceX & 0xFFFF) != 0 ||
      VariantOf(c) == Variant::Transparent)
    return false;
  const LONG first = static_cast<LONG>(c->sourceX >> 16);
  if (first + w > src.width) return false;
  Sampler smp(c, src);
  for (LONG j = 0; j < h; ++j, smp.NextRow()) {
    const BYTE* s = src.data + static_cast<size_t>(smp.SourceRow()) * static_cast<size_t>(src.pitch) + 4 * first;
    DWORD* d = RowAt(c, row + j) + x;
    for (LONG i = 0; i < w; ++i) {
      DWORD v;
      std::memcpy(&v, s + 4 * i, 4);
      d[i] = (v & kColour) | tag;
    }
  }
  return true;
}

template <typename Kind>
void Image(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& src, const Kind& kind,
           const Source* mask, DWORD tag) {
  if (!src.data || src.width <= 0 || src.height <= 0 || !Clip(c, x, row, &w, &h)) return;
  Widen(c, x, x + w - 1, row, row + h - 1);
  // The fast path keeps only a transparent pattern's mask.
  if (!mask && c->rop == IMMDRop3Table[0xCC] && VariantOf(c) != Variant::Transparent) {
    PaintImage(c, x, row, w, h, src, kind, mask, tag, NoPattern(c));
    return;
  }
  WithPattern(c, [&](auto pat) { PaintImage(c, x, row, w, h, src, kind, mask, tag, pat); });
}

}  // namespace

void RenderSpans(IMMDPlaybackContext* c, const BandSpan* spans, LONG count) {
  const bool fast = FastFill(c);
  WithPattern(c, [&](auto pat) {
    for (LONG i = 0; i < count; ++i) {
      const BandSpan& s = spans[i];
      if (s.row < 0 || s.row >= c->height || s.x0 < 0 || s.x0 >= c->width || s.x1 < s.x0) continue;
      const LONG x1 = std::min(s.x1, c->width - 1);
      Widen(c, s.x0, x1, s.row, s.row);
      FillRow(c, RowAt(c, s.row), s.row, s.x0, x1, pat, fast);
    }
  });
}

void RenderRect(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h) {
  if (!Clip(c, x, row, &w, &h)) return;
  Widen(c, x, x + w - 1, row, row + h - 1);
  const bool fast = FastFill(c);
  WithPattern(c, [&](auto pat) {
    for (LONG j = row; j < row + h; ++j) FillRow(c, RowAt(c, j), j, x, x + w - 1, pat, fast);
  });
}

void RenderImage1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s) {
  Image(c, x, row, w, h, s, OneBitImage{c->imageColor1, c->imageColor0, c->imageOpaque != 0}, nullptr, c->fillTag);
}

void RenderBitmap1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s) {
  Image(c, x, row, w, h, s, OneBitImage{c->imageColor1, c->imageColor0, false}, nullptr, c->bitmapTag);
}

void RenderImage32(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s) {
  LONG cw = w, ch = h;
  if (s.data && s.width > 0 && s.height > 0 && Clip(c, x, row, &cw, &ch) && UnitCopy(c, x, row, cw, ch, s, c->imageTag)) {
    Widen(c, x, x + cw - 1, row, row + ch - 1);
    return;
  }
  Image(c, x, row, w, h, s, Pixels32{}, nullptr, c->imageTag);
}

void RenderImage8(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s) {
  Image(c, x, row, w, h, s, Pixels8{c->palette}, nullptr, c->imageTag);
}

void RenderMasked1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask) {
  Image(c, x, row, w, h, s, OneBitImage{c->imageColor1, c->imageColor0, c->imageOpaque != 0}, &mask, c->fillTag);
}

void RenderMasked32(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask) {
  Image(c, x, row, w, h, s, Pixels32{}, &mask, c->fillTag);
}

void RenderMasked8(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask) {
  Image(c, x, row, w, h, s, Pixels8{c->palette}, &mask, c->fillTag);
}

}  // namespace immd
