// What the image files of the rasteriser share: turned bitmaps and the image cache,
// quarter turns of images and 1-bit blocks, the bit-run code, the image and mask
// renderers, and the fill of an image's device parallelogram.
#pragma once

#include <cstdint>

#include "rasterint.h"

// One turned bitmap of a cache slot; TurnBitmap returns the same record (link,
// format and id 0) to its other users. The rows follow the record in its block.
struct IMMDCachedBitmap {
  IMMDCachedBitmap* link;  // next older bitmap of the same slot
  LONG width, height;      // turned size in device pixels
  DWORD format;
  DWORD id;                // download id
  float originX, originY;  // top-left corner relative to the mapped point, subtracted
  BYTE* rows;              // height rows of (width + 7) / 8 bytes, inside this block
};

struct IMMDCacheSlot {
  IMMDCachedBitmap* newest;
  WORD used;
};

namespace immd {

inline LONG PackedBytes(LONG width, LONG bits) {
  return static_cast<LONG>((static_cast<int64_t>(width) * bits + 7) / 8);
}

// ---- turns ----------------------------------------------------------------------------

// The quarter turns by which an image is made upright: copy, A (result H wide, W
// high: result(i, j) = src(j, H - 1 - i)), half (src(W - 1 - i, H - 1 - j)), B
// (result(i, j) = src(W - 1 - j, i)).
enum class Turn { Copy, A, Half, B };
// The turn that makes an image upright under a matrix of the given class (3, -3, 2,
// -2); Copy for any other class.
Turn TurnOfClass(LONG cls);

// 1-bit: the W x H block at src (srcRowBytes a row) turned into dst (dstRowBytes a
// row, zero-filled by the caller for the bits it does not set).
void TurnBits(const BYTE* src, LONG srcRowBytes, LONG W, LONG H, Turn turn, BYTE* dst, LONG dstRowBytes);
// The 1-bit bitmap (rows of rowBytes) turned, and for scaling 1 scaled by the
// matrix's scale factor, by the 2 x 2 part m (m11, m12, m21, m22): null when the
// part is neither a quarter turn nor the scale factor times one, or memory runs out.
IMMDCachedBitmap* TurnBitmap(LONG w, LONG h, const BYTE* bits, LONG rowBytes, const float m[4], float scale,
                             bool scaling);
// A 4-, 8- or 24-bit (32-bit words) image turned into a new zero-filled block of
// tight rows; `out` gets the turned descriptor. 1-bit images too (rows of the
// turned size). False when memory runs out.
bool TurnImage(const IMMDImage* image, Turn turn, IMMDImage* out);

// The mask renderers' 1-bit turns of a W x H block (rowBytes a row) into dst:
// quarter (result H wide, W high: result(i, j) = src(W - 1 - j, i)), half, and three
// quarters (result(i, j) = src(j, H - 1 - i)).
void TurnBlockQuarter(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes);
void TurnBlockHalf(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes);
void TurnBlockThreeQuarter(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes);
// Single rows, packed MSB first, the last byte padded with 0 bits; each returns the
// bytes written. Column c from row r0 down to r1, or up from r1 to r0; row r from
// column c1 back to c0.
LONG GatherColumnDown(const BYTE* src, LONG rowBytes, LONG c, LONG r0, LONG r1, BYTE* out);
LONG GatherColumnUp(const BYTE* src, LONG rowBytes, LONG c, LONG r0, LONG r1, BYTE* out);
LONG ReadRowBackwards(const BYTE* src, LONG rowBytes, LONG r, LONG c0, LONG c1, BYTE* out);

// ---- sub-blocks ---------------------------------------------------------------------

// Rows first..last of a 1-bit source from bit x into rows of n bytes; returns n.
LONG ExtractBits(const IMMDImage* source, BYTE* dst, LONG n, LONG x, LONG first, LONG last);
// A new block of w x n pixels of a 32-bit source (columns first.., rows row..).
BYTE* ExtractPixels32(const IMMDImage* source, LONG first, LONG w, LONG row, LONG n);

// ---- image cache -------------------------------------------------------------------

// The bit-run code of a bitmap of rows of (w + 7) / 8 bytes: a block led by its own
// length, or null when it would not be shorter than the rows (or memory runs out).
BYTE* BitRunEncode(LONG w, LONG h, const BYTE* rows);
// Decodes into out (h rows of (w + 7) / 8 bytes, cleared first); codeBytes bounds the
// block. False for a block that does not describe h rows of width w.
bool BitRunDecode(LONG w, LONG h, const BYTE* block, DWORD codeBytes, BYTE* out);
void FreeImageCache(IMMDInstance* h);

// ---- images on the page -----------------------------------------------------------------

// After a 4- or 8-bit image on a serial page: the delete of its palette.
IMMDResult DeletePaletteAfterImage(Page* page);
// Fills the device parallelogram of an image (corners in device pixels) through the
// renderers installed by the set-up; nothing when the set-up drew nothing.
IMMDResult FillImageArea(const double corners[4][2], GState* state, Page* page);

// Calls part(slot, bandTop, row, y, rows) for each band piece of page rows y0..y1
// (the band's list made first); the first error ends it.
template <typename Part>
IMMDResult EachBandPart(LONG y0, LONG y1, Page* page, Part part) {
  if (y0 < 0 || y1 < y0) return IMMD_ERR_PARAM;
  const LONG bh = page->bandHeight;
  LONG band = y0 / bh, row = y0 % bh;
  for (LONG y = y0; y <= y1;) {
    if (band >= page->slotCount) return IMMD_ERR_PARAM;
    const LONG rows = y1 - y + 1 < bh - row ? y1 - y + 1 : bh - row;
    BandSlot* slot = &page->slots[band];
    IMMDResult r = EnsureBandList(slot, band, page);
    if (r == IMMD_OK) r = part(slot, band * bh, row, y, rows);
    if (r != IMMD_OK) return r;
    y += rows;
    row = 0;
    ++band;
  }
  return IMMD_OK;
}

// The renderers of the set-ups (block: x0..x1, y0..y1; row: x0..x1, y).
IMMDResult RenderImageBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* page);
IMMDResult RenderImageRow(LONG x0, LONG x1, LONG y, void* page);
IMMDResult RenderMaskBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* page);
IMMDResult RenderMaskRow(LONG x0, LONG x1, LONG y, void* page);

}  // namespace immd
