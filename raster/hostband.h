// Host playback of the host-rendered page types: the band of 32-bit pixels (colour in
// the low 24 bits, the object tag of what painted the pixel last in the top byte),
// the playback state the band's records change, the downloads the band keeps, the
// 256 raster operations, the band renderers, and the band's output (raw band, coded
// or screened planes, coded raster block).
#pragma once

#include <array>
#include <cstdint>
#include <cwchar>

#include "rasterint.h"

namespace immd {

// A raster operation on one pixel: source, pattern, destination, the tag of what is
// being drawn (already in the top byte).
typedef DWORD (*RopFn)(DWORD s, DWORD p, DWORD d, DWORD tag);

// A cached bitmap downloaded to the band; lives for the whole instance.
struct CachedBitmapEntry {
  CachedBitmapEntry* link;
  LONG width, height;
  DWORD key;   // the id in the low 16 bits; top byte 0xFF when the entry owns its rows
  BYTE* rows;  // height rows of (width + 7) / 8 bytes, most significant bit leftmost
};

// A pattern of the page; its data belongs to the page's pattern download.
struct PatternEntry {
  PatternEntry* link;
  const BYTE* data;
  WORD width, height;
  BYTE kind;  // 0 none, 1 one bit a pixel (ids 1..0x3FFF), 32 colour (0x4000 and up)
  WORD id;
};

// A palette of the page; owns its colours.
struct PaletteEntry {
  PaletteEntry* link;
  BYTE countMinus1;
  WORD id;
  DWORD* colours;  // colour in the low 24 bits
};

}  // namespace immd

// The state the records of one band change; every band starts from the same values.
struct IMMDPlaybackContext {
  DWORD* pixels;
  LONG width, height, stride;
  const BYTE* patternData;
  LONG patternWidth, patternHeight;
  LONG patternPitch;  // 32-bit words a row (1-bit), pixels a row (colour)
  LONG patternKind;   // 0, 1 or 32
  LONG patternPhase;  // added to the band row before taking it modulo the height
  immd::RopFn rop;
  immd::RopFn maskRop;
  BOOL imageOpaque;    // 0 bits of 1-bit images painted in imageColor0
  BOOL patternOpaque;  // 0 bits of 1-bit patterns painted in the background
  DWORD xStep, yStep;  // 16.16 source pixels a band pixel
  DWORD imageColor1, imageColor0;
  DWORD foreground, background;
  DWORD sourceX, sourceY;  // 16.16 source position of the next image's first pixel
  const DWORD* palette;    // 256 colours: the current palette, grey where it has no entry
  LONG* minX;
  LONG* maxX;
  LONG* minY;
  LONG* maxY;
  DWORD imageTag, fillTag, bitmapTag;
  DWORD grey[256];          // byte x 0x010101: the colours without a palette
  DWORD paletteTable[256];  // the current palette's colours, then grey
};

// The host band of an instance: made with its first host-rendered page.
struct IMMDHostBand {
  LONG width, height;
  LONG stride;  // pixels of a row in memory: the width rounded up to even
  LONG minX, maxX, minY, maxY;  // drawn rectangle, inclusive band coordinates
  DWORD* pixels;
  immd::CachedBitmapEntry* cachedBitmaps;
  immd::PatternEntry* patterns;
  immd::PaletteEntry* palettes;
  DWORD imageTag, fillTag, bitmapTag;
  DWORD clearValue;
  IMMDPlaybackContext* context;
  LONG mode;  // 0 not chosen, 1 screened planes, 2 coded planes, 3 raw, 4 raster block
  BYTE* workBuffer;  // (height + 2) x stride x 4 bytes, mode 4 only
};

namespace immd {

constexpr LONG kModeScreened = 1, kModePlanes = 2, kModeRaw = 3, kModeRaster = 4;

// The 256 raster operations, indexed by the ROP3 code.
extern const std::array<RopFn, 256> IMMDRop3Table;

// n pixels of value v (the C library's wide fill, which is the fastest it has).
inline void FillPixels(DWORD* p, size_t n, DWORD v) {
  static_assert(sizeof(wchar_t) == sizeof(DWORD));
  std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(v), n);
}

// ---- the band -----------------------------------------------------------------------

IMMDHostBand* HostBandCreate(LONG width, LONG height);
// A later page: the band at the new size (null, with the band freed, when memory runs
// out). Cached bitmaps, tags and clear value stay; the mode is chosen again.
IMMDHostBand* HostBandReset(LONG width, LONG height, IMMDHostBand* band);
void HostBandEndPage(IMMDHostBand* band);
void HostBandFree(IMMDHostBand* band);
// Drops the band's entry of a cached bitmap whose rows are freed before its delete
// record could be played.
void HostBandForgetCached(IMMDHostBand* band, DWORD id);

// The pending downloads of the output context into the band's lists: 0 or 0xFF01
// (what was not moved stays pending).
IMMDResult MoveCachedDownloads(IMMDOutContext* out);
IMMDResult MovePatternDownloads(IMMDOutContext* out);
IMMDResult MovePaletteDownloads(IMMDOutContext* out);

void BeginBandPlayback(IMMDPlaybackContext* c, IMMDHostBand* band);
// Plays one band's list and sends the band; 0, or the error that lost the band.
IMMDResult PlayBand(IMMDHostBand* band, IMMDOutContext* out, LONG bandInWindow, BandList* list);
IMMDResult PlayBandRecords(IMMDHostBand* band, BandList* list, LONG bandInWindow, IMMDOutContext* out);

// ---- renderers ---------------------------------------------------------------------

// A source of image pixels: rows `pitch` bytes apart; width in pixels (1-bit: the row
// length in bits).
struct Source {
  const BYTE* data;
  LONG width, height, pitch;
};
// Spans as the renderer takes them.
struct BandSpan {
  LONG x0, x1, row;
};

// Each clips to the band, widens the drawn rectangle by what it draws and paints
// through the context's raster operation in the variant of its pattern.
void RenderImage1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s);
void RenderBitmap1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s);
void RenderImage32(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s);
void RenderImage8(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s);
void RenderSpans(IMMDPlaybackContext* c, const BandSpan* spans, LONG count);
void RenderRect(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h);
// mask: rows of (w + 7) / 8 bytes for 32- and 8-bit images, the image's row bytes for 1-bit ones.
void RenderMasked1(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask);
void RenderMasked32(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask);
void RenderMasked8(IMMDPlaybackContext* c, LONG x, LONG row, LONG w, LONG h, const Source& s, const Source& mask);

// ---- band output ---------------------------------------------------------------------

// -1 when any of the count pixels is not white in its low 24 bits, else 0.
LONG BandHasInk(DWORD count, const DWORD* pixels);
// Modes 1 and 2: the caller's colour procedure fills the four planes, which are then
// screened (mode 1) or coded (mode 2) into planes[k]; 0, 0xFF01 or 0xFF02 (no colour
// procedure, or no screens in mode 1).
IMMDResult ConvertBandColours(IMMDHostBand* band, LONG bandRowOffset, IMMDOutContext* out, void* planes[4]);
IMMDResult CodeBandPlanes(IMMDHostBand* band, LONG bandRowOffset, LONG W, IMMDOutContext* out, void* planes[4]);
void EmitPlanes(IMMDOutStream* s, DWORD band, void* planes[4]);
void EmitScreenStrips(IMMDOutStream* s, DWORD band, void* planes[4]);
void EmitRasterBlock(IMMDOutStream* s, DWORD band, const DWORD* pixels, LONG stride, LONG rows, BYTE* workBuffer);
void EmitRawBand(IMMDOutStream* s, DWORD band, IMMDHostBand* hb);
// The plane buffer of the output context, freed when a page opens.
void FreePlaneBuffer(IMMDOutContext* out);

}  // namespace immd
