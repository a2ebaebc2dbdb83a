// The drawing slots of text, glyphs, images and form overlays, each in a file of its
// own: vec_image.cpp (DsplBitBlt), vec_glyph.cpp (DsplDrawBitImage), vec_text.cpp (DsplTextOut).
#pragma once

#include "vec_internal.h"

namespace vec {

// DsplBitBlt: a raster image from a source bitmap, or a rectangle fill with a raster
// operation. The flush result, or 0 for a null job or a failed image conversion.
DWORD BitBltSlot(JobContext* job, const void* record, const void* source, const void* mask, const void* brush);

// DsplDrawBitImage: one 1-bit glyph, defined in its slot, drawn from it or drawn once.
// The flush result, or 0 for a null job, record or body.
DWORD DrawBitImageSlot(JobContext* job, const void* record, const void* glyph);

// DsplTextOut: device-font text with its opaque box and its underline and strike-out
// bars. The flush result; 0 for a null job or record, or missing font metrics.
DWORD TextOutSlot(JobContext* job, const void* record, const void* extra, const RECT* clip, const void* opaque,
                  const void* glyphs);

}  // namespace vec
