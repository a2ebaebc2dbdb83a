// The compression library's exported calls and export tables: KLGetCompressBufferSize,
// KLGetCompressBitsBufferSize, KLCompressImage and KLCompressBitsImage (geometry
// checks, the parameter block, dispatch to the methods).
#include <cstdint>

#include <windows.h>

#include "pack_internal.h"

namespace {

typedef DWORD (*MethodProc)(PackParams* p);

// One row per method: the work-area sizes of the two calls and the entry.
// Sizes: a fixed part plus perRowBytes times the fetched row length (of 1-bit
// pixels, or of the bitmap's own depth when byDepth is set).
struct MethodEntry {
  WORD method;
  DWORD fixed;
  DWORD perRowBytes;
  bool byDepth;
  bool viaBits;  // reachable through KLCompressBitsImage
  MethodProc proc;
};

const MethodEntry kMethods[] = {
    {KLPACK_RUN_BYTES, 64, 1, false, true, KLPackMethod3},
    {KLPACK_ROW_DIFF, 66, 2, false, true, KLPackMethod4},
    {KLPACK_CONTEXT, 80, 2, true, true, KLPackMethod5},
    {KLPACK_LEFT_HUFFMAN, 830, 0, false, true, KLPackMethod10},
    {KLPACK_HADAMARD, 926, 0, false, true, KLPackMethod11},
    {KLPACK_PLANES, 848, 0, false, true, KLPackMethod20},
    {KLPACK_COLOUR_4X4, 1014, 0, false, true, KLPackMethod21},
    {KLPACK_COLOUR_8X8, 1306, 0, false, true, KLPackMethod22},
    {KLPACK_REPEAT_RGB, 48, 0, false, false, KLPackMethod30},
    {KLPACK_DIB_RLE, 48, 0, false, false, KLPackMethod240},
    {KLPACK_REPEAT_INDEX, 48, 0, false, false, KLPackMethod241},
    {KLPACK_PREDICT_32, 48, 0, false, false, KLPackMethod242},
};

const MethodEntry* FindMethod(DWORD arg) {
  WORD m = KLPACK_METHOD_OF(arg);
  for (const MethodEntry& e : kMethods)
    if (e.method == m) return &e;
  return nullptr;
}

DWORD WorkSize(const MethodEntry* e, LONG w, DWORD bpp) {
  if (!e || w < 0) return 0;
  uint64_t row = (static_cast<uint64_t>(w) * (e->byDepth ? bpp : 1) + 7) / 8;
  uint64_t size = e->fixed + e->perRowBytes * row;
  return size > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(size);
}

// The rectangle's memory rows: first row and signed step. Everything in 64 bits so
// that no product wraps; false when the rectangle or the bitmap is not usable.
struct Geometry {
  const BYTE* firstRow;
  LONG rowStep;
  WORD bitOffset;
};

bool Locate(LONG x, LONG y, LONG w, LONG h, LONG width, LONG rows, bool topDown, DWORD bpp, int64_t stride,
            const void* bits, Geometry* g) {
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || width <= 0 || !bits) return false;
  if (bpp == 0 || bpp > 32) return false;
  if (static_cast<int64_t>(x) + w > width) return false;
  if (static_cast<int64_t>(y) + h > rows) return false;
  if (stride == 0 || stride > INT32_MAX || stride < -INT32_MAX) return false;
  const int64_t firstMemRow = topDown ? y : static_cast<int64_t>(y) + h - 1;
  const int64_t step = topDown ? stride : -stride;
  const int64_t bitX = static_cast<int64_t>(x) * bpp;
  g->firstRow = static_cast<const BYTE*>(bits) + firstMemRow * stride + bitX / 8;
  g->rowStep = static_cast<LONG>(step);
  g->bitOffset = static_cast<WORD>(bitX % 8);
  return true;
}

DWORD Dispatch(const MethodEntry* e, DWORD method, LONG w, LONG h, DWORD bpp, DWORD rgbOrder, DWORD mirror,
               const Geometry& g, BYTE* out, DWORD capacity, void* work) {
  if (!out && capacity) return 0;
  auto* p = static_cast<PackParams*>(work);
  *p = PackParams{};
  p->method = KLPACK_METHOD_OF(method);
  p->variant = KLPACK_VARIANT_OF(method);
  p->output = out;
  p->capacity = out ? capacity : 0;
  p->width = static_cast<DWORD>(w);
  p->height = static_cast<DWORD>(h);
  p->rgbOrder = rgbOrder;
  p->bpp = static_cast<WORD>(bpp);
  p->bitOffset = g.bitOffset;
  p->rowStep = g.rowStep;
  p->mirror = mirror;
  p->firstRow = g.firstRow;
  return e->proc(p);
}

}  // namespace

extern "C" {

DWORD KLGetCompressBufferSize(DWORD method, LONG x, LONG y, LONG w, LONG h, const BITMAPINFOHEADER* bih) {
  (void)x;
  (void)y;
  (void)h;
  const MethodEntry* e = FindMethod(method);
  if (!e) return 0;
  if (e->byDepth && !bih) return 0;
  return WorkSize(e, w, bih ? bih->biBitCount : 0);
}

DWORD KLGetCompressBitsBufferSize(DWORD method, LONG x, LONG y, LONG w, LONG h, LONG bitmapWidth,
                                  LONG bitmapHeight, DWORD bpp) {
  (void)x;
  (void)y;
  (void)h;
  (void)bitmapWidth;
  (void)bitmapHeight;
  const MethodEntry* e = FindMethod(method);
  if (!e || !e->viaBits) return 0;
  return WorkSize(e, w, bpp);
}

DWORD KLCompressImage(DWORD method, LONG x, LONG y, LONG w, LONG h, const BITMAPINFOHEADER* bih, DWORD rgbOrder,
                      const void* bits, BYTE* out, DWORD capacity, void* work) {
  const MethodEntry* e = FindMethod(method);
  if (!e || !work || !bih) return 0;
  const DWORD bpp = bih->biBitCount;
  const LONG width = bih->biWidth;
  if (width <= 0) return 0;
  // DIB rows: whole bytes rounded down to a multiple of 4 after adding 3.
  const int64_t stride = ((static_cast<int64_t>(bpp) * width + 7) / 8 + 3) / 4 * 4;
  // Height <= 0: top-down from memory row y. Height > 0: bottom-up, the rectangle's
  // first row is memory row y + h - 1.
  const bool topDown = bih->biHeight <= 0;
  const int64_t rows = bih->biHeight < 0 ? -static_cast<int64_t>(bih->biHeight) : bih->biHeight;
  Geometry g{};
  if (!Locate(x, y, w, h, width, rows > INT32_MAX ? INT32_MAX : static_cast<LONG>(rows), topDown, bpp, stride,
              bits, &g))
    return 0;
  return Dispatch(e, method, w, h, bpp, rgbOrder, 0, g, out, capacity, work);
}

DWORD KLCompressBitsImage(DWORD method, LONG x, LONG y, LONG w, LONG h, LONG bitmapWidth, LONG bitmapHeight,
                          DWORD bpp, DWORD rgbOrder, const void* bits, LONG rowStep, BYTE* out, DWORD capacity,
                          void* work) {
  const MethodEntry* e = FindMethod(method);
  if (!e || !e->viaBits || !work) return 0;
  // A negative width mirrors the rows; height > 0 is top-down, <= 0 bottom-up.
  const DWORD mirror = bitmapWidth < 0 ? 1 : 0;
  const int64_t width = bitmapWidth < 0 ? -static_cast<int64_t>(bitmapWidth) : bitmapWidth;
  const bool topDown = bitmapHeight > 0;
  const int64_t rows = bitmapHeight < 0 ? -static_cast<int64_t>(bitmapHeight) : bitmapHeight;
  if (width > INT32_MAX) return 0;
  Geometry g{};
  if (!Locate(x, y, w, h, static_cast<LONG>(width), rows > INT32_MAX ? INT32_MAX : static_cast<LONG>(rows),
              topDown, bpp, rowStep, bits, &g))
    return 0;
  return Dispatch(e, method, w, h, bpp, rgbOrder, mirror, g, out, capacity, work);
}

}  // extern "C"

// Both builds export every call by name and ordinal; the kernel driver binds the
// two buffer and image calls by name, the page modules bind the user build by
// ordinal.
#if defined(KL_BUILD_KERNEL)
KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLPACKK_ORD_COMPRESS_BITS_IMAGE, KLCompressBitsImage)
KL_EXPORT(KLPACKK_ORD_COMPRESS_GLYPH, KLCompressGlyph)
KL_EXPORT(KLPACKK_ORD_COMPRESS_IMAGE, KLCompressImage)
KL_EXPORT(KLPACKK_ORD_EXPAND_BITS_RLE, KLExpandBitsRLE)
KL_EXPORT(KLPACKK_ORD_EXPAND_RLE, KLExpandRLE)
KL_EXPORT(KLPACKK_ORD_GET_COMPRESS_BITS_BUFFER_SIZE, KLGetCompressBitsBufferSize)
KL_EXPORT(KLPACKK_ORD_GET_COMPRESS_BUFFER_SIZE, KLGetCompressBufferSize)
KL_EXPORT_TABLE_END
#else
KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLPACK_ORD_GET_COMPRESS_BUFFER_SIZE, KLGetCompressBufferSize)
KL_EXPORT(KLPACK_ORD_COMPRESS_IMAGE, KLCompressImage)
KL_EXPORT(KLPACK_ORD_EXPAND_RLE, KLExpandRLE)
KL_EXPORT(KLPACK_ORD_COMPRESS_BITS_IMAGE, KLCompressBitsImage)
KL_EXPORT(KLPACK_ORD_COMPRESS_GLYPH, KLCompressGlyph)
KL_EXPORT(KLPACK_ORD_EXPAND_BITS_RLE, KLExpandBitsRLE)
KL_EXPORT(KLPACK_ORD_GET_COMPRESS_BITS_BUFFER_SIZE, KLGetCompressBitsBufferSize)
KL_EXPORT(KLPACK_ORD_DECOMPRESS_IMAGE, KLDecompressImage)
KL_EXPORT_TABLE_END
#endif
