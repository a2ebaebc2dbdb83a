// The page journal: every JournalRecord kind, the record headers and their parts,
// the four body objects (PenObj, BrushObj, BitmapObj, GlyphObj) and the ObjectRef
// rules. Included by the writer (the journal recorder) and by every reader (the job
// controller, the journal reader of the tools and tests). Packed little-endian, no
// padding, no alignment; records follow one another with nothing between them.
//
// Only StartDocRecord, ResetPDEVRecord and PassThroughRecord (kl/jobsettings.h)
// carry a length of their own; every other kind has a fixed header whose size fields
// give, in field order, the bytes of the parts and body objects behind it.
#pragma once

#include <windows.h>

#include <cstddef>

#include "kl/jobsettings.h"

// ---------------------------------------------------------------------------
// JournalRecordKind: the u16 that leads every record. KLJR_STARTDOC,
// KLJR_RESETPDEV and KLJR_PASSTHROUGH come from kl/jobsettings.h.

typedef WORD JournalRecordKind;

#define KLJR_STARTDOC_ALT1 0x0102u    // read only: two bytes that draw nothing
#define KLJR_STARTDOC_ALT2 0x0103u    // read only: two bytes that draw nothing
#define KLJR_STARTPAGE 0x0104u
#define KLJR_ENDPAGE 0x0105u
#define KLJR_BEGINPATH 0x0201u        // read only (old-style path)
#define KLJR_ENDPATH 0x0202u          // read only (old-style path)
#define KLJR_BEGINNEWPATH 0x0203u
#define KLJR_ENDNEWPATH 0x0204u
#define KLJR_TEXTOUT 0x0301u
#define KLJR_DRAWGLYPHBMP 0x0302u
#define KLJR_SHAPE 0x0401u
#define KLJR_PATHSHAPE 0x0402u        // read only (old-style path)
#define KLJR_NEWPATHDATA 0x0403u
#define KLJR_BITBLT 0x0501u
#define KLJR_CLIP 0x0601u

// Fixed header sizes (sizeof the structures below).
#define KLJR_STARTPAGE_SIZE 2u
#define KLJR_ENDPAGE_SIZE 4u
#define KLJR_BEGINPATH_SIZE 6u
#define KLJR_ENDPATH_SIZE 14u
#define KLJR_BEGINNEWPATH_SIZE 36u
#define KLJR_ENDNEWPATH_SIZE 2u
#define KLJR_TEXTOUT_SIZE 56u
#define KLJR_DRAWGLYPHBMP_SIZE 18u
#define KLJR_SHAPE_SIZE 24u
#define KLJR_PATHSHAPE_SIZE 10u
#define KLJR_NEWPATHDATA_SIZE 18u
#define KLJR_BITBLT_SIZE 56u
#define KLJR_CLIP_SIZE 6u
#define KLJR_CLIP_RECT_SIZE 22u       // a ClipRecord of clip kind 16 with its rectangle
// StartDocRecord and ResetPDEVRecord: the readers take 382 + the private size (the
// u16 at +382) + the extra length (u32 at +2); with the full 466-byte private part
// that is KLJR_STARTDOC_SIZE + the extra length, as the driver writes it.
#define KLJR_STARTDOC_FIXED_SIZE 382u

// ---------------------------------------------------------------------------
// Field values

// EndPageRecord page flags.
#define KLJ_PAGE_HAS_TEXT 0x0001u     // the page holds a TextOutRecord
#define KLJ_PAGE_MONO 0x0002u         // colour detection on, nothing coloured seen yet
#define KLJ_PAGE_NOT_MONO 0x0004u     // always 0; a page is monochrome when bit 1 is set and bit 2 clear

// BeginNewPathRecord path kinds.
#define KLJ_PATH_STROKE 1
#define KLJ_PATH_FILL 2
#define KLJ_PATH_STROKEFILL 3
#define KLJ_PATH_CLIP 4
#define KLJ_FILL_ALTERNATE 1
#define KLJ_FILL_WINDING 2
#define KLJ_MIX_CLIP_PATH 0x0D0Du     // the mix of a clip path (R2_COPYPEN twice)

// NewPathDataRecord point-batch flags (the engine's path-data flags).
#define KLJ_PD_BEGINSUBPATH 0x00000001u
#define KLJ_PD_ENDSUBPATH 0x00000002u
#define KLJ_PD_RESETSTYLE 0x00000004u
#define KLJ_PD_CLOSEFIGURE 0x00000008u
#define KLJ_PD_BEZIERS 0x00000010u
#define KLJ_PD_POINTS16 0x80000000u   // read only: 16-bit points; never written

// ClipRecord clip kinds.
#define KLJ_CLIP_NONE 0
#define KLJ_CLIP_RECT 16              // a 16-byte rectangle follows (left <= right, top <= bottom)
#define KLJ_CLIP_PATH (-4)            // the clip path of the page's last path group of kind 4

// TextOutRecord extra-part text flags.
#define KLJ_TEXT_ITALIC 0x0001u
#define KLJ_TEXT_BOLD 0x0002u
#define KLJ_TEXT_VERTICAL 0x0004u
#define KLJ_TEXT_OPAQUE_SIZE 20       // size of an opaque part

// ShapeRecord shapes (object types) and point flags.
#define KLJ_SHAPE_RECTANGLES 6
#define KLJ_SHAPE_LINE 18
#define KLJ_SHAPE_POINTS32 0x0001u    // clear: 16-bit points (read only)

// PenObj style word.
#define KLJ_PEN_STYLED 0x00000007u      // bits 0..2: the engine gave a style list
#define KLJ_PEN_ALTERNATE 0x00000008u   // every-other-pixel cosmetic line; no entries written
#define KLJ_PEN_STYLE_MASK 0x0000000Fu
#define KLJ_PEN_CAP_SQUARE 0x00000100u  // neither cap bit: round end caps
#define KLJ_PEN_CAP_FLAT 0x00000200u
#define KLJ_PEN_JOIN_BEVEL 0x00001000u  // neither join bit: round joins
#define KLJ_PEN_JOIN_MITER 0x00002000u
#define KLJ_PEN_GEOMETRIC 0x00010000u   // clear: cosmetic
#define KLJ_PEN_STARTGAP 0x80000000u    // the style list begins with a gap

// BrushObj kinds.
#define KLJ_BRUSH_SOLID 0
#define KLJ_BRUSH_HATCH 2
#define KLJ_BRUSH_PATTERN 3
#define KLJ_HATCH_MAX 5                 // hatch styles 0..5

// BitmapObj compression.
#define KLJ_BMP_RGB 0
#define KLJ_BMP_RLE8 1
#define KLJ_BMP_RLE4 2
#define KLJ_BMP_BITFIELDS 3
#define KLJ_GREY_TABLE_SIZE 1024        // 256 greys, entry i = i * 0x010101

// ---------------------------------------------------------------------------
// ObjectRef: the i32 size field of a record header that announces a body object.
//   > 0   the byte size of the body that follows (bodies follow in field order);
//   1     in a bitmap field: a NUL-terminated side-file name follows instead of the
//         body (only the 95/98 side writes it; the recorder never writes 1 there);
//   0     no body;
//   < 0   the body entered earlier under id -value; nothing follows.
// A body's id is its first i32: 0 means it cannot be referred to. The recorder
// gives ids only to glyphs (its glyph-cache ids, 1..capacity).

typedef LONG ObjectRef;

#define KLJ_REF_NONE 0
#define KLJ_REF_SIDEFILE 1

inline bool KljRefIsInline(ObjectRef r) { return r > 0; }
inline bool KljRefIsReference(ObjectRef r) { return r < 0; }
// Whether a bitmap field names a side file.
inline bool KljRefIsSideFile(ObjectRef r) { return r == KLJ_REF_SIDEFILE; }
// The id a negative reference names (1..2^31); 0 for other values.
inline DWORD KljRefId(ObjectRef r) { return r < 0 ? 0u - static_cast<DWORD>(r) : 0u; }
// The reference to an earlier body of id `id` (1..0x7FFFFFFF).
inline ObjectRef KljRefTo(DWORD id) { return -static_cast<LONG>(id); }

// ---------------------------------------------------------------------------
// Records

#pragma pack(push, 1)

// 0x0104: the start of a page.
struct StartPageRecord {
  WORD wKind;  // 0
};

// 0x0105: the end of a page.
struct EndPageRecord {
  WORD wKind;       // 0
  WORD wPageFlags;  // 2: KLJ_PAGE_*
};

// 0x0203: opens a path group; followed by the PenObj, then the BrushObj.
struct BeginNewPathRecord {
  WORD wKind;          // 0
  LONG lPathKind;      // 2: KLJ_PATH_*
  RECTL rclBounds;     // 6: the engine's path bounds, 28.4 shifted right by 4
  LONG lFillMode;      // 22: 1 alternate, 2 winding (kinds 2, 3); 1 for kinds 1 and 4
  WORD wMix;           // 26: low byte foreground, high byte background ROP2; 0x0D0D for kind 4
  ObjectRef lPenSize;  // 28: PenObj; 0 for kinds 2 and 4
  ObjectRef lBrushSize;  // 32: BrushObj; 0 for kinds 1 and 4
};

// 0x0403: one batch of path points; followed by dwPointCount POINTL (8 bytes each).
struct NewPathDataRecord {
  WORD wKind;           // 0
  DWORD dwFlags;        // 2: KLJ_PD_*
  DWORD dwPointCount;   // 6
  BYTE abLastPoint[8];  // 10: zero; a reader may put the previous batch's last point here
};

// 0x0204: closes the path group.
struct EndNewPathRecord {
  WORD wKind;  // 0
};

// 0x0601: the clip. With lClipKind KLJ_CLIP_RECT a RECTL follows.
struct ClipRecord {
  WORD wKind;      // 0
  LONG lClipKind;  // 2: KLJ_CLIP_*
};

// 0x0301: device-font text; followed by its four parts in field order: extra part,
// clip-rectangle part (never written), opaque part, glyph part.
struct TextOutRecord {
  WORD wKind;             // 0
  LONG x;                 // 2: written as 0 (a reader adds the page's placement)
  LONG y;                 // 6: written as 0
  RECTL rclBackground;    // 10: the engine's text background box
  WORD wFontNumber;       // 26: device font number
  LONG lCharWidth;        // 28: character width, device pixels
  LONG lEmHeight;         // 32: em height, device pixels
  DWORD dwTextColor;      // 36: record colour 0x00BBGGRR
  LONG lExtraSize;        // 40: 8 + 16 * extra rectangles
  LONG lClipSize;         // 44: 0 (readers accept a 16-byte rectangle)
  LONG lOpaqueSize;       // 48: 20, or 0 without an opaque rectangle
  LONG lGlyphSize;        // 52: 12 + 10 * glyphs
};

// The extra part of a TextOutRecord; followed by wExtraRectCount RECTL.
struct TextExtraPart {
  WORD wTextFlags;       // 0: KLJ_TEXT_*
  WORD wReserved;        // 2: 0
  WORD wEscapement;      // 4: tenths of a degree, 0..3599
  WORD wExtraRectCount;  // 6: underline and strike-out bars
};

// The opaque part of a TextOutRecord.
struct TextOpaquePart {
  RECTL rclOpaque;       // 0
  DWORD dwOpaqueColor;   // 16: record colour
};

// The glyph part of a TextOutRecord; followed by n TextGlyph entries.
struct TextGlyphPart {
  LONG lMinusGlyphCount;  // 0: -n
  LONG lFontOffsetX;      // 4: device pixels, the same for every glyph
  LONG lFontOffsetY;      // 8
};

struct TextGlyph {
  WORD wCode;  // 0: device code; a double-byte code has its first byte in the low byte
  LONG x;      // 2: reference point on the base line
  LONG y;      // 6
};

// 0x0302: one glyph bitmap; followed by the GlyphObj unless lGlyphSize is negative.
struct DrawGlyphBmpRecord {
  WORD wKind;             // 0
  LONG x;                 // 2: top-left pixel of the glyph bitmap
  LONG y;                 // 6
  DWORD dwColor;          // 10: record colour
  ObjectRef lGlyphSize;   // 14: 16 + bitmap bytes, or minus a glyph-cache id
};

// 0x0401: rectangles or a line; followed by the points (POINTL, or 16-bit pairs when
// KLJ_SHAPE_POINTS32 is clear), a 16-byte clip rectangle when lClipSize is positive,
// the PenObj and the BrushObj.
struct ShapeRecord {
  WORD wKind;             // 0
  WORD wShape;            // 2: object type; KLJ_SHAPE_RECTANGLES, KLJ_SHAPE_LINE
  WORD wPointFlags;       // 4: KLJ_SHAPE_POINTS32, always written
  LONG lPointCount;       // 6: 2 per rectangle, 2 for a line
  LONG lClipSize;         // 10: 0 (readers accept a 16-byte rectangle)
  ObjectRef lPenSize;     // 14: 32 for a line, else 0
  ObjectRef lBrushSize;   // 18: 20 for rectangles, else 0
  WORD wMix;              // 22: as in BeginNewPathRecord
};

// 0x0501: a blit; followed by the source BitmapObj, the mask BitmapObj and the
// BrushObj, each present when its size is positive.
struct BitBltRecord {
  WORD wKind;             // 0
  LONG lDestLeft;         // 2
  LONG lDestTop;          // 6
  LONG lDestWidth;        // 10
  LONG lDestHeight;       // 14
  ObjectRef lSourceSize;  // 18: BitmapObj header + colour table + image
  ObjectRef lMaskSize;    // 22: BitmapObj header + mask bits
  ObjectRef lBrushSize;   // 26: BrushObj
  LONG lSrcLeft;          // 30
  LONG lSrcTop;           // 34
  LONG lSrcWidth;         // 38: may differ from the destination's (the reader stretches)
  LONG lSrcHeight;        // 42
  LONG lMaskX;            // 46: mask origin
  LONG lMaskY;            // 50
  WORD wRop4;             // 54: low byte foreground ROP3, high byte background ROP3
};

// Read-only kinds (the readers accept them; no writer of this system produces them).
// 0x0201: opens an old-style path.
struct BeginPathRecord {
  WORD wKind;        // 0
  DWORD dwPathKind;  // 2: handed to the page module's BeginPath
};

// 0x0202: closes an old-style path; followed by the PenObj and the BrushObj.
struct EndPathRecord {
  WORD wKind;             // 0
  WORD wEndMode;          // 2
  WORD wMix;              // 4: two ROP2 bytes
  ObjectRef lPenSize;     // 6
  ObjectRef lBrushSize;   // 10
};

// 0x0402: a shape inside an old-style path; followed by the point data.
struct PathShapeRecord {
  WORD wKind;          // 0
  WORD wObjectType;    // 2
  WORD wFlags;         // 4: bit 0 32-bit points
  DWORD dwPointCount;  // 6
};

// ---------------------------------------------------------------------------
// Body objects. Every body begins with its i32 id.

// 32 bytes followed by lStyleCount style entries (i32) unless the pen is alternate.
struct PenObj {
  LONG lId;            // 0: 0
  DWORD dwStyle;       // 4: KLJ_PEN_*
  LONG lMiterLimit;    // 8: geometric pen, truncated; 0 otherwise
  LONG lWidth;         // 12: device pixels (geometric, at least 1) or as the engine gives it
  DWORD dwColor;       // 16: record colour
  LONG lReserved;      // 20: 0
  LONG lStyleCount;    // 24: the engine's style list length, doubled when odd
  LONG lStyleState;    // 28: cosmetic pen's style state; 0 for a geometric pen
};

// 20 bytes; for kind 3 followed by a BitmapObj of lBitmapSize bytes.
struct BrushObj {
  LONG lId;            // 0: 0
  WORD wBrushKind;     // 4: KLJ_BRUSH_*
  WORD wHatchStyle;    // 6: 0..5 for kind 2, else 0
  DWORD dwColor;       // 8: kind 0 the colour; kind 2 the colour of the hatch lines
  DWORD dwBackColor;   // 12: kind 2 the colour between the lines; else 0
  LONG lBitmapSize;    // 16: the BitmapObj behind (header + colour table + image); 0 for kinds 0, 2
};

// 32 bytes followed by the colour table (u32 0x00RRGGBB entries, or three channel
// masks) and the image (rows top down, lRowBytes each).
struct BitmapObj {
  LONG lId;              // 0: 0
  LONG lWidth;           // 4: pixels
  LONG lHeight;          // 8: pixels
  LONG lRowBytes;        // 12: |row step| of the source surface
  LONG lReserved;        // 16: 0
  WORD wBitsPerPixel;    // 20: 1, 4, 8, 16, 24, 32
  WORD wCompression;     // 22: KLJ_BMP_*
  LONG lColorTableSize;  // 24: bytes
  LONG lImageSize;       // 28: bytes
};

// 16 bytes followed by dwBitmapBytes: rows top down, ceil(width / 8) bytes each,
// most significant bit leftmost, 1 = ink.
struct GlyphObj {
  LONG lId;              // 0: glyph-cache id; 0 for a glyph drawn once
  LONG lWidth;           // 4
  LONG lHeight;          // 8
  DWORD dwBitmapBytes;   // 12: ceil(width / 8) * height
};

#pragma pack(pop)

static_assert(sizeof(StartPageRecord) == KLJR_STARTPAGE_SIZE);
static_assert(sizeof(EndPageRecord) == KLJR_ENDPAGE_SIZE);
static_assert(offsetof(EndPageRecord, wPageFlags) == 2);

static_assert(sizeof(BeginNewPathRecord) == KLJR_BEGINNEWPATH_SIZE);
static_assert(offsetof(BeginNewPathRecord, lPathKind) == 2);
static_assert(offsetof(BeginNewPathRecord, rclBounds) == 6);
static_assert(offsetof(BeginNewPathRecord, rclBounds.top) == 10);
static_assert(offsetof(BeginNewPathRecord, rclBounds.right) == 14);
static_assert(offsetof(BeginNewPathRecord, rclBounds.bottom) == 18);
static_assert(offsetof(BeginNewPathRecord, lFillMode) == 22);
static_assert(offsetof(BeginNewPathRecord, wMix) == 26);
static_assert(offsetof(BeginNewPathRecord, lPenSize) == 28);
static_assert(offsetof(BeginNewPathRecord, lBrushSize) == 32);

static_assert(sizeof(NewPathDataRecord) == KLJR_NEWPATHDATA_SIZE);
static_assert(offsetof(NewPathDataRecord, dwFlags) == 2);
static_assert(offsetof(NewPathDataRecord, dwPointCount) == 6);
static_assert(offsetof(NewPathDataRecord, abLastPoint) == 10);
static_assert(sizeof(EndNewPathRecord) == KLJR_ENDNEWPATH_SIZE);

static_assert(sizeof(ClipRecord) == KLJR_CLIP_SIZE);
static_assert(offsetof(ClipRecord, lClipKind) == 2);
static_assert(KLJR_CLIP_SIZE + sizeof(RECTL) == KLJR_CLIP_RECT_SIZE);

static_assert(sizeof(TextOutRecord) == KLJR_TEXTOUT_SIZE);
static_assert(offsetof(TextOutRecord, x) == 2);
static_assert(offsetof(TextOutRecord, y) == 6);
static_assert(offsetof(TextOutRecord, rclBackground) == 10);
static_assert(offsetof(TextOutRecord, wFontNumber) == 26);
static_assert(offsetof(TextOutRecord, lCharWidth) == 28);
static_assert(offsetof(TextOutRecord, lEmHeight) == 32);
static_assert(offsetof(TextOutRecord, dwTextColor) == 36);
static_assert(offsetof(TextOutRecord, lExtraSize) == 40);
static_assert(offsetof(TextOutRecord, lClipSize) == 44);
static_assert(offsetof(TextOutRecord, lOpaqueSize) == 48);
static_assert(offsetof(TextOutRecord, lGlyphSize) == 52);
static_assert(sizeof(TextExtraPart) == 8);
static_assert(offsetof(TextExtraPart, wReserved) == 2);
static_assert(offsetof(TextExtraPart, wEscapement) == 4);
static_assert(offsetof(TextExtraPart, wExtraRectCount) == 6);
static_assert(sizeof(TextOpaquePart) == KLJ_TEXT_OPAQUE_SIZE);
static_assert(offsetof(TextOpaquePart, dwOpaqueColor) == 16);
static_assert(sizeof(TextGlyphPart) == 12);
static_assert(offsetof(TextGlyphPart, lFontOffsetX) == 4);
static_assert(offsetof(TextGlyphPart, lFontOffsetY) == 8);
static_assert(sizeof(TextGlyph) == 10);
static_assert(offsetof(TextGlyph, x) == 2);
static_assert(offsetof(TextGlyph, y) == 6);

static_assert(sizeof(DrawGlyphBmpRecord) == KLJR_DRAWGLYPHBMP_SIZE);
static_assert(offsetof(DrawGlyphBmpRecord, x) == 2);
static_assert(offsetof(DrawGlyphBmpRecord, y) == 6);
static_assert(offsetof(DrawGlyphBmpRecord, dwColor) == 10);
static_assert(offsetof(DrawGlyphBmpRecord, lGlyphSize) == 14);

static_assert(sizeof(ShapeRecord) == KLJR_SHAPE_SIZE);
static_assert(offsetof(ShapeRecord, wShape) == 2);
static_assert(offsetof(ShapeRecord, wPointFlags) == 4);
static_assert(offsetof(ShapeRecord, lPointCount) == 6);
static_assert(offsetof(ShapeRecord, lClipSize) == 10);
static_assert(offsetof(ShapeRecord, lPenSize) == 14);
static_assert(offsetof(ShapeRecord, lBrushSize) == 18);
static_assert(offsetof(ShapeRecord, wMix) == 22);

static_assert(sizeof(BitBltRecord) == KLJR_BITBLT_SIZE);
static_assert(offsetof(BitBltRecord, lDestLeft) == 2);
static_assert(offsetof(BitBltRecord, lDestTop) == 6);
static_assert(offsetof(BitBltRecord, lDestWidth) == 10);
static_assert(offsetof(BitBltRecord, lDestHeight) == 14);
static_assert(offsetof(BitBltRecord, lSourceSize) == 18);
static_assert(offsetof(BitBltRecord, lMaskSize) == 22);
static_assert(offsetof(BitBltRecord, lBrushSize) == 26);
static_assert(offsetof(BitBltRecord, lSrcLeft) == 30);
static_assert(offsetof(BitBltRecord, lSrcTop) == 34);
static_assert(offsetof(BitBltRecord, lSrcWidth) == 38);
static_assert(offsetof(BitBltRecord, lSrcHeight) == 42);
static_assert(offsetof(BitBltRecord, lMaskX) == 46);
static_assert(offsetof(BitBltRecord, lMaskY) == 50);
static_assert(offsetof(BitBltRecord, wRop4) == 54);

static_assert(sizeof(BeginPathRecord) == KLJR_BEGINPATH_SIZE);
static_assert(offsetof(BeginPathRecord, dwPathKind) == 2);
static_assert(sizeof(EndPathRecord) == KLJR_ENDPATH_SIZE);
static_assert(offsetof(EndPathRecord, wEndMode) == 2);
static_assert(offsetof(EndPathRecord, wMix) == 4);
static_assert(offsetof(EndPathRecord, lPenSize) == 6);
static_assert(offsetof(EndPathRecord, lBrushSize) == 10);
static_assert(sizeof(PathShapeRecord) == KLJR_PATHSHAPE_SIZE);
static_assert(offsetof(PathShapeRecord, wObjectType) == 2);
static_assert(offsetof(PathShapeRecord, wFlags) == 4);
static_assert(offsetof(PathShapeRecord, dwPointCount) == 6);

static_assert(sizeof(PenObj) == 32);
static_assert(offsetof(PenObj, dwStyle) == 4);
static_assert(offsetof(PenObj, lMiterLimit) == 8);
static_assert(offsetof(PenObj, lWidth) == 12);
static_assert(offsetof(PenObj, dwColor) == 16);
static_assert(offsetof(PenObj, lReserved) == 20);
static_assert(offsetof(PenObj, lStyleCount) == 24);
static_assert(offsetof(PenObj, lStyleState) == 28);

static_assert(sizeof(BrushObj) == 20);
static_assert(offsetof(BrushObj, wBrushKind) == 4);
static_assert(offsetof(BrushObj, wHatchStyle) == 6);
static_assert(offsetof(BrushObj, dwColor) == 8);
static_assert(offsetof(BrushObj, dwBackColor) == 12);
static_assert(offsetof(BrushObj, lBitmapSize) == 16);

static_assert(sizeof(BitmapObj) == 32);
static_assert(offsetof(BitmapObj, lWidth) == 4);
static_assert(offsetof(BitmapObj, lHeight) == 8);
static_assert(offsetof(BitmapObj, lRowBytes) == 12);
static_assert(offsetof(BitmapObj, lReserved) == 16);
static_assert(offsetof(BitmapObj, wBitsPerPixel) == 20);
static_assert(offsetof(BitmapObj, wCompression) == 22);
static_assert(offsetof(BitmapObj, lColorTableSize) == 24);
static_assert(offsetof(BitmapObj, lImageSize) == 28);

static_assert(sizeof(GlyphObj) == 16);
static_assert(offsetof(GlyphObj, lWidth) == 4);
static_assert(offsetof(GlyphObj, lHeight) == 8);
static_assert(offsetof(GlyphObj, dwBitmapBytes) == 12);

// ---------------------------------------------------------------------------
// Sizes the writer announces and the readers check. 64-bit results: no field
// value can overflow them.

// Bytes of a PenObj with `styleCount` entries as written: the entries are absent for
// an alternate line (KLJ_PEN_ALTERNATE), which is what the pen size counts.
inline unsigned long long KljPenObjSize(DWORD dwStyle, LONG styleCount) {
  if ((dwStyle & KLJ_PEN_ALTERNATE) || styleCount <= 0) return sizeof(PenObj);
  return sizeof(PenObj) + 4ull * static_cast<unsigned long long>(styleCount);
}
// Bytes of a BrushObj and the bitmap behind it.
inline unsigned long long KljBrushObjSize(LONG bitmapSize) {
  return sizeof(BrushObj) + (bitmapSize > 0 ? static_cast<unsigned long long>(bitmapSize) : 0ull);
}
// Bytes of a BitmapObj: header, colour table and image.
inline unsigned long long KljBitmapObjSize(LONG colorTableSize, LONG imageSize) {
  return sizeof(BitmapObj) + static_cast<unsigned long long>(colorTableSize > 0 ? colorTableSize : 0) +
         static_cast<unsigned long long>(imageSize > 0 ? imageSize : 0);
}
// Bitmap bytes of a glyph: ceil(width / 8) * height.
inline unsigned long long KljGlyphBits(LONG width, LONG height) {
  if (width <= 0 || height <= 0) return 0;
  return ((static_cast<unsigned long long>(width) + 7) / 8) * static_cast<unsigned long long>(height);
}
// Bytes of a GlyphObj: header and bitmap.
inline unsigned long long KljGlyphObjSize(DWORD bitmapBytes) { return sizeof(GlyphObj) + bitmapBytes; }
// Bytes of a TextOutRecord's extra part with `rects` extra rectangles.
inline unsigned long long KljTextExtraSize(unsigned long long rects) { return sizeof(TextExtraPart) + 16 * rects; }
// Bytes of a TextOutRecord's glyph part with `glyphs` glyphs.
inline unsigned long long KljTextGlyphSize(unsigned long long glyphs) { return sizeof(TextGlyphPart) + 10 * glyphs; }
