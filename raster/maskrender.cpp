// The renderers of 1-bit mask images in the pen colours: at unit scale whole source
// rows are referenced in place or copied with a shift; under a quarter, half or
// three-quarter turn the source block that maps onto a band piece is cut out and
// turned; any other matrix is sampled pixel by pixel. Source pixels are clamped to
// the image everywhere, so a device pixel on the image's outline never reads past it.
#include <cstring>

#include "image.h"

namespace immd {

namespace {

inline LONG ClampTo(int64_t v, LONG n) { return v < 0 ? 0 : (v >= n ? n - 1 : static_cast<LONG>(v)); }
// A source index of 28.4 value t: t >> 4.
inline int64_t Pixel16(int64_t t) { return t >> 4; }

// One DL_BITMAP record of `rows` rows of `width` pixels from `bits` after its band
// state; `owned` blocks go to the band's chain (freed on failure).
IMMDResult BitmapRecord(BandSlot* slot, LONG top, LONG row, LONG x, LONG width, LONG rows, BYTE* bits,
                        LONG sourceX, bool owned, Page* page) {
  IMMDResult r = PrepareDrawing(DrawKind::Bitmap, slot, top, sourceX, 0, page);
  if (r == IMMD_OK && owned) r = ReserveRelease(&slot->chain);
  if (r == IMMD_OK) r = DlBitmap(slot->list, row, x, rows, width, bits, page->out);
  if (r != IMMD_OK) {
    if (owned) Free(bits);
    return r;
  }
  if (owned) StoreRelease(bits, &slot->chain);
  return IMMD_OK;
}

BYTE* NewBits(LONG width, LONG rows) {
  return static_cast<BYTE*>(Alloc(static_cast<uint64_t>((width + 7) / 8) * static_cast<DWORD>(rows)));
}

void ClearTail(BYTE* bits, LONG width, LONG rows) {
  if (width % 8 == 0) return;
  const LONG n = (width + 7) / 8;
  for (LONG r = 0; r < rows; ++r) bits[static_cast<int64_t>(r) * n + n - 1] &= static_cast<BYTE>(0xFF00 >> (width % 8));
}

// The W x H block of source columns c0.., rows r0.. into rows of (W + 7) / 8 bytes,
// each index clamped to the image: whole bytes when the block lies inside it.
BYTE* CutBlock(const IMMDImage& img, int64_t c0, LONG W, int64_t r0, LONG H) {
  BYTE* out = NewBits(W, H);
  if (!out) return nullptr;
  const LONG n = (W + 7) / 8;
  if (c0 >= 0 && r0 >= 0 && c0 + W <= img.width && r0 + H <= img.height) {
    ExtractBits(&img, out, n, static_cast<LONG>(c0), static_cast<LONG>(r0), static_cast<LONG>(r0) + H - 1);
    ClearTail(out, W, H);
    return out;
  }
  for (LONG r = 0; r < H; ++r) {
    const BYTE* s = img.data + static_cast<int64_t>(ClampTo(r0 + r, img.height)) * img.rowBytes;
    BYTE* d = out + static_cast<int64_t>(r) * n;
    for (LONG c = 0; c < W; ++c) {
      const LONG sc = ClampTo(c0 + c, img.width);
      if ((s[sc >> 3] >> (7 - (sc & 7))) & 1) d[c >> 3] = static_cast<BYTE>(d[c >> 3] | 0x80 >> (c & 7));
    }
  }
  return out;
}

IMMDResult UnitPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG x1, Page* page) {
  RenderSetup& s = page->setup;
  const IMMDImage& img = s.mask;
  const int64_t tx = s.inverse[4], ty = s.inverse[5];
  const LONG c0 = ClampTo(Pixel16(16ll * x0 + tx), img.width);
  const LONG c1 = ClampTo(Pixel16(16ll * x1 + tx), img.width);
  const int64_t r0 = Pixel16(16ll * y + ty);
  const LONG width = c1 - c0 + 1, n = (width + 7) / 8;
  // Whole source rows inside the image may be referenced, when the caller gave the
  // block up: the record then starts at bit c0 of its first byte.
  if (n >= img.rowBytes && c0 < 8 && s.sourceSharing != 0 && r0 >= 0 && r0 + rows <= img.height) {
    BYTE* at = img.data + r0 * img.rowBytes + c0 / 8;
    IMMDResult r = BitmapRecord(slot, top, row, x0, width, rows, at, c0, false, page);
    if (r == IMMD_OK) s.sourceSharing = 2;
    return r;
  }
  BYTE* bits = CutBlock(img, c0, width, r0, rows);
  if (!bits) return IMMD_ERR_MEMORY;
  return BitmapRecord(slot, top, row, x0, width, rows, bits, 0, true, page);
}

enum class Form { Quarter, Half, ThreeQuarter };

IMMDResult TurnedPart(Form form, BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG x1,
                      Page* page) {
  const RenderSetup& s = page->setup;
  const IMMDImage& img = s.mask;
  const int64_t tx = s.inverse[4], ty = s.inverse[5];
  const LONG w = x1 - x0 + 1, h = rows;
  const LONG y1 = y + h - 1;
  BYTE* out = NewBits(w, h);
  if (!out) return IMMD_ERR_MEMORY;
  const LONG outBytes = (w + 7) / 8;
  if (h == 1) {
    // One device row: one source column or one source row read backwards.
    BYTE* cut = nullptr;
    switch (form) {
      case Form::Quarter: {
        const int64_t c = Pixel16(tx - 16ll * y), ra = Pixel16(ty + 16ll * x0);
        cut = CutBlock(img, c, 1, ra, w);
        if (cut) GatherColumnDown(cut, 1, 0, 0, w - 1, out);
        break;
      }
      case Form::ThreeQuarter: {
        const int64_t c = Pixel16(tx + 16ll * y), rb = Pixel16(ty - 16ll * x1);
        cut = CutBlock(img, c, 1, rb, w);
        if (cut) GatherColumnUp(cut, 1, 0, 0, w - 1, out);
        break;
      }
      case Form::Half: {
        const int64_t r = Pixel16(ty - 16ll * y), cb = Pixel16(tx - 16ll * x1);
        cut = CutBlock(img, cb, w, r, 1);
        if (cut) ReadRowBackwards(cut, outBytes, 0, 0, w - 1, out);
        break;
      }
    }
    if (!cut) {
      Free(out);
      return IMMD_ERR_MEMORY;
    }
    Free(cut);
    return BitmapRecord(slot, top, row, x0, w, 1, out, 0, true, page);
  }
  // The source block that maps onto the piece, cut out and turned.
  BYTE* cut = nullptr;
  switch (form) {
    case Form::Quarter:  // h source columns by w source rows
      cut = CutBlock(img, Pixel16(tx - 16ll * y1), h, Pixel16(ty + 16ll * x0), w);
      if (cut) TurnBlockQuarter(cut, h, w, (h + 7) / 8, out, outBytes);
      break;
    case Form::Half:  // w columns by h rows
      cut = CutBlock(img, Pixel16(tx - 16ll * x1), w, Pixel16(ty - 16ll * y1), h);
      if (cut) TurnBlockHalf(cut, w, h, outBytes, out, outBytes);
      break;
    case Form::ThreeQuarter:  // h columns by w rows
      cut = CutBlock(img, Pixel16(tx + 16ll * y), h, Pixel16(ty - 16ll * x1), w);
      if (cut) TurnBlockThreeQuarter(cut, h, w, (h + 7) / 8, out, outBytes);
      break;
  }
  if (!cut) {
    Free(out);
    return IMMD_ERR_MEMORY;
  }
  Free(cut);
  return BitmapRecord(slot, top, row, x0, w, h, out, 0, true, page);
}

IMMDResult SampledPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG x1, Page* page) {
  const RenderSetup& s = page->setup;
  const IMMDImage& img = s.mask;
  const int64_t m11 = s.inverse[0], m12 = s.inverse[1], m21 = s.inverse[2], m22 = s.inverse[3];
  const int64_t ou = s.origin[0], ov = s.origin[1];
  const LONG w = x1 - x0 + 1, n = (w + 7) / 8;
  BYTE* out = NewBits(w, rows);
  if (!out) return IMMD_ERR_MEMORY;
  for (LONG r = 0; r < rows; ++r) {
    int64_t u = m11 * x0 + m21 * (y + r) + ou, v = m12 * x0 + m22 * (y + r) + ov;
    BYTE* d = out + static_cast<int64_t>(r) * n;
    for (LONG i = 0; i < w; ++i, u += m11, v += m12) {
      const LONG c = ClampTo(u >> 16, img.width), sr = ClampTo(v >> 16, img.height);
      const BYTE* p = img.data + static_cast<int64_t>(sr) * img.rowBytes;
      if ((p[c >> 3] >> (7 - (c & 7))) & 1) d[i >> 3] = static_cast<BYTE>(d[i >> 3] | 0x80 >> (i & 7));
    }
  }
  return BitmapRecord(slot, top, row, x0, w, rows, out, 0, true, page);
}

IMMDResult RenderMask(LONG x0, LONG x1, LONG y0, LONG y1, Page* page) {
  if (x0 < 0 || x1 < x0 || x1 >= page->keptWidth) return IMMD_ERR_PARAM;
  const Renderer kind = page->setup.renderer;
  return EachBandPart(y0, y1, page, [&](BandSlot* slot, LONG top, LONG row, LONG y, LONG rows) {
    switch (kind) {
      case Renderer::MaskUnit: return UnitPart(slot, top, row, y, rows, x0, x1, page);
      case Renderer::MaskQuarter: return TurnedPart(Form::Quarter, slot, top, row, y, rows, x0, x1, page);
      case Renderer::MaskHalf: return TurnedPart(Form::Half, slot, top, row, y, rows, x0, x1, page);
      case Renderer::MaskThreeQuarter: return TurnedPart(Form::ThreeQuarter, slot, top, row, y, rows, x0, x1, page);
      default: return SampledPart(slot, top, row, y, rows, x0, x1, page);
    }
  });
}

}  // namespace

IMMDResult RenderMaskBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* page) {
  return RenderMask(x0, x1, y0, y1, static_cast<Page*>(page));
}

IMMDResult RenderMaskRow(LONG x0, LONG x1, LONG y, void* page) {
  return RenderMask(x0, x1, y, y, static_cast<Page*>(page));
}

}  // namespace immd
