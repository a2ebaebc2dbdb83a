// Colour and image conversion of the journal recorder: record colours of solid
// colours (SwapRedBlue, BrushObj_TransColor, JnlRecordColor, JnlBlackWhiteColor),
// BitmapObj headers of engine surfaces (BitmapObj_GetFullSize, BitmapObj_FillFix,
// BitmapObj_CreateAndFillFix), the grey copy of direct-colour images
// (ConvertColorImageToGrayScale, TransOneUnitsColor), and the writers of the colour
// table, the grey table and the image rows (TransColorTable, TransGrayTable,
// TransBits).
//
// Each writer has two forms: streaming through the output channel's write operation
// (for records) or copying into a memory block (for a pattern brush's realisation).
// Every writer produces exactly the bytes the BitmapObj header of the same surface
// and translation counts, so a reader can walk the journal by the header's sizes.
// They need no memory of their own: conversions go through a small stack buffer.
#pragma once

#include "kl/plugin.h"
#include "kl/journal.h"
#include "kl/klout.h"
#include "klwin/winddi.h"

// Grey level of the three colour bytes with the weights 38/128, 76/128, 14/128.
inline ULONG KljGrey(ULONG r, ULONG g, ULONG b) { return (38 * r + 76 * g + 14 * b) >> 7; }

// ---------------------------------------------------------------------------
// Solid colours

// Exchanges the low and the third byte: an engine colour 0x00RRGGBB (the device
// palette is blue-low) becomes 0x00BBGGRR and back.
inline ULONG SwapRedBlue(ULONG c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

// The record colour of a colour 0x00BBGGRR: unchanged on a colour device (DriverMode
// KLDRVMODE_COLOR), else its grey g as g * 0x010101.
ULONG BrushObj_TransColor(PDEV* pdev, ULONG color);

// The record colour of an engine colour (pens, lines, rectangles, brushes, text,
// glyphs): SwapRedBlue, then BrushObj_TransColor.
inline ULONG JnlRecordColor(PDEV* pdev, ULONG engineColor) { return BrushObj_TransColor(pdev, SwapRedBlue(engineColor)); }

// Black-and-white mode's colour of a path group's pen, a text and a glyph bitmap:
// white when the engine colour is exactly 0xFFFFFF, else black.
inline ULONG JnlBlackWhiteColor(ULONG engineColor) { return engineColor == 0xFFFFFFu ? 0xFFFFFFu : 0u; }

// ---------------------------------------------------------------------------
// BitmapObj headers

// Header + colour table + image bytes of the BitmapObj for the surface, or 0 when
// no object can be made: a surface format the journal has no form for, a 4-bit,
// 8-bit or run-length source without a usable translation table, a 1-bit source
// whose translation is neither a table nor trivial, or a total above 0x7FFFFFFF.
// A usable table is the translation's own or, for an indexed source, the vector the
// engine computes for it; this call makes the engine compute it, so a later writer
// finds it without asking for memory.
LONG BitmapObj_GetFullSize(SURFOBJ* pso, XLATEOBJ* pxlo);

// Fills the 32-byte header for the surface: identifier 0, its size, row bytes
// |lDelta|, image bytes cjBits, and bits per pixel, compression and colour-table
// bytes by format and translation. Returns 32, or 0 when pso or pbmo is NULL.
ULONG BitmapObj_FillFix(SURFOBJ* pso, XLATEOBJ* pxlo, BitmapObj* pbmo);

// A filled header in engine memory (pool tag "Dklm", freed with EngFreeMem); NULL
// when memory is short or pso is NULL.
BitmapObj* BitmapObj_CreateAndFillFix(SURFOBJ* pso, XLATEOBJ* pxlo);

// ---------------------------------------------------------------------------
// Grey copies of direct-colour images (monochrome device)

// An 8-bit grey copy of a 16, 24 or 32-bit surface in engine memory ("Dklm", freed
// with EngFreeMem): rows top down, (width + 3) & ~3 bytes each. The header is then
// rewritten to 8 bits per pixel, 1024 colour-table bytes (the grey ramp: write it
// with TransGrayTable(header, NULL)) and the copy's row and image bytes; its
// compression stays. NULL, header unchanged, for other formats, an empty or
// inconsistent surface (a row step shorter than a row), or when memory is short.
BYTE* ConvertColorImageToGrayScale(SURFOBJ* pso, BitmapObj* pbmo, XLATEOBJ* pxlo);

// Converts one row of count pixels of bpp bits (16, 24 or 32) at src into count
// grey bytes at grey. 16 bits are read as 5-5-5 when the translation maps 0x7FFF to
// 255, else as 5-6-5; 24 and 32 bits as blue, green, red, unless the translation's
// source is PAL_RGB (red, green, blue). FALSE, nothing written, for another bpp.
BOOL TransOneUnitsColor(ULONG bpp, ULONG count, const BYTE* src, BYTE* grey, XLATEOBJ* pxlo);

// ---------------------------------------------------------------------------
// Colour tables and image rows. Streaming form: every byte goes through write(ch,
// bytes, n); TRUE when every write returned non-zero (the writer stops at the first
// failed write). Memory form: the bytes go to dest, which holds cjDest bytes; FALSE,
// nothing written, when they do not fit.

// The colour-table bytes the header of the surface counts (BitmapObj_FillFix).
LONG BitmapObj_ColorTableSize(SURFOBJ* pso, XLATEOBJ* pxlo);

// The translated colour table (colour device): for palette formats the translation's
// entries (PAL_RGB sources with red and blue exchanged), two entries black and white
// for a 1-bit source translated trivially, the three channel masks of a bit-field
// 16 or 32-bit source, nothing for 24 bits.
BOOL TransColorTable(OutputChannel* ch, KLOUTWriteBYTEProc write, SURFOBJ* pso, XLATEOBJ* pxlo);
BOOL TransColorTable(BYTE* dest, ULONG cjDest, SURFOBJ* pso, XLATEOBJ* pxlo);

// The grey colour table (monochrome device, or the grey copy with pxlo NULL) of
// exactly pbmo->lColorTableSize bytes: for 1, 4 and 8 bits per pixel each
// translation entry as its grey (g * 0x010101), or without a table the grey ramp
// (i * 0x010101; black and white for a 1-bit source translated trivially); for 16 and
// 32 bits the three channel masks. Entries the translation lacks are 0.
BOOL TransGrayTable(OutputChannel* ch, KLOUTWriteBYTEProc write, const BitmapObj* pbmo, XLATEOBJ* pxlo);
BOOL TransGrayTable(BYTE* dest, ULONG cjDest, const BitmapObj* pbmo, XLATEOBJ* pxlo);

// The image: exactly cjBits bytes. Rows from the surface's first scan line stepping
// by its row step (so top down whatever the orientation), |lDelta| bytes each, as
// they are, except 24 and 32-bit PAL_RGB sources, whose pixels are turned into blue,
// green, red (padding bytes as they are). Run-length sources are written as the
// encoded bytes they hold. Never more than cjBits: a row that does not fit whole is
// left out, and whatever the rows do not fill is zeros.
// With pxlo NULL this also writes a mask object's bits, top row first.
BOOL TransBits(OutputChannel* ch, KLOUTWriteBYTEProc write, SURFOBJ* pso, XLATEOBJ* pxlo);
BOOL TransBits(BYTE* dest, ULONG cjDest, SURFOBJ* pso, XLATEOBJ* pxlo);

// A mask object: the header of the 1-bit mask (no colour table, image bytes cjBits)
// and its rows in the source's order, top row first, so that a bottom-up mask lines
// up with the image it masks.
inline ULONG BitmapObj_FillMask(SURFOBJ* psoMask, BitmapObj* pbmo) { return BitmapObj_FillFix(psoMask, nullptr, pbmo); }
inline BOOL TransMaskBits(OutputChannel* ch, KLOUTWriteBYTEProc write, SURFOBJ* psoMask) {
  return TransBits(ch, write, psoMask, nullptr);
}
