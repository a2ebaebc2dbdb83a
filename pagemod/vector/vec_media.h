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

// A font-metrics block as the text slot reads it, every offset checked against the
// block's size.
struct FontMetricsView {
  const BYTE* p = nullptr;
  DWORD size = 0;
  BYTE charSet = 0, first = 0, last = 0, defaultIndex = 0;
  bool widths = false;
  WORD cellHeight = 0;  // the design height of the width table
  DWORD codeTableId = 0;
  const BYTE* select = nullptr;
  DWORD selectLength = 0;
};
// Reads the fields of a block; false when one lies outside it.
bool ReadFontMetrics(const BYTE* p, DWORD size, FontMetricsView* m);
// A single-byte code's advance from the width table (a code outside the font taking
// the default's), scaled by height over the design height and rounded; -1 when the
// table cannot give one (no table, design height 0, an index past the table).
LONG TableAdvance(const FontMetricsView& m, DWORD code, LONG height);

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
