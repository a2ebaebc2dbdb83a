// The combo box: a drop-down list (a selection field), a drop-down (an edit), or a
// simple one (an edit over a list always shown), with its list in a "ComboLBox"
// window that drops below it. Notifications in this order: CBN_DROPDOWN before the
// list shows; CBN_SELCHANGE as the selection moves; on closing CBN_SELENDOK (an item
// chosen: a click in the list, Enter) or CBN_SELENDCANCEL (Escape, a click outside,
// the focus leaving), then CBN_CLOSEUP. A keyboard change on a closed list gives
// CBN_SELCHANGE then CBN_SELENDOK. The edit's changes by the user give
// CBN_EDITUPDATE and CBN_EDITCHANGE; the text the combo box sets gives none.
#include <algorithm>

#include "controls_internal.h"

namespace kl::ui {
namespace {

// Runs a combo box as a controller over one or two other windows: the list holds the items and the
// selection, an optional edit holds the text, and ComboData keeps the sizes and the open state.
// Many CB_ messages are passed to the list as their LB_ counterparts. A selection change flows
// from the list to the edit through SyncEdit. Drop and RollUp alone change the dropped flag, and
// since a notification can destroy the window, they check Alive before going on.
constexpr int kButton = 16;

struct ComboData : ControlData {
  // Both are made in WM_CREATE. The edit stays null for a drop-down list, so testing it also tells
  // the kinds apart.
  HWND list = nullptr, edit = nullptr;
  HFONT font = nullptr;
  // quiet is set while the combo box itself writes the edit's text; EN_UPDATE and EN_CHANGE are
  // then not passed on.
  bool dropped = false, focused = false, extendedUi = false, quiet = false;
  int fieldHeight = 0;    // the closed combo box's height
  int listHeight = 0;     // the dropped list's height
  // A minimum for the list's width; 0 leaves it as wide as the combo box.
  int droppedWidth = 0;
  UINT itemHeight = 0;    // the selection field's item height
};
using ComboPtr = std::shared_ptr<ComboData>;

// The low two style bits: 1 is simple, 2 drop-down, 3 drop-down list.
UINT Kind(HWND h) { return StyleOf(h) & 3; }
bool OwnerDraw(DWORD s) { return (s & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }

LRESULT ToList(const ComboData& d, UINT m, WPARAM wp, LPARAM lp) { return SendMessageW(d.list, m, wp, lp); }

std::u16string ItemText(const ComboData& d, int i) {
  // The length leaves out the terminating null that LB_GETTEXT writes, hence one extra character
  // that is cut off afterwards. A bad index gives a negative length and so an empty text.
  LRESULT n = ToList(d, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
  if (n < 0) return u"";
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  ToList(d, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

// Gives -1 when nothing is selected.
int Cur(const ComboData& d) { return static_cast<int>(ToList(d, LB_GETCURSEL, 0, 0)); }

// The edit shows the selected item's text (set quietly: no CBN_EDITCHANGE).
void SyncEdit(HWND h, ComboData& d) {
  if (d.edit && (StyleOf(h) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) == 0) {
    int i = Cur(d);
    d.quiet = true;
    // The temporary string lives until the end of this statement, so its pointer is valid for the
    // whole call.
    SetWindowTextW(d.edit, i >= 0 ? ItemText(d, i).c_str() : u"");
    d.quiet = false;
    // Selects the whole text, so that typing replaces it.
    if (GetFocus() == d.edit) SendMessageW(d.edit, EM_SETSEL, 0, -1);
  }
  InvalidateRect(h, nullptr, TRUE);
}

RECT FieldRect(HWND h) {
  RECT c = ClientOf(h);
  // The button takes kButton pixels at the right; the maximum keeps the width from going negative
  // in a very narrow combo box.
  c.right = std::max(c.left, c.right - kButton);
  return c;
}

void Layout(HWND h, ComboData& d) {
  const int item = static_cast<int>(d.itemHeight);
  // An item height of 18 gives a field of 24. The edit below starts at 2 and is 20 high, which
  // leaves 2 pixels under it.
  d.fieldHeight = item + 6;
  RECT w;
  GetWindowRect(h, &w);
  if (Kind(h) != CBS_SIMPLE) {
    // A drop-down kind is forced to the height of its field; the height it was created with
    // survives in listHeight.
    SetWindowPos(h, nullptr, 0, 0, w.right - w.left, d.fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (d.list) {
    RECT c = ClientOf(h);
    MoveWindow(d.list, 0, d.fieldHeight, c.right, std::max<LONG>(0, c.bottom - d.fieldHeight), FALSE);
  }
  if (d.edit) {
    RECT c = ClientOf(h);
    // With a client width of 100 and a button, right is 84 and the edit is 80 wide.
    const int right = Kind(h) == CBS_SIMPLE ? c.right : c.right - kButton;
    MoveWindow(d.edit, 2, 2, std::max(0, right - 4), item + 2, FALSE);
  }
}

void Drop(HWND h, ComboPtr d) {
  if (d->dropped || Kind(h) == CBS_SIMPLE) return;
  NotifyParent(h, CBN_DROPDOWN);
  // The handler of CBN_DROPDOWN may have destroyed the combo box or opened the list itself.
  if (!Alive(h) || d->dropped) return;
  RECT r;
  GetWindowRect(h, &r);
  const int width = std::max(static_cast<int>(r.right - r.left), d->droppedWidth);
  // Counted after CBN_DROPDOWN, since parents commonly fill the list there.
  const int count = static_cast<int>(ToList(*d, LB_GETCOUNT, 0, 0));
  // Room for 1 to 30 rows plus 2 pixels of border, then limited by listHeight. At 18 pixels a row,
  // 5 items want 92; 50 items want 542 and are cut to a listHeight of 200.
  const int want = std::max(1, std::min(count, 30)) * static_cast<int>(ToList(*d, LB_GETITEMHEIGHT, 0, 0)) + 2;
  const int height = std::max(std::min(d->listHeight, want), static_cast<int>(d->itemHeight) + 2);
  d->dropped = true;
  // The list is a popup, so it is placed in screen coordinates. SWP_NOACTIVATE leaves the
  // activation where it was.
  SetWindowPos(d->list, HWND_TOP, r.left, r.bottom, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  int cur = Cur(*d);
  // Keeps up to two rows in view above the selection: item 7 puts row 5 on top.
  if (cur >= 0) ToList(*d, LB_SETTOPINDEX, static_cast<WPARAM>(std::max(0, cur - 2)), 0);
  // With the capture, a click outside the list still reaches the list window.
  SetCapture(d->list);
  InvalidateRect(h, nullptr, TRUE);
}

// Closes the list: notify: CBN_SELENDOK (ok) or CBN_SELENDCANCEL first, then CBN_CLOSEUP.
void RollUp(HWND h, ComboPtr d, bool ok, bool notify = true) {
  if (!d->dropped) return;
  // Cleared before anything is released or sent, so a nested call from a handler returns at once
  // and the closing is reported once.
  d->dropped = false;
  if (GetCapture() == d->list) ReleaseCapture();
  if (notify) NotifyParent(h, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
  if (!Alive(h)) return;
  SetWindowPos(d->list, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  NotifyParent(h, CBN_CLOSEUP);
  if (!Alive(h)) return;
  if (d->edit && GetFocus() == d->edit) SendMessageW(d->edit, EM_SETSEL, 0, -1);
  InvalidateRect(h, nullptr, TRUE);
}

// A key that moves the selection of a closed list.
void Step(HWND h, ComboPtr d, UINT vk) {
  const int n = static_cast<int>(ToList(*d, LB_GETCOUNT, 0, 0));
  if (!n) return;
  int cur = Cur(*d), to = cur;
  switch (vk) {
    // With nothing selected, the first arrow key picks the first item.
    case VK_UP: case VK_LEFT: to = cur < 0 ? 0 : cur - 1; break;
    case VK_DOWN: case VK_RIGHT: to = cur < 0 ? 0 : cur + 1; break;
    case VK_PRIOR: to = cur - 8; break;
    case VK_NEXT: to = cur + 8; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return;
  }
  // Brings page steps back into the list: with 10 items, page down from 5 aims at 13 and lands on
  // 9.
  to = std::clamp(to, 0, n - 1);
  // A key that can't move the selection, such as Up on the first item, sends no notification.
  if (to == cur) return;
  ToList(*d, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
  SyncEdit(h, *d);
  NotifyParent(h, CBN_SELCHANGE);
  if (Alive(h)) NotifyParent(h, CBN_SELENDOK);
}

}  // namespace

LRESULT ComboBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    AttachData<ComboData>(h);
    // The scroll bar styles are the list's.
    SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & ~(WS_VSCROLL | WS_HSCROLL));
  }
  ComboPtr d = DataOf<ComboData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  const DWORD style = StyleOf(h);
  switch (m) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      HINSTANCE inst = cs ? cs->hInstance : nullptr;
      // No font is set yet, so the default height is used until WM_SETFONT measures again.
      d->itemHeight = static_cast<UINT>(FontHeight(nullptr)) + 2;
      if (OwnerDraw(style)) {
        // The item id of -1 stands for the selection field; the parent may replace the height
        // passed in.
        MEASUREITEMSTRUCT mi{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(-1), 0, d->itemHeight, 0};
        if (HWND p = ParentOf(h)) SendMessageW(p, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        d->itemHeight = mi.itemHeight;
      }
      const int cy = cs ? cs->cy : 0, cx = cs ? cs->cx : 0;
      // The creation height covers field and list. A height of 120 with items of 18 leaves 120 -
      // 18 - 6 = 96; too small a height still gives one row and the border, 20.
      d->listHeight = std::max(cy - static_cast<int>(d->itemHeight) - 6, static_cast<int>(d->itemHeight) + 2);
      DWORD listStyle = WS_BORDER | WS_VSCROLL | LBS_NOTIFY | (style & CBS_SORT ? LBS_SORT : 0) |
                        (style & CBS_HASSTRINGS ? LBS_HASSTRINGS : 0) |
                        (style & CBS_OWNERDRAWFIXED ? LBS_OWNERDRAWFIXED : 0) |
                        (style & CBS_OWNERDRAWVARIABLE ? LBS_OWNERDRAWVARIABLE : 0);
      // A simple combo box has its list as a child inside it. The others use a popup, which can
      // reach beyond the combo box.
      if (Kind(h) == CBS_SIMPLE) {
        d->list = CreateWindowExW(0, u"ComboLBox", nullptr, listStyle | WS_CHILD | WS_VISIBLE, 0, 0, cx, cy, h,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kComboListId)), inst, h);
      } else {
        d->list = CreateWindowExW(WS_EX_TOOLWINDOW, u"ComboLBox", nullptr, listStyle | WS_POPUP, 0, 0, cx,
                                  d->listHeight, h, nullptr, inst, h);
        if (d->list) {
          // Its notifications come to the combo box.
          Guard g = Lock();
          // A popup takes no child id when it is created, so the id is written into the window
          // record under the lock.
          if (Window* l = FindLocked(d->list)) {
            l->owner = h;
            l->id = kComboListId;
          }
        }
      }
      // Returning -1 from WM_CREATE makes the creation of the combo box fail.
      if (!d->list) return -1;
      if (Kind(h) != CBS_DROPDOWNLIST) {
        DWORD es = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | (style & CBS_UPPERCASE ? ES_UPPERCASE : 0) |
                   (style & CBS_LOWERCASE ? ES_LOWERCASE : 0);
        d->edit = CreateWindowExW(0, u"Edit", cs ? cs->lpszName : nullptr, es, 0, 0, cx, static_cast<int>(d->itemHeight),
                                  h, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kComboEditId)), inst, nullptr);
        if (!d->edit) return -1;
      }
      // Comes after the list and the edit exist, since it places both.
      Layout(h, *d);
      return 0;
    }
    case WM_DESTROY:
      // A simple list goes with its parent as a child window; the popup has to be destroyed
      // explicitly.
      if (d->list && Kind(h) != CBS_SIMPLE) DestroyWindow(d->list);
      return 0;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (d->edit) SendMessageW(d->edit, WM_SETFONT, wp, lp);
      if (d->list) SendMessageW(d->list, WM_SETFONT, wp, lp);
      // Owner-drawn items keep the height settled at WM_MEASUREITEM or by CB_SETITEMHEIGHT.
      if (!OwnerDraw(style)) {
        d->itemHeight = static_cast<UINT>(FontHeight(d->font)) + 2;
        Layout(h, *d);
      }
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      auto* msg = reinterpret_cast<const MSG*>(lp);
      // While the list is open, Enter and Escape are claimed from the dialog, so that they close
      // the list and not the dialog.
      if (d->dropped && msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_ENABLE:
      if (d->edit) EnableWindow(d->edit, wp != 0);
      if (!wp) RollUp(h, d, false);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
      // The edit answers with EN_SETFOCUS, and CBN_SETFOCUS is sent from there, so it is not sent
      // here as well.
      if (d->edit) {
        SetFocus(d->edit);
        return 0;
      }
      d->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyParent(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: {
      HWND to = reinterpret_cast<HWND>(wp);
      // With an edit, leaving is handled at EN_KILLFOCUS. Focus that moves to the combo box's own
      // list is not leaving.
      if (d->edit || to == d->list) return 0;
      d->focused = false;
      RollUp(h, d, false);
      if (Alive(h)) NotifyParent(h, CBN_KILLFOCUS);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lp);
      const WORD code = HIWORD(wp);
      // The null test matters: a drop-down list has a null edit, which a command without a window
      // handle would otherwise match.
      if (from && from == d->edit) {
        switch (code) {
          case EN_SETFOCUS: d->focused = true; NotifyParent(h, CBN_SETFOCUS); break;
          case EN_KILLFOCUS:
            // Focus that went to the combo box itself is handed back to the edit by WM_SETFOCUS,
            // so nothing has been left.
            if (GetFocus() == h) break;
            d->focused = false;
            RollUp(h, d, false);
            if (Alive(h)) NotifyParent(h, CBN_KILLFOCUS);
            break;
          case EN_UPDATE: if (!d->quiet) NotifyParent(h, CBN_EDITUPDATE); break;
          case EN_CHANGE: if (!d->quiet) NotifyParent(h, CBN_EDITCHANGE); break;
          default: break;
        }
      } else if (from && from == d->list) {
        if (code == LBN_SELCHANGE) {
          // Done before the notification, so the parent's handler already reads the new text.
          SyncEdit(h, *d);
          NotifyParent(h, CBN_SELCHANGE);
        } else if (code == LBN_DBLCLK && Kind(h) == CBS_SIMPLE) {
          NotifyParent(h, CBN_DBLCLK);
        }
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      HWND focusTo = d->edit ? d->edit : h;
      if (GetFocus() != focusTo) SetFocus(focusTo);
      if (!Alive(h)) return 0;
      if (Kind(h) == CBS_SIMPLE) return 0;
      RECT field = FieldRect(h);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A drop-down drops from its button only; a drop-down list from anywhere.
      if (Kind(h) == CBS_DROPDOWNLIST || !PtInRect(&field, pt)) {
        if (d->dropped) RollUp(h, d, false);
        else Drop(h, d);
      }
      return 0;
    }
    case WM_SYSKEYDOWN:
      // Alt with Up or Down opens the list, or closes it with the selection accepted, as F4 does.
      if (wp == VK_DOWN || wp == VK_UP) {
        if (d->dropped) RollUp(h, d, true);
        else Drop(h, d);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_KEYDOWN:
      switch (wp) {
        case VK_F4:
          if (d->dropped) RollUp(h, d, true);
          else Drop(h, d);
          return 0;
        case VK_RETURN:
          if (d->dropped) RollUp(h, d, true);
          return 0;
        case VK_ESCAPE:
          if (d->dropped) RollUp(h, d, false);
          return 0;
        case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
          // In a combo box with an edit these four keys move the caret; Up, Down and the page keys
          // still move the selection.
          if (d->edit && (wp == VK_LEFT || wp == VK_RIGHT || wp == VK_HOME || wp == VK_END))
            return SendMessageW(d->edit, m, wp, lp);
          // An open or simple list handles the key itself, and its LBN_SELCHANGE comes back
          // through WM_COMMAND.
          if (d->dropped || Kind(h) == CBS_SIMPLE) {
            SendMessageW(d->list, m, wp, lp);
          } else if (d->extendedUi && wp == VK_DOWN) {
            Drop(h, d);
          } else {
            Step(h, d, static_cast<UINT>(wp));
          }
          return 0;
        default:
          return DefWindowProcW(h, m, wp, lp);
      }
    case WM_CHAR: {
      if (d->edit) return SendMessageW(d->edit, m, wp, lp);
      if (wp < 0x20) return 0;
      std::u16string s(1, static_cast<char16_t>(wp));
      // The search starts after the current item and wraps round, so repeating a letter goes
      // through the items that begin with it.
      int k = static_cast<int>(ToList(*d, LB_FINDSTRING, static_cast<WPARAM>(Cur(*d)), reinterpret_cast<LPARAM>(s.c_str())));
      if (k >= 0 && k != Cur(*d)) {
        ToList(*d, LB_SETCURSEL, static_cast<WPARAM>(k), 0);
        InvalidateRect(h, nullptr, TRUE);
        NotifyParent(h, CBN_SELCHANGE);
        // An open list gets its CBN_SELENDOK when it closes, in RollUp.
        if (Alive(h) && !d->dropped) NotifyParent(h, CBN_SELENDOK);
      }
      return 0;
    }
    case WM_SETTEXT: {
      if (d->edit) {
        d->quiet = true;
        SetWindowTextW(d->edit, reinterpret_cast<LPCWSTR>(lp));
        d->quiet = false;
        return TRUE;
      }
      // Without an edit the text can only be that of an item: an exact match is selected, and
      // anything else fails with the selection unchanged.
      int k = static_cast<int>(ToList(*d, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp));
      if (k < 0) return CB_ERR;
      ToList(*d, LB_SETCURSEL, static_cast<WPARAM>(k), 0);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETTEXT: {
      if (d->edit) return SendMessageW(d->edit, m, wp, lp);
      // Without an edit the window text is the selected item's, or empty with no selection.
      int k = Cur(*d);
      return CopyText(k >= 0 ? ItemText(*d, k) : u"", reinterpret_cast<WCHAR*>(lp), static_cast<int>(wp));
    }
    case WM_GETTEXTLENGTH: {
      if (d->edit) return SendMessageW(d->edit, m, wp, lp);
      int k = Cur(*d);
      return k >= 0 ? ToList(*d, LB_GETTEXTLEN, static_cast<WPARAM>(k), 0) : 0;
    }
    case CB_ADDSTRING: return ToList(*d, LB_ADDSTRING, wp, lp);
    case CB_INSERTSTRING: return ToList(*d, LB_INSERTSTRING, wp, lp);
    case CB_DELETESTRING: {
      LRESULT r = ToList(*d, LB_DELETESTRING, wp, lp);
      // The field may have been showing the deleted item.
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case CB_RESETCONTENT:
      ToList(*d, LB_RESETCONTENT, 0, 0);
      if (d->edit) {
        d->quiet = true;
        SetWindowTextW(d->edit, u"");
        d->quiet = false;
      }
      InvalidateRect(h, nullptr, TRUE);
      return CB_OKAY;
    case CB_GETCOUNT: return ToList(*d, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL: return ToList(*d, LB_GETCURSEL, 0, 0);
    case CB_SETCURSEL: {
      LRESULT r = ToList(*d, LB_SETCURSEL, wp, 0);
      // Runs whatever the result: an index of -1 clears the selection yet returns LB_ERR, and the
      // edit has to be cleared too.
      SyncEdit(h, *d);
      return r;
    }
    case CB_GETLBTEXT: return ToList(*d, LB_GETTEXT, wp, lp);
    case CB_GETLBTEXTLEN: return ToList(*d, LB_GETTEXTLEN, wp, lp);
    case CB_GETITEMDATA: return ToList(*d, LB_GETITEMDATA, wp, lp);
    case CB_SETITEMDATA: return ToList(*d, LB_SETITEMDATA, wp, lp);
    case CB_FINDSTRING: return ToList(*d, LB_FINDSTRING, wp, lp);
    case CB_FINDSTRINGEXACT: return ToList(*d, LB_FINDSTRINGEXACT, wp, lp);
    case CB_SELECTSTRING: {
      LRESULT r = ToList(*d, LB_SELECTSTRING, wp, lp);
      // A failed search leaves the selection, and so the edit, as it was.
      if (r >= 0) SyncEdit(h, *d);
      return r;
    }
    case CB_SETTOPINDEX: return ToList(*d, LB_SETTOPINDEX, wp, 0);
    case CB_GETTOPINDEX: return ToList(*d, LB_GETTOPINDEX, 0, 0);
    case CB_INITSTORAGE: return ToList(*d, LB_INITSTORAGE, wp, lp);
    case CB_DIR: return ToList(*d, LB_DIR, wp, lp);
    case CB_SHOWDROPDOWN:
      // Closing by message passes notify as false: the parent gets CBN_CLOSEUP without
      // CBN_SELENDOK or CBN_SELENDCANCEL.
      if (wp) Drop(h, d);
      else RollUp(h, d, false, false);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return d->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) return CB_ERR;
      RECT r;
      GetWindowRect(h, &r);
      // Reports the full listHeight; Drop may open a shorter list when there are few items. A
      // combo box from 10 to 110 with a dropped width of 150 gives a right edge of 160.
      r.bottom += d->listHeight;
      r.right = std::max(r.right, r.left + d->droppedWidth);
      *reinterpret_cast<RECT*>(lp) = r;
      return CB_OKAY;
    }
    case CB_SETITEMHEIGHT:
      // Index -1 means the selection field, whose height changes the layout; other indexes concern
      // the list's rows.
      if (static_cast<int>(wp) == -1) {
        d->itemHeight = static_cast<UINT>(lp);
        Layout(h, *d);
        return CB_OKAY;
      }
      return ToList(*d, LB_SETITEMHEIGHT, wp, lp);
    case CB_GETITEMHEIGHT:
      return static_cast<int>(wp) == -1 ? static_cast<LRESULT>(d->itemHeight) : ToList(*d, LB_GETITEMHEIGHT, wp, 0);
    case CB_SETEXTENDEDUI:
      d->extendedUi = wp != 0;
      return CB_OKAY;
    case CB_GETEXTENDEDUI:
      return d->extendedUi ? TRUE : FALSE;
    case CB_SETDROPPEDWIDTH:
      d->droppedWidth = static_cast<int>(wp);
      return d->droppedWidth;
    case CB_GETDROPPEDWIDTH: {
      RECT r;
      GetWindowRect(h, &r);
      return std::max(static_cast<int>(r.right - r.left), d->droppedWidth);
    }
    case CB_LIMITTEXT:
      if (d->edit) SendMessageW(d->edit, EM_LIMITTEXT, wp, 0);
      return TRUE;
    case CB_GETEDITSEL:
      return d->edit ? SendMessageW(d->edit, EM_GETSEL, wp, lp) : CB_ERR;
    case CB_SETEDITSEL:
      if (!d->edit) return CB_ERR;
      // The positions are signed words, so 0xFFFF becomes -1: a start of 0 with an end of -1
      // selects all the text.
      SendMessageW(d->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lp))),
                   static_cast<LPARAM>(static_cast<short>(HIWORD(lp))));
      return TRUE;
    case WM_PAINT: {
      std::function<void(HDC)> drawn;
      // The parent draws the field only where no edit covers it. With no selection it gets item id
      // -1 and item data 0.
      if (OwnerDraw(style) && !d->edit) drawn = [&](HDC) {
        const int cur = Cur(*d);
        UINT state = ODS_COMBOBOXEDIT;
        // The field is highlighted only while the list is closed; an open list shows the selection
        // itself.
        if (d->focused && !d->dropped) state |= ODS_SELECTED | ODS_FOCUS;
        if (style & WS_DISABLED) state |= ODS_DISABLED;
        RECT field = FieldRect(h);
        InflateRect(&field, -2, -2);
        DrawItem(ParentOf(h), ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(cur),
                 ODA_DRAWENTIRE, state, h, h, field,
                 cur >= 0 ? static_cast<ULONG_PTR>(ToList(*d, LB_GETITEMDATA, static_cast<WPARAM>(cur), 0)) : 0);
      };
      PaintControl(h, d->edit ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, drawn);
      return 0;
    }
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// Lets code outside this file end a drop, with ok telling a choice from a cancel. Does nothing if
// the combo box has no data or its list is already closed.
void ComboListDone(HWND combo, bool ok) {
  if (ComboPtr d = DataOf<ComboData>(combo)) RollUp(combo, d, ok);
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI BOOL GetComboBoxInfo(HWND h, PCOMBOBOXINFO info) noexcept try {
  // The caller must fill in cbSize beforehand; it is checked before anything is written.
  if (!info || info->cbSize != sizeof(COMBOBOXINFO)) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  ComboPtr d = DataOf<ComboData>(h);
  if (!d) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  RECT c = ClientOf(h);
  info->rcItem = FieldRect(h);
  InflateRect(&info->rcItem, -2, -2);
  // The button is the strip of kButton pixels at the right: from 84 to 100 in a client width of
  // 100. A simple combo box has none.
  info->rcButton = Kind(h) == CBS_SIMPLE ? RECT{0, 0, 0, 0} : RECT{c.right - kButton, 0, c.right, c.bottom};
  info->stateButton = Kind(h) == CBS_SIMPLE ? STATE_SYSTEM_INVISIBLE : (d->dropped ? STATE_SYSTEM_PRESSED : 0);
  info->hwndCombo = h;
  // Without an edit the combo box itself serves as the item window.
  info->hwndItem = d->edit ? d->edit : h;
  info->hwndList = d->list;
  return TRUE;
} KL_CATCH(FALSE)
