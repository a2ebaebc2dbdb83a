// The headless message box and the rectangle functions.
#include <cstring>
#include <mutex>
#include <string>

#include "klcore/error.h"
#include "klwin/codepage.h"
#include "klwin/user.h"

namespace {

// Stands in for message boxes by recording them: both entry points store caption, text and type
// under one lock, answer IDOK at once, and a test hook reads back the latest record with a running
// count. The wide variant converts to UTF-8 first. The rectangle functions keep no state;
// intersection, union and the emptiness query share one test, under which a rectangle without
// positive width and height is empty.
struct LastBox {
  std::mutex lock;
  DWORD count = 0;
  std::string caption, text;
  UINT type = 0;
};
LastBox& Boxes() {
  static LastBox* b = new LastBox;  // outlives every caller
  return *b;
}

void Record(std::string caption, std::string text, UINT type) {
  LastBox& b = Boxes();
  std::lock_guard<std::mutex> g(b.lock);
  ++b.count;
  b.caption = std::move(caption);
  b.text = std::move(text);
  b.type = type;
}

std::string Utf8(LPCWSTR w) {
  if (!w) return "";
  // A length of -1 makes the count include the terminating null: "abc" gives 4, and the string is
  // cut back to 3 below.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

void CopyOut(const std::string& s, char* out, DWORD cch) {
  // Returning on a zero size also keeps cch - 1 from wrapping round. Longer text is cut: "Error"
  // into 4 bytes gives "Err" and the null.
  if (!out || cch == 0) return;
  const size_t n = s.size() < cch - 1 ? s.size() : cch - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

KLAPI int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) noexcept try {
  Record(lpCaption ? lpCaption : "Error", lpText ? lpText : "", uType);
  return IDOK;
} KL_CATCH(0)

KLAPI int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) noexcept try {
  Record(lpCaption ? Utf8(lpCaption) : "Error", Utf8(lpText), uType);
  return IDOK;
} KL_CATCH(0)

KLAPI BOOL KLTestLastMessageBox(DWORD* count, char* caption, DWORD cchCaption, char* text, DWORD cchText,
                                UINT* type) noexcept try {
  LastBox& b = Boxes();
  // Held over all the copies, so that count, strings and type describe the same box.
  std::lock_guard<std::mutex> g(b.lock);
  if (count) *count = b.count;
  CopyOut(b.caption, caption, cchCaption);
  CopyOut(b.text, text, cchText);
  if (type) *type = b.type;
  return b.count != 0;
} KL_CATCH(FALSE)

KLAPI BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) noexcept {
  if (!d || !a || !b) return FALSE;
  // Built in a local, so d may be the same rectangle as a or b. {0,0,10,10} and {5,5,20,20} give
  // {5,5,10,10}.
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
  if (Empty(r)) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

KLAPI BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) noexcept {
  if (!d || !a || !b) return FALSE;
  // An empty operand is left out, so its coordinates can't stretch the result.
  const bool ea = Empty(*a), eb = Empty(*b);
  if (ea && eb) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (ea) *d = *b;
  else if (eb) *d = *a;
  else
    *d = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
              a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
  return TRUE;
}

// Negative amounts shrink: {0,0,10,10} with -2, -2 becomes {2,2,8,8}.
KLAPI BOOL InflateRect(LPRECT r, int dx, int dy) noexcept {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

KLAPI BOOL EqualRect(const RECT* a, const RECT* b) noexcept {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

KLAPI BOOL SetRectEmpty(LPRECT r) noexcept {
  if (!r) return FALSE;
  *r = RECT{0, 0, 0, 0};
  return TRUE;
}

// A null pointer counts as empty.
KLAPI BOOL IsRectEmpty(const RECT* r) noexcept { return !r || Empty(*r); }
