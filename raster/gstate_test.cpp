// Graphics states and matrices: the class table, inverse and metric, the page
// orientation fixed by the first quarter turn, scaling, line attributes and the
// dash start state, and the stack.
#include <cmath>

#include "rastertest.h"

namespace {

using rastertest::RasterTest;
using namespace immd;

// One table row: the six coefficients handed to IMMDSetMatrix, followed by what the state and the
// page must hold afterwards.
struct MatrixCase {
  LONG m[6];
  LONG cls;
  float E, F, G;
  // 1 in the rows whose nonzero coefficients, translation aside, are 1 or -1.
  WORD unitScale;
  FPoint p10_20;  // where (10, 20) lands
  // -1 while the page's orientation is still open, otherwise 0 to 3 for the quarter turn that
  // fixed it.
  LONG orientation;
};

// GoogleTest finds this by argument-dependent lookup and prints the coefficients when a row fails,
// so it must stay in the namespace of MatrixCase.
void PrintTo(const MatrixCase& c, std::ostream* os) {
  for (LONG v : c.m) *os << v << " ";
}

class MatrixClasses : public RasterTest, public ::testing::WithParamInterface<MatrixCase> {};

// Runs once per table row on a freshly opened page, so the orientation seen is the one this single
// matrix leaves behind.
TEST_P(MatrixClasses, ClassMetricTransformsAndOrientation) {
  const MatrixCase& c = GetParam();
  Open(100, 100, 16, 0);
  ASSERT_EQ(IMMDSetMatrix(c.m, h_), IMMD_OK);
  const Matrix& m = state()->matrix;
  EXPECT_EQ(m.cls, c.cls);
  EXPECT_EQ(page()->matrixClass, c.cls);
  EXPECT_FLOAT_EQ(m.E, c.E);
  EXPECT_FLOAT_EQ(m.F, c.F);
  EXPECT_FLOAT_EQ(m.G, c.G);
  EXPECT_EQ(m.unitScale, c.unitScale);
  FPoint in{10, 20}, out;
  m.point(&in, &out, &m);
  EXPECT_FLOAT_EQ(out.x, c.p10_20.x);
  EXPECT_FLOAT_EQ(out.y, c.p10_20.y);
  // The general formula agrees with the transform chosen by class.
  EXPECT_FLOAT_EQ(out.x, c.m[0] * 10.0f + c.m[2] * 20.0f + c.m[4]);
  EXPECT_FLOAT_EQ(out.y, c.m[1] * 10.0f + c.m[3] * 20.0f + c.m[5]);
  // A vector takes the same transform without the translation: for {0, 1, -1, 0, 100, 200} the
  // point lands on (80, 210) and the vector on (-20, 10).
  FPoint v;
  m.vector(&in, &v, &m);
  EXPECT_FLOAT_EQ(v.x, out.x - c.m[4]);
  EXPECT_FLOAT_EQ(v.y, out.y - c.m[5]);
  // The inverse takes the point back.
  const float* i = m.inv;
  // A tolerance is needed because the inverse holds rounded floats.
  EXPECT_NEAR(i[0] * out.x + i[2] * out.y + i[4], 10.0f, 1e-3);
  EXPECT_NEAR(i[1] * out.x + i[3] * out.y + i[5], 20.0f, 1e-3);
  EXPECT_EQ(page()->roundingOrientation, c.orientation);
  // The expected sign comes from the integer determinant, formed in 64 bits: {1, 2, 3, 4} gives 4
  // - 6 = -2 and so -1.
  EXPECT_EQ(m.sign, (int64_t(c.m[0]) * c.m[3] - int64_t(c.m[1]) * c.m[2]) < 0 ? -1 : 1);
}

// Covers the classes from 3 down to -3, one row each. The rows of class 1, 0 and -1 are no quarter
// turns and leave the orientation at -1.
INSTANTIATE_TEST_SUITE_P(
    Table, MatrixClasses,
    ::testing::Values(MatrixCase{{1, 0, 0, 1, 5, 7}, 3, 1, 0, 1, 1, {15, 27}, 0},
                      MatrixCase{{-1, 0, 0, -1, 5, 7}, 2, 1, 0, 1, 1, {-5, -13}, 2},
                      MatrixCase{{2, 0, 0, 3, 0, 0}, 1, 9, 0, 4, 0, {20, 60}, -1},
                      MatrixCase{{0, 1, -1, 0, 100, 200}, -3, 1, 0, 1, 1, {80, 210}, 1},
                      MatrixCase{{0, -1, 1, 0, 100, 200}, -2, 1, 0, 1, 1, {120, 190}, 3},
                      MatrixCase{{0, 2, 3, 0, 0, 0}, -1, 4, 0, 9, 0, {60, 20}, -1},
                      MatrixCase{{1, 2, 3, 4, 1, 1}, 0, 20, 14, 10, 0, {71, 101}, -1}));

// The scaling first shows that a matrix which is no quarter turn leaves the choice open for a
// later one.
TEST_F(RasterTest, OnlyThePagesFirstQuarterTurnFixesItsOrientation) {
  Open(100, 100, 16, 0);
  LONG scale[6] = {2, 0, 0, 3, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(scale, h_), IMMD_OK);
  EXPECT_EQ(page()->roundingOrientation, -1);
  LONG turn[6] = {0, 1, -1, 0, 100, 200};
  ASSERT_EQ(IMMDSetMatrix(turn, h_), IMMD_OK);
  EXPECT_EQ(page()->roundingOrientation, 1);
  // On a fresh page this would give orientation 0, as in the table; here the earlier turn has
  // already settled it.
  LONG id[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  EXPECT_EQ(page()->roundingOrientation, 1);
  ASSERT_EQ(Close(), IMMD_OK);
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  EXPECT_EQ(page()->roundingOrientation, -1);  // the identity of a new page fixes nothing
}

// 65536 squared is 2 to the 32nd, a power of two that a float holds exactly, so the comparison is
// sound.
TEST_F(RasterTest, DeterminantIsFormedInSixtyFourBits) {
  Open(100, 100, 16, 0);
  LONG big[6] = {65536, 0, 0, 65536, 0, 0};  // 32-bit products wrap to 0
  ASSERT_EQ(IMMDSetMatrix(big, h_), IMMD_OK);
  EXPECT_FLOAT_EQ(state()->matrix.det, 4294967296.0f);
  // The determinant is 2 * 2 - 4 * 1 = 0. The call must fail and leave the previous matrix, with
  // its m11 of 65536, in place.
  LONG singular[6] = {2, 4, 1, 2, 9, 9};
  EXPECT_EQ(IMMDSetMatrix(singular, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(state()->matrix.m11, 65536.0f);
}

// Two factors of 2 multiply the matrix to 4 and its determinant to 16, while scale and lastScale
// hold the last factor, 2.
TEST_F(RasterTest, ScaleCompoundsWhileTheFieldKeepsTheLastFactor) {
  Open(100, 100, 16, 0);
  ASSERT_EQ(IMMDSetScale(2.0f, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetScale(2.0f, h_), IMMD_OK);
  const Matrix& m = state()->matrix;
  EXPECT_EQ(m.m11, 4.0f);
  EXPECT_EQ(m.m22, 4.0f);
  EXPECT_EQ(m.det, 16.0f);
  EXPECT_EQ(m.scale, 2.0f);
  EXPECT_EQ(m.cls, 1);
  EXPECT_EQ(state()->lastScale, 2.0f);
  EXPECT_EQ(page()->roundingOrientation, -1);
  LONG t[6] = {0, 1, -1, 0, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(t, h_), IMMD_OK);
  EXPECT_EQ(state()->matrix.scale, 2.0f);  // kept by the new matrix
  // 1e30 squared no longer fits the determinant's float.
  for (float bad : {0.0f, NAN, INFINITY, -INFINITY, 1e30f}) EXPECT_EQ(IMMDSetScale(bad, h_), IMMD_ERR_PARAM) << bad;
  // Still the value set by t, so none of the refused factors touched the matrix.
  EXPECT_EQ(state()->matrix.m12, 1.0f);
}

TEST_F(RasterTest, LineWidthAndMiterKeepTheirFixedForms) {
  Open(100, 100, 16, 0);
  // Half of 33000 is 16500, above the fixed-point limit of 16383, so both fixed forms turn into
  // -1.
  ASSERT_EQ(IMMDSetLineWidth(33000, h_), IMMD_OK);
  EXPECT_EQ(state()->hw, 16500.0f);
  EXPECT_EQ(state()->hwFixed, -1);
  EXPECT_EQ(state()->hwMiterFixed, -1);
  ASSERT_EQ(IMMDSetLineWidth(3, h_), IMMD_OK);
  EXPECT_EQ(state()->hwFixed, 0x18000);
  EXPECT_EQ(state()->hwMiter, 15.0f);
  EXPECT_EQ(state()->hwMiterFixed, 0xF0000);
  // Half width 1.5 times the new limit 2 gives 3: the product follows a change of either factor.
  ASSERT_EQ(IMMDSetMiterLimit(2, h_), IMMD_OK);
  EXPECT_EQ(state()->miterFixed, 0x20000);
  EXPECT_EQ(state()->hwMiter, 3.0f);
  // Each of these is one step outside its accepted range.
  EXPECT_EQ(IMMDSetLineWidth(-1, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetMiterLimit(0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLineCap(3, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLineJoin(3, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLogicalFunc(256, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLogicalFunc2(256, h_), IMMD_ERR_PARAM);
  ASSERT_EQ(IMMDSetLineCap(2, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetLineJoin(0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetLogicalFunc(0x88, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetLogicalFunc2(0xCC, h_), IMMD_OK);
  // Two different colours, so that writing the wrong field would show.
  DWORD red = 0x0000FF, blue = 0xFF0000;
  ASSERT_EQ(IMMDSetColor(&red, 0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetColor(&blue, 1, h_), IMMD_OK);
  // Called after the colours are set: the check below that background is still blue shows that
  // this touches imageTransparency alone.
  ASSERT_EQ(IMMDSetBackground(0, h_), IMMD_OK);
  EXPECT_EQ(state()->cap, 2);
  EXPECT_EQ(state()->join, 0);
  EXPECT_EQ(state()->rop, 0x88u);
  EXPECT_EQ(state()->rop2, 0xCCu);
  EXPECT_EQ(state()->foreground, red);
  EXPECT_EQ(state()->background, blue);
  EXPECT_EQ(state()->imageTransparency, 0);
}

// Dash lengths and offset, then the start state expected from them; fixedFlag 0 means a length is
// too large for fixed point.
struct DashCase {
  std::vector<LONG> d;
  DWORD offset;
  WORD next, on;
  float remaining;
  WORD fixedFlag;
};

void PrintTo(const DashCase& c, std::ostream* os) {
  for (LONG v : c.d) *os << v << " ";
  *os << "@" << c.offset;
}

class DashStarts : public RasterTest, public ::testing::WithParamInterface<DashCase> {};

TEST_P(DashStarts, OffsetGivesTheStartState) {
  const DashCase& c = GetParam();
  Open(100, 100, 16, 0);
  ASSERT_EQ(IMMDSetLineDash(c.d.data(), static_cast<WORD>(c.d.size()), c.offset, h_), IMMD_OK);
  GState* s = state();
  EXPECT_EQ(s->dashCount, c.d.size());
  EXPECT_EQ(s->dashNext, c.next);
  EXPECT_EQ(s->dashOn, c.on);
  EXPECT_EQ(s->dashRemaining, c.remaining);
  EXPECT_EQ(s->dashFixedFlag, c.fixedFlag);
  if (c.fixedFlag) {
    ASSERT_NE(s->dashesFixed, nullptr);
    EXPECT_EQ(s->dashesFixed[0], c.d[0] << 16);
    EXPECT_EQ(s->dashRemainingFixed, static_cast<LONG>(c.remaining * 65536));
  } else {
    EXPECT_EQ(s->dashesFixed, nullptr);
  }
}

// Offset 35 into {10, 20, 30} lies 5 into the third dash, leaving 25 with next wrapped to 0. {0,
// 4} shows a zero length being stepped over, and 20000 has no fixed form.
INSTANTIATE_TEST_SUITE_P(Table, DashStarts,
                         ::testing::Values(DashCase{{10, 5}, 0, 0, 1, 0, 1}, DashCase{{10, 5}, 12, 0, 0, 3, 1},
                                           DashCase{{10, 5}, 3, 1, 1, 7, 1},
                                           DashCase{{10, 20, 30}, 35, 0, 1, 25, 1},
                                           DashCase{{10, 20, 30}, 60 * 1000 + 10, 2, 0, 20, 1},
                                           DashCase{{0, 4}, 1, 0, 0, 3, 1},
                                           DashCase{{20000, 5}, 20003, 0, 0, 2, 0}));

// {5, -5} also sums to 0, which would divide by zero in the offset reduction; the refusal has to
// come before that. Nothing is stored by the refused calls.
TEST_F(RasterTest, UnusableDashArraysAreRefused) {
  Open(100, 100, 16, 0);
  LONG minus[2] = {5, -5}, zeros[2] = {0, 0};
  EXPECT_EQ(IMMDSetLineDash(minus, 2, 3, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLineDash(zeros, 2, 0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLineDash(nullptr, 2, 0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(state()->dashCount, 0);
  EXPECT_EQ(IMMDSetLineDash(nullptr, 0, 0, h_), IMMD_OK);  // solid stays solid
}

// The pointer comparison shows that equal lengths are not reallocated, though the start position
// changes from offset 15 back to 0.
TEST_F(RasterTest, TheSameDashesKeepTheirArraysAndRestart) {
  Open(100, 100, 16, 0);
  LONG d[3] = {10, 20, 30};
  ASSERT_EQ(IMMDSetLineDash(d, 3, 15, h_), IMMD_OK);
  float* arrays = state()->dashes;
  EXPECT_EQ(state()->dashNext, 2);
  ASSERT_EQ(IMMDSetLineDash(d, 3, 0, h_), IMMD_OK);
  EXPECT_EQ(state()->dashes, arrays);
  EXPECT_EQ(state()->dashNext, 0);
  EXPECT_EQ(state()->dashOn, 1);
  EXPECT_EQ(state()->dashRemaining, 0.0f);
  ASSERT_EQ(IMMDSetLineDash(nullptr, 0, 0, h_), IMMD_OK);
  EXPECT_EQ(state()->dashes, nullptr);
  EXPECT_EQ(state()->dashCount, 0);
}

// Reading the first state's arrays again after each pop would expose a copy that had freed what it
// merely shared.
TEST_F(RasterTest, OnlyTheStateThatMadeTheDashesFreesThem) {
  Open(100, 100, 16, 0);
  LONG d[2] = {4, 4};
  ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
  float* own = state()->dashes;
  ASSERT_EQ(IMMDPushGState(h_), IMMD_OK);
  EXPECT_EQ(state()->dashes, own);
  EXPECT_EQ(state()->depth, 1);
  LONG e[2] = {7, 1};
  ASSERT_EQ(IMMDSetLineDash(e, 2, 0, h_), IMMD_OK);  // the copy's new arrays; the shared ones stay
  ASSERT_EQ(IMMDPopGState(h_), IMMD_OK);
  EXPECT_EQ(state()->dashes, own);
  EXPECT_EQ(state()->dashes[0], 4.0f);
  ASSERT_EQ(IMMDPushGState(h_), IMMD_OK);
  ASSERT_EQ(IMMDPopGState(h_), IMMD_OK);  // a copy that never changed them frees nothing
  EXPECT_EQ(state()->dashes[1], 4.0f);
}

// The first state has no link to go back to, so popping it is an error and it stays in place.
TEST_F(RasterTest, PopRestoresAndStopsAtTheFirstState) {
  Open(100, 100, 16, 0);
  EXPECT_EQ(IMMDPopGState(h_), IMMD_ERR_GSTATE);
  ASSERT_EQ(IMMDPushGState(h_), IMMD_OK);
  ASSERT_EQ(IMMDSetLineWidth(8, h_), IMMD_OK);
  LONG m[6] = {2, 0, 0, 2, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  ASSERT_EQ(IMMDPopGState(h_), IMMD_OK);
  EXPECT_EQ(state()->hw, 0.5f);
  EXPECT_EQ(state()->matrix.cls, 3);
  // Makes the push's allocation fail; 0 switches this off again. The link checked afterwards shows
  // that no half-made state reached the stack.
  KLTestFailAllocation(1);
  EXPECT_EQ(IMMDPushGState(h_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_EQ(state()->link, nullptr);
}

// IMMDInit makes an instance without a page, so there is no current state for these calls to work
// on.
TEST_F(RasterTest, StateCallsNeedAnOpenPage) {
  h_ = IMMDInit(100, 100, 16, 600, 0);
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  DWORD c = 0;
  EXPECT_EQ(IMMDSetMatrix(m, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetScale(2, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetLineWidth(1, h_), IMMD_ERR_PARAM);
  // Clearing dashes that are already solid succeeds on an open page; here the missing state is
  // refused first.
  EXPECT_EQ(IMMDSetLineDash(nullptr, 0, 0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetColor(&c, 0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDPushGState(h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDPopGState(h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDMoveTo(1, 1, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDNewPath(h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDFill(0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetScreen(nullptr, 1, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDMoveTo(1, 1, nullptr), IMMD_ERR_PARAM);
}

}  // namespace
