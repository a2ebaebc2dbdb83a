// Where windows are drawn: each top-level window has a surface of its own (an
// engine bitmap of the screen's format, the window's size), and a window's DC
// draws on its top-level window's surface inside the window's visible part: its
// own area within its ancestors' client areas, less the children of a
// WS_CLIPCHILDREN window and the siblings above a WS_CLIPSIBLINGS one. The display
// and the PNG snapshots read the surfaces.
#include <map>

#include "dc.h"

namespace kl::ui::gdi {
namespace {

std::map<HWND, std::shared_ptr<WindowSurface>>& Surfaces() {
  static auto* m = new std::map<HWND, std::shared_ptr<WindowSurface>>;
  return *m;
}

RECT ClientOnScreen(const Window& w) {
  RECT c = ClientRectLocked(w);
  POINT o = ClientOriginLocked(w);
  OffsetRect(&c, o.x, o.y);
  return c;
}

bool Shown(HWND h) {
  Window* w = ui::FindLocked(h);
  return w && (w->style & WS_VISIBLE);
}

}  // namespace

WindowSurface::~WindowSurface() {
  if (hs) EngDeleteSurface(hs);
}

void WindowSurface::Touch(const RECT& r) {
  RECT c{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, cx), std::min<LONG>(r.bottom, cy)};
  if (c.right <= c.left || c.bottom <= c.top) return;
  if (IsRectEmpty(&dirty)) dirty = c;
  else UnionRect(&dirty, &dirty, &c);
}

std::shared_ptr<WindowSurface> FindSurfaceLocked(HWND top) {
  auto it = Surfaces().find(top);
  return it == Surfaces().end() ? nullptr : it->second;
}

std::shared_ptr<WindowSurface> SurfaceOfLocked(HWND top) {
  Window* w = ui::FindLocked(top);
  if (!w || top == S().desktop) return nullptr;
  const LONG cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
  auto& slot = Surfaces()[top];
  if (slot && slot->cx == cx && slot->cy == cy) return slot;
  slot.reset();
  if (cx <= 0 || cy <= 0) return nullptr;
  auto s = std::make_shared<WindowSurface>();
  HBITMAP hb = EngCreateBitmap(SIZEL{cx, cy}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  if (!hb) return nullptr;
  s->hs = reinterpret_cast<HSURF>(hb);
  s->so = EngLockSurface(s->hs);
  s->cx = cx;
  s->cy = cy;
  s->dirty = RECT{0, 0, cx, cy};
  slot = s;
  // A new surface holds nothing yet: every window on it paints again, frames too.
  InvalidateTreeLocked(top);
  return s;
}

void DropSurfaceLocked(HWND top) { Surfaces().erase(top); }

bool WindowAreaLocked(HWND h, bool whole, HWND* topOut, POINT* org, Rects* vis) {
  Window* w = ui::FindLocked(h);
  vis->clear();
  if (!w) return false;
  const HWND top = TopLevelLocked(h);
  Window* t = ui::FindLocked(top);
  if (!t) return false;
  *topOut = top;
  const RECT topRect = ScreenRectLocked(*t);
  RECT area = whole ? ScreenRectLocked(*w) : ClientOnScreen(*w);
  *org = POINT{area.left - topRect.left, area.top - topRect.top};
  if (!VisibleLocked(*w)) return true;
  Rects r = One(area);
  // Inside every ancestor's client area, the top-level window's included.
  for (HWND p = h != top ? w->parent : nullptr; p; p = p == top ? nullptr : ui::FindLocked(p)->parent) {
    Window* pw = ui::FindLocked(p);
    if (!pw || p == S().desktop) break;
    r = AndRect(r, ClientOnScreen(*pw));
  }
  if (h != top && (w->style & WS_CLIPSIBLINGS)) {
    Window* pw = ui::FindLocked(w->parent);
    for (HWND s : pw ? pw->children : std::vector<HWND>{}) {
      if (s == h) break;  // the ones before it are above it
      if (Shown(s)) r = DiffRect(r, ScreenRectLocked(*ui::FindLocked(s)));
    }
  }
  if (w->style & WS_CLIPCHILDREN)
    for (HWND c : w->children)
      if (Shown(c)) r = DiffRect(r, ScreenRectLocked(*ui::FindLocked(c)));
  Offset(&r, -topRect.left, -topRect.top);
  *vis = AndRect(r, RECT{0, 0, topRect.right - topRect.left, topRect.bottom - topRect.top});
  return true;
}

}  // namespace kl::ui::gdi
