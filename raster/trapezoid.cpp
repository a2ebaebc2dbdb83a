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
  auto before = [c](const Trapezoid* t) { return t->top < c->top || (t->top == c->top && t->bottom < c->bottom); };
  Trapezoid* last = s->collected ? s->collectedLast : nullptr;
  if (last && before(last)) {
    last->next = c;
    s->collectedLast = c;
    return IMMD_OK;
  }
  Trapezoid** at = &s->collected;
  while (*at && before(*at)) at = &(*at)->next;
  c->next = *at;
  *at = c;
  if (!c->next) s->collectedLast = c;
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
    if (r == 2) return ClipAgainst(t, region->current, mode, s);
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

}  // namespace immd
