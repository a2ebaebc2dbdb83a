// The image enhancement engine of the job controller: automatic correction of
// photographs (statistics and analysis, tone and colour tables, colour-noise
// smoothing, sharpening, saturation) and enlargement by 2, 3 or 4 with four-tap
// kernels, produced row by row from a store of fragments. A small library of plain
// calls with integer results and opaque handles; its only caller is the image merger.
//
// Order of use: EnhCreate -> EnhOpenImage -> EnhSetGeometry and EnhFeed (either
// order) -> the last EnhFeed -> EnhAddFragment -> EnhRender -> EnhReleaseFragments ->
// EnhCloseImage -> EnhDestroy.
#pragma once

#include <windows.h>

typedef LONG EnhResult;
enum : LONG {
  kEnhOk = 0,
  kEnhBadSourceOrder = 4,    // source channel-order code not 1, 2, 4 or 8 (or not its bits per pixel)
  kEnhBadDestOrder = 6,      // the same for the destination
  kEnhMemory = 7,
  kEnhNoGeometry = 10,
  kEnhBadValue = 11,         // a flag, mode or size outside its set
  kEnhNullHandle = 12,
  kEnhNullPointer = 13,
  kEnhOutOfOrder = 14,       // geometry set twice, statistics fed after the analysis
  kEnhBadResolution = 15,    // not 120, 180, 300, 360, 600 or 720 dpi
  kEnhNotOne = 16,
  kEnhOrderMismatch = 17,    // source and destination channel orders differ
  kEnhNothingToDo = 18,      // enhancement off and no enlargement
  kEnhNotReady = 19,
  kEnhNothingToCorrect = 20,
  kEnhReleaseFailed = -1,
};

// Channel-order codes (low 16 bits of a description's format word), by the byte
// offsets of red, green and blue in a pixel: 1 = 0, 1, 2 and 2 = 2, 1, 0 in 3 bytes;
// 4 = 1, 2, 3 and 8 = 2, 1, 0 in 4 bytes.
#define KLENH_ORDER_RGB 1u
#define KLENH_ORDER_BGR 2u
#define KLENH_ORDER_XRGB 4u
#define KLENH_ORDER_BGRX 8u
// Format word bit: the rows are stored bottom-up.
#define KLENH_BOTTOM_UP 0x00080000u

// An image description: sources, destinations, fragments and output alike.
struct EnhImageDesc {
  LONG lWidth;
  LONG lHeight;
  LONG lBitsPerPixel;  // 24 or 32, as the channel-order code says
  DWORD dwFormat;      // channel-order code | KLENH_BOTTOM_UP
  LONG lRowBytes;
  DWORD dwReserved[3];
};

// A description of width x height pixels of a channel-order code (24 bits a pixel for
// codes 1 and 2, 32 for 4 and 8) with rows of rowBytes.
inline EnhImageDesc EnhDescription(LONG width, LONG height, DWORD format, LONG rowBytes = 0) {
  EnhImageDesc d{};
  d.lWidth = width;
  d.lHeight = height;
  const DWORD code = format & 0xFFFF;
  d.lBitsPerPixel = code == KLENH_ORDER_XRGB || code == KLENH_ORDER_BGRX ? 32 : 24;
  d.dwFormat = format;
  d.lRowBytes = rowBytes;
  return d;
}

// What the caller asks of the correction.
struct EnhanceParams {
  LONG lKind;   // 0, 1 or 2
  LONG lFlagA;  // colour-noise smoothing
  LONG lFlagB;  // sharpening (when enlarging: the sharp kernels)
  LONG lMode;   // bit 1: sky-class correction; bit 2: skin-class correction
  LONG lReserved[2];
};

// The resolutions the engine takes (dots per inch in 16.16).
#define KLENH_DPI(n) (static_cast<DWORD>(n) << 16)

struct EnhEngine;
struct EnhImage;

// enhance and resample are 0 or 1 and not both 0; parameters are needed with enhance.
EnhResult EnhCreate(LONG enhance, LONG resample, const EnhanceParams* parameters, EnhEngine** engine);
EnhResult EnhDestroy(EnhEngine* engine);
// Without parameters the image takes the engine's.
EnhResult EnhOpenImage(EnhEngine* engine, const EnhanceParams* parameters, EnhImage** image);
// mode 0: correction only; 1: the engine chooses the enlargement from the resolution
// and writes the output size into *destination; 2: as 1, *destination unchanged.
// *resolution (16.16 dpi) is the device's on entry and the output's on return. The
// context margins are the source pixels read beyond a region on each side.
EnhResult EnhSetGeometry(EnhImage* image, LONG mode, const EnhImageDesc* source, EnhImageDesc* destination,
                         DWORD* resolution, LONG one, LONG* marginLeft, LONG* marginTop, LONG* marginRight,
                         LONG* marginBottom);
// Samples a picture (or a piece of one) into the statistics; last = 1 runs the
// analysis (kEnhNothingToCorrect when the picture needs nothing).
EnhResult EnhFeed(EnhImage* image, const EnhImageDesc* description, const BYTE* pixels, LONG last);
// Registers pixels whose first pixel lies at (x, y) of the source geometry; only the
// width, height and row bytes of the description are read. The pixels must stay
// until they are released.
EnhResult EnhAddFragment(EnhImage* image, LONG x, LONG y, const EnhImageDesc* description, const BYTE* pixels);
// Produces the region of the output geometry at (x, y) of the output description's
// size into the pixels (the part of it inside the output geometry).
EnhResult EnhRender(EnhImage* image, LONG unused0, LONG unused1, LONG unused2, LONG unused3,
                    const EnhImageDesc* output, BYTE* pixels, LONG x, LONG y);
// Releases every fragment lying wholly inside the inclusive rectangle.
EnhResult EnhReleaseFragments(EnhImage* image, LONG left, LONG top, LONG right, LONG bottom);
EnhResult EnhCloseImage(EnhImage* image);
