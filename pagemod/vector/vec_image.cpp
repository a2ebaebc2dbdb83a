// DsplBitBlt: raster images (grey rows in the monochrome module, pixels in their own
// image format in the colour module) and rectangle fills with a raster operation.
#include <cstdint>
#include <cstring>

#include "pmsource.h"
#include "vec_media.h"

namespace vec {

namespace {

constexpr DWORD kLimit = 0x7FFFFFFFu;  // larger buffers or counts are refused

// Raster operations whose result does not depend on the source.
[[maybe_unused]] bool ReadsSource(DWORD rop) {
  static const BYTE kIndependent[] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                      0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  for (BYTE b : kIndependent)
    if (b == rop) return false;
  return true;
}

// The compression-table bytes of a method; NULL for methods without a table.
const BYTE* MethodTable(DWORD method, DWORD* length) {
  static const BYTE k10[] = {0x01, 0x01}, k11[] = {0x01, 0x01, 0x01}, k20[] = {0x01, 0x02},
                    k21[] = {0x01, 0x03, 0x01}, k30[] = {0x01, 0x04};
  switch (method) {
    case 10: *length = 2; return k10;
    case 11: *length = 3; return k11;
    case 20: *length = 2; return k20;
    case 21:
    case 22: *length = 3; return k21;
    case 30: *length = 2; return k30;
    default: *length = 0; return nullptr;
  }
}

// A block of the module heap, freed when it goes out of scope.
struct HeapBuf {
  HANDLE heap;
  BYTE* p = nullptr;
  bool failed = false;  // the heap had no room for a block within the limit
  HeapBuf(HANDLE h, uint64_t bytes) : heap(h) { Alloc(bytes); }
  void Alloc(uint64_t bytes) {
    if (!p && bytes > 0 && bytes <= kLimit) {
      p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_NO_SERIALIZE, static_cast<SIZE_T>(bytes)));
      failed = !p;
    }
  }
  ~HeapBuf() {
    if (p) HeapFree(heap, HEAP_NO_SERIALIZE, p);
  }
  HeapBuf(const HeapBuf&) = delete;
  HeapBuf& operator=(const HeapBuf&) = delete;
};

using pm::Bgr;
using pm::Check;
using pm::DibStride;
using pm::Index;
using pm::PackedRow;
using pm::ReadSource;
using pm::Source;

// Expands an RLE source into top-down rows of the DIB stride (buffer from the heap).
bool ExpandRle(VectorContext* v, Source* s, HeapBuf* out) {
  const uint64_t bytes = pm::RleBytes(*s);
  if (!bytes) return false;
  out->Alloc(bytes);
  return out->p && pm::ExpandRle(v->expandRle, s, out->p);
}

BYTE TableGrey(const BYTE* e) { return static_cast<BYTE>((e[1] * 59 + e[2] * 30 + e[0] * 11) / 100); }

void WriteTable(JobContext* job, VectorContext* v, DWORD method) {
  DWORD n = 0;
  const BYTE* t = MethodTable(method, &n);
  if (!t) return;
  (void)Kpl(job, v, GS "%ul;%ulbct{I", n, method);
  OutputChannel* ch = Channel(job);
  (void)ch->WriteBYTE(ch, t, n);
}

void WriteCounted(JobContext* job, VectorContext* v, const char* templ, DWORD length, DWORD rows, const BYTE* data) {
  (void)Kpl(job, v, templ, length, rows);
  OutputChannel* ch = Channel(job);
  if (length) (void)ch->WriteBYTE(ch, data, length);
}

// ---- monochrome ----

// 1: sent, or skipped when its rows would pass the size limit; 0: a failed conversion or
// no room for the grey rows or the expansion.
[[maybe_unused]] DWORD MonoImage(JobContext* job, VectorContext* v, Source& s) {
  SetPosition(job, v, s.dx, s.dy, true);
  if (s.h.wCompression == 0x8000) {
    WriteTable(job, v, 30);
    (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ulscrI", 1u, 1u, 1u, 0u, 30u, s.sw, s.sh, s.dw, s.dh, 0u);
    WriteCounted(job, v, GS "%ul;%ulcr{I", static_cast<DWORD>(s.h.lImageSize), static_cast<DWORD>(s.sh), s.bits);
    (void)Kpl(job, v, GS "ecrI");
    return 1;
  }
  const DWORD bpp = s.h.wBitsPerPixel;
  if (bpp == 16 || bpp == 32) return 0;  // grey rows are made from 1, 4, 8 and 24 bits
  HeapBuf rle(v->heap, 0);
  if (s.h.wCompression == KLJ_BMP_RLE8 || s.h.wCompression == KLJ_BMP_RLE4) {
    if (!ExpandRle(v, &s, &rle)) return rle.p || rle.failed ? 0 : 1;
  }
  // Grey entries of the colour table; indices past the table print white.
  BYTE grey[256];
  const bool lookup = bpp <= 8 && !(bpp == 8 && s.entries == 0);
  if (lookup)
    for (DWORD i = 0; i < 256; ++i) grey[i] = i < s.entries ? TableGrey(s.table + 4 * i) : 0xFF;
  const uint64_t gstride = (static_cast<uint64_t>(s.sw) + 3) & ~static_cast<uint64_t>(3);
  const uint64_t total = gstride * static_cast<uint64_t>(s.sh);
  HeapBuf rows(v->heap, total);
  if (rows.failed) return 0;
  if (!rows.p) return 1;
  for (LONG y = 0; y < s.sh; ++y) {
    const BYTE* src = s.bits + static_cast<uint64_t>(s.sy + y) * s.rowBytes;
    BYTE* dst = rows.p + gstride * y;
    for (LONG x = 0; x < s.sw; ++x) {
      if (bpp == 24) {
        BYTE c[3];
        Bgr(s, src, s.sx + x, c);
        dst[x] = static_cast<BYTE>((c[0] * 11 + c[1] * 59 + c[2] * 30) / 100);
      } else {
        const DWORD i = Index(src, s.sx + x, bpp);
        dst[x] = lookup ? grey[i] : static_cast<BYTE>(i);
      }
    }
    for (uint64_t x = static_cast<uint64_t>(s.sw); x < gstride; ++x) dst[x] = 0;
  }
  const int64_t sx10 = static_cast<int64_t>(s.dw) * 10 / s.sw, sy10 = static_cast<int64_t>(s.dh) * 10 / s.sh;
  const int64_t scale = sx10 > sy10 ? sx10 : sy10;
  DWORD method = (v->resX == 300 ? scale > 10 : scale > 20) ? 11u : 10u;

  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = s.sw;
  bih.biHeight = -s.sh;
  bih.biPlanes = 1;
  bih.biBitCount = 8;
  bih.biSizeImage = static_cast<DWORD>(total);
  // Without room to compress the rows go uncompressed: still the whole image.
  DWORD length = 0;
  HeapBuf out(v->heap, total);
  const DWORD workSize = v->getCompressBufferSize(KLPACK_METHOD(method, 0), 0, 0, s.sw, s.sh, &bih);
  HeapBuf work(v->heap, workSize);
  if (out.p && work.p)
    length = v->compressImage(KLPACK_METHOD(method, 0), 0, 0, s.sw, s.sh, &bih, 0, rows.p, out.p,
                              static_cast<DWORD>(total), work.p);
  if (length) WriteTable(job, v, method);
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ulscrI", 1u, 1u, 1u, 0u, length ? method : 0u, s.sw, s.sh,
            s.dw, s.dh, 0u);
  if (length) {
    WriteCounted(job, v, GS "%ul;%ulcr{I", length, static_cast<DWORD>(s.sh), out.p);
  } else {
    (void)Kpl(job, v, GS "%ul;%ulcu{I", static_cast<DWORD>(s.sw) * static_cast<DWORD>(s.sh), static_cast<DWORD>(s.sh));
    OutputChannel* ch = Channel(job);
    for (LONG y = 0; y < s.sh; ++y) (void)ch->WriteBYTE(ch, rows.p + gstride * y, static_cast<DWORD>(s.sw));
  }
  (void)Kpl(job, v, GS "ecrI");
  return 1;
}

// ---- colour ----

[[maybe_unused]] DWORD Format(const Source& s) {
  switch (s.h.wBitsPerPixel) {
    case 1: return 201;
    case 4: return 203;
    case 8: return 204;
    case 24: return s.rgbOrder() ? 102 : 101;
    case 16:
    case 32: return 101;
    default: return 0;
  }
}

[[maybe_unused]] DWORD ColourImage(JobContext* job, VectorContext* v, Source& s) {
  SetPosition(job, v, s.dx, s.dy, true);
  const DWORD format = Format(s);
  if (!format) return 0;
  const DWORD bpp = s.h.wBitsPerPixel;
  // The image palette (id 2) of an indexed source: the colour table as the body holds it.
  // The header and table are copied first: the body may sit at any offset of a record.
  DWORD palette = 0;
  if (bpp <= 8) {
    alignas(BitmapObj) BYTE head[sizeof(BitmapObj) + 4 * 256];
    const DWORD tableBytes = s.entries * 4 < 4 * 256 ? s.entries * 4 : 4 * 256;
    std::memcpy(head, s.body, sizeof(BitmapObj));
    std::memcpy(head + sizeof(BitmapObj), s.table, tableBytes);
    palette = Palette(job, v, reinterpret_cast<const BitmapObj*>(head), sizeof(BitmapObj) + tableBytes, false);
  }
  if (s.h.wCompression == 0x8000) {
    WriteTable(job, v, 30);
    (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ulscrI", 2u, format, palette, 30u, s.sw, s.sh, s.dw, s.dh,
              0u);
    WriteCounted(job, v, GS "%ul;%ulcr{I", static_cast<DWORD>(s.h.lImageSize), static_cast<DWORD>(s.sh), s.bits);
    (void)Kpl(job, v, GS "ecrI");
    return 1;
  }
  HeapBuf rle(v->heap, 0);
  if (s.h.wCompression == KLJ_BMP_RLE8 || s.h.wCompression == KLJ_BMP_RLE4) {
    if (!ExpandRle(v, &s, &rle)) return rle.p || rle.failed ? 0 : 1;
  }
  // The rectangle as a bitmap of its own, in the compressor's row layout: 16- and
  // 32-bit pixels become three bytes (blue first), the others keep their bits.
  const DWORD wbpp = bpp == 16 || bpp == 32 ? 24u : bpp;
  const uint64_t stride = DibStride(s.sw, wbpp), packed = PackedRow(s.sw, wbpp);
  HeapBuf rect(v->heap, stride * static_cast<uint64_t>(s.sh));
  if (rect.failed) return 0;
  if (!rect.p) return 1;
  for (LONG y = 0; y < s.sh; ++y) {
    const BYTE* src = s.bits + static_cast<uint64_t>(s.sy + y) * s.rowBytes;
    BYTE* dst = rect.p + stride * y;
    std::memset(dst, 0, stride);
    if (bpp == 16 || bpp == 32) {
      for (LONG x = 0; x < s.sw; ++x) Bgr(s, src, s.sx + x, dst + 3 * x);
    } else if (bpp == 24 || bpp == 8) {
      std::memcpy(dst, src + static_cast<uint64_t>(s.sx) * (bpp / 8), packed);
    } else {
      for (LONG x = 0; x < s.sw; ++x) {
        const DWORD i = Index(src, s.sx + x, bpp);
        if (bpp == 1)
          dst[x >> 3] |= static_cast<BYTE>(i << (7 - (x & 7)));
        else
          dst[x >> 1] |= static_cast<BYTE>((x & 1) ? i : i << 4);
      }
    }
  }
  const JobSettings& js = job->Settings;
  DWORD method = 0;
  if (js.Private.wColorProcess != 0) {
    if (format == 101 || format == 102)
      method = js.Private.wColorProcess == 30 && v->formMode == kFormRegistration ? 20u : js.Private.wColorProcess;
    else
      method = 5;
  }
  const uint64_t raw = packed * static_cast<uint64_t>(s.sh);
  // Room for the record headers of the colour methods besides the samples.
  const uint64_t capacity = raw + 32 * ((static_cast<uint64_t>(s.sh) + 3) / 4) + 64;
  // Without room to compress the rows go uncompressed: still the whole image.
  DWORD length = 0;
  HeapBuf out(v->heap, method ? capacity : 0);
  if (method && out.p) {
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = s.sw;
    bih.biHeight = -s.sh;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(wbpp);
    bih.biSizeImage = static_cast<DWORD>(stride * s.sh);
    const DWORD workSize = v->getCompressBufferSize(KLPACK_METHOD(method, 0), 0, 0, s.sw, s.sh, &bih);
    HeapBuf work(v->heap, workSize);
    if (work.p)
      length = v->compressImage(KLPACK_METHOD(method, 0), 0, 0, s.sw, s.sh, &bih, format == 102 ? 1u : 0u, rect.p,
                                out.p, static_cast<DWORD>(capacity), work.p);
  }
  if (length) WriteTable(job, v, method);
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ul;%ulscrI", 2u, format, palette, length ? method : 0u, s.sw, s.sh,
            s.dw, s.dh, 0u);
  if (length) {
    WriteCounted(job, v, GS "%ul;%ulcr{I", length, static_cast<DWORD>(s.sh), out.p);
  } else {
    (void)Kpl(job, v, GS "%ul;%ulcu{I", static_cast<DWORD>(raw), static_cast<DWORD>(s.sh));
    OutputChannel* ch = Channel(job);
    for (LONG y = 0; y < s.sh; ++y) (void)ch->WriteBYTE(ch, rect.p + stride * y, static_cast<DWORD>(packed));
  }
  (void)Kpl(job, v, GS "ecrI");
  return 1;
}

// The rectangle "rG": the monochrome module gives its last dot, the colour one the
// dot past it. A rectangle whose corner does not fit a LONG is left out.
void Rect(JobContext* job, VectorContext* v, const BitBltRecord& r) {
  constexpr int64_t kInside = kColour ? 0 : 1;
  const int64_t right = static_cast<int64_t>(r.lDestLeft) + r.lDestWidth - kInside;
  const int64_t bottom = static_cast<int64_t>(r.lDestTop) + r.lDestHeight - kInside;
  if (right < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || bottom > INT32_MAX) return;
  const LONG values[5] = {r.lDestLeft, r.lDestTop, static_cast<LONG>(right), static_cast<LONG>(bottom), 0};
  (void)PathCommand(job, v, "rG", 5, values, nullptr);
}

DWORD BitBltCall(JobContext* job, const void* record, const void* source, const void* brush) {
  if (!job || !Ctx(job) || !record) return 0;
  VectorContext* v = Ctx(job);
  BitBltRecord r;
  std::memcpy(&r, record, sizeof r);
  // The selector reads the brush in place (a pattern's bitmap follows it); b is its
  // header for the decisions here.
  const auto* brushObj = static_cast<const BrushObj*>(brush);
  BrushObj b{};
  if (brush) std::memcpy(&b, brush, sizeof b);
  const bool hasSource = source != nullptr;
  Source s;
  if (hasSource && ReadSource(r, static_cast<const BYTE*>(source), &s) != Check::Ok) return 0;

  if constexpr (!kColour) {
    const DWORD rop = r.wRop4 == 0xEAEA ? 0xEEu : r.wRop4 & 0xFFu;
    const bool reads = ReadsSource(rop);
    const int greyKind = hasSource ? 1 : 0, patternKind = reads ? 1 : 0;
    const bool withBrush = brush && SelectBrush(job, v, brushObj, greyKind, patternKind) != 0;
    SetRop(job, v, hasSource ? 3 : 1, static_cast<LONG>(rop));
    if (hasSource) {
      if (!MonoImage(job, v, s)) return 0;
    } else if (withBrush) {
      SetDrawMode(job, v, 1);
      // A hatch over an opaque background: its background colour first, then the
      // hatch lines over it.
      if (b.wBrushKind == KLJ_BRUSH_HATCH && (r.wRop4 >> 8) != 0xAA) {
        BrushObj back{};
        back.wBrushKind = KLJ_BRUSH_SOLID;
        back.dwColor = b.dwBackColor;
        (void)SelectBrush(job, v, &back, greyKind, patternKind);
        SetRop(job, v, 1, static_cast<LONG>(rop));
        Rect(job, v, r);
        (void)SelectBrush(job, v, brushObj, greyKind, patternKind);
        SetRop(job, v, 1, 0xA0);
      }
      Rect(job, v, r);
    } else if (rop & 1) {
      SetPattern(job, v, reads ? 1 : 0, 0, 100);
      SetGrey(job, v, 0, 0);
      SetDrawMode(job, v, 1);
      Rect(job, v, r);
    }
  } else {
    const DWORD rop = r.wRop4 & 0xFFu;
    const int key = hasSource ? 5 : 3;
    const bool transparent = (r.wRop4 >> 8) == 0xAA;
    const bool withBrush = brush && SelectBrush(job, v, brushObj, key, transparent) != 0;
    SetRop(job, v, hasSource ? 5 : 2, static_cast<LONG>(rop));
    if (hasSource) {
      if (!ColourImage(job, v, s)) return 0;
    } else if (withBrush) {
      SetDrawMode(job, v, 1);
      Rect(job, v, r);
    } else if (rop == 0x00 || rop == 0xFF) {
      SetBrushSlot(job, v, 3, 1, rop == 0 ? 0xFFFFFFu : 0u, 0, 0, false);
      SetDrawMode(job, v, 1);
      Rect(job, v, r);
    }
  }
  return Flush(job);
}

}  // namespace

DWORD BitBltSlot(JobContext* job, const void* record, const void* source, const void* mask, const void* brush) {
  (void)mask;
  return TakeLostBuffer(job, BitBltCall(job, record, source, brush));
}

}  // namespace vec
