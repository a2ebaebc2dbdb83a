// What lies between and beyond a stroke's quadrilaterals: joins (round, bevel,
// miter), caps (round, square), the half-diamonds at the ends of thin segments, the
// convex-polygon fill they share, and the integer vector length.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stroke.h"

namespace immd {

LONG VectorLength(LONG a, LONG b) {
  // Magnitudes as unsigned: |INT_MIN| is 2^31.
  uint32_t ua = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  uint32_t ub = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  auto clamp = [](uint64_t v) { return static_cast<LONG>(v > 0x7FFFFFFFu ? 0x7FFFFFFFu : v); };
  if (ua == 0) return clamp(ub);
  if (ub == 0) return clamp(ua);
  if (ua == ub) return clamp((uint64_t{ua} * 92682u) >> 16);
  uint32_t ux = ua > ub ? ua : ub, uy = ua > ub ? ub : ua;
  int k = 0;
  if (ux & 0xE0000000u) {
    // Bits 29 to 31: scaled down, so the steps' growth by the gain stays in 31 bits.
    ux >>= 2;
    uy >>= 2;
    k = -2;
  } else {
    while (!(ux & 0x10000000u)) {
      ux <<= 1;
      uy <<= 1;
      ++k;
    }
  }
  int32_t x = static_cast<int32_t>(ux), y = static_cast<int32_t>(uy);
  for (int i = 0; i < 16; ++i) {
    int32_t xs = x >> i, ys = y >> i;
    if (y >= 0) {
      x += ys;
      y -= xs;
    } else {
      x -= ys;
      y += xs;
    }
  }
  // The undoing of the scale and the gain run unsigned: x times 4 leaves 31 bits for
  // vectors of the fixed range.
  uint64_t v = static_cast<uint32_t>(x);
  if (k > 0) {
    v = (v + (uint64_t{1} << (k - 1))) >> k;
  } else if (k == -2) {
    v <<= 2;
  }
  uint64_t result = (((v & 0xFFFF) * 39797u) >> 16) + (v >> 16) * 39797u;
  return clamp(result);
}

int TurnSide(double p0x, double p0y, double jx, double jy, double p2x, double p2y, SHORT sign) {
  double x = (jx - p0x) * (p2y - jy) - (jy - p0y) * (p2x - jx);
  if (sign < 0) x = -x;
  if (x > 0) return 2;
  if (x < 0) return 1;
  return 0;
}

bool MiterWithinLimit(double tipLength, double hwMiter) { return !(tipLength > hwMiter); }

IMMDResult FillConvex(const double* xy, int n, bool fixed, StrokeState* ss) {
  double xmin = xy[0], xmax = xy[0], ymin = xy[1], ymax = xy[1];
  for (int i = 1; i < n; ++i) {
    xmin = std::fmin(xmin, xy[2 * i]);
    xmax = std::fmax(xmax, xy[2 * i]);
    ymin = std::fmin(ymin, xy[2 * i + 1]);
    ymax = std::fmax(ymax, xy[2 * i + 1]);
  }
  const ClipRegionData& clip = ss->gs->clip;
  if (xmax < clip.fbox[0] || xmin > clip.fbox[1] || ymax < clip.fbox[2] || ymin > clip.fbox[3]) return IMMD_OK;
  Scan* s = &ss->page->scan;
  bool inFixed = fixed && InFixedRange(xmin, ymin) && InFixedRange(xmax, ymax);
  IMMDResult r = IMMD_OK;
  for (int i = 0; i < n && r == IMMD_OK; ++i) {
    int j = (i + 1) % n;
    if (inFixed) {
      r = AddEdgeFixed(static_cast<LONG>(xy[2 * i] * 65536.0), static_cast<LONG>(xy[2 * i + 1] * 65536.0),
                       static_cast<LONG>(xy[2 * j] * 65536.0), static_cast<LONG>(xy[2 * j + 1] * 65536.0), s);
    } else {
      r = AddClippedLine(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], s);
    }
  }
  if (r != IMMD_OK) {
    ResetScan(s);
    return r;
  }
  CloseFigure(s);
  return FillEdgesEvenOdd(&clip, 0, s);
}

IMMDResult FillQuad(const double* q, bool fixed, StrokeState* ss) {
  double xmin = std::fmin(std::fmin(q[0], q[2]), std::fmin(q[4], q[6]));
  double xmax = std::fmax(std::fmax(q[0], q[2]), std::fmax(q[4], q[6]));
  double ymin = std::fmin(std::fmin(q[1], q[3]), std::fmin(q[5], q[7]));
  double ymax = std::fmax(std::fmax(q[1], q[3]), std::fmax(q[5], q[7]));
  const ClipRegionData& clip = ss->gs->clip;
  if (xmax < clip.fbox[0] || xmin > clip.fbox[1] || ymax < clip.fbox[2] || ymin > clip.fbox[3]) return IMMD_OK;
  if (!InFixedRange(xmin, ymin) || !InFixedRange(xmax, ymax)) return FillConvex(q, 4, fixed, ss);
  // In the fixed range, float corners are truncated onto the 16.16 grid as well.
  POINT c[4];
  for (int i = 0; i < 4; ++i)
    c[i] = {static_cast<LONG>(q[2 * i] * 65536.0), static_cast<LONG>(q[2 * i + 1] * 65536.0)};
  return FillParallelogram(c, 0, &clip, &ss->page->scan);
}

namespace {

bool BothFixed(const StrokeSegment& a, const StrokeSegment& b) { return a.fixed && b.fixed; }

double Eighths(double v) { return std::trunc(v * 8.0) / 8.0; }

}  // namespace

IMMDResult DrawJoin(const StrokeSegment& a, const StrokeSegment& b, StrokeState* ss) {
  const GState* gs = ss->gs;
  if (gs->join == 0) return RoundPenDot(a, 1, ss);
  double jx = a.p1x, jy = a.p1y;
  int side = TurnSide(a.p0x, a.p0y, jx, jy, b.p1x, b.p1y, gs->matrix.sign);
  if (side == 0) return IMMD_OK;
  bool fixed = BothFixed(a, b);
  // The outer corners: Q4 of the second and Q3 of the first on side 1, Q2 of the
  // first and Q1 of the second on side 2.
  double o1x = side == 1 ? b.q[6] : a.q[2], o1y = side == 1 ? b.q[7] : a.q[3];
  double o2x = side == 1 ? a.q[4] : b.q[0], o2y = side == 1 ? a.q[5] : b.q[1];
  if (gs->join == 1) {
    double tri[6] = {jx, jy, o1x, o1y, o2x, o2y};
    return FillConvex(tri, 3, fixed, ss);
  }
  // Miter: the tip where the two offset lines meet, found in user space.
  // Offsets shorter than an eighth of a pixel on both axes have no direction to
  // meet in. The tip itself is found from the offsets as they are: rounded ones
  // differ in length, and at sharp corners that moves the tip far off.
  if ((Eighths(a.nx) == 0 && Eighths(a.ny) == 0) || (Eighths(b.nx) == 0 && Eighths(b.ny) == 0)) return IMMD_OK;
  double n1x = a.nx, n1y = a.ny, n2x = b.nx, n2y = b.ny;
  const Matrix& m = gs->matrix;
  double u1x = m.inv[0] * n1x + m.inv[2] * n1y, u1y = m.inv[1] * n1x + m.inv[3] * n1y;
  double u2x = m.inv[0] * n2x + m.inv[2] * n2y, u2y = m.inv[1] * n2x + m.inv[3] * n2y;
  double k, l = u1y + u2y;
  if (l != 0) {
    k = (u1x - u2x) / l;
  } else {
    l = u1x + u2x;
    if (l == 0) return IMMD_OK;
    k = (u2y - u1y) / l;
  }
  double tx = u1x - u1y * k, ty = u1y + u1x * k;
  double len = (tx != 0 && ty != 0) ? std::hypot(tx, ty) : std::fabs(tx + ty);
  if (!MiterWithinLimit(len, static_cast<double>(gs->hwMiter))) {
    double tri[6] = {jx, jy, o1x, o1y, o2x, o2y};
    return FillConvex(tri, 3, fixed, ss);
  }
  double dtx = m.m11 * tx + m.m21 * ty, dty = m.m12 * tx + m.m22 * ty;
  if (side == 1) {
    dtx = -dtx;
    dty = -dty;
  }
  double tipx = jx + dtx, tipy = jy + dty;
  if (fixed) {
    tipx = ToFixedGrid(tipx);
    tipy = ToFixedGrid(tipy);
  }
  double quad[8] = {jx, jy, o1x, o1y, tipx, tipy, o2x, o2y};
  return FillConvex(quad, 4, fixed, ss);
}

IMMDResult DrawCap(const StrokeSegment& seg, int end, StrokeState* ss) {
  const GState* gs = ss->gs;
  if (gs->cap == 0) return IMMD_OK;
  if (gs->cap == 1) return RoundPenDot(seg, end, ss);
  if (seg.nx == 0 && seg.ny == 0) return IMMD_OK;
  // The extension runs away from the segment whatever the determinant's sign (the
  // offset is negated for a mirroring matrix).
  double s = gs->matrix.sign < 0 ? -1.0 : 1.0;
  double ex = seg.ny * s, ey = -seg.nx * s;
  const double* q = seg.q;
  double quad[8];
  if (end == 0) {
    double v[8] = {q[0] + ex, q[1] + ey, q[0], q[1], q[6], q[7], q[6] + ex, q[7] + ey};
    std::copy(v, v + 8, quad);
  } else {
    double v[8] = {q[2], q[3], q[2] - ex, q[3] - ey, q[4] - ex, q[5] - ey, q[4], q[5]};
    std::copy(v, v + 8, quad);
  }
  return FillQuad(quad, seg.fixed != 0, ss);
}

IMMDResult ThinEnd(double x, double y, int cls, StrokeState* ss) {
  double t[6];
  switch (cls) {
    case 1: t[0] = x, t[1] = y - 0.5, t[2] = x - 0.5, t[3] = y, t[4] = x + 0.5, t[5] = y; break;
    case 2: t[0] = x, t[1] = y - 0.5, t[2] = x - 0.5, t[3] = y, t[4] = x, t[5] = y + 0.5; break;
    case 3: t[0] = x - 0.5, t[1] = y, t[2] = x, t[3] = y + 0.5, t[4] = x + 0.5, t[5] = y; break;
    case 4: t[0] = x, t[1] = y - 0.5, t[2] = x, t[3] = y + 0.5, t[4] = x + 0.5, t[5] = y; break;
    default: return IMMD_OK;
  }
  return FillConvex(t, 3, true, ss);
}

}  // namespace immd
