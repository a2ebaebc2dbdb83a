// The drawing slots of text, glyphs, images and form overlays, each in a file of its
// own: vec_image.cpp (DsplBitBlt), vec_glyph.cpp (DsplDrawBitImage), vec_text.cpp (DsplTextOut), vec_form.cpp
// (the form search and copy, DsplFormOverlay).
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

// The form search of DsplStartDoc in form mode 1: the form number and layer flags
// from the form-overlay module; without a module, entry or paper no overlay.
void FormSearch(JobContext* job, VectorContext* v, const LogPrinter* lp, DWORD lpSize, const PaperTable* pt);
// The copy of a found host form file into the printer as macro 0 (end of the job
// setup); the macro counts only when the whole file was read.
void FormCopy(JobContext* job, VectorContext* v);
// DsplFormOverlay: the host form's macro replayed in its pass. Always 1 for a job.
DWORD FormOverlaySlot(JobContext* job, const POINT* offset, DWORD pass);

}  // namespace vec
