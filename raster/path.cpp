// Paths: the page's mark-release pool, subpaths and segments in device pixels, the
// path calls (moves, lines, curves, scan lines, close, new, sealed), and how a
// pushed state shares and extends the path of the state below it.
#include <cstring>

#include "immdapi.h"
#include "rasterint.h"

namespace immd {

// ---- pool ---------------------------------------------------------------------------

void* PathPoolAlloc(DWORD bytes, Page* page) {
  // Both limits are tested before the rounding below. The test file puts kPoolArea at 548, a
  // multiple of four, so a request that passes cannot be rounded up past a block.
  if (bytes == 0 || bytes > kPoolArea) return nullptr;  // no block could hold it
  // Rounds up to a multiple of four, so 5 becomes 8 and the next record starts aligned.
  bytes = (bytes + 3) & ~3u;
  if (!page->poolFirst) {
    // Neither used nor prev is set here, so Alloc has to return zeroed memory. A null prev is what
    // ends the walk back in PathPoolFree.
    auto* b = static_cast<PathPoolBlock*>(Alloc(sizeof(PathPoolBlock)));
    if (!b) return nullptr;
    page->poolFirst = page->poolCurrent = b;
  }
  PathPoolBlock* cur = page->poolCurrent;
  // What remains of the old block is left unused. With 500 of 548 bytes taken, a request for 100
  // opens a new block. If that allocation fails, the pool is as it was.
  if (kPoolArea - cur->used < bytes) {
    auto* b = static_cast<PathPoolBlock*>(Alloc(sizeof(PathPoolBlock)));
    if (!b) return nullptr;
    b->prev = cur;
    page->poolCurrent = cur = b;
  }
  void* at = cur->area + cur->used;
  cur->used += bytes;
  // Released space is carved again with its old contents, and the append functions take null links
  // to mean an empty list, so each record must start zeroed.
  std::memset(at, 0, bytes);
  return at;
}

// Takes back the record and everything carved after it, whichever state or subpath it belongs to.
// Pointers to later records are dead after this call.
void PathPoolRelease(void* record, Page* page) {
  auto* r = static_cast<BYTE*>(record);
  PathPoolBlock* b = page->poolCurrent;
  while (b) {
    bool inside = r >= b->area && r < b->area + kPoolArea;
    if (!inside) {
      if (b == page->poolFirst) {  // not from this pool: keep what is there
        page->poolCurrent = b;
        return;
      }
      PathPoolBlock* prev = b->prev;
      // The record lies in an older block, so this whole block was carved later and goes.
      Free(b);
      b = prev;
      continue;
    }
    DWORD offset = static_cast<DWORD>(r - b->area);
    // A later block whose first record is released would be empty, so it is freed and the block
    // before it becomes current with its own fill unchanged. The first block stays even when
    // empty, which keeps poolFirst valid.
    if (offset == 0 && b != page->poolFirst) {
      page->poolCurrent = b->prev;
      Free(b);
    } else {
      page->poolCurrent = b;
      b->used = offset;
    }
    return;
  }
}

void PathPoolFree(Page* page) {
  PathPoolBlock* b = page->poolCurrent;
  while (b) {
    PathPoolBlock* prev = b->prev;
    Free(b);
    b = prev;
  }
  page->poolFirst = page->poolCurrent = nullptr;
}

// ---- records ------------------------------------------------------------------------

void Grow(FloatBox* b, float x, float y) {
  if (x < b->xmin) {
    b->xmin = x;
  } else if (x > b->xmax) {
    b->xmax = x;
  }
  if (y < b->ymin) {
    b->ymin = y;
  } else if (y > b->ymax) {
    b->ymax = y;
  }
}

void GrowBox(FloatBox* b, const FloatBox& o) {
  if (o.xmin < b->xmin) b->xmin = o.xmin;
  if (o.xmax > b->xmax) b->xmax = o.xmax;
  if (o.ymin < b->ymin) b->ymin = o.ymin;
  if (o.ymax > b->ymax) b->ymax = o.ymax;
}

Subpath* NewSubpath(Page* page) { return static_cast<Subpath*>(PathPoolAlloc(sizeof(Subpath), page)); }

void StartSubpath(float x, float y, Subpath* s) {
  s->sx = x;
  s->sy = y;
  s->closed = 0;
  s->box = {x, x, y, y};
}

// firstOwn is the first segment added through this record, while firstWalk is where a walk begins.
// They differ in a copy made by CopyOpenSubpath, whose walk begins in the state below.
void AppendSegment(Segment* seg, Subpath* s) {
  if (!s->firstOwn) s->firstOwn = seg;
  if (s->last) {
    // In such a copy, last is at first a segment of the state below, so this writes into that
    // state's list. DiscardPath cuts the link again.
    s->last->next = seg;
    seg->prev = s->last;
  }
  s->last = seg;
  if (!s->firstWalk) s->firstWalk = seg;
}

void AppendSubpath(Path* p, Subpath* s) {
  // Must run before last is changed. The first subpath replaces the box because DiscardPath leaves
  // the old one in place.
  if (p->last) {
    GrowBox(&p->box, s->box);
  } else {
    p->box = s->box;
  }
  if (!p->firstOwn) p->firstOwn = s;
  if (p->last) {
    p->last->next = s;
    s->prev = p->last;
  }
  p->last = s;
  if (!p->firstWalk) p->firstWalk = s;
}

IMMDResult AddLineSegment(float x, float y, Subpath* s, Page* page) {
  auto* seg = static_cast<Segment*>(PathPoolAlloc(kLineBytes, page));
  if (!seg) return IMMD_ERR_MEMORY;
  seg->kind = IMMD_SEG_LINE;
  seg->p[0] = x;
  seg->p[1] = y;
  AppendSegment(seg, s);
  Grow(&s->box, x, y);
  return IMMD_OK;
}

IMMDResult AddCurveSegment(const FPoint pts[3], Subpath* s, Page* page) {
  auto* seg = static_cast<Segment*>(PathPoolAlloc(kCurveBytes, page));
  if (!seg) return IMMD_ERR_MEMORY;
  seg->kind = IMMD_SEG_CURVE;
  for (int k = 0; k < 3; ++k) {
    seg->p[2 * k] = pts[k].x;
    seg->p[2 * k + 1] = pts[k].y;
  }
  AppendSegment(seg, s);
  // The control points go into the box as well. A Bezier curve stays within the hull of its
  // points, so the box covers it without finding the extremes.
  for (int k = 0; k < 3; ++k) Grow(&s->box, pts[k].x, pts[k].y);
  return IMMD_OK;
}

namespace {

// Points are stored already transformed, so a later change of matrix does not move them. With {0,
// 1, -1, 0, 100, 200}, (10, 20) becomes (100 - 20, 200 + 10) = (80, 210).
FPoint Xform(const GState* st, float x, float y) {
  FPoint in{x, y}, out;
  st->matrix.point(&in, &out, &st->matrix);
  return out;
}

// What a call that adds segments must put back when it runs out of memory.
struct Undo {
  Subpath* sub;
  Segment *firstOwn, *last, *firstWalk, *lastNext;
  FloatBox box;
  void* mark;  // first record carved by the call
};

// The subpath lines and curves are added to: the current one, or a new one started
// at the current point when it is closed. Null with *fresh set when carving fails.
Subpath* TargetSubpath(GState* st, Page* page, bool* fresh, Undo* u) {
  // Callers must have checked that last is not null.
  Path* p = &st->path;
  *fresh = p->last->closed != 0;
  if (*fresh) {
    Subpath* s = NewSubpath(page);
    if (!s) return nullptr;
    // IMMDClosePath has moved the current point to the closed subpath's start, so the new one
    // begins there unless the point was moved since.
    StartSubpath(p->cx, p->cy, s);
    u->mark = s;
    return s;
  }
  Subpath* s = p->last;
  *u = {s, s->firstOwn, s->last, s->firstWalk, s->last ? s->last->next : nullptr, s->box, nullptr};
  return s;
}

// A fresh subpath was not yet linked into the path, so releasing its memory is enough. An existing
// one gets its saved links and box back before the records they led to are released.
void Rollback(Subpath* s, bool fresh, const Undo& u, Page* page) {
  if (!fresh) {
    s->firstOwn = u.firstOwn;
    s->last = u.last;
    s->firstWalk = u.firstWalk;
    if (u.last) u.last->next = u.lastNext;
    s->box = u.box;
  }
  if (u.mark) PathPoolRelease(u.mark, page);
}

// The path's box and current point change only here, after all segments are in, so a failed call
// has nothing in the path itself to restore.
void Finish(Path* p, Subpath* s, bool fresh, float cx, float cy) {
  if (fresh) {
    AppendSubpath(p, s);
  } else {
    GrowBox(&p->box, s->box);
  }
  p->cx = cx;
  p->cy = cy;
}

IMMDResult LinesTo(GState* st, Page* page, const float* xy, LONG n) {
  Path* p = &st->path;
  if (!p->last) return IMMD_ERR_NOPOINT;
  bool fresh;
  Undo u{};
  Subpath* s = TargetSubpath(st, page, &fresh, &u);
  if (!s) return IMMD_ERR_MEMORY;
  // Callers pass n of at least 1; with none, the current point would end up at (0, 0).
  FPoint pt{};
  for (LONG i = 0; i < n; ++i) {
    pt = Xform(st, xy[2 * i], xy[2 * i + 1]);
    IMMDResult r = AddLineSegment(pt.x, pt.y, s, page);
    if (r != IMMD_OK) {
      Rollback(s, fresh, u, page);
      return r;
    }
    // For a fresh subpath the mark is already its own record, which was carved before the
    // segments. Otherwise the first segment is the earliest record to release.
    if (!u.mark) u.mark = s->last;  // the first record this call carved
  }
  Finish(p, s, fresh, pt.x, pt.y);
  return IMMD_OK;
}

IMMDResult BezierTo(GState* st, Page* page, const float xy[6]) {
  Path* p = &st->path;
  if (!p->last) return IMMD_ERR_NOPOINT;
  bool fresh;
  Undo u{};
  Subpath* s = TargetSubpath(st, page, &fresh, &u);
  if (!s) return IMMD_ERR_MEMORY;
  FPoint pts[3];
  for (int k = 0; k < 3; ++k) pts[k] = Xform(st, xy[2 * k], xy[2 * k + 1]);
  IMMDResult r = AddCurveSegment(pts, s, page);
  if (r != IMMD_OK) {
    Rollback(s, fresh, u, page);
    return r;
  }
  Finish(p, s, fresh, pts[2].x, pts[2].y);
  return IMMD_OK;
}

IMMDResult MoveTo(GState* st, Page* page, float x, float y) {
  Subpath* s = NewSubpath(page);
  if (!s) return IMMD_ERR_MEMORY;
  FPoint pt = Xform(st, x, y);
  StartSubpath(pt.x, pt.y, s);
  AppendSubpath(&st->path, s);
  st->path.cx = pt.x;
  st->path.cy = pt.y;
  return IMMD_OK;
}

// Each pair becomes an open subpath of one line. It is linked only when complete, so a failure
// releases just that pair, and the pairs before it stay in the path.
IMMDResult ScanLines(GState* st, Page* page, const float* pairs, float y, LONG n) {
  for (LONG i = 0; i < n; ++i) {
    Subpath* s = NewSubpath(page);
    if (!s) return IMMD_ERR_MEMORY;
    FPoint a = Xform(st, pairs[2 * i], y);
    FPoint b = Xform(st, pairs[2 * i + 1], y);
    StartSubpath(a.x, a.y, s);
    if (AddLineSegment(b.x, b.y, s, page) != IMMD_OK) {
      PathPoolRelease(s, page);
      return IMMD_ERR_MEMORY;
    }
    AppendSubpath(&st->path, s);
    // The current point is the pair's first end, not the end of its line: the pair (1, 9) at y 7
    // leaves it at (1, 7) under an identity matrix.
    st->path.cx = a.x;
    st->path.cy = a.y;
  }
  return IMMD_OK;
}

// Points of either width as floats, in a small buffer or a temporary block.
template <typename P>
struct Floats {
  // Room for 32 points. A 33rd makes 66 floats, and Load then takes a block of 8 * 33 = 264 bytes,
  // which the destructor frees.
  float local[64];
  float* v = local;
  bool Load(const P* pts, LONG n) {
    if (2ull * n > 64) {
      v = static_cast<float*>(Alloc(8ull * n));
      if (!v) return false;
    }
    for (LONG i = 0; i < n; ++i) {
      v[2 * i] = static_cast<float>(pts[i].x);
      v[2 * i + 1] = static_cast<float>(pts[i].y);
    }
    return true;
  }
  ~Floats() {
    if (v != local) Free(v);
  }
};

template <typename P>
IMMDResult LinesCall(const P* points, SHORT n, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (n < 1 || !points) return IMMD_ERR_PARAM;
  // LinesTo tests this too, but here it comes before Load can allocate, so a missing current point
  // is reported even when memory is short.
  if (!st->path.last) return IMMD_ERR_NOPOINT;
  Floats<P> f;
  if (!f.Load(points, n)) return IMMD_ERR_MEMORY;
  return LinesTo(st, page, f.v, n);
}

template <typename P>
IMMDResult BezierCall(const P* points, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  // Null points give IMMD_ERR_NOPOINT here, unlike in LinesCall, where they give IMMD_ERR_PARAM.
  if (!points || !st->path.last) return IMMD_ERR_NOPOINT;
  // Three points need six floats and fit the local buffer, so Load cannot fail.
  Floats<P> f;
  (void)f.Load(points, 3);
  return BezierTo(st, page, f.v);
}

template <typename P>
IMMDResult ScanCall(const P* pairs, float y, SHORT n, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (n < 1 || !pairs) return IMMD_ERR_PARAM;
  Floats<P> f;
  if (!f.Load(pairs, n)) return IMMD_ERR_MEMORY;
  return ScanLines(st, page, f.v, y, n);
}

}  // namespace

// Releases only what this state carved. Subpaths shared from the state below stay there, though
// this state no longer reaches them.
void DiscardPath(Path* p, Page* page) {
  Subpath* own = p->firstOwn;
  if (own) {
    // Both links live in the record about to be released, so they are followed first. They are the
    // two places where the state below points into this state's records.
    if (own->prev) own->prev->next = nullptr;
    if (own->continues) own->continues->next = nullptr;
    PathPoolRelease(own, page);
  }
  p->firstOwn = p->last = p->firstWalk = nullptr;
}

// A pushed state continues an open subpath through a copy of its record: segments
// it adds go after the copied subpath's last one, and the copy takes the subpath's
// place in walks made from the pushed state.
IMMDResult CopyOpenSubpath(GState* copy, Page* page) {
  Path* p = &copy->path;
  Subpath* open = p->last;
  if (!open || open->closed) return IMMD_OK;
  Subpath* s = NewSubpath(page);
  if (!s) return IMMD_ERR_MEMORY;
  *s = *open;
  s->prev = s->next = nullptr;
  // The copy has added nothing yet. Null here lets AppendSegment record the first segment that
  // belongs to the pushed state.
  s->firstOwn = nullptr;
  s->continues = open->last;
  // DiscardPath starts from firstOwn, so the copy and all that is carved after it go together.
  p->firstOwn = s;
  open->next = s;
  s->prev = open;
  // Adding to or closing the subpath now changes the copy's last, box and closed, and leaves the
  // record below as it was.
  p->last = s;
  return IMMD_OK;
}

// The seal covers one successful use: it is cleared and the path kept. Without a seal, or after a
// failure, the path is discarded.
void FinishPathUse(GState* state, Page* page, IMMDResult result) {
  if (result == IMMD_OK && state->path.sealed) {
    state->path.sealed = 0;
    return;
  }
  DiscardPath(&state->path, page);
}

}  // namespace immd

using namespace immd;

IMMDResult IMMDNewPath(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  DiscardPath(&st->path, page);
  return IMMD_OK;
}

IMMDResult IMMDMoveTo(LONG x, LONG y, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  return MoveTo(st, page, static_cast<float>(x), static_cast<float>(y));
}

IMMDResult IMMDMoveTo16(SHORT x, SHORT y, IMMDHandle h) { return IMMDMoveTo(x, y, h); }

IMMDResult IMMDLinesTo(const IMMDPoint* points, SHORT n, IMMDHandle h) { return LinesCall(points, n, h); }
IMMDResult IMMDLinesTo16(const IMMDPoint16* points, SHORT n, IMMDHandle h) { return LinesCall(points, n, h); }
IMMDResult IMMDBezier3To(const IMMDPoint* points, IMMDHandle h) { return BezierCall(points, h); }
IMMDResult IMMDBezier3To16(const IMMDPoint16* points, IMMDHandle h) { return BezierCall(points, h); }

IMMDResult IMMDScanLines(const IMMDPoint* pairs, LONG y, SHORT n, IMMDHandle h) {
  return ScanCall(pairs, static_cast<float>(y), n, h);
}
IMMDResult IMMDScanLines16(const IMMDPoint16* pairs, SHORT y, SHORT n, IMMDHandle h) {
  return ScanCall(pairs, static_cast<float>(y), n, h);
}

IMMDResult IMMDClosePath(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  Subpath* s = st->path.last;
  // With no subpath, or one already closed, the call changes nothing and still succeeds. No
  // closing segment is added; the flag alone records it.
  if (s && !s->closed) {
    s->closed = 1;
    st->path.cx = s->sx;
    st->path.cy = s->sy;
  }
  return IMMD_OK;
}

IMMDResult IMMDSealedPath(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  // A flag, not a count: sealing twice still keeps the path for one use only.
  st->path.sealed = 1;
  return IMMD_OK;
}
