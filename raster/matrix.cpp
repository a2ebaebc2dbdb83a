// The current transformation matrix: classification by exact comparison, the
// inverse and metric, the point and vector transforms chosen by class, and
// IMMDSetMatrix / IMMDSetScale, the first quarter turn of which fixes the page's
// rounding orientation.
#include <cmath>

#include "immdapi.h"
#include "rasterint.h"

namespace immd {

namespace {

// Points are row vectors: x' = m11 * x + m21 * y + dx and y' = m12 * x + m22 * y + dy. Each
// variant is that formula with the terms its class fixes at 0, 1 or -1 left out. The braces build
// the whole result before it is stored, so i and o may be the same point.
void PtIdentity(const FPoint* i, FPoint* o, const Matrix* m) { *o = {i->x + m->dx, i->y + m->dy}; }
void PtHalfTurn(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->dx - i->x, m->dy - i->y}; }
void PtScale(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->m11 * i->x + m->dx, m->m22 * i->y + m->dy}; }
// Class -3, m12 = 1 and m21 = -1: with dx = 10 and dy = 0 the point (3, 4) goes to (6, 3).
void PtTurnA(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->dx - i->y, m->dy + i->x}; }
void PtTurnB(const FPoint* i, FPoint* o, const Matrix* m) { *o = {i->y + m->dx, m->dy - i->x}; }
void PtSwap(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->m21 * i->y + m->dx, m->m12 * i->x + m->dy}; }
void PtGeneral(const FPoint* i, FPoint* o, const Matrix* m) {
  *o = {m->m11 * i->x + m->m21 * i->y + m->dx, m->m12 * i->x + m->m22 * i->y + m->dy};
}

// Vectors are differences between points, so these variants leave dx and dy out.
void VcIdentity(const FPoint* i, FPoint* o, const Matrix*) { *o = *i; }
void VcHalfTurn(const FPoint* i, FPoint* o, const Matrix*) { *o = {-i->x, -i->y}; }
void VcScale(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->m11 * i->x, m->m22 * i->y}; }
void VcTurnA(const FPoint* i, FPoint* o, const Matrix*) { *o = {-i->y, i->x}; }
void VcTurnB(const FPoint* i, FPoint* o, const Matrix*) { *o = {i->y, -i->x}; }
void VcSwap(const FPoint* i, FPoint* o, const Matrix* m) { *o = {m->m21 * i->y, m->m12 * i->x}; }
void VcGeneral(const FPoint* i, FPoint* o, const Matrix* m) {
  *o = {m->m11 * i->x + m->m21 * i->y, m->m12 * i->x + m->m22 * i->y};
}

struct ClassRow {
  LONG cls;
  Transform point, vector;
};
// The general row must stay at index 3, since RowOf falls back to it by position.
constexpr ClassRow kClasses[] = {
    {3, PtIdentity, VcIdentity}, {2, PtHalfTurn, VcHalfTurn}, {1, PtScale, VcScale}, {0, PtGeneral, VcGeneral},
    {-1, PtSwap, VcSwap},        {-2, PtTurnB, VcTurnB},      {-3, PtTurnA, VcTurnA},
};

const ClassRow& RowOf(LONG cls) {
  for (const ClassRow& r : kClasses)
    if (r.cls == cls) return r;
  // The general pair uses all the coefficients, so it gives right results for a matrix of whatever
  // class.
  return kClasses[3];
}

}  // namespace

// The sign tells the shape: positive for a diagonal matrix, negative for one that swaps the axes,
// 0 for the rest. The comparisons are exact, so a factor a hair off 1 gives class 1, which costs
// multiplications but stays correct. A mirror such as (1, 0, 0, -1) is also class 1.
LONG ClassOf(float m11, float m12, float m21, float m22) {
  if (m12 == 0 && m21 == 0) {
    if (m11 == 1 && m22 == 1) return 3;
    if (m11 == -1 && m22 == -1) return 2;
    return 1;
  }
  if (m11 == 0 && m22 == 0) {
    if (m12 == 1 && m21 == -1) return -3;
    if (m12 == -1 && m21 == 1) return -2;
    return -1;
  }
  return 0;
}

// Derives everything else from the six numbers and det, which the caller must have set, with det
// not 0 because the inverse divides by it.
void CompleteMatrix(Matrix* m) {
  m->cls = ClassOf(m->m11, m->m12, m->m21, m->m22);
  m->sign = m->det < 0 ? -1 : 1;
  const ClassRow& row = RowOf(m->cls);
  m->point = row.point;
  m->vector = row.vector;
  float* i = m->inv;
  for (int k = 0; k < 6; ++k) i[k] = 0;
  float d = m->det;
  // Class 0 passes both this test and the next and gets all four inverse factors; the other
  // classes get just the pair that is not zero. For (0, 2, -2, 0) det is 4, and the inverse is (0,
  // -0.5, 0.5, 0).
  if (m->cls >= 0) {
    i[0] = m->m22 / d;
    i[3] = m->m11 / d;
  }
  if (m->cls <= 0) {
    i[1] = -m->m12 / d;
    i[2] = -m->m21 / d;
  }
  if (m->dx != 0 || m->dy != 0) {
    // The offset is taken back through the inverse factors, so these must be ready first. Scale 2
    // with dx = 10 gives 0.5 and -5.
    i[4] = -(m->dx * i[0] + m->dy * i[2]);
    i[5] = -(m->dy * i[3] + m->dx * i[1]);
  }
  // E and G are the squared lengths of the coefficient pairs that make y' and x', and F is their
  // dot product. The special cases are the default formulas with the zero terms dropped. unitScale
  // is 1 just for the four pure turns; a mirror gets 0 although its E and G are 1.
  switch (m->cls) {
    case 3:
    case 2:
    case -3:
    case -2:
      m->E = m->G = 1;
      m->F = 0;
      m->unitScale = 1;
      break;
    case 1:
      m->E = m->m22 * m->m22;
      m->F = 0;
      m->G = m->m11 * m->m11;
      m->unitScale = 0;
      break;
    case -1:
      m->E = m->m12 * m->m12;
      m->F = 0;
      m->G = m->m21 * m->m21;
      m->unitScale = 0;
      break;
    default:
      m->E = m->m12 * m->m12 + m->m22 * m->m22;
      m->F = m->m21 * m->m22 + m->m11 * m->m12;
      m->G = m->m11 * m->m11 + m->m21 * m->m21;
      m->unitScale = 0;
      break;
  }
}

void IdentityMatrix(Matrix* m) {
  *m = Matrix{};
  m->m11 = m->m22 = 1;
  m->det = 1;
  m->scale = 1;
  CompleteMatrix(m);
}

namespace {

// Installs a complete matrix block in the current state and keeps its class.
void Install(const Matrix& m, GState* state, Page* page) {
  // The page holds its own copy of the class, so the two must be written together.
  state->matrix = m;
  page->matrixClass = static_cast<SHORT>(m.cls);
}

// The caller passes det because each entry computes it differently. The checks come before *m is
// written, and callers install the result only on success, so a refused matrix leaves the current
// one in force.
IMMDResult Build(const float f[6], float det, float scale, Matrix* m) {
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(f[k])) return IMMD_ERR_PARAM;
  if (det == 0 || !std::isfinite(det)) return IMMD_ERR_PARAM;
  *m = Matrix{};
  m->m11 = f[0];
  m->m12 = f[1];
  m->m21 = f[2];
  m->m22 = f[3];
  m->dx = f[4];
  m->dy = f[5];
  m->det = det;
  m->scale = scale;
  CompleteMatrix(m);
  return IMMD_OK;
}

}  // namespace

// Unlike IMMDSetMatrix, this leaves the page's rounding orientation alone, even for a pure turn.
IMMDResult SetMatrixFloat(const float f[6], float scale, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* state = TopState(h);
  if (!page || !state || !f) return IMMD_ERR_PARAM;
  Matrix m;
  IMMDResult r = Build(f, f[0] * f[3] - f[1] * f[2], scale, &m);
  if (r != IMMD_OK) return r;
  Install(m, state, page);
  return IMMD_OK;
}

}  // namespace immd

using namespace immd;

// Sets the current matrix (m11, m12, m21, m22, dx, dy). IMMD_ERR_PARAM for a
// singular matrix. The page's first quarter-turn matrix fixes its orientation.
IMMDResult IMMDSetMatrix(const LONG* mi, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* state = TopState(h);
  if (!page || !state || !mi) return IMMD_ERR_PARAM;
  // 64-bit products: (65536, 0, 0, 65536) must not wrap to a singular matrix.
  int64_t det = static_cast<int64_t>(mi[0]) * mi[3] - static_cast<int64_t>(mi[1]) * mi[2];
  if (det == 0) return IMMD_ERR_PARAM;
  float f[6];
  for (int k = 0; k < 6; ++k) f[k] = static_cast<float>(mi[k]);
  Matrix m;
  // The scale field is carried over from the old matrix, although its factors are replaced.
  IMMDResult r = Build(f, static_cast<float>(det), state->matrix.scale, &m);
  if (r != IMMD_OK) return r;
  Install(m, state, page);
  // Scaled, mirrored and skewed matrices leave the orientation at -1, so a later pure turn can
  // still fix it. (0, 1, -1, 0) is class -3 and gives orientation 1.
  if (page->roundingOrientation == -1) {
    switch (m.cls) {
      case 3: page->roundingOrientation = 0; break;
      case -3: page->roundingOrientation = 1; break;
      case 2: page->roundingOrientation = 2; break;
      case -2: page->roundingOrientation = 3; break;
      default: break;
    }
    // The matrix is already installed at this point and stays so even if OrientationFixed returns
    // an error.
    if (page->roundingOrientation != -1) return OrientationFixed(state, page);
  }
  return IMMD_OK;
}

// Scales the current matrix's four factors by s (compounding); the scale factor
// field keeps the last s. IMMD_ERR_PARAM for 0, a non-finite factor, or a result
// that is no longer finite or invertible.
IMMDResult IMMDSetScale(float s, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* state = TopState(h);
  if (!page || !state) return IMMD_ERR_PARAM;
  if (s == 0 || !std::isfinite(s)) return IMMD_ERR_PARAM;
  const Matrix& c = state->matrix;
  // The offset is not scaled, and det grows by s twice because each of its products holds two
  // factors. Scaling the identity by 2 and then 3 leaves factors of 6, det 36 and a scale field of
  // 3.
  float f[6] = {c.m11 * s, c.m12 * s, c.m21 * s, c.m22 * s, c.dx, c.dy};
  Matrix m;
  IMMDResult r = Build(f, c.det * s * s, s, &m);
  if (r != IMMD_OK) return r;
  // s * s is positive, so even a negative s keeps the sign of det. c refers to the state's own
  // matrix, which Install overwrites, so it has to be read before that.
  SHORT sign = c.sign;
  m.sign = sign;
  Install(m, state, page);
  state->lastScale = s;
  return IMMD_OK;
}
