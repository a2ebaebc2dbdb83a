// Text between windows: calling a window procedure with its text messages mapped
// between the caller's form and the procedure's (ANSI or UTF-16), CallWindowProc,
// and the bounded copies and comparisons the controls share.
#include <algorithm>
#include <cstring>
#include <set>

#include "klcore/codepage.h"
#include "klwin/codepage.h"
#include "ui.h"

namespace kl::ui {
namespace {

// The set is allocated once and never freed, so it stays usable while other static objects are
// destroyed. It has no lock of its own: callers hold Lock().
std::set<WNDPROC>& AnsiProcs() {
  static auto* s = new std::set<WNDPROC>;
  return *s;
}

// Messages whose lParam is a string in the list and combo classes (when they keep strings).
bool IsListStringMessage(UINT m) {
  switch (m) {
    case LB_ADDSTRING: case LB_INSERTSTRING: case LB_FINDSTRING: case LB_FINDSTRINGEXACT: case LB_SELECTSTRING:
    case LB_DIR: case CB_ADDSTRING: case CB_INSERTSTRING: case CB_FINDSTRING: case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: case CB_DIR:
      return true;
    default:
      return false;
  }
}

// Tells whether lParam is text for this list or combo box. An owner-drawn one without the
// HASSTRINGS style passes plain item data there, and converting that would read a number as a
// pointer. The lock ends on return, before the caller runs the procedure.
bool KeepsStrings(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w || !w->cls->system) return false;
  const std::u16string& n = w->cls->name;
  if (n == u"ListBox" || n == u"ComboLBox")
    return !(w->style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (w->style & LBS_HASSTRINGS);
  if (n == u"ComboBox")
    return !(w->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (w->style & CBS_HASSTRINGS);
  return false;
}

// Cuts an ANSI string to at most n bytes without splitting a double-byte character.
size_t AnsiFit(const std::string& a, size_t n) {
  size_t i = 0;
  while (i < a.size()) {
    // A lead byte at the very end of the string counts as a single byte. With n = 2, one plain
    // character followed by a double-byte one gives 1, since 1 + 2 is over the limit.
    size_t len = IsLeadByte(0, static_cast<BYTE>(a[i])) && i + 1 < a.size() ? 2 : 1;
    if (i + len > n) break;
    i += len;
  }
  return i;
}

// A UTF-16 caller, an ANSI procedure.
LRESULT CallWtoA(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // Converted strings are locals of each case, so the pointer handed to the procedure is good only
  // during the call.
  switch (m) {
    case WM_SETTEXT:
    case EM_REPLACESEL: {
      if (!lp) break;
      std::string a = WideToAnsi(reinterpret_cast<LPCWSTR>(lp));
      return proc(h, m, wp, reinterpret_cast<LPARAM>(a.c_str()));
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lp);
      if (!out || wp == 0) return 0;
      // Each UTF-16 unit is given room for two bytes: for wp = 10 the procedure is told 20 and the
      // buffer holds 21. The last byte is set to zero after the call, so the conversion back stops
      // inside the buffer whatever the procedure wrote.
      std::vector<char> buf(wp * 2 + 1, '\0');
      proc(h, m, wp * 2, reinterpret_cast<LPARAM>(buf.data()));
      buf.back() = '\0';
      return CopyText(AnsiToWide(buf.data()), out, static_cast<int>(wp));
    }
    case WM_NCCREATE:
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      if (!cs) break;
      std::string name = cs->lpszName ? WideToAnsi(cs->lpszName) : "";
      std::string cls = cs->lpszClass && !IS_INTRESOURCE(cs->lpszClass) ? WideToAnsi(cs->lpszClass) : "";
      // The initializers follow the field order of the structure, with cy before cx and y before
      // x. A class given as an atom is passed on as its number, and a null name stays null. The
      // procedure works on this copy, so its changes to the fields don't reach the caller's
      // structure.
      CREATESTRUCTA a{cs->lpCreateParams, cs->hInstance, cs->hMenu, cs->hwndParent, cs->cy, cs->cx, cs->y, cs->x,
                      cs->style, cs->lpszName ? name.c_str() : nullptr,
                      IS_INTRESOURCE(cs->lpszClass) ? reinterpret_cast<LPCSTR>(cs->lpszClass) : cls.c_str(),
                      cs->dwExStyle};
      return proc(h, m, wp, reinterpret_cast<LPARAM>(&a));
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      // Codes below 0x80 are the same in both forms and go through unconverted.
      if (wp < 0x80) break;
      WCHAR c = static_cast<WCHAR>(wp);
      std::string a = WideToAnsi(&c, 1);
      // A double-byte character arrives as two messages, lead byte first. The cast to BYTE keeps a
      // byte such as 0x82 from being sign-extended in wParam.
      for (char b : a) proc(h, m, static_cast<BYTE>(b), lp);
      return 0;
    }
    default:
      break;
  }
  return proc(h, m, wp, lp);
}

// An ANSI caller, a UTF-16 procedure.
LRESULT CallAtoW(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SETTEXT:
    case EM_REPLACESEL: {
      if (!lp) break;
      std::u16string w = AnsiToWide(reinterpret_cast<LPCSTR>(lp));
      return proc(h, m, wp, reinterpret_cast<LPARAM>(w.c_str()));
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<char*>(lp);
      if (!out || wp == 0) return 0;
      std::vector<WCHAR> buf(wp + 1, 0);
      proc(h, m, wp + 1, reinterpret_cast<LPARAM>(buf.data()));
      std::string a = WideToAnsi(buf.data());
      // The cut is made after conversion, in bytes, with one kept for the terminator. For wp = 4
      // and two double-byte characters, AnsiFit(a, 3) gives 2, so one whole character is copied
      // and 2 is returned.
      size_t n = AnsiFit(a, wp - 1);
      std::memcpy(out, a.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_NCCREATE:
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (!cs) break;
      std::u16string name = cs->lpszName ? AnsiToWide(cs->lpszName) : u"";
      std::u16string cls = cs->lpszClass && !IS_INTRESOURCE(cs->lpszClass) ? AnsiToWide(cs->lpszClass) : u"";
      CREATESTRUCTW w{cs->lpCreateParams, cs->hInstance, cs->hMenu, cs->hwndParent, cs->cy, cs->cx, cs->y, cs->x,
                      cs->style, cs->lpszName ? name.c_str() : nullptr,
                      IS_INTRESOURCE(cs->lpszClass) ? reinterpret_cast<LPCWSTR>(cs->lpszClass) : cls.c_str(),
                      cs->dwExStyle};
      return proc(h, m, wp, reinterpret_cast<LPARAM>(&w));
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      if (wp < 0x80) break;
      char c = static_cast<char>(wp);
      std::u16string w = AnsiToWide(&c, 1);
      // One byte gives one message; when the conversion yields nothing, a question mark is sent
      // instead.
      return proc(h, m, w.empty() ? u'?' : w[0], lp);
    }
    case LB_GETTEXT:
    case CB_GETLBTEXT: {
      if (!lp || !KeepsStrings(h)) break;
      // The get-text messages carry no buffer size, so the length is asked for first. A negative
      // answer is an error code and is returned as it is.
      LRESULT len = proc(h, m == LB_GETTEXT ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, wp, 0);
      if (len < 0) return len;
      std::vector<WCHAR> buf(static_cast<size_t>(len) + 1, 0);
      LRESULT r = proc(h, m, wp, reinterpret_cast<LPARAM>(buf.data()));
      if (r < 0) return r;
      // The caller sized its buffer by the ANSI length (LB_GETTEXTLEN of the A form).
      std::string a = WideToAnsi(buf.data());
      std::memcpy(reinterpret_cast<char*>(lp), a.c_str(), a.size() + 1);
      return static_cast<LRESULT>(a.size());
    }
    case LB_GETTEXTLEN:
    case CB_GETLBTEXTLEN: {
      if (!KeepsStrings(h)) break;
      // The UTF-16 length can't stand in for the ANSI one: three double-byte characters are 3
      // units but 6 bytes. So the text itself is fetched and converted to be measured, just as the
      // get-text case converts it.
      LRESULT len = proc(h, m, wp, 0);
      if (len <= 0) return len;
      std::vector<WCHAR> buf(static_cast<size_t>(len) + 1, 0);
      proc(h, m == LB_GETTEXTLEN ? LB_GETTEXT : CB_GETLBTEXT, wp, reinterpret_cast<LPARAM>(buf.data()));
      return static_cast<LRESULT>(WideToAnsi(buf.data()).size());
    }
    default:
      // The style is checked only for messages that may carry a string, which spares the others
      // the lock.
      if (IsListStringMessage(m) && lp && KeepsStrings(h)) {
        std::u16string w = AnsiToWide(reinterpret_cast<LPCSTR>(lp));
        return proc(h, m, wp, reinterpret_cast<LPARAM>(w.c_str()));
      }
      break;
  }
  return proc(h, m, wp, lp);
}

}  // namespace

// The mark belongs to the procedure's address, not to a window, and the latest call decides. A
// procedure never noted counts as UTF-16. The caller holds the lock.
void NoteAnsiProcLocked(WNDPROC p, bool ansi) {
  if (ansi) AnsiProcs().insert(p);
  else AnsiProcs().erase(p);
}

bool IsAnsiProcLocked(WNDPROC p) { return AnsiProcs().count(p) != 0; }

// Converts only when the two forms differ; otherwise the arguments pass untouched.
LRESULT CallProc(WNDPROC proc, bool procAnsi, HWND h, UINT m, WPARAM wp, LPARAM lp, bool callerAnsi) {
  if (!proc) return 0;
  if (procAnsi == callerAnsi) return proc(h, m, wp, lp);
  return procAnsi ? CallWtoA(proc, h, m, wp, lp) : CallAtoW(proc, h, m, wp, lp);
}

// cch includes the terminator: "hello" with cch = 4 writes "hel" and returns 3. With a null buffer
// or no room, nothing is written, not even a terminator.
int CopyText(const std::u16string& s, WCHAR* out, int cch) {
  if (!out || cch <= 0) return 0;
  const size_t n = std::min(s.size(), static_cast<size_t>(cch - 1));
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<int>(n);
}

// A resource number is not an address, so it gives an empty string, as null does.
std::u16string TextOf(LPCWSTR s) { return s && !IS_INTRESOURCE(s) ? std::u16string(s) : std::u16string(); }

std::u16string Decimal(long long v) {
  std::u16string out;
  const bool neg = v < 0;
  // The sign is removed in unsigned arithmetic because the lowest long long has no positive
  // counterpart.
  unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // The body runs at least once, so 0 gives "0" and not an empty string.
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + u % 10));
    u /= 10;
  } while (u);
  if (neg) out.insert(out.begin(), u'-');
  return out;
}

// Compares lower-cased UTF-16 units by value, not by a language's sorting order. When one string
// is the start of the other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = LowerW(a[i]), y = LowerW(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithNoCase(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  bool ansi;
  {
    // The guard ends with this block, so the window procedure, which may run long or call back
    // into the window functions, is not called under this lock.
    Guard g = Lock();
    ansi = IsAnsiProcLocked(proc);
  }
  return CallProc(proc, ansi, h, m, wp, lp, false);
} KL_CATCH(0)

KLAPI LRESULT CallWindowProcA(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  bool ansi;
  {
    Guard g = Lock();
    ansi = IsAnsiProcLocked(proc);
  }
  return CallProc(proc, ansi, h, m, wp, lp, true);
} KL_CATCH(0)
