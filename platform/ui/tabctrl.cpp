// The tab control (SysTabControl32) that frames property sheets: one row of tabs
// along the top, each as wide as its label, over a display area. A click on a tab,
// or an arrow key while the control has the focus, asks the parent (WM_NOTIFY
// TCN_SELCHANGING; TRUE refuses), selects the tab and tells the parent
// (TCN_SELCHANGE). TCM_SETCURSEL selects without asking or telling.
#include <algorithm>

#include "controls_internal.h"
#include "draw.h"
#include "klwin/commctrl.h"

namespace kl::ui {
namespace {

// Implements a one-row tab control whose items, selection, font and image list live in a TabData
// record per window. ItemRect supplies the tab geometry to both hit testing and painting, so the
// two agree on where a tab lies. Clicks and arrow keys pass through Choose, which consults the
// parent, while the TCM_ messages change the record directly and invalidate the window when its
// look changes. `cur` is -1 or a valid index, and the insert and delete handlers adjust it to keep
// that so.
constexpr int kPadX = 6, kPadY = 3, kFrame = 2, kMinTab = 40;

struct TabItem {
  std::u16string text;
  int image = -1;
  LPARAM param = 0;
};

struct TabData : ControlData {
  std::vector<TabItem> items;
  int cur = -1;
  HFONT font = nullptr;
  HIMAGELIST images = nullptr;
};
using TabPtr = std::shared_ptr<TabData>;

HFONT FontOf(const TabData& d) { return d.font ? d.font : SystemFont(); }

// A font 13 pixels high gives 13 + 2 * 3 + 2 = 21.
int StripHeight(const TabData& d) { return FontHeight(FontOf(d)) + 2 * kPadY + kFrame; }

// The rectangle of tab i in client coordinates (the selected tab stands out by 2).
RECT ItemRect(const TabData& d, int i) {
  int x = kFrame;
  const int h = StripHeight(d);
  // Positions are not stored but summed from the widths of the tabs before i, so they follow a
  // change of text or font at once. A 20-pixel label needs 32 and is raised to kMinTab, 40; a
  // 50-pixel label takes 62. The second of these two tabs then spans 42 to 104.
  for (int k = 0; k < i; ++k) x += std::max(kMinTab, TextWidth(FontOf(d), d.items[k].text) + 2 * kPadX);
  const int w = std::max(kMinTab, TextWidth(FontOf(d), d.items[i].text) + 2 * kPadX);
  return RECT{x, kFrame, x + w, h};
}

// The display area of a window rectangle, or the window rectangle of a display area.
void Adjust(const TabData& d, bool larger, RECT* r) {
  // The two branches are exact inverses. With a strip of 21, the window rectangle 0, 0, 200, 100
  // becomes the display area 2, 23, 198, 98, and the other branch turns that back.
  const int strip = StripHeight(d);
  if (larger) {
    r->left -= kFrame;
    r->right += kFrame;
    r->top -= strip + kFrame;
    r->bottom += kFrame;
  } else {
    r->left += kFrame;
    r->right -= kFrame;
    r->top += strip + kFrame;
    r->bottom -= kFrame;
  }
}

int HitItem(const TabData& d, POINT p) {
  for (int i = 0; i < static_cast<int>(d.items.size()); ++i) {
    RECT r = ItemRect(d, i);
    // PtInRect leaves out the right and bottom edges, so neighbouring tabs never both claim a
    // pixel.
    if (PtInRect(&r, p)) return i;
  }
  return -1;
}

LRESULT Notify(HWND h, UINT code) {
  NMHDR nm{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), code};
  HWND parent = ParentOf(h);
  // The send returns only after the parent has handled it, so the header can live on the stack.
  // Without a parent the result is 0, which Choose takes as consent.
  return parent ? SendMessageW(parent, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm)) : 0;
}

// Selects tab i the way a person does: the parent may refuse.
void Choose(HWND h, TabData& d, int i) {
  // The arrow keys rely on this test: a step past either end is dropped, with no wrapping round.
  if (i < 0 || i >= static_cast<int>(d.items.size()) || i == d.cur) return;
  if (Notify(h, TCN_SELCHANGING)) return;
  // The parent's handler may have destroyed the window or deleted tabs, so both are tested again
  // before the index is stored.
  if (!Alive(h) || i >= static_cast<int>(d.items.size())) return;
  d.cur = i;
  InvalidateRect(h, nullptr, TRUE);
  Notify(h, TCN_SELCHANGE);
}

// The body's raised frame; the tabs stand on it, the selected one taller and wider,
// drawn last, its foot covering the frame's top line so that it joins the body.
void Paint(HWND h, const TabData& d, HDC dc) {
  RECT c = ClientOf(h);
  RECT area = c;
  Adjust(d, false, &area);
  // Adjust gave the inside of the frame; growing it by kFrame gives the outside. For a 200 by 100
  // client area and a strip of 21, that is 0, 21, 200, 100.
  InflateRect(&area, kFrame, kFrame);
  FillBox(dc, c, Shade::Face);
  Frame3d(dc, area, Edge::Raised);
  auto tab = [&](int i) {
    RECT r = ItemRect(d, i);
    if (i == d.cur) {
      InflateRect(&r, kFrame, 0);
      r.top -= kFrame;
      r.bottom = area.top + kFrame;
    } else {
      r.bottom = area.top;
    }
    FillBox(dc, r, Shade::Face);
    Frame3d(dc, r, Edge::TabTop);
    RECT label = r;
    label.bottom = area.top;
    Label(dc, label, d.items[i].text, FontOf(d), Shade::Text, Align::Centre);
    if (i == d.cur && GetFocus() == h) {
      InflateRect(&label, -3, -3);
      FocusFrame(dc, label);
    }
  };
  for (int i = 0; i < static_cast<int>(d.items.size()); ++i)
    if (i != d.cur) tab(i);
  if (d.cur >= 0 && d.cur < static_cast<int>(d.items.size())) tab(d.cur);
}

// Only fields named in the mask are written. A new item therefore keeps its defaults for the rest,
// and TCM_SETITEMW can edit a stored item in place.
bool ReadItem(const TCITEMW* in, TabItem* out) {
  if (!in) return false;
  if ((in->mask & TCIF_TEXT) && in->pszText) out->text = TextOf(in->pszText);
  if (in->mask & TCIF_IMAGE) out->image = in->iImage;
  if (in->mask & TCIF_PARAM) out->param = in->lParam;
  return true;
}

}  // namespace

LRESULT TabControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) AttachData<TabData>(h);
  // This shared pointer keeps the record alive for the whole call, even if a parent's handler
  // destroys the window in the middle of it.
  TabPtr d = DataOf<TabData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  const int n = static_cast<int>(d->items.size());
  switch (m) {
    case TCM_GETITEMCOUNT: return n;
    case TCM_INSERTITEMW: {
      TabItem it;
      if (!ReadItem(reinterpret_cast<const TCITEMW*>(lp), &it)) return -1;
      // An index beyond the end appends: with three tabs, 99 becomes 3.
      const int at = std::clamp(static_cast<int>(wp), 0, n);
      d->items.insert(d->items.begin() + at, it);
      // The selection follows its tab: with tab 1 selected, an insertion at 0 makes it 2. The
      // first tab put into an empty control becomes the selected one.
      if (d->cur >= at) ++d->cur;
      else if (d->cur < 0) d->cur = 0;
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMW: {
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return FALSE;
      if (!ReadItem(reinterpret_cast<const TCITEMW*>(lp), &d->items[wp])) return FALSE;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETITEMW: {
      auto* it = reinterpret_cast<TCITEMW*>(lp);
      if (!it || static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return FALSE;
      const TabItem& t = d->items[wp];
      if ((it->mask & TCIF_TEXT) && it->pszText) CopyText(t.text, it->pszText, it->cchTextMax);
      if (it->mask & TCIF_IMAGE) it->iImage = t.image;
      if (it->mask & TCIF_PARAM) it->lParam = t.param;
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return FALSE;
      d->items.erase(d->items.begin() + static_cast<int>(wp));
      // Deleting the selected tab selects the first one left, or none. Deleting an earlier one
      // shifts the index: 2 becomes 1 when tab 0 goes.
      if (d->cur == static_cast<int>(wp)) d->cur = d->items.empty() ? -1 : 0;
      else if (d->cur > static_cast<int>(wp)) --d->cur;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      d->items.clear();
      d->cur = -1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_GETCURSEL: return d->cur;
    case TCM_SETCURSEL: {
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return -1;
      const int old = d->cur;
      d->cur = static_cast<int>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case TCM_GETITEMRECT:
      if (!lp || static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return FALSE;
      *reinterpret_cast<RECT*>(lp) = ItemRect(*d, static_cast<int>(wp));
      return TRUE;
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lp);
      if (!info) return -1;
      const int i = HitItem(*d, info->pt);
      info->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return i;
    }
    case TCM_ADJUSTRECT:
      if (lp) Adjust(*d, wp != 0, reinterpret_cast<RECT*>(lp));
      return 0;
    case TCM_GETROWCOUNT: return 1;
    case TCM_SETIMAGELIST: {
      HIMAGELIST old = d->images;
      // The old list goes back to the caller; the control frees neither.
      d->images = reinterpret_cast<HIMAGELIST>(lp);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(d->images);
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d->font);
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const int i = HitItem(*d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (i < 0) return 0;
      if (!(StyleOf(h) & TCS_FOCUSNEVER) && GetFocus() != h) SetFocus(h);
      // SetFocus sends messages before it returns, and their handlers may destroy the window.
      if (Alive(h)) Choose(h, *d, i);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_LEFT || wp == VK_RIGHT) {
        Choose(h, *d, d->cur + (wp == VK_LEFT ? -1 : 1));
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintControl(h, 0, [&](HDC dc) { Paint(h, *d, dc); });
      return 0;
    // Nonzero tells the system that the background is done. Paint fills the whole client area
    // itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui
