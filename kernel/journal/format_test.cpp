// Golden bytes of every record kind and body object: each structure, filled by field
// name, must give exactly the bytes worked out by hand from the record tables.
#include <gtest/gtest.h>

#include <cstring>

#include "kl/journal.h"
#include "testbytes.h"

namespace {

using kljtest::Bytes;
using kljtest::Hex;

// Compares the raw memory of a structure with its golden bytes, so a wrong field order, width or
// padding shows up as well as a wrong value. The spaces and bars in the golden text only separate
// fields. Numbers appear with their low byte first.
template <typename T>
void ExpectBytes(const T& value, const char* golden) {
  Bytes want = Hex(golden);
  // The sizes are compared first. A mismatch ends only this helper, and the calling test goes on
  // with its next record.
  ASSERT_EQ(sizeof(T), want.size());
  Bytes got(sizeof(T));
  std::memcpy(got.data(), &value, sizeof(T));
  EXPECT_EQ(got, want);
}

TEST(JournalFormat, PageRecords) {
  StartPageRecord sp{};
  // The empty braces zero the whole record, so fields a test does not set must appear as zeros in
  // the golden bytes.
  sp.wKind = KLJR_STARTPAGE;
  ExpectBytes(sp, "04 01");
  EndPageRecord ep{};
  ep.wKind = KLJR_ENDPAGE;
  ep.wPageFlags = KLJ_PAGE_HAS_TEXT | KLJ_PAGE_MONO;
  ExpectBytes(ep, "05 01 | 03 00");
}

TEST(JournalFormat, PathRecords) {
  BeginNewPathRecord b{};
  b.wKind = KLJR_BEGINNEWPATH;
  b.lPathKind = KLJ_PATH_STROKEFILL;
  // Different values for the four edges make exchanged fields visible: 300 is 0x12C, written
  // 2C010000.
  b.rclBounds = {10, 20, 300, 400};
  b.lFillMode = KLJ_FILL_WINDING;
  b.wMix = KLJ_MIX_CLIP_PATH;
  b.lPenSize = 40;
  b.lBrushSize = 20;
  ExpectBytes(b,
              "03 02 | 03000000 | 0A000000 14000000 2C010000 90010000 | 02000000 | 0D 0D | 28000000 | "
              "14000000");

  NewPathDataRecord d{};
  d.wKind = KLJR_NEWPATHDATA;
  // The three flags add up to 0x0B. The two longs at the end of the record are not set and stay
  // zero.
  d.dwFlags = KLJ_PD_BEGINSUBPATH | KLJ_PD_ENDSUBPATH | KLJ_PD_CLOSEFIGURE;
  d.dwPointCount = 2;
  ExpectBytes(d, "03 04 | 0B000000 | 02000000 | 00000000 00000000");

  EndNewPathRecord e{};
  e.wKind = KLJR_ENDNEWPATH;
  ExpectBytes(e, "04 02");
}

TEST(JournalFormat, ClipRecord) {
  ClipRecord c{};
  c.wKind = KLJR_CLIP;
  // The clip kind is a signed number: the path is -4, written FCFFFFFF, while the rectangle is 16
  // and no clip is 0.
  c.lClipKind = KLJ_CLIP_PATH;
  ExpectBytes(c, "01 06 | FCFFFFFF");
  c.lClipKind = KLJ_CLIP_RECT;
  ExpectBytes(c, "01 06 | 10000000");
  c.lClipKind = KLJ_CLIP_NONE;
  ExpectBytes(c, "01 06 | 00000000");
}

TEST(JournalFormat, TextOutRecordAndParts) {
  TextOutRecord t{};
  t.wKind = KLJR_TEXTOUT;
  t.rclBackground = {100, 200, 300, 250};
  t.wFontNumber = 7;
  t.lCharWidth = 25;
  t.lEmHeight = 50;
  t.dwTextColor = 0x00FF0000;  // blue
  // The four sizes announce the parts that follow the record. They fit the parts below: 24 is 8
  // bytes and one rectangle of 16, 20 is a rectangle and a colour, and 32 is 12 bytes and two
  // glyphs of 10. A size of 0 goes with a part that is absent.
  t.lExtraSize = 24;
  t.lClipSize = 0;
  t.lOpaqueSize = 20;
  t.lGlyphSize = 32;
  ExpectBytes(t,
              "01 03 | 00000000 | 00000000 | 64000000 C8000000 2C010000 FA000000 | 07 00 | 19000000 | 32000000 | "
              "0000FF00 | 18000000 | 00000000 | 14000000 | 20000000");

  TextExtraPart x{};
  x.wTextFlags = KLJ_TEXT_ITALIC | KLJ_TEXT_BOLD;
  x.wEscapement = 900;
  x.wExtraRectCount = 1;
  ExpectBytes(x, "03 00 | 00 00 | 84 03 | 01 00");

  TextOpaquePart o{};
  o.rclOpaque = {1, 2, 3, 4};
  o.dwOpaqueColor = 0x00FFFFFF;
  ExpectBytes(o, "01000000 02000000 03000000 04000000 | FFFFFF00");

  TextGlyphPart g{};
  // The count is stored negated, so two glyphs appear as -2, or FEFFFFFF.
  g.lMinusGlyphCount = -2;
  g.lFontOffsetX = 0;
  g.lFontOffsetY = 12;
  ExpectBytes(g, "FEFFFFFF | 00000000 | 0C000000");

  // A glyph takes 10 bytes without padding: x follows directly after the two-byte code.
  TextGlyph e{};
  e.wCode = 0x8140;  // a double-byte code: first byte 0x40 in the low byte
  e.x = 100;
  e.y = 240;
  ExpectBytes(e, "40 81 | 64000000 | F0000000");
}

TEST(JournalFormat, DrawGlyphBmpRecord) {
  DrawGlyphBmpRecord r{};
  r.wKind = KLJR_DRAWGLYPHBMP;
  r.x = 10;
  r.y = 20;
  r.dwColor = 0x001B1B1B;
  // Holds a reference to glyph object 5 instead of a size: the id is stored negated, so -5 appears
  // as FBFFFFFF.
  r.lGlyphSize = KljRefTo(5);
  ExpectBytes(r, "02 03 | 0A000000 | 14000000 | 1B1B1B00 | FBFFFFFF");
}

TEST(JournalFormat, ShapeRecord) {
  ShapeRecord s{};
  s.wKind = KLJR_SHAPE;
  s.wShape = KLJ_SHAPE_RECTANGLES;
  s.wPointFlags = KLJ_SHAPE_POINTS32;
  s.lPointCount = 2;
  // 20 is the size of a brush object without a pattern, as KljBrushObjSize(0) gives it below.
  s.lBrushSize = 20;
  s.wMix = 0x0D0D;
  ExpectBytes(s, "01 04 | 06 00 | 01 00 | 02000000 | 00000000 | 00000000 | 14000000 | 0D 0D");
}

TEST(JournalFormat, BitBltRecord) {
  BitBltRecord b{};
  b.wKind = KLJR_BITBLT;
  // Nearly every field gets its own value, so two exchanged coordinates would change the bytes.
  b.lDestLeft = 10;
  b.lDestTop = 20;
  b.lDestWidth = 30;
  b.lDestHeight = 40;
  b.lSourceSize = 48;
  b.lMaskSize = 0;
  b.lBrushSize = 20;
  b.lSrcLeft = 1;
  b.lSrcTop = 2;
  b.lSrcWidth = 3;
  b.lSrcHeight = 4;
  b.lMaskX = 5;
  b.lMaskY = 6;
  b.wRop4 = 0xB8CC;
  ExpectBytes(b,
              "01 05 | 0A000000 14000000 1E000000 28000000 | 30000000 00000000 14000000 | "
              "01000000 02000000 03000000 04000000 | 05000000 06000000 | CC B8");
}

TEST(JournalFormat, ReadOnlyKinds) {
  BeginPathRecord b{};
  b.wKind = KLJR_BEGINPATH;
  b.dwPathKind = 2;
  ExpectBytes(b, "01 02 | 02000000");
  EndPathRecord e{};
  e.wKind = KLJR_ENDPATH;
  e.wEndMode = 1;
  e.wMix = 0x0D0D;
  e.lPenSize = 32;
  ExpectBytes(e, "02 02 | 01 00 | 0D 0D | 20000000 | 00000000");
  PathShapeRecord s{};
  s.wKind = KLJR_PATHSHAPE;
  s.wObjectType = 18;
  s.wFlags = 1;
  s.dwPointCount = 3;
  ExpectBytes(s, "02 04 | 12 00 | 01 00 | 03000000");
}

TEST(JournalFormat, BodyObjects) {
  PenObj p{};
  // The style flags combine to 0x00012107, and the low byte 07 comes first.
  p.dwStyle = KLJ_PEN_STYLED | KLJ_PEN_CAP_SQUARE | KLJ_PEN_JOIN_MITER | KLJ_PEN_GEOMETRIC;
  p.lMiterLimit = 10;
  p.lWidth = 3;
  p.dwColor = 0x00112233;
  p.lStyleCount = 2;
  ExpectBytes(p, "00000000 | 07210100 | 0A000000 | 03000000 | 33221100 | 00000000 | 02000000 | 00000000");

  BrushObj b{};
  b.wBrushKind = KLJ_BRUSH_HATCH;
  b.wHatchStyle = 4;
  b.dwColor = 0x000000FF;
  b.dwBackColor = 0x00FFFFFF;
  ExpectBytes(b, "00000000 | 02 00 | 04 00 | FF000000 | FFFFFF00 | 00000000");

  BitmapObj m{};
  m.lWidth = 3;
  m.lHeight = 2;
  // Three pixels of 24 bits need 9 bytes, rounded up to a multiple of four: 12 per row, and 24 for
  // the two rows.
  m.lRowBytes = 12;
  m.wBitsPerPixel = 24;
  m.wCompression = KLJ_BMP_RGB;
  m.lImageSize = 24;
  ExpectBytes(m, "00000000 | 03000000 | 02000000 | 0C000000 | 00000000 | 18 00 | 00 00 | 00000000 | 18000000");

  GlyphObj g{};
  g.lId = 5;
  g.lWidth = 9;
  g.lHeight = 2;
  // A row of 9 pixels takes two whole bytes, so two rows take 4.
  g.dwBitmapBytes = 4;
  ExpectBytes(g, "05000000 | 09000000 | 02000000 | 04000000");
}

// The start-document and pass-through records come from the job-settings header; the
// fields the reader walks by must sit where the byte tables put them.
TEST(JournalFormat, StartDocAndPassThroughFields) {
  StartDocRecord s{};
  s.wKind = KLJR_STARTDOC;
  s.dwExtraSize = 0x10;
  s.Settings.wModelId = 0x1234;
  s.Settings.dwGlyphCacheSize = 2000;
  s.Settings.Private.wPrivateSize = 466;
  s.Settings.Private.wPrintMode = 3;
  Bytes got(sizeof s);
  std::memcpy(got.data(), &s, sizeof s);
  // Must hold before the slices below, which would otherwise reach past the end of the vector.
  ASSERT_EQ(got.size(), 848u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Hex("01 01 | 10000000 | 34 12"));
  // The settings start at byte 6, after the two-byte kind and the four-byte extra size, so their
  // offset 28 is byte 34 of the record.
  EXPECT_EQ(Bytes(got.begin() + 34, got.begin() + 38), Hex("D0070000"));  // JobSettings +28
  EXPECT_EQ(Bytes(got.begin() + 382, got.begin() + 384), Hex("D2 01"));    // private size 466
  EXPECT_EQ(Bytes(got.begin() + 388, got.begin() + 390), Hex("03 00"));    // print mode (+382)

  PassThroughRecord p{};
  p.wKind = KLJR_PASSTHROUGH;
  p.dwCount = 5;
  // Copies six bytes, so the terminating zero of the tag becomes part of the record.
  std::memcpy(p.szTag, KLJR_PASSTHROUGH_TAG, 6);
  ExpectBytes(p, "07 01 | 05000000 | 4B 4F 4C 56 41 00");
}

// One signed number says where an object is: a positive value such as 20 is the size of a body
// that follows, 0 is not inline, and a negative value refers to an object by its negated id.
TEST(JournalFormat, ObjectRefRules) {
  EXPECT_TRUE(KljRefIsInline(20));
  EXPECT_FALSE(KljRefIsInline(0));
  EXPECT_TRUE(KljRefIsReference(-5));
  EXPECT_EQ(KljRefId(-5), 5u);
  EXPECT_EQ(KljRefId(7), 0u);
  // The magnitude of the smallest LONG does not fit into a LONG, so the id has to be computed and
  // returned as unsigned.
  EXPECT_EQ(KljRefId(static_cast<LONG>(0x80000000u)), 0x80000000u);
  EXPECT_EQ(KljRefTo(2000), -2000);
  EXPECT_TRUE(KljRefIsSideFile(1));
  // Sizes announced for the bodies.
  EXPECT_EQ(KljPenObjSize(KLJ_PEN_STYLED, 6), 56u);  // 3 engine entries, written twice
  EXPECT_EQ(KljPenObjSize(KLJ_PEN_STYLED | KLJ_PEN_ALTERNATE, 4), 32u);
  EXPECT_EQ(KljBrushObjSize(0), 20u);
  // The 32-byte bitmap object, a grey table of 1024 bytes, and two rows of 8 bytes.
  EXPECT_EQ(KljBitmapObjSize(KLJ_GREY_TABLE_SIZE, 8 * 2), 32u + 1024u + 16u);
  // Rows are rounded up to whole bytes: 9 pixels take 2 bytes, and three rows take 6. Exactly 8
  // pixels need just 1 byte per row.
  EXPECT_EQ(KljGlyphBits(9, 3), 6u);
  EXPECT_EQ(KljGlyphBits(8, 3), 3u);
  EXPECT_EQ(KljTextExtraSize(0), 8u);
  // The 12-byte glyph part plus five glyphs of 10 bytes.
  EXPECT_EQ(KljTextGlyphSize(5), 62u);
}

}  // namespace
