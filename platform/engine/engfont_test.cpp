// The engine's TrueType fonts: glyph bits of DejaVu faces against FreeType's own
// rendering of the same glyphs, outlines closed and covering what the bits cover,
// any glyph handle (0, the last, past the end), metrics against the face file's
// own tables read here, the glyph set against the character map, the transform,
// strings by default placement and at given positions, drawing them, bad faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engdraw_test_util.h"
#include "klroot.h"

namespace {

using engtest::Bitmap;

// Checks the engine's TrueType fonts against independent readings of the same DejaVu files:
// FreeType called directly through Reference, and raw table bytes through FaceFile. The tests make
// a font with MakeFont, fetch glyphs through the FONTOBJ calls and compare pixels, metrics,
// handles and string positions. Further tests cover turned fonts, painting, memory shortage in
// child processes and the error codes of refused input. The DejaVu faces must be installed in the
// folder named here.
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The iUniq of 42 is looked for again in the metrics test.
FONTOBJ* MakeFont(const char* face, LONG height, const XFORML* xf = nullptr) {
  KL_TRUETYPE_SPEC s = {};
  s.pFace = face;
  s.lEmHeight = height;
  s.pxform = xf;
  s.iUniq = 42;
  return KLEngCreateTrueTypeFont(&s);
}

// FreeType used directly, as a second opinion on the same face.
class Reference {
 public:
  // Loads through FreeType's own file opening and default allocator, so it shares no state with
  // the engine's source.
  Reference(const char* face, LONG height) {
    EXPECT_EQ(FT_Init_FreeType(&lib_), 0);
    EXPECT_EQ(FT_New_Face(lib_, face, 0, &face_), 0);
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(height));
  }
  ~Reference() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  FT_Face face() const { return face_; }
  // The glyph rendered as monochrome bits.
  FT_GlyphSlot Render(FT_UInt gi) {
    // These flags must match the ones the engine renders with, or hinting would make the pixels
    // differ. The returned slot is overwritten by the next Render.
    EXPECT_EQ(FT_Load_Glyph(face_, gi, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP), 0);
    EXPECT_EQ(FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_MONO), 0);
    return face_->glyph;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Null on failure. The bits belong to the font, so they must be read before KLEngDeleteFont.
const GLYPHBITS* Bits(FONTOBJ* fo, HGLYPH hg) {
  GLYPHDATA* gd = nullptr;
  if (FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1 || !gd) return nullptr;
  return gd->gdf.pgb;
}

// The leftmost pixel is the high bit: x = 10 is byte 1 of its row, mask 0x20. The caller keeps x
// and y inside the bitmap.
bool BitAt(const GLYPHBITS* gb, LONG x, LONG y) {
  LONG stride = (gb->sizlBitmap.cx + 7) / 8;
  return gb->aj[y * stride + x / 8] & (0x80 >> (x % 8));
}

TEST(EngFont, GlyphBitsAreFreeTypesOwnRendering) {
  for (const char* face : {kSans, kMono}) {
    for (LONG height : {11, 24, 57}) {
      FONTOBJ* fo = MakeFont(face, height);
      ASSERT_NE(fo, nullptr);
      Reference ref(face, height);
      // The sample mixes descenders, a wide letter, punctuation and an accented letter, so origins
      // and row widths vary.
      for (char16_t ch : std::u16string(u"Ag@%j,W\u00E9")) {
        SCOPED_TRACE(testing::Message() << face << " " << height << " U+" << std::hex << static_cast<int>(ch));
        FT_UInt gi = FT_Get_Char_Index(ref.face(), ch);
        // Index 0 would quietly compare the missing-glyph shape instead of the character.
        ASSERT_NE(gi, 0u);
        const GLYPHBITS* gb = Bits(fo, gi);
        ASSERT_NE(gb, nullptr);
        FT_GlyphSlot slot = ref.Render(gi);
        ASSERT_EQ(gb->sizlBitmap.cx, static_cast<LONG>(slot->bitmap.width));
        ASSERT_EQ(gb->sizlBitmap.cy, static_cast<LONG>(slot->bitmap.rows));
        EXPECT_EQ(gb->ptlOrigin.x, slot->bitmap_left);
        EXPECT_EQ(gb->ptlOrigin.y, -slot->bitmap_top);
        for (LONG y = 0; y < gb->sizlBitmap.cy; ++y)
          for (LONG x = 0; x < gb->sizlBitmap.cx; ++x) {
            // FreeType's rows are stepped by its pitch and not by the packed width BitAt uses, as
            // the two can differ.
            bool want = slot->bitmap.buffer[y * slot->bitmap.pitch + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(BitAt(gb, x, y), want) << x << "," << y;
          }
      }
      KLEngDeleteFont(fo);
    }
  }
}

TEST(EngFont, AnyGlyphHandleGivesBitsOrFailsClearly) {
  FONTOBJ* fo = MakeFont("DejaVuSans.ttf", 20);  // by name, from the DejaVu folder
  ASSERT_NE(fo, nullptr);
  Reference ref(kSans, 20);
  const ULONG count = static_cast<ULONG>(ref.face()->num_glyphs);
  // A null array asks for the count alone.
  EXPECT_EQ(FONTOBJ_cGetAllGlyphHandles(fo, nullptr), count);
  const GLYPHBITS* notdef = Bits(fo, 0);  // the face's missing-glyph box
  ASSERT_NE(notdef, nullptr);
  EXPECT_GT(notdef->sizlBitmap.cx, 1);
  EXPECT_NE(Bits(fo, count - 1), nullptr);
  // A glyph without ink comes back as a single clear pixel, since drivers expect at least one.
  const GLYPHBITS* space = Bits(fo, FT_Get_Char_Index(ref.face(), ' '));
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->sizlBitmap.cx, 1);
  EXPECT_EQ(space->sizlBitmap.cy, 1);
  EXPECT_EQ(space->aj[0], 0);
  // The first index past the end, one well past it, and the largest 32-bit value, which would turn
  // negative if it were compared as signed.
  for (HGLYPH bad : {count, count + 1000, static_cast<HGLYPH>(0xFFFFFFFFu)}) {
    for (ULONG mode : {FO_GLYPHBITS, FO_PATHOBJ}) {
      HGLYPH hg = bad;
      // Starts as a non-null value, so the null seen afterwards must have been written by the
      // failing call.
      PVOID out = reinterpret_cast<PVOID>(1);
      SetLastError(0);
      EXPECT_EQ(FONTOBJ_cGetGlyphs(fo, mode, 1, &hg, &out), 0u);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  FONTINFO fi = {};
  FONTOBJ_vGetInfo(fo, sizeof fi, &fi);
  EXPECT_EQ(fi.cGlyphsSupported, count);
  EXPECT_TRUE(fi.flCaps & FO_OUTLINE_CAPABLE);
  EXPECT_GE(fi.cjMaxGlyph1, offsetof(GLYPHBITS, aj) + (notdef->sizlBitmap.cx + 7) / 8 * notdef->sizlBitmap.cy);
  KLEngDeleteFont(fo);
}

// The largest glyph the font reports holds every glyph it gives, at the small sizes
// where hinting pushes glyphs past the face's box, upright and turned.
TEST(EngFont, MaxGlyphSizeHoldsEveryGlyph) {
  // An eighth of a turn: cosine and sine are both 0.7071, and the negative eM12 makes the text
  // climb. Diagonal glyphs need wider and taller bitmaps than upright ones.
  const XFORML eighth = {0.70710678f, -0.70710678f, 0.70710678f, 0.70710678f, 0, 0};
  struct Case {
    const char* face;
    LONG height;
    const XFORML* xf;
  } cases[] = {{kSans, 1, nullptr}, {"DejaVuSerif.ttf", 1, &eighth}, {"DejaVuSans-Bold.ttf", 3, &eighth}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face << " " << c.height << (c.xf ? " turned" : ""));
    FONTOBJ* fo = MakeFont(c.face, c.height, c.xf);
    ASSERT_NE(fo, nullptr);
    FONTINFO fi = {};
    FONTOBJ_vGetInfo(fo, sizeof fi, &fi);
    const ULONG n = FONTOBJ_cGetAllGlyphHandles(fo, nullptr);
    for (HGLYPH hg = 0; hg < n; ++hg) {
      const GLYPHBITS* gb = Bits(fo, hg);
      ASSERT_NE(gb, nullptr) << hg;
      // The same formula a caller would use to size a buffer: header plus whole bytes per row
      // times rows.
      const size_t size = offsetof(GLYPHBITS, aj) + static_cast<size_t>((gb->sizlBitmap.cx + 7) / 8) * gb->sizlBitmap.cy;
      ASSERT_LE(size, fi.cjMaxGlyph1) << "glyph " << hg << " " << gb->sizlBitmap.cx << "x" << gb->sizlBitmap.cy;
    }
    KLEngDeleteFont(fo);
  }
}

TEST(EngFont, OutlinesAreClosedAndCoverTheGlyphsBits) {
  const LONG h = 64;
  FONTOBJ* fo = MakeFont(kSans, h);
  ASSERT_NE(fo, nullptr);
  Reference ref(kSans, h);
  // Letters with holes, several contours and many curves, where a wrong direction or an unclosed
  // figure would show.
  for (char16_t ch : std::u16string(u"ObQ8&")) {
    SCOPED_TRACE(static_cast<char>(ch));
    HGLYPH hg = FT_Get_Char_Index(ref.face(), ch);
    GLYPHDATA* gd = nullptr;
    ASSERT_EQ(FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&gd)), 1u);
    PATHOBJ* po = gd->gdf.ppo;
    ASSERT_NE(po, nullptr);
    // Every figure ends closed.
    PATHOBJ_vEnumStart(po);
    PATHDATA pd;
    int figures = 0;
    bool more;
    // PATHOBJ_bEnum returns false along with the last piece, so each piece is handled before the
    // result is tested.
    do {
      more = PATHOBJ_bEnum(po, &pd);
      if (pd.flags & PD_BEGINSUBPATH) ++figures;
      if (pd.flags & PD_ENDSUBPATH) {
        EXPECT_TRUE(pd.flags & PD_CLOSEFIGURE);
      }
    } while (more);
    EXPECT_GE(figures, 1);
    // Filled around a point at (20, 60) it covers nearly what the bits cover there.
    // The bits sample each pixel at its middle and the fill at its integer point,
    // so the outline goes half a pixel up and left first.
    Bitmap fill(100, 100, BMF_1BPP);
    BRUSHOBJ* one = engtest::SolidBrush(1);
    // The glyph's own path belongs to the font, so the shift is applied to a copy.
    PATHOBJ* moved = EngCreatePath();
    PATHOBJ_vEnumStart(po);
    do {
      more = PATHOBJ_bEnum(po, &pd);
      std::vector<POINTFIX> pts(pd.pptfx, pd.pptfx + pd.count);
      // In 28.4 the move is 20 * 16 - 8 = 312 across, which is 19.5 pixels, and 60 * 16 - 8 = 952
      // down, which is 59.5.
      for (POINTFIX& p : pts) p.x += 20 * 16 - 8, p.y += 60 * 16 - 8;
      // The first point of a new figure is the move's target, so the lines or curves start from
      // the second one.
      size_t i = 0;
      if (pd.flags & PD_BEGINSUBPATH) PATHOBJ_bMoveTo(moved, pts[0]), i = 1;
      if (pd.flags & PD_BEZIERS) PATHOBJ_bPolyBezierTo(moved, pts.data() + i, static_cast<ULONG>(pts.size() - i));
      else PATHOBJ_bPolyLineTo(moved, pts.data() + i, static_cast<ULONG>(pts.size() - i));
      if (pd.flags & PD_CLOSEFIGURE) PATHOBJ_bCloseFigure(moved);
    } while (more);
    // Winding mode suits TrueType outlines, whose inner contours run against the outer ones and so
    // leave the holes empty.
    ASSERT_TRUE(EngFillPath(fill.so(), moved, nullptr, one, nullptr, 0x0D0D, FP_WINDINGMODE));
    const GLYPHBITS* gb = Bits(fo, hg);
    LONG both = 0, either = 0;
    for (LONG y = 0; y < 100; ++y)
      for (LONG x = 0; x < 100; ++x) {
        // Takes a surface pixel back to the bitmap: the glyph's origin sits at (20, 60) and
        // ptlOrigin is the offset of the bitmap's corner from there.
        LONG gx = x - 20 - gb->ptlOrigin.x, gy = y - 60 - gb->ptlOrigin.y;
        bool b = gx >= 0 && gy >= 0 && gx < gb->sizlBitmap.cx && gy < gb->sizlBitmap.cy && BitAt(gb, gx, gy);
        bool f = fill.Get(x, y) != 0;
        both += b && f;
        either += b || f;
      }
    // Guards the ratio below, which would mean nothing if both shapes were empty or nearly so.
    EXPECT_GT(either, 100);
    // Hinting moves the bits' edges by a pixel here and there; a flipped or
    // shifted outline would share next to nothing.
    EXPECT_GE(static_cast<double>(both) / either, 0.8);
    EngDeletePath(moved);
    KLEngDeleteBrush(one);
  }
  KLEngDeleteFont(fo);
}

// Big-endian fields of a table of the face file, found through its table directory.
class FaceFile {
 public:
  explicit FaceFile(const char* path) {
    std::ifstream f(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(f), {});
  }
  // Directory records are 16 bytes each and start at byte 12, with the table's offset 8 bytes into
  // the record. The third record therefore has its tag at 44 and its offset at 52. Returns -1 for
  // a tag that is not there.
  long Table(const char tag[5]) const {
    unsigned n = U16(4);
    for (unsigned i = 0; i < n; ++i)
      if (std::memcmp(bytes_.data() + 12 + 16 * i, tag, 4) == 0) return static_cast<long>(U32(12 + 16 * i + 8));
    return -1;
  }
  unsigned U16(size_t at) const {
    // Goes through unsigned char because a plain char of 0x80 or more could be negative and spoil
    // the combined value.
    return static_cast<unsigned>(static_cast<unsigned char>(bytes_[at]) << 8 | static_cast<unsigned char>(bytes_[at + 1]));
  }
  int S16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  unsigned U32(size_t at) const { return U16(at) << 16 | U16(at + 2); }

 private:
  std::string bytes_;
};

TEST(EngFont, MetricsComeFromTheFacesTables) {
  FONTOBJ* fo = MakeFont(kSans, 30);
  ASSERT_NE(fo, nullptr);
  IFIMETRICS* m = FONTOBJ_pifi(fo);
  ASSERT_NE(m, nullptr);
  FaceFile file(kSans);
  long os2 = file.Table("OS/2"), head = file.Table("head"), hhea = file.Table("hhea");
  // A missing table's -1 must not be used as a base for the reads below.
  ASSERT_TRUE(os2 > 0 && head > 0 && hhea > 0);
  EXPECT_EQ(m->fwdUnitsPerEm, file.S16(head + 18));
  EXPECT_EQ(m->fwdAveCharWidth, file.S16(os2 + 2));
  EXPECT_EQ(m->usWinWeight, file.U16(os2 + 4));
  EXPECT_EQ(m->fwdWinAscender, static_cast<FWORD>(file.U16(os2 + 74)));
  EXPECT_EQ(m->fwdWinDescender, static_cast<FWORD>(file.U16(os2 + 76)));
  EXPECT_EQ(m->fwdMaxCharInc, static_cast<FWORD>(file.U16(hhea + 10)));
  EXPECT_EQ(m->rclFontBox.left, file.S16(head + 36));
  EXPECT_EQ(m->rclFontBox.top, file.S16(head + 42));  // yMax: the box is in font units, y upward
  EXPECT_TRUE(m->flInfo & FM_INFO_TECH_TRUETYPE);
  EXPECT_EQ(m->jWinPitchAndFamily & 3, 2);  // variable pitch
  const auto* family = reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(m) + m->dpwszFamilyName);
  EXPECT_EQ(std::u16string(family), u"DejaVu Sans");
  EXPECT_EQ(fo->flFontType & FO_TYPE_TRUETYPE, FO_TYPE_TRUETYPE);
  EXPECT_EQ(fo->iUniq, 42u);

  // The transform scales font units to the em height.
  POINTL in = {2048, 1024}, out = {};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(FONTOBJ_pxoGetXform(fo), XF_LTOL, 1, &in, &out));
  EXPECT_EQ(out.x, 30);
  EXPECT_EQ(out.y, 15);

  // The glyph set answers as the character map does.
  Reference ref(kSans, 30);
  FD_GLYPHSET* gs = FONTOBJ_pfdg(fo);
  ASSERT_NE(gs, nullptr);
  // Counts matches over all runs. Seven characters must give seven: fewer means one was missing,
  // more means two runs overlap.
  ULONG found = 0;
  // Basic Latin, an accented letter, the euro sign and a Cyrillic letter, spread so that the
  // search has to pass between separate runs.
  for (char16_t ch : std::u16string(u"aZ09\u00E9\u20AC\u0416")) {
    for (ULONG r = 0; r < gs->cRuns; ++r)
      if (ch >= gs->awcrun[r].wcLow && ch < gs->awcrun[r].wcLow + gs->awcrun[r].cGlyphs) {
        EXPECT_EQ(gs->awcrun[r].phg[ch - gs->awcrun[r].wcLow], FT_Get_Char_Index(ref.face(), ch));
        ++found;
      }
  }
  EXPECT_EQ(found, 7u);
  KLEngDeleteFont(fo);
}

TEST(EngFont, RotatedFontTurnsItsGlyphs) {
  const XFORML quarter = {0, -1, 1, 0, 0, 0};  // x to -y: text running up the page
  FONTOBJ* up = MakeFont(kSans, 40), *turned = MakeFont(kSans, 40, &quarter);
  ASSERT_TRUE(up && turned);
  Reference ref(kSans, 40);
  HGLYPH l = FT_Get_Char_Index(ref.face(), 'l');
  const GLYPHBITS* a = Bits(up, l);
  const GLYPHBITS* b = Bits(turned, l);
  ASSERT_TRUE(a && b);
  // Width and height change places. The two pixels of slack are there because the turned outline
  // meets the pixel grid differently.
  EXPECT_NEAR(b->sizlBitmap.cx, a->sizlBitmap.cy, 2);
  EXPECT_NEAR(b->sizlBitmap.cy, a->sizlBitmap.cx, 2);
  // One em along the text becomes 40 pixels up the page, which is negative y in device space.
  POINTL in = {2048, 0}, out = {};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(FONTOBJ_pxoGetXform(turned), XF_LTOL, 1, &in, &out));
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, -40);
  KLEngDeleteFont(up);
  KLEngDeleteFont(turned);
}

TEST(EngFont, DefaultPlacementAdvancesByTheFacesAdvances) {
  FONTOBJ* fo = MakeFont(kSans, 25);
  ASSERT_NE(fo, nullptr);
  Reference ref(kSans, 25);
  // "AV" and "fi" are pairs that kerning or ligatures would change; the positions below hold for
  // plain advances with one glyph per character.
  const std::u16string text = u"AVATAR fit";
  STROBJ* s = KLEngCreateTrueTypeString(fo, text.c_str(), static_cast<ULONG>(text.size()), POINTL{7, 30}, nullptr, TRUE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flAccel, SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL);
  // Advances differ in this face, so there is no common increment to give.
  EXPECT_EQ(s->ulCharInc, 0u);
  EXPECT_EQ(STROBJ_dwGetCodePage(s), 1252u);
  ASSERT_NE(s->pgp, nullptr);
  // The pen runs in FreeType's 26.6, unrounded, and is rounded just for the comparison, so an
  // engine that summed rounded advances would drift away from it.
  FT_Pos pen = 7 * 64;
  for (size_t i = 0; i < text.size(); ++i) {
    FT_UInt gi = FT_Get_Char_Index(ref.face(), text[i]);
    EXPECT_EQ(s->pgp[i].hg, gi);
    EXPECT_EQ(s->pgp[i].ptl.x, (pen + 32) >> 6) << i;
    EXPECT_EQ(s->pgp[i].ptl.y, 30);
    ASSERT_NE(s->pgp[i].pgdf, nullptr);
    // Comparing pointers shows that the string uses the font's cached bits and not a second
    // rendering.
    EXPECT_EQ(s->pgp[i].pgdf->pgb, Bits(fo, gi));
    pen += ref.Render(gi)->advance.x;
  }
  EXPECT_EQ(s->rclBkGround.left, 7);
  // The background ends where the pen stands after the last glyph.
  EXPECT_EQ(s->rclBkGround.right, (pen + 32) >> 6);
  EXPECT_LT(s->rclBkGround.top, 30);
  EXPECT_GT(s->rclBkGround.bottom, 30);
  KLEngDeleteString(s);

  // A fixed-pitch face carries its one advance as the character increment.
  FONTOBJ* mono = MakeFont(kMono, 25);
  Reference mref(kMono, 25);
  // With bAllAtOnce FALSE the string does not show its positions up front, hence the null pgp
  // below.
  STROBJ* m = KLEngCreateTrueTypeString(mono, u"iW", 2, POINTL{0, 0}, nullptr, FALSE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pgp, nullptr);
  // ulCharInc is in whole pixels, so multiplying by 64 brings it to 26.6 for an exact comparison.
  EXPECT_EQ(static_cast<FT_Pos>(m->ulCharInc) * 64, mref.Render(FT_Get_Char_Index(mref.face(), 'i'))->advance.x);
  KLEngDeleteString(m);
  KLEngDeleteFont(mono);

  // Given positions are kept as they are, without default placement.
  POINTL at[2] = {{5, 5}, {100, 9}};
  // No accelerator flag may be set here, since a driver could otherwise ignore the positions and
  // place glyphs by their advances.
  STROBJ* g = KLEngCreateTrueTypeString(fo, u"ab", 2, POINTL{0, 0}, at, TRUE);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flAccel, 0u);
  EXPECT_EQ(g->pgp[1].ptl.x, 100);
  EXPECT_EQ(g->pgp[1].ptl.y, 9);
  KLEngDeleteString(g);
  KLEngDeleteFont(fo);
}

TEST(EngFont, TextOfATrueTypeStringPaintsItsGlyphs) {
  FONTOBJ* fo = MakeFont(kSans, 20);
  STROBJ* s = KLEngCreateTrueTypeString(fo, u"HI", 2, POINTL{4, 20}, nullptr, FALSE);
  ASSERT_TRUE(fo && s);
  Bitmap b(60, 30, BMF_1BPP);
  BRUSHOBJ* one = engtest::SolidBrush(1);
  // Painted with brush value 1, so the count of set pixels can be compared directly with the
  // glyphs' own bits.
  ASSERT_TRUE(EngTextOut(b.so(), s, fo, nullptr, nullptr, nullptr, one, nullptr, nullptr, 0x0D0D));
  Reference ref(kSans, 20);
  LONG want = 0;
  for (char ch : {'H', 'I'}) {
    const GLYPHBITS* gb = Bits(fo, FT_Get_Char_Index(ref.face(), ch));
    for (LONG y = 0; y < gb->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < gb->sizlBitmap.cx; ++x) want += BitAt(gb, x, y);
  }
  EXPECT_EQ(b.Count(1), want);
  KLEngDeleteBrush(one);
  KLEngDeleteString(s);
  KLEngDeleteFont(fo);
}

class EngFontFiles : public kltest::RootTest {};

// Opening a face with ever more address space left, each try in a child process of
// its own: it succeeds or fails for want of memory, never as a face it cannot use.
TEST_F(EngFontFiles, MemoryThatRunsOutIsSaidToBeMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limits here";
#else
  int opened = 0, short_ = 0;
  // Steps of 64 KiB from nothing to 4 MiB, 65 tries in all, so that the shortage falls at
  // different points of opening the face.
  for (rlim_t extra = 0; extra <= (4u << 20); extra += 64u << 10) {
    // The limit applies to a whole process, so the child alone runs under it and the test goes on
    // unhindered.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      unsigned long pages = 0;
      FILE* statm = std::fopen("/proc/self/statm", "r");
      // The first figure in statm is the process's total virtual size in pages, the amount
      // RLIMIT_AS is measured against.
      if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(100);
      std::fclose(statm);
      const rlimit limit = {pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra, RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(101);
      FONTOBJ* fo = MakeFont(kSans, 40);
      // Errors are capped at 99 to keep them apart from the 100 and 101 used for a failed setup.
      // _exit skips the exit handlers inherited from the parent.
      _exit(fo ? 0 : static_cast<int>(std::min<DWORD>(GetLastError(), 99)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << extra;
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == ERROR_NOT_ENOUGH_MEMORY) << extra << ": error " << code;
    opened += code == 0;
    short_ += code == ERROR_NOT_ENOUGH_MEMORY;
  }
  // Both outcomes must occur, or the range of limits would have missed the point where memory
  // becomes enough.
  EXPECT_GT(opened, 0);
  EXPECT_GT(short_, 0);
#endif
}

TEST_F(EngFontFiles, BadFacesAndArgumentsFailClearly) {
  SetLastError(0);
  // A bare name is looked for in the DejaVu folder, so this is a missing file and not a bad path.
  EXPECT_EQ(MakeFont("NoSuchFace.ttf", 12), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The file is regular and not empty, so it passes the mapping step and is refused by FreeType
  // itself.
  WriteFile(HostPath("C:\\junk.ttf"), std::string(300, 'x'));
  EXPECT_EQ(MakeFont("C:\\junk.ttf", 12), nullptr);  // a Windows path under the root
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
  // The smallest accepted em height is 1.
  EXPECT_EQ(MakeFont(kSans, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  KL_FONT_SPEC plain = {};
  // A valid engine font, but not one made from a TrueType face, so the string builder does not
  // find a glyph source for it.
  FONTOBJ* other = KLEngCreateFont(&plain);
  EXPECT_EQ(KLEngCreateTrueTypeString(other, u"a", 1, POINTL{0, 0}, nullptr, TRUE), nullptr);
  KLEngDeleteFont(other);
}

}  // namespace
