// Test helpers: the glyph-bitmap and rectangle records of a page journal drawn into a
// 1-bit image, written as PNG, and read back by the zbarimg decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader.h"

namespace jnltest {

// A 1-bit page: ink at (x, y) for left <= x < left + width, top <= y < top + height.
struct PageImage {
  long left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> ink;  // one byte per pixel, 1 = ink
  bool At(long x, long y) const {
    x -= left, y -= top;
    return x >= 0 && y >= 0 && x < width && y < height && ink[static_cast<size_t>(y * width + x)];
  }
  // The ink's bounding box (right and bottom exclusive); false when there is none.
  bool InkBox(long* l, long* t, long* r, long* b) const;
};

// Draws the records of one page in order: DrawGlyphBmpRecords (GlyphObjs and cache
// references; any colour but white is ink, white clears), ShapeRecords of shape 6
// (filled in the brush's colour) and ClipRecords of kinds 0 and 16 (right and bottom
// exclusive). The image covers what was drawn plus a margin of white. False with
// *why for a record it cannot draw.
bool RenderPage(const std::vector<klj::Record>& recs, long margin, PageImage* out, std::string* why);

// Writes the image as an 8-bit grey PNG (ink black).
bool WritePng(const PageImage& img, const std::string& path, std::string* why);

// Runs zbarimg on a picture file with the given options (an argument vector, no
// shell); its output lines "SYMBOLOGY:data". False with *why when it cannot be run.
bool ZbarRead(const std::string& path, const std::vector<std::string>& options, std::vector<std::string>* lines,
              std::string* why);

}  // namespace jnltest
