// Pixel formats of GDI's bitmaps: the screen's (32 bits, 0x00RRGGBB), device
// dependent monochrome bitmaps, and DIBs of 1 to 32 bits with their colour tables or
// masks; colours to pixels (nearest entry of a table) and back, and pixel access on
// engine bitmaps.
#include <cstring>

#include "gdi.h"

namespace kl::ui::gdi {
namespace {

// Widens a masked field to 0 to 255 with rounding: in a five-bit field 31 becomes 255 and 16
// becomes 132. An empty mask returns first, as counting its trailing zeros is undefined.
ULONG FromMask(ULONG v, DWORD mask) {
  if (!mask) return 0;
  const int shift = __builtin_ctz(mask);
  const uint64_t m = mask >> shift, x = (v & mask) >> shift;
  return static_cast<ULONG>((x * 255 + m / 2) / m);
}

// The reverse of FromMask, also rounded: 128 becomes 16 in a five-bit field, shifted to the mask's
// place.
ULONG ToMask(ULONG c8, DWORD mask) {
  if (!mask) return 0;
  const int shift = __builtin_ctz(mask);
  const uint64_t m = mask >> shift;
  return static_cast<ULONG>(((c8 & 0xFF) * m + 127) / 255) << shift & mask;
}

// The multiplication is signed because lDelta is negative for bitmaps stored bottom-up.
BYTE* Row(const SURFOBJ* so, LONG y) { return static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta; }

}  // namespace

ULONG Format::EngFormat() const {
  switch (bpp) {
    case 1: return BMF_1BPP;
    case 4: return BMF_4BPP;
    case 8: return BMF_8BPP;
    case 16: return BMF_16BPP;
    case 24: return BMF_24BPP;
    default: return BMF_32BPP;
  }
}

Format ScreenFormat() { return Format{}; }

// Bit 0 is black and 1 white here, but monoDdb makes EngXlate::Between use text and background
// colours instead when copying to a colour format.
Format MonoFormat() {
  Format f;
  f.kind = Format::Indexed;
  f.bpp = 1;
  f.table = {RGB(0, 0, 0), RGB(255, 255, 255)};
  f.monoDdb = true;
  return f;
}

ULONG PixelOf(const Format& f, COLORREF c) {
  const ULONG r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (f.kind) {
    case Format::Bgr: return (r << 16) | (g << 8) | b;
    case Format::Fields: return ToMask(r, f.masks[0]) | ToMask(g, f.masks[1]) | ToMask(b, f.masks[2]);
    case Format::Indexed: break;
  }
  // The exact entry, else the nearest by squared distance; the first of equals wins.
  ULONG best = 0;
  // -1 means that no entry has been compared yet. An empty table leaves the result at 0.
  long bestD = -1;
  for (size_t i = 0; i < f.table.size(); ++i) {
    const COLORREF t = f.table[i];
    const long dr = static_cast<long>(GetRValue(t)) - static_cast<long>(r);
    const long dg = static_cast<long>(GetGValue(t)) - static_cast<long>(g);
    const long db = static_cast<long>(GetBValue(t)) - static_cast<long>(b);
    const long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) bestD = d, best = static_cast<ULONG>(i);
    if (d == 0) break;
  }
  return best;
}

COLORREF ColorOf(const Format& f, ULONG v) {
  switch (f.kind) {
    case Format::Bgr: return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    case Format::Fields:
      return RGB(FromMask(v, f.masks[0]), FromMask(v, f.masks[1]), FromMask(v, f.masks[2]));
    case Format::Indexed: break;
  }
  // An index past the end of the colour table reads as black.
  return v < f.table.size() ? f.table[v] : 0;
}

// Checks no bounds, so callers must first test the point against the target's clip, as GetPixel
// does.
ULONG ReadPixel(const SURFOBJ* so, LONG x, LONG y) {
  const BYTE* p = Row(so, y);
  switch (so->iBitmapFormat) {
    // The leftmost pixel is the highest bit: x = 10 lies in byte 1, shifted down by 5.
    case BMF_1BPP: return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case BMF_4BPP: return (x & 1) ? p[x >> 1] & 0x0F : p[x >> 1] >> 4;
    case BMF_8BPP: return p[x];
    case BMF_16BPP: return static_cast<ULONG>(p[2 * x] | (p[2 * x + 1] << 8));
    case BMF_24BPP: return static_cast<ULONG>(p[3 * x] | (p[3 * x + 1] << 8) | (p[3 * x + 2] << 16));
    default: {
      ULONG v;
      // memcpy reads the four bytes without assuming that the row is aligned for a ULONG.
      std::memcpy(&v, p + 4 * x, 4);
      return v;
    }
  }
}

void WritePixel(SURFOBJ* so, LONG x, LONG y, ULONG v) {
  BYTE* p = Row(so, y);
  switch (so->iBitmapFormat) {
    case BMF_1BPP: {
      // Below 8 bits a byte is shared by several pixels, so only this pixel's bits are replaced: x
      // = 10 changes bit 0x20 of byte 1.
      const BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
      p[x >> 3] = static_cast<BYTE>((v & 1) ? (p[x >> 3] | bit) : (p[x >> 3] & ~bit));
      return;
    }
    case BMF_4BPP:
      // An even x is the high half of the byte, an odd x the low half; the neighbour's half is
      // kept.
      p[x >> 1] = static_cast<BYTE>((x & 1) ? ((p[x >> 1] & 0xF0) | (v & 0x0F)) : ((p[x >> 1] & 0x0F) | ((v & 0x0F) << 4)));
      return;
    case BMF_8BPP: p[x] = static_cast<BYTE>(v); return;
    case BMF_16BPP:
      p[2 * x] = static_cast<BYTE>(v);
      p[2 * x + 1] = static_cast<BYTE>(v >> 8);
      return;
    case BMF_24BPP:
      p[3 * x] = static_cast<BYTE>(v);
      p[3 * x + 1] = static_cast<BYTE>(v >> 8);
      p[3 * x + 2] = static_cast<BYTE>(v >> 16);
      return;
    default: std::memcpy(p + 4 * x, &v, 4); return;
  }
}

}  // namespace kl::ui::gdi
