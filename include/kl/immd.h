// The rasteriser's drawing interface: result codes, page types, the records a caller
// passes in (points, arcs, images, the colour record), the output procedure through
// which finished bands leave, and the instance and output-context records.
// Everything is little-endian in memory and laid out for the 32-bit build.
#pragma once

#include <cstddef>

#include "klwin/types.h"

// Results: 16-bit values; callers look at the low 16 bits only.
typedef WORD IMMDResult;
#define IMMD_OK 0x0000
#define IMMD_ERR_MEMORY 0xFF01
#define IMMD_ERR_PARAM 0xFF02
#define IMMD_ERR_NOPOINT 0xFF03
#define IMMD_ERR_GSTATE 0xFF05

// Page types given to IMMDNewPage.
enum IMMDPageType : SHORT {
  IMMD_PAGE_LIST = 0,
  IMMD_PAGE_LIST_BANDED = 1,
  IMMD_PAGE_RAW_BANDED = 2,
  IMMD_PAGE_RAW = 3,
  IMMD_PAGE_PLANES_BANDED = 4,
  IMMD_PAGE_PLANES = 5,
  IMMD_PAGE_SCREEN_BANDED = 6,
  IMMD_PAGE_SCREEN = 7,
  IMMD_PAGE_RASTER_BANDED = 8,
  IMMD_PAGE_RASTER = 9,
};

// Output codes of IMMDOutputProc.
#define IMMD_OUT_DATA 0x100
#define IMMD_OUT_BEGIN 0x101
#define IMMD_OUT_END 0x102
#define IMMD_OUT_BAND 0x200

struct IMMDPoint {
  LONG x, y;
};
struct IMMDPoint16 {
  SHORT x, y;
};
struct IMMDArc {
  LONG left, top, right, bottom;
  LONG startX, startY, endX, endY;
};
static_assert(sizeof(IMMDPoint) == 8 && sizeof(IMMDPoint16) == 4 && sizeof(IMMDArc) == 32);

// Image descriptor: 1, 4, 8 or 24 bits per pixel; a 24-bit image holds one 32-bit
// word per pixel whose first three bytes in memory order are the colour. Rows are
// rowBytes apart, at least the packed row ((width x bits + 7) / 8, 4 x width for 24
// bits). Ownership: the data given to IMMDPutImage, IMMDPutImageWithMask (image and
// mask) and IMMDFitImage, and to IMMDPutImageMask with own = 1, is a GlobalAlloc
// block holding every row; it becomes the rasteriser's on every result except
// IMMD_ERR_PARAM, a refusal before anything is drawn, after which the caller keeps
// it. Tiles (IMMDSetScreen) and cached bitmaps stay the caller's.
struct IMMDImage {
  BYTE* data;
  LONG width;
  LONG height;
  LONG rowBytes;
  BYTE bitsPerPixel;
};
static_assert(sizeof(IMMDImage) == 20 && offsetof(IMMDImage, rowBytes) == 12 &&
              offsetof(IMMDImage, bitsPerPixel) == 16);

// The caller's band sink: (code, band in the low 16 bits, data, length, user, extra).
// Its result is ignored.
typedef DWORD (*IMMDOutputProc)(DWORD code, DWORD band, const BYTE* data, DWORD length, void* user,
                                void* extra);

// The last argument of an IMMD_OUT_BAND call: the band's drawn rectangle in band
// pixels, right and bottom inclusive. The call's data are all width-rounded-up-to-even
// x band-height pixels of the band, rows top first; each pixel is a little-endian
// 32-bit word: the three colour bytes as the caller gave them, then the object tag.
struct IMMDBandRect {
  LONG left, top, right, bottom;
};
static_assert(sizeof(IMMDBandRect) == 16);

// The caller's colour conversion of host-rendered bands: (word0, word1, word2, rows,
// width, pixels, planes); it fills four 8-bit planes. Its result is ignored.
typedef DWORD (*IMMDColorProc)(DWORD word0, DWORD word1, DWORD word2, DWORD rows, DWORD width,
                               const DWORD* pixels, BYTE** planes);

// A threshold screen as the caller gives it, and as the instance keeps it converted.
struct IMMDScreen {
  DWORD firstWord;  // not read
  LONG shift;       // horizontal shift in thresholds
  LONG rowLength;   // thresholds per row
  LONG rows;
  LONG* levels;  // rowLength x rows values (converted: 32-bit thresholds)
};
static_assert(sizeof(IMMDScreen) == 20);

// The colour record of the host-rendered page types.
struct IMMDCMInfo {
  DWORD words[3];  // passed to every IMMDColorProc call
  BYTE tags[3];    // object tags of host-band pixels; defaults 3, 1, 2
  BYTE unused;
  IMMDScreen screens[4];
  IMMDColorProc colorProc;
};
static_assert(sizeof(IMMDCMInfo) == 100 && offsetof(IMMDCMInfo, screens) == 16 &&
              offsetof(IMMDCMInfo, colorProc) == 96);

// Records the instance owns; their contents are private to the rasteriser.
struct IMMDCacheSlot;
struct IMMDPatternEntry;
struct IMMDPaletteEntry;
struct IMMDPageContainer;
struct IMMDHostBand;
struct IMMDCachedQueueBlock;
struct IMMDPatternQueueBlock;
struct IMMDPaletteQueueBlock;

// The stream through which serial bands leave, in 1..2048-byte chunks.
struct IMMDOutStream {
  void* user;
  IMMDOutputProc proc;
  BYTE* buffer;
  DWORD capacity;  // 2048
  DWORD writePos;
  DWORD fill;
  DWORD sum;  // byte sum of the section so far
};
static_assert(sizeof(IMMDOutStream) == 28);

#define IMMD_STREAM_BYTES 2048

// Per-instance output state.
struct IMMDOutContext {
  LONG pageType;  // -1 before the first page
  IMMDCachedQueueBlock* cachedQueue;
  IMMDPatternQueueBlock* patternQueue;
  IMMDPaletteQueueBlock* paletteQueue;
  DWORD cachedBytes, patternBytes, paletteBytes;  // wire bytes queued
  IMMDOutStream stream;
  DWORD options;
  SHORT windowFirst, windowIndex, windowBands;  // -1 at first
  IMMDHostBand* hostBand;
  UINT_PTR colorProc;  // 0 until IMMDGetCMInfo took effect, then the proc or (UINT_PTR)-1
  DWORD cmWords[3];    // -1 at first
  WORD resolution;
  void* emitterWork;
  IMMDScreen screens[4];
};
static_assert(offsetof(IMMDOutContext, stream) == 28 && offsetof(IMMDOutContext, options) == 56 &&
              offsetof(IMMDOutContext, hostBand) == 68 && offsetof(IMMDOutContext, screens) == 96 &&
              sizeof(IMMDOutContext) == 176);

// The instance.
struct IMMDInstance {
  IMMDOutContext* out;
  LONG keptWidth;   // width + 1
  LONG keptHeight;  // height + 1
  LONG bandHeight;
  LONG bandCount;  // ceil(height / bandHeight)
  WORD resolution;
  WORD cacheSlotCount;  // 32
  IMMDCacheSlot* cacheSlots;
  WORD cacheEnabled;
  IMMDPatternEntry* pagePatterns;
  IMMDPaletteEntry* pagePalettes;
  IMMDPageContainer* page;
  LONG windowCounter;
  DWORD options;
  void* pageWork;
};
static_assert(offsetof(IMMDInstance, resolution) == 20 && offsetof(IMMDInstance, cacheSlots) == 24 &&
              offsetof(IMMDInstance, page) == 40 && sizeof(IMMDInstance) == 56);

typedef IMMDInstance* IMMDHandle;
