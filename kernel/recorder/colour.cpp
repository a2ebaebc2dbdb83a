// Colour and image conversion of the journal recorder: BrushObj_TransColor, the
// BitmapObj header builders, the grey copy (ConvertColorImageToGrayScale,
// TransOneUnitsColor) and the table and row writers (TransColorTable, TransGrayTable,
// TransBits) in their streaming and memory forms.
#include "colour.h"

#include <algorithm>
#include <cstring>

#include "kl/bitmap.h"

namespace {

constexpr ULONG kBitmapObjSize = sizeof(BitmapObj);
// Engine palettes hold at most a few hundred entries; a count beyond this is no
// usable table, and keeps 4 * entries far from overflowing the header's i32.
constexpr ULONG kMaxTableEntries = 0x10000;
// Stack buffer of the converting writers: a multiple of 3 and 4 bytes, so chunks of
// 24 and 32-bit pixels and of table entries never split a pixel or an entry.
constexpr ULONG kChunk = 960;

// Where a writer's bytes go: the channel's write operation or a memory block whose
// room was checked against the whole part beforehand.
class Sink {
 public:
  Sink(OutputChannel* ch, KLOUTWriteBYTEProc write) : ch_(ch), write_(write) {}
  explicit Sink(BYTE* dest) : dest_(dest) {}

  bool Put(const BYTE* bytes, ULONG n) {
    if (n == 0) return true;
    if (dest_) {
      std::memcpy(dest_, bytes, n);
      dest_ += n;
      return true;
    }
    return write_ && write_(ch_, bytes, n) != 0;
  }
  bool Zeros(ULONG n) {
    static const BYTE kZero[kChunk] = {};
    while (n > 0) {
      ULONG k = std::min(n, kChunk);
      if (!Put(kZero, k)) return false;
      n -= k;
    }
    return true;
  }

 private:
  OutputChannel* ch_ = nullptr;
  KLOUTWriteBYTEProc write_ = nullptr;
  BYTE* dest_ = nullptr;
};

bool IsPaletteFormat(ULONG f) { return f == BMF_1BPP || f == BMF_4BPP || f == BMF_8BPP || KLIsRleFormat(f); }

ULONG RowBytes(const SURFOBJ* pso) {
  return pso->lDelta < 0 ? 0u - static_cast<ULONG>(pso->lDelta) : static_cast<ULONG>(pso->lDelta);
}

bool IsBitfields(const XLATEOBJ* pxlo) { return pxlo && pxlo->iSrcType == PAL_BITFIELDS; }
bool IsRgbSource(const XLATEOBJ* pxlo) { return pxlo && pxlo->iSrcType == PAL_RGB; }
bool IsTrivial(const XLATEOBJ* pxlo) { return pxlo && (pxlo->flXlate & XO_TRIVIAL); }

// Whether the translation announces a table the header may count: its own entries,
// or an indexed source whose vector the engine computes on request.
bool HasTable(const XLATEOBJ* pxlo) {
  return pxlo && (pxlo->flXlate & XO_TABLE) && pxlo->cEntries > 0 && pxlo->cEntries <= kMaxTableEntries &&
         (pxlo->pulXlate || pxlo->iSrcType == PAL_INDEXED);
}

// The table's cEntries entries, or NULL when there is none (or the engine cannot
// compute the vector of an indexed source).
const ULONG* XlateTable(XLATEOBJ* pxlo) {
  if (!HasTable(pxlo)) return nullptr;
  if (pxlo->pulXlate) return pxlo->pulXlate;
  return XLATEOBJ_piVector(pxlo);
}

// The three channel masks (red, green, blue) of a bit-field source: the first three
// table entries, else the source palette's masks, else zeros.
void ChannelMasks(XLATEOBJ* pxlo, ULONG masks[3]) {
  masks[0] = masks[1] = masks[2] = 0;
  if (!pxlo) return;
  if (pxlo->pulXlate && pxlo->cEntries >= 3) {
    std::memcpy(masks, pxlo->pulXlate, 12);
    return;
  }
  ULONG m[3] = {};
  if (XLATEOBJ_cGetPalette(pxlo, XO_SRCBITFIELDS, 3, m) == 3) std::memcpy(masks, m, 12);
}

// Colour-table bytes of the header, and whether an object can be made at all.
LONG TableBytes(SURFOBJ* pso, XLATEOBJ* pxlo, bool* makeable) {
  *makeable = true;
  switch (pso->iBitmapFormat) {
    case BMF_1BPP:
      if (!pxlo) return 0;
      if (HasTable(pxlo)) return static_cast<LONG>(4 * pxlo->cEntries);
      if (IsTrivial(pxlo)) return 8;
      *makeable = false;
      return 0;
    case BMF_4BPP:
    case BMF_8BPP:
    case BMF_4RLE:
    case BMF_8RLE:
      if (HasTable(pxlo)) return static_cast<LONG>(4 * pxlo->cEntries);
      *makeable = false;
      return 0;
    case BMF_16BPP:
    case BMF_32BPP:
      return IsBitfields(pxlo) ? 12 : 0;
    case BMF_24BPP:
      return 0;
    default:
      *makeable = false;
      return 0;
  }
}

// Writes the entries of a colour table as u32 little-endian values through a stack
// buffer; entry(i) gives entry i of count, and the part ends with `tail` zero bytes.
template <class Entry>
bool PutEntries(Sink& sink, ULONG count, ULONG tail, Entry entry) {
  BYTE buf[kChunk];
  ULONG n = 0;
  for (ULONG i = 0; i < count; ++i) {
    ULONG e = entry(i);
    buf[n++] = static_cast<BYTE>(e);
    buf[n++] = static_cast<BYTE>(e >> 8);
    buf[n++] = static_cast<BYTE>(e >> 16);
    buf[n++] = static_cast<BYTE>(e >> 24);
    if (n == kChunk) {
      if (!sink.Put(buf, n)) return false;
      n = 0;
    }
  }
  return sink.Put(buf, n) && sink.Zeros(tail);
}

bool PutMasks(Sink& sink, ULONG bytes, XLATEOBJ* pxlo) {
  ULONG masks[3];
  ChannelMasks(pxlo, masks);
  ULONG k = std::min(bytes, 12u);
  return sink.Put(reinterpret_cast<const BYTE*>(masks), k) && sink.Zeros(bytes - k);
}

bool ColorTable(Sink& sink, SURFOBJ* pso, XLATEOBJ* pxlo) {
  bool makeable;
  LONG bytes = TableBytes(pso, pxlo, &makeable);
  if (bytes <= 0) return true;
  ULONG total = static_cast<ULONG>(bytes);
  if (!IsPaletteFormat(pso->iBitmapFormat)) return PutMasks(sink, total, pxlo);
  ULONG count = total / 4;
  const ULONG* table = XlateTable(pxlo);
  if (!table) {  // 1 bit translated trivially: black and white
    return PutEntries(sink, count, total % 4, [](ULONG i) { return i == 1 ? 0xFFFFFFu : 0u; });
  }
  // Entries are 0x00RRGGBB as the reader takes them; an RGB source's are 0x00BBGGRR.
  ULONG have = pxlo->cEntries;
  bool rgb = IsRgbSource(pxlo);
  return PutEntries(sink, count, total % 4, [&](ULONG i) {
    if (i >= have) return 0u;
    return rgb ? SwapRedBlue(table[i]) : table[i];
  });
}

bool GrayTable(Sink& sink, const BitmapObj* pbmo, XLATEOBJ* pxlo) {
  if (pbmo->lColorTableSize <= 0) return true;
  ULONG total = static_cast<ULONG>(pbmo->lColorTableSize);
  ULONG bpp = pbmo->wBitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8) return PutMasks(sink, total, pxlo);
  ULONG count = total / 4;
  const ULONG* table = XlateTable(pxlo);
  if (!table) {
    bool blackWhite = bpp == 1 && IsTrivial(pxlo);
    return PutEntries(sink, count, total % 4, [&](ULONG i) {
      if (blackWhite) return i == 1 ? 0xFFFFFFu : 0u;
      return i < 256 ? i * 0x010101u : 0u;
    });
  }
  ULONG have = pxlo->cEntries;
  bool rgb = IsRgbSource(pxlo);
  return PutEntries(sink, count, total % 4, [&](ULONG i) {
    if (i >= have) return 0u;
    ULONG e = table[i];
    ULONG b0 = e & 0xFF, b1 = (e >> 8) & 0xFF, b2 = (e >> 16) & 0xFF;
    ULONG g = rgb ? KljGrey(b0, b1, b2) : KljGrey(b2, b1, b0);
    return g * 0x010101u;
  });
}

// One row of a 24 or 32-bit RGB source with red and blue exchanged in each pixel
// (a 24-bit pixel reversed); bytes past the last whole pixel are the row's padding.
bool PutSwappedRow(Sink& sink, const BYTE* row, ULONG rowBytes, ULONG width, ULONG pixelBytes) {
  ULONG pixels = std::min(width, rowBytes / pixelBytes);
  ULONG perChunk = kChunk / pixelBytes;
  BYTE buf[kChunk];
  for (ULONG done = 0; done < pixels;) {
    ULONG k = std::min(perChunk, pixels - done);
    const BYTE* s = row + static_cast<size_t>(done) * pixelBytes;
    for (ULONG i = 0; i < k; ++i, s += pixelBytes) {
      BYTE* d = buf + i * pixelBytes;
      std::memcpy(d, s, pixelBytes);
      d[0] = s[2];
      d[2] = s[0];
    }
    if (!sink.Put(buf, k * pixelBytes)) return false;
    done += k;
  }
  ULONG used = pixels * pixelBytes;
  return sink.Put(row + used, rowBytes - used);
}

bool Bits(Sink& sink, SURFOBJ* pso, XLATEOBJ* pxlo) {
  ULONG declared = pso->cjBits;
  ULONG f = pso->iBitmapFormat;
  if (KLIsRleFormat(f)) {
    // The encoded stream is not made of rows: write exactly the bytes it holds, as
    // the header counts them, or the walk past this object would go astray.
    const BYTE* bits = static_cast<const BYTE*>(pso->pvBits ? pso->pvBits : pso->pvScan0);
    return bits ? sink.Put(bits, declared) : sink.Zeros(declared);
  }
  ULONG rowBytes = RowBytes(pso);
  LONG height = pso->sizlBitmap.cy;
  const BYTE* scan0 = static_cast<const BYTE*>(pso->pvScan0);
  ULONG pixelBytes = (f == BMF_24BPP || f == BMF_32BPP) && IsRgbSource(pxlo) ? KLFormatBits(f) / 8 : 0;
  ULONG width = pso->sizlBitmap.cx > 0 ? static_cast<ULONG>(pso->sizlBitmap.cx) : 0;
  ULONG written = 0;
  if (scan0 && rowBytes > 0) {
    for (LONG y = 0; y < height && declared - written >= rowBytes; ++y) {
      const BYTE* row = scan0 + static_cast<ptrdiff_t>(y) * pso->lDelta;
      bool ok = pixelBytes ? PutSwappedRow(sink, row, rowBytes, width, pixelBytes) : sink.Put(row, rowBytes);
      if (!ok) return false;
      written += rowBytes;
    }
  }
  return sink.Zeros(declared - written);
}

}  // namespace

ULONG BrushObj_TransColor(PDEV* pdev, ULONG color) {
  if (pdev && (pdev->dwDriverMode & KLDRVMODE_COLOR)) return color;
  return KljGrey(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF) * 0x010101u;
}

LONG BitmapObj_ColorTableSize(SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return 0;
  bool makeable;
  return TableBytes(pso, pxlo, &makeable);
}

LONG BitmapObj_GetFullSize(SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return 0;
  bool makeable;
  LONG table = TableBytes(pso, pxlo, &makeable);
  if (!makeable) return 0;
  // A palette source's table must be at hand before the record's first byte.
  if (IsPaletteFormat(pso->iBitmapFormat) && HasTable(pxlo) && !XlateTable(pxlo)) return 0;
  unsigned long long total = static_cast<unsigned long long>(kBitmapObjSize) + table + pso->cjBits;
  return total > 0x7FFFFFFFull ? 0 : static_cast<LONG>(total);
}

ULONG BitmapObj_FillFix(SURFOBJ* pso, XLATEOBJ* pxlo, BitmapObj* pbmo) {
  if (!pso || !pbmo) return 0;
  bool makeable;
  ULONG f = pso->iBitmapFormat;
  *pbmo = BitmapObj{};
  pbmo->lWidth = pso->sizlBitmap.cx;
  pbmo->lHeight = pso->sizlBitmap.cy;
  pbmo->lRowBytes = static_cast<LONG>(RowBytes(pso));
  pbmo->lImageSize = static_cast<LONG>(pso->cjBits);
  pbmo->wBitsPerPixel = static_cast<WORD>(KLFormatBits(f));
  pbmo->lColorTableSize = TableBytes(pso, pxlo, &makeable);
  switch (f) {
    case BMF_16BPP:
    case BMF_32BPP: pbmo->wCompression = IsBitfields(pxlo) ? KLJ_BMP_BITFIELDS : KLJ_BMP_RGB; break;
    case BMF_4RLE: pbmo->wCompression = KLJ_BMP_RLE4; break;
    case BMF_8RLE: pbmo->wCompression = KLJ_BMP_RLE8; break;
    default: pbmo->wCompression = KLJ_BMP_RGB; break;
  }
  return kBitmapObjSize;
}

BitmapObj* BitmapObj_CreateAndFillFix(SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return nullptr;
  auto* p = static_cast<BitmapObj*>(EngAllocMem(FL_ZERO_MEMORY, kBitmapObjSize, KLPDEV_POOL_TAG));
  if (p) BitmapObj_FillFix(pso, pxlo, p);
  return p;
}

BOOL TransOneUnitsColor(ULONG bpp, ULONG count, const BYTE* src, BYTE* grey, XLATEOBJ* pxlo) {
  switch (bpp) {
    case 16: {
      bool is555 = pxlo && XLATEOBJ_iXlate(pxlo, 0x7FFF) == 255;
      for (ULONG i = 0; i < count; ++i, src += 2) {
        ULONG p = src[0] | (static_cast<ULONG>(src[1]) << 8);
        ULONG r8 = is555 ? (p >> 7) & 0xF8 : (p >> 8) & 0xF8;
        ULONG g8 = is555 ? (p >> 2) & 0xF8 : (p >> 3) & 0xFC;
        grey[i] = static_cast<BYTE>(((r8 + 2 * g8) * 38 + (p & 0x1F) * 112) >> 7);
      }
      return TRUE;
    }
    case 24:
    case 32: {
      // Red carries the weight 38 wherever it sits: byte 0 of an RGB source's pixel,
      // byte 2 of every other (blue, green, red), as the row writers take them.
      ULONG step = bpp / 8;
      bool rgb = IsRgbSource(pxlo);
      for (ULONG i = 0; i < count; ++i, src += step)
        grey[i] = static_cast<BYTE>(rgb ? KljGrey(src[0], src[1], src[2]) : KljGrey(src[2], src[1], src[0]));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BYTE* ConvertColorImageToGrayScale(SURFOBJ* pso, BitmapObj* pbmo, XLATEOBJ* pxlo) {
  if (!pso || !pbmo || !pso->pvScan0) return nullptr;
  ULONG f = pso->iBitmapFormat;
  if (f != BMF_16BPP && f != BMF_24BPP && f != BMF_32BPP) return nullptr;
  LONG width = pso->sizlBitmap.cx, height = pso->sizlBitmap.cy;
  if (width <= 0 || height <= 0) return nullptr;
  ULONG bpp = KLFormatBits(f);
  if (static_cast<unsigned long long>(width) * (bpp / 8) > RowBytes(pso)) return nullptr;
  ULONG rowBytes = static_cast<ULONG>(KLDibRowBytes(static_cast<ULONG>(width), 8));
  unsigned long long size = static_cast<unsigned long long>(rowBytes) * static_cast<ULONG>(height);
  if (size > 0x7FFFFFFFull) return nullptr;
  auto* grey = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(size), KLPDEV_POOL_TAG));
  if (!grey) return nullptr;
  const BYTE* scan0 = static_cast<const BYTE*>(pso->pvScan0);
  for (LONG y = 0; y < height; ++y)
    TransOneUnitsColor(bpp, static_cast<ULONG>(width), scan0 + static_cast<ptrdiff_t>(y) * pso->lDelta,
                       grey + static_cast<size_t>(y) * rowBytes, pxlo);
  pbmo->wBitsPerPixel = 8;
  pbmo->lColorTableSize = KLJ_GREY_TABLE_SIZE;
  pbmo->lRowBytes = static_cast<LONG>(rowBytes);
  pbmo->lImageSize = static_cast<LONG>(size);
  return grey;
}

BOOL TransColorTable(OutputChannel* ch, KLOUTWriteBYTEProc write, SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return FALSE;
  Sink sink(ch, write);
  return ColorTable(sink, pso, pxlo);
}

BOOL TransColorTable(BYTE* dest, ULONG cjDest, SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return FALSE;
  LONG need = BitmapObj_ColorTableSize(pso, pxlo);
  if (need > 0 && (!dest || static_cast<ULONG>(need) > cjDest)) return FALSE;
  Sink sink(dest);
  return ColorTable(sink, pso, pxlo);
}

BOOL TransGrayTable(OutputChannel* ch, KLOUTWriteBYTEProc write, const BitmapObj* pbmo, XLATEOBJ* pxlo) {
  if (!pbmo) return FALSE;
  Sink sink(ch, write);
  return GrayTable(sink, pbmo, pxlo);
}

BOOL TransGrayTable(BYTE* dest, ULONG cjDest, const BitmapObj* pbmo, XLATEOBJ* pxlo) {
  if (!pbmo) return FALSE;
  if (pbmo->lColorTableSize > 0 && (!dest || static_cast<ULONG>(pbmo->lColorTableSize) > cjDest)) return FALSE;
  Sink sink(dest);
  return GrayTable(sink, pbmo, pxlo);
}

BOOL TransBits(OutputChannel* ch, KLOUTWriteBYTEProc write, SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return FALSE;
  Sink sink(ch, write);
  return Bits(sink, pso, pxlo);
}

BOOL TransBits(BYTE* dest, ULONG cjDest, SURFOBJ* pso, XLATEOBJ* pxlo) {
  if (!pso) return FALSE;
  if (pso->cjBits > 0 && (!dest || pso->cjBits > cjDest)) return FALSE;
  Sink sink(dest);
  return Bits(sink, pso, pxlo);
}
