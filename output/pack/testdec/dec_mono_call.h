// Test helpers that run the compression library's calls on test images: a work area
// full of stale bytes with a guard after it, and a guarded output buffer.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

#include "images.h"
#include "kl/klpack.h"

namespace kltest {

struct PackRun {
  DWORD result = 0;             // the call's result
  std::vector<uint8_t> bytes;   // the first `result` output bytes
  bool guardsIntact = true;     // nothing written past the output or the work area
};

constexpr size_t kRoomy = SIZE_MAX;

// A top-down (or, with bottomUp, bottom-up) DIB header for the image.
BITMAPINFOHEADER DibHeader(const Image& img, bool bottomUp);
// A capacity no method needs more than for a w x h rectangle of bpp bits.
size_t RoomyCapacity(int w, int h, int bpp);

// KLCompressImage on the rectangle (x, y, w, h) of img, whose rows are top-down in
// memory; with bottomUp the same picture is passed as a bottom-up DIB and the
// rectangle is given in memory rows as the call counts them, so the expected
// picture rectangle is the same. capacity kRoomy: RoomyCapacity.
PackRun RunCompressImage(DWORD method, const Image& img, int x, int y, int w, int h, size_t capacity = kRoomy,
                         bool bottomUp = false, DWORD rgbOrder = 0);
// KLCompressBitsImage likewise; mirror passes a negative bitmap width.
PackRun RunCompressBits(DWORD method, const Image& img, int x, int y, int w, int h, size_t capacity = kRoomy,
                        bool bottomUp = false, bool mirror = false, DWORD rgbOrder = 0);

}  // namespace kltest
