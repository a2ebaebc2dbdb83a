// Trapezoid stepping into spans and rectangles, collection into clip regions, and
// clipping of trapezoids against a region; the fill driver over the scan's edges.
#include <cmath>
#include <cstring>

#include "rasterint.h"
#include "scan.h"

namespace immd {

namespace {

bool RowsFromBelow(LONG o) { return o == 0 || o == 1; }
bool TieMovesRight(LONG o) { return o == 1 || o == 2; }

bool Vertical(const Edge* e) { return e->step == 0 && e->fraction == 0; }

// An edge's column and error on the row k rows below its first row.
struct Stepper {
  int64_t column, error, step, inc, h;
  bool tie;
  void Start(const Edge* e, LONG row, LONG o) {
    step = e->step;
    inc = 16 * int64_t{e->fraction};
    h = 16 * int64_t{e->dy};
    tie = TieMovesRight(o);
    column = e->column;
    error = e->error;
    int64_t k = int64_t{row} - e->firstRow;
    if (k <= 0 || Vertical(e)) return;
    int64_t sum = k * inc + error;
    int64_t q = sum / h;
    column += step * k + q;
    error = sum - q * h;
    if (error > 0 || (error == 0 && tie)) {
      ++column;
      error -= h;
    }
  }
  void Next() {
    column += step;
    error += inc;
    if (error > 0 || (error == 0 && tie)) {
      ++column;
      error -= h;
    }
  }
};

IMMDResult DrawRows(const Trapezoid* t, LONG first, LONG last, Scan* s) {
  const Edge* l = t->left;
  const Edge* r = t->right;
  if (!l || !r) return IMMD_OK;
  if (Vertical(l) && Vertical(r)) {
    if (l->column <= r->column - 1) return s->block(l->column, r->column - 1, first, last, s->user);
    return IMMD_OK;
  }
  Stepper ls, rs;
  ls.Start(l, first, s->orientation);
  rs.Start(r, first, s->orientation);
  bool stepL = !Vertical(l), stepR = !Vertical(r);
  IMMDResult result = IMMD_OK;
  for (LONG row = first;; ++row) {
    if (rs.column - 1 >= ls.column) {
      IMMDResult cr = s->span(static_cast<LONG>(ls.column), static_cast<LONG>(rs.column - 1), row, s->user);
      // The first failure is the result; the rows go on as they would.
      if (cr != IMMD_OK && result == IMMD_OK) result = cr;
    }
    if (row == last) break;
    if (stepL) ls.Next();
    if (stepR) rs.Next();
  }
  return result;
}

LONG EdgeXAt(const Edge* e, LONG y, LONG fallback) {
  if (!e || e->y1 == e->y0) return fallback;
  return static_cast<LONG>(static_cast<double>((int64_t{e->x1} - e->x0) * (int64_t{y} - e->y0)) /
                               static_cast<double>(int64_t{e->y1} - e->y0) +
                           e->x0);
}

void BoxOf(const Trapezoid* t, LONG box[4]) {
  box[0] = t->leftTopX < t->leftBottomX ? t->leftTopX : t->leftBottomX;
  box[1] = t->rightTopX > t->rightBottomX ? t->rightTopX : t->rightBottomX;
  box[2] = t->top;
  box[3] = t->bottom;
}

bool IsRectangle(const Trapezoid* t) {
  return t->leftTopX == t->leftBottomX && t->rightTopX == t->rightBottomX;
}

struct Vertex {
  LONG x, y;
  Edge* edge;  // of the side from this vertex to the next; null for a cut
};

// The side a polygon is clipped against: a vertical bound or a clip edge.
struct Bound {
  bool rect;
  bool right;
  LONG x;
  const Edge* edge;
  Edge* carried;  // the edge crossing points carry
  // <0 outside, 0 on, >0 inside
  int Classify(LONG px, LONG py) const {
    if (rect) {
      if (px == x) return 0;
      return right ? (px < x ? 1 : -1) : (px > x ? 1 : -1);
    }
    int64_t c = (int64_t{edge->x1} - edge->x0) * (int64_t{py} - edge->y0) -
                (int64_t{edge->y1} - edge->y0) * (int64_t{px} - edge->x0);
    if (c == 0) return 0;
    return right ? (c > 0 ? 1 : -1) : (c < 0 ? 1 : -1);
  }
};

// Rounds an exact crossing y so that no sample row lies between it and the true
// crossing: rows on each side of the cut keep the boundary of their side.
LONG RoundCut(long double y, bool up) { return static_cast<LONG>(up ? ceill(y) : floorl(y)); }

// Where the side P->Q (on the line of its edge when it carries one) meets the bound.
Vertex Crossing(const Vertex& p, const Vertex& q, const Bound& b, bool up) {
  LONG ax = p.x, ay = p.y, bx = q.x, by = q.y;
  if (p.edge) {
    ax = p.edge->x0;
    ay = p.edge->y0;
    bx = p.edge->x1;
    by = p.edge->y1;
  }
  Vertex v{0, 0, b.carried};
  if (b.rect) {
    v.x = b.x;
    if (p.y == q.y || bx == ax) {
      v.y = p.y;
    } else {
      long double y = static_cast<long double>(int64_t{b.x} - ax) * (int64_t{by} - ay) / (int64_t{bx} - ax) + ay;
      v.y = RoundCut(y, up);
    }
  } else {
    const Edge* k = b.edge;
    int64_t dx1 = int64_t{bx} - ax, dy1 = int64_t{by} - ay;
    int64_t dx2 = int64_t{k->x1} - k->x0, dy2 = int64_t{k->y1} - k->y0;
    int64_t z = dx1 * dy2 - dy1 * dx2;
    if (z == 0) return {q.x, q.y, b.carried};
    int64_t px = int64_t{k->x0} - ax, py = int64_t{k->y0} - ay;
    int64_t u = px * dy2 - py * dx2;  // along the side: t = u / z
    if (p.y == q.y) {
      v.y = p.y;
    } else {
      long double y = static_cast<long double>(u) * dy1 / z + ay;
      v.y = RoundCut(y, up);
    }
    v.x = static_cast<LONG>(static_cast<long double>(u) * dx1 / z + ax);
    LONG lo = p.y < q.y ? p.y : q.y, hi = p.y < q.y ? q.y : p.y;
    if (v.y < lo || v.y > hi) {
      const Vertex& w = (v.y < lo) == (p.y < q.y) ? p : q;
      v.x = w.x;
      v.y = w.y;
    }
  }
  if (!b.rect) return v;
  return v;
}

int ClipPolygon(const Vertex* in, int n, Vertex* out, const Bound& b, bool up) {
  int m = 0;
  auto put = [&](Vertex v) {
    if (m > 0 && out[m - 1].x == v.x && out[m - 1].y == v.y) {
      out[m - 1].edge = v.edge;
      return;
    }
    if (m < 16) out[m++] = v;
  };
  for (int i = 0; i < n; ++i) {
    const Vertex& p = in[i];
    const Vertex& q = in[(i + 1) % n];
    int cp = b.Classify(p.x, p.y), cq = b.Classify(q.x, q.y);
    if (cp >= 0 && cq >= 0) {
      put(q);
    } else if (cp >= 0) {
      if (cp == 0) {
        put({p.x, p.y, b.carried});
      } else {
        put(Crossing(p, q, b, up));
      }
    } else if (cq >= 0) {
      if (cq == 0) {
        put({q.x, q.y, p.edge});
      } else {
        Vertex c = Crossing(p, q, b, up);
        c.edge = p.edge;
        put(c);
      }
      put(q);
    }
  }
  if (m > 1 && out[m - 1].x == out[0].x && out[m - 1].y == out[0].y) --m;
  return m;
}

struct Side {
  LONG ux, uy, lx, ly;  // upper and lower ends
  Edge* edge;
  LONG XAt(LONG y) const {
    if (ly == uy) return ux;
    return static_cast<LONG>(static_cast<double>(int64_t{lx} - ux) * (static_cast<double>(y) - uy) /
                                 (static_cast<double>(ly) - uy) +
                             ux);
  }
};

IMMDResult SplitPolygon(const Vertex* v, int n, LONG mode, Scan* s) {
  if (n == 0) return IMMD_OK;
  Trapezoid t{};
  if (n == 1) {
    t.top = t.bottom = v[0].y;
    t.leftTopX = t.leftBottomX = t.rightTopX = t.rightBottomX = v[0].x;
    t.left = t.right = v[0].edge;
    return DrawTrapezoid(&t, mode, s);
  }
  if (n == 2) {
    const Vertex& a = v[0].y <= v[1].y ? v[0] : v[1];
    const Vertex& b = v[0].y <= v[1].y ? v[1] : v[0];
    t.top = a.y;
    t.bottom = b.y;
    if (a.y == b.y) {
      const Vertex& l = a.x <= b.x ? a : b;
      const Vertex& r = a.x <= b.x ? b : a;
      t.leftTopX = t.leftBottomX = l.x;
      t.rightTopX = t.rightBottomX = r.x;
      t.left = l.edge;
      t.right = r.edge;
    } else {
      t.leftTopX = t.rightTopX = a.x;
      t.leftBottomX = t.rightBottomX = b.x;
      t.left = a.edge;
      t.right = b.edge;
    }
    return DrawTrapezoid(&t, mode, s);
  }
  Side sides[16];
  int ns = 0;
  LONG xmin = v[0].x, xmax = v[0].x;
  for (int i = 0; i < n; ++i) {
    const Vertex& a = v[(i + n - 1) % n];
    const Vertex& b = v[i];
    if (b.x < xmin) xmin = b.x;
    if (b.x > xmax) xmax = b.x;
    if (a.y == b.y) continue;
    Side sd = a.y < b.y ? Side{a.x, a.y, b.x, b.y, a.edge} : Side{b.x, b.y, a.x, a.y, a.edge};
    int at = 0;
    while (at < ns && sides[at].uy < sd.uy) ++at;
    for (int j = ns; j > at; --j) sides[j] = sides[j - 1];
    sides[at] = sd;
    ++ns;
  }
  if (ns < 2) {
    t.top = t.bottom = v[0].y;
    t.leftTopX = t.leftBottomX = xmin;
    t.rightTopX = t.rightBottomX = xmax;
    return DrawTrapezoid(&t, mode, s);
  }
  Side a = sides[0], b = sides[1];
  int next = 2;
  for (;;) {
    LONG top = a.uy > b.uy ? a.uy : b.uy;
    LONG bottom = a.ly < b.ly ? a.ly : b.ly;
    if (top < bottom && a.edge && b.edge) {
      LONG at = a.XAt(top), bt = b.XAt(top), ab = a.XAt(bottom), bb = b.XAt(bottom);
      bool aLeft = ab < bb || (ab == bb && at <= bt);
      t.top = top;
      t.bottom = bottom;
      t.leftTopX = at < bt ? at : bt;
      t.rightTopX = at < bt ? bt : at;
      t.leftBottomX = aLeft ? ab : bb;
      t.rightBottomX = aLeft ? bb : ab;
      t.left = aLeft ? a.edge : b.edge;
      t.right = aLeft ? b.edge : a.edge;
      IMMDResult r = DrawTrapezoid(&t, mode, s);
      if (r != IMMD_OK) return r;
    }
    bool endA = a.ly == bottom, endB = b.ly == bottom;
    if (endA) {
      if (next >= ns) break;
      a = sides[next++];
    }
    if (endB) {
      if (next >= ns) break;
      b = sides[next++];
    }
  }
  return IMMD_OK;
}

// Clips S against K; rect: K's sides are vertical.
IMMDResult ClipAgainst(const Trapezoid* S, const Trapezoid* K, bool rect, LONG mode, Scan* s) {
  if (K->top >= K->bottom && mode != 2) return IMMD_OK;
  Trapezoid c = *S;
  if (c.top < K->top) {
    c.top = K->top;
    c.leftTopX = EdgeXAt(c.left, c.top, c.leftTopX);
    c.rightTopX = EdgeXAt(c.right, c.top, c.rightTopX);
  }
  if (c.bottom > K->bottom) {
    c.bottom = K->bottom;
    c.leftBottomX = EdgeXAt(c.left, c.bottom, c.leftBottomX);
    c.rightBottomX = EdgeXAt(c.right, c.bottom, c.rightBottomX);
  }
  if (c.top > c.bottom) return IMMD_OK;
  Vertex poly[16] = {{c.leftTopX, c.top, nullptr},
                     {c.rightTopX, c.top, c.right},
                     {c.rightBottomX, c.bottom, nullptr},
                     {c.leftBottomX, c.bottom, c.left}};
  Vertex tmp[16];
  bool up = RowsFromBelow(s->orientation);
  Bound rb{}, lb{};
  if (rect) {
    rb = {true, true, K->rightTopX > K->rightBottomX ? K->rightTopX : K->rightBottomX, nullptr, K->right};
    lb = {true, false, K->leftTopX < K->leftBottomX ? K->leftTopX : K->leftBottomX, nullptr, K->left};
  } else {
    if (!K->left || !K->right) return IMMD_OK;
    rb = {false, true, 0, K->right, K->right};
    lb = {false, false, 0, K->left, K->left};
  }
  int n = ClipPolygon(poly, 4, tmp, rb, up);
  n = ClipPolygon(tmp, n, poly, lb, up);
  return SplitPolygon(poly, n, mode, s);
}

}  // namespace

LONG TrapezoidBoxRelation(const LONG a[4], const LONG b[4], WORD simple) {
  if (a[1] < b[0] || a[0] > b[1] || a[3] < b[2] || a[2] > b[3]) return 1;
  if (a[0] < b[0] || a[1] > b[1] || a[2] < b[2] || a[3] > b[3]) return 2;
  return simple ? 0 : 2;
}

IMMDResult DrawTrapezoid(const Trapezoid* t, LONG mode, Scan* s) {
  if (mode == 2) return CollectTrapezoid(t, s);
  if (mode != 0 && mode != 1) return IMMD_OK;
  int64_t top = t->top, bottom = t->bottom;
  LONG first, last;
  if (RowsFromBelow(s->orientation)) {
    first = static_cast<LONG>((top + 15) >> 4);
    last = static_cast<LONG>((bottom - 1) >> 4);
  } else {
    first = static_cast<LONG>((top + 16) >> 4);
    last = static_cast<LONG>(bottom >> 4);
  }
  if (first > last) return IMMD_OK;
  return DrawRows(t, first, last, s);
}

IMMDResult CollectTrapezoid(const Trapezoid* t, Scan* s) {
  auto* c = static_cast<Trapezoid*>(Alloc(sizeof(Trapezoid)));
  if (!c) {
    FreeTrapezoidList(s->collected);
    s->collected = nullptr;
    return IMMD_ERR_MEMORY;
  }
  *c = *t;
  c->next = nullptr;
  LONG box[4];
  BoxOf(t, box);
  if (!s->collected) {
    std::memcpy(s->collectBox, box, sizeof(box));
  } else {
    if (box[0] < s->collectBox[0]) s->collectBox[0] = box[0];
    if (box[1] > s->collectBox[1]) s->collectBox[1] = box[1];
    if (box[2] < s->collectBox[2]) s->collectBox[2] = box[2];
    if (box[3] > s->collectBox[3]) s->collectBox[3] = box[3];
  }
  // Before the first with a greater top, or an equal top and a bottom not smaller.
  Trapezoid** at = &s->collected;
  while (*at && ((*at)->top < c->top || ((*at)->top == c->top && (*at)->bottom < c->bottom))) at = &(*at)->next;
  c->next = *at;
  *at = c;
  return IMMD_OK;
}

void FreeTrapezoidList(Trapezoid* head) {
  while (head) {
    Trapezoid* next = head->next;
    Free(head);
    head = next;
  }
}

IMMDResult ClipTrapezoid(const Trapezoid* t, const ClipRegionData* region, LONG mode, Scan* s) {
  LONG box[4];
  BoxOf(t, box);
  LONG r = TrapezoidBoxRelation(box, region->box, region->simple);
  if (r == 1 || !region->current) return IMMD_OK;
  if (region->simple) {
    if (r == 2) return ClipAgainst(t, region->current, true, mode, s);
    return DrawTrapezoid(t, mode, s);
  }
  for (const Trapezoid* k = region->current; k; k = k->next) {
    if (k->top > t->bottom) break;
    LONG kbox[4];
    BoxOf(k, kbox);
    bool rect = IsRectangle(k);
    LONG kr = TrapezoidBoxRelation(box, kbox, rect);
    if (kr == 1) continue;
    if (rect && kr == 0) return DrawTrapezoid(t, mode, s);
    IMMDResult res = ClipAgainst(t, k, rect, mode, s);
    if (res != IMMD_OK) return res;
  }
  return IMMD_OK;
}

WORD IsSimpleRegion(const Trapezoid* first) {
  if (!first) return 1;
  return (!first->next && IsRectangle(first)) ? 1 : 0;
}

void TakeClipCollection(ClipRegionData* region, Scan* s) {
  region->owned = region->current = s->collected;
  region->edges = s->edges;
  s->edges = nullptr;
  std::memcpy(region->box, s->collectBox, sizeof(region->box));
  for (int i = 0; i < 4; ++i) region->fbox[i] = static_cast<float>(region->box[i]) * 0.0625f;
  region->simple = IsSimpleRegion(region->owned);
  s->collected = nullptr;
}

void DropClipRegion(ClipRegionData* region) {
  FreeTrapezoidList(region->owned);
  for (EdgeBlock* b = region->edges; b;) {
    EdgeBlock* next = b->older;
    Free(b);
    b = next;
  }
  region->owned = region->current = nullptr;
  region->edges = nullptr;
}

namespace {
struct RectangleBlock {
  Trapezoid trapezoid;
  Edge left, right;
};
}  // namespace

Trapezoid* RectangleRegion(LONG x0, LONG x1, LONG y0, LONG y1, LONG orientation) {
  auto* b = static_cast<RectangleBlock*>(Alloc(sizeof(RectangleBlock)));
  if (!b) return nullptr;
  InitEdgeSixteenths(16 * x0, 16 * y0, 16 * x0, 16 * y1, &b->left, orientation);
  InitEdgeSixteenths(16 * x1, 16 * y1, 16 * x1, 16 * y0, &b->right, orientation);
  Trapezoid& t = b->trapezoid;
  t.top = 16 * y0;
  t.bottom = 16 * y1;
  t.leftTopX = t.leftBottomX = 16 * x0;
  t.rightTopX = t.rightBottomX = 16 * x1;
  t.left = &b->left;
  t.right = &b->right;
  return &b->trapezoid;
}

IMMDResult DotTrapezoid(const LONG box[4], const ClipRegionData* region, LONG relation, LONG mode, Scan* s) {
  LONG x = box[0], y = box[2];
  LONG top = RowsFromBelow(s->orientation) ? y : y - 32;
  Edge l{}, r{};
  InitEdgeSixteenths(x, top, x, top + 32, &l, s->orientation);
  InitEdgeSixteenths(x + 32, top + 32, x + 32, top, &r, s->orientation);
  Trapezoid t{};
  t.top = top;
  t.bottom = top + 32;
  t.leftTopX = t.leftBottomX = x;
  t.rightTopX = t.rightBottomX = x + 32;
  t.left = &l;
  t.right = &r;
  if (relation == 0) return DrawTrapezoid(&t, mode, s);
  return ClipTrapezoid(&t, region, mode, s);
}

IMMDResult FillEdgesEvenOdd(const ClipRegionData* region, LONG mode, Scan* s) {
  if (!s->haveBox) {
    ResetScan(s);
    return IMMD_OK;
  }
  LONG rel = TrapezoidBoxRelation(s->box, region->box, region->simple);
  IMMDResult r = IMMD_OK;
  if (rel != 1) {
    Edge* horizontal = TakeHorizontalEdges(s);
    r = SweepEvenOdd(rel, region, mode, s);
    if (r == IMMD_OK) r = FillHorizontalOverlaps(horizontal, rel, region, mode, s);
  }
  if (mode == 2) {
    ResetScanKeepEdges(s);
  } else {
    ResetScan(s);
  }
  return r;
}

namespace {

// Two edges that cover rows and do not cross make one trapezoid.
bool SingleTrapezoid(Scan* s, Trapezoid* t) {
  Edge* found[2];
  int n = 0;
  for (Edge* e = s->pending; e; e = e->next) {
    if (e->y0 == e->y1 || e->firstRow > e->lastRow) continue;
    if (n == 2) return false;
    found[n++] = e;
  }
  if (n == 1) return false;
  if (n == 0) {
    t->left = t->right = nullptr;
    return true;
  }
  Edge* l = found[0];
  Edge* r = found[1];
  if (r->x0 < l->x0 || (r->x0 == l->x0 && r->x1 < l->x1)) {
    Edge* x = l;
    l = r;
    r = x;
  }
  if (r->x1 < l->x1) return false;
  t->top = l->y0;
  t->bottom = l->y1;
  t->leftTopX = l->x0;
  t->leftBottomX = l->x1;
  t->rightTopX = r->x0;
  t->rightBottomX = r->x1;
  t->left = l;
  t->right = r;
  return true;
}

}  // namespace

IMMDResult FillEdges(WORD rule, const ClipRegionData* region, LONG mode, Scan* s) {
  IMMDResult r = IMMD_OK;
  if (s->haveBox) {
    LONG rel = TrapezoidBoxRelation(s->box, region->box, region->simple);
    if (rel != 1) {
      Trapezoid t{};
      if (SingleTrapezoid(s, &t)) {
        if (t.left) r = rel == 2 ? ClipTrapezoid(&t, region, mode, s) : DrawTrapezoid(&t, mode, s);
      } else {
        Edge* horizontal = nullptr;
        r = FindCrossings(&horizontal, s);
        if (r == IMMD_OK) r = rule == 0 ? SweepEvenOdd(rel, region, mode, s) : SweepWinding(rel, region, mode, s);
        if (r == IMMD_OK) r = FillHorizontalOverlaps(horizontal, rel, region, mode, s);
      }
    }
  }
  if (mode == 2) {
    ResetScanKeepEdges(s);
  } else {
    ResetScan(s);
  }
  return r;
}

}  // namespace immd
