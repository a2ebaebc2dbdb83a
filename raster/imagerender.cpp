// The image renderers: each rectangle or span of an image's device area is filled
// with source pixels sampled through the inverse matrix (nearest pixel, clamped to
// the image) and sent as one image record per band; 24-bit pixels at unit scale are
// cut out or referenced in place, and 24-bit pixels the receiver scales are sent as
// their source rows. Sampling is integer-only, in 64 bits, so neither large pages
// nor strongly reduced images overflow.
#include <cstring>

#include "codec.h"
#include "image.h"

namespace immd {

namespace {

inline LONG Clamp(int64_t v, LONG n) {
  if (v < 0) return 0;
  const int64_t c = v >> 16;
  return c >= n ? n - 1 : static_cast<LONG>(c);
}

// The inverse matrix as the renderers step it: source (u, v) of device pixel (x, y).
struct Steps {
  int64_t m11, m12, m21, m22, ou, ov;
  int64_t U(LONG x, LONG y) const { return m11 * x + m21 * y + ou; }
  int64_t V(LONG x, LONG y) const { return m12 * x + m22 * y + ov; }
};
Steps StepsOf(const RenderSetup& s) {
  return {s.inverse[0], s.inverse[1], s.inverse[2], s.inverse[3], s.origin[0], s.origin[1]};
}

// The source columns of device columns x0.. when they do not depend on the row.
struct Columns {
  LONG* at = nullptr;
  ~Columns() { Free(at); }
  // False only when memory runs out; `at` stays null for a sheared matrix.
  bool Make(const Steps& k, const IMMDImage& img, LONG x0, LONG n) {
    if (k.m12 != 0 || k.m21 != 0) return true;
    at = static_cast<LONG*>(Alloc(4ull * static_cast<DWORD>(n)));
    if (!at) return false;
    int64_t u = k.U(x0, 0);
    for (LONG i = 0; i < n; ++i, u += k.m11) at[i] = Clamp(u, img.width);
    return true;
  }
};

// Calls emit(i, source row, source column) for the n pixels of device row y from x0.
template <typename Emit>
inline void SampleRow(const Steps& k, const IMMDImage& img, const Columns& cols, LONG x0, LONG y, LONG n, Emit emit) {
  int64_t u = k.U(x0, y), v = k.V(x0, y);
  if (k.m12 == 0) {
    const BYTE* row = img.data + static_cast<int64_t>(Clamp(v, img.height)) * img.rowBytes;
    if (cols.at) {
      for (LONG i = 0; i < n; ++i) emit(i, row, cols.at[i]);
      return;
    }
    for (LONG i = 0; i < n; ++i, u += k.m11) emit(i, row, Clamp(u, img.width));
    return;
  }
  for (LONG i = 0; i < n; ++i, u += k.m11, v += k.m12)
    emit(i, img.data + static_cast<int64_t>(Clamp(v, img.height)) * img.rowBytes, Clamp(u, img.width));
}

// Samples rows of n pixels of the given depth into out (rowBytes a row): 32-bit
// pixels copied, 4- and 8-bit as one byte a pixel, 1-bit packed MSB first.
void SampleBlock(const Steps& k, const IMMDImage& img, const Columns& cols, LONG x0, LONG y, LONG n, LONG rows,
                 BYTE* out, LONG rowBytes) {
  LONG lastRow = -1;
  for (LONG r = 0; r < rows; ++r) {
    BYTE* o = out + static_cast<int64_t>(r) * rowBytes;
    if (cols.at) {
      // Upright: rows from the same source row are the same.
      const LONG source = Clamp(k.V(x0, y + r), img.height);
      if (source == lastRow) {
        std::memcpy(o, o - rowBytes, static_cast<size_t>(rowBytes));
        continue;
      }
      lastRow = source;
    }
    switch (img.bitsPerPixel) {
      case 24: {
        auto* d = reinterpret_cast<DWORD*>(o);
        SampleRow(k, img, cols, x0, y + r, n, [d](LONG i, const BYTE* row, LONG c) {
          std::memcpy(d + i, row + 4 * static_cast<int64_t>(c), 4);
        });
        break;
      }
      case 8:
        SampleRow(k, img, cols, x0, y + r, n, [o](LONG i, const BYTE* row, LONG c) { o[i] = row[c]; });
        break;
      case 4:
        SampleRow(k, img, cols, x0, y + r, n, [o](LONG i, const BYTE* row, LONG c) {
          o[i] = (c & 1) ? row[c >> 1] & 15 : row[c >> 1] >> 4;
        });
        break;
      default:
        SampleRow(k, img, cols, x0, y + r, n, [o](LONG i, const BYTE* row, LONG c) {
          if ((row[c >> 3] >> (7 - (c & 7))) & 1) o[i >> 3] = static_cast<BYTE>(o[i >> 3] | 0x80 >> (i & 7));
        });
        break;
    }
  }
}

LONG OutRowBytes(BYTE bits, LONG n) { return bits == 24 ? 4 * n : (bits == 1 ? (n + 7) / 8 : n); }
BYTE FlagsOf(BYTE bits) { return bits == 24 ? kImage32 : (bits == 1 ? 0 : kImage8); }

// Appends a record pointing at `block` after its band state, the block going to the
// band's chain (reserved first, so that no record is left pointing at a block the
// chain could not take). The block is freed on failure.
template <typename Record>
IMMDResult Emit(BandSlot* slot, BYTE* block, Record record) {
  IMMDResult r = ReserveRelease(&slot->chain);
  if (r == IMMD_OK) r = record();
  if (r != IMMD_OK) {
    Free(block);
    return r;
  }
  StoreRelease(block, &slot->chain);
  return IMMD_OK;
}

// A sampled image record: 32-bit, indexed or 1-bit pixels, coded when `code` names
// an image codec type.
IMMDResult SampledPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG n, DWORD code,
                       const Columns& cols, Page* page) {
  const RenderSetup& s = page->setup;
  const BYTE bits = s.source.bitsPerPixel;
  const LONG rb = OutRowBytes(bits, n);
  // Pixels of 8 and 32 bits are all written; 1-bit rows are set bit by bit.
  const uint64_t bytes = static_cast<uint64_t>(rb) * static_cast<DWORD>(rows);
  BYTE* buf = static_cast<BYTE*>(bits == 1 ? Alloc(bytes) : AllocUnfilled(bytes));
  if (!buf) return IMMD_ERR_MEMORY;
  SampleBlock(StepsOf(s), s.source, cols, x0, y, n, rows, buf, rb);
  const DrawKind kind = bits == 24 ? DrawKind::Image32 : (bits == 1 ? DrawKind::Image1 : DrawKind::Image8);
  IMMDResult r = PrepareDrawing(kind, slot, top, 0, 0, page);
  if (r != IMMD_OK) {
    Free(buf);
    return r;
  }
  BYTE flags = FlagsOf(bits);
  if (code) {
    if (BYTE* coded = CodeImage(n, rows, code, buf)) {
      Free(buf);
      buf = coded;
      flags = static_cast<BYTE>(flags | code);
    }
  }
  return Emit(slot, buf, [&] { return DlImage(slot->list, row, x0, flags, rows, n, buf, page->out); });
}

// A masked image record: the sampled pixels and the mask bits in one block.
IMMDResult MaskedPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG n, const Columns& cols,
                      Page* page) {
  const RenderSetup& s = page->setup;
  const BYTE bits = s.source.bitsPerPixel;
  const LONG rb = OutRowBytes(bits, n), mb = (n + 7) / 8;
  const uint64_t pixels = static_cast<uint64_t>(rb) * static_cast<DWORD>(rows);
  BYTE* buf = static_cast<BYTE*>(Alloc(pixels + static_cast<uint64_t>(mb) * static_cast<DWORD>(rows)));
  if (!buf) return IMMD_ERR_MEMORY;
  const Steps k = StepsOf(s);
  SampleBlock(k, s.source, cols, x0, y, n, rows, buf, rb);
  SampleBlock(k, s.mask, cols, x0, y, n, rows, buf + pixels, mb);
  const DrawKind kind = bits == 24 ? DrawKind::Masked32 : (bits == 1 ? DrawKind::Masked1 : DrawKind::Masked8);
  IMMDResult r = PrepareDrawing(kind, slot, top, 0, 0, page);
  if (r != IMMD_OK) {
    Free(buf);
    return r;
  }
  return Emit(slot, buf, [&] {
    return DlMaskedImage(slot->list, row, x0, FlagsOf(bits), rows, n, buf, buf + pixels, page->out);
  });
}

// The block of a record: the source itself from source row `first` when whole tight
// rows are taken and records may point into it, else a cut-out copy. Null when
// memory runs out.
BYTE* SourceRows(const RenderSetup& s, LONG c0, LONG count, LONG first, LONG rows, bool* inSource) {
  const IMMDImage& img = s.source;
  *inSource = count == img.width && img.rowBytes == 4 * img.width && s.sourceSharing != 0;
  if (*inSource) return img.data + static_cast<int64_t>(first) * img.rowBytes;
  return ExtractPixels32(&img, c0, count, first, rows);
}

// The record of a block from SourceRows: coded on serial pages (a cut-out copy is
// then freed), a record pointing into the source marks the source shared.
template <typename Record>
IMMDResult SourcePart(BandSlot* slot, BYTE* data, bool inSource, LONG count, LONG rows, Page* page,
                      Record record) {
  BYTE codec = 0;
  if (SerialType(page->type)) {
    if (BYTE* coded = CodeImage(count, rows, kCodeRGB, data)) {
      if (!inSource) Free(data);
      data = coded;
      inSource = false;
      codec = static_cast<BYTE>(kCodeRGB);
    }
  }
  if (inSource) {
    IMMDResult r = record(data, codec);
    if (r == IMMD_OK) page->setup.sourceSharing = 2;
    return r;
  }
  return Emit(slot, data, [&] { return record(data, codec); });
}

IMMDResult UnitPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG n, bool single,
                    Page* page) {
  const RenderSetup& s = page->setup;
  const IMMDImage& img = s.source;
  const int64_t u0 = s.origin[0] + static_cast<int64_t>(x0) * 65536;
  const LONG c0 = u0 < 0 ? 0 : (u0 >> 16 > img.width ? img.width : static_cast<LONG>(u0 >> 16));
  const LONG count = n < img.width - c0 ? n : img.width - c0;
  const int64_t v0 = s.origin[1] + static_cast<int64_t>(y) * 65536;
  LONG first = v0 < 0 ? 0 : (v0 >> 16 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(v0 >> 16));
  LONG taken = rows;
  if (single) {
    if (first > img.height - 1) first = img.height - 1;
  } else if (taken > img.height - first) {
    taken = img.height - first;
  }
  if (count <= 0 || taken <= 0) return IMMD_OK;
  IMMDResult r = PrepareDrawing(DrawKind::Image32, slot, top, 0, 0, page);
  if (r != IMMD_OK) return r;
  bool inSource;
  BYTE* data = SourceRows(s, c0, count, first, taken, &inSource);
  if (!data) return IMMD_ERR_MEMORY;
  return SourcePart(slot, data, inSource, count, taken, page, [&](BYTE* d, BYTE codec) {
    return DlImage(slot->list, row, x0, static_cast<BYTE>(kImage32 | codec), taken, count, d, page->out);
  });
}

IMMDResult ScaledPart(BandSlot* slot, LONG top, LONG row, LONG y, LONG rows, LONG x0, LONG x1, Page* page) {
  const RenderSetup& s = page->setup;
  const IMMDImage& img = s.source;
  const int64_t m11 = s.inverse[0], m22 = s.inverse[3];
  int64_t ux = s.origin[0] + static_cast<int64_t>(x0) * m11;
  if (ux < 0) ux = 0;
  LONG c0 = Clamp(ux, img.width);
  int64_t c1w = (s.origin[0] + static_cast<int64_t>(x1) * m11 + 0x8000) >> 16;
  const LONG c1 = c1w > img.width - 1 ? img.width - 1 : (c1w < c0 ? c0 : static_cast<LONG>(c1w));
  const LONG count = c1 - c0 + 1;
  int64_t Y = s.origin[1] + static_cast<int64_t>(y) * m22;
  if (Y < 0) Y = 0;
  const LONG first = Clamp(Y, img.height);
  int64_t need = (static_cast<int64_t>(rows) * m22 + (Y & 0xFFFF) + 0xFFFF) >> 16;
  if (need > img.height - first) need = img.height - first;
  if (need > 0xFF) need = 0xFF;
  const LONG srows = need < 1 ? 1 : static_cast<LONG>(need);
  const bool whole = count == img.width;
  const DWORD sourceX = static_cast<DWORD>(whole ? ux : ux - (static_cast<int64_t>(c0) << 16));
  IMMDResult r = PrepareDrawing(DrawKind::Scaled, slot, top, static_cast<LONG>(sourceX), static_cast<DWORD>(Y & 0xFFFF), page);
  if (r != IMMD_OK) return r;
  bool inSource;
  BYTE* data = SourceRows(s, c0, count, first, srows, &inSource);
  if (!data) return IMMD_ERR_MEMORY;
  return SourcePart(slot, data, inSource, count, srows, page, [&](BYTE* d, BYTE codec) {
    return DlScaledImage(slot->list, row, x0, x1 - x0 + 1, codec, rows, static_cast<DWORD>(m11),
                         static_cast<DWORD>(m22), srows, count, d, page->out);
  });
}

IMMDResult RenderImage(LONG x0, LONG x1, LONG y0, LONG y1, bool single, Page* page) {
  if (x0 < 0 || x1 < x0 || x1 >= page->keptWidth) return IMMD_ERR_PARAM;
  const RenderSetup& s = page->setup;
  const LONG n = x1 - x0 + 1;
  const Renderer kind = s.renderer;
  Columns cols;
  if ((kind == Renderer::Image1 || kind == Renderer::ImageIndexed || kind == Renderer::Image24 ||
       kind == Renderer::Masked1 || kind == Renderer::MaskedIndexed || kind == Renderer::Masked24) &&
      !cols.Make(StepsOf(s), s.source, x0, n))
    return IMMD_ERR_MEMORY;
  // 8-bit blocks are coded on serial pages unless the instance was opened to send
  // them raw; 32-bit ones always there; 1-bit and masked images never.
  DWORD code = 0;
  if (SerialType(page->type)) {
    if (kind == Renderer::Image24) code = kCodeRGB;
    if (kind == Renderer::ImageIndexed && !single && !(page->options & 0x8000)) code = kCodeGray;
  }
  return EachBandPart(y0, y1, page, [&](BandSlot* slot, LONG top, LONG row, LONG y, LONG rows) {
    switch (kind) {
      case Renderer::Image24Unit: return UnitPart(slot, top, row, y, rows, x0, n, single, page);
      case Renderer::ImageScaled: return ScaledPart(slot, top, row, y, rows, x0, x1, page);
      case Renderer::Masked1:
      case Renderer::MaskedIndexed:
      case Renderer::Masked24: return MaskedPart(slot, top, row, y, rows, x0, n, cols, page);
      default: return SampledPart(slot, top, row, y, rows, x0, n, code, cols, page);
    }
  });
}

}  // namespace

IMMDResult RenderImageBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* page) {
  return RenderImage(x0, x1, y0, y1, false, static_cast<Page*>(page));
}

IMMDResult RenderImageRow(LONG x0, LONG x1, LONG y, void* page) {
  return RenderImage(x0, x1, y, y, true, static_cast<Page*>(page));
}

LONG ExtractBits(const IMMDImage* source, BYTE* dst, LONG n, LONG x, LONG first, LONG last) {
  const LONG b = x % 8;
  const LONG srcBytes = (source->width + 7) / 8;
  for (LONG r = first; r <= last; ++r) {
    const BYTE* s = source->data + static_cast<int64_t>(r) * source->rowBytes + x / 8;
    const LONG left = srcBytes - x / 8;  // source bytes from the first one to the row's end
    BYTE* d = dst + static_cast<int64_t>(r - first) * n;
    if (b == 0) {
      std::memcpy(d, s, static_cast<size_t>(n < left ? n : left));
      continue;
    }
    for (LONG k = 0; k < n && k < left; ++k)
      d[k] = static_cast<BYTE>((s[k] << b) | (k + 1 < left ? s[k + 1] >> (8 - b) : 0));
  }
  return n;
}

BYTE* ExtractPixels32(const IMMDImage* source, LONG first, LONG w, LONG row, LONG n) {
  BYTE* out = static_cast<BYTE*>(AllocUnfilled(4ull * static_cast<DWORD>(w) * static_cast<DWORD>(n)));
  if (!out) return nullptr;
  for (LONG r = 0; r < n; ++r)
    std::memcpy(out + 4 * static_cast<int64_t>(r) * w,
                source->data + static_cast<int64_t>(row + r) * source->rowBytes + 4 * static_cast<int64_t>(first),
                4 * static_cast<size_t>(w));
  return out;
}

}  // namespace immd
