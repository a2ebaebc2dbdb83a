// Engine path drawing: fills of simple shapes against pixel counts worked out by
// hand (pixel centres on integer coordinates), alternate against winding, curves
// against the pixel centres inside the true circle, cosmetic and wide strokes, a wide stroke painted once
// under XOR, lines, and clipping.
#include <cmath>

#include "engdraw_test_util.h"

namespace {

using engtest::Bitmap;

PATHOBJ* Polygon(std::initializer_list<std::vector<POINTFIX>> figures, bool closed = true) {
  static std::vector<std::vector<POINTFIX>> keep;
  keep.assign(figures.begin(), figures.end());
  std::vector<PATHDATA> runs;
  for (auto& f : keep)
    runs.push_back({PD_BEGINSUBPATH | PD_ENDSUBPATH | (closed ? PD_CLOSEFIGURE : 0u), static_cast<ULONG>(f.size()),
                    f.data()});
  return KLEngCreatePath(runs.data(), static_cast<ULONG>(runs.size()));
}

POINTFIX P(double x, double y) { return {static_cast<FIX>(std::lround(x * 16)), static_cast<FIX>(std::lround(y * 16))}; }

LONG FillCount(PATHOBJ* path, FLONG mode, LONG size = 40) {
  Bitmap b(size, size, BMF_8BPP);
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  EXPECT_TRUE(EngFillPath(b.so(), path, nullptr, brush, nullptr, 0x0D0D, mode));
  KLEngDeleteBrush(brush);
  EngDeletePath(path);
  return b.Count(1);
}

TEST(EngFillPath, SimpleShapesCoverTheirHandCountedPixels) {
  EXPECT_EQ(FillCount(Polygon({{P(10, 10), P(20, 10), P(20, 20), P(10, 20)}}), FP_ALTERNATEMODE), 100);
  // Rows 0..9 of the right triangle hold 10, 9, ..., 1 pixel centres.
  EXPECT_EQ(FillCount(Polygon({{P(0, 0), P(10, 0), P(0, 10)}}), FP_ALTERNATEMODE), 55);
  // Centres (3..5, 3..4) lie inside a rectangle on half pixels.
  EXPECT_EQ(FillCount(Polygon({{P(2.5, 2.5), P(5.5, 2.5), P(5.5, 4.5), P(2.5, 4.5)}}), FP_ALTERNATEMODE), 6);
  // A centre on the left or top edge is in, on the right or bottom edge out.
  EXPECT_EQ(FillCount(Polygon({{P(3, 3), P(4, 3), P(4, 4), P(3, 4)}}), FP_WINDINGMODE), 1);
}

TEST(EngFillPath, AlternateAndWindingRulesDifferOnOverlaps) {
  auto same = [] { return Polygon({{P(0, 0), P(10, 0), P(10, 10), P(0, 10)}, {P(5, 5), P(15, 5), P(15, 15), P(5, 15)}}); };
  EXPECT_EQ(FillCount(same(), FP_ALTERNATEMODE), 150);
  EXPECT_EQ(FillCount(same(), FP_WINDINGMODE), 175);
  // Turned the other way the overlap winds to zero.
  auto opposite = [] {
    return Polygon({{P(0, 0), P(10, 0), P(10, 10), P(0, 10)}, {P(5, 5), P(5, 15), P(15, 15), P(15, 5)}});
  };
  EXPECT_EQ(FillCount(opposite(), FP_WINDINGMODE), 150);
}

TEST(EngFillPath, BezierCircleCoversTheCirclesArea) {
  // Four cubic quarter arcs of radius 12 around (20, 20).
  const double r = 12, k = 0.5522847498 * r, c = 20;
  std::vector<POINTFIX> pts = {P(c + r, c),     P(c + r, c + k), P(c + k, c + r), P(c, c + r),
                               P(c - k, c + r), P(c - r, c + k), P(c - r, c),     P(c - r, c - k),
                               P(c - k, c - r), P(c, c - r),     P(c + k, c - r), P(c + r, c - k),
                               P(c + r, c)};
  PATHDATA run = {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE | PD_BEZIERS, static_cast<ULONG>(pts.size()),
                  pts.data()};
  LONG n = FillCount(KLEngCreatePath(&run, 1), FP_ALTERNATEMODE);
  // Pixel centres inside the true circle, and those so near it that the curves'
  // approximation may take them either way.
  LONG inside = 0, near = 0;
  for (LONG y = 0; y < 40; ++y)
    for (LONG x = 0; x < 40; ++x) {
      double d = std::hypot(x - c, y - c);
      if (std::fabs(d - r) < 0.05) ++near;
      else if (d < r) ++inside;
    }
  EXPECT_GE(n, inside);
  EXPECT_LE(n, inside + near);
}

TEST(EngStrokePath, CosmeticSquareLeavesEachSegmentsLastPixelOut) {
  Bitmap b(20, 20, BMF_1BPP);
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  PATHOBJ* path = Polygon({{P(2, 2), P(12, 2), P(12, 12), P(2, 12)}});
  ASSERT_TRUE(EngStrokePath(b.so(), path, nullptr, nullptr, brush, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(b.Count(1), 40);
  // Styled every other pixel: half of them.
  Bitmap s(20, 20, BMF_1BPP);
  LINEATTRS la = {};
  la.fl = LA_ALTERNATE;
  ASSERT_TRUE(EngStrokePath(s.so(), path, nullptr, nullptr, brush, nullptr, &la, 0x0D0D));
  EXPECT_EQ(s.Count(1), 20);
  EngDeletePath(path);
  KLEngDeleteBrush(brush);
}

TEST(EngStrokePath, DashesRunOnAcrossSegmentsOffTheSurface) {
  // The same dashed path on a small surface and, moved, on one that holds it all.
  FLOAT_LONG dash[2];
  dash[0].l = 5;
  dash[1].l = 3;
  LINEATTRS la = {};
  la.cstyle = 2;
  la.pstyle = dash;
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  Bitmap small(16, 16, BMF_1BPP), big(100, 60, BMF_1BPP);
  PATHOBJ* off = Polygon({{P(-47, -10), P(-2, -10), P(14, 6)}}, false);  // 45 steps: not whole periods
  PATHOBJ* moved = Polygon({{P(13, 20), P(58, 20), P(74, 36)}}, false);
  ASSERT_TRUE(EngStrokePath(small.so(), off, nullptr, nullptr, brush, nullptr, &la, 0x0D0D));
  ASSERT_TRUE(EngStrokePath(big.so(), moved, nullptr, nullptr, brush, nullptr, &la, 0x0D0D));
  EXPECT_GT(small.Count(1), 1);
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(small.Get(x, y), big.Get(x + 60, y + 30)) << x << "," << y;
  // A figure far larger than the surface fills just the surface.
  PATHOBJ* huge = Polygon({{P(-3000000, -3000000), P(3000000, -3000000), P(0, 3000000)}});
  ASSERT_TRUE(EngFillPath(small.so(), huge, nullptr, brush, nullptr, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_EQ(small.Count(1), 16 * 16);
  EngDeletePath(huge);
  EngDeletePath(off);
  EngDeletePath(moved);
  KLEngDeleteBrush(brush);
}

TEST(EngStrokePath, WideLinesTakeWidthCapsAndPaintEachPixelOnce) {
  struct {
    ULONG cap;
    LONG want;
  } caps[] = {{ENDCAP_BUTT, 20 * 4}, {ENDCAP_SQUARE, 24 * 4}};
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  for (auto c : caps) {
    Bitmap b(40, 20, BMF_1BPP);
    LINEATTRS la = {};
    la.fl = LA_GEOMETRIC;
    la.iEndCap = c.cap;
    la.iJoin = JOIN_MITER;
    la.elWidth.e = 4.0f;
    la.eMiterLimit = 10.0f;
    PATHOBJ* path = Polygon({{P(5, 10), P(25, 10)}}, false);
    ASSERT_TRUE(EngStrokePath(b.so(), path, nullptr, nullptr, brush, nullptr, &la, 0x0D0D));
    EXPECT_EQ(b.Count(1), c.want) << "cap " << c.cap;
    EngDeletePath(path);
  }
  // Dashed: 10 drawn, 5 left out, scaled by the transform's 2.
  {
    Bitmap b(60, 20, BMF_1BPP);
    FLOAT_LONG dash[2];
    dash[0].e = 5.0f;
    dash[1].e = 2.5f;
    LINEATTRS la = {};
    la.fl = LA_GEOMETRIC;
    la.iEndCap = ENDCAP_BUTT;
    la.elWidth.e = 1.0f;
    la.cstyle = 2;
    la.pstyle = dash;
    XFORML twice = {2, 0, 0, 2, 0, 0};
    XFORMOBJ* xo = KLEngCreateXform(&twice);
    PATHOBJ* path = Polygon({{P(0, 10), P(40, 10)}}, false);
    ASSERT_TRUE(EngStrokePath(b.so(), path, nullptr, xo, brush, nullptr, &la, 0x0D0D));
    EXPECT_EQ(b.Count(1), 3 * 10 * 2);  // [0, 10), [15, 25), [30, 40), two rows each
    EXPECT_EQ(b.Get(12, 10), 0u);
    EXPECT_EQ(b.Get(15, 9), 1u);
    EngDeletePath(path);
    KLEngDeleteXform(xo);
  }
  // A sharp turn with round joins: XOR paints exactly what copying paints.
  for (ULONG join : {JOIN_ROUND, JOIN_BEVEL, JOIN_MITER}) {
    Bitmap copy(40, 40, BMF_1BPP), xr(40, 40, BMF_1BPP);
    LINEATTRS la = {};
    la.fl = LA_GEOMETRIC;
    la.iJoin = join;
    la.iEndCap = ENDCAP_ROUND;
    la.elWidth.e = 5.0f;
    la.eMiterLimit = 4.0f;
    PATHOBJ* path = Polygon({{P(5, 5), P(30, 20), P(5, 30), P(30, 33)}}, false);
    ASSERT_TRUE(EngStrokePath(copy.so(), path, nullptr, nullptr, brush, nullptr, &la, 0x0D0D));
    ASSERT_TRUE(EngStrokePath(xr.so(), path, nullptr, nullptr, brush, nullptr, &la, 0x0707));  // R2_XORPEN
    EXPECT_EQ(copy.Pixels(), xr.Pixels()) << "join " << join;
    EXPECT_GT(copy.Count(1), 4 * 70);
    EngDeletePath(path);
  }
  KLEngDeleteBrush(brush);
}

TEST(EngStrokeAndFillPath, FillsInsideThenStrokesTheEdge) {
  Bitmap b(20, 20, BMF_8BPP);
  BRUSHOBJ* fill = engtest::SolidBrush(4);
  BRUSHOBJ* pen = engtest::SolidBrush(9);
  PATHOBJ* path = Polygon({{P(2, 2), P(12, 2), P(12, 12), P(2, 12)}});
  ASSERT_TRUE(EngStrokeAndFillPath(b.so(), path, nullptr, nullptr, pen, nullptr, fill, nullptr, 0x0D0D, FP_WINDINGMODE));
  EXPECT_EQ(b.Count(9), 40);       // the cosmetic outline over the fill's edge
  EXPECT_EQ(b.Count(4), 100 - 19);  // the fill's 10 x 10 less its top row and left column
  EXPECT_EQ(b.Get(7, 7), 4u);
  EXPECT_EQ(b.Get(12, 12), 9u);    // the outline reaches the far corner the fill leaves out
  EngDeletePath(path);
  KLEngDeleteBrush(fill);
  KLEngDeleteBrush(pen);
}

TEST(EngLineTo, DrawsUpToTheEndPointAndHonoursTheClip) {
  Bitmap b(20, 20, BMF_8BPP);
  BRUSHOBJ* brush = engtest::SolidBrush(3);
  ASSERT_TRUE(EngLineTo(b.so(), nullptr, brush, 1, 1, 10, 1, nullptr, 0x0D0D));
  EXPECT_EQ(b.Count(3), 9);
  EXPECT_EQ(b.Get(10, 1), 0u);
  ASSERT_TRUE(EngLineTo(b.so(), nullptr, brush, 0, 5, 9, 14, nullptr, 0x0D0D));  // a diagonal
  EXPECT_EQ(b.Count(3), 18);
  EXPECT_EQ(b.Get(4, 9), 3u);
  RECTL keep[2] = {{0, 16, 5, 17}, {8, 16, 12, 17}};
  CLIPOBJ* clip = KLEngCreateClip(DC_COMPLEX, keep, 2, 0);
  ASSERT_TRUE(EngLineTo(b.so(), clip, brush, 0, 16, 19, 16, nullptr, 0x0D0D));
  EXPECT_EQ(b.Count(3), 18 + 5 + 4);
  KLEngDeleteClip(clip);
  KLEngDeleteBrush(brush);
}

TEST(EngFillPath, BadPathFailsClearly) {
  Bitmap b(4, 4, BMF_8BPP);
  PATHOBJ foreign = {0, 0};
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  SetLastError(0);
  EXPECT_FALSE(EngFillPath(b.so(), nullptr, nullptr, brush, nullptr, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(EngFillPath(nullptr, &foreign, nullptr, brush, nullptr, 0x0D0D, FP_ALTERNATEMODE));
  KLEngDeleteBrush(brush);
}

}  // namespace
