// Tests of the journal recorder's clip cache, path groups, pens and lines on a PDEV
// whose channel records every byte, read back with the journal reader and dumped at
// the format's own offsets.
#include <cmath>
#include <cstring>

#include "jnlrec_testutil.h"

namespace jnltest {
namespace {

class ClipTest : public RecorderTest {
 protected:
  // One line through the clip (NULL: none).
  void Line(CLIPOBJ* pco) {
    BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0x000000, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(JnlLineTo(&dev_, pco, pbo, 1, 2, 3, 4, nullptr, 0x0D0D));
    KLEngDeleteBrush(pbo);
  }
};

TEST_F(ClipTest, RectanglesAreSentWhenTheyChange) {
  RECTL a = {10, 20, 300, 400}, b = {0, 0, 50, 60}, reversed = {300, 400, 10, 20};
  CLIPOBJ* ca = KLEngCreateClip(DC_RECT, &a, 1, 0);
  CLIPOBJ* cb = KLEngCreateClip(DC_RECT, &b, 1, 0);
  CLIPOBJ* cr = KLEngCreateClip(DC_RECT, &a, 1, 0);
  cr->rclBounds = reversed;
  CLIPOBJ* trivial = KLEngCreateClip(DC_TRIVIAL, nullptr, 0, 0);
  ASSERT_TRUE(JnlStartPage(&dev_));
  Line(ca);
  Line(ca);       // same rectangle: no ClipRecord
  Line(cr);       // the same rectangle reversed: normalised, so no ClipRecord either
  Line(cb);
  Line(trivial);  // clipping ends
  Line(nullptr);  // still none
  ASSERT_TRUE(JnlSendPage(&dev_));
  // A new page starts without clipping: an unclipped call writes nothing.
  ASSERT_TRUE(JnlStartPage(&dev_));
  Line(nullptr);
  Line(ca);
  ASSERT_TRUE(JnlSendPage(&dev_));
  const std::string line = "Shape 18 n=2 pen=32 brush=0 mix=0D0D";
  EXPECT_EQ(Dump(), (std::vector<std::string>{"StartPage", "Clip 16 10,20,300,400", line, line, line,
                                              "Clip 16 0,0,50,60", line, "Clip 0", line, line, "EndPage flags=0",
                                              "StartPage", line, "Clip 16 10,20,300,400", line, "EndPage flags=0"}));
  for (CLIPOBJ* c : {ca, cb, cr, trivial}) KLEngDeleteClip(c);
}

TEST_F(ClipTest, ComplexRegionsAreSentByUniqueId) {
  RECTL r[2] = {{0, 0, 10, 10}, {20, 0, 30, 10}};
  RECTL a = {0, 0, 5, 5};
  CLIPOBJ* same = KLEngCreateClip(DC_COMPLEX, r, 2, 7);
  CLIPOBJ* other = KLEngCreateClip(DC_COMPLEX, r, 2, 8);
  CLIPOBJ* noId = KLEngCreateClip(DC_COMPLEX, r, 2, 0);
  CLIPOBJ* rect = KLEngCreateClip(DC_RECT, &a, 1, 0);
  ASSERT_TRUE(JnlStartPage(&dev_));
  Line(same);
  Line(same);   // one clip-path group, two ClipRecords of kind -4
  Line(other);
  Line(noId);
  Line(noId);   // a region without an id is sent every time
  Line(rect);
  Line(same);   // after a rectangle the region is sent again
  ASSERT_TRUE(JnlSendPage(&dev_));
  ASSERT_TRUE(JnlStartPage(&dev_));
  Line(same);   // a new page forgets the region
  ASSERT_TRUE(JnlSendPage(&dev_));

  std::vector<std::string> got = Dump();
  std::vector<std::string> want;
  const std::string line = "Shape 18 n=2 pen=32 brush=0 mix=0D0D";
  // The region's path: two closed rectangles in 28.4, back in pixels.
  const std::vector<std::string> group = {"Path kind=4 bounds=0,0,30,10 fill=1 mix=0D0D pen=0 brush=0",
                                          "Data flags=B n=4", "Data flags=B n=4", "EndPath"};
  auto add = [&](bool withGroup) {
    if (withGroup) want.insert(want.end(), group.begin(), group.end());
    want.push_back("Clip -4");
    want.push_back(line);
  };
  want.push_back("StartPage");
  add(true);
  add(false);
  add(true);
  add(true);
  add(true);
  want.push_back("Clip 16 0,0,5,5");
  want.push_back(line);
  add(true);
  want.push_back("EndPage flags=0");
  want.push_back("StartPage");
  add(true);
  want.push_back("EndPage flags=0");
  EXPECT_EQ(got, want);
  for (CLIPOBJ* c : {same, other, noId, rect}) KLEngDeleteClip(c);
}

TEST_F(ClipTest, ARegionWithoutItsPathFailsTheCallAndWritesNothing) {
  RECTL r[2] = {{0, 0, 10, 10}, {20, 0, 30, 10}};
  CLIPOBJ* region = KLEngCreateClip(DC_COMPLEX, r, 2, 7);
  // A region the engine cannot give a path for (it is no object of the engine's).
  CLIPOBJ lost = *region;
  BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(JnlStartPage(&dev_));
  const size_t before = ch_.All().size();
  EXPECT_FALSE(JnlLineTo(&dev_, &lost, pbo, 0, 0, 1, 1, nullptr, 0x0D0D));
  EXPECT_EQ(ch_.All().size(), before);
  // The same id is not taken as sent: the region goes out with the next call.
  EXPECT_TRUE(JnlLineTo(&dev_, region, pbo, 0, 0, 1, 1, nullptr, 0x0D0D));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<std::string> d = PageDump();
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].substr(0, 11), "Path kind=4");
  EXPECT_EQ(d[4], "Clip -4");
  KLEngDeleteBrush(pbo);
  KLEngDeleteClip(region);
}

// ---------------------------------------------------------------------------
// Path groups

// Two subpaths in 28.4: a closed polyline with negative and fractional points, and
// a Bézier run.
PATHOBJ* TestPath() {
  static POINTFIX poly[5] = {{-17, -1}, {16, 0}, {33, 47}, {160, 160}, {-160, 15}};
  static POINTFIX bez[7] = {{0, 0}, {16, 16}, {32, 32}, {48, 48}, {64, 64}, {80, 80}, {96, 96}};
  PATHDATA runs[2] = {{PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, 5, poly},
                      {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_BEZIERS, 7, bez}};
  return KLEngCreatePath(runs, 2);
}

// floor(v / 16), written without shifts.
LONG Floor16(LONG v) { return static_cast<LONG>(std::floor(v / 16.0)); }

struct BatchCase {
  ULONG maxItems;
  ULONG flags;
};

class PathBatchTest : public RecorderTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(PathBatchTest, EveryBatchIsOneRecordWithItsPointsInPixels) {
  KLTestSetEnumBatch(GetParam().maxItems, GetParam().flags);
  PATHOBJ* ppo = TestPath();
  ASSERT_NE(ppo, nullptr);
  // What the engine's enumeration gives, taken independently.
  std::vector<PATHDATA> batches;
  std::vector<std::vector<POINTFIX>> points;
  PATHOBJ_vEnumStart(ppo);
  for (BOOL more = TRUE; more;) {
    PATHDATA pd;
    more = PATHOBJ_bEnum(ppo, &pd);
    batches.push_back(pd);
    points.emplace_back(pd.pptfx, pd.pptfx + pd.count);
  }
  BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0x808080, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlFillPath(&dev_, ppo, nullptr, pbo, nullptr, 0x0D0D, FP_WINDINGMODE));
  ASSERT_TRUE(JnlSendPage(&dev_));

  std::vector<klj::Record> recs = Records();
  // StartPage, BeginNewPath, the batches, EndNewPath, EndPage.
  ASSERT_EQ(recs.size(), batches.size() + 4);
  const klj::Record& begin = recs[1];
  EXPECT_EQ(DumpRecord(begin), "Path kind=2 bounds=-10,-1,10,10 fill=2 mix=0D0D pen=0 brush=20");
  const BYTE* brush = begin.bytes + 36;
  EXPECT_EQ(U16(brush + 4), 0u);              // solid
  EXPECT_EQ(U32(brush + 8), 0x808080u);       // grey keeps its bytes
  size_t empties = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    const klj::Record& r = recs[2 + i];
    ASSERT_EQ(r.kind, 0x0403);
    EXPECT_EQ(U32(r.bytes + 2), batches[i].flags);
    ASSERT_EQ(U32(r.bytes + 6), points[i].size());
    EXPECT_EQ(std::memcmp(r.bytes + 10, "\0\0\0\0\0\0\0\0", 8), 0);
    for (size_t j = 0; j < points[i].size(); ++j) {
      EXPECT_EQ(I32(r.bytes + 18 + 8 * j), Floor16(points[i][j].x));
      EXPECT_EQ(I32(r.bytes + 22 + 8 * j), Floor16(points[i][j].y));
    }
    empties += points[i].empty();
  }
  EXPECT_EQ(recs[2 + batches.size()].kind, 0x0204);
  if (GetParam().flags) {
    EXPECT_GT(empties, 0u);
  }
  KLEngDeleteBrush(pbo);
  EngDeletePath(ppo);
}

INSTANTIATE_TEST_SUITE_P(Batches, PathBatchTest,
                         ::testing::Values(BatchCase{0, 0}, BatchCase{1, 0}, BatchCase{2, 0}, BatchCase{3, 0},
                                           BatchCase{2, KL_ENUM_EMPTY_BEFORE}, BatchCase{0, KL_ENUM_EMPTY_LAST},
                                           BatchCase{1, KL_ENUM_EMPTY_BEFORE | KL_ENUM_EMPTY_LAST}));

// ---------------------------------------------------------------------------
// Pens

struct PenCase {
  const char* name;
  FLONG fl;
  ULONG join, cap;
  float width;            // geometric; a cosmetic width is given as a LONG
  LONG cosmeticWidth;
  std::vector<float> styles;   // geometric
  std::vector<LONG> lstyles;   // cosmetic
  ULONG wantStyle;
  LONG wantWidth;
  std::vector<LONG> wantEntries;
  LONG wantCount;
};

class PenTest : public RecorderTest, public ::testing::WithParamInterface<PenCase> {};

TEST_P(PenTest, StrokeCarriesThePen) {
  const PenCase& c = GetParam();
  // World to device doubles lengths along x (and turns by 90 degrees: only the x unit
  // vector counts).
  XFORML m = {0.0f, 2.0f, -2.0f, 0.0f, 0.0f, 0.0f};
  XFORMOBJ* pxo = KLEngCreateXform(&m);
  std::vector<FLOAT_LONG> st;
  for (float f : c.styles) st.push_back(FLOAT_LONG{f});
  for (LONG l : c.lstyles) {
    FLOAT_LONG v;
    v.l = l;
    st.push_back(v);
  }
  LINEATTRS la = {};
  la.fl = c.fl;
  la.iJoin = c.join;
  la.iEndCap = c.cap;
  if (c.fl & LA_GEOMETRIC)
    la.elWidth.e = c.width;
  else
    la.elWidth.l = c.cosmeticWidth;
  la.eMiterLimit = 10.75f;
  la.cstyle = static_cast<ULONG>(st.size());
  la.pstyle = st.empty() ? nullptr : st.data();
  la.elStyleState.l = 0x00030002;
  PATHOBJ* ppo = TestPath();
  BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0x0000FF, 0, nullptr, nullptr, nullptr);  // engine blue-low: blue
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlStrokePath(&dev_, ppo, nullptr, pxo, pbo, nullptr, &la, 0x0D0D));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> recs = Records();
  ASSERT_GE(recs.size(), 3u);
  const BYTE* p = recs[1].bytes;
  const LONG penSize = I32(p + 28);
  EXPECT_EQ(I32(p + 2), 1);   // stroke
  EXPECT_EQ(I32(p + 22), 1);  // fill mode of a stroke
  EXPECT_EQ(I32(p + 32), 0);  // no brush
  EXPECT_EQ(penSize, 32 + 4 * static_cast<LONG>(c.wantEntries.size()));
  const BYTE* pen = p + 36;
  EXPECT_EQ(U32(pen + 4), c.wantStyle);
  EXPECT_EQ(I32(pen + 8), (c.fl & LA_GEOMETRIC) ? 10 : 0);
  EXPECT_EQ(I32(pen + 12), c.wantWidth);
  EXPECT_EQ(U32(pen + 16), 0xFF0000u);  // record colour: red low
  EXPECT_EQ(I32(pen + 24), c.wantCount);
  EXPECT_EQ(I32(pen + 28), (c.fl & LA_GEOMETRIC) ? 0 : 0x00030002);
  for (size_t i = 0; i < c.wantEntries.size(); ++i) EXPECT_EQ(I32(pen + 32 + 4 * i), c.wantEntries[i]) << i;
  KLEngDeleteBrush(pbo);
  KLEngDeleteXform(pxo);
  EngDeletePath(ppo);
}

INSTANTIATE_TEST_SUITE_P(
    Pens, PenTest,
    ::testing::Values(
        PenCase{"GeometricSquareMiter", LA_GEOMETRIC, JOIN_MITER, ENDCAP_SQUARE, 3.0f, 0, {}, {},
                0x00012100u, 6, {}, 0},
        PenCase{"GeometricFlatBevelOddStyles", LA_GEOMETRIC | LA_STYLED, JOIN_BEVEL, ENDCAP_BUTT, 0.2f, 0,
                {1.0f, 2.5f, 0.1f}, {}, 0x00011207u, 1, {2, 5, 1, 2, 5, 1}, 6},
        PenCase{"GeometricRoundStartGap", LA_GEOMETRIC | LA_STARTGAP, JOIN_ROUND, ENDCAP_ROUND, 1.0f, 0,
                {4.0f, 1.0f}, {}, 0x80010007u, 2, {8, 2}, 2},
        PenCase{"CosmeticPlain", 0, 0, 0, 0.0f, 1, {}, {}, 0x0u, 1, {}, 0},
        PenCase{"CosmeticStyled", LA_STYLED, 0, 0, 0.0f, 1, {}, {3, 1, 2}, 0x7u, 1, {3, 1, 2, 3, 1, 2}, 6},
        PenCase{"CosmeticAlternateWritesNoEntries", LA_ALTERNATE, 0, 0, 0.0f, 1, {}, {1, 1, 1}, 0xFu, 1, {}, 6}),
    [](const ::testing::TestParamInfo<PenCase>& i) { return std::string(i.param.name); });

TEST_F(RecorderTest, BlackAndWhitePensAndPlainLines) {
  MakeDevice(false, JNLF_BLACK_WHITE);
  LINEATTRS la = {};
  la.elWidth.l = 1;
  PATHOBJ* ppo = TestPath();
  BRUSHOBJ* nearWhite = KLEngCreateBrush(&dev_, 0xFEFEFE, 0, nullptr, nullptr, nullptr);
  BRUSHOBJ* white = KLEngCreateBrush(&dev_, 0xFFFFFF, 0, nullptr, nullptr, nullptr);
  BRUSHOBJ* blue = KLEngCreateBrush(&dev_, 0x0000FF, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlStrokePath(&dev_, ppo, nullptr, nullptr, nearWhite, nullptr, &la, 0x0D0D));
  ASSERT_TRUE(JnlStrokePath(&dev_, ppo, nullptr, nullptr, white, nullptr, &la, 0x0D0D));
  // Lines are not in black and white: their grey.
  ASSERT_TRUE(JnlLineTo(&dev_, nullptr, nearWhite, 5, 6, 7, 8, nullptr, 0x0606));
  ASSERT_TRUE(JnlLineTo(&dev_, nullptr, blue, -1, -2, 3, 4, nullptr, 0x0D0D));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<ULONG> penColors;
  std::vector<klj::Record> lines;
  for (const auto& r : Records()) {
    if (r.kind == 0x0203) penColors.push_back(U32(r.bytes + 36 + 16));
    if (r.kind == 0x0401) lines.push_back(r);
  }
  EXPECT_EQ(penColors, (std::vector<ULONG>{0x000000u, 0xFFFFFFu}));
  ASSERT_EQ(lines.size(), 2u);
  // ShapeRecord of a line: header, two points, a solid cosmetic PenObj of width 1.
  const BYTE* l = lines[0].bytes;
  EXPECT_EQ(DumpRecord(lines[0]), "Shape 18 n=2 pen=32 brush=0 mix=0606");
  EXPECT_EQ(U16(l + 4), 1u);
  EXPECT_EQ(I32(l + 10), 0);
  EXPECT_EQ((std::vector<LONG>{I32(l + 24), I32(l + 28), I32(l + 32), I32(l + 36)}),
            (std::vector<LONG>{5, 6, 7, 8}));
  EXPECT_EQ(U32(l + 40 + 4), 0u);      // style word
  EXPECT_EQ(I32(l + 40 + 12), 1);      // width
  EXPECT_EQ(U32(l + 40 + 16), 0xFEFEFEu);
  // Pure blue (engine 0x0000FF) on a monochrome device: B = 255, g = 14 * 255 >> 7 = 27.
  EXPECT_EQ(U32(lines[1].bytes + 40 + 16), 0x1B1B1Bu);
  for (BRUSHOBJ* b : {nearWhite, white, blue}) KLEngDeleteBrush(b);
  EngDeletePath(ppo);
}

TEST_F(RecorderTest, APenThatCannotBeAllocatedWritesNothing) {
  LINEATTRS la = {};
  la.elWidth.l = 1;
  PATHOBJ* ppo = TestPath();
  BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(JnlStartPage(&dev_));
  const size_t before = ch_.All().size();
  KLTestFailAllocation(1);
  EXPECT_FALSE(JnlStrokePath(&dev_, ppo, nullptr, nullptr, pbo, nullptr, &la, 0x0D0D));
  KLTestFailAllocation(0);
  EXPECT_EQ(ch_.All().size(), before);
  KLEngDeleteBrush(pbo);
  EngDeletePath(ppo);
}

TEST_F(RecorderTest, AFailedWriteFailsTheHook) {
  BRUSHOBJ* pbo = KLEngCreateBrush(&dev_, 0, 0, nullptr, nullptr, nullptr);
  PATHOBJ* ppo = TestPath();
  ASSERT_TRUE(JnlStartPage(&dev_));
  // Only the path header is taken: the path data fails, and so does the call.
  ch_.writesLeft = 2;
  EXPECT_FALSE(JnlFillPath(&dev_, ppo, nullptr, pbo, nullptr, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_FALSE(JnlLineTo(&dev_, nullptr, pbo, 0, 0, 1, 1, nullptr, 0x0D0D));
  KLEngDeleteBrush(pbo);
  EngDeletePath(ppo);
}

}  // namespace
}  // namespace jnltest
