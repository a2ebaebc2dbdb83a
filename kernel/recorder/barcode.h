// The barcode recording of the journal recorder: a batch of glyphs typed in one of the
// model's barcode faces becomes the bars and human-readable characters of that face,
// drawn as glyph bitmaps under the barcode's own clip rectangle. The control of a
// document (BarCodeCtrl), the work buffer of a batch (BarCodeWork), the face
// recognition and the division into runs (barcode.cpp), the symbologies
// (barcode_encode.cpp) and the widths, heights and positions (barcode_geometry.cpp).
#pragma once

#include "jnltext.h"

// ---------------------------------------------------------------------------
// Face types

// The face types are the string ids 300..325 of the face names; types 320..325 behave
// as 300, 302 and 313..316.
#define KLBAR_TYPE_FIRST 300u
#define KLBAR_TYPE_LAST 325u

enum KlBarFamily : ULONG { KLBAR_EAN = 0, KLBAR_CODE39, KLBAR_CODE128, KLBAR_ITF, KLBAR_CODABAR, KLBAR_CUSTOMER };

// The type a type behaves as (the aliases 320..325 give 300, 302, 313..316).
ULONG KLBARBaseType(ULONG type);
KlBarFamily KLBARFamily(ULONG type);
// The group of front and back offsets (0..7) of a type.
ULONG KLBARGroup(ULONG type);

// The remembered glyphs of a run that a later call may continue.
#define KLBAR_SAVED_MAX 512u

// Font codes every family uses: 32 draws nothing (glyph 1, an empty glyph).
#define KLBAR_CODE_NOTHING 32

// ---------------------------------------------------------------------------
// State

// The work buffer of one batch (zero-filled, one run length per glyph of the batch).
struct BarCodeWork {
  ULONG ulType;          // 300..325
  ULONG cElements;       // pattern elements of the current run
  ULONG cText;           // human-readable characters of the current run
  ULONG ulPattern;       // EAN-13 first-digit parity, UPC-E parity
  ULONG ulState;         // Code 128 set, UPC-E sixth digit, Codabar start + 10 x stop
  LONG lLead;            // L: the bar area's leading offset
  LONG lTextOffset;      // T
  LONG lRestHeight;      // the bar height still to draw
  LONG lElemWidth;       // W
  LONG lEm;              // em height in pixels
  LONG lRowHeight;       // R
  LONG lBarHeight;       // H
  LONG lTotal;           // t: the run's total width
  LONG lModule;          // M
  ULONG ulSum1, ulSum2;  // check sums (32 bits: Code 128's weighted sum outgrows 16)
  ULONG cTyped;          // typed characters of the run
  ULONG ulStride;        // data stride, 1
  BYTE ajTable[256];     // font code -> glyph index of the family
  BYTE ajTyped[256];     // glyph index -> typed character it stands for (0 none)
  ULONG ulEscapement;    // 0, 900, 1800, 2700
  ULONG cGlyphs;         // glyphs of the batch
  ULONG cRuns;
  ULONG aulRunLength[1]; // cGlyphs entries
};

// The barcode control of one document (zero-filled).
struct BarCodeCtrl {
  PDEV* pdev;
  ULONG ulTextColor;          // the foreground's solid colour of the current call
  ULONG ulBackColor;          // 0xFFFFFF
  ULONG fJoin;                // the current call continues the last run of the previous one
  ULONG ulLastType;           // the type last drawn; 0 after a failed check
  POINTL ptlFirst;            // the last run's first glyph position
  POINTL ptlFirstOrigin;      // that glyph's bitmap origin
  POINTL ptlNext;             // where the run's next character would stand
  ULONG cLast;                // glyphs of that run (0: nothing to join)
  BarCodeWork* pWork;
  CLIPOBJ* pcoApp;            // the application's clip of the current call
  LONG lFirstOffset;          // a_0, the offset of the run's first element
  HGLYPH ahgSaved[KLBAR_SAVED_MAX];
};

// ---------------------------------------------------------------------------
// Recognition and drawing (barcode.cpp)

// Whether the glyph of the work buffer's face stands for a typed character of its
// symbology; the character, or 0.
BYTE KLBARTypedChar(const BarCodeWork* work, HGLYPH hg);
// The advance after a typed character in pixels (KLBARLineCheck, joining).
LONG KLBARTypedAdvance(const BarCodeWork* work, BYTE ch);
BOOL KLBARSizeCheck(ULONG ulResolution, BarCodeWork* work);
void KLBARContCheck(BarCodeCtrl* ctrl, BarCodeWork* work, const GLYPHPOS* pgp, ULONG cGlyphs);
ULONG KLBARLineCheck(const BarCodeWork* work, const GLYPHPOS* pgp, ULONG index);
void KLBARGlyphToChar(BarCodeWork* work);
// 1 draw as barcode, 2 draw as plain glyphs, 0 a run of length 0 (one plain glyph).
ULONG KLBARCheckCount(BarCodeWork* work, ULONG cRun, const GLYPHPOS* pgp);
int KLWStrncmp(const WCHAR* s, const WCHAR* prefix, ULONG n);
// The rectangle clip of a barcode (ordered, cut to the application's clip bounds).
BOOL SetClipArea(BarCodeCtrl* ctrl, RECTL rcl);
BOOL FillBlankRect(BarCodeCtrl* ctrl, RECTL rcl);
// One glyph record per glyph at its position plus porigin (the run's first typed
// glyph's bitmap origin), or plus the glyph's own origin when porigin is NULL.
BOOL OutGlyph(BarCodeCtrl* ctrl, ULONG count, const GLYPHPOS* pgp, FONTOBJ* pfo, const POINTL* porigin);
// Forgets the remembered run (page start, a run of length 0).
void KLBARForgetRun(BarCodeCtrl* ctrl);

// ---------------------------------------------------------------------------
// Symbologies (barcode_encode.cpp)

// Encodes one run of cRun typed characters (achChars) into element codes and text
// codes (room for KLBARListRoom(cRun) each); sets cElements and cText. FALSE when
// the run yields no elements.
inline ULONG KLBARListRoom(ULONG cRun) { return 2 * cRun + 32; }
BOOL KLBARChange(BarCodeWork* work, const BYTE* achChars, ULONG cRun, BYTE* ajElements, BYTE* ajText);
// The check value of a run by symbology (for tests and the encoders).
ULONG KLBARCheckEAN(const BYTE* digits, ULONG count);
ULONG KLBARCheckUPCE(const BYTE* digits);
ULONG KLBARCode39Value(BYTE ch);
ULONG KLBARCodabarValue(BYTE ch);

// ---------------------------------------------------------------------------
// Geometry (barcode_geometry.cpp)

// The code-to-glyph table of a family (code 0..255 to glyph index; 1 for codes it lacks).
const BYTE* KLBARFamilyTable(KlBarFamily family);
// Sets W (from the em height) and M.
void KLBARFontWidths(BarCodeWork* work);
LONG KLBARBaseFontWidths(BarCodeWork* work);
// Element and text widths and t; FALSE when the run is too wide to place.
BOOL KLBARCharWidths(BarCodeWork* work, const BYTE* ajElements, const BYTE* ajText, LONG* alElem, LONG* alText);
// L, T, R, H; returns the number of bar rows.
ULONG KLBARCalHeight(BarCodeWork* work, const LONG* alElem);
// The unit vector of the writing direction.
POINTL KLBARAlong(const BarCodeWork* work);
// The row shift s of row r.
LONG KLBARRowShift(const BarCodeWork* work, ULONG row);
// The across coordinate of an element glyph of code `code` in row shift s, from P.
LONG KLBARBarAcross(const BarCodeWork* work, POINTL ptlP, BYTE code, LONG s);
// The offset a_i of an element glyph of code `code` and width w.
LONG KLBARBarWidthOffset(const BarCodeWork* work, BYTE code, LONG w);
// The text offset O of text character i (code) and its along offset g_i.
LONG KLBAROCRBOffset(const BarCodeWork* work, BYTE code, ULONG i);
LONG KLBAROCRBWidthOffset(const BarCodeWork* work, BYTE code, LONG tw);
// The clip and erase rectangles of a run whose first element stands at e0 and whose
// first typed glyph has the bitmap origin o.
RECTL KLBARClip(const BarCodeWork* work, POINTL e0, POINTL o);
RECTL KLBARErase(const BarCodeWork* work, POINTL e0, POINTL o);
