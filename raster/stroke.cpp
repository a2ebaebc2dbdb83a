// The stroker: IMMDStroke, the walk over the path's subpaths, the flattening of
// curves and arc pieces, segment quadrilaterals, dashing, and where joins and caps
// go. Subpaths whose box, widened by the pen, lies in the fixed range are stroked
// on the 16.16 grid; the others in floating point.
#include <cmath>
#include <cstdlib>

#include "immdapi.h"
#include "stroke.h"

namespace immd {

namespace {

bool BoxInFixed(const FloatBox& b, const FloatBox& pen) {
  return InFixedRange(double{b.xmin} + pen.xmin, double{b.ymin} + pen.ymin) &&
         InFixedRange(double{b.xmax} + pen.xmax, double{b.ymax} + pen.ymax);
}

void PenBox(const GState* gs, FloatBox* box) {
  const Matrix& m = gs->matrix;
  float hw = gs->hw;
  FPoint v[4] = {{hw, hw}, {-hw, -hw}, {hw, -hw}, {-hw, hw}};
  int n = m.cls == 0 ? 4 : 2;
  FPoint o;
  m.vector(&v[0], &o, &m);
  *box = {o.x, o.x, o.y, o.y};
  for (int i = 1; i < n; ++i) {
    m.vector(&v[i], &o, &m);
    box->xmin = std::fmin(box->xmin, o.x);
    box->xmax = std::fmax(box->xmax, o.x);
    box->ymin = std::fmin(box->ymin, o.y);
    box->ymax = std::fmax(box->ymax, o.y);
  }
}

// The user-space length of the device vector (dx, dy).
double UserLength(const StrokeState* ss, double dx, double dy, bool fixed) {
  const Matrix& m = ss->gs->matrix;
  if (m.unitScale) {
    if (fixed) {
      LONG a = static_cast<LONG>(dx * 65536.0), b = static_cast<LONG>(dy * 65536.0);
      return VectorLength(a, b) / 65536.0;
    }
    return std::hypot(dx, dy);
  }
  double q = double{m.E} * dx * dx - 2.0 * m.F * dx * dy + double{m.G} * dy * dy;
  return std::sqrt(q > 0 ? q : 0) / std::fabs(double{m.det});
}

// The quadrilateral of a segment from its end points and offset.
void SetCorners(StrokeSegment* seg) {
  double nx = seg->nx, ny = seg->ny;
  double q[8] = {seg->p0x + nx, seg->p0y + ny, seg->p1x + nx, seg->p1y + ny,
                 seg->p1x - nx, seg->p1y - ny, seg->p0x - nx, seg->p0y - ny};
  for (int i = 0; i < 8; ++i) seg->q[i] = q[i];
}

void SetupSegment(StrokeSegment* seg, double x0, double y0, double x1, double y1, bool fixed,
                  const StrokeState* ss) {
  const GState* gs = ss->gs;
  const Matrix& m = gs->matrix;
  seg->fixed = fixed ? 1 : 0;
  seg->p0x = x0;
  seg->p0y = y0;
  seg->p1x = x1;
  seg->p1y = y1;
  double dx = x1 - x0, dy = y1 - y0;
  double nx = 0, ny = 0;
  if (!ss->wide) {
    bool vertical = std::fabs(dy) > std::fabs(dx);
    seg->thin = static_cast<WORD>(vertical ? (dy > 0 ? 1 : 3) : (dx > 0 ? 2 : 4));
    if (vertical) {
      nx = 0.5;
    } else {
      ny = 0.5;
    }
  } else {
    seg->thin = 0;
    if (dx != 0 || dy != 0) {
      if (m.unitScale && fixed) {
        int64_t a = static_cast<int64_t>(dx * 65536.0), b = static_cast<int64_t>(dy * 65536.0);
        LONG len = VectorLength(static_cast<LONG>(a), static_cast<LONG>(b));
        if (len > 0) {
          nx = static_cast<double>(int64_t{gs->hwFixed} * b / len) / 65536.0;
          ny = static_cast<double>(-int64_t{gs->hwFixed} * a / len) / 65536.0;
        }
      } else if (m.unitScale) {
        double len = std::hypot(dx, dy);
        nx = gs->hw * dy / len;
        ny = -gs->hw * dx / len;
      } else {
        double E = m.E, F = m.F, G = m.G;
        double q = E * dx * dx - 2.0 * F * dx * dy + G * dy * dy;
        if (q > 0) {
          double k = gs->hw / std::sqrt(q);
          nx = k * (G * dy - F * dx);
          ny = k * (F * dy - E * dx);
        }
      }
      if (m.sign < 0) {
        nx = -nx;
        ny = -ny;
      }
    }
  }
  if (fixed) {
    nx = ToFixedGrid(nx);
    ny = ToFixedGrid(ny);
  }
  seg->nx = nx;
  seg->ny = ny;
  SetCorners(seg);
}

IMMDResult DrawQuad(const StrokeSegment& seg, StrokeState* ss) {
  if (seg.nx == 0 && seg.ny == 0) return IMMD_OK;
  return FillQuad(seg.q, seg.fixed != 0, ss);
}

// A drawn piece: its quadrilateral, and for thin lines the half-diamond at its end.
IMMDResult DrawPiece(const StrokeSegment& p, StrokeState* ss) {
  IMMDResult r = DrawQuad(p, ss);
  if (r == IMMD_OK && p.thin) r = ThinEnd(p.p1x, p.p1y, p.thin, ss);
  return r;
}

// ---- dashes ---------------------------------------------------------------------------

void TakeEntry(StrokeState* ss) {
  if (ss->dashIndex >= ss->dashCount) ss->dashIndex = 0;  // restart, on
  ss->dashOn = (ss->dashIndex & 1) == 0;
  ss->dashRemaining = ss->dashes[ss->dashIndex];
  ++ss->dashIndex;
}

// Whether the entry after the current one is on: with an odd count the last entry
// and the restarted first one are one dash.
bool NextOn(const StrokeState* ss) {
  LONG i = ss->dashIndex >= ss->dashCount ? 0 : ss->dashIndex;
  return (i & 1) == 0;
}

// Within a drawn dash at the current position: the dash goes on past it.
bool DashGoesOn(const StrokeState* ss) { return ss->dashOn && (ss->dashRemaining > 0 || NextOn(ss)); }

IMMDResult DashSegment(const StrokeSegment& seg, StrokeState* ss) {
  double dx = seg.p1x - seg.p0x, dy = seg.p1y - seg.p0y;
  double h = UserLength(ss, dx, dy, seg.fixed != 0);
  bool fixed = seg.fixed != 0;
  double pos = 0;
  // Inside a dash at the segment's start: it continues from the previous segment.
  bool inDash = ss->joining && !ss->first;
  bool atSubpathStart = ss->first;
  StrokeSegment piece;
  IMMDResult r = IMMD_OK;
  double px = seg.p0x, py = seg.p0y;
  if (!std::isfinite(h)) return DrawPiece(seg, ss);
  for (;;) {
    if (ss->dashRemaining <= 0) {
      if (ss->dashOn && inDash && !NextOn(ss)) inDash = false;
      TakeEntry(ss);
      if (!ss->dashOn) inDash = false;
    }
    double len = h - pos < ss->dashRemaining ? h - pos : ss->dashRemaining;
    double end = pos + len;
    double ex, ey;
    if (end >= h) {
      ex = seg.p1x;
      ey = seg.p1y;
    } else {
      ex = seg.p0x + dx * (end / h);
      ey = seg.p0y + dy * (end / h);
      if (fixed) {
        ex = ToFixedGrid(ex);
        ey = ToFixedGrid(ey);
      }
    }
    ss->dashRemaining -= len;
    if (end >= h) ss->dashRemaining = ss->dashRemaining > 0 ? ss->dashRemaining : 0;
    if (ss->dashOn) {
      piece = seg;
      piece.p0x = px;
      piece.p0y = py;
      piece.p1x = ex;
      piece.p1y = ey;
      SetCorners(&piece);
      r = DrawPiece(piece, ss);
      if (r != IMMD_OK) return r;
      if (ss->wide) {
        // The first dash of a closed subpath meets the last one: its start cap waits
        // for the end of the subpath.
        bool deferred = atSubpathStart && pos == 0 && ss->closedSubpath;
        if (!inDash && !deferred) r = DrawCap(piece, 0, ss);
        if (r != IMMD_OK) return r;
        if (ss->dashRemaining <= 0 && end < h && !NextOn(ss)) r = DrawCap(piece, 1, ss);
        if (r != IMMD_OK) return r;
      }
      inDash = true;
      ss->prevPiece = piece;
      ss->lastPieceOn = end >= h;
    } else {
      inDash = false;
      ss->lastPieceOn = false;
    }
    pos = end;
    px = ex;
    py = ey;
    if (pos >= h) break;
  }
  // A dash that ends exactly at the segment's end gets its end cap once it is known
  // whether it meets another (the first dash of a closed subpath).
  ss->pendingEndCap = ss->lastPieceOn && !DashGoesOn(ss);
  ss->joining = ss->lastPieceOn && DashGoesOn(ss);
  return IMMD_OK;
}

// ---- segments ---------------------------------------------------------------------------

IMMDResult Line(StrokeState* ss, double x, double y) {
  StrokeSegment seg;
  SetupSegment(&seg, ss->cx, ss->cy, x, y, ss->fixedMode, ss);
  bool zero = seg.p0x == seg.p1x && seg.p0y == seg.p1y;
  IMMDResult r = IMMD_OK;
  if (ss->first) {
    ss->firstSeg = seg;
  } else if (zero) {
    // A zero-length piece has no direction: the joins go on around it.
    return IMMD_OK;
  } else if (ss->firstSeg.p0x == ss->firstSeg.p1x && ss->firstSeg.p0y == ss->firstSeg.p1y && ss->segCount == 1) {
    ss->firstSeg = seg;
  } else if (ss->joining && ss->wide) {
    r = DrawJoin(ss->prevSeg, seg, ss);
    if (r != IMMD_OK) return r;
  }
  if (ss->pendingEndCap) {
    ss->pendingEndCap = false;
    if (ss->wide) r = DrawCap(ss->prevPiece, 1, ss);
    if (r != IMMD_OK) return r;
  }
  ss->prevSeg = seg;
  ++ss->segCount;
  if (ss->dashed) {
    r = DashSegment(seg, ss);
  } else {
    r = DrawPiece(seg, ss);
  }
  ss->first = false;
  ss->cx = seg.p1x;
  ss->cy = seg.p1y;
  return r;
}

IMMDResult CurveFixed(StrokeState* ss, const int64_t* p, bool depth, int64_t flat, int level) {
  if (depth) {
    int64_t ex = p[0] + p[6] - p[2] - p[4], ey = p[1] + p[7] - p[3] - p[5];
    if ((std::llabs(ex) + std::llabs(ey)) / 2 < flat || level >= 32)
      return Line(ss, static_cast<double>(p[6]) / 65536.0, static_cast<double>(p[7]) / 65536.0);
  }
  int64_t l[8], r[8];
  SplitCubic(p, l, r);
  IMMDResult res = CurveFixed(ss, l, true, flat, level + 1);
  if (res != IMMD_OK) return res;
  return CurveFixed(ss, r, true, flat, level + 1);
}

IMMDResult CurveFloat(StrokeState* ss, const double* p, int depth, double flat) {
  if (depth > 0) {
    double ex = p[0] + p[6] - p[2] - p[4], ey = p[1] + p[7] - p[3] - p[5];
    if ((std::fabs(ex) + std::fabs(ey)) * 0.5 < flat || depth >= 40 || !std::isfinite(ex + ey))
      return Line(ss, p[6], p[7]);
  }
  double l[8], r[8];
  SplitCubic(p, l, r);
  IMMDResult res = CurveFloat(ss, l, depth + 1, flat);
  if (res != IMMD_OK) return res;
  return CurveFloat(ss, r, depth + 1, flat);
}

IMMDResult Curve(StrokeState* ss, const double* c) {
  if (ss->fixedMode) {
    int64_t p[8] = {static_cast<int64_t>(ss->cx * 65536.0), static_cast<int64_t>(ss->cy * 65536.0)};
    for (int i = 0; i < 6; ++i) p[2 + i] = static_cast<int64_t>(ToFixedGrid(c[i]) * 65536.0);
    return CurveFixed(ss, p, false, ss->gs->flatnessFixed, 0);
  }
  double p[8] = {ss->cx, ss->cy, c[0], c[1], c[2], c[3], c[4], c[5]};
  return CurveFloat(ss, p, 0, ss->gs->flatness);
}

IMMDResult Arc(StrokeState* ss, const Segment* seg) {
  double ax = seg->p[0], ay = seg->p[1], bx = seg->p[2], by = seg->p[3], cx = seg->p[4], cy = seg->p[5];
  double ex = ss->cx + ax + bx + cx, ey = ss->cy + ay + by + cy;
  bool fixedArc = ss->fixedMode && ss->gs->matrix.unitScale;
  LONG n = fixedArc ? ArcSteps(seg->radius, seg->sweep, ss->gs->flatnessFixed) : -1;
  if (n == -1) {
    double c[6] = {ss->cx + cx * 0.33333334, ss->cy + cy * 0.33333334,
                   ss->cx + cx * 0.6666667 + bx * 0.33333334, ss->cy + cy * 0.6666667 + by * 0.33333334, ex, ey};
    return Curve(ss, c);
  }
  if (n <= 1) return Line(ss, ToFixedGrid(ex), ToFixedGrid(ey));
  // Forward differences in 16.16, the last step to the exact end.
  auto fx = [](double v) { return static_cast<int64_t>(v * 65536.0); };
  int64_t px = fx(ss->cx), py = fx(ss->cy);
  int64_t n2 = int64_t{n} * n, n3 = n2 * n;
  int64_t a1x = fx(ax) / n3, a1y = fx(ay) / n3, b1x = fx(bx) / n2, b1y = fx(by) / n2;
  int64_t c1x = fx(cx) / n, c1y = fx(cy) / n;
  int64_t d1x = a1x + b1x + c1x, d1y = a1y + b1y + c1y;
  int64_t d2x = 6 * a1x + 2 * b1x, d2y = 6 * a1y + 2 * b1y;
  int64_t d3x = 6 * a1x, d3y = 6 * a1y;
  for (LONG i = 0; i < n - 1; ++i) {
    px += d1x;
    py += d1y;
    IMMDResult r = Line(ss, static_cast<double>(px) / 65536.0, static_cast<double>(py) / 65536.0);
    if (r != IMMD_OK) return r;
    d1x += d2x;
    d1y += d2y;
    d2x += d3x;
    d2y += d3y;
  }
  return Line(ss, ToFixedGrid(ex), ToFixedGrid(ey));
}

// ---- subpaths -----------------------------------------------------------------------

void StartStrokeSubpath(StrokeState* ss, const Subpath* sp) {
  ss->first = true;
  ss->segCount = 0;
  ss->onAtStart = ss->dashed ? ss->dashOn : true;
  ss->closing = false;
  ss->closedSubpath = sp->closed != 0;
  ss->pendingEndCap = false;
  ss->lastPieceOn = false;
  ss->joining = !ss->dashed && ss->wide;
  ss->cx = ss->fixedMode ? ToFixedGrid(sp->sx) : sp->sx;
  ss->cy = ss->fixedMode ? ToFixedGrid(sp->sy) : sp->sy;
}

IMMDResult EndStrokeSubpath(StrokeState* ss, const Subpath* sp) {
  if (ss->first) return IMMD_OK;  // only the start point: nothing
  IMMDResult r = IMMD_OK;
  double sx = ss->fixedMode ? ToFixedGrid(sp->sx) : sp->sx;
  double sy = ss->fixedMode ? ToFixedGrid(sp->sy) : sp->sy;
  if (ss->closedSubpath) {
    // A closing segment shorter than an eighth of a pixel on both axes is left out.
    double ddx = std::floor(std::fabs(ss->cx - sx) * 8.0), ddy = std::floor(std::fabs(ss->cy - sy) * 8.0);
    if (ddx != 0 || ddy != 0) {
      ss->closing = true;
      r = Line(ss, sx, sy);
      if (r != IMMD_OK) return r;
    }
    if (!ss->wide) return IMMD_OK;
    if (!ss->dashed) return DrawJoin(ss->prevSeg, ss->firstSeg, ss);
    if (ss->onAtStart && ss->lastPieceOn) return DrawJoin(ss->prevSeg, ss->firstSeg, ss);
    if (ss->lastPieceOn) r = DrawCap(ss->prevPiece, 1, ss);
    if (r == IMMD_OK && ss->onAtStart) r = DrawCap(ss->firstSeg, 0, ss);
    return r;
  }
  if (!ss->wide) return IMMD_OK;
  if (!ss->dashed) {
    r = DrawCap(ss->firstSeg, 0, ss);
    if (r == IMMD_OK) r = DrawCap(ss->prevSeg, 1, ss);
    return r;
  }
  if (ss->lastPieceOn) r = DrawCap(ss->prevPiece, 1, ss);
  return r;
}

}  // namespace

IMMDResult StrokePath(GState* gs, Page* page) {
  StrokeState ss{};
  ss.gs = gs;
  ss.page = page;
  ss.wide = double{gs->hw} * gs->matrix.scale >= 0.5;
  PenBox(gs, &ss.penBox);
  ss.dashed = gs->dashCount >= 1 && gs->dashes;
  // A pattern must walk forwards: a negative entry, or none above zero, would stall
  // or reverse the piece loop (the setter refuses both; this holds whatever road).
  if (ss.dashed) {
    bool positive = false;
    for (LONG i = 0; i < gs->dashCount; ++i) {
      if (!(gs->dashes[i] >= 0)) ss.dashed = false;
      if (gs->dashes[i] > 0) positive = true;
    }
    if (!positive) ss.dashed = false;
  }
  ss.dashCount = gs->dashCount;
  ss.dashes = gs->dashes;
  if (gs->cap == 1 || gs->join == 0) PrepareRoundPen(&ss);
  ss.fixedForms = gs->hwFixed >= 0 && gs->miterFixed >= 0 && gs->flatnessFixed > 0 && gs->hwMiterFixed >= 0 &&
                  (!ss.dashed || gs->dashesFixed);
  const Path& path = gs->path;
  ss.fixedAll = ss.fixedForms && BoxInFixed(path.box, ss.penBox);
  page->scan.orientation = page->roundingOrientation;
  for (const Subpath* sp = path.firstWalk ? path.firstWalk : path.firstOwn; sp; sp = sp->next) {
    if (!sp->firstWalk || (sp->next && sp->next->firstWalk == sp->firstWalk)) continue;
    if (ss.dashed) {
      ss.dashIndex = gs->dashNext;
      ss.dashOn = gs->dashOn != 0;
      ss.dashRemaining = gs->dashRemaining;
    }
    ss.fixedMode = ss.fixedAll || (ss.fixedForms && BoxInFixed(sp->box, ss.penBox));
    StartStrokeSubpath(&ss, sp);
    IMMDResult r = IMMD_OK;
    for (const Segment* seg = sp->firstWalk; seg && r == IMMD_OK; seg = seg->next) {
      switch (seg->kind) {
        case IMMD_SEG_LINE: {
          double x = seg->p[0], y = seg->p[1];
          if (ss.fixedMode) {
            x = ToFixedGrid(x);
            y = ToFixedGrid(y);
          }
          r = Line(&ss, x, y);
          break;
        }
        case IMMD_SEG_CURVE: {
          double c[6];
          for (int i = 0; i < 6; ++i) c[i] = seg->p[i];
          r = Curve(&ss, c);
          break;
        }
        case IMMD_SEG_ARC: r = Arc(&ss, seg); break;
        default: break;
      }
    }
    if (r == IMMD_OK) r = EndStrokeSubpath(&ss, sp);
    if (r != IMMD_OK) {
      ResetScan(&page->scan);
      return r;
    }
  }
  return IMMD_OK;
}

}  // namespace immd

using namespace immd;

// Draws the outline of the current path with the state's line attributes. 0 without
// a path; 0xFF01 when memory runs out (the path is discarded, what was drawn stays).
IMMDResult IMMDStroke(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (!st->path.last) return IMMD_OK;
  SetupStroke(st, page);
  bool useUnion = UnionRop(page->setup.rop);
  IMMDResult r = IMMD_OK;
  if (page->setup.rop != 0xAA && page->roundingOrientation != -1 && st->clip.current) r = StrokePath(st, page);
  if (r != IMMD_OK) {
    DiscardPath(&st->path, page);
  } else {
    FinishPathUse(st, page, IMMD_OK);
  }
  IMMDResult f = useUnion ? EmitSpanUnion(page) : FlushSpans(page);
  return r != IMMD_OK ? r : f;
}
