// The engine's path drawing: EngFillPath (alternate and winding fill), EngStrokePath
// (cosmetic lines with styles, geometric wide lines with joins and caps),
// EngStrokeAndFillPath and EngLineTo. Paths are flattened (Béziers subdivided) in
// float device pixels and scan-converted with pixel centres on integer coordinates:
// a pixel is filled when its centre lies inside, on a left or top edge included,
// on a right or bottom edge not.
#include <algorithm>
#include <cmath>

#include "engdraw_internal.h"

namespace kl::eng::draw {
namespace {

struct Pt {
  double x, y;
};

struct Subpath {
  std::vector<Pt> pts;
  bool closed = false;
};

Pt FromFix(const POINTFIX& p) { return {p.x / 16.0, p.y / 16.0}; }

// Subdivides a cubic until it is flat within a quarter pixel (at most 2^10 pieces).
// The points are taken by value: p0 is usually the last point of *out.
void FlattenBezier(Pt p0, Pt p1, Pt p2, Pt p3, std::vector<Pt>* out) {
  double d = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
             std::hypot(p3.x - p2.x, p3.y - p2.y);
  int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(d * 2.0))), 1, 1024);
  for (int i = 1; i <= n; ++i) {
    double t = static_cast<double>(i) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
    out->push_back({a * p0.x + b * p1.x + c * p2.x + e * p3.x, a * p0.y + b * p1.y + c * p2.y + e * p3.y});
  }
}

// The path as polylines in device pixels. False when the path cannot be enumerated.
bool Flatten(PATHOBJ* ppo, std::vector<Subpath>* out) {
  out->clear();
  if (!IsRegistered(ObjKind::Path, ppo)) return Fail(ERROR_INVALID_PARAMETER, false);
  PATHOBJ_vEnumStart(ppo);
  bool more;
  do {
    PATHDATA pd = {};
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count == 0) continue;
    ULONG i = 0;
    if ((pd.flags & PD_BEGINSUBPATH) || out->empty()) {
      out->push_back({});
      out->back().pts.push_back(FromFix(pd.pptfx[0]));
      i = 1;
    }
    Subpath& sp = out->back();
    if (pd.flags & PD_BEZIERS) {
      for (; i + 3 <= pd.count; i += 3) {
        FlattenBezier(sp.pts.back(), FromFix(pd.pptfx[i]), FromFix(pd.pptfx[i + 1]), FromFix(pd.pptfx[i + 2]),
                      &sp.pts);
      }
    } else {
      for (; i < pd.count; ++i) sp.pts.push_back(FromFix(pd.pptfx[i]));
    }
    if (pd.flags & PD_CLOSEFIGURE) sp.closed = true;
  } while (more);
  return true;
}

RECTL BoundsOf(const std::vector<Subpath>& paths, double grow) {
  double l = 1e18, t = 1e18, r = -1e18, b = -1e18;
  for (const Subpath& s : paths)
    for (const Pt& p : s.pts) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  if (l > r) return {0, 0, 0, 0};
  auto clampL = [](double v) { return static_cast<LONG>(std::clamp(v, -1e9, 1e9)); };
  return {clampL(std::floor(l - grow)), clampL(std::floor(t - grow)), clampL(std::ceil(r + grow) + 1),
          clampL(std::ceil(b + grow) + 1)};
}

// ---------------------------------------------------------------------------
// Polygon fill

struct Edge {
  double x0, y0, x1, y1;
  int dir;
  LONG first, last;  // rows sampled
};

void FillPolygons(const std::vector<Subpath>& polys, bool winding, SpanSink& sink) {
  std::vector<Edge> edges;
  for (const Subpath& s : polys) {
    size_t n = s.pts.size();
    for (size_t i = 0; i < n && n > 1; ++i) {
      Pt a = s.pts[i], b = s.pts[(i + 1) % n];
      if (a.y == b.y) continue;
      Edge e;
      e.dir = b.y > a.y ? 1 : -1;
      if (a.y > b.y) std::swap(a, b);
      e.x0 = a.x, e.y0 = a.y, e.x1 = b.x, e.y1 = b.y;
      double f = std::ceil(a.y), l = std::ceil(b.y) - 1;
      if (f > l || f > 1e9 || l < -1e9) continue;
      e.first = static_cast<LONG>(std::max(f, -1e9));
      e.last = static_cast<LONG>(std::min(l, 1e9));
      edges.push_back(e);
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first < b.first; });
  LONG top = edges.front().first, bottom = top;
  for (const Edge& e : edges) bottom = std::max(bottom, e.last);
  // Rows outside the area the spans can land in are not walked.
  top = std::max(top, sink.limit.top);
  bottom = std::min(bottom, sink.limit.bottom - 1);
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  for (LONG y = top; y <= bottom; ++y) {
    while (next < edges.size() && edges[next].first <= y) active.push_back(&edges[next++]);
    active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->last < y; }),
                 active.end());
    if (active.empty()) {
      if (next < edges.size()) y = edges[next].first - 1;
      continue;
    }
    xs.clear();
    for (const Edge* e : active) xs.push_back({e->x0 + (y - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0), e->dir});
    std::sort(xs.begin(), xs.end());
    int w = 0;
    double start = 0;
    for (const auto& [x, dir] : xs) {
      bool was = winding ? w != 0 : (w & 1) != 0;
      w += winding ? dir : 1;
      bool now = winding ? w != 0 : (w & 1) != 0;
      if (!was && now) start = x;
      if (was && !now) {
        LONG a = static_cast<LONG>(std::ceil(start)), b = static_cast<LONG>(std::ceil(x));
        if (a < b) sink.Span(y, a, b);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Cosmetic lines

// The dash pattern of a cosmetic line, in pixels, running across the segments of a
// subpath.
class Style {
 public:
  explicit Style(const LINEATTRS* la) {
    if (!la) return;
    if (la->fl & LA_ALTERNATE) {
      dashes_ = {1, 1};
    } else if (la->cstyle && la->pstyle) {
      for (ULONG i = 0; i < la->cstyle && i < 64; ++i) dashes_.push_back(std::max<LONG>(la->pstyle[i].l, 1));
      if (dashes_.size() & 1) dashes_.insert(dashes_.end(), dashes_.begin(), dashes_.end());
    }
    for (LONG d : dashes_) period_ += d;
    gapFirst_ = (la->fl & LA_STARTGAP) != 0;
  }
  void Reset() { pos_ = 0; }
  // Whether the next pixel is drawn; steps the pattern.
  bool Next() {
    if (dashes_.empty()) return true;
    int64_t at = pos_;
    size_t i = 0;
    while (at >= dashes_[i]) at -= dashes_[i++];
    pos_ = (pos_ + 1) % period_;
    return ((i & 1) == 0) != gapFirst_;
  }
  // Steps the pattern over n pixels that are not drawn.
  void Skip(int64_t n) {
    if (!dashes_.empty()) pos_ = (pos_ + n % period_) % period_;
  }

 private:
  std::vector<LONG> dashes_;
  int64_t period_ = 0, pos_ = 0;
  bool gapFirst_ = false;
};

LONG RoundPx(double v) { return static_cast<LONG>(std::floor(std::clamp(v, -1e9, 1e9) + 0.5)); }

// Pixels from (x0, y0) towards (x1, y1), the last one left out so joined segments
// meet without a pixel drawn twice.
void CosmeticSegment(LONG x0, LONG y0, LONG x1, LONG y1, Style& style, SpanSink& sink) {
  int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0), dy = std::llabs(static_cast<int64_t>(y1) - y0);
  const RECTL& l = sink.limit;
  if (std::max(x0, x1) < l.left || std::min(x0, x1) >= l.right || std::max(y0, y1) < l.top ||
      std::min(y0, y1) >= l.bottom) {
    style.Skip(std::max(dx, dy));  // nothing of it can land; the dashes go on
    return;
  }
  LONG sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  int64_t err = dx - dy;
  LONG x = x0, y = y0;
  int64_t steps = std::max(dx, dy);
  for (int64_t k = 0; k < steps; ++k) {
    if (style.Next()) sink.Span(y, x, x + 1);
    int64_t e2 = 2 * err;
    if (e2 > -dy) err -= dy, x += sx;
    if (e2 < dx) err += dx, y += sy;
  }
}

void StrokeCosmetic(const std::vector<Subpath>& paths, const LINEATTRS* la, SpanSink& sink) {
  Style style(la);
  for (const Subpath& s : paths) {
    style.Reset();
    size_t n = s.pts.size();
    for (size_t i = 0; i + 1 < n + (s.closed ? 1 : 0) && n > 1; ++i) {
      const Pt& a = s.pts[i];
      const Pt& b = s.pts[(i + 1) % n];
      CosmeticSegment(RoundPx(a.x), RoundPx(a.y), RoundPx(b.x), RoundPx(b.y), style, sink);
    }
  }
}

// ---------------------------------------------------------------------------
// Geometric lines: every segment, join and cap becomes a polygon turned the same
// way, and their union is filled once with the winding rule.

double Area(const std::vector<Pt>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Pt& u = p[i];
    const Pt& v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return a;
}

void AddPoly(std::vector<Subpath>* polys, std::vector<Pt> p) {
  if (p.size() < 3) return;
  if (Area(p) < 0) std::reverse(p.begin(), p.end());
  polys->push_back({std::move(p), true});
}

void AddDisc(std::vector<Subpath>* polys, const Pt& c, double r) {
  int n = std::clamp(static_cast<int>(std::ceil(r * 2.0)) * 4, 8, 128);
  std::vector<Pt> p;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  AddPoly(polys, std::move(p));
}

void StrokeGeometric(const std::vector<Subpath>& paths, const LINEATTRS& la, double half,
                     std::vector<Subpath>* polys) {
  for (const Subpath& s : paths) {
    // Consecutive equal points carry no direction.
    std::vector<Pt> p;
    for (const Pt& q : s.pts)
      if (p.empty() || q.x != p.back().x || q.y != p.back().y) p.push_back(q);
    if (s.closed && p.size() > 2 && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
    if (p.size() == 1) {
      if (la.iEndCap == ENDCAP_ROUND) AddDisc(polys, p[0], half);
      if (la.iEndCap == ENDCAP_SQUARE)
        AddPoly(polys, {{p[0].x - half, p[0].y - half}, {p[0].x + half, p[0].y - half},
                        {p[0].x + half, p[0].y + half}, {p[0].x - half, p[0].y + half}});
      continue;
    }
    size_t nseg = s.closed ? p.size() : p.size() - 1;
    for (size_t i = 0; i < nseg; ++i) {
      Pt a = p[i], b = p[(i + 1) % p.size()];
      double len = std::hypot(b.x - a.x, b.y - a.y);
      Pt u = {(b.x - a.x) / len, (b.y - a.y) / len}, n = {-u.y * half, u.x * half};
      if (!s.closed && la.iEndCap == ENDCAP_SQUARE) {
        if (i == 0) a = {a.x - u.x * half, a.y - u.y * half};
        if (i + 1 == nseg) b = {b.x + u.x * half, b.y + u.y * half};
      }
      AddPoly(polys, {{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}});
    }
    // Joins at the inner points (and at every point of a closed figure).
    for (size_t i = s.closed ? 0 : 1; i < (s.closed ? p.size() : p.size() - 1); ++i) {
      const Pt& v = p[i];
      const Pt& a = p[(i + p.size() - 1) % p.size()];
      const Pt& b = p[(i + 1) % p.size()];
      if (la.iJoin == JOIN_ROUND) {
        AddDisc(polys, v, half);
        continue;
      }
      double l1 = std::hypot(v.x - a.x, v.y - a.y), l2 = std::hypot(b.x - v.x, b.y - v.y);
      Pt u1 = {(v.x - a.x) / l1, (v.y - a.y) / l1}, u2 = {(b.x - v.x) / l2, (b.y - v.y) / l2};
      for (int side = -1; side <= 1; side += 2) {
        Pt n1 = {-u1.y * half * side, u1.x * half * side}, n2 = {-u2.y * half * side, u2.x * half * side};
        Pt e1 = {v.x + n1.x, v.y + n1.y}, e2 = {v.x + n2.x, v.y + n2.y};
        Pt bis = {n1.x + n2.x, n1.y + n2.y};
        double bl = std::hypot(bis.x, bis.y);
        double cosHalf = bl / (2 * half);  // cosine of half the angle between the normals
        if (la.iJoin == JOIN_MITER && cosHalf > 1e-6 && 1.0 / cosHalf <= std::max(la.eMiterLimit, 1.0f)) {
          double ml = half / cosHalf;
          Pt m = {v.x + bis.x / bl * ml, v.y + bis.y / bl * ml};
          AddPoly(polys, {v, e1, m, e2});
        } else {
          AddPoly(polys, {v, e1, e2});
        }
      }
    }
    if (!s.closed && la.iEndCap == ENDCAP_ROUND) {
      AddDisc(polys, p.front(), half);
      AddDisc(polys, p.back(), half);
    }
  }
}

// World lengths to device lengths by the transform's area scale (exact for
// rotations and even scales).
double DeviceScale(XFORMOBJ* pxo) {
  XFORML m;
  if (pxo && XFORMOBJ_iGetXform(pxo, &m) != DDI_ERROR)
    return std::sqrt(std::fabs(static_cast<double>(m.eM11) * m.eM22 - static_cast<double>(m.eM12) * m.eM21));
  return 1.0;
}

// The dashes of a styled wide line as open pieces of the path: the style array's
// lengths (world units, scaled to the device), drawn and left out in turn from the
// style state on (LA_STARTGAP: the first length is left out), restarting with every
// figure. A closed figure is walked round to its start.
std::vector<Subpath> Dashes(const std::vector<Subpath>& paths, const LINEATTRS& la, double scale) {
  std::vector<double> len;
  for (ULONG i = 0; i < la.cstyle && i < 64; ++i) len.push_back(std::max(static_cast<double>(la.pstyle[i].e) * scale, 0.25));
  if (len.size() & 1) len.insert(len.end(), len.begin(), len.end());
  std::vector<Subpath> out;
  for (const Subpath& s : paths) {
    std::vector<Pt> p = s.pts;
    if (s.closed && p.size() > 1) p.push_back(p.front());
    size_t idx = 0;
    double left = len[0];
    double skip = std::max(static_cast<double>(la.elStyleState.e) * scale, 0.0);
    double period = 0;
    for (double l : len) period += l;
    skip = std::fmod(skip, period);
    while (skip >= left) skip -= left, idx = (idx + 1) % len.size(), left = len[idx];
    left -= skip;
    auto on = [&] { return ((idx & 1) == 0) != ((la.fl & LA_STARTGAP) != 0); };
    if (on() && !p.empty()) out.push_back({{p[0]}, false});
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      Pt a = p[i];
      const Pt b = p[i + 1];
      double seg = std::hypot(b.x - a.x, b.y - a.y);
      while (seg > left) {
        // The pattern changes inside this segment.
        Pt m = {a.x + (b.x - a.x) * left / seg, a.y + (b.y - a.y) * left / seg};
        if (on()) out.back().pts.push_back(m);
        seg -= left;
        a = m;
        idx = (idx + 1) % len.size();
        left = len[idx];
        if (on()) out.push_back({{m}, false});
      }
      left -= seg;
      if (on()) out.back().pts.push_back(b);
    }
  }
  return out;
}

struct FillJob {
  const std::vector<Subpath>* polys;
  bool winding;
};

void RunFill(void* ctx, SpanSink& sink) {
  auto* j = static_cast<FillJob*>(ctx);
  FillPolygons(*j->polys, j->winding, sink);
}

struct CosmeticJob {
  const std::vector<Subpath>* paths;
  const LINEATTRS* la;
};

void RunCosmetic(void* ctx, SpanSink& sink) {
  auto* j = static_cast<CosmeticJob*>(ctx);
  StrokeCosmetic(*j->paths, j->la, sink);
}

BOOL Stroke(SURFOBJ* pso, const std::vector<Subpath>& paths, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
            POINTL* pptlBrushOrg, LINEATTRS* la, MIX mix) {
  if (la && (la->fl & LA_GEOMETRIC)) {
    const double scale = DeviceScale(pxo), half = std::fabs(la->elWidth.e) * scale / 2;
    if (half > 0) {
      std::vector<Subpath> polys;
      if (la->cstyle && la->pstyle && !(la->fl & LA_ALTERNATE))
        StrokeGeometric(Dashes(paths, *la, scale), *la, half, &polys);
      else
        StrokeGeometric(paths, *la, half, &polys);
      FillJob job{&polys, true};
      return DrawCoverage(pso, pco, pbo, pptlBrushOrg, mix, BoundsOf(polys, 1), RunFill, &job);
    }
  }
  CosmeticJob job{&paths, la};
  return DrawCoverage(pso, pco, pbo, pptlBrushOrg, mix, BoundsOf(paths, 1), RunCosmetic, &job);
}

}  // namespace
}  // namespace kl::eng::draw

using kl::Fail;
using namespace kl::eng;
using namespace kl::eng::draw;

// Fills the path (every subpath taken as closed) with the brush and the foreground
// mix (low byte, R2_*); FP_WINDINGMODE fills by the winding rule, anything else by
// the alternate rule. FALSE with ERROR_INVALID_PARAMETER for a path or brush the
// engine cannot read.
KLAPI BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions) noexcept try {
  std::vector<Subpath> paths;
  if (!pso || !Flatten(ppo, &paths)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FillJob job{&paths, (flOptions & FP_WINDINGMODE) != 0};
  return DrawCoverage(pso, pco, pbo, pptlBrushOrg, mix, BoundsOf(paths, 1), RunFill, &job);
} KL_CATCH(FALSE)

// Strokes the path. A geometric line (LA_GEOMETRIC) is elWidth wide in world units,
// scaled to the device by pxo, with the joins and end caps of plineattrs, dashed by
// its style array (world units, from the style state; every dash has the caps);
// any other line is a cosmetic one-pixel line, styled by
// LA_ALTERNATE or the style array (entries counted in pixels, LA_STARTGAP beginning
// with a gap), each segment leaving out its last pixel.
KLAPI BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                         LINEATTRS* plineattrs, MIX mix) noexcept try {
  std::vector<Subpath> paths;
  if (!pso || !Flatten(ppo, &paths)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return Stroke(pso, paths, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
} KL_CATCH(FALSE)

// The fill of EngFillPath with pboFill, then the stroke of EngStrokePath with
// pboStroke, both with mixFill.
KLAPI BOOL EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                FLONG flOptions) noexcept try {
  std::vector<Subpath> paths;
  if (!pso || !Flatten(ppo, &paths)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FillJob job{&paths, (flOptions & FP_WINDINGMODE) != 0};
  if (!DrawCoverage(pso, pco, pboFill, pptlBrushOrg, mixFill, BoundsOf(paths, 1), RunFill, &job)) return FALSE;
  return Stroke(pso, paths, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, mixFill);
} KL_CATCH(FALSE)

// A cosmetic solid line from (x1, y1) to (x2, y2), the end point left out.
KLAPI BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
                     MIX mix) noexcept try {
  (void)prclBounds;
  if (!pso) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<Subpath> paths(1);
  paths[0].pts = {{static_cast<double>(x1), static_cast<double>(y1)}, {static_cast<double>(x2), static_cast<double>(y2)}};
  CosmeticJob job{&paths, nullptr};
  return DrawCoverage(pso, pco, pbo, nullptr, mix, BoundsOf(paths, 1), RunCosmetic, &job);
} KL_CATCH(FALSE)
