// The engine objects' service functions: clip, path and string enumeration in
// batches of 1, 2 and many with empty batches (the batches together give the
// object's content, the end flag only on the last), clip paths, path builders,
// colour translations, transforms, fonts and FLOATOBJ arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <windows.h>

#include "klwin/enghost.h"

// Found by argument lookup from gtest and the standard algorithms.
static bool operator==(const RECTL& a, const RECTL& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

namespace {

// One setting for KLTestSetEnumBatch: the most items per batch, where 0 means no limit, and the
// KL_ENUM_ flags that insert empty batches.
struct Batching {
  ULONG max;
  ULONG flags;
};

// Builds the readable suffix of the test name, for example max3_emptyBefore_emptyLast. gtest needs
// these to be unique and made of letters, digits and underscores, so a new entry in kBatchings
// must differ in a part that shows up here.
std::string Name(const Batching& b) {
  return "max" + std::to_string(b.max) + ((b.flags & KL_ENUM_EMPTY_BEFORE) ? "_emptyBefore" : "") +
         ((b.flags & KL_ENUM_EMPTY_LAST) ? "_emptyLast" : "");
}

// 1 and 2 split nearly everything, 3 leaves remainders, and 1000 is more than the objects in these
// tests hold, so it should behave like 0.
const Batching kBatchings[] = {{1, 0},
                               {2, 0},
                               {0, 0},
                               {1000, 0},
                               {1, KL_ENUM_EMPTY_BEFORE},
                               {2, KL_ENUM_EMPTY_LAST},
                               {0, KL_ENUM_EMPTY_BEFORE | KL_ENUM_EMPTY_LAST},
                               {3, KL_ENUM_EMPTY_BEFORE | KL_ENUM_EMPTY_LAST}};

// Runs each object kind under every setting. The tests collect batch sizes and results in two
// parallel vectors, one entry per call, and pass both to CheckBatches.
class Enumeration : public ::testing::TestWithParam<Batching> {
 protected:
  void SetUp() override { KLTestSetEnumBatch(GetParam().max, GetParam().flags); }
  // The setting outlives the fixture, so it is put back here; the plain TESTs below rely on
  // getting everything in one batch.
  void TearDown() override { KLTestSetEnumBatch(0, 0); }
  // Checks one enumeration's batches: sizes within the setting and the end flag
  // only on the last one. `more` holds each call's result.
  void CheckBatches(const std::vector<size_t>& sizes, const std::vector<bool>& more) {
    // An ASSERT, because back() below is undefined on an empty vector.
    ASSERT_FALSE(more.empty());
    for (size_t i = 0; i + 1 < more.size(); ++i) EXPECT_TRUE(more[i]) << "batch " << i;
    EXPECT_FALSE(more.back());
    for (size_t s : sizes) {
      if (GetParam().max) {
        // Four is the smallest batch that can open a Bezier subpath, so limits of 1 to 3 have to
        // allow it. Clips and strings are held to the same looser bound.
        EXPECT_LE(s, std::max<size_t>(GetParam().max, 4));  // a start point and a whole curve
      }
    }
    if (GetParam().flags & KL_ENUM_EMPTY_LAST) {
      EXPECT_EQ(sizes.back(), 0u);
    }
    if (GetParam().flags & KL_ENUM_EMPTY_BEFORE) {
      bool sawEmpty = false;
      for (size_t s : sizes) sawEmpty |= s == 0;
      EXPECT_TRUE(sawEmpty);
    }
  }
};

TEST_P(Enumeration, ClipRectanglesComeBackWhole) {
  std::vector<RECTL> rects;
  // Seven rectangles are more than four, hence FC_COMPLEX below. The last one is {60, 18, 65, 20},
  // which supplies the right and bottom of the expected bounds.
  for (LONG i = 0; i < 7; ++i) rects.push_back({i * 10, i * 3, i * 10 + 5, i * 3 + 2});
  CLIPOBJ* co = KLEngCreateClip(DC_COMPLEX, rects.data(), 7, 42);
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(co->iFComplexity, FC_COMPLEX);
  EXPECT_EQ(co->rclBounds, (RECTL{0, 0, 65, 20}));
  for (int pass = 0; pass < 2; ++pass) {  // a second start enumerates again from the beginning
    EXPECT_EQ(CLIPOBJ_cEnumStart(co, TRUE, CT_RECTANGLES, CD_ANY, 0), 7u);
    // Stands in for ENUMRECTS with room for three rectangles, so the buffer limits a batch even
    // when the setting does not.
    struct {
      ULONG c;
      RECTL r[3];
    } buf;
    std::vector<RECTL> got;
    std::vector<size_t> sizes;
    std::vector<bool> more;
    // The guard turns an enumeration that fails to end into a test failure instead of a hang.
    for (int guard = 0; guard < 100; ++guard) {
      // A value no batch can have, so a call that leaves the count unwritten is caught by the
      // check after it.
      buf.c = 99;
      more.push_back(CLIPOBJ_bEnum(co, sizeof buf, &buf.c));
      ASSERT_LE(buf.c, 3u);
      sizes.push_back(buf.c);
      got.insert(got.end(), buf.r, buf.r + buf.c);
      if (!more.back()) break;
    }
    EXPECT_EQ(got, rects);
    CheckBatches(sizes, more);
  }
  KLEngDeleteClip(co);
}

TEST_P(Enumeration, PathRunsComeBackWithSubpathFlags) {
  std::vector<POINTFIX> a = {{0, 0}, {16, 0}, {32, 16}, {48, 16}, {64, 0}};
  std::vector<POINTFIX> b = {{70, 0}, {80, 10}, {90, 0}, {100, 0}, {110, 10}, {120, 0}};
  std::vector<POINTFIX> c = {{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {5, 105}, {6, 106}};
  // Two subpaths in three runs: the first starts with lines and goes on in a Bezier run without a
  // begin flag, the second is all curves with its start point included.
  PATHDATA runs[] = {{PD_BEGINSUBPATH | PD_RESETSTYLE, 5, a.data()},
                     {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE, 6, b.data()},
                     {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_BEZIERS, 7, c.data()}};
  PATHOBJ* po = KLEngCreatePath(runs, 3);
  ASSERT_NE(po, nullptr);
  EXPECT_EQ(po->fl & PO_BEZIERS, PO_BEZIERS);
  // Four line segments from five points, two curves from six continuation points, and two more
  // from seven points with a start point.
  EXPECT_EQ(po->cCurves, 4u + 2u + 2u);
  // Expected per point: (run, index) in order, with where subpaths begin and end.
  struct Got {
    std::vector<POINTFIX> pts[3];
  } got;
  PATHOBJ_vEnumStart(po);
  PATHDATA pd;
  std::vector<size_t> sizes;
  std::vector<bool> more;
  size_t run = 0, inRun = 0;
  for (int guard = 0; guard < 200; ++guard) {
    // With a limit of 2 the line run comes as 2, 2 and 1 points, the second run as 3 and 3, and
    // the third as 4 and 3.
    more.push_back(PATHOBJ_bEnum(po, &pd));
    sizes.push_back(pd.count);
    if (pd.count) {
      ASSERT_LT(run, 3u);
      const PATHDATA& r = runs[run];
      // Flags: the run's, less begin on later batches and less end on earlier ones.
      bool first = inRun == 0, last = inRun + pd.count == r.count;
      // Rebuilds the expected flags from the input run and the position in it, so the check holds
      // for any batch size.
      FLONG want = r.flags;
      if (!first) want &= ~(PD_BEGINSUBPATH | PD_RESETSTYLE);
      if (!last) want &= ~(PD_ENDSUBPATH | PD_CLOSEFIGURE);
      EXPECT_EQ(pd.flags, want) << "run " << run << " at " << inRun;
      if (r.flags & PD_BEZIERS) {
        // After taking off the start point, which only the first batch of a subpath has, whole
        // curves must remain.
        EXPECT_EQ((pd.count - (first && (r.flags & PD_BEGINSUBPATH) ? 1 : 0)) % 3, 0u);
      }
      // The points are copied before the next call, because the path reuses its buffer.
      got.pts[run].insert(got.pts[run].end(), pd.pptfx, pd.pptfx + pd.count);
      inRun += pd.count;
      // Steps to the next run exactly at its end; a batch reaching past it would leave inRun above
      // the count and fail the later checks.
      if (inRun == r.count) ++run, inRun = 0;
    } else {
      EXPECT_EQ(pd.flags, 0u);
    }
    if (!more.back()) break;
  }
  EXPECT_EQ(run, 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(got.pts[i].size(), runs[i].count);
    EXPECT_EQ(std::memcmp(got.pts[i].data(), runs[i].pptfx, runs[i].count * sizeof(POINTFIX)), 0);
  }
  CheckBatches(sizes, more);
  RECTFX bounds;
  PATHOBJ_vGetBounds(po, &bounds);
  EXPECT_EQ(bounds.xLeft, 0);
  EXPECT_EQ(bounds.yTop, 0);
  // The largest coordinates come from different runs, 120 from the second and 106 from the third,
  // so the bounds must take in the whole path.
  EXPECT_EQ(bounds.xRight, 120);
  EXPECT_EQ(bounds.yBottom, 106);
  EngDeletePath(po);
}

TEST_P(Enumeration, StringGlyphsComeBackInOrder) {
  std::vector<GLYPHPOS> gp;
  // Handle and position are tied together: glyph 100 + i stands at x = 100 + 20 * i. The loop
  // below can therefore check a position from the handle alone.
  for (ULONG i = 0; i < 5; ++i) gp.push_back({100 + i, nullptr, {static_cast<LONG>(100 + 20 * i), 50}});
  KL_STRING_SPEC s = {};
  s.cGlyphs = 5;
  s.pgp = gp.data();
  s.flAccel = SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL;
  s.ulCharInc = 20;
  s.pwszOrg = u"abcde";
  STROBJ* so = KLEngCreateString(&s);
  ASSERT_NE(so, nullptr);
  // bAllAtOnce is left zero in the spec, so the positions must be available by enumeration only.
  EXPECT_EQ(so->pgp, nullptr);
  EXPECT_EQ(std::u16string(so->pwszOrg), u"abcde");
  STROBJ_vEnumStart(so);
  std::vector<size_t> sizes;
  std::vector<bool> more;
  std::vector<HGLYPH> hg;
  for (int guard = 0; guard < 100; ++guard) {
    ULONG c = 99;
    GLYPHPOS* p = nullptr;
    more.push_back(STROBJ_bEnum(so, &c, &p));
    sizes.push_back(c);
    for (ULONG i = 0; i < c; ++i) {
      hg.push_back(p[i].hg);
      // Handle 103, for example, has to be at 100 + 20 * 3 = 160.
      EXPECT_EQ(p[i].ptl.x, static_cast<LONG>(100 + 20 * (p[i].hg - 100)));
    }
    if (!more.back()) break;
  }
  EXPECT_EQ(hg, (std::vector<HGLYPH>{100, 101, 102, 103, 104}));
  CheckBatches(sizes, more);
  KLEngDeleteString(so);
}

INSTANTIATE_TEST_SUITE_P(Batches, Enumeration, ::testing::ValuesIn(kBatchings),
                         [](const ::testing::TestParamInfo<Batching>& i) { return Name(i.param); });

TEST(ClipObject, DirectionsOrderTheRectangles) {
  // Two rectangles side by side in the top band and a wide one below, listed right one first, so
  // that creation order differs from both sorted orders.
  RECTL r[] = {{10, 0, 20, 5}, {0, 0, 10, 5}, {0, 5, 30, 9}};
  CLIPOBJ* co = KLEngCreateClip(DC_COMPLEX, r, 3, 1);
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(co->iFComplexity, FC_RECT4);
  // The limit of 2 changes only the return value; the enumeration that follows still gives all
  // three rectangles.
  EXPECT_EQ(CLIPOBJ_cEnumStart(co, TRUE, CT_RECTANGLES, CD_LEFTUP, 2), 0xFFFFFFFFu);  // more than the limit
  struct {
    ULONG c;
    RECTL r[8];
  } buf;
  EXPECT_FALSE(CLIPOBJ_bEnum(co, sizeof buf, &buf.c));
  ASSERT_EQ(buf.c, 3u);
  EXPECT_EQ(buf.r[0], r[2]);  // bottom band first, then right to left
  EXPECT_EQ(buf.r[1], r[0]);
  EXPECT_EQ(buf.r[2], r[1]);
  // A new start sorts afresh from the creation order: top band first and left to right, which puts
  // r[1] in front.
  EXPECT_EQ(CLIPOBJ_cEnumStart(co, TRUE, CT_RECTANGLES, CD_RIGHTDOWN, 0), 3u);
  EXPECT_FALSE(CLIPOBJ_bEnum(co, sizeof buf, &buf.c));
  EXPECT_EQ(buf.r[0], r[1]);
  // A buffer without room for one rectangle ends the enumeration rather than loop.
  CLIPOBJ_cEnumStart(co, TRUE, CT_RECTANGLES, CD_ANY, 0);
  // Eight bytes hold the count and four more, so (8 - 4) / 16 leaves room for no rectangle.
  EXPECT_FALSE(CLIPOBJ_bEnum(co, 8, &buf.c));
  EXPECT_EQ(buf.c, 0u);
  // The region as a path: one closed subpath of four corners per rectangle.
  PATHOBJ* po = CLIPOBJ_ppoGetPath(co);
  ASSERT_NE(po, nullptr);
  PATHOBJ_vEnumStart(po);
  PATHDATA pd;
  int subpaths = 0;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(po, &pd);
    // In a do-while loop `continue` goes to the condition, so an empty batch still ends the loop
    // when `more` is FALSE.
    if (!pd.count) continue;
    ASSERT_EQ(pd.count, 4u);
    EXPECT_EQ(pd.flags, PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE);
    // Corner 2 is the bottom right one, in 28.4 units. Indexing `r` directly also checks that the
    // path keeps the creation order despite the sorted enumerations before it.
    EXPECT_EQ(pd.pptfx[2].x, r[subpaths].right * 16);
    EXPECT_EQ(pd.pptfx[2].y, r[subpaths].bottom * 16);
    ++subpaths;
  } while (more);
  EXPECT_EQ(subpaths, 3);
  // The path is separate from the clip and has to be deleted on its own.
  EngDeletePath(po);
  KLEngDeleteClip(co);
}

TEST(ClipObject, ConstructorRefusesInconsistentComplexity) {
  RECTL r[2] = {{0, 0, 1, 1}, {1, 1, 2, 2}};
  // Refused in turn: two rectangles for DC_RECT, none for DC_COMPLEX, and a complexity that is
  // none of the three known values.
  EXPECT_EQ(KLEngCreateClip(DC_RECT, r, 2, 0), nullptr);
  EXPECT_EQ(KLEngCreateClip(DC_COMPLEX, r, 0, 0), nullptr);
  EXPECT_EQ(KLEngCreateClip(7, r, 1, 0), nullptr);
  CLIPOBJ* t = KLEngCreateClip(DC_TRIVIAL, nullptr, 0, 0);
  ASSERT_NE(t, nullptr);
  // A count of 0 is a valid answer here, unlike the 0xFFFFFFFF of a failed start.
  EXPECT_EQ(CLIPOBJ_cEnumStart(t, TRUE, CT_RECTANGLES, CD_ANY, 0), 0u);
  KLEngDeleteClip(t);
}

TEST(PathObject, BuildersMakeSubpathsTheEnumerationReports) {
  PATHOBJ* po = EngCreatePath();
  ASSERT_NE(po, nullptr);
  POINTFIX lines[] = {{16, 0}, {16, 16}};
  POINTFIX curve[] = {{20, 20}, {30, 20}, {40, 0}};
  // The move's point and the two line ends share one run of three points. The curves after them
  // need a run of their own, which then receives the close flag.
  ASSERT_TRUE(PATHOBJ_bMoveTo(po, {0, 0}));
  ASSERT_TRUE(PATHOBJ_bPolyLineTo(po, lines, 2));
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(po, curve, 3));
  ASSERT_TRUE(PATHOBJ_bCloseFigure(po));
  ASSERT_TRUE(PATHOBJ_bMoveTo(po, {100, 100}));
  // Here the curves directly follow a move, so its point becomes their start point and the run has
  // 1 + 3 = 4 points.
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(po, curve, 3));
  // The refused call must leave the path alone; the count of 4 below is two lines plus two curves,
  // with nothing from this attempt.
  EXPECT_FALSE(PATHOBJ_bPolyBezierTo(po, curve, 2));  // whole curves only
  EXPECT_EQ(po->cCurves, 4u);
  PATHOBJ_vEnumStart(po);
  std::vector<std::pair<FLONG, ULONG>> got;
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(po, &pd);
    got.push_back({pd.flags, pd.count});
  } while (more);
  // The last run has an end flag without a close flag: its subpath was never closed, and the end
  // is found when the enumeration starts.
  std::vector<std::pair<FLONG, ULONG>> want = {{PD_BEGINSUBPATH | PD_RESETSTYLE, 3},
                                               {PD_BEZIERS | PD_CLOSEFIGURE | PD_ENDSUBPATH, 3},
                                               {PD_BEGINSUBPATH | PD_RESETSTYLE | PD_BEZIERS | PD_ENDSUBPATH, 4}};
  EXPECT_EQ(got, want);
  EngDeletePath(po);
}

TEST(PathObject, ConstructorRefusesBrokenBezierRuns) {
  POINTFIX p[5] = {};
  // Refused in turn: two points left after the start point, four points where a multiple of 3 is
  // needed, and a run with no points.
  PATHDATA bad1 = {PD_BEGINSUBPATH | PD_BEZIERS, 3, p};  // 1 + 2 points
  PATHDATA bad2 = {PD_BEZIERS, 4, p};
  PATHDATA bad3 = {PD_BEGINSUBPATH, 0, p};
  EXPECT_EQ(KLEngCreatePath(&bad1, 1), nullptr);
  EXPECT_EQ(KLEngCreatePath(&bad2, 1), nullptr);
  EXPECT_EQ(KLEngCreatePath(&bad3, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Colour translations against values worked out by hand.
TEST(XlateObject, TablesPalettesAndMasks) {
  ULONG table[] = {7, 9, 11};
  // A table of three entries maps index 1 to 9; index 3 is just past the end and has to give 0.
  KL_XLATE_SPEC t = {XO_TABLE, PAL_INDEXED, PAL_BGR, 3, table, 0, nullptr, 0, nullptr};
  XLATEOBJ* xt = KLEngCreateXlate(&t);
  ASSERT_NE(xt, nullptr);
  EXPECT_EQ(xt->cEntries, 3u);
  EXPECT_EQ(XLATEOBJ_iXlate(xt, 1), 9u);
  EXPECT_EQ(XLATEOBJ_iXlate(xt, 3), 0u);  // outside the table
  // With a table supplied, the vector is that same array and not a second copy.
  EXPECT_EQ(XLATEOBJ_piVector(xt), xt->pulXlate);

  // An indexed source without a table: the vector is computed from the palette
  // (entries red in the low byte) into the BGR device (red in the third byte).
  ULONG pal[] = {0x000000FF, 0x00FF0000, 0x00336699};
  KL_XLATE_SPEC i = {XO_TABLE, PAL_INDEXED, PAL_BGR, 0, nullptr, 3, pal, 0, nullptr};
  XLATEOBJ* xi = KLEngCreateXlate(&i);
  ASSERT_NE(xi, nullptr);
  EXPECT_EQ(xi->pulXlate, nullptr);
  EXPECT_EQ(xi->cEntries, 3u);
  ULONG* v = XLATEOBJ_piVector(xi);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0x00FF0000u);
  EXPECT_EQ(v[1], 0x000000FFu);
  // Red and blue change places: 0x336699 has red 0x99 in the low byte, which moves to the third
  // byte and gives 0x996633.
  EXPECT_EQ(v[2], 0x00996633u);
  ULONG got[4] = {};
  EXPECT_EQ(XLATEOBJ_cGetPalette(xi, XO_SRCPALETTE, 4, got), 3u);
  EXPECT_EQ(got[2], 0x00336699u);
  // A count of 0 with a null buffer asks how many entries there are.
  EXPECT_EQ(XLATEOBJ_cGetPalette(xi, XO_SRCPALETTE, 0, nullptr), 3u);
  // Bit fields are requested from a palette source, so nothing is returned.
  EXPECT_EQ(XLATEOBJ_cGetPalette(xi, XO_SRCBITFIELDS, 4, got), 0u);

  // 5-6-5 bit fields into BGR: full channels become 255, half green 0x82 (32 of 63).
  ULONG masks[] = {0xF800, 0x07E0, 0x001F};
  KL_XLATE_SPEC m = {0, PAL_BITFIELDS, PAL_BGR, 0, nullptr, 3, masks, 0, nullptr};
  XLATEOBJ* xm = KLEngCreateXlate(&m);
  ASSERT_NE(xm, nullptr);
  EXPECT_EQ(XLATEOBJ_iXlate(xm, 0xF800), 0x00FF0000u);
  EXPECT_EQ(XLATEOBJ_iXlate(xm, 0x001F), 0x000000FFu);
  // 0x0400 >> 5 = 32 in the six-bit green field, and 32 * 255 / 63 is about 129.5, rounded to 130
  // = 0x82.
  EXPECT_EQ(XLATEOBJ_iXlate(xm, 0x0400), 0x00008200u);
  EXPECT_EQ(XLATEOBJ_cGetPalette(xm, XO_SRCBITFIELDS, 3, got), 3u);
  EXPECT_EQ(got[1], 0x07E0u);
  EXPECT_EQ(XLATEOBJ_piVector(xm), nullptr);

  KL_XLATE_SPEC tr = {XO_TRIVIAL, PAL_BGR, PAL_BGR, 0, nullptr, 0, nullptr, 0, nullptr};
  XLATEOBJ* xr = KLEngCreateXlate(&tr);
  EXPECT_EQ(XLATEOBJ_iXlate(xr, 0x123456), 0x123456u);
  // Bit fields need three masks; with only two the constructor must refuse.
  KL_XLATE_SPEC bad = {0, PAL_BITFIELDS, PAL_BGR, 0, nullptr, 2, masks, 0, nullptr};
  EXPECT_EQ(KLEngCreateXlate(&bad), nullptr);
  for (XLATEOBJ* x : {xt, xi, xm, xr}) KLEngDeleteXlate(x);
}

TEST(XformObject, ComplexityAndPoints) {
  // One matrix for each complexity class. Only the last has off-diagonal terms, so it is also the
  // case where reading eM12 back gives something other than 0.
  struct Case {
    XFORML m;
    ULONG complexity;
  } cases[] = {{{1, 0, 0, 1, 0, 0}, GX_IDENTITY},
               {{1, 0, 0, 1, 5, 0}, GX_OFFSET},
               {{2, 0, 0, 3, 0, 0}, GX_SCALE},
               {{0, 1, -1, 0, 0, 0}, GX_GENERAL}};
  for (const Case& c : cases) {
    XFORMOBJ* xo = KLEngCreateXform(&c.m);
    ASSERT_NE(xo, nullptr);
    XFORML back;
    EXPECT_EQ(XFORMOBJ_iGetXform(xo, &back), c.complexity);
    FLOATOBJ_XFORM fx;
    EXPECT_EQ(XFORMOBJ_iGetFloatObjXform(xo, &fx), c.complexity);
    EXPECT_EQ(FLOATOBJ_GetLong(&fx.eM12), static_cast<LONG>(c.m.eM12));
    KLEngDeleteXform(xo);
  }
  // A quarter turn: (x, y) -> (-y, x), plus an offset; then into 28.4 and back.
  XFORML turn = {0, 1, -1, 0, 10, 20};
  XFORMOBJ* xo = KLEngCreateXform(&turn);
  POINTL in[] = {{3, 4}}, out[1], back[1];
  // For (3, 4), x becomes -4 + 10 = 6 and y becomes 3 + 20 = 23.
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOL, 1, in, out));
  EXPECT_EQ(out[0].x, 10 - 4);
  EXPECT_EQ(out[0].y, 20 + 3);
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOFX, 1, in, out));
  EXPECT_EQ(out[0].x, 6 * 16);
  // The input is the 28.4 result from the call before, so the inverse has to undo both the factor
  // of 16 and the turn with its offset.
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_INV_FXTOL, 1, out, back));
  EXPECT_EQ(back[0].x, 3);
  EXPECT_EQ(back[0].y, 4);
  KLEngDeleteXform(xo);
  // The determinant is 1 * 1 - 1 * 1 = 0, so no inverse exists and the call has to fail.
  XFORML flat = {1, 1, 1, 1, 0, 0};
  XFORMOBJ* singular = KLEngCreateXform(&flat);
  EXPECT_FALSE(XFORMOBJ_bApplyXform(singular, XF_INV_LTOL, 1, in, out));
  KLEngDeleteXform(singular);
  EXPECT_EQ(XFORMOBJ_iGetXform(nullptr, nullptr), DDI_ERROR);
}

TEST(FontObject, GlyphBitsAreTheFontsCopy) {
  // GLYPHBITS ends in its `aj` array; the extra bytes make room for the six bytes of rows copied
  // in below.
  struct {
    GLYPHBITS gb;
    BYTE more[8];
  } bits = {};
  bits.gb.ptlOrigin = {1, -9};
  bits.gb.sizlBitmap = {9, 3};  // 2 bytes a row
  BYTE rows[6] = {0xFF, 0x80, 0x81, 0x00, 0xAA, 0x80};
  std::memcpy(bits.gb.aj, rows, sizeof rows);
  GLYPHDATA gd = {};
  gd.gdf.pgb = &bits.gb;
  gd.hg = 65;
  gd.fxD = 160;
  IFIMETRICS ifi = {};
  ifi.fwdUnitsPerEm = 2048;
  KL_FONT_SPEC s = {};
  s.fo.iUniq = 7;
  s.fo.flFontType = FO_TYPE_TRUETYPE;
  s.pifi = &ifi;
  s.cGlyphs = 1;
  s.pgd = &gd;
  FONTOBJ* fo = KLEngCreateFont(&s);
  ASSERT_NE(fo, nullptr);
  std::memset(&bits, 0, sizeof bits);  // the font holds its own copy
  // The metrics are kept by address, so the very same pointer must come back; `ifi` therefore has
  // to live as long as the font.
  EXPECT_EQ(FONTOBJ_pifi(fo), &ifi);
  HGLYPH hg = 65;
  GLYPHDATA* out = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&out)), 1u);
  EXPECT_EQ(out->fxD, 160);
  EXPECT_EQ(out->gdf.pgb->sizlBitmap.cx, 9);
  EXPECT_EQ(out->gdf.pgb->ptlOrigin.y, -9);
  EXPECT_EQ(std::memcmp(out->gdf.pgb->aj, rows, sizeof rows), 0);
  // Handle 66 was never given to the font, so the call reports 0 glyphs.
  hg = 66;
  EXPECT_EQ(FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&out)), 0u);
  EXPECT_EQ(FONTOBJ_cGetAllGlyphHandles(fo, nullptr), 1u);
  // A string on the font gets the glyph definitions.
  GLYPHPOS gp = {65, nullptr, {0, 0}};
  KL_STRING_SPEC ss = {1, &gp, 0, 0, {}, nullptr, fo, TRUE, 1252};
  STROBJ* so = KLEngCreateString(&ss);
  ASSERT_NE(so, nullptr);
  ASSERT_NE(so->pgp, nullptr);
  // The null pgdf in `gp` was replaced by the font's definition for handle 65, because the spec
  // names the font.
  ASSERT_NE(so->pgp[0].pgdf, nullptr);
  EXPECT_EQ(so->pgp[0].pgdf->pgb->sizlBitmap.cy, 3);
  EXPECT_EQ(STROBJ_dwGetCodePage(so), 1252u);
  // The string goes first, since its pgdf points into the font's glyphs.
  KLEngDeleteString(so);
  KLEngDeleteFont(fo);
}

TEST(FloatObject, Arithmetic) {
  FLOATOBJ a, b;
  FLOATOBJ_SetLong(&a, 7);
  FLOATOBJ_SetFloat(&b, 2.0f);
  FLOATOBJ_Div(&a, &b);
  EXPECT_EQ(FLOATOBJ_GetLong(&a), 3);  // 3.5 truncated
  FLOATOBJ_Neg(&a);
  // -3.5 is cut towards zero, to -3 and not -4.
  EXPECT_EQ(FLOATOBJ_GetLong(&a), -3);
  FLOATOBJ_MulLong(&a, 2);
  // -3.5 * 2 is exactly -7, which shows that FLOATOBJ_GetLong did not round the stored value.
  EXPECT_TRUE(FLOATOBJ_EqualLong(&a, -7));
  EXPECT_TRUE(FLOATOBJ_LessThan(&a, &b));
  FLOATOBJ_SetFloat(&a, 1e20f);
  // A value too large for a LONG gives the largest LONG.
  EXPECT_EQ(FLOATOBJ_GetLong(&a), 0x7FFFFFFF);
  float f = 1.5f;
  FLOATOBJ_SetFloat(&a, f);
  LONG bitsOf;
  std::memcpy(&bitsOf, &f, 4);
  // FLOATOBJ_GetFloat returns the bit pattern of the float in an integer, so the comparison is
  // made with the copied bits and not with 1.5.
  EXPECT_EQ(FLOATOBJ_GetFloat(&a), bitsOf);
}

}  // namespace
