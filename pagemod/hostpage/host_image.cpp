// The host-rendered module's pixels: DsplBitBlt (bitmaps, pattern fills, masked
// images), DsplDrawBitImage (glyphs, through the rasteriser's image cache),
// DsplTextOut (the opaque box of device-font text) and the pattern conversion.
#include <cstring>

#include "host_internal.h"
#include "kl/bytes.h"
#include "pmsource.h"

namespace host {

namespace {

// Turns the job's bitmap, glyph and text records into calls on the rasteriser, each slot returning
// 1 for success and 0 for failure. BitBlt copies its source into a fresh image through BuildImage
// or ReadyImage, adds a repacked mask when one is needed, sets the raster operation and then puts
// the image. DrawBitImage works through the rasteriser's glyph slots, while TextOut and a BitBlt
// without a source fill a rectangle path. The slots share the context's drawing state, so they
// reset the path depth whenever they start a path of their own. PatternPixels stands apart and
// needs no context.
constexpr DWORD kReady = 0x8000;       // compression: ready pixels
constexpr LONG kCacheLimit = 248;      // the widest and tallest glyph the image cache holds
// Callers multiply sizes in 64 bits, so a product too large for a LONG arrives here intact and is
// refused instead of wrapping.
constexpr uint64_t kLimit = 0x7FFFFFFFu;

IMMDHandle H(HostContext* c) { return c->instance; }

// GPTR memory comes zeroed, and BuildImage and MaskBits rely on that because they only OR set bits
// into it. Zero bytes yields nullptr, the same as a failed allocation. The block is released with
// GlobalFree.
BYTE* Alloc(uint64_t bytes) {
  if (bytes == 0 || bytes > kLimit) return nullptr;
  return static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes)));
}

// Palette entries red, green, blue, 0 of a colour table (blue, green, red, 0), `size`
// entries, those the table lacks 0.
void Palette(const pm::Source& s, DWORD size, DWORD* out) {
  // Entry bytes 10 20 30 00 (hex: blue, green, red) become 0x00102030, which lies in little-endian
  // memory as 30 20 10 00: red, green, blue, 0. Because `size` entries are filled whatever the
  // table holds, a pixel index beyond a short table gives black.
  for (DWORD i = 0; i < size; ++i) {
    const BYTE* e = s.table + 4 * i;
    out[i] = i < s.entries ? static_cast<DWORD>(e[2]) | static_cast<DWORD>(e[1]) << 8 | static_cast<DWORD>(e[0]) << 16 : 0;
  }
}

// 32-bit pixels red, green, blue, 0 of a 16-, 24- or 32-bit pixel.
void Pixel(const pm::Source& s, const BYTE* row, LONG x, BYTE* out) {
  // Without bit fields a 16-bit pixel holds five bits a colour, red highest: 0x7C00 gives red 31
  // << 3 = 248 and no green or blue. The other formats go through pm::Bgr and are turned round to
  // red first.
  if (s.h.wBitsPerPixel == 16 && s.h.wCompression != KLJ_BMP_BITFIELDS) {
    const DWORD px = row[2 * x] | static_cast<DWORD>(row[2 * x + 1]) << 8;
    out[0] = static_cast<BYTE>((px >> 10 & 31) << 3);
    out[1] = static_cast<BYTE>((px >> 5 & 31) << 3);
    out[2] = static_cast<BYTE>((px & 31) << 3);
  } else {
    BYTE bgr[3];
    pm::Bgr(s, row, x, bgr);
    out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
  }
  out[3] = 0;
}

// The image of the source rectangle; false on a failure (an IMMD error, no memory,
// no expander).
bool BuildImage(HostContext* c, pm::Source& s, IMMDImage* image) {
  // Works in three steps: expand run-length data if there is any, send the palette for indexed
  // pixels, then copy the source rectangle into a new image. After success the caller owns
  // image->data; after failure nothing is left allocated.
  const DWORD bpp = s.h.wBitsPerPixel;
  BYTE* expanded = nullptr;
  if (s.h.wCompression == KLJ_BMP_RLE8 || s.h.wCompression == KLJ_BMP_RLE4) {
    auto expand = reinterpret_cast<KLExpandRLEProc>(GetProcAddress(c->compressModule, MAKEINTRESOURCEA(KLPACK_ORD_EXPAND_RLE)));
    const uint64_t bytes = pm::RleBytes(s);
    if (!expand || !bytes) return false;
    // The expanded copy has to live until the row loop below has finished, and it is freed after
    // the loop whether or not an image was made.
    expanded = Alloc(bytes);
    if (!expanded) return false;
    if (!pm::ExpandRle(expand, &s, expanded)) {
      GlobalFree(expanded);
      return false;
    }
  }
  const LONG w = s.sw, h = s.sh;
  LONG rowBytes;
  BYTE outBpp;
  // Output rows are packed without DWORD padding. For w = 10 they take 2, 5, 10 or 40 bytes at 1,
  // 4, 8 and more bits; the last kind is labelled 24 bits although each pixel takes four bytes.
  if (bpp == 1) rowBytes = (w + 7) / 8, outBpp = 1;
  else if (bpp == 4) rowBytes = (w + 1) / 2, outBpp = 4;
  else if (bpp == 8) rowBytes = w, outBpp = 8;
  else rowBytes = 4 * w, outBpp = 24;
  bool ok = true;
  if (bpp <= 8) {
    DWORD palette[256];
    const DWORD size = bpp == 1 ? 2 : bpp == 4 ? 16 : 256;
    Palette(s, size, palette);
    DWORD id = 0;
    ok = c->immd.SetImageTable(static_cast<WORD>(size), palette, &id, H(c)) == IMMD_OK;
  }
  // A refused palette leaves data null, so both failures run on to the shared exit that frees the
  // expanded copy.
  BYTE* data = ok ? Alloc(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(h)) : nullptr;
  if (data) {
    for (LONG y = 0; y < h; ++y) {
      // Rows and columns are offset by the source rectangle here, so the image starts at its own
      // pixel (0, 0).
      const BYTE* src = s.bits + static_cast<uint64_t>(s.sy + y) * s.rowBytes;
      BYTE* dst = data + static_cast<size_t>(y) * rowBytes;
      for (LONG x = 0; x < w; ++x) {
        const LONG sx = s.sx + x;
        if (bpp == 1) {
          // Copied bit by bit since s.sx need not fall on a byte boundary. Output pixel 10 sets
          // bit 0x80 >> 2 = 0x20 of byte 1.
          if (pm::Index(src, sx, 1)) dst[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
        } else if (bpp == 4) {
          // The even pixel takes the high half of the byte: x = 2 and x = 3 share dst[1], with x =
          // 3 in the low half.
          dst[x >> 1] |= static_cast<BYTE>(pm::Index(src, sx, 4) << ((x & 1) ? 0 : 4));
        } else if (bpp == 8) {
          dst[x] = src[sx];
        } else {
          Pixel(s, src, sx, dst + 4 * x);
        }
      }
    }
  }
  if (expanded) GlobalFree(expanded);
  if (!data) return false;
  *image = IMMDImage{data, w, h, rowBytes, outBpp};
  return true;
}

// Ready pixels: the image bytes as they stand, whole. The rows must hold the width
// (four bytes a pixel at 24 bits, as the rasteriser reads them) and lie in the bytes.
bool ReadyImage(HostContext* c, const pm::Source& s, IMMDImage* image) {
  const DWORD bpp = s.h.wBitsPerPixel;
  if (bpp != 8 && bpp != 24) return false;
  // A 24-bit image 100 pixels wide therefore needs rows of at least 400 bytes, not 300. The row
  // length times the height must also fit in lImageSize, since the copy below reads exactly that
  // many bytes.
  const uint64_t need = bpp == 8 ? static_cast<uint64_t>(s.h.lWidth) : 4ull * static_cast<uint64_t>(s.h.lWidth);
  if (s.rowBytes < need || static_cast<uint64_t>(s.rowBytes) * static_cast<uint64_t>(s.h.lHeight) >
                               static_cast<uint64_t>(s.h.lImageSize))
    return false;
  if (bpp == 8) {
    DWORD palette[256];
    Palette(s, 256, palette);
    DWORD id = 0;
    if (c->immd.SetImageTable(256, palette, &id, H(c)) != IMMD_OK) return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(s.rowBytes) * static_cast<uint64_t>(s.h.lHeight);
  BYTE* data = Alloc(bytes);
  if (!data) return false;
  // The rasteriser gets a copy, so the caller's record is never handed over or freed along with
  // the image.
  std::memcpy(data, s.bits, static_cast<size_t>(bytes));
  *image = IMMDImage{data, s.h.lWidth, s.h.lHeight, static_cast<LONG>(s.rowBytes), static_cast<BYTE>(bpp)};
  return true;
}

// The mask's w x h bits from (mx, my), in rows of (w + 7) / 8 bytes; NULL when the
// mask does not hold them.
BYTE* MaskBits(const BYTE* mask, DWORD maskSize, LONG mx, LONG my, LONG w, LONG h) {
  // Copied out because the mask is a plain byte pointer with no promise of alignment.
  BitmapObj m;
  std::memcpy(&m, mask, sizeof m);
  if (m.wBitsPerPixel != 1 || m.lWidth <= 0 || m.lHeight <= 0 || m.lRowBytes <= 0 || m.lColorTableSize < 0) return nullptr;
  // The sums are made in 64 bits, so a large offset plus a width cannot wrap and pass the test.
  if (mx < 0 || my < 0 || static_cast<int64_t>(mx) + w > m.lWidth || static_cast<int64_t>(my) + h > m.lHeight)
    return nullptr;
  const uint64_t end = sizeof m + static_cast<uint64_t>(m.lColorTableSize) +
                       static_cast<uint64_t>(m.lRowBytes) * static_cast<uint64_t>(m.lHeight);
  if (static_cast<uint64_t>(m.lRowBytes) < static_cast<uint64_t>((m.lWidth + 7) / 8) ||
      (maskSize && end > maskSize))
    return nullptr;
  // The mask is repacked so that its bit mx becomes the first bit of each row: with mx = 3, source
  // bit 3 lands on 0x80 of byte 0. It then lines up with the image, which also starts at the
  // source rectangle's corner.
  const LONG row = (w + 7) / 8;
  BYTE* out = Alloc(static_cast<uint64_t>(row) * static_cast<uint64_t>(h));
  if (!out) return nullptr;
  const BYTE* bits = mask + sizeof m + m.lColorTableSize;
  for (LONG y = 0; y < h; ++y) {
    const BYTE* src = bits + static_cast<uint64_t>(my + y) * m.lRowBytes;
    for (LONG x = 0; x < w; ++x)
      if (pm::Index(src, mx + x, 1)) out[y * row + (x >> 3)] |= static_cast<BYTE>(0x80 >> (x & 7));
  }
  return out;
}

}  // namespace

// Three routes: no source fills the destination rectangle, ready pixels are put whole, and other
// bitmaps are rebuilt, with a mask if it matters. Each route sets the raster operation just before
// drawing, and every early exit after an image is built frees it.
DWORD BitBlt(JobContext* job, const void* record, const void* source, const void* mask, const void* brush) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance || !record) return 0;
  BitBltRecord r;
  std::memcpy(&r, record, sizeof r);
  // The low byte is the operation where the mask is set, the high byte where it is clear: 0xAACC
  // copies the source (0xCC) in the foreground and keeps the destination (0xAA) in the background.
  const DWORD fg = r.wRop4 & 0xFF, bg = r.wRop4 >> 8;
  LONG kind = -1;
  if (brush) {
    bool ok;
    // The brush is asked to be opaque if there is a mask or if the background operation changes
    // the destination.
    kind = BrushSetUp(c, static_cast<const BYTE*>(brush), mask || bg != 0xAA ? 1 : 0, &ok);
    if (!ok) return 0;
  }
  if (!source) {
    // With no brush or a hollow one, just blackness (0x00) and whiteness (0xFF) can be filled, as
    // they use no pattern. Other operations count as done with nothing drawn.
    if (kind < 0 && fg != 0x00 && fg != 0xFF) return 1;
    // NewPath starts afresh, so the depth kept for BeginPath and EndPath must not outlive the old
    // path.
    c->draw.pathDepth = 0;
    if (c->immd.NewPath(H(c)) != IMMD_OK ||
        c->immd.RectPath(r.lDestLeft, r.lDestTop, r.lDestWidth, r.lDestHeight, H(c)) != IMMD_OK || !SetRop(c, fg) ||
        c->immd.Fill(0, H(c)) != IMMD_OK)
      return 0;
    return 1;
  }
  pm::Source s;
  // Ready pixels may fail ReadSource, as their own checks follow. This depends on ReadSource
  // having filled s.h even when its answer is not Ok.
  if (pm::ReadSource(r, static_cast<const BYTE*>(source), &s) != pm::Check::Ok && s.h.wCompression != kReady) return 0;
  IMMDImage image{};
  if (s.h.wCompression == kReady) {
    // The whole bitmap is drawn; its source rectangle is not applied.
    if (s.h.lWidth <= 0 || s.h.lHeight <= 0 || s.h.lImageSize <= 0 || s.h.lColorTableSize < 0 || s.h.lRowBytes < 0)
      return 0;
    s.table = static_cast<const BYTE*>(source) + sizeof(BitmapObj);
    s.entries = static_cast<DWORD>(s.h.lColorTableSize) / 4;
    s.bits = s.table + s.h.lColorTableSize;
    s.rowBytes = static_cast<DWORD>(s.h.lRowBytes);
    if (!ReadyImage(c, s, &image)) return 0;
    if (!SetRop(c, fg)) {
      GlobalFree(image.data);
      return 0;
    }
    const IMMDResult put = c->immd.PutImage(&image, r.lDestLeft, r.lDestTop, r.lDestWidth, r.lDestHeight, H(c));
    // Ownership rule for put images: the buffer is freed here only on IMMD_ERR_PARAM. After any
    // other result, errors included, it is left to the rasteriser, and freeing it would risk a
    // double free.
    if (put == IMMD_ERR_PARAM) GlobalFree(image.data);
    return put == IMMD_OK ? 1 : 0;
  }
  if (!BuildImage(c, s, &image)) return 0;
  // When both operations are equal the mask cannot change the result, so the plain route below is
  // taken.
  if (mask && KLReadU16(static_cast<const BYTE*>(mask) + 20) == 1 && fg != bg) {
    BYTE* bits = MaskBits(static_cast<const BYTE*>(mask), r.lMaskSize > 0 ? static_cast<DWORD>(r.lMaskSize) : 0,
                          r.lMaskX, r.lMaskY, s.sw, s.sh);
    if (!bits || !SetRop(c, fg) || c->immd.SetLogicalFunc2(static_cast<WORD>(bg), H(c)) != IMMD_OK) {
      if (bits) GlobalFree(bits);
      GlobalFree(image.data);
      return 0;
    }
    IMMDImage m{bits, s.sw, s.sh, (s.sw + 7) / 8, 1};
    const IMMDResult put =
        c->immd.PutImageWithMask(&image, &m, r.lDestLeft, r.lDestTop, r.lDestWidth, r.lDestHeight, H(c));
    // Image and mask follow the same ownership rule together.
    if (put == IMMD_ERR_PARAM) GlobalFree(image.data), GlobalFree(bits);
    return put == IMMD_OK ? 1 : 0;
  }
  if (!SetRop(c, fg)) {
    GlobalFree(image.data);
    return 0;
  }
  const IMMDResult put = c->immd.PutImage(&image, r.lDestLeft, r.lDestTop, r.lDestWidth, r.lDestHeight, H(c));
  if (put == IMMD_ERR_PARAM) GlobalFree(image.data);
  return put == IMMD_OK ? 1 : 0;
}

// A glyph takes one of three roads: already held in a cache slot, drawn once from the record, or
// loaded into a slot and drawn from there. The text colour is set first, since all three need it.
DWORD DrawBitImage(JobContext* job, const void* record, const void* glyph) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance || !record || !glyph) return 0;
  DrawGlyphBmpRecord r;
  std::memcpy(&r, record, sizeof r);
  GlyphObj g;
  std::memcpy(&g, glyph, sizeof g);
  const BYTE* bits = static_cast<const BYTE*>(glyph) + sizeof g;
  if (!NoScreen(c) || !SetColour(c, r.dwColor, 0)) return 0;
  const DWORD id = static_cast<DWORD>(g.lId);
  if (id & KLPM_SLOT_HELD) {
    // Ids count from 1 and slots from 0, so a low half of 5 means slot 4. A low half of 0 names no
    // slot and fails. The glyph's bitmap is not looked at on this road.
    const DWORD slot = (id & 0xFFFF) - 1;
    return (id & 0xFFFF) && c->immd.PutImageCache(r.x, r.y, static_cast<WORD>(slot), H(c)) == IMMD_OK ? 1 : 0;
  }
  // The bitmap must hold its rows: at least ceil(w / 8) bytes each.
  if (g.lWidth <= 0 || g.lHeight <= 0) return 1;
  // A glyph 13 dots wide has rows of 2 bytes; with 20 rows, dwBitmapBytes must be at least 40.
  const uint64_t row = (static_cast<uint64_t>(g.lWidth) + 7) / 8;
  if (static_cast<uint64_t>(g.dwBitmapBytes) < row * static_cast<uint64_t>(g.lHeight)) return 0;
  const bool cacheable = id != 0 && (id & 0xFFFF) != 0 && g.lWidth <= kCacheLimit && g.lHeight <= kCacheLimit;
  if (!cacheable) {
    // Drawn once (an oversize glyph too: the cache would cut its size to 8 bits).
    IMMDImage image{const_cast<BYTE*>(bits), g.lWidth, g.lHeight, static_cast<LONG>(row), 1};
    // The image points into the caller's glyph record, so unlike the BitBlt buffers it is not
    // freed on any result.
    return c->immd.PutImageMask(&image, r.x, r.y, 0, H(c)) == IMMD_OK ? 1 : 0;
  }
  const WORD slot = static_cast<WORD>((id & 0xFFFF) - 1);
  // The largest glyph allowed here needs 31 x 248 = 7688 bytes, well within the 16 bits passed.
  // Loading comes before drawing, so a later record can name the slot as held.
  if (c->immd.SetImageCache(0, static_cast<SHORT>(g.lWidth), static_cast<SHORT>(g.lHeight),
                            g.dwBitmapBytes & 0xFFFF, bits, slot, H(c)) != IMMD_OK)
    return 0;
  return c->immd.PutImageCache(r.x, r.y, slot, H(c)) == IMMD_OK ? 1 : 0;
}

DWORD TextOut(JobContext* job, const void* record, const void* extra, const RECT* clip, const void* opaque,
              const void* glyphs) {
  (void)extra, (void)glyphs;
  if (record && KLReadU32(static_cast<const BYTE*>(record) + 52) != 0) return 1;
  HostContext* c = Ctx(job);
  if (!c || !c->instance || !record) return 0;
  // The clip is applied even when there is no opaque box.
  if (clip && !ApplyClip(c, clip)) return 0;
  if (!opaque) return 1;
  TextOpaquePart o;
  std::memcpy(&o, opaque, sizeof o);
  // The difference is taken in 64 bits because opposite extremes of two LONGs do not fit in one.
  // Negative extents are passed on; an empty box succeeds without drawing.
  const long long ww = static_cast<long long>(o.rclOpaque.right) - o.rclOpaque.left,
                  hh = static_cast<long long>(o.rclOpaque.bottom) - o.rclOpaque.top;
  if (ww == 0 || hh == 0) return 1;
  if (ww < -0x7FFFFFFFLL || ww > 0x7FFFFFFF || hh < -0x7FFFFFFFLL || hh > 0x7FFFFFFF) return 0;
  const LONG w = static_cast<LONG>(ww), h = static_cast<LONG>(hh);
  if (!SolidBrush(c, o.dwOpaqueColor)) return 0;
  c->draw.pathDepth = 0;
  // 0xF0 is the pattern copy operation, so the solid brush replaces what lies under the box.
  if (c->immd.NewPath(H(c)) != IMMD_OK || c->immd.RectPath(o.rclOpaque.left, o.rclOpaque.top, w, h, H(c)) != IMMD_OK ||
      !SetRop(c, 0xF0) || c->immd.Fill(0, H(c)) != IMMD_OK)
    return 0;
  return 1;
}

// The header and the whole extent of table and rows are checked against bitmapBytes before any
// pixel is read. The result has rows of exactly 4 x width bytes.
BYTE* PatternPixels(const BYTE* bitmap, DWORD bitmapBytes) {
  if (bitmapBytes < sizeof(BitmapObj)) return nullptr;
  pm::Source s;
  std::memcpy(&s.h, bitmap, sizeof s.h);
  std::memcpy(&s.flags, bitmap + 16, 4);
  const DWORD bpp = s.h.wBitsPerPixel;
  if ((bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || s.h.lWidth <= 0 || s.h.lHeight <= 0 ||
      s.h.lColorTableSize < 0 || s.h.lRowBytes < 0 || s.h.wCompression != KLJ_BMP_RGB)
    return nullptr;
  s.table = bitmap + sizeof(BitmapObj);
  s.entries = static_cast<DWORD>(s.h.lColorTableSize) / 4;
  s.bits = s.table + s.h.lColorTableSize;
  // 32-bit pixels are read one after the other; the others by their row length.
  s.rowBytes = bpp == 32 ? static_cast<DWORD>(4 * s.h.lWidth) : static_cast<DWORD>(s.h.lRowBytes);
  if (s.rowBytes < pm::PackedRow(s.h.lWidth, bpp) ||
      sizeof(BitmapObj) + static_cast<uint64_t>(s.h.lColorTableSize) +
              static_cast<uint64_t>(s.rowBytes) * static_cast<uint64_t>(s.h.lHeight) >
          bitmapBytes)
    return nullptr;
  BYTE* out = Alloc(4ull * static_cast<uint64_t>(s.h.lWidth) * static_cast<uint64_t>(s.h.lHeight));
  if (!out) return nullptr;
  DWORD palette[256];
  // All 256 entries are filled, so any 8-bit index stays inside the array however short the colour
  // table is.
  Palette(s, 256, palette);
  for (LONG y = 0; y < s.h.lHeight; ++y) {
    const BYTE* src = s.bits + static_cast<uint64_t>(y) * s.rowBytes;
    BYTE* dst = out + 4ull * static_cast<uint64_t>(y) * static_cast<uint64_t>(s.h.lWidth);
    for (LONG x = 0; x < s.h.lWidth; ++x) {
      if (bpp <= 8)
        std::memcpy(dst + 4 * x, &palette[pm::Index(src, x, bpp)], 4);
      else
        Pixel(s, src, x, dst + 4 * x);
    }
  }
  return out;
}

}  // namespace host
