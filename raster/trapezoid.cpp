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

template <typename E>
bool Vertical(const E* e) {
  return e->step == 0 && e->fraction == 0;
}

// An edge's column and error on the row k rows below its first row, stepped row by
// row in T: 32 bits hold the error of every edge whose 16 dy fits 31 bits.
template <typename T>
struct StepperT {
  T column, error, step, inc, h;
  bool tie;
  template <typename E>
  void Start(const E* e, LONG row, LONG o) {
    tie = TieMovesRight(o);
    if constexpr (sizeof(T) == 4) {
      // 16 dy fits 31 bits: only k times the increment needs 64, and one widening
      // multiply gives it. Column sums wrap as the 64-bit ones truncated do.
      int32_t in32 = 16 * e->fraction, hh32 = 16 * e->dy;
      int32_t k = row - e->firstRow;
      uint32_t c = static_cast<uint32_t>(e->column);
      int32_t err = static_cast<int32_t>(e->error);
      if (k > 0 && !Vertical(e)) {
        int64_t sum = int64_t{k} * in32 + err;
        uint32_t q;
        if (sum > -0x7FFFFFFF && sum < 0x7FFFFFFF) {
          int32_t q32 = static_cast<int32_t>(sum) / hh32;
          err = static_cast<int32_t>(sum) - q32 * hh32;
          q = static_cast<uint32_t>(q32);
        } else {
          int64_t q64 = sum / hh32;
          err = static_cast<int32_t>(sum - q64 * hh32);
          q = static_cast<uint32_t>(q64);
        }
        c += static_cast<uint32_t>(e->step) * static_cast<uint32_t>(k) + q;
        if (err > 0 || (err == 0 && tie)) {
          ++c;
          err -= hh32;
        }
      }
      column = static_cast<T>(c);
      error = err;
      step = e->step;
      inc = in32;
      h = hh32;
      return;
    }
    int64_t c = e->column, err = e->error;
    int64_t in = 16 * int64_t{e->fraction}, hh = 16 * int64_t{e->dy};
    int64_t k = int64_t{row} - e->firstRow;
    if (k > 0 && !Vertical(e)) {
      int64_t sum = k * in + err;
      // Most edges are short: 32-bit division where the sum and divisor fit.
      int64_t q = (sum > -0x7FFFFFFF && sum < 0x7FFFFFFF && hh < 0x7FFFFFFF)
                      ? static_cast<int32_t>(sum) / static_cast<int32_t>(hh)
                      : sum / hh;
      c += int64_t{e->step} * k + q;
      err = sum - q * hh;
      if (err > 0 || (err == 0 && tie)) {
        ++c;
        err -= hh;
      }
    }
    column = static_cast<T>(c);
    error = static_cast<T>(err);
    step = static_cast<T>(e->step);
    inc = static_cast<T>(in);
    h = static_cast<T>(hh);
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
using Stepper = StepperT<int64_t>;

template <typename T>
IMMDResult StepRows(const Edge* l, const Edge* r, LONG first, LONG last, Scan* s) {
  StepperT<T> ls, rs;
  ls.Start(l, first, s->orientation);
  rs.Start(r, first, s->orientation);
  bool stepL = !Vertical(l), stepR = !Vertical(r);
  SpanProc span = s->span;
  void* user = s->user;
  IMMDResult result = IMMD_OK;
  for (LONG row = first;; ++row) {
    if (rs.column - 1 >= ls.column) {
      IMMDResult cr = span(static_cast<LONG>(ls.column), static_cast<LONG>(rs.column - 1), row, user);
      // The first failure is the result; the rows go on as they would.
      if (cr != IMMD_OK && result == IMMD_OK) result = cr;
    }
    if (row == last) break;
    if (stepL) ls.Next();
    if (stepR) rs.Next();
  }
  return result;
}

IMMDResult DrawRows(const Trapezoid* t, LONG first, LONG last, Scan* s) {
  const Edge* l = t->left;
  const Edge* r = t->right;
  if (!l || !r) return IMMD_OK;
  if (Vertical(l) && Vertical(r)) {
    if (l->column <= r->column - 1) return s->block(l->column, r->column - 1, first, last, s->user);
    return IMMD_OK;
  }
  // 64-bit arithmetic only for edges taller than 2^27 sixteenths.
  if (l->dy < (1 << 27) && r->dy < (1 << 27)) return StepRows<int32_t>(l, r, first, last, s);
  return StepRows<int64_t>(l, r, first, last, s);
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

// Where the lines of two edges cross, as a y rounded so that no sample row lies
// between it and the true crossing; false when they are parallel.
bool LinesCross(const Edge* a, const Edge* b, bool up, LONG* y) {
  int64_t dx1 = int64_t{a->x1} - a->x0, dy1 = int64_t{a->y1} - a->y0;
  int64_t dx2 = int64_t{b->x1} - b->x0, dy2 = int64_t{b->y1} - b->y0;
  int64_t z = dx1 * dy2 - dy1 * dx2;
  if (z == 0) return false;
  int64_t px = int64_t{b->x0} - a->x0, py = int64_t{b->y0} - a->y0;
  int64_t u = px * dy2 - py * dx2;  // along a: u / z
  int64_t num;
  if (!__builtin_mul_overflow(u, dy1, &num)) {
    if (z < 0) {
      z = -z;
      num = -num;
    }
    int64_t q = num / z, r = num % z;
    if (r != 0 && ((r > 0) == up)) q += up ? 1 : -1;
    *y = static_cast<LONG>(a->y0 + q);
    return true;
  }
  long double yv = static_cast<long double>(u) * dy1 / z + a->y0;
  *y = static_cast<LONG>(up ? ceill(yv) : floorl(yv));
  return true;
}

long double ExactX(const Edge* e, long double y) {
  if (e->y1 == e->y0) return e->x0;
  return e->x0 + static_cast<long double>(int64_t{e->x1} - e->x0) * (y - e->y0) / (int64_t{e->y1} - e->y0);
}

// The inner of two edges over the piece y0..y1 (which does not contain their
// crossing): decided on the piece's last sample row, else at its middle.
const Edge* Inner(const Edge* a, const Edge* b, LONG y0, LONG y1, bool left, LONG o) {
  if (a == b) return a;
  bool fromBelow = RowsFromBelow(o);
  int64_t ref = fromBelow ? ((int64_t{y1} - 1) >> 4) << 4 : (int64_t{y1} >> 4) << 4;
  bool has = fromBelow ? ref >= y0 : ref > y0;
  int c = has ? CompareAtRow(a, b, ref) : 0;
  if (c == 0) {
    long double mid = (static_cast<long double>(y0) + y1) / 2;
    long double xa = ExactX(a, mid), xb = ExactX(b, mid);
    c = (xa > xb) - (xa < xb);
  }
  if (left) return c >= 0 ? a : b;
  return c <= 0 ? a : b;
}

// Clips S against K: over their common rows the boundary is the inner of the two
// left edges and of the two right edges, which change over only where those lines
// cross. Every piece keeps the edges that bound it, so the result paints exactly
// the pixels both shapes paint.
IMMDResult ClipAgainst(const Trapezoid* S, const Trapezoid* K, LONG mode, Scan* s) {
  LONG top = S->top > K->top ? S->top : K->top;
  LONG bottom = S->bottom < K->bottom ? S->bottom : K->bottom;
  if (top > bottom) return IMMD_OK;
  if (!S->left || !S->right || !K->left || !K->right || top == bottom) {
    if (mode != 2 || top != bottom) return IMMD_OK;
    // A zero-height piece matters only to a collected region: its x overlap.
    LONG sl = EdgeXAt(S->left, top, S->leftTopX), sr = EdgeXAt(S->right, top, S->rightTopX);
    LONG kl = EdgeXAt(K->left, top, K->leftTopX), kr = EdgeXAt(K->right, top, K->rightTopX);
    Trapezoid t{};
    t.top = t.bottom = top;
    t.leftTopX = t.leftBottomX = sl > kl ? sl : kl;
    t.rightTopX = t.rightBottomX = sr < kr ? sr : kr;
    if (t.leftTopX > t.rightTopX) return IMMD_OK;
    return DrawTrapezoid(&t, mode, s);
  }
  bool up = RowsFromBelow(s->orientation);
  LONG cuts[4] = {top, bottom, top, top};
  int n = 2;
  LONG y;
  if (S->left != K->left && LinesCross(S->left, K->left, up, &y) && y > top && y < bottom) cuts[n++] = y;
  if (S->right != K->right && LinesCross(S->right, K->right, up, &y) && y > top && y < bottom) cuts[n++] = y;
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) {
      LONG t = cuts[j];
      cuts[j] = cuts[j - 1];
      cuts[j - 1] = t;
    }
  for (int i = 0; i + 1 < n; ++i) {
    LONG y0 = cuts[i], y1 = cuts[i + 1];
    if (y0 >= y1) continue;
    const Edge* l = Inner(S->left, K->left, y0, y1, true, s->orientation);
    const Edge* r = Inner(S->right, K->right, y0, y1, false, s->orientation);
    // Sides apart all the way down: nothing inside.
    if (ExactX(l, y0) > ExactX(r, y0) && ExactX(l, y1) > ExactX(r, y1)) continue;
    Trapezoid t{};
    t.top = y0;
    t.bottom = y1;
    t.leftTopX = EdgeXAt(l, y0, l->x0);
    t.leftBottomX = EdgeXAt(l, y1, l->x1);
    t.rightTopX = EdgeXAt(r, y0, r->x0);
    t.rightBottomX = EdgeXAt(r, y1, r->x1);
    t.left = const_cast<Edge*>(l);
    t.right = const_cast<Edge*>(r);
    IMMDResult res = DrawTrapezoid(&t, mode, s);
    if (res != IMMD_OK) return res;
  }
  return IMMD_OK;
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
  // The sweep emits by bottom, several with one top and bottom at a time: the end of
  // the list and the start of its last run of equal ones take them in O(1).
  auto before = [c](const Trapezoid* t) { return t->top < c->top || (t->top == c->top && t->bottom < c->bottom); };
  if (!s->collected) {
    s->collected = s->collectedLast = c;
    s->collectedRun = &s->collected;
    return IMMD_OK;
  }
  Trapezoid* last = s->collectedLast;
  if (before(last)) {
    last->next = c;
    s->collectedLast = c;
    s->collectedRun = &last->next;
    return IMMD_OK;
  }
  if (last->top == c->top && last->bottom == c->bottom) {
    c->next = *s->collectedRun;
    *s->collectedRun = c;
    return IMMD_OK;
  }
  Trapezoid** at = &s->collected;
  while (*at && before(*at)) at = &(*at)->next;
  c->next = *at;
  *at = c;
  if (at == s->collectedRun) s->collectedRun = &c->next;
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
  // Corners cut from the sweep's wide x lie within a sixteenth of the true sides: a
  // trapezoid counts as inside a box only with that sixteenth to spare, else a
  // side just beyond the clip's would paint the column on the clip's border.
  if (box[0] > LONG(0x80000000)) --box[0];
  if (box[1] < 0x7FFFFFFF) ++box[1];
  LONG r = TrapezoidBoxRelation(box, region->box, region->simple);
  if (r == 1 || !region->current) return IMMD_OK;
  if (region->simple) {
    if (r == 2 || s->clipAlways) return ClipAgainst(t, region->current, mode, s);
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
    IMMDResult res = ClipAgainst(t, k, mode, s);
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

void SetupQuadEdgeStepper(QuadEdge* q, LONG orientation) {
  Edge e{};
  e.x0 = q->x0 >> 12;
  e.y0 = q->y0 >> 12;
  e.x1 = q->x1 >> 12;
  e.y1 = q->y1 >> 12;
  SetupEdgeStepper(&e, orientation);
  q->firstRow = e.firstRow;
  q->lastRow = e.lastRow;
  if (e.y0 == e.y1) return;
  q->error = e.error;
  q->fraction = e.fraction;
  q->dy = e.dy;
  q->step = e.step;
  q->column = e.column;
}

namespace {

bool CornerBefore(const POINT& a, const POINT& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// Steps the sides of a parallelogram inside a simple region straight into spans: each
// side of the list holds its upper edge and then its lower one.
IMMDResult StepQuadEdges(QuadEdge* list, LONG first, LONG last, Scan* s) {
  QuadEdge* cur[2] = {nullptr, nullptr};
  QuadEdge* rest = list;
  Stepper st[2];
  // The next edge of the list on the given side.
  auto next = [&rest](LONG side) -> QuadEdge* {
    for (QuadEdge** at = &rest; *at; at = &(*at)->next)
      if ((*at)->side == side) {
        QuadEdge* q = *at;
        *at = q->next;
        return q;
      }
    return nullptr;
  };
  cur[0] = next(0);
  cur[1] = next(1);
  for (int i = 0; i < 2; ++i)
    if (cur[i]) st[i].Start(cur[i], first, s->orientation);
  IMMDResult result = IMMD_OK;
  for (LONG row = first; row <= last; ++row) {
    for (int i = 0; i < 2; ++i) {
      bool moved = false;
      while (cur[i] && row > cur[i]->lastRow) {
        cur[i] = next(i);
        moved = true;
      }
      if (moved && cur[i]) st[i].Start(cur[i], row, s->orientation);
    }
    if (!cur[0] || !cur[1]) continue;
    if (row >= cur[0]->firstRow && row >= cur[1]->firstRow && st[1].column - 1 >= st[0].column) {
      IMMDResult cr = s->span(static_cast<LONG>(st[0].column), static_cast<LONG>(st[1].column - 1), row, s->user);
      if (cr != IMMD_OK && result == IMMD_OK) result = cr;
    }
    for (int i = 0; i < 2; ++i)
      if (row >= cur[i]->firstRow && !Vertical(cur[i])) st[i].Next();
  }
  return result;
}

// The x (16.16) of the edge a -> b at height y, with the slope quantised to 2^-20 and
// the offset from a.x truncated toward zero; doubles hold both exactly.
LONG QuantisedX(const POINT& a, const POINT& b, LONG y) {
  double slope = std::trunc((static_cast<double>(b.x) - a.x) / (static_cast<double>(b.y) - a.y) * 1048576.0);
  double offset = std::trunc(slope * (static_cast<double>(y) - a.y) / 1048576.0);
  int64_t x = int64_t{a.x} + ClampToInt64(offset);
  if (x > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (x < -0x7FFFFFFF - 1) return LONG(0x80000000);
  return static_cast<LONG>(x);
}

}  // namespace

IMMDResult FillParallelogram(const POINT corners[4], LONG mode, const ClipRegionData* region, Scan* s) {
  POINT p[4] = {corners[0], corners[1], corners[2], corners[3]};
  for (int gap = 2; gap >= 1; --gap)
    for (int i = gap; i < 4; ++i)
      for (int j = i; j >= gap && CornerBefore(p[j], p[j - gap]); j -= gap) {
        POINT t = p[j];
        p[j] = p[j - gap];
        p[j - gap] = t;
      }
  LONG box[4] = {p[0].x, p[0].x, p[0].y >> 12, p[3].y >> 12};
  for (const POINT& c : p) {
    if (c.x < box[0]) box[0] = c.x;
    if (c.x > box[1]) box[1] = c.x;
  }
  box[0] >>= 12;
  box[1] >>= 12;
  LONG rel = TrapezoidBoxRelation(box, region->box, region->simple);
  if (rel == 1) return IMMD_OK;
  LONG o = s->orientation;

  LONG lowX = p[1].x < p[2].x ? p[1].x : p[2].x, highX = p[1].x < p[2].x ? p[2].x : p[1].x;
  if (rel == 0 && mode == 0 && p[0].y != p[1].y && p[2].y != p[3].y && lowX < p[0].x && p[0].x < highX) {
    if (!s->quads) {
      s->quads = static_cast<QuadEdge*>(Alloc(kQuadAreaBytes));
      if (!s->quads) return IMMD_ERR_MEMORY;
    }
    int left = p[1].x < p[2].x ? 1 : 2;
    const POINT* ends[4][2] = {{&p[0], &p[left]}, {&p[0], &p[3 - left]}, {&p[1], &p[3]}, {&p[2], &p[3]}};
    LONG sides[4] = {0, 1, left == 1 ? 0 : 1, left == 2 ? 0 : 1};
    QuadEdge* list = nullptr;
    QuadEdge** tail = &list;
    for (int i = 0; i < 4; ++i) {
      if (ends[i][0]->y == ends[i][1]->y) continue;
      QuadEdge* q = &s->quads[i];
      *q = QuadEdge{};
      q->x0 = ends[i][0]->x;
      q->y0 = ends[i][0]->y;
      q->x1 = ends[i][1]->x;
      q->y1 = ends[i][1]->y;
      q->side = sides[i];
      SetupQuadEdgeStepper(q, o);
      *tail = q;
      tail = &q->next;
    }
    int64_t top = p[0].y >> 12, bottom = p[3].y >> 12;
    LONG first = static_cast<LONG>(RowsFromBelow(o) ? (top + 15) >> 4 : (top + 16) >> 4);
    LONG last = static_cast<LONG>(RowsFromBelow(o) ? (bottom - 1) >> 4 : bottom >> 4);
    if (first > last) return IMMD_OK;
    return StepQuadEdges(list, first, last, s);
  }

  // As trapezoids. Collected ones point at their edges after the call: those come
  // from the scan's pool, which goes to the clip region with them.
  Edge local[4];
  Edge* edge[4];  // 0: P0-P1, 1: P0-P2, 2: P1-P3, 3: P2-P3
  const int from[4] = {0, 0, 1, 2}, to[4] = {1, 2, 3, 3};
  for (int i = 0; i < 4; ++i) {
    edge[i] = mode == 2 ? TakeEdge(s) : &local[i];
    if (!edge[i]) return IMMD_ERR_MEMORY;
    *edge[i] = Edge{};
    InitEdgeSixteenths(p[from[i]].x >> 12, p[from[i]].y >> 12, p[to[i]].x >> 12, p[to[i]].y >> 12, edge[i], o);
  }
  auto draw = [&](LONG y0, LONG y1, Edge* l, LONG ltx, LONG lbx, Edge* r, LONG rtx, LONG rbx) {
    Trapezoid t{};
    t.top = y0 >> 12;
    t.bottom = y1 >> 12;
    t.leftTopX = ltx >> 12;
    t.leftBottomX = lbx >> 12;
    t.rightTopX = rtx >> 12;
    t.rightBottomX = rbx >> 12;
    t.left = l;
    t.right = r;
    return rel != 0 ? ClipTrapezoid(&t, region, mode, s) : DrawTrapezoid(&t, mode, s);
  };
  if (p[0].y == p[1].y && p[2].y == p[3].y)
    return draw(p[0].y, p[3].y, edge[1], p[0].x, p[2].x, edge[2], p[1].x, p[3].x);
  LONG h = p[1].y == p[2].y ? p[2].x : QuantisedX(p[0], p[2], p[1].y);
  int64_t lw = int64_t{p[1].x} + p[2].x - h;
  LONG l = lw > 0x7FFFFFFF ? 0x7FFFFFFF : lw < -0x7FFFFFFF - 1 ? LONG(0x80000000) : static_cast<LONG>(lw);
  bool p1Left = p[1].x < h;
  IMMDResult r;
  if (p1Left) {
    r = draw(p[0].y, p[1].y, edge[0], p[0].x, p[1].x, edge[1], p[0].x, h);
    if (r == IMMD_OK && p[1].y != p[2].y) r = draw(p[1].y, p[2].y, edge[2], p[1].x, l, edge[1], h, p[2].x);
    if (r == IMMD_OK) r = draw(p[2].y, p[3].y, edge[2], l, p[3].x, edge[3], p[2].x, p[3].x);
  } else {
    r = draw(p[0].y, p[1].y, edge[1], p[0].x, h, edge[0], p[0].x, p[1].x);
    if (r == IMMD_OK && p[1].y != p[2].y) r = draw(p[1].y, p[2].y, edge[1], h, p[2].x, edge[2], p[1].x, l);
    if (r == IMMD_OK) r = draw(p[2].y, p[3].y, edge[3], p[2].x, p[3].x, edge[2], l, p[3].x);
  }
  return r;
}

}  // namespace immd
