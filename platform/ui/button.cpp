// The button control: push and default push buttons, check boxes (two- and
// three-state, automatic or not), radio buttons, group boxes and owner-drawn
// buttons. A click (mouse press and release inside, Space, BM_CLICK) toggles an
// automatic button first and then tells the parent BN_CLICKED; the button may be
// gone when the parent has answered.
#include "controls_internal.h"

namespace kl::ui {
namespace {

// Keeps a button's check, press and focus state, and turns mouse, key and BM_ messages into state
// changes, repaints and notifications to the parent. ButtonProc attaches the data at WM_NCCREATE
// and holds a shared pointer to it through each message, because a message to the parent can
// destroy the window. Mouse and Space presses both end in Click, which settles the check state
// before the parent hears of it. State changes are shown through Draw, which has the parent draw
// an owner-drawn button and invalidates the others.
struct ButtonData : ControlData {
  UINT check = BST_UNCHECKED;
  bool pushed = false, focused = false, tracking = false, spaceDown = false;
  HFONT font = nullptr;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};

UINT Type(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

bool IsCheckType(UINT t) {
  return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || t == BS_RADIOBUTTON ||
         t == BS_AUTORADIOBUTTON;
}
bool IsRadio(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

UINT OwnerDrawState(HWND h, const ButtonData& d) {
  UINT s = 0;
  if (d.pushed) s |= ODS_SELECTED;
  if (d.focused) s |= ODS_FOCUS;
  if (StyleOf(h) & WS_DISABLED) s |= ODS_DISABLED;
  return s;
}

void Draw(HWND h, const ButtonData& d, UINT action) {
  if (Type(h) == BS_OWNERDRAW) {
    // An owner-drawn button is drawn at once by the parent, not at the next paint, so a hidden one
    // has to be skipped here.
    if (!IsWindowVisible(h)) return;
    DrawItem(ParentOf(h), ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(h)), 0, action, OwnerDrawState(h, d), h, h,
             ClientOf(h), 0);
  } else {
    InvalidateRect(h, nullptr, TRUE);
  }
}

void SetPushed(HWND h, ButtonData& d, bool on) {
  // Mouse moves call this over and over; without the early return each would cause a repaint.
  if (d.pushed == on) return;
  d.pushed = on;
  Draw(h, d, ODA_SELECT);
}

void SetCheck(HWND h, ButtonData& d, UINT v) {
  const UINT t = Type(h);
  if (!IsCheckType(t)) return;
  // Two-state buttons have no indeterminate state, so a value of 2 becomes 1.
  if (t != BS_3STATE && t != BS_AUTO3STATE && v > BST_CHECKED) v = BST_CHECKED;
  d.check = v & 3;
  if (IsRadio(t)) {
    // The checked radio button of a group is the one Tab reaches.
    LONG style = GetWindowLongW(h, GWL_STYLE);
    SetWindowLongW(h, GWL_STYLE, d.check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
  }
  InvalidateRect(h, nullptr, TRUE);
}

// The other automatic radio buttons of h's group (siblings from the group's
// WS_GROUP control up to the next one).
std::vector<HWND> GroupOf(HWND h) {
  std::vector<HWND> out;
  // The guard lasts only while the handles are collected; Click sends its messages after it is
  // gone.
  Guard g = Lock();
  Window* w = FindLocked(h);
  Window* p = w ? FindLocked(w->parent) : nullptr;
  if (!p) return out;
  const auto& sib = p->children;
  size_t at = 0;
  while (at < sib.size() && sib[at] != h) ++at;
  size_t first = at;
  // The walk back starts at h itself, so a button that carries WS_GROUP begins its own group. With
  // no marker found it ends at the first sibling.
  while (first > 0) {
    Window* s = FindLocked(sib[first]);
    if (s && (s->style & WS_GROUP)) break;
    --first;
  }
  for (size_t i = first; i < sib.size(); ++i) {
    Window* s = FindLocked(sib[i]);
    if (!s) continue;
    // Only a marker after h ends the group. With children A (WS_GROUP), h, C and D (WS_GROUP), the
    // walk starts at A, collects A and C, and stops at D.
    if (i > at && (s->style & WS_GROUP)) break;
    if (sib[i] != h && s->cls->name == u"Button" && (s->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) out.push_back(sib[i]);
  }
  return out;
}

void Click(HWND h, std::shared_ptr<ButtonData> d) {
  switch (Type(h)) {
    case BS_AUTOCHECKBOX: SetCheck(h, *d, d->check ? BST_UNCHECKED : BST_CHECKED); break;
    // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
    case BS_AUTO3STATE: SetCheck(h, *d, (d->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      SetCheck(h, *d, BST_CHECKED);
      // Sent as BM_SETCHECK so that each of the others also drops its WS_TABSTOP in SetCheck.
      // SetCheck notifies nobody, so the parent hears of one click only.
      for (HWND o : GroupOf(h)) SendMessageW(o, BM_SETCHECK, BST_UNCHECKED, 0);
      break;
    // The other types keep their state; the parent changes it with BM_SETCHECK if it wants to.
    default: break;
  }
  NotifyParent(h, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) AttachData<ButtonData>(h);
  auto d = DataOf<ButtonData>(h);
  // Messages that arrive before the data is attached get the default handling.
  if (!d) return DefWindowProcW(h, m, wp, lp);
  const UINT type = Type(h);
  switch (m) {
    case WM_NCHITTEST:
      // Lets the mouse through to the controls that lie inside the group box.
      return type == BS_GROUPBOX ? HTTRANSPARENT : DefWindowProcW(h, m, wp, lp);
    case WM_GETDLGCODE:
      switch (type) {
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_ENABLE:
      Draw(h, *d, ODA_DRAWENTIRE);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      // After the notification the second press is handled like a first one, so a double click on
      // an automatic check box toggles it twice.
      if (IsRadio(type) || type == BS_OWNERDRAW || (StyleOf(h) & BS_NOTIFY)) {
        NotifyParent(h, BN_DOUBLECLICKED);
        if (!Alive(h)) return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      if (GetFocus() != h) SetFocus(h);
      // The focus change sends messages whose handlers may destroy the button.
      if (!Alive(h)) return 0;
      // With the capture, moves and the release arrive even when the pointer has left the button.
      SetCapture(h);
      d->tracking = true;
      SetPushed(h, *d, true);
      return 0;
    case WM_MOUSEMOVE:
      if (d->tracking) {
        RECT c = ClientOf(h);
        // Dragging out lifts the button and dragging back in presses it again.
        SetPushed(h, *d, PtInRect(&c, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) != FALSE);
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!d->tracking) return 0;
      // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED would otherwise be handled as a
      // cancelled press.
      d->tracking = false;
      const bool was = d->pushed;
      RECT c = ClientOf(h);
      const bool inside = PtInRect(&c, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) != FALSE;
      if (GetCapture() == h) ReleaseCapture();
      SetPushed(h, *d, false);
      if (was && inside) Click(h, d);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (d->tracking) {
        d->tracking = false;
        SetPushed(h, *d, false);
      }
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_SPACE && type != BS_GROUPBOX) {
        // Key repeat sends further WM_KEYDOWN messages while Space is held; only the first one
        // presses.
        if (!d->spaceDown) {
          d->spaceDown = true;
          SetPushed(h, *d, true);
        }
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_KEYUP:
      if (wp == VK_SPACE && d->spaceDown) {
        d->spaceDown = false;
        const bool was = d->pushed;
        SetPushed(h, *d, false);
        if (was) Click(h, d);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_CHAR:
      return 0;
    case WM_SETFOCUS:
      d->focused = true;
      Draw(h, *d, ODA_FOCUS);
      if (Alive(h) && (StyleOf(h) & BS_NOTIFY)) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d->focused = false;
      // Losing the focus cancels a press without a click. The flags go first so that
      // WM_CAPTURECHANGED finds nothing to do, and pushed is set directly because the Draw below
      // repaints anyway.
      if (d->spaceDown || d->tracking) {
        d->spaceDown = false;
        d->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
        d->pushed = false;
      }
      Draw(h, *d, ODA_FOCUS);
      if (Alive(h) && (StyleOf(h) & BS_NOTIFY)) NotifyParent(h, BN_KILLFOCUS);
      return 0;
    case BM_GETCHECK:
      return IsCheckType(type) ? d->check : 0;
    case BM_SETCHECK:
      SetCheck(h, *d, static_cast<UINT>(wp));
      return 0;
    case BM_GETSTATE:
      // The check value sits in the low two bits, with the flags above: checked and focused gives
      // 1 | 8 = 9.
      return d->check | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      SetPushed(h, *d, wp != 0);
      return 0;
    case BM_SETSTYLE: {
      LONG style = GetWindowLongW(h, GWL_STYLE);
      // Replaces the type bits alone; WS_TABSTOP, WS_GROUP and the rest stay.
      SetWindowLongW(h, GWL_STYLE, (style & ~BS_TYPEMASK) | (static_cast<LONG>(wp) & BS_TYPEMASK));
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK: {
      if (!IsWindowEnabled(h)) return 0;
      RECT c = ClientOf(h);
      // The centre passes the inside test on release: a client area of 80 by 20 gives (40, 10).
      const LPARAM mid = MAKELPARAM(static_cast<WORD>(c.right / 2), static_cast<WORD>(c.bottom / 2));
      SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, mid);
      if (Alive(h)) SendMessageW(h, WM_LBUTTONUP, 0, mid);
      return 0;
    }
    case BM_SETIMAGE: {
      // The previous handle goes back to the sender; nothing is freed here.
      HANDLE old = d->image;
      d->image = reinterpret_cast<HANDLE>(lp);
      d->imageType = static_cast<UINT>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
      return wp == d->imageType ? reinterpret_cast<LRESULT>(d->image) : 0;
    case WM_PAINT: {
      std::function<void(HDC)> drawn;
      // The lambda captures locals by reference, which holds because PaintControl runs it before
      // returning.
      if (type == BS_OWNERDRAW) drawn = [&](HDC) { Draw(h, *d, ODA_DRAWENTIRE); };
      PaintControl(h, type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC, drawn);
      return 0;
    }
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui
