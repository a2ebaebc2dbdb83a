// The dialog manager's keyboard: Tab order over WS_TABSTOP controls (into child
// dialogs marked WS_EX_CONTROLPARENT), arrow keys within a WS_GROUP group (an
// automatic radio button reached by an arrow is clicked), Enter to the focused push
// button or the default id, Escape to IDCANCEL; and the default push button that
// follows the focus.
#include <algorithm>

#include "dialog_internal.h"

namespace kl::ui {
namespace {

// The controls of a dialog in tab order, child dialogs flattened into it.
void ControlsLocked(HWND h, std::vector<HWND>* out) {
  Window* w = FindLocked(h);
  if (!w) return;
  for (HWND c : w->children) {
    Window* k = FindLocked(c);
    if (!k) continue;
    if ((k->exStyle & WS_EX_CONTROLPARENT) && (k->style & WS_VISIBLE) && !(k->style & WS_DISABLED))
      ControlsLocked(c, out);
    else
      out->push_back(c);
  }
}

// Shown (itself and its parents inside the dialog, which may itself be hidden yet)
// and enabled.
bool UsableLocked(HWND dlg, HWND h) {
  Window* w = FindLocked(h);
  if (!w || !EnabledLocked(*w)) return false;
  for (Window* p = w; p && p->h != dlg; p = FindLocked(p->parent))
    if (!(p->style & WS_VISIBLE)) return false;
  return true;
}

DWORD StyleLocked(HWND h) {
  Window* w = FindLocked(h);
  return w ? w->style : 0;
}

// The window a message of the dialog is for (the focus when the message's window
// is the dialog itself).
HWND FocusOr(HWND h) {
  HWND f = GetFocus();
  return f ? f : h;
}

// The position of ctl in the tab order: a window inside a control (a combo box's
// edit) stands at its control's place; -1 when it is none of the dialog's.
int IndexLocked(const std::vector<HWND>& all, HWND ctl) {
  for (Window* w = FindLocked(ctl); w; w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr) {
    auto it = std::find(all.begin(), all.end(), w->h);
    if (it != all.end()) return static_cast<int>(it - all.begin());
  }
  return -1;
}

bool IsPushButton(LRESULT code) { return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

void SetButtonStyle(HWND b, bool def) {
  Send(b, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

}  // namespace

void DialogSetFocus(HWND dlg, HWND ctl) {
  if (!ctl || !IsWindow(ctl)) return;
  LRESULT code = Send(ctl, WM_GETDLGCODE, 0, 0);
  SetFocusInternal(ctl);
  if (code & DLGC_HASSETSEL) Send(ctl, EM_SETSEL, 0, -1);
  (void)dlg;
}

void DialogFocusMoved(HWND focus) {
  HWND dlg = focus ? DialogOf(focus) : nullptr;
  if (!dlg) return;
  auto data = DialogDataOf(dlg);
  if (!data) return;
  std::vector<HWND> all;
  {
    Guard g = Lock();
    ControlsLocked(dlg, &all);
  }
  const LRESULT focusCode = Send(focus, WM_GETDLGCODE, 0, 0);
  HWND def = IsPushButton(focusCode) ? focus : (data->defId ? GetDlgItem(dlg, data->defId) : GetDlgItem(dlg, IDOK));
  for (HWND c : all) {
    LRESULT code = Send(c, WM_GETDLGCODE, 0, 0);
    if (!IsPushButton(code)) continue;
    const bool isDef = (code & DLGC_DEFPUSHBUTTON) != 0;
    if (c == def && !isDef) SetButtonStyle(c, true);
    else if (c != def && isDef) SetButtonStyle(c, false);
  }
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL prev) noexcept try {
  Guard g = Lock();
  if (!FindLocked(dlg)) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  std::vector<HWND> all;
  ControlsLocked(dlg, &all);
  if (all.empty()) return nullptr;
  const int n = static_cast<int>(all.size());
  int at = IndexLocked(all, ctl);
  if (at < 0) at = prev ? 0 : n - 1;  // from no control: the first (or the last) one
  for (int step = 1; step <= n; ++step) {
    int i = ((prev ? at - step : at + step) % n + n) % n;
    if ((StyleLocked(all[i]) & WS_TABSTOP) && UsableLocked(dlg, all[i])) return all[i];
  }
  return nullptr;
} KL_CATCH(nullptr)

KLAPI HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL prev) noexcept try {
  Guard g = Lock();
  if (!FindLocked(dlg)) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  std::vector<HWND> all;
  ControlsLocked(dlg, &all);
  const int n = static_cast<int>(all.size());
  int at = IndexLocked(all, ctl);
  if (at < 0) return n ? all[0] : nullptr;
  int first = at;
  while (first > 0 && !(StyleLocked(all[first]) & WS_GROUP)) --first;
  int last = at + 1;
  while (last < n && !(StyleLocked(all[last]) & WS_GROUP)) ++last;
  const int size = last - first;
  for (int step = 1; step < size; ++step) {
    int i = first + ((at - first + (prev ? -step : step)) % size + size) % size;
    if (UsableLocked(dlg, all[i])) return all[i];
  }
  return ctl;
} KL_CATCH(nullptr)

namespace {

BOOL DialogMessage(HWND dlg, LPMSG m, bool ansi) {
  if (!m || !dlg || !IsWindow(dlg)) return FALSE;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  if (m->message == WM_KEYDOWN || m->message == WM_CHAR) {
    const LRESULT code = Send(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
    const UINT key = static_cast<UINT>(m->wParam);
    if (!(code & DLGC_WANTMESSAGE) && m->message == WM_CHAR) {
      // The keys the dialog handles on their press leave no character.
      if ((key == u'\t' && !(code & DLGC_WANTTAB)) || key == u'\r' || key == 27) return TRUE;
    }
    if (!(code & DLGC_WANTMESSAGE) && m->message == WM_KEYDOWN) {
      HWND focus = FocusOr(m->hwnd);
      switch (key) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) break;
          if (HWND next = GetNextDlgTabItem(dlg, focus, GetKeyState(VK_SHIFT) < 0)) DialogSetFocus(dlg, next);
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          HWND next = GetNextDlgGroupItem(dlg, focus, key == VK_LEFT || key == VK_UP);
          if (next && next != focus) {
            const LRESULT nc = Send(next, WM_GETDLGCODE, 0, 0);
            DialogSetFocus(dlg, next);
            if ((nc & DLGC_RADIOBUTTON) && (GetWindowLongW(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
              Send(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          int id;
          if (IsPushButton(code) && focus != dlg && IsWindowEnabled(focus)) {
            id = GetDlgCtrlID(focus);
          } else {
            LRESULT def = Send(dlg, DM_GETDEFID, 0, 0);
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          }
          HWND ctl = GetDlgItem(dlg, id);
          if (ctl && !IsWindowEnabled(ctl)) return TRUE;
          Send(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND ctl = GetDlgItem(dlg, IDCANCEL);
          if (ctl && !IsWindowEnabled(ctl)) return TRUE;
          Send(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
          return TRUE;
        }
        default:
          break;
      }
    }
  }
  TranslateMessage(m);
  if (ansi) DispatchMessageA(m);
  else DispatchMessageW(m);
  return TRUE;
}

}  // namespace

KLAPI BOOL IsDialogMessageW(HWND dlg, LPMSG m) noexcept try { return DialogMessage(dlg, m, false); } KL_CATCH(FALSE)
KLAPI BOOL IsDialogMessageA(HWND dlg, LPMSG m) noexcept try { return DialogMessage(dlg, m, true); } KL_CATCH(FALSE)
