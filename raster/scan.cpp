// Edges, their steppers and pools, crossings, horizontal overlaps and the sweep that
// pairs edges into trapezoids.
#include "scan.h"

#include <cmath>
#include <cstring>

#include "rasterint.h"

namespace immd {

namespace {

template <typename T, int N>
T* Take(PoolBlock<T, N>** head) {
  PoolBlock<T, N>* b = *head;
  if (!b || b->count >= N) {
    auto* fresh = static_cast<PoolBlock<T, N>*>(Alloc(sizeof(PoolBlock<T, N>)));
    if (!fresh) return nullptr;
    fresh->free = fresh->records;
    fresh->older = b;
    *head = b = fresh;
  }
  T* r = b->free++;
  ++b->count;
  return r;  // every caller fills the whole record
}

template <typename T, int N>
void ResetPool(PoolBlock<T, N>** head) {
  PoolBlock<T, N>* b = *head;
  if (!b) return;
  for (PoolBlock<T, N>* o = b->older; o;) {
    PoolBlock<T, N>* next = o->older;
    Free(o);
    o = next;
  }
  b->older = nullptr;
  b->free = b->records;
  b->count = 0;
}

template <typename T, int N>
void FreePool(PoolBlock<T, N>** head) {
  for (PoolBlock<T, N>* b = *head; b;) {
    PoolBlock<T, N>* next = b->older;
    Free(b);
    b = next;
  }
  *head = nullptr;
}

// Merges two sorted lists, a's elements first among equal ones.
template <typename T, typename Less>
T* MergeLists(T* a, T* b, T* T::*link, Less less) {
  T* out = nullptr;
  T** tail = &out;
  while (a && b) {
    if (less(b, a)) {
      *tail = b;
      b = b->*link;
    } else {
      *tail = a;
      a = a->*link;
    }
    tail = &((*tail)->*link);
  }
  *tail = a ? a : b;
  return out;
}

// Stable natural merge sort of a singly linked list through the member `link`: the
// list is cut into its runs (a strictly falling run is turned round), and runs next
// to each other are merged while the one below is not more than twice the newer,
// which keeps the stack short and the work n log n. An outline's edges and vertices
// come in a few long runs, so most lists take one or two merges.
template <typename T, typename Less>
T* SortList(T* head, T* T::*link, Less less) {
  if (!head || !(head->*link)) return head;
  struct Run {
    T* head;
    DWORD length;
  };
  Run stack[40];
  int depth = 0;
  for (T* p = head; p;) {
    T* first = p;
    T* next = p->*link;
    DWORD length = 1;
    if (next && less(next, p)) {
      // Strictly falling: reversed as it is cut off, equal elements never inside.
      T* reversed = p;
      p->*link = nullptr;
      p = next;
      ++length;
      for (;;) {
        T* after = p->*link;
        p->*link = reversed;
        reversed = p;
        if (!after || !less(after, p)) {
          p = after;
          break;
        }
        p = after;
        ++length;
      }
      first = reversed;
    } else {
      T* last = p;
      for (p = next; p && !less(p, last); p = p->*link) {
        last = p;
        ++length;
      }
      last->*link = nullptr;
    }
    stack[depth++] = {first, length};
    while (depth >= 2 && (stack[depth - 2].length <= 2 * stack[depth - 1].length || depth == 40)) {
      stack[depth - 2].head = MergeLists(stack[depth - 2].head, stack[depth - 1].head, link, less);
      stack[depth - 2].length += stack[depth - 1].length;
      --depth;
    }
  }
  while (depth >= 2) {
    stack[depth - 2].head = MergeLists(stack[depth - 2].head, stack[depth - 1].head, link, less);
    --depth;
  }
  return stack[0].head;
}

// An element and its sort key.
template <typename T>
struct SortItem {
  uint64_t key;
  T* item;
};

constexpr DWORD kShortSort = 256;

// Stable sort of n items by key, in or out holding the result (the other is
// overwritten): least significant byte first, skipping the bytes every key shares.
template <typename Item>
Item* SortItems(Item* in, Item* out, DWORD n) {
  // The key's bytes, least significant first (the build is little-endian).
  auto byte = [](const Item& it, int b) { return reinterpret_cast<const BYTE*>(&it.key)[b]; };
  DWORD counts[8][256] = {};
  for (DWORD i = 0; i < n; ++i)
    for (int b = 0; b < 8; ++b) ++counts[b][byte(in[i], b)];
  for (int b = 0; b < 8; ++b) {
    DWORD* c = counts[b];
    if (c[byte(in[0], b)] == n) continue;
    DWORD at = 0;
    for (int v = 0; v < 256; ++v) {
      DWORD k = c[v];
      c[v] = at;
      at += k;
    }
    for (DWORD i = 0; i < n; ++i) out[c[byte(in[i], b)]++] = in[i];
    Item* t = in;
    in = out;
    out = t;
  }
  return in;
}

// Stable sort of a list of n elements by an unsigned key (less orders as the keys
// do); a long list can also be copied in order into copy (n elements; copied then
// set). A long list's keys go to an array
// sorted there, which reads each element once where the linked merge sort walks
// the list log n times through memory far larger than the caches; short lists,
// or a long one without room for its array, by the linked merge sort.
template <typename T, typename Key, typename Less>
T* SortListByKey(T* head, T* T::*link, Key key, Less less, DWORD n, T* copy = nullptr, bool* copied = nullptr) {
  if (n <= kShortSort) return SortList(head, link, less);
  void* block = Alloc(uint64_t{n} * 2 * sizeof(SortItem<T>));
  if (!block) return SortList(head, link, less);
  auto* items = static_cast<SortItem<T>*>(block);
  DWORD i = 0;
  T* p = head;
  for (; p && i < n; p = p->*link, ++i) items[i] = {key(p), p};
  if (p || i != n) {
    // Not the length the caller counted: the linked sort, which needs none.
    Free(block);
    return SortList(head, link, less);
  }
  SortItem<T>* sorted = SortItems(items, items + n, n);
  for (i = 0; i + 1 < n; ++i) sorted[i].item->*link = sorted[i + 1].item;
  sorted[n - 1].item->*link = nullptr;
  if (copy) {
    // The elements in order in one array, for a caller that walks them once.
    for (i = 0; i < n; ++i) copy[i] = *sorted[i].item;
    *copied = true;
  }
  T* out = sorted[0].item;
  Free(block);
  return out;
}

uint64_t OrderedBits(LONG v) { return static_cast<DWORD>(v) ^ 0x80000000u; }

bool RowsFromBelow(LONG orientation) { return orientation == 0 || orientation == 1; }
bool TieMovesRight(LONG orientation) { return orientation == 1 || orientation == 2; }

// The edge's x at y as wide x. Double carries the 28 fraction bits beyond sixteenths.
int64_t InterpolateWide(const Edge* e, LONG y) {
  if (e->y1 == e->y0) return static_cast<int64_t>(e->x0) * (int64_t{1} << 28);
  // Differences of 32-bit values are exact in double.
  double x0 = e->x0;
  double x = (static_cast<double>(e->x1) - x0) * (static_cast<double>(y) - static_cast<double>(e->y0)) /
                 (static_cast<double>(e->y1) - static_cast<double>(e->y0)) +
             x0;
  return ClampToInt64(x * 268435456.0);
}

void InsertPending(Edge* e, Scan* s) {
  e->next = s->pending;
  s->pending = e;
  s->pendingSorted = false;
}

// Pending edges by y0, then x0; an edge added later goes before equal ones (the
// list is kept newest first, so a stable sort gives that order).
void SortPending(Scan* s) {
  if (s->pendingSorted) return;
  s->pending = SortListByKey(
      s->pending, &Edge::next, [](const Edge* e) { return OrderedBits(e->y0) << 32 | OrderedBits(e->x0); },
      [](const Edge* a, const Edge* b) { return a->y0 < b->y0 || (a->y0 == b->y0 && a->x0 < b->x0); },
      s->edgeCount);
  s->pendingSorted = true;
}

IMMDResult InsertEvent(int64_t wideX, LONG y, Edge* e1, Edge* e2, LONG kind, Scan* s) {
  SweepEvent* ev = Take(&s->events);
  if (!ev) return IMMD_ERR_MEMORY;
  ev->next = nullptr;
  ev->x = wideX;
  ev->y = y;
  ev->edge1 = e1;
  ev->edge2 = e2;
  ev->kind = kind;
  if (kind == 0) {
    if (s->prevVertex) s->prevVertex->edge2 = e1;
    s->prevVertex = ev;
  }
  // Appended; the sweep sorts the events stably by y, which puts each after every
  // event of a smaller or equal y added before it.
  if (s->lastEvent) {
    s->lastEvent->next = ev;
  } else {
    s->firstEvent = ev;
  }
  s->lastEvent = ev;
  return IMMD_OK;
}

void WidenBox(const Edge* e, Scan* s) {
  LONG xmin = e->x0 < e->x1 ? e->x0 : e->x1;
  LONG xmax = e->x0 < e->x1 ? e->x1 : e->x0;
  if (!s->haveBox) {
    s->box[0] = xmin;
    s->box[1] = xmax;
    s->box[2] = e->y0;
    s->box[3] = e->y1;
    s->haveBox = true;
    return;
  }
  if (xmin < s->box[0]) s->box[0] = xmin;
  if (xmax > s->box[1]) s->box[1] = xmax;
  if (e->y0 < s->box[2]) s->box[2] = e->y0;
  if (e->y1 > s->box[3]) s->box[3] = e->y1;
}

// Quick rejection of a pair that cannot cross (E2 never starts above E1).
bool CannotCross(const Edge* e1, const Edge* e2) {
  LONG a = e1->x0, b = e1->x1, c = e2->x0, d = e2->x1;
  if (a <= b) {
    if (c > a) return c >= b && d >= b;
    if (d <= a) return true;
    if (d > b) return false;
    return e2->y1 >= e1->y1;
  }
  if (c < a) return c <= b && d <= b;
  if (d >= a) return true;
  if (d < b) return false;
  return e2->y1 >= e1->y1;
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// n / d rounded toward plus infinity (up) or minus infinity, d > 0.
int64_t DivRound(int64_t n, int64_t d, bool up) {
  int64_t q = n / d, r = n % d;
  if (r != 0 && ((r > 0) == up)) q += up ? 1 : -1;
  return q;
}

}  // namespace

// Compares the exact x of two edges on sample row y (sixteenths): -1, 0 or 1.
int CompareAtRow(const Edge* a, const Edge* b, int64_t y) {
  int64_t dya = int64_t{a->y1} - a->y0, dyb = int64_t{b->y1} - b->y0;
  int64_t na, nb, l, r, t1, t2;
  bool over = __builtin_mul_overflow(int64_t{a->x0}, dya, &na) ||
              __builtin_mul_overflow(int64_t{a->x1} - a->x0, y - a->y0, &t1) || __builtin_add_overflow(na, t1, &na) ||
              __builtin_mul_overflow(int64_t{b->x0}, dyb, &nb) ||
              __builtin_mul_overflow(int64_t{b->x1} - b->x0, y - b->y0, &t2) || __builtin_add_overflow(nb, t2, &nb) ||
              __builtin_mul_overflow(na, dyb, &l) || __builtin_mul_overflow(nb, dya, &r);
  if (!over) return (l > r) - (l < r);
  long double xa = a->x0 + static_cast<long double>(a->x1 - static_cast<int64_t>(a->x0)) * (y - a->y0) / dya;
  long double xb = b->x0 + static_cast<long double>(b->x1 - static_cast<int64_t>(b->x0)) * (y - b->y0) / dyb;
  return (xa > xb) - (xa < xb);
}

int64_t ClampToInt64(double v) {
  if (!(v == v)) return INT64_MIN;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void InitScan(Scan* s, LONG orientation) {
  std::memset(s, 0, sizeof(*s));
  s->orientation = orientation;
  s->pendingSorted = true;
}

void FreeScan(Scan* s) {
  FreePool(&s->edges);
  FreePool(&s->events);
  FreePool(&s->marks);
  Free(s->quads);
  s->quads = nullptr;
  FreeTrapezoidList(s->collected);
  s->collected = nullptr;
  s->pending = nullptr;
  s->figureFirst = nullptr;
  s->firstEvent = s->lastEvent = s->prevVertex = nullptr;
  s->haveBox = false;
  s->crossingsFound = false;
  s->edgeCount = s->slopedCount = 0;
}

namespace {

constexpr LONG kNarrow = 1 << 25;

bool Narrow(LONG x0, LONG y0, LONG x1, LONG y1) {
  return x0 > -kNarrow && x0 < kNarrow && x1 > -kNarrow && x1 < kNarrow && y0 > -kNarrow && y0 < kNarrow &&
         y1 > -kNarrow && y1 < kNarrow;
}

// The stepper of a sloped edge whose end points lie within +-2^25 sixteenths, given
// its step: every value and product fits 32 bits (|b| <= 16, |f| <= 8, |dx|, dy < 2^26).
void SetupEdgeStepper32(Edge* e, LONG o, int32_t step) {
  int32_t x0 = e->x0, y0 = e->y0;
  int32_t dy = e->y1 - y0, dx = e->x1 - x0;
  e->dy = dy;
  if (dx == 0) {
    e->column = (o == 0 || o == 3) ? (x0 + 15) >> 4 : (x0 + 16) >> 4;
    e->step = 0;
    e->fraction = 0;
    e->error = -1;
    return;
  }
  int32_t r = (x0 + 8) & ~15;
  int32_t f = x0 - r;
  int32_t b = 16 * e->firstRow - y0;
  int32_t g = dx * b + dy * f, h = 16 * dy;
  int32_t column = (r >> 4) + g / h;
  int32_t err = g % h;
  if (err > 0 || (err == 0 && TieMovesRight(o))) {
    ++column;
    err -= h;
  }
  e->column = column;
  e->error = err;
  e->step = step;
  e->fraction = dx - dy * step;
}

// floor(dx / dy), dy > 0, in 32 bits.
int32_t FloorStep(int32_t dx, int32_t dy) { return dx >= 0 ? dx / dy : (dx - dy + 1) / dy; }

// The whole record of an edge (InitEdgeSixteenths).
inline void InitEdge(LONG x0, LONG y0, LONG x1, LONG y1, Edge* e, LONG orientation) {
  LONG direction = y0 == y1 ? 0 : 1;
  if (y0 > y1) {
    LONG t = x0;
    x0 = x1;
    x1 = t;
    t = y0;
    y0 = y1;
    y1 = t;
    direction = -1;
  }
  e->next = e->above = e->below = nullptr;
  e->x0 = x0;
  e->y0 = y0;
  e->x1 = x1;
  e->y1 = y1;
  e->direction = direction;
  e->stripX = static_cast<int64_t>(x0) * (int64_t{1} << 28);
  e->stripY = y0;
  e->xAtY = e->stripX;
  e->vertexFlag = e->crossingFlag = 0;
  if (Narrow(x0, y0, x1, y1)) {
    bool fromBelow = RowsFromBelow(orientation);
    e->firstRow = fromBelow ? (y0 + 15) >> 4 : (y0 + 16) >> 4;
    e->lastRow = fromBelow ? (y1 - 1) >> 4 : y1 >> 4;
    int32_t dx = x1 - x0, dy = y1 - y0;
    if (dy == 0) {
      // A horizontal edge has no stepper.
      e->slope = -1;
      e->error = 0;
      e->fraction = e->dy = e->step = e->column = 0;
      return;
    }
    int32_t step;
    if (dx > -32768 && dx < 32768 && dy < (1 << 20)) {
      // Exact in integers, and the same as the double's: with dy below 2^20 a quotient
      // that is not whole lies at least 2^-20 from the next whole number, far beyond
      // the double's rounding. The step follows from it without a second division.
      int32_t slope = dx * 65536 / dy;
      e->slope = slope;
      step = slope >> 16;
      int32_t fraction = dx - dy * step;
      if (fraction < 0) {
        --step;
      } else if (fraction >= dy) {
        ++step;
      }
    } else {
      double sl = static_cast<double>(dx) / static_cast<double>(dy) * 65536.0;
      e->slope = sl >= 2147483647.0 ? 0x7FFFFFFF : sl <= -2147483648.0 ? LONG(0x80000000) : static_cast<LONG>(sl);
      step = FloorStep(dx, dy);
    }
    SetupEdgeStepper32(e, orientation, step);
    return;
  }
  e->error = 0;
  e->fraction = e->dy = e->step = e->column = 0;
  if (y0 == y1) {
    e->slope = -1;
  } else {
    int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    if (dx > -32768 && dx < 32768 && dy < (1 << 20)) {
      e->slope = static_cast<int32_t>(dx) * 65536 / static_cast<int32_t>(dy);
    } else {
      double sl = (static_cast<double>(x1) - x0) / (static_cast<double>(y1) - y0) * 65536.0;
      e->slope = sl >= 2147483647.0 ? 0x7FFFFFFF : sl <= -2147483648.0 ? LONG(0x80000000) : static_cast<LONG>(sl);
    }
  }
  SetupEdgeStepper(e, orientation);
}

}  // namespace

void SetupEdgeStepper(Edge* e, LONG o) {
  int64_t y0 = e->y0, y1 = e->y1;
  if (Narrow(e->x0, e->y0, e->x1, e->y1)) {
    e->firstRow = RowsFromBelow(o) ? (e->y0 + 15) >> 4 : (e->y0 + 16) >> 4;
    e->lastRow = RowsFromBelow(o) ? (e->y1 - 1) >> 4 : e->y1 >> 4;
    if (e->y1 != e->y0) SetupEdgeStepper32(e, o, FloorStep(e->x1 - e->x0, e->y1 - e->y0));
    return;
  }
  e->firstRow = static_cast<LONG>(RowsFromBelow(o) ? (y0 + 15) >> 4 : (y0 + 16) >> 4);
  e->lastRow = static_cast<LONG>(RowsFromBelow(o) ? (y1 - 1) >> 4 : y1 >> 4);
  int64_t dy = y1 - y0;
  int64_t dx = static_cast<int64_t>(e->x1) - e->x0;
  if (dy == 0) return;
  e->dy = static_cast<LONG>(dy);
  if (dx == 0) {
    e->column = static_cast<LONG>((o == 0 || o == 3) ? (int64_t{e->x0} + 15) >> 4 : (int64_t{e->x0} + 16) >> 4);
    e->step = 0;
    e->fraction = 0;
    e->error = -1;
    return;
  }
  int64_t r = (int64_t{e->x0} + 8) & ~int64_t{15};
  int64_t f = e->x0 - r;
  int64_t b = 16 * int64_t{e->firstRow} - y0;
  int64_t column, err, step;
  // |b| <= 16 and |f| <= 8: below 2^26 both sums fit 32 bits, and 32-bit division
  // (the same truncation) is far cheaper on this build than the 64-bit helper.
  if (dx > -(1 << 26) && dx < (1 << 26) && dy < (1 << 26)) {
    int32_t g = static_cast<int32_t>(dx * b + dy * f), h = static_cast<int32_t>(16 * dy);
    int32_t dx32 = static_cast<int32_t>(dx), dy32 = static_cast<int32_t>(dy);
    column = r / 16 + g / h;
    err = g % h;
    step = dx32 >= 0 ? dx32 / dy32 : (dx32 - dy32 + 1) / dy32;
  } else {
    int64_t g = dx * b + dy * f;
    int64_t h = 16 * dy;
    column = r / 16 + g / h;
    err = g % h;
    step = dx >= 0 ? dx / dy : (dx - dy + 1) / dy;
  }
  if (err > 0 || (err == 0 && TieMovesRight(o))) {
    ++column;
    err -= 16 * dy;
  }
  e->column = static_cast<LONG>(column);
  e->error = err;
  e->step = static_cast<LONG>(step);
  e->fraction = static_cast<LONG>(dx - dy * step);
}

void InitEdgeSixteenths(LONG x0, LONG y0, LONG x1, LONG y1, Edge* e, LONG orientation) {
  InitEdge(x0, y0, x1, y1, e, orientation);
}

Edge* TakeEdge(Scan* s) {
  Edge* e = Take(&s->edges);
  if (e) *e = Edge{};
  return e;
}

IMMDResult AddEdgeSixteenths(LONG x0, LONG y0, LONG x1, LONG y1, Scan* s) {
  Edge* e = Take(&s->edges);
  if (!e) return IMMD_ERR_MEMORY;
  InitEdge(x0, y0, x1, y1, e, s->orientation);
  ++s->edgeCount;
  if (y0 != y1) ++s->slopedCount;
  WidenBox(e, s);
  InsertPending(e, s);
  if (!s->figureFirst) s->figureFirst = e;
  return InsertEvent(static_cast<int64_t>(x1) * (int64_t{1} << 28), y1, e, nullptr, 0, s);
}

IMMDResult AddEdgeFixed(LONG x0, LONG y0, LONG x1, LONG y1, Scan* s) {
  return AddEdgeSixteenths(x0 >> 12, y0 >> 12, x1 >> 12, y1 >> 12, s);
}

void CloseFigure(Scan* s) {
  if (s->figureFirst && s->prevVertex) s->prevVertex->edge2 = s->figureFirst;
  s->figureFirst = nullptr;
  s->prevVertex = nullptr;
}

Edge* TakeHorizontalEdges(Scan* s) {
  SortPending(s);
  Edge* out = nullptr;
  Edge** tail = &out;
  for (Edge** at = &s->pending; *at;) {
    Edge* e = *at;
    if (e->y0 == e->y1) {
      *at = e->next;
      e->next = nullptr;
      *tail = e;
      tail = &e->next;
    } else {
      at = &e->next;
    }
  }
  return out;
}

namespace {

// Tests one pair of the pending list (E1 before E2, E2 starting above E1's end) and
// adds the crossing event when they cross.
IMMDResult TestCrossing(Edge* e1, Edge* e2, bool up, Scan* s) {
  if (CannotCross(e1, e2)) return IMMD_OK;
  int64_t dx1 = int64_t{e1->x1} - e1->x0, dy1 = int64_t{e1->y1} - e1->y0;
  if (e2->y0 == e2->y1) {
    double x =
        (static_cast<double>(dx1) * (static_cast<double>(e2->y0) - e1->y0) / static_cast<double>(dy1) + e1->x0) *
        4096.0;
    int64_t xf = ClampToInt64(x);
    int64_t lo = int64_t{e2->x0 < e2->x1 ? e2->x0 : e2->x1} * 4096;
    int64_t hi = int64_t{e2->x0 < e2->x1 ? e2->x1 : e2->x0} * 4096;
    if (xf > lo && xf < hi) return InsertEvent(xf * 65536, e2->y0, e1, e2, 1, s);
    return IMMD_OK;
  }
  int64_t dx2 = int64_t{e2->x1} - e2->x0, dy2 = int64_t{e2->y1} - e2->y0;
  int64_t px = int64_t{e2->x0} - e1->x0, py = int64_t{e2->y0} - e1->y0;
  int64_t sc = dx2 * py - dy2 * px;
  int64_t t = dx1 * py - dy1 * px;
  int64_t z = dy1 * dx2 - dx1 * dy2;
  int sg = Sign(z);
  if (sg == 0 || Sign(sc) != sg || Sign(t) != sg || Sign(z - sc) != sg || Sign(z - t) != sg) return IMMD_OK;
  long double x = (static_cast<long double>(t) * dx2 / z + e2->x0) * 4096.0L;
  // The crossing's y is rounded so that no sample row lies between it and the
  // event: rows at and above it keep the order above the crossing.
  int64_t num = 0;
  LONG y;
  if (!__builtin_mul_overflow(t, dy2, &num)) {
    int64_t zz = z, nn = num;
    if (zz < 0) {
      zz = -zz;
      nn = -nn;
    }
    y = static_cast<LONG>(e2->y0 + DivRound(nn, zz, up));
  } else {
    long double yv = static_cast<long double>(t) * dy2 / z + e2->y0;
    y = static_cast<LONG>(up ? ceill(yv) : floorl(yv));
  }
  return InsertEvent(ClampToInt64(static_cast<double>(x)) * 65536, y, e1, e2, 1, s);
}

// A pair of the pending list by its places, E1's in the high half: sorted, the
// pairs come in the order the list walk tests them.
struct PairItem {
  uint64_t key;
};

// A sloped edge registered in an x bucket while it may still meet later edges.
struct BucketEntry {
  LONG lo, hi, y1;
  DWORD index;
  DWORD next;  // the next entry of the bucket plus one, 0 at the end
};

constexpr DWORD kDirectCrossings = 256;

// The pairs of a long pending list that the quick rejection can let through, found
// through x buckets in place of the walk over every edge of the y overlap: a pair it
// keeps always overlaps in x. Each pair is reported in the bucket of the left end of
// the overlap, once. False when memory is short or the edges are too wide for
// buckets to help; the caller walks the list then. The pairs come sorted, in a
// block the caller frees.
// An edge's x range and rows, read once in the list's order: the searches below then
// run through this array, not through edges scattered over the pool.
struct EdgeSpan {
  LONG lo, hi, y0, y1;
};

PairItem* CrossingPairs(const EdgeSpan* span, DWORD n, DWORD* countOut) {
  LONG xmin = 0x7FFFFFFF, xmax = LONG(0x80000000);
  uint64_t widths = 0;
  DWORD sloped = 0;
  for (DWORD i = 0; i < n; ++i) {
    const EdgeSpan& e = span[i];
    if (e.lo < xmin) xmin = e.lo;
    if (e.hi > xmax) xmax = e.hi;
    if (e.y0 != e.y1) {
      widths += static_cast<DWORD>(e.hi - e.lo);
      ++sloped;
    }
  }
  if (sloped == 0) return nullptr;
  // Buckets of a power of two at least as wide as the average edge, at most two
  // for each edge.
  DWORD range = static_cast<DWORD>(xmax - xmin);
  DWORD average = static_cast<DWORD>(widths / sloped);
  int shift = 0;
  while (shift < 31 && ((DWORD{1} << shift) <= average || (range >> shift) >= 2 * n)) ++shift;
  DWORD buckets = (range >> shift) + 1;
  auto bucketOf = [xmin, shift](LONG x) { return static_cast<DWORD>(x - xmin) >> shift; };
  uint64_t entries = 0;
  for (DWORD i = 0; i < n; ++i)
    if (span[i].y0 != span[i].y1) entries += bucketOf(span[i].hi) - bucketOf(span[i].lo) + 1;
  if (entries > 8 * uint64_t{n}) return nullptr;
  void* block = Alloc(uint64_t{buckets} * sizeof(DWORD) + entries * sizeof(BucketEntry));
  if (!block) return nullptr;
  auto* entry = static_cast<BucketEntry*>(block);
  auto* head = reinterpret_cast<DWORD*>(entry + entries);
  DWORD used = 0;
  DWORD capacity = n, count = 0;
  auto* pairs = static_cast<PairItem*>(Alloc(uint64_t{capacity} * sizeof(PairItem)));
  bool ok = pairs != nullptr;
  for (DWORD j = 0; j < n && ok; ++j) {
    const EdgeSpan& e = span[j];
    const LONG lo = e.lo, hi = e.hi;
    DWORD first = bucketOf(lo), last = bucketOf(hi);
    for (DWORD b = first; b <= last && ok; ++b) {
      for (DWORD* at = &head[b]; *at;) {
        BucketEntry& r = entry[*at - 1];
        if (r.y1 <= e.y0) {  // ends above every edge still to come
          *at = r.next;
          continue;
        }
        at = &r.next;
        if (r.hi < lo || r.lo > hi || bucketOf(r.lo > lo ? r.lo : lo) != b) continue;
        if (count == capacity) {
          void* grown = ResizeBlock(pairs, 2 * capacity * sizeof(PairItem), 0);
          if (!grown) {
            ok = false;
            break;
          }
          pairs = static_cast<PairItem*>(grown);
          capacity *= 2;
        }
        pairs[count++].key = uint64_t{r.index} << 32 | j;
      }
    }
    if (e.y0 == e.y1) continue;
    for (DWORD b = first; b <= last; ++b) {
      entry[used] = {lo, hi, e.y1, j, head[b]};
      head[b] = ++used;
    }
  }
  Free(block);
  PairItem* spare = ok && count > 1 ? static_cast<PairItem*>(Alloc(uint64_t{count} * sizeof(PairItem))) : nullptr;
  if (!ok || (count > 1 && !spare)) {
    Free(pairs);
    return nullptr;
  }
  PairItem* sorted = count > 1 ? SortItems(pairs, spare, count) : pairs;
  Free(sorted == pairs ? spare : pairs);
  *countOut = count;
  return sorted;
}

}  // namespace

IMMDResult FindCrossings(Edge** horizontal, Scan* s) {
  SortPending(s);
  Edge** tail = horizontal;
  while (*tail) tail = &(*tail)->next;
  bool up = RowsFromBelow(s->orientation);
  DWORD n = s->edgeCount;
  if (n > kDirectCrossings) {
    void* block = Alloc(uint64_t{n} * (sizeof(Edge*) + sizeof(EdgeSpan)));
    auto** byIndex = static_cast<Edge**>(block);
    DWORD count = 0, horizontals = 0;
    PairItem* pairs = nullptr;
    if (byIndex) {
      auto* span = reinterpret_cast<EdgeSpan*>(byIndex + n);
      DWORD i = 0;
      Edge* e = s->pending;
      for (; e && i < n; e = e->next, ++i) {
        byIndex[i] = e;
        span[i] = {e->x0 < e->x1 ? e->x0 : e->x1, e->x0 < e->x1 ? e->x1 : e->x0, e->y0, e->y1};
        if (e->y0 == e->y1) ++horizontals;
      }
      // The list holds every edge added, unless horizontal ones were taken out first.
      if (!e && i == n) pairs = CrossingPairs(span, n, &count);
    }
    if (pairs) {
      // The horizontal edges leave the list in its order (relinked through the
      // array, touching only their neighbours), and the pairs are tested in the order
      // the walk below tests them.
      const auto* span = reinterpret_cast<const EdgeSpan*>(byIndex + n);
      Edge** at = &s->pending;
      for (DWORD i = 0; i < n && horizontals > 0;) {
        if (span[i].y0 != span[i].y1) {
          at = &byIndex[i]->next;
          ++i;
          continue;
        }
        for (; i < n && span[i].y0 == span[i].y1; ++i, --horizontals) {
          byIndex[i]->next = nullptr;
          *tail = byIndex[i];
          tail = &byIndex[i]->next;
        }
        *at = i < n ? byIndex[i] : nullptr;
      }
      IMMDResult r = IMMD_OK;
      for (DWORD k = 0; k < count && r == IMMD_OK; ++k)
        r = TestCrossing(byIndex[pairs[k].key >> 32], byIndex[static_cast<DWORD>(pairs[k].key)], up, s);
      Free(pairs);
      Free(block);
      s->crossingsFound = r == IMMD_OK;
      return r;
    }
    Free(block);
  }
  for (Edge** at = &s->pending; *at;) {
    Edge* e1 = *at;
    if (e1->y0 == e1->y1) {
      *at = e1->next;
      e1->next = nullptr;
      *tail = e1;
      tail = &e1->next;
      continue;
    }
    at = &e1->next;
    for (Edge* e2 = e1->next; e2 && e2->y0 < e1->y1; e2 = e2->next) {
      IMMDResult r = TestCrossing(e1, e2, up, s);
      if (r != IMMD_OK) return r;
    }
  }
  s->crossingsFound = true;
  return IMMD_OK;
}

namespace {

IMMDResult Sink(const Trapezoid* t, LONG relation, const ClipRegionData* region, LONG mode, Scan* s) {
  if (relation == 0) return DrawTrapezoid(t, mode, s);
  return ClipTrapezoid(t, region, mode, s);
}

IMMDResult AddCoverMark(LONG x, SHORT count, CoverMark** head, Scan* s) {
  CoverMark** at = head;
  while (*at && (*at)->x < x) at = &(*at)->next;
  if (*at && (*at)->x == x) {
    (*at)->count = static_cast<SHORT>((*at)->count + count);
    return IMMD_OK;
  }
  CoverMark* m = Take(&s->marks);
  if (!m) return IMMD_ERR_MEMORY;
  m->x = x;
  m->count = count;
  m->next = *at;
  *at = m;
  return IMMD_OK;
}

// Above order: by x, then by descending slope, then descending exact slope.
bool AboveLess(const Edge* a, const Edge* b) {
  if (a->xAtY != b->xAtY) return a->xAtY < b->xAtY;
  if (a->slope != b->slope) return a->slope > b->slope;
  int64_t l = (int64_t{a->x1} - a->x0) * (int64_t{b->y1} - b->y0);
  int64_t r = (int64_t{b->x1} - b->x0) * (int64_t{a->y1} - a->y0);
  return l > r;
}

// One trapezoid between an opening and a closing edge, corners in wide x.
IMMDResult EmitTrapezoid(Edge* open, Edge* close, LONG top, int64_t openTopX, int64_t closeTopX, LONG bottom,
                         int64_t openBottomX, int64_t closeBottomX, LONG relation, const ClipRegionData* region,
                         LONG mode, Scan* s) {
  Trapezoid t{};
  t.top = top;
  t.bottom = bottom;
  t.leftTopX = static_cast<LONG>(openTopX >> 28);
  t.leftBottomX = static_cast<LONG>(openBottomX >> 28);
  t.rightTopX = static_cast<LONG>(closeTopX >> 28);
  t.rightBottomX = static_cast<LONG>(closeBottomX >> 28);
  t.left = open;
  t.right = close;
  // The pairing follows the order on the strips' sample rows, so sides can only be
  // crossed where a crossing was rounded to the top or bottom, within one sixteenth
  // and with no sample row between: there they meet.
  if (t.rightBottomX < t.leftBottomX)
    t.leftBottomX = t.rightBottomX = static_cast<LONG>((int64_t{t.leftBottomX} + t.rightBottomX) >> 1);
  if (t.rightTopX < t.leftTopX)
    t.leftTopX = t.rightTopX = static_cast<LONG>((int64_t{t.leftTopX} + t.rightTopX) >> 1);
  return Sink(&t, relation, region, mode, s);
}

// An active edge of the sweep with what the sweep keeps beside it: the trapezoid it
// opens (its closing edge, top and top corners) while the same two edges bound a
// run of strips, and its x on the strip's reference row for ordering.
struct ActiveEdge {
  Edge* e;
  Edge* partner;
  Edge* newPartner;
  int64_t topOpenX, topCloseX;
  LONG top;
  DWORD seen;
  double slope;  // dx / dy
  double key;    // x on the reference row
  double err;    // bound on the key's rounding error
};

// Order on the reference row: the exact x, decided by the keys when they are apart
// by more than their rounding, else in integers; meeting on the row, by the order
// just above it.
bool RowLess(const ActiveEdge& a, const ActiveEdge& b, int64_t ref) {
  double d = a.key - b.key;
  double tol = a.err + b.err;
  if (d < -tol) return true;
  if (d > tol) return false;
  int c = CompareAtRow(a.e, b.e, ref);
  if (c != 0) return c < 0;
  if (a.e->slope != b.e->slope) return a.e->slope > b.e->slope;
  return (int64_t{a.e->x1} - a.e->x0) * (int64_t{b.e->y1} - b.e->y0) >
         (int64_t{b.e->x1} - b.e->x0) * (int64_t{a.e->y1} - a.e->y0);
}

constexpr int kStackActive = 128;

// An edge's x at the event y, interpolated only when something asks for it; an
// event or an earlier ask fixes it for the rest of that y.
int64_t XAt(Edge* e, LONG y) {
  if (!e->vertexFlag && !e->crossingFlag) {
    e->xAtY = InterpolateWide(e, y);
    e->vertexFlag = 1;
  }
  return e->xAtY;
}

// Its x at the previous event y: kept when it was fixed there, else interpolated as
// it would have been then.
int64_t XAtPrev(const Edge* e, LONG prevY) {
  return e->stripY == prevY ? e->stripX : InterpolateWide(e, prevY);
}

// Union-find over the edges' places in the pending list.
DWORD Root(DWORD* parent, DWORD i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// A group's box (xmin, xmax, ymin, ymax) with its root, sorted by top and kept in
// the x-ordered list of boxes that may still meet later ones.
struct BoxItem {
  uint64_t key;
  DWORD root;
  LONG box[4];
};

// Splits the edges of a fill into groups of figures whose boxes meet no other
// group's box (closed boxes, so that touching ones join). Every edge ends at its own
// vertex event, so the vertex events number all n edges (the horizontal ones the
// crossing search took out of the pending list too) in sweepIndex and edges: in the
// order they were added, block by block of the event pool, which is their order in
// memory; ends gets each edge's y0, x0 and y1. Returns the number of groups, with
// each edge's group in groupOf and each group's left side in xmin (room for n); 1 when an outline does not close, when
// there is no room, or when the joining does not settle in a few passes.
DWORD BuildGroups(const EventBlock* pool, DWORD n, Edge** edges, LONG (*ends)[3], DWORD* groupOf, LONG* xmin) {
  DWORD blocks = 0;
  for (const EventBlock* b = pool; b; b = b->older) ++blocks;
  void* block = Alloc(uint64_t{n} * (sizeof(DWORD) + 4 * sizeof(LONG) + 3 * sizeof(BoxItem)) +
                      uint64_t{blocks} * sizeof(EventBlock*));
  if (!block) return 1;
  auto* items = static_cast<BoxItem*>(block);
  BoxItem* active = items + 2 * n;
  auto* box = reinterpret_cast<LONG(*)[4]>(active + n);
  auto* parent = reinterpret_cast<DWORD*>(box + n);
  auto** order = reinterpret_cast<const EventBlock**>(parent + n);  // oldest first
  DWORD at = blocks;
  for (const EventBlock* b = pool; b; b = b->older) order[--at] = b;
  auto widen = [](LONG* a, const LONG* b) {
    if (b[0] < a[0]) a[0] = b[0];
    if (b[1] > a[1]) a[1] = b[1];
    if (b[2] < a[2]) a[2] = b[2];
    if (b[3] > a[3]) a[3] = b[3];
  };
  auto join = [&](DWORD a, DWORD b) {  // roots; a stays the root
    parent[b] = a;
    widen(box[a], box[b]);
  };
  DWORD numbered = 0;
  auto number = [&](const EventBlock* b) {
    for (DWORD k = 0; k < b->count && numbered < n; ++k) {
      Edge* e = b->records[k].edge1;
      if (b->records[k].kind != 0 || !e) continue;
      e->sweepIndex = numbered;
      edges[numbered] = e;
      parent[numbered] = numbered;
      box[numbered][0] = e->x0 < e->x1 ? e->x0 : e->x1;
      box[numbered][1] = e->x0 < e->x1 ? e->x1 : e->x0;
      box[numbered][2] = e->y0;
      box[numbered][3] = e->y1;
      ends[numbered][0] = e->y0;
      ends[numbered][1] = e->x0;
      ends[numbered][2] = e->y1;
      ++numbered;
    }
  };
  // Every vertex must start the next edge of its outline where the last one ended:
  // then each group's edges across a strip add nothing to a count. Crossing edges
  // meet, so their boxes join them anyway.
  bool closed = true;
  auto link = [&](const EventBlock* b) {
    for (DWORD k = 0; k < b->count && closed; ++k) {
      const SweepEvent* ev = &b->records[k];
      if (ev->kind != 0) continue;
      const Edge* e1 = ev->edge1;
      const Edge* e2 = ev->edge2;
      if (!e1 || !e2 || e1->sweepIndex >= numbered || edges[e1->sweepIndex] != e1 || e2->sweepIndex >= numbered ||
          edges[e2->sweepIndex] != e2) {
        closed = false;
        break;
      }
      LONG sx = e2->direction < 0 ? e2->x1 : e2->x0, sy = e2->direction < 0 ? e2->y1 : e2->y0;
      if ((ev->x >> 28) != sx || ev->y != sy) closed = false;
      DWORD a = Root(parent, e1->sweepIndex), c = Root(parent, e2->sweepIndex);
      if (a != c) join(a, c);
    }
  };
  // A block's vertices are linked once the next block is numbered: an outline's
  // next edge is mostly the next one added.
  for (DWORD j = 0; j < blocks && closed; ++j) {
    number(order[j]);
    if (j > 0) link(order[j - 1]);
  }
  if (blocks > 0 && closed) link(order[blocks - 1]);
  if (numbered != n) closed = false;
  DWORD groups = 1;
  for (int pass = 0; closed && pass < 16; ++pass) {
    // By top; each box joins the earlier ones it meets, which are kept apart in x
    // (by left side) while they may still meet later boxes.
    DWORD m = 0;
    for (DWORD i = 0; i < n; ++i)
      if (parent[i] == i) items[m++] = {OrderedBits(box[i][2]), i, {box[i][0], box[i][1], box[i][2], box[i][3]}};
    BoxItem* sorted = m > 1 ? SortItems(items, items + m, m) : items;
    DWORD joins = 0, count = 0, purgeAt = 64;
    for (DWORD k = 0; k < m; ++k) {
      BoxItem g = sorted[k];
      DWORD p;
      for (;;) {
        DWORD lo = 0, hi = count;
        while (lo < hi) {
          DWORD mid = (lo + hi) / 2;
          if (active[mid].box[1] < g.box[0]) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        p = lo;
        DWORD q = p;
        bool joined = false;
        for (; q < count && active[q].box[0] <= g.box[1]; ++q) {
          // Those that end above this box end above every later one: dropped.
          if (active[q].box[3] < g.box[2]) continue;
          parent[active[q].root] = g.root;
          widen(g.box, active[q].box);
          joined = true;
          ++joins;
        }
        std::memmove(active + p, active + q, (count - q) * sizeof(BoxItem));
        count -= q - p;
        if (!joined) break;
      }
      std::memmove(active + p + 1, active + p, (count - p) * sizeof(BoxItem));
      active[p] = g;
      ++count;
      std::memcpy(box[g.root], g.box, sizeof(g.box));
      if (count >= purgeAt) {
        // Boxes that end above this one meet no later box: out, now and then, so
        // the list stays about as long as the boxes that span the sweep's y.
        DWORD kept = 0;
        for (DWORD i = 0; i < count; ++i)
          if (active[i].box[3] >= g.box[2]) active[kept++] = active[i];
        count = kept;
        purgeAt = 2 * count > 64 ? 2 * count : 64;
      }
    }
    if (joins == 0) {
      groups = 0;
      for (DWORD i = 0; i < n; ++i)
        if (parent[i] == i) {
          xmin[groups] = box[i][0];
          groupOf[i] = groups++;
        }
      for (DWORD i = 0; i < n; ++i) groupOf[i] = groupOf[Root(parent, i)];
      break;
    }
  }
  Free(block);
  return groups;
}

// The sweep's part of a group: its active edges in order, its pending sloped edges,
// and when it must next be taken.
struct SweepGroup {
  LONG xmin;
  ActiveEdge** act;
  DWORD n;
  Edge** pend;  // in the list's order
  Edge** pendEnd;
  const LONG* pendY;  // their y0, in step with pend
  LONG lastEventY;
  DWORD mark;  // the event counter when it was last put on the list to take
  bool dirty;  // its order after its last event has yet to be taken on a row past it
};

constexpr DWORD kGroupedSweep = 64;

IMMDResult Sweep(bool winding, LONG relation, const ClipRegionData* region, LONG mode, Scan* s) {
  SortPending(s);
  // Many events are also copied in order into one array, which the sweep then walks
  // instead of the list scattered over the pool.
  DWORD eventCount = 0;
  for (const EventBlock* b = s->events; b; b = b->older) eventCount += b->count;
  auto* ordered = eventCount > kShortSort ? static_cast<SweepEvent*>(Alloc(uint64_t{eventCount} * sizeof(SweepEvent)))
                                          : nullptr;
  bool copied = false;
  s->firstEvent = SortListByKey(
      s->firstEvent, &SweepEvent::next, [](const SweepEvent* e) { return OrderedBits(e->y); },
      [](const SweepEvent* a, const SweepEvent* b) { return a->y < b->y; }, eventCount, ordered, &copied);
  if (!copied) {
    Free(ordered);
    ordered = nullptr;
  }
  const SweepEvent* const orderedEnd = ordered ? ordered + eventCount : nullptr;
  auto nextEvent = [ordered, orderedEnd](SweepEvent* e) -> SweepEvent* {
    if (!ordered) return e->next;
    return e + 1 < orderedEnd ? e + 1 : nullptr;
  };
  // Room for every edge: the active array never reallocates during the sweep. Only
  // horizontal edges ever leave the pending list before the sweep.
  const DWORD total = s->slopedCount;
  // The records stay where they are; the order is kept in an array of pointers.
  ActiveEdge localRec[kStackActive];
  ActiveEdge* localAct[kStackActive];
  ActiveEdge* localSpare[kStackActive];
  Edge* localPend[kStackActive];
  LONG localPendY[kStackActive];
  SweepGroup one{};
  ActiveEdge* rec = localRec;
  ActiveEdge** act = localAct;
  Edge** pendArr = localPend;
  LONG* pendY = localPendY;
  // Records of edges that have ended, taken again first: the records in use stay
  // few and close together however many edges the fill has.
  ActiveEdge** spare = localSpare;
  DWORD spareCount = 0;
  void* block = nullptr;
  if (total > kStackActive) {
    block = Alloc(uint64_t{total} * (sizeof(ActiveEdge) + 2 * sizeof(ActiveEdge*) + sizeof(Edge*) + sizeof(LONG)));
    if (!block) {
      Free(ordered);
      return IMMD_ERR_MEMORY;
    }
    rec = static_cast<ActiveEdge*>(block);
    act = reinterpret_cast<ActiveEdge**>(rec + total);
    spare = act + total;
    pendArr = reinterpret_cast<Edge**>(spare + total);
    pendY = reinterpret_cast<LONG*>(pendArr + total);
  }
  // Drawn, a fill of many figures is swept group by group (BuildGroups): a group is
  // taken at its own events, and at every event with a sample row while its order
  // after its last event is still to be taken on a row past that event. Elsewhere
  // its order and its pairs stay as they are, which is what the sweep over all edges
  // finds for it there; so the trapezoids and their order are the same.
  SweepGroup* groups = &one;
  DWORD groupCount = 1;
  DWORD* groupOf = nullptr;
  SweepGroup** take = nullptr;   // the groups taken at an event, by box
  SweepGroup** dirty = nullptr;  // the groups waiting for a row past their last event
  DWORD dirtyCount = 0;
  void* groupBlock = nullptr;
  void* edgeBlock = nullptr;
  if (mode != 2 && total >= kGroupedSweep && s->crossingsFound) {
    DWORD all = 0;
    for (const EventBlock* b = s->events; b; b = b->older)
      for (DWORD k = 0; k < b->count; ++k) all += b->records[k].kind == 0;
    edgeBlock = Alloc(uint64_t{all} * (sizeof(Edge*) + 2 * sizeof(DWORD) + 4 * sizeof(LONG)));
    auto** edges = static_cast<Edge**>(edgeBlock);
    LONG(*ends)[3] = nullptr;     // each edge's y0, x0 and y1
    LONG* xmin = nullptr;         // each group's left side
    DWORD* slotted = nullptr;     // the sloped edges' numbers, group by group
    if (edges) {
      groupOf = reinterpret_cast<DWORD*>(edges + all);
      ends = reinterpret_cast<LONG(*)[3]>(groupOf + all);
      xmin = reinterpret_cast<LONG*>(ends + all);
      slotted = reinterpret_cast<DWORD*>(xmin + all);
      groupCount = BuildGroups(s->events, all, edges, ends, groupOf, xmin);
      if (groupCount > 1) {
        groupBlock = Alloc(uint64_t{groupCount} * (sizeof(SweepGroup) + 2 * sizeof(SweepGroup*)));
        if (!groupBlock) groupCount = 1;
      }
    }
    DWORD sloped = 0;
    if (groupCount > 1) {
      groups = static_cast<SweepGroup*>(groupBlock);
      for (DWORD k = 0; k < all; ++k)
        if (ends[k][0] != ends[k][2]) {
          ++groups[groupOf[k]].n;  // its sloped edges, for now
          ++sloped;
        }
      // Every sloped edge added is in the pending list, and only those.
      if (sloped != total) groupCount = 1;
    }
    if (groupCount > 1) {
      take = reinterpret_cast<SweepGroup**>(groups + groupCount);
      dirty = take + groupCount;
      DWORD at = 0, largest = 0;
      for (DWORD g = 0; g < groupCount; ++g) {
        groups[g].xmin = xmin[g];
        groups[g].act = act + at;
        groups[g].pend = groups[g].pendEnd = pendArr + at;
        groups[g].pendY = pendY + at;
        if (groups[g].n > largest) largest = groups[g].n;
        at += groups[g].n;
        groups[g].n = 0;
      }
      // Each group's pending edges in the list's order, from the edges' numbers (the
      // order they were added) without walking the list: by y0, then x0, a later
      // edge before equal ones, so each group is filled from the last edge back and
      // sorted stably.
      DWORD* fill = slotted;  // where each group's numbers go, by the same offsets
      for (DWORD k = all; k-- > 0;)
        if (ends[k][0] != ends[k][2]) {
          SweepGroup& g = groups[groupOf[k]];
          fill[g.pendEnd++ - pendArr] = k;
        }
      auto* items = largest > kShortSort ? static_cast<SortItem<Edge>*>(Alloc(uint64_t{largest} * 2 * sizeof(SortItem<Edge>)))
                                         : nullptr;
      for (DWORD g = 0; g < groupCount && groupCount > 1; ++g) {
        DWORD* number = fill + (groups[g].pend - pendArr);
        const DWORD count = static_cast<DWORD>(groups[g].pendEnd - groups[g].pend);
        auto before = [ends](DWORD a, DWORD b) {
          return ends[a][0] < ends[b][0] || (ends[a][0] == ends[b][0] && ends[a][1] < ends[b][1]);
        };
        if (count <= kShortSort) {
          for (DWORD i = 1; i < count; ++i) {
            const DWORD v = number[i];
            DWORD j = i;
            for (; j > 0 && before(v, number[j - 1]); --j) number[j] = number[j - 1];
            number[j] = v;
          }
        } else if (items) {
          for (DWORD i = 0; i < count; ++i)
            items[i] = {OrderedBits(ends[number[i]][0]) << 32 | OrderedBits(ends[number[i]][1]), edges[number[i]]};
          const SortItem<Edge>* ordered = SortItems(items, items + count, count);
          for (DWORD i = 0; i < count; ++i) number[i] = ordered[i].item->sweepIndex;
        } else {
          groupCount = 1;  // no room to sort a long group: the sweep over all edges
        }
        for (DWORD i = 0; i < count; ++i) {
          groups[g].pend[i] = edges[number[i]];
          pendY[groups[g].pend - pendArr + i] = ends[number[i]][0];
        }
      }
      Free(items);
    }
    if (groupCount == 1) {
      Free(edgeBlock);
      edgeBlock = nullptr;
      groupOf = nullptr;
      groups = &one;
    }
  }
  if (groupCount == 1) {
    one.act = act;
    one.pend = one.pendEnd = pendArr;
    one.pendY = pendY;
    for (Edge* e = s->pending; e && one.pendEnd - pendArr < static_cast<ptrdiff_t>(total); e = e->next)
      if (e->y0 != e->y1) {
        pendY[one.pendEnd - pendArr] = e->y0;
        *one.pendEnd++ = e;
      }
  }
  DWORD used = 0;
  DWORD stamp = 0, events = 0;
  IMMDResult result = IMMD_OK;
  bool havePrev = false;
  LONG prevY = 0;
  bool fromBelow = RowsFromBelow(s->orientation);
  // Drawn straight to the renderer, a trapezoid is its rows and edges: its corners
  // matter only to clipping and to a collected region.
  bool corners = relation != 0 || mode == 2;
  auto emitEnded = [&](ActiveEdge& a, LONG bottom, int64_t openX, int64_t closeX) {
    IMMDResult r = EmitTrapezoid(a.e, a.partner, a.top, a.topOpenX, a.topCloseX, bottom, openX, closeX, relation,
                                 region, mode, s);
    a.partner = nullptr;
    return r;
  };
  for (SweepEvent* ev = ordered ? ordered : s->firstEvent; ev && result == IMMD_OK;) {
    LONG y = ev->y;
    DWORD taking = 0;
    ++events;
    for (; ev && ev->y == y; ev = nextEvent(ev)) {
      Edge* e1 = ev->edge1;
      Edge* e2 = ev->edge2;
      if (groupOf) {
        SweepGroup* g = &groups[groupOf[e1->sweepIndex]];
        if (g->mark != events) {
          g->mark = events;
          take[taking++] = g;
        }
        g->lastEventY = y;
      }
      if (ev->kind == 0) {
        if (e2) {
          e2->xAtY = ev->x;
          e2->vertexFlag = 1;
        }
        if (e1) {
          e1->xAtY = ev->x;
          e1->vertexFlag = 1;
        }
      } else {
        // A crossing whose y was rounded to the event lies off it: its edges keep
        // their own x there. Crossings at the event's y give all their edges one x.
        int64_t x1 = InterpolateWide(e1, y), x2 = InterpolateWide(e2, y);
        int64_t d1 = x1 - ev->x, d2 = x2 - ev->x;
        if (d1 < 0) d1 = -d1;
        if (d2 < 0) d2 = -d2;
        if (d1 >= (int64_t{1} << 18) || d2 >= (int64_t{1} << 18)) {
          if (!e1->vertexFlag) e1->xAtY = x1;
          if (!e2->vertexFlag) e2->xAtY = x2;
          e1->crossingFlag = e2->crossingFlag = 1;
          continue;
        }
        if (e1->crossingFlag && e1->y0 != e1->y1) {
          e2->xAtY = e1->xAtY;
        } else if (e2->crossingFlag && e2->y0 != e2->y1) {
          e1->xAtY = e2->xAtY;
        } else {
          e1->xAtY = e2->xAtY = ev->x;
        }
        e1->crossingFlag = e2->crossingFlag = 1;
      }
    }
    // The pairing above y is taken in the order of the strip's last sample row when
    // it has one: no edges cross between that row and y except where a crossing was
    // rounded past rows it cannot change, so every row of the strip sees that order.
    // The array keeps the last order, so sorting it is mostly a walk.
    int64_t ref = fromBelow ? ((int64_t{y} - 1) >> 4) << 4 : (int64_t{y} >> 4) << 4;
    bool hasRef = havePrev && (fromBelow ? ref >= prevY : ref > prevY);
    // Through 32 bits where it fits: a 64-bit load of two 32-bit halves just stored
    // stalls the conversion.
    double refD = (ref >= INT32_MIN && ref <= INT32_MAX) ? static_cast<double>(static_cast<int32_t>(ref))
                                                         : static_cast<double>(ref);
    auto keyOf = [refD](ActiveEdge& a) {
      double q = a.slope * (refD - static_cast<double>(a.e->y0));
      a.key = a.e->x0 + q;
      // Two roundings in the slope and product, one in the sum, with room to spare.
      a.err = (std::fabs(q) + std::fabs(a.key) + 1.0) * 0x1p-48;
    };
    // Strips without a sample row paint nothing: drawing leaves their pairs as they
    // are (a pair going on across one covers the same rows), collecting pairs them.
    bool pairHere = hasRef || mode == 2;
    if (pairHere) ++stamp;
    if (groupOf) {
      for (DWORD k = 0; k < dirtyCount && hasRef; ++k) {
        SweepGroup* g = dirty[k];
        if (g->mark == events) continue;  // taken for its own events
        g->mark = events;
        take[taking++] = g;
      }
      // The groups that span y lie apart in x: by their boxes' left sides.
      for (DWORD i = 1; i < taking; ++i) {
        SweepGroup* v = take[i];
        DWORD j = i;
        for (; j > 0 && v->xmin < take[j - 1]->xmin; --j) take[j] = take[j - 1];
        take[j] = v;
      }
    } else {
      take = &groups;
      taking = 1;
    }
    for (DWORD t = 0; t < taking && result == IMMD_OK; ++t) {
      SweepGroup& g = *take[t];
      ActiveEdge** act = g.act;
      DWORD n = g.n;
      // Activate the pending edges that start here, after the active ones.
      while (g.pend != g.pendEnd && *g.pendY <= y) {
        Edge* e = *g.pend++;
        ++g.pendY;
        ActiveEdge& a = spareCount > 0 ? *spare[--spareCount] : rec[used++];
        act[n++] = &a;
        a.e = e;
        a.partner = a.newPartner = nullptr;
        a.seen = 0;
        a.slope = (static_cast<double>(e->x1) - e->x0) / (static_cast<double>(e->y1) - e->y0);
      }
      if (hasRef && n > 0) {
        // Each key is taken as the walk reaches its edge.
        keyOf(*act[0]);
        for (DWORD i = 1; i < n; ++i) {
          ActiveEdge* v = act[i];
          keyOf(*v);
          if (!RowLess(*v, *act[i - 1], ref)) continue;
          DWORD j = i;
          for (; j > 0 && RowLess(*v, *act[j - 1], ref); --j) act[j] = act[j - 1];
          act[j] = v;
        }
      } else if (pairHere) {
        for (DWORD i = 0; i < n; ++i) XAt(act[i]->e, y);
        for (DWORD i = 1; i < n; ++i) {
          if (!AboveLess(act[i]->e, act[i - 1]->e)) continue;
          ActiveEdge* v = act[i];
          DWORD j = i;
          for (; j > 0 && AboveLess(v->e, act[j - 1]->e); --j) act[j] = act[j - 1];
          act[j] = v;
        }
      }
      // Pair the edges that bound the strip above y. A pair that bounded the strips
      // before goes on in the same trapezoid: its edges step the same columns
      // whatever rows it is cut at, so only a change of pairing cuts it.
      int count = 0;
      ActiveEdge* open = nullptr;
      for (DWORD i = 0; i < n && pairHere; ++i) {
        ActiveEdge& a = *act[i];
        if (a.e->y0 >= y) continue;
        int before = count;
        count = winding ? count + a.e->direction : count ^ 1;
        if (before == 0 && count != 0) {
          open = &a;
        } else if (before != 0 && count == 0 && open) {
          if (open->partner == a.e) {
            open->seen = stamp;
          } else {
            open->newPartner = a.e;
          }
          open = nullptr;
        }
      }
      // Pairs of the strips before that this one does not go on with end at its top;
      // new pairs start there; edges ending here close their trapezoids at y. Every
      // edge's strip x is still the x at the top here. Then the edges that end here
      // leave, and the others' x at y becomes their strip x where it was fixed.
      DWORD kept = 0;
      if (!corners) {
        // Without corners nothing reads the x at y or the strip x: one walk.
        for (DWORD i = 0; i < n; ++i) {
          ActiveEdge& a = *act[i];
          if (result == IMMD_OK) {
            if (pairHere && a.partner && a.seen != stamp) result = emitEnded(a, prevY, 0, 0);
            if (a.newPartner) {
              a.partner = a.newPartner;
              a.newPartner = nullptr;
              a.top = prevY;
              a.seen = stamp;
            }
            if (result == IMMD_OK && a.partner && (a.e->y1 <= y || a.partner->y1 <= y))
              result = emitEnded(a, y, 0, 0);
          }
          Edge* e = a.e;
          if (e->y1 <= y) {
            spare[spareCount++] = &a;
            continue;
          }
          e->vertexFlag = e->crossingFlag = 0;
          act[kept++] = &a;
        }
      } else {
        for (DWORD i = 0; i < n && result == IMMD_OK; ++i) {
          ActiveEdge& a = *act[i];
          if (pairHere && a.partner && a.seen != stamp)
            result = emitEnded(a, prevY, XAtPrev(a.e, prevY), XAtPrev(a.partner, prevY));
          if (a.newPartner) {
            a.partner = a.newPartner;
            a.newPartner = nullptr;
            a.top = prevY;
            a.topOpenX = XAtPrev(a.e, prevY);
            a.topCloseX = XAtPrev(a.partner, prevY);
            a.seen = stamp;
          }
          // Collected trapezoids end at every event, so they come in the order of the
          // collection's list and each is appended to it.
          if (result == IMMD_OK && a.partner && (mode == 2 || a.e->y1 <= y || a.partner->y1 <= y))
            result = emitEnded(a, y, XAt(a.e, y), XAt(a.partner, y));
        }
        for (DWORD i = 0; i < n; ++i) {
          Edge* a = act[i]->e;
          if (a->vertexFlag || a->crossingFlag) {
            a->stripY = y;
            a->stripX = a->xAtY;
          }
          if (a->y1 <= y) {
            spare[spareCount++] = act[i];
            continue;
          }
          a->vertexFlag = a->crossingFlag = 0;
          act[kept++] = act[i];
        }
      }
      g.n = kept;
      if (!groupOf) continue;
      // Taken for its own events, a group waits for a row past them; taken on a row
      // past them, its order holds until its next event.
      bool waits = g.lastEventY == y ? (kept > 0 || g.pend != g.pendEnd) : !(hasRef && ref > g.lastEventY);
      if (waits && !g.dirty) dirty[dirtyCount++] = &g;
      g.dirty = waits;
    }
    if (groupOf) {
      // Drop the groups that no longer wait.
      DWORD waiting = 0;
      for (DWORD k = 0; k < dirtyCount; ++k)
        if (dirty[k]->dirty) dirty[waiting++] = dirty[k];
      dirtyCount = waiting;
    }
    havePrev = true;
    prevY = y;
  }
  // Outlines left open leave pairs behind: they end at the last event.
  for (DWORD g = 0; g < groupCount; ++g)
    for (DWORD i = 0; i < groups[g].n && result == IMMD_OK; ++i) {
      ActiveEdge& a = *groups[g].act[i];
      if (a.partner)
        result = corners ? emitEnded(a, prevY, XAtPrev(a.e, prevY), XAtPrev(a.partner, prevY))
                         : emitEnded(a, prevY, 0, 0);
    }
  Free(edgeBlock);
  Free(groupBlock);
  Free(block);
  Free(ordered);
  return result;
}

}  // namespace

IMMDResult FillHorizontalOverlaps(Edge* horizontal, LONG relation, const ClipRegionData* region, LONG mode,
                                  Scan* s) {
  for (Edge* g = horizontal; g;) {
    Edge* end = g->next;
    int n = 1;
    while (end && end->y0 == g->y0) {
      end = end->next;
      ++n;
    }
    if (n >= 2) {
      CoverMark* marks = nullptr;
      for (Edge* e = g; e != end; e = e->next) {
        LONG lo = e->x0 < e->x1 ? e->x0 : e->x1;
        LONG hi = e->x0 < e->x1 ? e->x1 : e->x0;
        IMMDResult r = AddCoverMark(lo, 1, &marks, s);
        if (r == IMMD_OK) r = AddCoverMark(hi, -1, &marks, s);
        if (r != IMMD_OK) {
          ResetMarks(s);
          return r;
        }
      }
      int count = 0;
      CoverMark* start = nullptr;
      for (CoverMark* m = marks; m; m = m->next) {
        count += m->count;
        bool on = count > 0 && (count % 2) == 0;
        if (on && !start) {
          start = m;
        } else if (!on && start) {
          Trapezoid t{};
          t.top = t.bottom = g->y0;
          t.leftTopX = t.leftBottomX = start->x;
          t.rightTopX = t.rightBottomX = m->x;
          IMMDResult r = Sink(&t, relation, region, mode, s);
          if (r != IMMD_OK) {
            ResetMarks(s);
            return r;
          }
          start = nullptr;
        }
      }
      ResetMarks(s);
    }
    g = end;
  }
  return IMMD_OK;
}

IMMDResult SweepEvenOdd(LONG relation, const ClipRegionData* region, LONG mode, Scan* s) {
  return Sweep(false, relation, region, mode, s);
}
IMMDResult SweepWinding(LONG relation, const ClipRegionData* region, LONG mode, Scan* s) {
  return Sweep(true, relation, region, mode, s);
}

void ResetScanKeepEdges(Scan* s) {
  ResetPool(&s->events);
  s->crossingsFound = false;
  s->edgeCount = s->slopedCount = 0;
  s->pending = nullptr;
  s->pendingSorted = true;
  s->figureFirst = nullptr;
  s->firstEvent = s->lastEvent = s->prevVertex = nullptr;
  s->haveBox = false;
}

void ResetScan(Scan* s) {
  ResetPool(&s->edges);
  ResetScanKeepEdges(s);
}

void ResetMarks(Scan* s) { ResetPool(&s->marks); }

}  // namespace immd
