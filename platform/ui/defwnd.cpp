// The default window procedure: text, closing, painting, hit testing of the frame
// and the caption buttons, context help (F1, the caption's help button, the right
// button's context menu) passed up from a control to its parent, and activation.
#include "controls_internal.h"
#include "klwin/wingdi.h"
#include "ui.h"

namespace kl::ui {
namespace {

// These bits of WINDOWPOS flags tell the WM_WINDOWPOSCHANGED case that the client area kept its
// size or its position, so that WM_SIZE or WM_MOVE is not sent.
constexpr UINT kNoClientSize = 0x0800, kNoClientMove = 0x1000;

// The point is in screen coordinates and is tested in order: outside the window, the client area,
// the caption with its buttons, and whatever remains counts as border.
LRESULT HitTestFrame(HWND h, LPARAM lp) {
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT r;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w) return HTNOWHERE;
    r = ScreenRectLocked(*w);
    if (!PtInRect(&r, pt)) return HTNOWHERE;
    RECT c = ClientRectLocked(*w);
    POINT o = ClientOriginLocked(*w);
    OffsetRect(&c, o.x, o.y);
    if (PtInRect(&c, pt)) return HTCLIENT;
    if ((w->style & WS_CAPTION) != WS_CAPTION) return HTBORDER;
    // Without the scroll-bar bits the frame holds only borders and caption. The border thickness
    // f.left also serves at the top: with f.left = 3 and f.top = 22 the caption covers rows 3 to
    // 21.
    RECT f = FrameLocked(w->style & ~(WS_VSCROLL | WS_HSCROLL), w->exStyle);
    if (pt.y >= r.top + f.left && pt.y < r.top + f.top && pt.x >= r.left + f.left && pt.x < r.right - f.right) {
      // The lock is given up before the button rectangles are asked for by handle. From here on w
      // must not be used, as the window could be gone.
      g.unlock();
      RECT b;
      if (KLUiGetCaptionButtonRect(h, HTCLOSE, &b) && PtInRect(&b, pt)) return HTCLOSE;
      if (KLUiGetCaptionButtonRect(h, HTHELP, &b) && PtInRect(&b, pt)) return HTHELP;
      return HTCAPTION;
    }
  }
  return HTBORDER;
}

// The window WM_HELP and WM_CONTEXTMENU go on to: a child's parent, a top-level
// window's owner (NULL: they stop here).
HWND UpFrom(HWND h, bool owners) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  return owners ? w->owner : nullptr;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

KLAPI LRESULT DefWindowProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  switch (m) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      // A name can also be a resource number, either as a small integer in place of a pointer or
      // after a leading 0xFFFF. Neither is text, so the window's text is not set from it.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) && cs->lpszName[0] != 0xFFFF) {
        Guard g = Lock();
        if (Window* w = FindLocked(h)) SetTextLocked(*w, cs->lpszName);
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      Guard g = Lock();
      Window* w = FindLocked(h);
      if (!w) return FALSE;
      SetTextLocked(*w, TextOf(reinterpret_cast<LPCWSTR>(lp)));
      InvalidateLocked(*w, nullptr, true);
      return TRUE;
    }
    case WM_GETTEXT: {
      Guard g = Lock();
      Window* w = FindLocked(h);
      return w ? CopyText(w->text, reinterpret_cast<WCHAR*>(lp), static_cast<int>(wp)) : 0;
    }
    case WM_GETTEXTLENGTH: {
      Guard g = Lock();
      Window* w = FindLocked(h);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty pair marks the update region as painted. Without it the region would stay
      // invalid and WM_PAINT would keep coming.
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        // Only the brush is fetched under the lock; the drawing happens after it is released. A
        // result of 0 tells the sender that the background was not erased.
        Guard g = Lock();
        Window* w = FindLocked(h);
        brush = w ? w->cls->brush : nullptr;
      }
      if (!brush) return 0;
      RECT c;
      GetClientRect(h, &c);
      FillRect(reinterpret_cast<HDC>(wp), &c, brush);
      return 1;
    }
    case WM_NCPAINT:
      DrawWindowFrame(h);
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return DefaultCtlColor(m, reinterpret_cast<HDC>(wp));
    case WM_NCHITTEST:
      return HitTestFrame(h, lp);
    case WM_NCLBUTTONDOWN:
      // The buttons act on the press and go through WM_SYSCOMMAND, so a window can handle the
      // command itself before the default closes it or starts help.
      if (wp == HTHELP) Send(h, WM_SYSCOMMAND, SC_CONTEXTHELP, lp);
      else if (wp == HTCLOSE) Send(h, WM_SYSCOMMAND, SC_CLOSE, lp);
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the four low bits of the command internally, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == SC_CLOSE) {
        Send(h, WM_CLOSE, 0, 0);
      } else if ((wp & 0xFFF0) == SC_CONTEXTHELP) {
        {
          Guard g = Lock();
          MyQueueLocked()->helpMode = h;
        }
        SetCapture(h);
      }
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_F1) {
        // The structure lives on the stack and is passed up from window to window by pointer, so
        // it is valid only while Send runs. The control id stays 0 for a window that is not a
        // child.
        HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, 0, h, 0, {}};
        {
          Guard g = Lock();
          Window* w = FindLocked(h);
          if (w && (w->style & WS_CHILD)) hi.iCtrlId = static_cast<int>(w->id);
          hi.MousePos = S().cursor;
        }
        Send(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wp == VK_F4) {
        HWND top;
        {
          Guard g = Lock();
          top = TopLevelLocked(h);
        }
        // The command goes to the top-level window, even when a control has the focus. It is
        // posted, so closing starts only after this key message has been handled.
        PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_HELP:
      // Each window that leaves WM_HELP to this procedure passes it one step further, until one
      // handles it or there is nowhere left to go.
      if (HWND up = UpFrom(h, true)) return Send(up, WM_HELP, wp, lp);
      return 0;
    case WM_CONTEXTMENU:
      // Unlike help, a context menu request stops at the top-level window and does not go on to
      // its owner.
      if (HWND up = UpFrom(h, false)) return Send(up, WM_CONTEXTMENU, wp, lp);
      return 0;
    case WM_RBUTTONUP: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // The click arrives in client coordinates, but WM_CONTEXTMENU carries screen ones. The cast
      // to WORD keeps negative values: -5 becomes 0xFFFB, which GET_X_LPARAM reads as -5 again.
      ClientToScreen(h, &pt);
      Send(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // The parents are asked first, and any answer but 0 is final, so a parent can refuse
      // activation for its children.
      if (HWND up = UpFrom(h, false)) {
        if (LRESULT r = Send(up, WM_MOUSEACTIVATE, wp, lp)) return r;
      }
      return MA_ACTIVATE;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        HWND focus = GetFocus();
        bool inside;
        {
          Guard g = Lock();
          // If the focus is already on the window or something inside it, it stays there;
          // otherwise activation would take it away from the control in use.
          inside = focus && (focus == h || IsDescendantLocked(h, focus));
        }
        if (!inside) SetFocusInternal(h);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
      if (!pos) return 0;
      RECT client;
      POINT org;
      {
        Guard g = Lock();
        Window* w = FindLocked(h);
        if (!w) return 0;
        client = ClientRectLocked(*w);
        RECT f = FrameLocked(w->style, w->exStyle);
        // The client origin is the window's rectangle moved in by the frame. Sizes and origin are
        // copied under the lock, and the messages are sent after its release, so the handlers do
        // not run while it is held.
        org = POINT{w->rect.left + f.left, w->rect.top + f.top};
      }
      if (!(pos->flags & kNoClientMove)) Send(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(org.x), static_cast<WORD>(org.y)));
      if (!(pos->flags & kNoClientSize)) Send(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
      return 0;
    }
    case WM_SETREDRAW: {
      Guard g = Lock();
      // Only the flag changes here; turning drawing on again does not by itself invalidate the
      // window.
      if (Window* w = FindLocked(h)) w->noRedraw = wp == 0;
      return 0;
    }
    case WM_CANCELMODE:
      if (GetCapture() == h) ReleaseCaptureInternal();
      return 0;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_NOTIFYFORMAT:
      // The answers are NFR_UNICODE, 2, and NFR_ANSI, 1.
      return IsWindowUnicode(h) ? 2 : 1;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      // For a list box, -1 means that the key was not handled and its own default action should
      // follow; 0 would name the first item.
      return -1;
    default:
      return 0;
  }
} KL_CATCH(0)

KLAPI LRESULT DefWindowProcA(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  // The ANSI entry goes through CallProc to the wide procedure, so the cases above exist only
  // once.
  return CallProc(DefWindowProcW, false, h, m, wp, lp, true);
} KL_CATCH(0)
