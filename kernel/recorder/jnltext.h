// Text recording of the journal recorder: the choice between device-font text and
// glyph bitmaps, TrueType substitution by family name and by the user's table
// (KLGetSubstFontID, KLCheckFontAttribute), the TextOutRecord writer with its font
// offset and centred double-byte positions (SendTextOut, GetFontOffset,
// AdjustCurrentPoint, KlCode), the glyph-bitmap path through the glyph cache
// (DrawGlyphs, SendDrawGlyphBmp, GlyphObj_MakeOrFillFix), the rectangle lists of a
// text call (SendRects, GetExtraRects) and the barcode hand-off of a glyph batch.
// JnlTextOut itself is declared with the other slots in jnlprivate.h.
#pragma once

#include "jnlprivate.h"

// ---------------------------------------------------------------------------
// Values

// Placement mode of a string (bits).
#define JNLTXT_PLACE_FIXED 0x1u      // default placement with a constant increment
#define JNLTXT_PLACE_FIRST 0x2u      // the next glyph is the first
#define JNLTXT_PLACE_VERTICAL 0x4u   // the increment runs downward (else to the right)

// Font id of a text call: device font number in the low 16 bits, this bit for a font
// that writes vertically.
#define JNLTXT_FONTID_VERTICAL 0x80000000u

// Penalty of a device font whose character set differs from the TrueType font's.
#define JNLTXT_PENALTY_NONE 0xFFFFu

// The most rectangles a text call's extra list can carry: the extra part counts them
// in 16 bits.
#define JNLTXT_EXTRA_MAX 0xFFFFu

// The device codes 32..255 and their Unicode characters, ascending by device code:
// Windows code page 1252, its five undefined codes mapped to the Unicode value of
// the same number.
struct KlCodeEntry {
  WORD wDeviceCode;
  WORD wUnicode;
};
#define KLCODE_ENTRIES 224
extern const KlCodeEntry KlCode[KLCODE_ENTRIES];

// The device code of a Unicode character: the first KlCode entry with that
// character, or 0x2E ('.') when there is none.
WORD KlCodeFromUnicode(WCHAR wc);

// Whether an IFIMETRICS character set is one of the four double-byte sets
// (SHIFTJIS, HANGEUL, GB2312, CHINESEBIG5).
inline bool JnlIsDbcsCharSet(BYTE cs) {
  return cs == SHIFTJIS_CHARSET || cs == HANGEUL_CHARSET || cs == GB2312_CHARSET || cs == CHINESEBIG5_CHARSET;
}

// ---------------------------------------------------------------------------
// Font choice

// The prebuilt IFIMETRICS (resource 519) of device-font entry `index` (1-based) of
// the PDEV's table, checked whole; NULL when the index is outside the table or the
// resource is missing or malformed.
const IFIMETRICS* JnlDeviceFontMetrics(PDEV* pdev, ULONG index);

// The family name of an IFIMETRICS as a terminated string inside its cjThis bytes,
// with *pcch its length in characters; NULL when it names none or the name does not
// lie whole inside the block.
const WCHAR* JnlIfiFamilyName(const IFIMETRICS* pifi, ULONG* pcch);

// The 1-based index of the device font that replaces the TrueType font pfo, or 0.
// Pass 1 takes the device fonts of the same family name; pass 2 (only when pass 1
// found none) those the substitution table names for the font's family, a family
// name led by '@' asking for a vertical device font. The smallest
// KLCheckFontAttribute penalty wins, the earlier entry on a tie. A device font
// without prebuilt metrics ends pass 1 with 0 and is skipped in pass 2.
ULONG KLGetSubstFontID(PDEV* pdev, FONTOBJ* pfo);

// How well the device metrics D serve the TrueType metrics T of the font pfo: 0 is
// best; JNLTXT_PENALTY_NONE when the Windows character sets differ. Italic or bold
// wanted (simulated or in T) costs 32 / 16 when D lacks it and 2 / 1 more when D
// offers no simulation for it.
ULONG KLCheckFontAttribute(const IFIMETRICS* pifiTT, const IFIMETRICS* pifiDev, FONTOBJ* pfo);

// ---------------------------------------------------------------------------
// Device-font text

// Writes one TextOutRecord: background box, font number (low 16 bits of fontId),
// cell sizes from the TrueType font's metrics (a TrueType font) or pifiDev, the text
// colour, the extra part with the m rectangles of prclExtra, the opaque part when
// prclOpaque is given, and the glyph part with the font offset and every glyph's
// device code and reference point. Every part is built before the first byte is
// written, with exactly the sizes the header gives. FALSE, nothing written, when the
// TrueType font has no metrics, the string gives no positions or memory is short;
// otherwise TRUE when every byte was taken by the channel.
BOOL SendTextOut(PDEV* pdev, ULONG fontId, FONTOBJ* pfo, STROBJ* pstro, XFORMOBJ* pxo, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, const IFIMETRICS* pifiDev);

// The font offset of a TextOutRecord in device pixels (see the record format): TRUE
// with *pptl set, or FALSE, *pptl as it was, when the font is a TrueType font without
// metrics. The horizontal case without a double-byte adjustment leaves *pptl as it is.
BOOL GetFontOffset(PDEV* pdev, XFORMOBJ* pxo, FONTOBJ* pfo, const IFIMETRICS* pifiDev, BOOL fVertical,
                   POINTL* pptl);

// Centres a device character on the TrueType glyph of pgp: starting from the glyph's
// position, moves x (horizontal) or y (vertical) to the middle of the glyph's bitmap
// less a quarter cell (half a cell for codes of 0xFF and above). The position stays
// when the glyph's bitmap cannot be had.
void AdjustCurrentPoint(BOOL fVertical, FONTOBJ* pfo, const GLYPHPOS* pgp, WORD wCode, LONG lCharWidth,
                        LONG lEmHeight, POINTL* pptl);

// A vector of font units through the font transform into whole device pixels,
// rounded up: hypot of the 28.4 result, then (h + 15) / 16. 0 when the transform
// cannot be applied.
LONG JnlFontUnitsToPixels(XFORMOBJ* pxo, LONG x, LONG y);

// ---------------------------------------------------------------------------
// Glyph bitmaps

// The engine's glyph bits of hg in pfo: fills the GlyphObj header (id 0, width,
// height, ceil(width / 8) x height bytes) and *ppgb. FALSE when the engine gives no
// bits or their size cannot be recorded.
BOOL GlyphObj_MakeOrFillFix(FONTOBJ* pfo, HGLYPH hg, GlyphObj* pgo, GLYPHBITS** ppgb);

// One DrawGlyphBmpRecord at the top-left pixel ptl in the record colour of the engine
// colour engineColor: a reference to the cached glyph (glyph cache on and the font
// has a unique id), else the GlyphObj with its bits (defining a cache entry on a
// miss). A glyph is entered in the cache only once its bits are in hand. FALSE when
// the bits cannot be had (nothing written) or a write failed.
BOOL SendDrawGlyphBmp(PDEV* pdev, POINTL ptl, ULONG engineColor, FONTOBJ* pfo, const GLYPHPOS* pgp);

// One batch of cGlyphs glyph bitmaps: glyph i's reference point is ptlStart + i x
// lCharInc (along y with JNLTXT_PLACE_VERTICAL) with JNLTXT_PLACE_FIXED, else its own
// position; its bitmap origin is added. Without JNLTXT_PLACE_FIXED the batch is first
// offered to the barcode recording (pco the call's clip). FALSE at the first glyph
// that fails.
BOOL DrawGlyphs(PDEV* pdev, ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, BRUSHOBJ* pboFore, POINTL ptlStart,
                LONG lCharInc, ULONG flPlacement, STROBJ* pstro, XFORMOBJ* pxo, CLIPOBJ* pco);

// ---------------------------------------------------------------------------
// Rectangles

// The number of rectangles of a list ended by a rectangle of four zeros, at most
// JNLTXT_EXTRA_MAX; 0 for no list.
ULONG GetExtraRects(const RECTL* prcl);

// One ShapeRecord of shape 6: one rectangle (fSingle) or the counted list, 2 points
// per rectangle, with a solid BrushObj of the brush's record colour. TRUE for an
// empty list (nothing written); FALSE when pbo is NULL or a write failed.
BOOL SendRects(PDEV* pdev, BRUSHOBJ* pbo, const RECTL* prcl, BOOL fSingle, MIX mix);

// ---------------------------------------------------------------------------
// Barcode hand-off (jnltext_barcode.cpp)

// Offers a batch of glyph bitmaps without default placement to the barcode
// recording: prepares the control's work buffer for the batch (text colour the
// foreground's solid colour, background white), asks KLBARCheck and, when the batch
// holds barcodes, draws them with KLBARImageOut under their own clip rectangles cut to
// the call's clip pco, which is sent again for what follows them. TRUE when the batch
// has been taken (*pResult the drawing's result); FALSE when it is to be drawn as
// plain glyph bitmaps, also when there is no control or its work buffer cannot be
// allocated.
BOOL JnlBarcodeBatch(PDEV* pdev, ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, BRUSHOBJ* pboFore, STROBJ* pstro,
                     XFORMOBJ* pxo, CLIPOBJ* pco, BOOL* pResult);

// The work buffer of one batch: a zero-filled block with one run length per glyph.
// TRUE when it could be allocated (a previous one is freed first).
BOOL CreateWorkBuffer(BarCodeCtrl* ctrl, ULONG cGlyphs, ULONG ulTextColor, ULONG ulBackColor);
void DestroyWorkBuffer(BarCodeCtrl* ctrl);

// Whether the batch holds at least one barcode run of a barcode font (resolution in
// dots per inch, hResModule the model's resource module with the face names).
BOOL KLBARCheck(HANDLE hResModule, ULONG ulResolution, GLYPHPOS* pgp, ULONG cGlyphs, FONTOBJ* pfo, STROBJ* pstro,
                XFORMOBJ* pxo, BarCodeCtrl* ctrl);
// Draws the batch KLBARCheck accepted: bars and human-readable glyphs of the font.
// FALSE when a record could not be written.
BOOL KLBARImageOut(ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, XFORMOBJ* pxo, BarCodeCtrl* ctrl);
