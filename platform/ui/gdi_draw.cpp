// GDI's drawing of lines, shapes and paths, and of filled rectangles: the target
// of a DC, the engine objects a drawing is made of, and LineTo, Polyline,
// PolyBezier, Polygon, PolyPolygon, Rectangle, RoundRect, Ellipse, SetPixel,
// GetPixel, the path bracket (BeginPath ... StrokeAndFillPath), PatBlt, FillRect,
// FrameRect, InvertRect, DrawFocusRect and the region fills. Pens of width 0 or 1
// are the engine's cosmetic lines (the end point left out, as LineTo leaves it);
// wider ones its geometric lines with round joins and ends.
#include <algorithm>
#include <cmath>

#include "gdi_draw.h"
#include "klwin/enghost.h"

namespace kl::ui::gdi {
namespace {

// Coordinates bound for the engine are scaled by this, so pixel 5 is stored as 80 and the low four
// bits hold sixteenths of a pixel.
constexpr FIX kOne = 16;  // 28.4

POINTFIX Fix(LONG x, LONG y) { return POINTFIX{x * kOne, y * kOne}; }

// The figures as an engine path; NULL when it cannot be made.
PATHOBJ* MakePath(const std::vector<PathFigure>& figs) {
  // The caller owns the returned path and must release it with EngDeletePath. A failure after this
  // point goes through the fail label, which deletes the half-built path.
  PATHOBJ* po = EngCreatePath();
  if (!po) return nullptr;
  for (const PathFigure& f : figs) {
    if (f.pts.empty()) continue;
    if (!PATHOBJ_bMoveTo(po, f.pts[0])) goto fail;
    for (size_t i = 1; i < f.pts.size();) {
      // bezier[i - 1] tells how pts[i] is reached, so bezier holds one entry fewer than pts. The
      // inner loop gathers the longest run of one kind, because the engine takes lines and curves
      // through different calls.
      const bool bez = f.bezier[i - 1] != 0;
      size_t j = i;
      while (j < f.pts.size() && (f.bezier[j - 1] != 0) == bez) ++j;
      std::vector<POINTFIX> run(f.pts.begin() + static_cast<ptrdiff_t>(i), f.pts.begin() + static_cast<ptrdiff_t>(j));
      if (bez) {
        // Each curve uses three points after the current one, so a run of 7 points is cut to 6
        // before the engine sees it.
        run.resize(run.size() / 3 * 3);
        if (!run.empty() && !PATHOBJ_bPolyBezierTo(po, run.data(), static_cast<ULONG>(run.size()))) goto fail;
      } else if (!PATHOBJ_bPolyLineTo(po, run.data(), static_cast<ULONG>(run.size()))) {
        goto fail;
      }
      i = j;
    }
    if (f.closed && !PATHOBJ_bCloseFigure(po)) goto fail;
  }
  return po;
fail:
  EngDeletePath(po);
  return nullptr;
}

// Takes the box from the control points as well as the end points. A Bézier curve stays within the
// hull of its control points, so the box covers the curve without flattening it.
RECT FigureBounds(const std::vector<PathFigure>& figs, LONG grow) {
  // The box starts inverted, so the first point replaces all four sides. With no points at all it
  // stays inverted.
  RECT b{0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF, -0x7FFFFFFF};
  for (const PathFigure& f : figs)
    for (const POINTFIX& p : f.pts) {
      b.left = std::min<LONG>(b.left, p.x >> 4);
      b.top = std::min<LONG>(b.top, p.y >> 4);
      // The right and bottom sides are exclusive, hence the extra 1: a point at x = 24 (1.5
      // pixels) gives left 1 and right 2.
      b.right = std::max<LONG>(b.right, (p.x >> 4) + 1);
      b.bottom = std::max<LONG>(b.bottom, (p.y >> 4) + 1);
    }
  InflateRect(&b, grow, grow);
  return b;
}

// The dash pattern of a cosmetic pen style, in pixels.
std::vector<FLOAT_LONG> Dashes(UINT style) {
  auto L = [](std::initializer_list<LONG> v) {
    std::vector<FLOAT_LONG> out;
    for (LONG l : v) {
      FLOAT_LONG f;
      // The lengths go into the integer member of the union, as the engine expects for a cosmetic
      // line's style array. An unlisted style yields an empty array, which StrokeLocked takes as a
      // solid line.
      f.l = l;
      out.push_back(f);
    }
    return out;
  };
  switch (style) {
    case PS_DASH: return L({18, 6});
    case PS_DOT: return L({3, 3});
    case PS_DASHDOT: return L({9, 6, 3, 6});
    case PS_DASHDOTDOT: return L({9, 3, 3, 3, 3, 3});
    default: return {};
  }
}

// The ellipse in the box as four Bézier arcs (surface points), clockwise from the right.
PathFigure EllipseFigure(double l, double t, double r, double b) {
  // k sets how far the inner control points lie from the axes, as a share of the radius. For a box
  // from 0 to 10, cx and rx are 5, and the control point beside the bottom end sits at x = 5 +
  // 2.76.
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2, k = 0.5522847498;
  const double pts[13][2] = {{cx + rx, cy},          {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry},
                             {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy},          {cx - rx, cy - k * ry},
                             {cx - k * rx, cy - ry}, {cx, cy - ry},          {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry},
                             {cx + rx, cy}};
  PathFigure f;
  for (const auto& p : pts)
    f.pts.push_back(POINTFIX{static_cast<FIX>(std::lround(p[0] * kOne)), static_cast<FIX>(std::lround(p[1] * kOne))});
  // Thirteen points make twelve curve entries, three for each arc. The last point repeats the
  // first, so the outline already meets itself before it is closed.
  f.bezier.assign(12, 1);
  f.closed = true;
  return f;
}

// Runs a drawing on the DC's target under the lock; nothing to draw on is success.
template <class F>
BOOL WithTarget(HDC hdc, F fn) {
  // The lock is taken before the handle is looked up and held until fn returns, because both the
  // Dc pointer and the target's surface are used throughout the drawing.
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  Target t;
  if (!TargetLocked(*dc, &t)) return TRUE;
  return fn(*dc, t) ? TRUE : FALSE;
}

// Adds a figure to the path being recorded (the current position moves on).
void Record(Dc& dc, const PathFigure& f, bool continues) {
  // Two LineTo calls, (0,0) to (10,0) and then to (10,10), become one figure of three points.
  // Without this merge CloseFigure would close only the last segment. A figure that is already
  // closed is never extended, so the next line starts a new one.
  if (continues && !dc.path.empty() && !dc.path.back().closed && !dc.path.back().pts.empty() &&
      dc.path.back().pts.back().x == f.pts[0].x && dc.path.back().pts.back().y == f.pts[0].y) {
    PathFigure& last = dc.path.back();
    // The shared point is skipped, but all the new segment entries are taken, which keeps bezier
    // one shorter than pts.
    last.pts.insert(last.pts.end(), f.pts.begin() + 1, f.pts.end());
    last.bezier.insert(last.bezier.end(), f.bezier.begin(), f.bezier.end());
    last.closed = f.closed;
    return;
  }
  dc.path.push_back(f);
}

// Applies the DC's own origins but not the target's position on its surface. A recorded path
// therefore does not depend on where the window lies, and MoveFigures adds that offset when the
// path is drawn.
PathFigure DeviceFigure(const Dc& dc, const POINT* pts, size_t n, bool closed) {
  PathFigure f;
  for (size_t i = 0; i < n; ++i) {
    POINT p = ToDevice(dc, pts[i].x, pts[i].y);
    f.pts.push_back(Fix(p.x, p.y));
  }
  // The test for zero keeps n - 1 from wrapping round to a huge count.
  f.bezier.assign(n ? n - 1 : 0, 0);
  f.closed = closed;
  return f;
}

// Takes device points to surface points, scaling the origin because the points are in 28.4. It
// must run exactly once on a set of figures before they are filled or stroked.
void MoveFigures(const Target& t, std::vector<PathFigure>* figs) {
  for (PathFigure& f : *figs)
    for (POINTFIX& p : f.pts) p.x += t.org.x * kOne, p.y += t.org.y * kOne;
}

// Draws device-space figures now (fill, then stroke), or records them in a path bracket.
bool Shape(Dc& dc, std::vector<PathFigure> figs, bool fill, bool stroke, bool continues = false) {
  // Inside a path bracket the target is not even looked up, so figures are recorded for a DC that
  // has nothing to draw on.
  if (dc.inPath) {
    for (const PathFigure& f : figs) Record(dc, f, continues);
    return true;
  }
  Target t;
  if (!TargetLocked(dc, &t)) return true;
  MoveFigures(t, &figs);
  bool ok = true;
  if (fill) ok = FillPathLocked(dc, t, figs) && ok;
  // The call stands before "&& ok", so the outline is still drawn when the fill has failed, and
  // the failure is still reported.
  if (stroke) ok = StrokeLocked(dc, t, figs) && ok;
  return ok;
}

// The common route of the line and curve calls. It builds one open figure from logical points,
// with the current position in front when fromCurrent is set, and hands it to Shape for stroking
// only.
bool Lines(HDC hdc, const POINT* pts, size_t n, bool fromCurrent, bool bezier) {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<bool>(ERROR_INVALID_HANDLE, false);
  // A curve needs a start and three points per arc. When the current position is the start, n must
  // be a multiple of 3 (3, 6, ...); otherwise the start is in the array and n must be one more (4,
  // 7, ...).
  if (!pts || n == 0 || (bezier && n % 3 != (fromCurrent ? 0u : 1u))) return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  std::vector<POINT> all;
  if (fromCurrent) all.push_back(dc->st.pos);
  all.insert(all.end(), pts, pts + n);
  // A single point has no segment, so it succeeds without drawing or recording anything.
  if (all.size() < 2) return true;
  PathFigure f = DeviceFigure(*dc, all.data(), all.size(), false);
  if (bezier) f.bezier.assign(f.bezier.size(), 1);
  // The position is kept in logical coordinates, and it moves whether the figure is then drawn,
  // recorded or fails. It has to change after it was copied into the figure as the starting point.
  if (fromCurrent) dc->st.pos = pts[n - 1];
  return Shape(*dc, {f}, false, true, fromCurrent);
}

}  // namespace

// ---------------------------------------------------------------------------
// Targets and engine objects

void Target::Touch(const RECT& r) const {
  if (win) win->Touch(r);
}

// Fills in where a DC's drawing lands, with the clip in surface coordinates. False means there is
// nothing to draw on, which most drawing calls treat as success, while the pixel calls return
// CLR_INVALID. The caller must hold the lock while it uses the target.
bool TargetLocked(const Dc& dc, Target* t) {
  // Static because the target keeps a pointer to the format after this function has returned.
  static const Format kScreen = ScreenFormat();
  switch (dc.kind) {
    case Dc::Screen: return false;
    case Dc::Memory:
      if (!dc.bitmap || !dc.bitmap->so) return false;
      t->bmp = dc.bitmap;
      t->so = dc.bitmap->so;
      t->fmt = &dc.bitmap->fmt;
      t->org = POINT{0, 0};
      t->clip = One(RECT{0, 0, dc.bitmap->Width(), dc.bitmap->Height()});
      break;
    case Dc::Window:
      t->win = SurfaceOfLocked(dc.top);
      if (!t->win) return false;
      t->so = t->win->so;
      t->fmt = &kScreen;
      t->org = dc.org;
      // The visible area is cut to the surface's size, so that drawing cannot reach outside its
      // pixels. WritePixel and ReadPixel depend on this, as they check no bounds.
      t->clip = AndRect(dc.visible, RECT{0, 0, t->win->cx, t->win->cy});
      break;
  }
  if (dc.st.clip) {
    // The DC's clip is relative to the DC, so a copy is moved and the original stays as it was.
    // With the origin at (100,50), a clip of {0,0,10,10} becomes {100,50,110,60}.
    Rects c = *dc.st.clip;
    Offset(&c, t->org.x, t->org.y);
    t->clip = And(t->clip, c);
  }
  return true;
}

// The mapping only shifts and never scales: with a window origin of 10 and a viewport origin of 5,
// a logical x of 12 becomes 7.
POINT ToDevice(const Dc& dc, LONG x, LONG y) {
  return POINT{x - dc.st.windowOrg.x + dc.st.viewportOrg.x, y - dc.st.windowOrg.y + dc.st.viewportOrg.y};
}

// Corners given in reverse are put in order, so a PatBlt at x = 10 with a width of -4 covers 6 to
// 10.
RECT ToDeviceRect(const Dc& dc, const RECT& r) {
  POINT a = ToDevice(dc, r.left, r.top), b = ToDevice(dc, r.right, r.bottom);
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// A top byte of 1 marks a palette index in the low 16 bits, and an index past the palette's end
// gives black. Other colours lose their top byte, so what comes back is plain RGB.
COLORREF Resolve(const Dc& dc, COLORREF c) {
  if ((c >> 24) == 1 && dc.st.palette) {
    const size_t i = c & 0xFFFF;
    const auto& e = dc.st.palette->entries;
    return i < e.size() ? RGB(e[i].peRed, e[i].peGreen, e[i].peBlue) : 0;
  }
  return c & 0x00FFFFFF;
}

EngClip::EngClip(const Rects& r) {
  // No clip object is made for an empty list. The functions here return early when their area is
  // empty, and they must keep doing so, since the engine does not clip a call that has no clip
  // object.
  if (r.empty()) return;
  std::vector<RECTL> rl;
  rl.reserve(r.size());
  for (const RECT& x : r) rl.push_back(RECTL{x.left, x.top, x.right, x.bottom});
  co_ = KLEngCreateClip(rl.size() == 1 ? DC_RECT : DC_COMPLEX, rl.data(), static_cast<ULONG>(rl.size()), 0);
}

EngClip::~EngClip() { KLEngDeleteClip(co_); }

EngXlate::~EngXlate() { KLEngDeleteXlate(xo_); }

// Each entry is the target's pixel value for the source index at that position.
bool EngXlate::Table(const std::vector<ULONG>& table) {
  KL_XLATE_SPEC s{XO_TABLE, PAL_INDEXED, PAL_INDEXED, static_cast<ULONG>(table.size()), table.data(), 0, nullptr, 0, nullptr};
  xo_ = KLEngCreateXlate(&s);
  return xo_ != nullptr;
}

// Prepares the translation of source pixels to the target's format. It returns true without
// creating an object when the pixels carry over unchanged, so success does not mean that get() has
// something to give.
bool EngXlate::Between(const Format& src, const Format& dst, COLORREF dstText, COLORREF dstBk, COLORREF srcBk) {
  if (src.kind == Format::Indexed) {
    std::vector<ULONG> table;
    if (src.monoDdb && !dst.monoDdb) {
      // A monochrome source has no colours of its own: its 0 bits take the text colour and its 1
      // bits the background colour.
      table = {PixelOf(dst, dstText), PixelOf(dst, dstBk)};
    } else if (!src.monoDdb && dst.monoDdb) {
      // Going to monochrome, only entries equal to the source's background become 1, and every
      // other colour becomes 0.
      for (COLORREF c : src.table) table.push_back(c == srcBk ? 1u : 0u);
    } else {
      if (src.bpp == dst.bpp && src.table == dst.table) return true;
      for (COLORREF c : src.table) table.push_back(PixelOf(dst, c));
    }
    // A pixel may hold an index beyond a short colour table, so the table is filled up to all
    // values the depth allows. An 8-bit source with 20 colours gets 256 entries, the last 236
    // repeating the twentieth.
    table.resize(size_t{1} << src.bpp, table.empty() ? 0 : table.back());
    return Table(table);
  }
  if (src.kind == dst.kind && src.bpp == dst.bpp &&
      (src.kind == Format::Bgr || std::equal(src.masks, src.masks + 3, dst.masks)))
    return true;
  auto type = [](const Format& f) -> USHORT {
    return f.kind == Format::Bgr ? PAL_BGR : f.kind == Format::Fields ? PAL_BITFIELDS : PAL_INDEXED;
  };
  // These hold the masks or colours that the spec points to, so they must outlive the create call
  // below.
  std::vector<ULONG> sp, dp;
  if (src.kind == Format::Fields) sp.assign(src.masks, src.masks + 3);
  if (dst.kind == Format::Fields) dp.assign(dst.masks, dst.masks + 3);
  if (dst.kind == Format::Indexed) dp.assign(dst.table.begin(), dst.table.end());
  KL_XLATE_SPEC s{0, type(src), type(dst), 0, nullptr, static_cast<ULONG>(sp.size()), sp.empty() ? nullptr : sp.data(),
                  static_cast<ULONG>(dp.size()), dp.empty() ? nullptr : dp.data()};
  xo_ = KLEngCreateXlate(&s);
  return xo_ != nullptr;
}

EngBrush::~EngBrush() { KLEngDeleteBrush(bo_); }

// The pixel must already be in the target's format, which is why callers pass a colour through
// PixelOf first.
bool EngBrush::Solid(const Target& t, ULONG pixel) {
  bo_ = KLEngCreateBrush(t.so, pixel, 0, nullptr, nullptr, nullptr);
  return bo_ != nullptr;
}

// Returns false both for a missing or null brush and for a failed creation. Callers that need to
// tell these apart look at the brush themselves.
bool EngBrush::Make(const Dc& dc, const Target& t, const Brush* b) {
  // The pattern is anchored to the DC's place on the surface, so hatches and patterns keep their
  // position within a window wherever it lies.
  org = POINTL{t.org.x + dc.st.brushOrg.x, t.org.y + dc.st.brushOrg.y};
  if (!b || b->style == BS_NULL) return false;
  switch (b->style) {
    case BS_HATCHED:
      // The engine's hatch: index 0 on the lines, 1 between them.
      if (!xlate_.Table({PixelOf(*t.fmt, Resolve(dc, b->color)), PixelOf(*t.fmt, Resolve(dc, dc.st.bk))})) return false;
      bo_ = KLEngCreateBrush(t.so, 0xFFFFFFFFu, b->hatch, nullptr, nullptr, xlate_.get());
      return bo_ != nullptr;
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
      if (!b->pattern) return false;
      if (!xlate_.Between(b->pattern->fmt, *t.fmt, Resolve(dc, dc.st.text), Resolve(dc, dc.st.bk), dc.st.bk)) return false;
      bo_ = KLEngCreateBrush(t.so, 0xFFFFFFFFu, HS_DDI_MAX, b->pattern->so, nullptr, xlate_.get());
      return bo_ != nullptr;
    default: return Solid(t, PixelOf(*t.fmt, Resolve(dc, b->color)));
  }
}

// Takes rectangles in surface coordinates, with a ready pixel value instead of a brush. An area
// that is wholly clipped away counts as success.
bool FillPixelLocked(const Target& t, const Rects& rects, ULONG pixel, BYTE rop3) {
  Rects area = And(rects, t.clip);
  if (area.empty()) return true;
  EngBrush br;
  if (!br.Solid(t, pixel)) return false;
  EngClip clip(area);
  RECT b = Bounds(area);
  RECTL r{b.left, b.top, b.right, b.bottom};
  POINTL org{0, 0};
  t.Touch(b);
  // The operation is put in both bytes of the ROP4, as there is no mask to choose between a
  // foreground and a background one: 0x55 becomes 0x5555.
  return EngBitBlt(t.so, nullptr, nullptr, clip.get(), nullptr, &r, nullptr, nullptr, br.get(), &org,
                   static_cast<ROP4>(rop3 | (rop3 << 8))) != FALSE;
}

bool FillLocked(const Dc& dc, const Target& t, const Rects& rects, const Brush* b, BYTE rop3) {
  Rects area = And(rects, t.clip);
  if (area.empty()) return true;
  EngBrush br;
  // The high four bits are the results where the pattern bit is 1, the low four where it is 0. If
  // they match, the brush has no effect: 0xF0 gives 0xF and needs one, while 0x55 gives 0 and does
  // not.
  const bool needPattern = ((rop3 >> 4) ^ rop3) & 0x0F;
  // No brush or a null brush means nothing to paint, which is success. Any other failure of Make
  // is reported.
  if (needPattern && !br.Make(dc, t, b)) return !b || b->style == BS_NULL;
  EngClip clip(area);
  RECT bb = Bounds(area);
  RECTL r{bb.left, bb.top, bb.right, bb.bottom};
  t.Touch(bb);
  return EngBitBlt(t.so, nullptr, nullptr, clip.get(), nullptr, &r, nullptr, nullptr, needPattern ? br.get() : nullptr,
                   &br.org, static_cast<ROP4>(rop3 | (rop3 << 8))) != FALSE;
}

// Expects figures already in surface coordinates. No pen or a null pen counts as success.
bool StrokeLocked(const Dc& dc, const Target& t, const std::vector<PathFigure>& figs) {
  const Pen* pen = dc.st.pen.get();
  if (!pen || pen->style == PS_NULL || t.clip.empty()) return true;
  PATHOBJ* po = MakePath(figs);
  if (!po) return false;
  EngBrush br;
  // From here on failures are carried in ok instead of returned, because the path has to be
  // deleted at the end.
  bool ok = br.Solid(t, PixelOf(*t.fmt, Resolve(dc, pen->color)));
  LINEATTRS la{};
  // Declared outside the branches because la.pstyle points into it until the stroke call is done.
  std::vector<FLOAT_LONG> dashes;
  if (pen->width > 1) {
    la.fl = LA_GEOMETRIC;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    la.elWidth.e = static_cast<FLOATL>(pen->width);
    la.eMiterLimit = 10;
  } else {
    dashes = Dashes(pen->style);
    if (!dashes.empty()) {
      la.fl = LA_STYLED;
      la.cstyle = static_cast<ULONG>(dashes.size());
      la.pstyle = dashes.data();
    }
  }
  EngClip clip(t.clip);
  if (ok) {
    // A wide line reaches half its width beyond its points, and two pixels are added for rounding:
    // a width of 5 grows the box by 4.
    t.Touch(FigureBounds(figs, pen->width / 2 + 2));
    ok = EngStrokePath(t.so, po, clip.get(), nullptr, br.get(), nullptr, &la, MixOf(dc.st.rop2)) != FALSE;
  }
  EngDeletePath(po);
  return ok;
}

bool FillPathLocked(const Dc& dc, const Target& t, const std::vector<PathFigure>& figs) {
  const Brush* b = dc.st.brush.get();
  if (!b || b->style == BS_NULL || t.clip.empty()) return true;
  EngBrush br;
  // The brush is made before the path, so this early return leaves no path to delete.
  if (!br.Make(dc, t, b)) return false;
  PATHOBJ* po = MakePath(figs);
  if (!po) return false;
  EngClip clip(t.clip);
  t.Touch(FigureBounds(figs, 1));
  const bool ok = EngFillPath(t.so, po, clip.get(), br.get(), &br.org, MixOf(dc.st.rop2),
                              dc.st.polyFill == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE) != FALSE;
  EngDeletePath(po);
  return ok;
}

// Unlike DeviceFigure, this adds the target's origin at once and ignores the DC's origins. The
// result is ready for StrokeLocked or FillPathLocked and must not pass through Shape, which would
// add the origin again.
PathFigure Figure(const Target& t, const POINT* pts, size_t n, bool closed) {
  PathFigure f;
  for (size_t i = 0; i < n; ++i) f.pts.push_back(Fix(pts[i].x + t.org.x, pts[i].y + t.org.y));
  f.bezier.assign(n ? n - 1 : 0, 0);
  f.closed = closed;
  return f;
}

}  // namespace kl::ui::gdi

using namespace kl::ui;
using namespace kl::ui::gdi;
using kl::Fail;

// ---------------------------------------------------------------------------
// Lines and shapes

KLAPI BOOL LineTo(HDC hdc, int x, int y) noexcept try {
  POINT p{x, y};
  return Lines(hdc, &p, 1, true, false);
} KL_CATCH(FALSE)

KLAPI BOOL Polyline(HDC hdc, const POINT* pts, int n) noexcept try {
  // Checked before the cast, which would turn a negative count into a huge one.
  if (n < 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return Lines(hdc, pts, static_cast<size_t>(n), false, false);
} KL_CATCH(FALSE)

KLAPI BOOL PolylineTo(HDC hdc, const POINT* pts, DWORD n) noexcept try {
  return Lines(hdc, pts, n, true, false);
} KL_CATCH(FALSE)

KLAPI BOOL PolyBezier(HDC hdc, const POINT* pts, DWORD n) noexcept try {
  return Lines(hdc, pts, n, false, true);
} KL_CATCH(FALSE)

KLAPI BOOL PolyBezierTo(HDC hdc, const POINT* pts, DWORD n) noexcept try {
  return Lines(hdc, pts, n, true, true);
} KL_CATCH(FALSE)

KLAPI BOOL PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int n) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!pts || !counts || n <= 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<PathFigure> figs;
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    // The counts are checked while the figures are being built, so a bad one makes the call fail
    // before anything is drawn.
    if (counts[i] < 2) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    figs.push_back(DeviceFigure(*dc, pts + at, static_cast<size_t>(counts[i]), true));
    // Moves on to the next polygon's points: counts of 3 and 4 use points 0 to 2 and then 3 to 6.
    at += static_cast<size_t>(counts[i]);
  }
  // All polygons go into one path, so the DC's fill mode decides how overlapping ones combine, for
  // example into holes.
  return Shape(*dc, std::move(figs), true, true);
} KL_CATCH(FALSE)

KLAPI BOOL Polygon(HDC hdc, const POINT* pts, int n) noexcept try {
  INT c = n;
  return PolyPolygon(hdc, pts, &c, 1);
} KL_CATCH(FALSE)

KLAPI BOOL Rectangle(HDC hdc, int l, int t, int r, int b) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  RECT d = ToDeviceRect(*dc, RECT{l, t, r, b});
  const Pen* pen = dc->st.pen.get();
  const bool noPen = !pen || pen->style == PS_NULL;
  // Only a solid, inside-frame or missing pen can be drawn as plain rectangle fills further down.
  // A path bracket or a dashed pen needs a real figure.
  if (dc->inPath || (!noPen && pen->style != PS_SOLID && pen->style != PS_INSIDEFRAME)) {
    // A styled outline (or a path): the figure through the corners' pixels.
    POINT c[4] = {{d.left, d.top}, {d.right - 1, d.top}, {d.right - 1, d.bottom - 1}, {d.left, d.bottom - 1}};
    PathFigure f;
    for (const POINT& p : c) f.pts.push_back(Fix(p.x, p.y));
    f.bezier.assign(3, 0);
    f.closed = true;
    if (dc->inPath) return Shape(*dc, {f}, true, true);
    Target tg;
    if (!TargetLocked(*dc, &tg)) return TRUE;
    RECT inner{d.left + 1 + tg.org.x, d.top + 1 + tg.org.y, d.right - 1 + tg.org.x, d.bottom - 1 + tg.org.y};
    bool ok = FillLocked(*dc, tg, One(inner), dc->st.brush.get(), static_cast<BYTE>(0xF0));
    std::vector<PathFigure> figs{f};
    MoveFigures(tg, &figs);
    return StrokeLocked(*dc, tg, figs) && ok;
  }
  Target tg;
  if (!TargetLocked(*dc, &tg)) return TRUE;
  OffsetRect(&d, tg.org.x, tg.org.y);
  // The mix's ternary operation over the brush (or pen colour) and the destination.
  static const BYTE kMix3[17] = {0xF0, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  // The index is the DC's mix from 1 to 16: R2_XORPEN (7) gives 0x5A and R2_COPYPEN (13) gives
  // 0xF0. Clamping keeps other values inside the table.
  const BYTE mix3 = kMix3[std::clamp(dc->st.rop2, 0, 16)];
  // A NULL pen leaves the right and bottom edge out; a solid pen draws its width inside.
  if (noPen) return FillLocked(*dc, tg, One(RECT{d.left, d.top, d.right - 1, d.bottom - 1}), dc->st.brush.get(), mix3);
  // A pen of width 0 still draws one pixel.
  const LONG w = std::max(1, pen->width);
  RECT inner{d.left + w, d.top + w, d.right - w, d.bottom - w};
  bool ok = FillLocked(*dc, tg, One(inner), dc->st.brush.get(), mix3);
  Brush solid;
  solid.color = pen->color;
  // The outline covers only the ring around the inner part, so no pixel is painted twice. With an
  // XOR mix a second pass would undo or alter the first.
  return FillLocked(*dc, tg, DiffRect(One(d), inner), &solid, mix3) && ok;
} KL_CATCH(FALSE)

KLAPI BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int cw, int ch) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  RECT d = ToDeviceRect(*dc, RECT{l, t, r, b});
  const double x0 = d.left, y0 = d.top, x1 = d.right - 1, y1 = d.bottom - 1;
  // cw and ch are the full width and height of the corner ellipse, so they are halved, after being
  // limited to the box. In a box 21 pixels wide x1 - x0 is 20, and a cw of 30 gives a radius of
  // 10.
  const double rx = std::min<double>(std::abs(cw), x1 - x0) / 2, ry = std::min<double>(std::abs(ch), y1 - y0) / 2;
  const double k = 0.5522847498;
  auto P = [](double x, double y) { return POINTFIX{static_cast<FIX>(std::lround(x * 16)), static_cast<FIX>(std::lround(y * 16))}; };
  PathFigure f;
  // line and arc add as many segment entries as points. The starting point is pushed on its own,
  // which leaves bezier one shorter than pts, as MakePath needs.
  auto line = [&](double x, double y) {
    f.pts.push_back(P(x, y));
    f.bezier.push_back(0);
  };
  auto arc = [&](double ax, double ay, double bx, double by, double cx, double cy) {
    f.pts.push_back(P(ax, ay));
    f.pts.push_back(P(bx, by));
    f.pts.push_back(P(cx, cy));
    f.bezier.insert(f.bezier.end(), 3, 1);
  };
  f.pts.push_back(P(x0 + rx, y0));
  line(x1 - rx, y0);
  arc(x1 - rx + k * rx, y0, x1, y0 + ry - k * ry, x1, y0 + ry);
  line(x1, y1 - ry);
  arc(x1, y1 - ry + k * ry, x1 - rx + k * rx, y1, x1 - rx, y1);
  line(x0 + rx, y1);
  arc(x0 + rx - k * rx, y1, x0, y1 - ry + k * ry, x0, y1 - ry);
  line(x0, y0 + ry);
  arc(x0, y0 + ry - k * ry, x0 + rx - k * rx, y0, x0 + rx, y0);
  f.closed = true;
  return Shape(*dc, {f}, true, true);
} KL_CATCH(FALSE)

KLAPI BOOL Ellipse(HDC hdc, int l, int t, int r, int b) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  RECT d = ToDeviceRect(*dc, RECT{l, t, r, b});
  // A box less than two pixels wide or high draws nothing and succeeds.
  if (d.right - d.left < 2 || d.bottom - d.top < 2) return TRUE;
  // Through the centres of the box's outer pixels, as the outline's pixels lie.
  return Shape(*dc, {EllipseFigure(d.left, d.top, d.right - 1, d.bottom - 1)}, true, true);
} KL_CATCH(FALSE)

KLAPI COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
  Target t;
  if (!TargetLocked(*dc, &t)) return CLR_INVALID;
  POINT p = ToDevice(*dc, x, y);
  p.x += t.org.x;
  p.y += t.org.y;
  // A pixel outside the clip is not written, and the caller learns of it only through CLR_INVALID.
  if (!Contains(t.clip, p.x, p.y)) return CLR_INVALID;
  const ULONG v = PixelOf(*t.fmt, Resolve(*dc, c));
  WritePixel(t.so, p.x, p.y, v);
  t.Touch(RECT{p.x, p.y, p.x + 1, p.y + 1});
  // Returns the colour the surface really holds, which may differ from the one asked for: a light
  // grey set on a monochrome bitmap with a black and white table comes back as white.
  return ColorOf(*t.fmt, v);
} KL_CATCH(CLR_INVALID)

KLAPI COLORREF GetPixel(HDC hdc, int x, int y) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
  Target t;
  if (!TargetLocked(*dc, &t)) return CLR_INVALID;
  POINT p = ToDevice(*dc, x, y);
  p.x += t.org.x;
  p.y += t.org.y;
  if (!Contains(t.clip, p.x, p.y)) return CLR_INVALID;
  return ColorOf(*t.fmt, ReadPixel(t.so, p.x, p.y));
} KL_CATCH(CLR_INVALID)

// ---------------------------------------------------------------------------
// Paths

KLAPI BOOL BeginPath(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // Starting a bracket discards both an unfinished path and a finished one that was never used.
  dc->path.clear();
  dc->inPath = true;
  dc->havePath = false;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL EndPath(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc || !dc->inPath) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // The figures stay in the DC for one later stroke or fill; only the two flags change, from
  // recording to ready.
  dc->inPath = false;
  dc->havePath = true;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL AbortPath(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  dc->path.clear();
  dc->inPath = dc->havePath = false;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL CloseFigure(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc || !dc->inPath || dc->path.empty()) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Only marks the figure; MakePath adds the closing line later. Record then starts a new figure
  // for whatever follows.
  dc->path.back().closed = true;
  return TRUE;
} KL_CATCH(FALSE)

namespace {

BOOL UsePath(HDC hdc, bool fill, bool stroke) {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // havePath is set only by EndPath and cleared by BeginPath, so recording is off here and Shape
  // draws the figures rather than recording them again.
  if (!dc->havePath) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // The path is used up even when the drawing fails, so a second call needs a new bracket.
  std::vector<PathFigure> figs = std::move(dc->path);
  dc->path.clear();
  dc->havePath = false;
  // Filling closes open figures, so StrokeAndFillPath strokes the closing lines too, while
  // StrokePath leaves open figures open.
  if (fill)
    for (PathFigure& f : figs) f.closed = true;
  return Shape(*dc, std::move(figs), fill, stroke) ? TRUE : FALSE;
}

}  // namespace

KLAPI BOOL StrokePath(HDC hdc) noexcept try { return UsePath(hdc, false, true); } KL_CATCH(FALSE)
KLAPI BOOL FillPath(HDC hdc) noexcept try { return UsePath(hdc, true, false); } KL_CATCH(FALSE)
KLAPI BOOL StrokeAndFillPath(HDC hdc) noexcept try { return UsePath(hdc, true, true); } KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Filled rectangles

KLAPI BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) noexcept try {
  const BYTE r3 = static_cast<BYTE>(rop >> 16);
  // Tests whether the result depends on the source bit by comparing the halves that differ only in
  // it. SRCCOPY's 0xCC leaves 0x33 and is refused; PATCOPY's 0xF0 leaves 0 and passes.
  if (((r3 >> 2) ^ r3) & 0x33) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);  // no source here
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RECT d = ToDeviceRect(dc, RECT{x, y, x + w, y + h});
    OffsetRect(&d, t.org.x, t.org.y);
    return FillLocked(dc, t, One(d), dc.st.brush.get(), r3);
  });
} KL_CATCH(FALSE)

namespace {

// The brush of a FillRect-style call: a handle, or a system colour index + 1.
std::shared_ptr<Brush> BrushArg(HBRUSH hbr) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hbr);
  // COLOR_WINDOW + 1 arrives as 6 and gives system colour 5. A null handle is outside the range
  // and goes to the object lookup.
  if (v >= 1 && v <= COLOR_GRADIENTINACTIVECAPTION + 1) {
    auto b = std::make_shared<Brush>();
    b->color = GetSysColor(static_cast<int>(v - 1));
    return b;
  }
  return ObjectAsLocked<Brush>(hbr, OBJ_BRUSH);
}

int FillRects(HDC hdc, const Rects& logical, HBRUSH hbr, BYTE rop3) {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  auto b = BrushArg(hbr);
  // A missing brush is accepted only for 0x55, which inverts the destination and never reads a
  // brush.
  if (!dc || (!b && rop3 != 0x55)) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  Target t;
  if (!TargetLocked(*dc, &t)) return 1;
  Rects r;
  for (const RECT& x : logical) {
    RECT d = ToDeviceRect(*dc, x);
    OffsetRect(&d, t.org.x, t.org.y);
    // Rectangles that are empty after mapping are dropped. If none is left, FillLocked succeeds
    // without drawing.
    if (d.right > d.left && d.bottom > d.top) r.push_back(d);
  }
  return FillLocked(*dc, t, r, b.get(), rop3) ? 1 : 0;
}

}  // namespace

KLAPI int FillRect(HDC hdc, const RECT* r, HBRUSH hbr) noexcept try {
  if (!r) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  // An empty or reversed rectangle succeeds before the DC or the brush is looked at.
  if (r->right <= r->left || r->bottom <= r->top) return 1;
  return FillRects(hdc, {*r}, hbr, 0xF0);
} KL_CATCH(0)

KLAPI int FrameRect(HDC hdc, const RECT* r, HBRUSH hbr) noexcept try {
  if (!r) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  if (r->right <= r->left || r->bottom <= r->top) return 1;
  // The frame is one logical unit thick: {0,0,10,10} less {1,1,9,9}.
  Rects frame = DiffRect(One(*r), RECT{r->left + 1, r->top + 1, r->right - 1, r->bottom - 1});
  return FillRects(hdc, frame, hbr, 0xF0);
} KL_CATCH(0)

KLAPI BOOL InvertRect(HDC hdc, const RECT* r) noexcept try {
  if (!r) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (r->right <= r->left || r->bottom <= r->top) return TRUE;
  // 0x55 inverts what is there, so a second call on the same rectangle restores it.
  return FillRects(hdc, {*r}, nullptr, 0x55);
} KL_CATCH(FALSE)

KLAPI BOOL DrawFocusRect(HDC hdc, const RECT* r) noexcept try {
  if (!r) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // A dotted frame inverted into the picture (so that drawing it twice removes it).
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RECT d = ToDeviceRect(dc, *r);
    OffsetRect(&d, t.org.x, t.org.y);
    Rects dots;
    for (LONG x = d.left; x < d.right; x += 2) {
      dots.push_back(RECT{x, d.top, x + 1, d.top + 1});
      // Keeps a frame one pixel high from listing its top dots a second time.
      if (d.bottom - 1 > d.top) dots.push_back(RECT{x, d.bottom - 1, x + 1, d.bottom});
    }
    // Begins two rows down because the corner dot is already in the list, and stops short of the
    // bottom row, which the first loop has covered.
    for (LONG y = d.top + 2; y < d.bottom - 1; y += 2) {
      dots.push_back(RECT{d.left, y, d.left + 1, y + 1});
      if (d.right - 1 > d.left) dots.push_back(RECT{d.right - 1, y, d.right, y + 1});
    }
    return FillPixelLocked(t, dots, 0, 0x55);
  });
} KL_CATCH(FALSE)

KLAPI BOOL FillRgn(HDC hdc, HRGN h, HBRUSH hbr) noexcept try {
  Rects r;
  {
    // The rectangles are copied under the lock, which is then released; FillRects takes it again,
    // and a change to the region in between does not affect this fill.
    Guard g = Lock();
    auto rg = ObjectAsLocked<Region>(h, OBJ_REGION);
    if (!rg) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    r = rg->rects;
  }
  return r.empty() || FillRects(hdc, r, hbr, 0xF0);
} KL_CATCH(FALSE)

KLAPI BOOL PaintRgn(HDC hdc, HRGN h) noexcept try {
  HBRUSH b = reinterpret_cast<HBRUSH>(GetCurrentObject(hdc, OBJ_BRUSH));
  return FillRgn(hdc, h, b);
} KL_CATCH(FALSE)

KLAPI BOOL InvertRgn(HDC hdc, HRGN h) noexcept try {
  Rects r;
  {
    Guard g = Lock();
    auto rg = ObjectAsLocked<Region>(h, OBJ_REGION);
    if (!rg) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    r = rg->rects;
  }
  return r.empty() || FillRects(hdc, r, nullptr, 0x55);
} KL_CATCH(FALSE)

KLAPI BOOL FrameRgn(HDC hdc, HRGN h, HBRUSH hbr, int w, int ht) noexcept try {
  Rects r;
  {
    Guard g = Lock();
    auto rg = ObjectAsLocked<Region>(h, OBJ_REGION);
    if (!rg) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    r = rg->rects;
  }
  // The region less itself moved inward from each side.
  Rects inner = r;
  // A pixel stays in the inner part only if the pixels w to its left and right and ht above and
  // below are in the region too. For {0,0,10,10} with w = 2 and ht = 1 the inner part is
  // {2,1,8,9}.
  for (POINT d : {POINT{w, 0}, POINT{-w, 0}, POINT{0, ht}, POINT{0, -ht}}) {
    Rects moved = r;
    Offset(&moved, d.x, d.y);
    inner = And(inner, moved);
  }
  Rects frame = Diff(r, inner);
  return frame.empty() || FillRects(hdc, frame, hbr, 0xF0);
} KL_CATCH(FALSE)
