// The rasteriser's codecs: the image codec (24-bit pixels, band pixels and 8-bit
// pixels) with the decoders of its two image types, the plane coder, and the
// screening of 8-bit planes to 2 bits with the coder of the screened strips. The
// residual and run codes are the compression library's (kl/rowcode.h).
#pragma once

#include <cstdint>

#include <windows.h>

#include "kl/immd.h"

namespace immd {

// Image codec types.
constexpr DWORD kCodeRGB = 2;     // 32-bit pixels, bytes 0..2 coded (DL_IMAGE code 2)
constexpr DWORD kCodeRaster = 4;  // 32-bit band pixels (DL_RASTER)
constexpr DWORD kCodeGray = 6;    // 8-bit pixels (DL_IMAGE code 6)

// A coded image block: its first 32-bit word (machine order) is its own length in
// bytes, the code follows. Null for another type, memory exhaustion, or a code that
// would not be shorter than the capacity (the caller keeps the data raw).
BYTE* CodeImage(LONG width, LONG rows, DWORD type, const BYTE* data);

// The coders into a caller's buffer: the code's length, or -1 when it would not fit.
LONG CodeImageRGB(const BYTE* pixels, LONG width, LONG rows, BYTE* dst, DWORD capacity);
// scratch: 8 x width bytes.
LONG CodeRasterPixels(const BYTE* pixels, LONG width, LONG rows, BYTE* dst, DWORD capacity, BYTE* scratch);
LONG CodeImageGray(const BYTE* bytes, LONG width, LONG rows, BYTE* dst, DWORD capacity);

// The decoders read the code after the length word, at most codeBytes of it. 1 on
// success; 0 for a code that is invalid or runs past codeBytes (the output then
// holds what was decoded so far).
// Type 2 into rows x width words: the three colour bytes in memory order, top byte 0.
BOOL DecodeImageRGB(const BYTE* code, DWORD codeBytes, LONG width, LONG rows, DWORD* out);
// Type 6 into rows x width bytes.
BOOL DecodeImageGray(const BYTE* code, DWORD codeBytes, LONG width, LONG rows, BYTE* out);

// ---- planes -------------------------------------------------------------------------

// A coded 8-bit plane: the code follows the three words.
struct CodedPlane {
  LONG length;
  LONG width;
  LONG rows;
  BYTE code[1];
};
constexpr DWORD kCodedPlaneHead = 12;

// -1 when all `words` 32-bit words at data are 0, else 0.
LONG PlaneIsEmpty(DWORD words, const DWORD* data);
// The plane (rows of W bytes, W a non-zero multiple of 8) coded into a block of
// 12 + rows x ((14 W + 14) / 8) bytes, room for every row's worst case; null when
// memory runs out.
CodedPlane* CodePlane(const BYTE* plane, LONG W, LONG rows);
// -1 done with *length set, 0 failed (W not a non-zero multiple of 8, or no room).
LONG CodePlaneBytes(const BYTE* plane, LONG W, LONG rows, BYTE* dst, DWORD capacity, DWORD* length);

// ---- screening ---------------------------------------------------------------------

// One strip of a screened plane: 32 rows of 2-bit pixels, coded or raw.
struct ScreenStrip {
  LONG raw;  // 0 coded, -1 raw
  LONG rowBits;
  LONG rows;
  LONG length;
  BYTE* data;  // inside the plane's own buffer
};
struct ScreenedPlane {
  LONG width;      // W
  LONG stripRows;  // 32
  LONG words;      // M: 32-bit words per 2-bit row
  LONG strips;     // 2
  ScreenStrip strip[2];
};
static_assert(sizeof(ScreenedPlane) == 56);

// Screens rows 0..31 and 32..63 of an 8-bit plane (rows of W bytes; rows from
// `rows` on screen as 0, but the buffer must hold 64 rows, since strip 1 is stored
// from row 32) and codes each strip, storing it over the plane's own buffer (a strip
// that does not code shorter is stored raw). scratch: at least 128 x M +
// kStripTableBytes bytes. Null when the descriptor cannot be had.
ScreenedPlane* ScreenAndCodePlane(BYTE* plane, LONG bandRowOffset, LONG W, LONG rows, const IMMDScreen* screen,
                                  BYTE* scratch);
// Screens `count` rows from row `first` of planeRows into out (outRowBytes a row,
// four pixels a byte, the first in bits 7-6); pageRow is the first row's row on the
// page. Returns first + count.
LONG ScreenRows(const BYTE* planeRows, LONG first, const IMMDScreen* screen, LONG pageRow, BYTE* out, LONG W,
                LONG outRowBytes, LONG count);
// The strip coder's work tables, taken from the scratch behind the strip.
constexpr DWORD kStripTableBytes = 4096 * 2 + 256 * 4;
// Codes `rows` rows of rowBits / 32 words into dst; non-zero with *length set, 0
// when the code would not fit in capacity.
LONG CodeScreenStrip(const BYTE* src, LONG rowBits, LONG rows, BYTE* dst, DWORD capacity, DWORD* length,
                     BYTE* scratch);

}  // namespace immd
