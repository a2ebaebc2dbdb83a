// Clip and path objects: CLIPOBJ_cEnumStart, CLIPOBJ_bEnum, CLIPOBJ_ppoGetPath,
// PATHOBJ_vEnumStart, PATHOBJ_bEnum, PATHOBJ_vGetBounds, the path builders
// (EngCreatePath, PATHOBJ_bMoveTo, PATHOBJ_bPolyLineTo, PATHOBJ_bPolyBezierTo,
// PATHOBJ_bCloseFigure, EngDeletePath) and the host's constructors KLEngCreateClip,
// KLEngCreatePath, KLEngDeleteClip.
#include <algorithm>
#include <climits>
#include <new>

#include "eng_internal.h"
#include "klwin/enghost.h"

namespace kl::eng {
namespace {

// Owns the rectangles behind a CLIPOBJ. `rects` keeps the caller's order for the object's whole
// life, while `order` is rebuilt by each CLIPOBJ_cEnumStart, so one direction's sorting does not
// leak into the next enumeration or into CLIPOBJ_ppoGetPath.
struct Clip {
  CLIPOBJ co = {};  // first: the driver's CLIPOBJ* is the Clip's address
  std::vector<RECTL> rects;
  std::vector<RECTL> order;  // rects in the order of the running enumeration
  Batcher batch;
};

// Consecutive points of one kind, lines or curves, with their PD_ flags. A subpath may span
// several runs; only its first one has PD_BEGINSUBPATH, and that run's first point is the start
// point.
struct Run {
  FLONG flags;
  std::vector<POINTFIX> pts;
};

// A path with the cursor of its one running enumeration. `run` and `at` name the next point to
// give out, so two enumerations of the same path cannot be interleaved.
struct Path {
  PATHOBJ po = {};
  std::vector<Run> runs;
  bool built = false;  // made by the builders: subpath ends are found at enumeration
  bool open = false;   // a builder subpath is open
  // enumeration state
  size_t run = 0, at = 0;
  bool emptyGiven = false, lastEmpty = false, done = false;
  BatchSetting set;
  // Holds the points last given out by PATHOBJ_bEnum; the next non-empty batch overwrites them, so
  // a caller must use or copy them before that.
  std::vector<POINTFIX> batch;
};

Clip* AsClip(CLIPOBJ* p) { return AsRegistered<Clip>(ObjKind::Clip, p); }
Path* AsPath(PATHOBJ* p) { return AsRegistered<Path>(ObjKind::Path, p); }

// Recomputes the public `fl` and `cCurves` from scratch, so it has to run after any change of the
// points that can alter them. A start point draws nothing and is not counted: 5 line points with
// PD_BEGINSUBPATH give 4, and 7 Bezier points with it give (7 - 1) / 3 = 2.
void Summarise(Path& p) {
  p.po.fl = 0;
  p.po.cCurves = 0;
  for (const Run& r : p.runs) {
    size_t n = r.pts.size();
    if (r.flags & PD_BEZIERS) {
      p.po.fl |= PO_BEZIERS;
      p.po.cCurves += static_cast<ULONG>(((r.flags & PD_BEGINSUBPATH) ? n - 1 : n) / 3);
    } else {
      p.po.cCurves += static_cast<ULONG>((r.flags & PD_BEGINSUBPATH) && n ? n - 1 : n);
    }
  }
  bool ints = true;
  // Coordinates are 28.4 fixed point, so the low four bits are the fraction; 32 is the whole pixel
  // 2, while 40 is 2.5 and clears the flag. A path without points keeps it.
  for (const Run& r : p.runs)
    for (const POINTFIX& q : r.pts)
      if ((q.x & 15) || (q.y & 15)) ints = false;
  if (ints) p.po.fl |= PO_ALL_INTEGERS;
}

// Gives a registered, empty path, or null with the error set. Ownership leaves the unique_ptr only
// after Register has returned, and from then on the path lives until EngDeletePath.
Path* NewPath() {
  std::unique_ptr<Path> p(new (std::nothrow) Path);  // freed when the registration throws
  if (!p) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<Path*>(nullptr));
  Register(ObjKind::Path, &p->po);
  return p.release();
}

// Subpath ends of built paths: a run is the last of its subpath when the next run
// begins one or no run follows.
void MarkEnds(Path& p) {
  // Paths from KLEngCreatePath and CLIPOBJ_ppoGetPath carry their end flags from the start and
  // must not have them rewritten.
  if (!p.built) return;
  // Runs can be added after an earlier enumeration, so a mark set then may be out of date. That is
  // why the flags are also cleared on runs that no longer end their subpath.
  for (size_t i = 0; i < p.runs.size(); ++i) {
    bool last = i + 1 == p.runs.size() || (p.runs[i + 1].flags & PD_BEGINSUBPATH);
    if (last)
      p.runs[i].flags |= PD_ENDSUBPATH;
    else
      p.runs[i].flags &= ~(PD_ENDSUBPATH | PD_CLOSEFIGURE);
  }
}

// Accepts a run only if PATHOBJ_bEnum can split it into whole curves. Without PD_BEGINSUBPATH the
// Bezier count must be a positive multiple of 3; with it, one more, so 1, 4 and 7 pass and 3 does
// not.
bool ValidRun(const PATHDATA& r) {
  if (!r.pptfx && r.count) return false;
  if (r.flags & ~PD_ALL) return false;
  if (r.flags & PD_BEZIERS) {
    // With a count of 0 the subtraction wraps round to a number divisible by 3, so the separate
    // test for count > 0 below is what refuses the empty run.
    ULONG n = (r.flags & PD_BEGINSUBPATH) ? r.count - 1 : r.count;
    return r.count > 0 && n % 3 == 0 && ((r.flags & PD_BEGINSUBPATH) || n > 0);
  }
  return r.count > 0;
}

}  // namespace
}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

// ---------------------------------------------------------------------------
// CLIPOBJ

KLAPI CLIPOBJ* KLEngCreateClip(BYTE iDComplexity, const RECTL* prcl, ULONG c, ULONG iUniq) noexcept try {
  // DC_RECT needs exactly one rectangle and DC_COMPLEX at least one, which lets the code below
  // read prcl[0] without a further check. DC_TRIVIAL may come with none.
  if ((c && !prcl) || (iDComplexity == DC_RECT && c != 1) || (iDComplexity == DC_COMPLEX && c == 0) ||
      (iDComplexity != DC_TRIVIAL && iDComplexity != DC_RECT && iDComplexity != DC_COMPLEX))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<CLIPOBJ*>(nullptr));
  std::unique_ptr<Clip> owner(new (std::nothrow) Clip);  // freed when anything below fails or throws
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<CLIPOBJ*>(nullptr));
  Clip* k = owner.get();
  k->co.iUniq = iUniq;
  k->co.iDComplexity = iDComplexity;
  k->co.iMode = TC_RECTANGLES;
  if (iDComplexity == DC_TRIVIAL) {
    // The default bounds are a sixteenth of the integer range because CLIPOBJ_ppoGetPath
    // multiplies by 16: 134217727 * 16 = 2147483632 still fits a 32-bit LONG. If rectangles are
    // given, only the first is used.
    k->co.rclBounds = c ? prcl[0] : RECTL{INT_MIN / 16, INT_MIN / 16, INT_MAX / 16, INT_MAX / 16};
    k->co.iFComplexity = FC_RECT;
  } else {
    k->rects.assign(prcl, prcl + c);
    // The bounds are the union of the rectangles, grown from the first one; starting from an
    // all-zero rectangle would wrongly pull the origin in.
    RECTL u = prcl[0];
    for (ULONG i = 1; i < c; ++i) {
      u.left = std::min(u.left, prcl[i].left);
      u.top = std::min(u.top, prcl[i].top);
      u.right = std::max(u.right, prcl[i].right);
      u.bottom = std::max(u.bottom, prcl[i].bottom);
    }
    k->co.rclBounds = u;
    // One rectangle gives FC_RECT, two to four give FC_RECT4, five or more FC_COMPLEX.
    k->co.iFComplexity = c == 1 ? FC_RECT : c <= 4 ? FC_RECT4 : FC_COMPLEX;
  }
  // Registration comes before the release, so that a throw here still lets `owner` free the clip.
  Register(ObjKind::Clip, &k->co);
  return &owner.release()->co;
} KL_CATCH(nullptr)

KLAPI VOID KLEngDeleteClip(CLIPOBJ* pco) noexcept try { DeleteRegistered<Clip>(ObjKind::Clip, pco); } KL_CATCH_VOID

KLAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) noexcept try {
  (void)bAll;
  Clip* k = AsClip(pco);
  if (!k || iType != CT_RECTANGLES) return Fail(ERROR_INVALID_PARAMETER, 0xFFFFFFFFu);
  // A trivial clip has no rectangles to report, so its enumeration is empty and the count is 0,
  // even though rclBounds is set.
  k->order = k->co.iDComplexity == DC_TRIVIAL ? std::vector<RECTL>() : k->rects;
  // CD_ANY leaves the creation order as it is. Other directions sort by band first and then within
  // the band; rectangles with equal keys keep their creation order.
  if (iDirection != CD_ANY) {
    bool leftwards = iDirection & CD_LEFTWARDS, upwards = iDirection & CD_UPWARDS;
    std::stable_sort(k->order.begin(), k->order.end(), [&](const RECTL& a, const RECTL& b) {
      // Negating the far edge turns an ascending sort into a descending one. Going upwards,
      // bottoms 9 and 5 become -9 and -5, so the lower rectangle comes first.
      LONG ya = upwards ? -a.bottom : a.top, yb = upwards ? -b.bottom : b.top;
      if (ya != yb) return ya < yb;
      LONG xa = leftwards ? -a.right : a.left, xb = leftwards ? -b.right : b.left;
      return xa < xb;
    });
  }
  k->batch.Start(k->order.size());
  ULONG n = static_cast<ULONG>(k->order.size());
  // The limit affects only this return value. With 3 rectangles and a limit of 2 the caller gets
  // 0xFFFFFFFF, the same value as on failure, yet the enumeration has started and still delivers
  // the three.
  return cLimit == 0 || n <= cLimit ? n : 0xFFFFFFFFu;
} KL_CATCH(0xFFFFFFFFu)

KLAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) noexcept try {
  Clip* k = AsClip(pco);
  if (!k || !pul || cj < sizeof(ULONG)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // A caller that skips CLIPOBJ_cEnumStart gets the rectangles in creation order.
  if (!k->batch.Started()) CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  auto* er = reinterpret_cast<ENUMRECTS*>(pul);
  // The buffer is a ULONG count followed by rectangles. With 16-byte rectangles, 52 bytes leave
  // room for (52 - 4) / 16 = 3, and 8 bytes for none.
  size_t room = (cj - sizeof(ULONG)) / sizeof(RECTL), first = 0, n = 0;
  bool more = k->batch.Next(room, &first, &n);
  er->c = static_cast<ULONG>(n);
  for (size_t i = 0; i < n; ++i) er->arcl[i] = k->order[first + i];
  return more;
} KL_CATCH(FALSE)

KLAPI PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco) noexcept try {
  Clip* k = AsClip(pco);
  if (!k) return Fail(ERROR_INVALID_PARAMETER, static_cast<PATHOBJ*>(nullptr));
  Path* p = NewPath();
  if (!p) return nullptr;
  // Reads `rects` and not `order`, so the path's figures follow the creation order whatever
  // direction was last enumerated. The caller owns the path and frees it with EngDeletePath; it
  // does not depend on the clip afterwards.
  std::vector<RECTL> rs = k->co.iDComplexity == DC_TRIVIAL ? std::vector<RECTL>{k->co.rclBounds} : k->rects;
  for (const RECTL& r : rs) {
    Run run{PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, {}};
    run.pts = {{r.left * 16, r.top * 16},
               {r.right * 16, r.top * 16},
               {r.right * 16, r.bottom * 16},
               {r.left * 16, r.bottom * 16}};
    p->runs.push_back(std::move(run));
  }
  Summarise(*p);
  return &p->po;
} KL_CATCH(nullptr)

// ---------------------------------------------------------------------------
// PATHOBJ

KLAPI PATHOBJ* KLEngCreatePath(const PATHDATA* pRuns, ULONG cRuns) noexcept try {
  if (cRuns && !pRuns) return Fail(ERROR_INVALID_PARAMETER, static_cast<PATHOBJ*>(nullptr));
  // All runs are checked before the path is made, so a bad one late in the array leaves nothing
  // behind to undo.
  for (ULONG i = 0; i < cRuns; ++i)
    if (!ValidRun(pRuns[i])) return Fail(ERROR_INVALID_PARAMETER, static_cast<PATHOBJ*>(nullptr));
  Path* p = NewPath();
  if (!p) return nullptr;
  for (ULONG i = 0; i < cRuns; ++i)
    p->runs.push_back({pRuns[i].flags, {pRuns[i].pptfx, pRuns[i].pptfx + pRuns[i].count}});
  Summarise(*p);
  return &p->po;
} KL_CATCH(nullptr)

KLAPI PATHOBJ* EngCreatePath(VOID) noexcept try {
  Path* p = NewPath();
  if (!p) return nullptr;
  // Marks the path as one the builders may extend; they refuse paths whose runs were given at
  // creation.
  p->built = true;
  Summarise(*p);
  return &p->po;
} KL_CATCH(nullptr)

KLAPI VOID EngDeletePath(PATHOBJ* ppo) noexcept try { DeleteRegistered<Path>(ObjKind::Path, ppo); } KL_CATCH_VOID

KLAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) noexcept try {
  Path* p = AsPath(ppo);
  if (!p || !p->built) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Only a subpath that still consists of its bare start point is replaced. Once lines or curves
  // follow, the move begins a new run and the earlier subpath stays unclosed.
  if (!p->runs.empty() && p->open && p->runs.back().pts.size() == 1 && (p->runs.back().flags & PD_BEGINSUBPATH)) {
    p->runs.back().pts[0] = ptfx;  // a move after a move replaces it
  } else {
    p->runs.push_back({PD_BEGINSUBPATH | PD_RESETSTYLE, {ptfx}});
  }
  p->open = true;
  Summarise(*p);
  return TRUE;
} KL_CATCH(FALSE)

static BOOL AppendTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG c, bool bezier) {
  Path* p = AsPath(ppo);
  if (!p || !p->built || (c && !pptfx) || (bezier && c % 3)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!p->open) {
    // After a closed figure drawing goes on from the figure's start; in a new path
    // from (0, 0).
    POINTFIX from = {0, 0};
    // Searches backwards, because the last run may be a continuation whose first point is not the
    // figure's start.
    for (size_t i = p->runs.size(); i-- > 0;)
      if (p->runs[i].flags & PD_BEGINSUBPATH) {
        from = p->runs[i].pts[0];
        break;
      }
    p->runs.push_back({PD_BEGINSUBPATH | PD_RESETSTYLE, {from}});
    p->open = true;
  }
  // A start point added just above needs no new summary: it counts as no curve, and its
  // coordinates are (0, 0) or already in the path.
  if (c == 0) return TRUE;
  Run& last = p->runs.back();
  bool lastBezier = last.flags & PD_BEZIERS;
  if (lastBezier == bezier && !(last.flags & PD_CLOSEFIGURE)) {
    last.pts.insert(last.pts.end(), pptfx, pptfx + c);
  } else if (bezier && !lastBezier && (last.flags & PD_BEGINSUBPATH) && last.pts.size() == 1) {
    last.flags |= PD_BEZIERS;  // the move's point is the curves' start point
    last.pts.insert(last.pts.end(), pptfx, pptfx + c);
  } else {
    // A continuation run has no PD_BEGINSUBPATH; it goes on from the last point of the run before
    // it.
    p->runs.push_back({bezier ? PD_BEZIERS : 0u, {pptfx, pptfx + c}});
  }
  Summarise(*p);
  return TRUE;
}

KLAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) noexcept try {
  return AppendTo(ppo, pptfx, cptfx, false);
} KL_CATCH(FALSE)
KLAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) noexcept try {
  return AppendTo(ppo, pptfx, cptfx, true);
} KL_CATCH(FALSE)

KLAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* ppo) noexcept try {
  Path* p = AsPath(ppo);
  if (!p || !p->built) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Closing adds no point, so the summary stays valid. With no open subpath the call changes
  // nothing and still succeeds.
  if (p->open && !p->runs.empty()) {
    p->runs.back().flags |= PD_CLOSEFIGURE | PD_ENDSUBPATH;
    p->open = false;
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI VOID PATHOBJ_vEnumStart(PATHOBJ* ppo) noexcept try {
  Path* p = AsPath(ppo);
  if (!p) return;
  // The ends must be marked before the first batch goes out, because PATHOBJ_bEnum copies its
  // flags from the runs.
  MarkEnds(*p);
  p->run = p->at = 0;
  p->emptyGiven = p->lastEmpty = p->done = false;
  // The batch setting is taken once here, so a change during the enumeration does not affect it.
  p->set = CurrentBatchSetting();
} KL_CATCH_VOID

KLAPI BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) noexcept try {
  Path* p = AsPath(ppo);
  if (!p || !ppd) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  ppd->flags = 0;
  ppd->count = 0;
  ppd->pptfx = nullptr;
  if (p->done) return FALSE;
  // Reached for a path without runs, and on the call that delivers the empty last batch.
  if (p->run >= p->runs.size()) {
    p->done = true;
    return FALSE;
  }
  if ((p->set.flags & KL_ENUM_EMPTY_BEFORE) && !p->emptyGiven) {
    p->emptyGiven = true;
    return TRUE;
  }
  // Cleared once a real batch follows, so that with KL_ENUM_EMPTY_BEFORE each batch of points gets
  // its own empty one in front.
  p->emptyGiven = false;
  const Run& r = p->runs[p->run];
  size_t left = r.pts.size() - p->at, n = left;
  size_t cap = p->set.maxItems ? p->set.maxItems : left;
  if (r.flags & PD_BEZIERS) {
    // Whole curves only; the start point of a subpath rides with the first curves.
    size_t lead = (p->at == 0 && (r.flags & PD_BEGINSUBPATH)) ? 1 : 0;
    // At least one curve goes out even if the limit is smaller, otherwise the enumeration would
    // not advance. A limit of 1 at a subpath start gives 1 + 3 = 4 points; a limit of 8 gives 1 +
    // 2 * 3 = 7.
    size_t curves = std::max<size_t>((cap > lead ? cap - lead : 0) / 3, 1);
    n = std::min(left, lead + curves * 3);
  } else {
    n = std::min(left, cap);
  }
  FLONG fl = r.flags;
  // A run split into batches must still read as one subpath: the begin flags stay on its first
  // batch only, and the end and close flags on its last.
  if (p->at > 0) fl &= ~(PD_BEGINSUBPATH | PD_RESETSTYLE);
  if (p->at + n < r.pts.size()) fl &= ~(PD_ENDSUBPATH | PD_CLOSEFIGURE);
  // The points go out through the path's own buffer, so a driver that writes into
  // them cannot change the path.
  p->batch.assign(r.pts.begin() + static_cast<ptrdiff_t>(p->at), r.pts.begin() + static_cast<ptrdiff_t>(p->at + n));
  ppd->flags = fl;
  ppd->count = static_cast<ULONG>(n);
  ppd->pptfx = p->batch.data();
  p->at += n;
  if (p->at >= r.pts.size()) {
    ++p->run;
    p->at = 0;
  }
  if (p->run < p->runs.size()) return TRUE;
  if (p->set.flags & KL_ENUM_EMPTY_LAST) {
    p->lastEmpty = true;
    return TRUE;  // the next call gives the empty last batch
  }
  p->done = true;
  return FALSE;
} KL_CATCH(FALSE)

KLAPI VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) noexcept try {
  // The bounds cover the stored points, Bezier control points included, so they can be larger than
  // the drawn curve. The right and bottom edges are the greatest coordinates themselves, not one
  // beyond, and a path without points gives zeros.
  Path* p = AsPath(ppo);
  if (!p || !prectfx) return;
  bool any = false;
  RECTFX b = {0, 0, 0, 0};
  for (const Run& r : p->runs)
    for (const POINTFIX& q : r.pts) {
      if (!any) {
        b = {q.x, q.y, q.x, q.y};
        any = true;
      }
      b.xLeft = std::min(b.xLeft, q.x);
      b.yTop = std::min(b.yTop, q.y);
      b.xRight = std::max(b.xRight, q.x);
      b.yBottom = std::max(b.yBottom, q.y);
    }
  *prectfx = b;
} KL_CATCH_VOID
