// Shapes added to the current path: elliptic arcs joined to the current point,
// ellipses, pies, chords, rectangles and rounded rectangles. Arcs are quarter-turn
// Bezier pieces built from device vectors; under a unit-scale matrix they are kept
// as arc pieces for the step-table flattening. Sums of box coordinates are formed
// in 64 bits, so boxes near the ends of the 32-bit range do not wrap.
#include <cmath>
#include <cstdlib>

#include "immdapi.h"
#include "rasterint.h"

namespace immd {

namespace {

constexpr double kKappa = 0.5522848;
constexpr double kInvKappa = 1.8106601;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;

struct ArcParams {
  double cx, cy, rx, ry;
  double start, end;  // degrees
  int direction;      // 0 towards smaller angles, 1 towards larger
};

// Returns the ellipse parameter, not the plain direction: the angle t for which (a cos t, b sin t)
// lies on the ray (dx, dy). Axis and diagonal directions are answered exactly first, so that full
// quarters leave no remainder later. A zero vector gives 90.
double ArcAngle(double a, double b, double dx, double dy) {
  if (dx == 0) return dy >= 0 ? 90 : 270;
  if (dy == 0) return dx > 0 ? 0 : 180;
  if (std::fabs(dx) == std::fabs(dy) && a == b) {
    if (dx > 0 && dy > 0) return 45;
    if (dx < 0 && dy >= 0) return 135;
    if (dx < 0 && dy < 0) return 225;
    return 315;
  }
  if (a == b) {
    double t = std::atan2(dy, dx) * kRadToDeg;
    return t < 0 ? t + 360 : t;
  }
  // With a = 100, b = 50 and the ray (-80, -40) the quotient is 1, so th is 45 degrees; dx < 0
  // adds a half turn and the result is 225.
  double th = std::atan((a * dy) / (b * dx));
  if (dx < 0) return (th + kPi) * kRadToDeg;
  if (dy < 0) return (th + 2 * kPi) * kRadToDeg;
  return th * kRadToDeg;
}

void BoxParams(LONG left, LONG top, LONG right, LONG bottom, ArcParams* p) {
  p->cx = static_cast<double>(int64_t{left} + right) * 0.5;
  p->cy = static_cast<double>(int64_t{top} + bottom) * 0.5;
  // The radii keep their sign: left = 100 and right = 40 give cx = 70 and rx = -30, so cx + rx is
  // still the side passed as right.
  p->rx = static_cast<double>(int64_t{right} - left) * 0.5;
  p->ry = static_cast<double>(int64_t{bottom} - top) * 0.5;
}

void ArcSetup(const IMMDArc* arc, ArcParams* p) {
  BoxParams(arc->left, arc->top, arc->right, arc->bottom, p);
  p->start = ArcAngle(p->rx, p->ry, arc->startX - p->cx, arc->startY - p->cy);
  p->end = ArcAngle(p->rx, p->ry, arc->endX - p->cx, arc->endY - p->cy);
  p->direction = 0;
}

FPoint Vec(const Matrix& m, double x, double y) {
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, out;
  m.vector(&in, &out, &m);
  return out;
}

FPoint Pt(const Matrix& m, double x, double y) {
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, out;
  m.point(&in, &out, &m);
  return out;
}

IMMDResult AddPiece(FPoint s, FPoint p1, FPoint p2, FPoint e, bool arcKind, double r, LONG sweep, Subpath* sp,
                    Page* page) {
  if (!arcKind) {
    FPoint pts[3] = {p1, p2, e};
    return AddCurveSegment(pts, sp, page);
  }
  auto* seg = static_cast<Segment*>(PathPoolAlloc(kArcBytes, page));
  if (!seg) return IMMD_ERR_MEMORY;
  seg->kind = IMMD_SEG_ARC;
  // P(t) = P0 + c t + b t^2 + a t^3.
  seg->p[4] = 3 * (p1.x - s.x);
  // The coefficients are relative to s, which is not stored: a + b + c equals e - s, so a reader
  // has to carry the previous end point along.
  seg->p[5] = 3 * (p1.y - s.y);
  seg->p[2] = 3 * (s.x - 2 * p1.x + p2.x);
  seg->p[3] = 3 * (s.y - 2 * p1.y + p2.y);
  seg->p[0] = e.x - s.x + 3 * (p1.x - p2.x);
  seg->p[1] = e.y - s.y + 3 * (p1.y - p2.y);
  // 16.16 fixed point: radius 30 becomes 1966080. From 32768 up the value would not fit in 32
  // bits, so it is clamped before the cast.
  double rf = r * 65536.0;
  seg->radius = static_cast<LONG>(rf > 2147483647.0 ? 2147483647.0 : rf < -2147483647.0 ? -2147483647.0 : rf);
  seg->sweep = sweep;
  AppendSegment(seg, sp);
  // A Bezier piece stays inside the hull of its control points, so the box covers the curve but
  // may be larger than it.
  Grow(&sp->box, p1.x, p1.y);
  Grow(&sp->box, p2.x, p2.y);
  Grow(&sp->box, e.x, e.y);
  return IMMD_OK;
}

// The circle arc of radius p.rx from P0 (user units) under matrix m; *endOut is the
// device end point.
IMMDResult ArcCircle(const ArcParams& p, double p0x, double p0y, const Matrix& m, Subpath* sp, FPoint* endOut,
                     Page* page) {
  // The sweep is measured in the direction of travel: from 0 to 225 towards smaller angles is
  // first -225, then 135. Equal angles give 0 and so no piece, not a full turn.
  double sweep = p.direction == 1 ? p.end - p.start : p.start - p.end;
  while (sweep < 0) sweep += 360;
  // Rounded down to tenths: 90.04 becomes 90.0, one quarter without a remainder, and the arc then
  // ends on the quarter point rather than at p.end.
  sweep = std::floor(sweep * 10.0) / 10.0;
  int n = static_cast<int>(sweep / 90.0);
  if (n > 4) n = 4;
  double rem = sweep - 90.0 * n;
  double r = p.rx;
  double vx = p0x - p.cx, vy = p0y - p.cy;
  // w is the radius vector v turned a quarter in the direction of travel. From v = (r, 0)
  // direction 1 gives (0, r) and direction 0 gives (0, -r).
  double wx = p.direction == 0 ? vy : -vy, wy = p.direction == 0 ? -vx : vx;
  FPoint v = Vec(m, vx, vy), w = Vec(m, wx, wy);
  FPoint t = Vec(m, kKappa * wx, kKappa * wy), u = Vec(m, kKappa * vx, kKappa * vy);
  FPoint c = Pt(m, p.cx, p.cy);
  FPoint S{c.x + v.x, c.y + v.y};
  bool arcKind = m.unitScale != 0;
  for (int i = 0; i < n; ++i) {
    FPoint E{c.x + w.x, c.y + w.y};
    FPoint P1{S.x + t.x, S.y + t.y}, P2{E.x + u.x, E.y + u.y};
    IMMDResult res = AddPiece(S, P1, P2, E, arcKind, r, 0x5A0000, sp, page);
    if (res != IMMD_OK) return res;
    // The next quarter needs no matrix work: v becomes w, w becomes -v, and the control vectors
    // turn with them. The fourth quarter ends on the first v again, so a full circle closes
    // exactly.
    FPoint nv = w, nw{-v.x, -v.y}, nt{-u.x, -u.y}, nu = t;
    v = nv;
    w = nw;
    t = nt;
    u = nu;
    S = E;
  }
  if (rem != 0) {
    // The end vector is on the circle being drawn: radius r on both axes.
    double ea = p.end * kDegToRad;
    double ex = r * std::cos(ea), ey = r * std::sin(ea);
    double h = rem * 0.5 * kDegToRad;
    // h is half the remaining angle in radians. For rem = 30 this gives k of about 0.1755, and
    // towards 90 it approaches kKappa. The test on rem keeps the sine from being 0.
    double k = 4 * (1 - std::cos(h)) / (3 * std::sin(h));
    double ux = p.direction == 1 ? k * ey : -k * ey, uy = p.direction == 1 ? -k * ex : k * ex;
    FPoint tt{static_cast<float>(t.x * k * kInvKappa), static_cast<float>(t.y * k * kInvKappa)};
    FPoint uu = Vec(m, ux, uy), ee = Vec(m, ex, ey);
    FPoint E{c.x + ee.x, c.y + ee.y};
    FPoint P1{S.x + tt.x, S.y + tt.y}, P2{E.x + uu.x, E.y + uu.y};
    IMMDResult res = AddPiece(S, P1, P2, E, arcKind, r, static_cast<LONG>(rem * 65536.0), sp, page);
    if (res != IMMD_OK) return res;
    S = E;
  }
  *endOut = S;
  return IMMD_OK;
}

// An elliptic arc is a circle arc under a matrix squeezed along one axis.
IMMDResult ArcEllipse(const ArcParams& p, double p0x, double p0y, const Matrix& m, Subpath* sp, FPoint* endOut,
                      Page* page) {
  Matrix c = m;
  ArcParams q = p;
  // For positive radii the longer axis becomes the circle's radius. With rx = 100 and ry = 50, s
  // is 0.5: the second matrix row is halved while cy and p0y double, so device points stay in
  // place and the angles still hold.
  if (p.rx > p.ry) {
    double s = p.ry / p.rx;
    c.m21 = static_cast<float>(c.m21 * s);
    c.m22 = static_cast<float>(c.m22 * s);
    q.ry = q.rx;
    q.cy = p.cy / s;
    p0y /= s;
  } else {
    double s = p.rx / p.ry;
    c.m11 = static_cast<float>(c.m11 * s);
    c.m12 = static_cast<float>(c.m12 * s);
    q.rx = q.ry;
    q.cx = p.cx / s;
    p0x /= s;
  }
  c.det = c.m11 * c.m22 - c.m12 * c.m21;
  // A flattened matrix adds no piece but still succeeds, and *endOut is not written. A caller that
  // uses the end point must set it beforehand, as IMMDArcTo does.
  if (c.det == 0 || !std::isfinite(c.det)) return IMMD_OK;
  CompleteMatrix(&c);
  return ArcCircle(q, p0x, p0y, c, sp, endOut, page);
}

// Keeps zero radii away from the divisions in ArcAngle and ArcEllipse; the callers then report
// success and add nothing.
bool EmptyBox(LONG left, LONG top, LONG right, LONG bottom) { return left == right || top == bottom; }

// A shape's undo: a carved subpath is released with all its pieces, pieces added
// to a continued subpath are cut off and released.
struct ShapeUndo {
  Subpath* sub;
  bool fresh;
  Segment* last;
  Segment* lastNext;
  Segment* firstOwn;
  Segment* firstWalk;
  FloatBox box;
  void* mark;
};

void Undo(const ShapeUndo& u, Page* page) {
  // A fresh subpath is not in the path yet, so releasing it is enough. A continued one must get
  // its links and box back before the records behind them go.
  if (!u.fresh) {
    u.sub->last = u.last;
    u.sub->firstOwn = u.firstOwn;
    u.sub->firstWalk = u.firstWalk;
    if (u.last) u.last->next = u.lastNext;
    u.sub->box = u.box;
  }
  if (u.mark) PathPoolRelease(u.mark, page);
}

// The first record the shape carved in a continued subpath.
void MarkFirst(ShapeUndo* u, const Subpath* sp) {
  if (u->mark || u->fresh) return;
  u->mark = u->last ? static_cast<void*>(u->last->next) : static_cast<void*>(sp->firstOwn);
}

IMMDResult AddLine(FPoint p, Subpath* sp, Page* page, ShapeUndo* u) {
  IMMDResult r = AddLineSegment(p.x, p.y, sp, page);
  if (r == IMMD_OK) MarkFirst(u, sp);
  return r;
}

IMMDResult AddArc(const ArcParams& p, double p0x, double p0y, const Matrix& m, Subpath* sp, FPoint* end, Page* page,
                  ShapeUndo* u) {
  Segment* before = sp->last;
  IMMDResult r = p.rx == p.ry ? ArcCircle(p, p0x, p0y, m, sp, end, page) : ArcEllipse(p, p0x, p0y, m, sp, end, page);
  // An arc can fail after some of its pieces were linked, so the mark depends on whether last
  // moved, not on r.
  if (sp->last != before) MarkFirst(u, sp);
  return r;
}

// A new closed figure: carve the subpath, build it, append it.
template <typename Build>
IMMDResult NewFigure(GState* st, Page* page, FPoint start, bool closed, Build build) {
  Subpath* sp = NewSubpath(page);
  if (!sp) return IMMD_ERR_MEMORY;
  StartSubpath(start.x, start.y, sp);
  ShapeUndo u{sp, true, nullptr, nullptr, nullptr, nullptr, {}, sp};
  FPoint current = start;
  // The path is not touched until build has succeeded, so a failure leaves the path and its
  // current point as they were.
  IMMDResult r = build(sp, &u, &current);
  if (r != IMMD_OK) {
    Undo(u, page);
    return r;
  }
  if (closed) sp->closed = 1;
  AppendSubpath(&st->path, sp);
  st->path.cx = current.x;
  st->path.cy = current.y;
  return IMMD_OK;
}

}  // namespace

}  // namespace immd

using namespace immd;

IMMDResult IMMDArcTo(const IMMDArc* arc, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !arc) return IMMD_ERR_PARAM;
  if (EmptyBox(arc->left, arc->top, arc->right, arc->bottom)) return IMMD_OK;
  ArcParams p;
  ArcSetup(arc, &p);
  const Matrix& m = st->matrix;
  double a = p.start * kDegToRad;
  double p0x = p.cx + p.rx * std::cos(a), p0y = p.cy + p.ry * std::sin(a);
  FPoint S = Pt(m, p0x, p0y);
  Path* path = &st->path;
  Subpath* cur = path->last;
  // Without a path the arc opens a subpath at its own start; after a closed one it opens a subpath
  // at the current point; otherwise it continues the open one.
  bool fresh = !cur || cur->closed;
  Subpath* sp = cur;
  ShapeUndo u{};
  if (fresh) {
    sp = NewSubpath(page);
    if (!sp) return IMMD_ERR_MEMORY;
    StartSubpath(cur ? path->cx : S.x, cur ? path->cy : S.y, sp);
    u = {sp, true, nullptr, nullptr, nullptr, nullptr, {}, sp};
  } else {
    u = {sp, false, sp->last, sp->last ? sp->last->next : nullptr, sp->firstOwn, sp->firstWalk, sp->box, nullptr};
  }
  IMMDResult r = IMMD_OK;
  // The joining line is left out when the new subpath already begins at S, or when the current
  // point equals S exactly.
  if (cur && (path->cx != S.x || path->cy != S.y)) r = AddLine(S, sp, page, &u);
  FPoint end = S;
  if (r == IMMD_OK) r = AddArc(p, p0x, p0y, m, sp, &end, page, &u);
  if (r != IMMD_OK) {
    Undo(u, page);
    return r;
  }
  if (fresh) {
    AppendSubpath(path, sp);
  } else {
    // sp is already in the path's list, so just the path's box has to take in what the pieces
    // added.
    GrowBox(&path->box, sp->box);
  }
  path->cx = end.x;
  path->cy = end.y;
  return IMMD_OK;
}

IMMDResult IMMDEllipsePath(const LONG* box, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !box) return IMMD_ERR_PARAM;
  if (EmptyBox(box[0], box[1], box[2], box[3])) return IMMD_OK;
  ArcParams p;
  BoxParams(box[0], box[1], box[2], box[3], &p);
  p.start = 0;
  // 360 and not 0, because equal angles would mean an empty sweep; this gives four quarters.
  p.end = 360;
  p.direction = 1;
  const Matrix& m = st->matrix;
  double p0x = p.cx + p.rx, p0y = p.cy;
  FPoint S = Pt(m, p0x, p0y);
  return NewFigure(st, page, S, true, [&](Subpath* sp, ShapeUndo* u, FPoint* cur) {
    FPoint end;
    IMMDResult r = AddArc(p, p0x, p0y, m, sp, &end, page, u);
    *cur = S;
    return r;
  });
}

namespace {

IMMDResult Pie(const IMMDArc* arc, bool toCentre, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !arc) return IMMD_ERR_PARAM;
  if (EmptyBox(arc->left, arc->top, arc->right, arc->bottom)) return IMMD_OK;
  ArcParams p;
  ArcSetup(arc, &p);
  const Matrix& m = st->matrix;
  double a = p.start * kDegToRad;
  double p0x = p.cx + p.rx * std::cos(a), p0y = p.cy + p.ry * std::sin(a);
  FPoint S = Pt(m, p0x, p0y);
  return NewFigure(st, page, S, true, [&](Subpath* sp, ShapeUndo* u, FPoint* cur) {
    FPoint end;
    IMMDResult r = AddArc(p, p0x, p0y, m, sp, &end, page, u);
    // The edge from the centre back to S is not added as a line; the closed flag stands for it.
    if (r == IMMD_OK && toCentre) r = AddLine(Pt(m, p.cx, p.cy), sp, page, u);
    *cur = S;
    return r;
  });
}

}  // namespace

IMMDResult IMMDFanPath(const IMMDArc* arc, IMMDHandle h) { return Pie(arc, true, h); }
IMMDResult IMMDBowPath(const IMMDArc* arc, IMMDHandle h) { return Pie(arc, false, h); }

IMMDResult IMMDRectPath(LONG x, LONG y, LONG w, LONG hh, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (w == 0 || hh == 0) return IMMD_ERR_PARAM;
  const Matrix& m = st->matrix;
  FPoint s = Pt(m, x, y);
  // The corners are the start plus the width and height vectors: no sum of user
  // coordinates is formed.
  double wx = double{m.m11} * w, wy = double{m.m12} * w, hx = double{m.m21} * hh, hy = double{m.m22} * hh;
  // The sign of cls selects which pair of entries is dropped, so that the sides come out exactly
  // parallel to the device axes.
  if (m.cls > 0) {
    wy = hx = 0;
  } else if (m.cls < 0) {
    wx = hy = 0;
  }
  auto at = [&](double ax, double ay) { return FPoint{static_cast<float>(s.x + ax), static_cast<float>(s.y + ay)}; };
  // Three lines are enough, since closing the figure gives the fourth side. With x = 10 and w =
  // -30 under a unit matrix, the first line runs to x = -20.
  return NewFigure(st, page, s, true, [&](Subpath* sp, ShapeUndo* u, FPoint* cur) {
    IMMDResult r = AddLine(at(wx, wy), sp, page, u);
    if (r == IMMD_OK) r = AddLine(at(wx + hx, wy + hy), sp, page, u);
    if (r == IMMD_OK) r = AddLine(at(hx, hy), sp, page, u);
    *cur = s;
    return r;
  });
}

IMMDResult IMMDRoundRectPath(LONG x, LONG y, LONG w, LONG hh, LONG rx, LONG ry, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  int64_t aw = std::llabs(int64_t{w}), ah = std::llabs(int64_t{hh});
  if (w == 0 || hh == 0 || rx <= 0 || ry <= 0 || rx > aw / 2 || ry > ah / 2) return IMMD_ERR_PARAM;
  const Matrix& m = st->matrix;
  double X = x, Y = y, W = w, H = hh;
  // The radii take the signs of the sides, so that adding a or b moves inwards from the corner at
  // (x, y).
  double a = w < 0 ? -static_cast<double>(rx) : rx, b = hh < 0 ? -static_cast<double>(ry) : ry;
  FPoint s = Pt(m, X + a, Y);
  bool same = (w > 0) == (hh > 0);
  FPoint last = s;
  IMMDResult res = NewFigure(st, page, s, true, [&](Subpath* sp, ShapeUndo* u, FPoint* cur) {
    struct Corner {
      double lx, ly, cx, cy;
    } corners[4] = {
        {X + W - a, Y, X + W - a, Y + b},
        {X + W, Y + H - b, X + W - a, Y + H - b},
        {X + a, Y + H, X + a, Y + H - b},
        {X, Y + b, X + a, Y + b},
    };
    // The first corner's arc begins at Y, which is on the smaller-y side of its centre when hh >
    // 0, hence 270.
    double start = hh > 0 ? 270 : 90;
    IMMDResult r = IMMD_OK;
    for (const Corner& c : corners) {
      FPoint l = Pt(m, c.lx, c.ly);
      r = AddLine(l, sp, page, u);
      if (r != IMMD_OK) return r;
      // The current point is left here, at the end of the fourth line, and not at s: for (10, 20,
      // 40, 30) with radii 20 and 15 under a unit matrix it is (10, 35).
      last = l;
      // The angles may run past 360 (270, 360, 450, 540), because ArcCircle works from their
      // difference of 90. rx and ry stay positive here; start and direction carry the mirroring.
      ArcParams p{c.cx, c.cy, static_cast<double>(rx), static_cast<double>(ry), start, same ? start + 90 : start - 90, same ? 1 : 0};
      FPoint end;
      r = AddArc(p, c.lx, c.ly, m, sp, &end, page, u);
      if (r != IMMD_OK) return r;
      start = p.end;
    }
    *cur = last;
    return r;
  });
  return res;
}
