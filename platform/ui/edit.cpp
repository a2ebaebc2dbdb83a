// The edit control (single line, and multi-line text kept without line layout):
// typing, deleting and replacing within the text limit, ES_NUMBER, read-only, upper
// and lower case, one undo step (a run of typing is one step, a second undo redoes),
// selection by keys and pointer, and the notifications: EN_UPDATE then EN_CHANGE
// after every change, WM_SETTEXT included; EN_SETFOCUS, EN_KILLFOCUS, EN_MAXTEXT.
// A notification may come back into the control (its parent setting its text): the
// control is consistent before it notifies and looks at itself again after.
#include <algorithm>

#include "controls_internal.h"

namespace kl::ui {
namespace {

// Each edit control keeps its state in an EditData attached at WM_NCCREATE, while the text itself
// stays in the Window and is read and written under the lock. Typing, Backspace, Delete, WM_CLEAR
// and EM_REPLACESEL all go through Replace, which applies the limit, keeps the undo step and
// notifies the parent. Caret moves and pointer selection go through Select, which clamps to the
// text and ends a run of typing. The lock is not held by these functions while the parent is
// notified, so handlers can call back in.
constexpr DWORD kNoLimit = 0x7FFFFFFE;
constexpr int kMargin = 2;

// The per-control state. Positions count UTF-16 units from the start of the text, so a line break
// stored as "\r\n" takes two of them. Anchor may lie after caret; Low and High give the ordered
// ends.
struct EditData : ControlData {
  HFONT font = nullptr;
  DWORD anchor = 0, caret = 0;  // the selection runs from anchor to caret
  DWORD limit = kNoLimit;
  // typing says that the last change was a typed character, so the next one may join its undo
  // step; tracking says that a pointer drag is selecting.
  bool canUndo = false, typing = false, modified = false, tracking = false;
  // The text and selection that Undo swaps with the present ones; they mean something only while
  // canUndo is set.
  std::u16string undoText;
  DWORD undoAnchor = 0, undoCaret = 0;
  WCHAR password = 0;
  WORD marginLeft = 0, marginRight = 0;
};

std::u16string Text(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w ? w->text : std::u16string();
}

// Stores and repaints but notifies nobody: callers bring EditData in line with the new text and
// then call Changed themselves.
void PutText(HWND h, const std::u16string& s) {
  Guard g = Lock();
  if (Window* w = FindLocked(h)) {
    SetTextLocked(*w, s);
    InvalidateLocked(*w, nullptr, true);
  }
}

DWORD Low(const EditData& d) { return std::min(d.anchor, d.caret); }
DWORD High(const EditData& d) { return std::max(d.anchor, d.caret); }

// True only for a child whose parent is of the system's own ComboBox class; an application class
// of the same name does not count. The key handling uses it to leave list keys to the combo box.
bool InCombo(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  Window* p = w && (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr;
  return p && p->cls->system && p->cls->name == u"ComboBox";
}

std::u16string Cased(HWND h, std::u16string s) {
  const DWORD style = StyleOf(h);
  for (auto& c : s) {
    if (style & ES_UPPERCASE) c = UpperW(c);
    else if (style & ES_LOWERCASE) c = LowerW(c);
  }
  return s;
}

// EN_UPDATE, then EN_CHANGE if the control is still there.
void Changed(HWND h) {
  NotifyParent(h, EN_UPDATE);
  if (Alive(h)) NotifyParent(h, EN_CHANGE);
}

// Replaces the selection with s (cut to the limit); false when nothing could go in.
bool Replace(HWND h, EditData& d, std::u16string s, bool typing, bool undoable) {
  std::u16string text = Text(h);
  // Both ends are clamped to the present text, so the replace below cannot start past its end.
  const DWORD a = std::min<DWORD>(Low(d), static_cast<DWORD>(text.size()));
  const DWORD b = std::min<DWORD>(High(d), static_cast<DWORD>(text.size()));
  const size_t kept = text.size() - (b - a);
  if (kept + s.size() > d.limit) {
    // Only the room left is filled: with limit 10, 8 characters and 2 of them selected, 6 are kept
    // and a 7-character insertion is cut to 4. With no room at all a selection is still deleted,
    // and EN_MAXTEXT is sent only when there was none.
    const size_t room = d.limit > kept ? d.limit - kept : 0;
    s.resize(std::min(s.size(), room));
    if (s.empty() && a == b) {
      NotifyParent(h, EN_MAXTEXT);
      return false;
    }
  }
  // The snapshot is skipped while typing goes on at the caret. Typing "abc" saves the text once,
  // before the "a", so one undo takes away all three letters.
  if (undoable && !(typing && d.typing && a == d.caret)) {
    d.undoText = text;
    d.undoAnchor = d.anchor;
    d.undoCaret = d.caret;
    d.canUndo = true;
  }
  text.replace(a, b - a, s);
  d.anchor = d.caret = a + static_cast<DWORD>(s.size());
  d.typing = typing;
  d.modified = true;
  // Offsets and flags are final before the text is stored and the parent told. After Changed
  // nothing in d is touched, because a handler may have destroyed the control.
  PutText(h, text);
  Changed(h);
  return true;
}

bool Undo(HWND h, EditData& d) {
  if (!d.canUndo) return false;
  std::u16string now = Text(h);
  const DWORD a = d.anchor, c = d.caret;
  std::u16string back = d.undoText;
  // The present text and selection take the place of the saved ones and canUndo stays set. After
  // "ab" became "abc", one undo gives "ab" and the next "abc" again.
  d.undoText = now;
  d.anchor = d.undoAnchor;
  d.caret = d.undoCaret;
  d.undoAnchor = a;
  d.undoCaret = c;
  d.typing = false;
  PutText(h, back);
  Changed(h);
  return true;
}

void Select(HWND h, EditData& d, DWORD anchor, DWORD caret) {
  const DWORD len = static_cast<DWORD>(Text(h).size());
  d.anchor = std::min(anchor, len);
  d.caret = std::min(caret, len);
  // Moving the caret or selection ends the typing run, so the next character starts an undo step
  // of its own.
  d.typing = false;
  InvalidateRect(h, nullptr, FALSE);
}

// The character index nearest a client x.
DWORD IndexAt(HWND h, const EditData& d, int x) {
  std::u16string text = Text(h);
  // The offsets are measured on the mask character, not on the hidden text, whose letters have
  // other widths.
  if (d.password) text.assign(text.size(), d.password);
  std::vector<int> at = CharOffsets(d.font, text);
  x -= kMargin + d.marginLeft;
  DWORD best = 0;
  // The strict comparison leaves a tie with the lower index: with offsets 0, 8 and 16, an x of 12
  // gives 1 and an x of 13 gives 2.
  for (size_t i = 0; i < at.size(); ++i)
    if (std::abs(at[i] - x) < std::abs(at[best] - x)) best = static_cast<DWORD>(i);
  return best;
}

// Only blanks and tabs part words, so a double click takes punctuation along with the letters next
// to it.
bool IsWordChar(char16_t c) { return c != u' ' && c != u'\t'; }

// The line n of the text (lines end at "\r\n" or "\n").
std::u16string Line(const std::u16string& text, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t nl = text.find(u'\n', start);
    if (nl == std::u16string::npos) return u"";
    start = nl + 1;
  }
  size_t end = text.find(u'\n', start);
  std::u16string line = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  return line;
}

}  // namespace

LRESULT EditProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    auto d = AttachData<EditData>(h);
    if (StyleOf(h) & ES_PASSWORD) d->password = u'*';
  }
  // Without attached data there is no state to work on, so the message gets default handling.
  // WM_NCCREATE itself goes on to the default case after attaching.
  auto d = DataOf<EditData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  // Read afresh for each message, so a change made by EM_SETREADONLY holds from the next one on.
  const DWORD style = StyleOf(h);
  switch (m) {
    case WM_SETTEXT: {
      // The whole text is replaced without regard to the limit or ES_NUMBER. Selection, undo and
      // the modified flag are reset before Changed, so a handler that asks finds the new state.
      PutText(h, Cased(h, TextOf(reinterpret_cast<LPCWSTR>(lp))));
      d->anchor = d->caret = 0;
      d->canUndo = d->typing = d->modified = false;
      Changed(h);
      return TRUE;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      auto* msg = reinterpret_cast<const MSG*>(lp);
      // Enter is claimed only for a multi-line control with ES_WANTRETURN, and only when the
      // dialog asks about that very key press; otherwise it is left to the dialog.
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN) && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        code |= DLGC_WANTMESSAGE;
      if (InCombo(h)) code |= SendMessageW(GetParent(h), WM_GETDLGCODE, wp, lp);
      return code;
    }
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_CHAR: {
      const WCHAR c = static_cast<WCHAR>(wp);
      if (c == 0x1A) {  // Ctrl+Z
        Undo(h, *d);
        return 0;
      }
      if (style & ES_READONLY) return 0;
      if (c == 8) {
        if (Low(*d) == High(*d)) {
          if (d->caret == 0) return 0;
          // With no selection the character before the caret is selected and then deleted: caret 3
          // gives the range 2 to 3. The undo snapshot is taken after this, so undo brings the
          // character back selected.
          d->anchor = d->caret - 1;
        }
        Replace(h, *d, u"", false, true);
        return 0;
      }
      if (c == u'\r' && (style & ES_MULTILINE)) {
        Replace(h, *d, u"\r\n", false, true);
        return 0;
      }
      if (c < 0x20) return 0;
      // The digit check is for typed characters only; text from WM_SETTEXT or EM_REPLACESEL does
      // not pass through it.
      if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
        MessageBeep(0);
        return 0;
      }
      Replace(h, *d, Cased(h, std::u16string(1, c)), true, true);
      return 0;
    }
    case WM_SYSKEYDOWN:
      if (InCombo(h) && (wp == VK_DOWN || wp == VK_UP)) return SendMessageW(GetParent(h), m, wp, lp);
      return DefWindowProcW(h, m, wp, lp);
    case WM_KEYDOWN: {
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      // These keys work the combo box's list or close it, so the parent gets them before any caret
      // movement is considered. Left, Right, Home and End stay with the edit.
      if (InCombo(h) && (wp == VK_UP || wp == VK_DOWN || wp == VK_F4 || wp == VK_PRIOR || wp == VK_NEXT ||
                         wp == VK_RETURN || wp == VK_ESCAPE))
        return SendMessageW(GetParent(h), m, wp, lp);
      if (wp == VK_UP || wp == VK_DOWN) {
        // An up-down control bound to this edit takes the arrows. It is told of the press here and
        // of the release in WM_KEYUP.
        if (HWND ud = UpDownOfBuddy(h)) {
          UpDownKey(ud, static_cast<UINT>(wp), true);
          return 0;
        }
      }
      const DWORD len = static_cast<DWORD>(Text(h).size());
      DWORD to = d->caret;
      switch (wp) {
        // With no line layout, Up and Down step one character, as Left and Right do.
        case VK_LEFT: case VK_UP: to = d->caret ? d->caret - 1 : 0; break;
        case VK_RIGHT: case VK_DOWN: to = std::min(len, d->caret + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = len; break;
        case VK_DELETE:
          if (style & ES_READONLY) return 0;
          if (Low(*d) == High(*d)) {
            if (d->caret >= len) return 0;
            // Selects the character after the caret so that Replace deletes it; the caret ends
            // where it was.
            d->anchor = d->caret + 1;
          }
          Replace(h, *d, u"", false, true);
          return 0;
        default:
          return DefWindowProcW(h, m, wp, lp);
      }
      // Without Shift a selection collapses to the side the key points to.
      if (!shift && Low(*d) != High(*d) && (wp == VK_LEFT || wp == VK_RIGHT || wp == VK_UP || wp == VK_DOWN))
        to = (wp == VK_LEFT || wp == VK_UP) ? Low(*d) : High(*d);
      // With Shift the anchor stays and only the caret moves, which stretches or shrinks the
      // selection.
      Select(h, *d, shift ? d->anchor : to, to);
      return 0;
    }
    case WM_KEYUP:
      if ((wp == VK_UP || wp == VK_DOWN) && !InCombo(h)) {
        if (HWND ud = UpDownOfBuddy(h)) {
          UpDownKey(ud, static_cast<UINT>(wp), false);
          return 0;
        }
      }
      return DefWindowProcW(h, m, wp, lp);
    case EM_GETSEL:
      if (wp) *reinterpret_cast<DWORD*>(wp) = Low(*d);
      if (lp) *reinterpret_cast<DWORD*>(lp) = High(*d);
      // The pointers receive the full positions, but the result has 16 bits for each: position
      // 70000 is returned as 65535.
      return MAKELONG(std::min<DWORD>(Low(*d), 0xFFFF), std::min<DWORD>(High(*d), 0xFFFF));
    case EM_SETSEL: {
      const int s = static_cast<int>(wp), e = static_cast<int>(lp);
      const DWORD len = static_cast<DWORD>(Text(h).size());
      // A start of -1 drops the selection at the caret, and a negative end means the end of the
      // text, so 0 and -1 select everything. Select clamps whatever lies beyond.
      if (s == -1) Select(h, *d, d->caret, d->caret);
      else Select(h, *d, static_cast<DWORD>(std::max(0, s)), e < 0 ? len : static_cast<DWORD>(e));
      return 0;
    }
    case EM_REPLACESEL:
      if (style & ES_READONLY) return 0;
      // A zero wParam makes the change without taking an undo snapshot.
      Replace(h, *d, Cased(h, TextOf(reinterpret_cast<LPCWSTR>(lp))), false, wp != 0);
      return 0;
    case EM_LIMITTEXT:
      // Zero lifts the limit. Text already longer than a new limit is kept; the limit acts only
      // when Replace runs.
      d->limit = wp ? std::min<DWORD>(static_cast<DWORD>(wp), kNoLimit) : kNoLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(d->limit);
    case EM_UNDO:
    case WM_UNDO:
      return Undo(h, *d) ? TRUE : FALSE;
    case EM_CANUNDO:
      return d->canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      d->canUndo = false;
      d->undoText.clear();
      return 0;
    case EM_GETMODIFY:
      return d->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      d->modified = wp != 0;
      return 0;
    case EM_SETREADONLY:
      SetWindowLongW(h, GWL_STYLE, wp ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case EM_GETLINECOUNT: {
      if (!(style & ES_MULTILINE)) return 1;
      std::u16string t = Text(h);
      return 1 + static_cast<LRESULT>(std::count(t.begin(), t.end(), u'\n'));
    }
    case EM_LINEINDEX:
      return 0;
    case EM_LINELENGTH:
      return static_cast<LRESULT>(Line(Text(h), 0).size());
    case EM_GETLINE: {
      // The first WORD of the buffer is its size in characters; the line is not terminated.
      auto* out = reinterpret_cast<WCHAR*>(lp);
      if (!out) return 0;
      // The size has to be read before the copy, which writes over the WORD that holds it.
      const WORD room = *reinterpret_cast<const WORD*>(out);
      std::u16string line = Line(Text(h), (style & ES_MULTILINE) ? wp : 0);
      const size_t n = std::min<size_t>(line.size(), room);
      std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n), out);
      return static_cast<LRESULT>(n);
    }
    case EM_SETPASSWORDCHAR:
      d->password = static_cast<WCHAR>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR:
      return d->password;
    case EM_SETMARGINS:
      // Bit 1 of wParam chooses the left margin, from the low word, and bit 2 the right one, from
      // the high word; a margin whose bit is clear keeps its value.
      if (wp & 1) d->marginLeft = LOWORD(lp);
      if (wp & 2) d->marginRight = HIWORD(lp);
      return 0;
    case EM_GETMARGINS:
      return MAKELONG(d->marginLeft, d->marginRight);
    case EM_GETRECT:
      if (lp) *reinterpret_cast<RECT*>(lp) = ClientOf(h);
      return 0;
    case EM_SCROLLCARET:
      return TRUE;
    case WM_CLEAR:
      if (!(style & ES_READONLY) && Low(*d) != High(*d)) Replace(h, *d, u"", false, true);
      return 0;
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
      return 0;  // no clipboard here
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d->typing = false;
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      // Taking the focus notifies the parent, whose handler may destroy the control, so it is
      // checked before d is used again.
      if (!Alive(h)) return 0;
      const DWORD at = IndexAt(h, *d, GET_X_LPARAM(lp));
      Select(h, *d, (wp & MK_SHIFT) ? d->anchor : at, at);
      // Capture keeps the moves coming when the drag leaves the control.
      SetCapture(h);
      d->tracking = true;
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d->tracking) Select(h, *d, d->anchor, IndexAt(h, *d, GET_X_LPARAM(lp)));
      return 0;
    case WM_LBUTTONUP:
      if (d->tracking) {
        // Cleared before the release, which brings WM_CAPTURECHANGED back into this procedure.
        d->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      d->tracking = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      // A double click selects the word under the pointer.
      std::u16string t = Text(h);
      // The range grows both ways from the click: in "ab cd" index 4 gives 3 to 5. Between two
      // blanks it stays empty.
      DWORD at = IndexAt(h, *d, GET_X_LPARAM(lp)), a = at, b = at;
      while (a > 0 && IsWordChar(t[a - 1])) --a;
      while (b < t.size() && IsWordChar(t[b])) ++b;
      Select(h, *d, a, b);
      return 0;
    }
    case WM_PAINT:
      PaintControl(h, (style & (ES_READONLY | WS_DISABLED)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui
