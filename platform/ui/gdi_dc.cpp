// Device contexts: the table of DC handles, the DCs of windows (GetDC, GetWindowDC,
// and BeginPaint's, made by AcquireDc), memory DCs (CreateCompatibleDC, DeleteDC),
// selecting objects, SaveDC/RestoreDC, the attributes, origins and the current
// position, clip regions, palettes in a DC, and GetDeviceCaps.
#include <map>

#include "dc.h"

namespace kl::ui {
namespace {

// Keeps a table of device contexts behind opaque handles and answers the Win32 DC calls on them.
// Nearly every entry point takes the global lock, looks the handle up and then reads or changes
// the Dc, mostly its DcState, the part SaveDC pushes and RestoreDC brings back. Coordinates pass
// from logical units through the window and viewport origins to device units, where clips are
// kept; what can be drawn on is the device area cut by the clip. Functions ending in Locked expect
// the caller to hold the lock. The table is allocated once and not destroyed, so it outlives
// static destruction.
std::map<uintptr_t, std::unique_ptr<Dc>>& Dcs() {
  static auto* m = new std::map<uintptr_t, std::unique_ptr<Dc>>;
  return *m;
}
// Advances by 4 for each new DC and is not wound back, so the handle of a deleted DC is not handed
// to a later one and looking it up fails.
uintptr_t g_nextDc = 0x00300010;

Dc* Get(HDC h) { return FindDcLocked(h); }

// The DC's drawable area in device coordinates.
RECT DeviceArea(const Dc& dc) {
  switch (dc.kind) {
    case Dc::Memory: return RECT{0, 0, dc.bitmap ? dc.bitmap->Width() : 1, dc.bitmap ? dc.bitmap->Height() : 1};
    case Dc::Screen: return RECT{0, 0, S().screen.cx, S().screen.cy};
    case Dc::Window: break;
  }
  RECT b = gdi::Bounds(dc.visible);
  // The visible rectangles are stored in the same coordinates as org, so subtracting org makes
  // them relative to the DC's own origin.
  OffsetRect(&b, -dc.org.x, -dc.org.y);
  return b;
}

// The part a DC draws in, device coordinates.
gdi::Rects Effective(const Dc& dc) {
  gdi::Rects r;
  if (dc.kind == Dc::Window) {
    r = dc.visible;
    gdi::Offset(&r, -dc.org.x, -dc.org.y);
  } else {
    r = gdi::One(DeviceArea(dc));
  }
  return dc.st.clip ? gdi::And(r, *dc.st.clip) : r;
}

// With windowOrg.x 10 and viewportOrg.x 100, logical x 15 becomes 15 - 10 + 100 = 105. DPtoLP and
// GetClipBox apply the inverse, so the three must change together.
POINT ToDev(const Dc& dc, int x, int y) {
  return POINT{x - dc.st.windowOrg.x + dc.st.viewportOrg.x, y - dc.st.windowOrg.y + dc.st.viewportOrg.y};
}

// Sorts the corners after conversion, so a caller may pass right before left or bottom before top.
RECT ToDevRect(const Dc& dc, int l, int t, int r, int b) {
  POINT a = ToDev(dc, l, t), c = ToDev(dc, r, b);
  return RECT{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

// Rates the area that can really be drawn on, not the stored clip: a clip lying wholly outside the
// device area counts as empty.
int ClipResult(const Dc& dc) { return gdi::Complexity(Effective(dc)); }

// Takes the rectangles by value, so the DC keeps its own copy and later changes to a region object
// do not reach it. They must already be in device coordinates.
void SetClip(Dc& dc, gdi::Rects r) { dc.st.clip = std::move(r); }

// The starting point for combining clips. Without a clip it is the plain device box; for windows
// that may be larger than the visible part, which does no harm because Effective intersects with
// the visible rectangles again.
gdi::Rects CurrentClip(const Dc& dc) { return dc.st.clip ? *dc.st.clip : gdi::One(DeviceArea(dc)); }

}  // namespace

// The pointer belongs to the table and stays valid only until DeleteDcLocked erases the entry, so
// it must not be kept after the lock is released.
Dc* FindDcLocked(HDC h) {
  auto it = Dcs().find(reinterpret_cast<uintptr_t>(h));
  return it == Dcs().end() ? nullptr : it->second.get();
}

// Gives the new DC a full set of default objects, so callers can select over them and get a
// previous object back. The table owns the result; window fields are left for AcquireDc to fill
// in.
Dc* NewDcLocked(Dc::Kind kind) {
  auto dc = std::make_unique<Dc>();
  dc->h = reinterpret_cast<HDC>(g_nextDc);
  g_nextDc += 4;
  dc->kind = kind;
  dc->st.pen = gdi::StockPenLocked(BLACK_PEN);
  dc->st.brush = gdi::StockBrushLocked(WHITE_BRUSH);
  dc->st.font = SystemFontLocked();
  dc->st.palette = gdi::DefaultPaletteLocked();
  if (kind == Dc::Memory) {
    dc->bitmap = gdi::StockBitmapLocked();
    // The selected count tells SelectObject whether a bitmap is in use. Each increment needs its
    // matching decrement, made when another bitmap is selected or the DC is deleted.
    if (dc->bitmap) ++dc->bitmap->selected;
  }
  // The raw pointer is taken before ownership moves into the table, since dc is null afterwards.
  Dc* out = dc.get();
  Dcs()[reinterpret_cast<uintptr_t>(dc->h)] = std::move(dc);
  return out;
}

// An unknown handle is ignored. The bitmap's count is lowered before the entry goes; otherwise the
// bitmap would still look in use and no other DC could select it.
void DeleteDcLocked(HDC h) {
  auto it = Dcs().find(reinterpret_cast<uintptr_t>(h));
  if (it == Dcs().end()) return;
  if (it->second->bitmap) --it->second->bitmap->selected;
  Dcs().erase(it);
}

DWORD LiveDcsLocked() { return static_cast<DWORD>(Dcs().size()); }

// Makes a new DC on each call, so each handle needs its own release. The visible area is worked
// out here and stored, not recomputed when drawing.
HDC AcquireDc(HWND h, bool whole) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // The desktop gets a Screen DC covering the whole screen, with no window handle or visible
  // rectangles stored in it.
  if (h == S().desktop) return NewDcLocked(Dc::Screen)->h;
  HWND top = nullptr;
  POINT org{};
  gdi::Rects vis;
  gdi::WindowAreaLocked(h, whole, &top, &org, &vis);
  Dc* dc = NewDcLocked(Dc::Window);
  dc->hwnd = h;
  dc->wholeWindow = whole;
  dc->top = top;
  dc->org = org;
  dc->visible = std::move(vis);
  return dc->h;
}

// Takes the lock itself, unlike DeleteDcLocked.
void ReleaseDcHandle(HDC h) {
  Guard g = Lock();
  DeleteDcLocked(h);
}

// Narrows the visible area rather than the clip, so a caller that resets the clip with
// SelectClipRgn still cannot draw outside the update rectangle.
void LimitPaintDcLocked(HDC h, const RECT& update) {
  Dc* dc = FindDcLocked(h);
  if (!dc) return;
  dc->paint = true;
  RECT u = update;
  // The update rectangle is relative to the DC's origin. With org (100, 50), the rectangle (0, 0,
  // 20, 10) becomes (100, 50, 120, 60), which matches the coordinates of visible.
  OffsetRect(&u, dc->org.x, dc->org.y);
  dc->visible = gdi::AndRect(dc->visible, u);
}

}  // namespace kl::ui

using namespace kl::ui;
using kl::Fail;

// ---------------------------------------------------------------------------
// Making DCs and selecting objects

KLAPI HDC CreateCompatibleDC(HDC hdc) noexcept try {
  Guard g = Lock();
  if (hdc && !FindDcLocked(hdc)) return Fail<HDC>(ERROR_INVALID_HANDLE, nullptr);
  return NewDcLocked(Dc::Memory)->h;
} KL_CATCH(nullptr)

KLAPI BOOL DeleteDC(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  DeleteDcLocked(hdc);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HWND WindowFromDC(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  return dc && dc->kind == Dc::Window ? dc->hwnd : nullptr;
} KL_CATCH(nullptr)

KLAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  // Fonts are tested first because the DC holds them as plain handles, while the other objects
  // come from ObjectLocked as shared pointers.
  if (IsFontLocked(reinterpret_cast<HFONT>(h))) {
    HFONT old = dc->st.font;
    dc->st.font = reinterpret_cast<HFONT>(h);
    return old;
  }
  auto o = gdi::ObjectLocked(h);
  if (!o) return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  switch (o->type) {
    case OBJ_PEN: {
      HGDIOBJ old = gdi::HandleOfLocked(dc->st.pen.get());
      // The DC shares ownership of the pen, so the object stays alive while it is selected or held
      // in a saved state.
      dc->st.pen = std::static_pointer_cast<gdi::Pen>(o);
      return old;
    }
    case OBJ_BRUSH: {
      HGDIOBJ old = gdi::HandleOfLocked(dc->st.brush.get());
      dc->st.brush = std::static_pointer_cast<gdi::Brush>(o);
      return old;
    }
    case OBJ_BITMAP: {
      auto b = std::static_pointer_cast<gdi::Bitmap>(o);
      // Only memory DCs have a bitmap that can be exchanged; window and screen DCs refuse one.
      if (dc->kind != Dc::Memory) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
      // Selecting the bitmap already in this DC must succeed, so this comes before the in-use
      // test, which would see this DC's own count and refuse.
      if (b == dc->bitmap) return h;
      // A bitmap is drawn on through one DC at a time (the stock bitmap excepted).
      if (b->selected > 0 && !b->stock) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
      HGDIOBJ old = gdi::HandleOfLocked(dc->bitmap.get());
      if (dc->bitmap) --dc->bitmap->selected;
      dc->bitmap = b;
      ++b->selected;
      return old;
    }
    case OBJ_REGION: {
      SetClip(*dc, std::static_pointer_cast<gdi::Region>(o)->rects);
      // For a region the return value is the clip's complexity code cast to a handle, not a
      // previous object, so it must not be selected back.
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(ClipResult(*dc)));
    }
    // Palettes end up here too; they are set through SelectPalette.
    default: return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  }
} KL_CATCH(nullptr)

KLAPI HGDIOBJ GetCurrentObject(HDC hdc, UINT type) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  switch (type) {
    case OBJ_PEN: return gdi::HandleOfLocked(dc->st.pen.get());
    case OBJ_BRUSH: return gdi::HandleOfLocked(dc->st.brush.get());
    case OBJ_FONT: return dc->st.font;
    case OBJ_PAL: return gdi::HandleOfLocked(dc->st.palette.get());
    case OBJ_BITMAP: return dc->bitmap ? gdi::HandleOfLocked(dc->bitmap.get()) : nullptr;
    default: return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  }
} KL_CATCH(nullptr)

KLAPI int SaveDC(HDC hdc) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  // Copies the whole DcState. The value returned is the new depth, which RestoreDC accepts as its
  // level.
  dc->saved.push_back(dc->st);
  return static_cast<int>(dc->saved.size());
} KL_CATCH(0)

KLAPI BOOL RestoreDC(HDC hdc, int n) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  const int depth = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest state: with three saved, -1 gives level 3 and -2
  // gives level 2. Zero stays 0 and is refused by the range check.
  const int level = n < 0 ? depth + n + 1 : n;  // the SaveDC result to go back to
  if (level < 1 || level > depth) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  dc->st = dc->saved[static_cast<size_t>(level - 1)];
  // Drops the restored state together with the newer ones. Going back to level 2 of 3 takes
  // saved[1] and leaves one entry, so the same level cannot be restored twice.
  dc->saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Attributes

namespace {

// Shared frame for the attribute calls: it locks, finds the DC and runs fn while the lock is still
// held. The fail value is what the API returns for a bad handle, and differs between calls.
template <class T, class F>
T Attr(HDC hdc, T fail, F fn) {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<T>(ERROR_INVALID_HANDLE, fail);
  return fn(*dc);
}

// Setters return the previous value, so a caller can put it back later.
template <class T>
T Swap(T& field, T v) {
  T old = field;
  field = v;
  return old;
}

}  // namespace

KLAPI COLORREF SetTextColor(HDC hdc, COLORREF c) noexcept try {
  return Attr<COLORREF>(hdc, CLR_INVALID, [&](Dc& d) { return Swap(d.st.text, c); });
} KL_CATCH(CLR_INVALID)
KLAPI COLORREF GetTextColor(HDC hdc) noexcept try {
  return Attr<COLORREF>(hdc, CLR_INVALID, [&](Dc& d) { return d.st.text; });
} KL_CATCH(CLR_INVALID)
KLAPI COLORREF SetBkColor(HDC hdc, COLORREF c) noexcept try {
  return Attr<COLORREF>(hdc, CLR_INVALID, [&](Dc& d) { return Swap(d.st.bk, c); });
} KL_CATCH(CLR_INVALID)
KLAPI COLORREF GetBkColor(HDC hdc) noexcept try {
  return Attr<COLORREF>(hdc, CLR_INVALID, [&](Dc& d) { return d.st.bk; });
} KL_CATCH(CLR_INVALID)
KLAPI int SetBkMode(HDC hdc, int mode) noexcept try {
  // The mode is checked before the handle, so a bad mode is reported even when the DC is also
  // invalid, and the stored value stays within the accepted set.
  if (mode != OPAQUE && mode != TRANSPARENT) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  return Attr<int>(hdc, 0, [&](Dc& d) { return Swap(d.st.bkMode, mode); });
} KL_CATCH(0)
KLAPI int GetBkMode(HDC hdc) noexcept try {
  return Attr<int>(hdc, 0, [&](Dc& d) { return d.st.bkMode; });
} KL_CATCH(0)
KLAPI int SetROP2(HDC hdc, int rop2) noexcept try {
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  return Attr<int>(hdc, 0, [&](Dc& d) { return Swap(d.st.rop2, rop2); });
} KL_CATCH(0)
KLAPI int GetROP2(HDC hdc) noexcept try {
  return Attr<int>(hdc, 0, [&](Dc& d) { return d.st.rop2; });
} KL_CATCH(0)
KLAPI int SetStretchBltMode(HDC hdc, int mode) noexcept try {
  if (mode < BLACKONWHITE || mode > HALFTONE) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  return Attr<int>(hdc, 0, [&](Dc& d) { return Swap(d.st.stretchMode, mode); });
} KL_CATCH(0)
KLAPI int GetStretchBltMode(HDC hdc) noexcept try {
  return Attr<int>(hdc, 0, [&](Dc& d) { return d.st.stretchMode; });
} KL_CATCH(0)
KLAPI int SetPolyFillMode(HDC hdc, int mode) noexcept try {
  if (mode != ALTERNATE && mode != WINDING) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  return Attr<int>(hdc, 0, [&](Dc& d) { return Swap(d.st.polyFill, mode); });
} KL_CATCH(0)
KLAPI int GetPolyFillMode(HDC hdc) noexcept try {
  return Attr<int>(hdc, 0, [&](Dc& d) { return d.st.polyFill; });
} KL_CATCH(0)
KLAPI UINT SetTextAlign(HDC hdc, UINT align) noexcept try {
  return Attr<UINT>(hdc, GDI_ERROR, [&](Dc& d) { return Swap(d.st.align, align); });
} KL_CATCH(GDI_ERROR)
KLAPI UINT GetTextAlign(HDC hdc) noexcept try {
  return Attr<UINT>(hdc, GDI_ERROR, [&](Dc& d) { return d.st.align; });
} KL_CATCH(GDI_ERROR)
KLAPI int SetTextCharacterExtra(HDC hdc, int extra) noexcept try {
  // Zero and small negative spacings are valid previous values, so failure is marked by 0x80000000
  // instead.
  return Attr<int>(hdc, static_cast<int>(0x80000000), [&](Dc& d) { return Swap(d.st.charExtra, extra); });
} KL_CATCH(static_cast<int>(0x80000000))
KLAPI int SetMapMode(HDC hdc, int mode) noexcept try {
  // Only MM_TEXT: logical units are pixels.
  if (mode != MM_TEXT) return Fail<int>(ERROR_NOT_SUPPORTED, 0);
  return Attr<int>(hdc, 0, [&](Dc&) { return MM_TEXT; });
} KL_CATCH(0)
KLAPI int GetMapMode(HDC hdc) noexcept try {
  return Attr<int>(hdc, 0, [&](Dc&) { return MM_TEXT; });
} KL_CATCH(0)

namespace {

// The member pointer picks which point of DcState to change, so one function serves the origins
// and the current position. With add, (x, y) is a shift: (5, 5) moved by (3, -2) becomes (8, 3).
BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT old, bool add) {
  return Attr<BOOL>(hdc, FALSE, [&](Dc& d) {
    POINT& p = d.st.*field;
    // Must come before the assignment, because p refers to the stored point itself. A null old
    // means the caller does not want the previous value.
    if (old) *old = p;
    p = add ? POINT{p.x + x, p.y + y} : POINT{x, y};
    return TRUE;
  });
}

BOOL GetPoint(HDC hdc, POINT DcState::*field, LPPOINT out) {
  if (!out) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return Attr<BOOL>(hdc, FALSE, [&](Dc& d) {
    *out = d.st.*field;
    return TRUE;
  });
}

}  // namespace

KLAPI BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::brushOrg, x, y, old, false);
} KL_CATCH(FALSE)
KLAPI BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::windowOrg, x, y, old, false);
} KL_CATCH(FALSE)
KLAPI BOOL GetWindowOrgEx(HDC hdc, LPPOINT p) noexcept try { return GetPoint(hdc, &DcState::windowOrg, p); } KL_CATCH(FALSE)
KLAPI BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, old, false);
} KL_CATCH(FALSE)
KLAPI BOOL GetViewportOrgEx(HDC hdc, LPPOINT p) noexcept try {
  return GetPoint(hdc, &DcState::viewportOrg, p);
} KL_CATCH(FALSE)
KLAPI BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, old, true);
} KL_CATCH(FALSE)
KLAPI BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::windowOrg, x, y, old, true);
} KL_CATCH(FALSE)
KLAPI BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) noexcept try {
  return SetPoint(hdc, &DcState::pos, x, y, old, false);
} KL_CATCH(FALSE)
KLAPI BOOL GetCurrentPositionEx(HDC hdc, LPPOINT p) noexcept try { return GetPoint(hdc, &DcState::pos, p); } KL_CATCH(FALSE)

KLAPI BOOL LPtoDP(HDC hdc, LPPOINT pts, int n) noexcept try {
  // A null array is accepted when n is 0. With a count of zero or less the loop does nothing and
  // the call succeeds for a valid DC.
  if (!pts && n) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return Attr<BOOL>(hdc, FALSE, [&](Dc& d) {
    for (int i = 0; i < n; ++i) pts[i] = ToDev(d, pts[i].x, pts[i].y);
    return TRUE;
  });
} KL_CATCH(FALSE)

KLAPI BOOL DPtoLP(HDC hdc, LPPOINT pts, int n) noexcept try {
  if (!pts && n) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return Attr<BOOL>(hdc, FALSE, [&](Dc& d) {
    // Undoes ToDev: with windowOrg.x 10 and viewportOrg.x 100, device x 105 gives 105 - 100 + 10 =
    // 15.
    for (int i = 0; i < n; ++i)
      pts[i] = POINT{pts[i].x - d.st.viewportOrg.x + d.st.windowOrg.x, pts[i].y - d.st.viewportOrg.y + d.st.windowOrg.y};
    return TRUE;
  });
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Clipping

KLAPI int SelectClipRgn(HDC hdc, HRGN h) noexcept try { return ExtSelectClipRgn(hdc, h, RGN_COPY); } KL_CATCH(ERROR)

KLAPI int ExtSelectClipRgn(HDC hdc, HRGN h, int mode) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  if (!h) {
    // Without a region only RGN_COPY has a meaning, which is to remove the clip; the other modes
    // need something to combine with.
    if (mode != RGN_COPY) return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
    // Resetting differs from storing an empty list: it opens the whole device area again, while an
    // empty clip blocks all drawing.
    dc->st.clip.reset();
    return ClipResult(*dc);
  }
  auto r = gdi::ObjectAsLocked<gdi::Region>(h, OBJ_REGION);
  if (!r) return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  // Region rectangles are taken as device coordinates, with no origin applied. Without a clip,
  // RGN_DIFF therefore removes the region from the full device box. RGN_OR may store parts beyond
  // the device area, but Effective cuts them off.
  const gdi::Rects cur = CurrentClip(*dc);
  switch (mode) {
    case RGN_COPY: SetClip(*dc, r->rects); break;
    case RGN_AND: SetClip(*dc, gdi::And(cur, r->rects)); break;
    case RGN_OR: SetClip(*dc, gdi::Or(cur, r->rects)); break;
    case RGN_XOR: SetClip(*dc, gdi::Xor(cur, r->rects)); break;
    case RGN_DIFF: SetClip(*dc, gdi::Diff(cur, r->rects)); break;
    default: return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
  }
  return ClipResult(*dc);
} KL_CATCH(ERROR)

KLAPI int GetClipRgn(HDC hdc, HRGN h) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  auto r = gdi::ObjectAsLocked<gdi::Region>(h, OBJ_REGION);
  if (!dc || !r) return Fail<int>(ERROR_INVALID_HANDLE, -1);
  if (!dc->st.clip) return 0;
  r->rects = *dc->st.clip;
  return 1;
} KL_CATCH(-1)

KLAPI int IntersectClipRect(HDC hdc, int l, int t, int r, int b) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  SetClip(*dc, gdi::AndRect(CurrentClip(*dc), ToDevRect(*dc, l, t, r, b)));
  return ClipResult(*dc);
} KL_CATCH(ERROR)

KLAPI int ExcludeClipRect(HDC hdc, int l, int t, int r, int b) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  SetClip(*dc, gdi::DiffRect(CurrentClip(*dc), ToDevRect(*dc, l, t, r, b)));
  return ClipResult(*dc);
} KL_CATCH(ERROR)

KLAPI int OffsetClipRgn(HDC hdc, int x, int y) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  // Without a clip there is nothing to move, and the result simply rates the present drawable
  // area.
  if (dc->st.clip) gdi::Offset(&*dc->st.clip, x, y);
  return ClipResult(*dc);
} KL_CATCH(ERROR)

KLAPI int GetClipBox(HDC hdc, LPRECT out) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc || !out) return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
  const gdi::Rects e = Effective(*dc);
  RECT b = gdi::Bounds(e);
  // Back to logical units, the reverse of ToDev: with windowOrg.x 10 and viewportOrg.x 100, a
  // device left edge of 100 is reported as 10.
  OffsetRect(&b, dc->st.windowOrg.x - dc->st.viewportOrg.x, dc->st.windowOrg.y - dc->st.viewportOrg.y);
  *out = b;
  return gdi::Complexity(e);
} KL_CATCH(ERROR)

KLAPI BOOL PtVisible(HDC hdc, int x, int y) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  POINT p = ToDev(*dc, x, y);
  return gdi::Contains(Effective(*dc), p.x, p.y);
} KL_CATCH(FALSE)

KLAPI BOOL RectVisible(HDC hdc, const RECT* r) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc || !r) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // True as soon as some part of the rectangle overlaps the drawable area; the corners may come in
  // either order.
  return !gdi::AndRect(Effective(*dc), ToDevRect(*dc, r->left, r->top, r->right, r->bottom)).empty();
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Palettes in a DC, and the device's capabilities

KLAPI HPALETTE SelectPalette(HDC hdc, HPALETTE h, BOOL) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  auto p = gdi::ObjectAsLocked<gdi::Palette>(h, OBJ_PAL);
  if (!dc || !p) return Fail<HPALETTE>(ERROR_INVALID_HANDLE, nullptr);
  HPALETTE old = reinterpret_cast<HPALETTE>(gdi::HandleOfLocked(dc->st.palette.get()));
  dc->st.palette = p;
  return old;
} KL_CATCH(nullptr)

KLAPI UINT RealizePalette(HDC hdc) noexcept try {
  // A true-colour display has no system palette to map entries into.
  return Attr<UINT>(hdc, GDI_ERROR, [](Dc&) { return 0u; });
} KL_CATCH(GDI_ERROR)

KLAPI UINT GetSystemPaletteEntries(HDC hdc, UINT, UINT, LPPALETTEENTRY) noexcept try {
  // The handle is checked first, so a bad DC gives the invalid handle error and a valid one gives
  // ERROR_NOT_SUPPORTED; both return 0.
  return Attr<UINT>(hdc, 0u, [](Dc&) { return Fail<UINT>(ERROR_NOT_SUPPORTED, 0u); });
} KL_CATCH(0u)

KLAPI int GetDeviceCaps(HDC hdc, int index) noexcept try {
  Guard g = Lock();
  Dc* dc = Get(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  const SIZE screen = S().screen;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Millimetres at 96 dots per inch: 25.4 / 96, scaled by ten to stay in integers. A width of
    // 1920 gives 1920 * 254 / 960 = 508. Multiplying first keeps the precision that an early
    // division would lose.
    case HORZSIZE: return screen.cx * 254 / 960;
    case VERTSIZE: return screen.cy * 254 / 960;
    case HORZRES: return screen.cx;
    case VERTRES: return screen.cy;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    // With more than 8 bits per pixel there is no fixed colour count, which -1 expresses.
    case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case CURVECAPS: return 0xFF;
    case LINECAPS: return 0xFE;
    case POLYGONALCAPS: return 0xFF;
    case TEXTCAPS: return 0x7807;
    case CLIPCAPS: return 1;
    // RC_PALETTE is left out, in keeping with RealizePalette mapping no entries and SIZEPALETTE
    // being 0.
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case ASPECTX:
    case ASPECTY: return 36;
    // The diagonal of the two aspects above: the square root of 36 * 36 + 36 * 36 is about 50.9,
    // rounded to 51.
    case ASPECTXY: return 51;
    case LOGPIXELSX:
    // Must agree with the 960 used for HORZSIZE and VERTSIZE, or sizes worked out from millimetres
    // and from dots per inch would differ.
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 20;
    case COLORRES: return 24;
    // An unknown index gives 0 without reporting an error.
    default: return 0;
  }
} KL_CATCH(0)
