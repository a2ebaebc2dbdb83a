// The up-down control: a position in a range moved by its two arrows (held down,
// they repeat on the clock), by the buddy's arrow keys (UDS_ARROWKEYS), and by
// UDM_SETPOS. Each step asks the parent first (WM_NOTIFY UDN_DELTAPOS, which may
// refuse or change it), then moves, writes the buddy's text (UDS_SETBUDDYINT) and
// tells the parent WM_VSCROLL (WM_HSCROLL) SB_THUMBPOSITION; releasing the arrow
// gives SB_ENDSCROLL.
#include <algorithm>
#include <map>

#include "controls_internal.h"

namespace kl::ui {
namespace {

// Turns presses, timer ticks and arrow keys into calls of Step, which takes the buddy's text as
// the position, asks the parent, moves within the range and writes the result back. The state is
// an UpDownData attached at WM_NCCREATE and held by shared_ptr, so a running Step keeps it even
// when a message it sends destroys the window. SetBuddy keeps the process-wide map from buddy to
// control in step with the buddy field, and UpDownOfBuddy reads that map. Sent messages can run
// code that destroys the control, so Alive is asked again before the handle is used further.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeat = 400, kRepeat = 100;

struct UpDownData : ControlData {
  int lower = 100, upper = 0;  // Windows' range when none is set: 100 down to 0
  int pos = 0;
  HWND buddy = nullptr;
  UINT base = 10;
  // Step takes its increment from the first entry; {0, 1} moves by one.
  std::vector<UDACCEL> accel{{0, 1}};
  int held = 0;  // +1 the up arrow is held, -1 the down arrow, 0 none
  // Set by a key press, so that a key release without one sends no SB_ENDSCROLL.
  bool keyHeld = false;
};
using UpDownPtr = std::shared_ptr<UpDownData>;

// Allocated once and never deleted, so it stays usable while the process exits.
std::map<HWND, HWND>& Buddies() {  // buddy -> up-down (guarded by the window manager's mutex)
  static auto* m = new std::map<HWND, HWND>;
  return *m;
}

bool Horizontal(HWND h) { return (StyleOf(h) & UDS_HORZ) != 0; }

// Hexadecimal shows the 32-bit pattern with at least four digits: 255 gives 0x00FF, -1 gives
// 0xFFFFFFFF.
std::u16string Format(const UpDownData& d, int v, bool thousands) {
  if (d.base == 16) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string s;
    unsigned u = static_cast<unsigned>(v);
    for (int i = 0; i < 4 || u; ++i, u >>= 4) s.insert(s.begin(), kHex[u & 15]);
    s.insert(0, u"0x");
    return s;
  }
  // Widened before the sign is dropped, because the lowest int has no positive counterpart in int.
  std::u16string digits = Decimal(v < 0 ? -static_cast<long long>(v) : v);
  // Commas go in from the right, so the positions still to come stay valid: 1234567 becomes
  // 1234,567 and then 1,234,567. The sign is added afterwards, or -123 would become -,123.
  if (thousands)
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, u',');
  if (v < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

// The buddy's text as a position; false when it is not a number in the range.
bool ReadBuddy(HWND h, const UpDownData& d, int* out) {
  // Without UDS_SETBUDDYINT the buddy's text is not the position, so it is neither read nor
  // written.
  if (!d.buddy || !(StyleOf(h) & UDS_SETBUDDYINT)) return false;
  WCHAR buf[64];
  GetWindowTextW(d.buddy, buf, 64);
  std::u16string s;
  for (WCHAR* p = buf; *p; ++p)
    if (*p != u',' && *p != u' ') s.push_back(*p);
  long long v = 0;
  size_t i = 0;
  bool neg = false;
  if (d.base == 16) {
    if (s.rfind(u"0x", 0) == 0 || s.rfind(u"0X", 0) == 0) i = 2;
  } else if (!s.empty() && s[0] == u'-') {
    neg = true;
    i = 1;
  }
  // Empty text, a lone minus sign or a bare 0x prefix is no number.
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    int digit = s[i] >= u'0' && s[i] <= u'9' ? s[i] - u'0'
                : d.base == 16 && LowerW(s[i]) >= u'a' && LowerW(s[i]) <= u'f' ? LowerW(s[i]) - u'a' + 10
                                                                               : -1;
    if (digit < 0) return false;
    v = v * d.base + digit;
    // Tested after each digit, so v stays far too small to overflow long long however long the
    // text is.
    if (v > 0x7FFFFFFF) return false;
  }
  if (neg) v = -v;
  // Text outside the range is rejected, not clamped: with 0 to 100, typing 150 leaves the stored
  // position in use.
  if (v < std::min(d.lower, d.upper) || v > std::max(d.lower, d.upper)) return false;
  *out = static_cast<int>(v);
  return true;
}

void WriteBuddy(HWND h, const UpDownData& d) {
  if (d.buddy && (StyleOf(h) & UDS_SETBUDDYINT))
    SetWindowTextW(d.buddy, Format(d, d.pos, !(StyleOf(h) & UDS_NOTHOUSANDS)).c_str());
}

// The range may run downwards, as the initial 100 to 0 does, and std::clamp needs its bounds in
// ascending order.
int Clamp(const UpDownData& d, int v) { return std::clamp(v, std::min(d.lower, d.upper), std::max(d.lower, d.upper)); }

void SetBuddy(HWND h, UpDownData& d, HWND buddy) {
  {
    // The scope ends the lock before the window calls below, which take it themselves.
    Guard g = Lock();
    // A control has one buddy, so its earlier entry goes first; with a null buddy this is all that
    // happens to the map.
    for (auto it = Buddies().begin(); it != Buddies().end();)
      it = it->second == h ? Buddies().erase(it) : std::next(it);
    if (buddy) Buddies()[buddy] = h;
  }
  d.buddy = buddy;
  const DWORD style = StyleOf(h);
  if (!buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  // Stand beside the buddy, which gives up the width.
  RECT b, self;
  GetWindowRect(buddy, &b);
  GetWindowRect(h, &self);
  HWND parent = GetParent(h);
  // MoveWindow wants the parent's client coordinates; the rectangle is mapped as its two corner
  // points.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
  const int w = self.right - self.left;
  // With the buddy at 10 to 110 and a control 16 wide, the buddy shrinks to 10 to 94 and the
  // control takes 94 to 110.
  if (style & UDS_ALIGNRIGHT) {
    MoveWindow(buddy, b.left, b.top, std::max<LONG>(0, b.right - b.left - w), b.bottom - b.top, TRUE);
    MoveWindow(h, b.right - w, b.top, w, b.bottom - b.top, TRUE);
  } else {
    MoveWindow(h, b.left, b.top, w, b.bottom - b.top, TRUE);
    MoveWindow(buddy, b.left + w, b.top, std::max<LONG>(0, b.right - b.left - w), b.bottom - b.top, TRUE);
  }
}

// One step of an arrow: up (+1) or down (-1).
void Step(HWND h, UpDownPtr d, int dir) {
  int current;
  // A valid number typed by the user replaces the stored position before the step is counted from
  // it.
  if (ReadBuddy(h, *d, &current)) d->pos = current;
  const int inc = static_cast<int>(d->accel.empty() ? 1 : std::max<UINT>(1, d->accel[0].nInc));
  NMUPDOWN nm{{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), UDN_DELTAPOS}, d->pos, dir * inc};
  HWND parent = ParentOf(h);
  // The parent may rewrite nm.iDelta during this call, so the move below uses that field and not
  // inc.
  if (parent && SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm))) return;
  if (!Alive(h)) return;
  // The arrows step toward upper (up) and lower (down), whichever way the range runs.
  long long next = static_cast<long long>(d->pos) + static_cast<long long>(nm.iDelta) * (d->upper >= d->lower ? 1 : -1);
  const int lo = std::min(d->lower, d->upper), hi = std::max(d->lower, d->upper);
  if (next < lo || next > hi) {
    // With 0 to 9 and UDS_WRAP, a step up from 9 lands on 0; without it the position stops at 9.
    if (StyleOf(h) & UDS_WRAP) next = next > hi ? lo : hi;
    else next = std::clamp<long long>(next, lo, hi);
  }
  // At the end of the range nothing is written and no scroll message goes out.
  if (next == d->pos) return;
  d->pos = static_cast<int>(next);
  WriteBuddy(h, *d);
  if (!Alive(h)) return;
  if (parent)
    SendMessageW(parent, Horizontal(h) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, d->pos),
                 reinterpret_cast<LPARAM>(h));
}

void EndScroll(HWND h, const UpDownData& d) {
  if (HWND parent = ParentOf(h))
    SendMessageW(parent, Horizontal(h) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, d.pos),
                 reinterpret_cast<LPARAM>(h));
}

// +1 for the point on the up (right) arrow, -1 on the down (left) one.
int ArrowAt(HWND h, POINT pt) {
  RECT c = ClientOf(h);
  if (Horizontal(h)) return pt.x >= c.right / 2 ? 1 : -1;
  return pt.y < c.bottom / 2 ? 1 : -1;
}

void Release(HWND h, UpDownData& d) {
  if (!d.held) return;
  // Cleared before the capture is released, so that a WM_CAPTURECHANGED caused by it finds nothing
  // held and does not send a second SB_ENDSCROLL.
  d.held = 0;
  KillTimer(h, kRepeatTimer);
  if (GetCapture() == h) ReleaseCapture();
  InvalidateRect(h, nullptr, TRUE);
  EndScroll(h, d);
}

}  // namespace

LRESULT UpDownProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) AttachData<UpDownData>(h);
  UpDownPtr d = DataOf<UpDownData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case WM_CREATE:
      // New children join the end of the sibling list, so the previous sibling is normally the
      // control created just before this one.
      if (StyleOf(h) & UDS_AUTOBUDDY) SetBuddy(h, *d, GetWindow(h, GW_HWNDPREV));
      return 0;
    case WM_DESTROY:
      SetBuddy(h, *d, nullptr);
      return 0;
    case UDM_SETRANGE:
      // The two halves are signed 16-bit values, upper in the low word; wider ranges need
      // UDM_SETRANGE32.
      d->upper = static_cast<short>(LOWORD(lp));
      d->lower = static_cast<short>(HIWORD(lp));
      return 0;
    case UDM_GETRANGE:
      return MAKELONG(static_cast<WORD>(d->upper), static_cast<WORD>(d->lower));
    case UDM_SETRANGE32:
      d->lower = static_cast<int>(wp);
      d->upper = static_cast<int>(lp);
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = d->lower;
      if (lp) *reinterpret_cast<int*>(lp) = d->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int old = d->pos;
      // An out-of-range position is clamped here, unlike buddy text, and the parent is not told.
      d->pos = Clamp(*d, m == UDM_SETPOS ? static_cast<short>(LOWORD(lp)) : static_cast<int>(lp));
      WriteBuddy(h, *d);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      int v;
      bool bad = false;
      // An error is reported only when the buddy's text should hold the position but does not
      // parse; the last good position is still returned.
      if (d->buddy && (StyleOf(h) & UDS_SETBUDDYINT)) {
        if (ReadBuddy(h, *d, &v)) d->pos = v;
        else bad = true;
      }
      if (m == UDM_GETPOS32) {
        if (lp) *reinterpret_cast<BOOL*>(lp) = bad;
        return d->pos;
      }
      return MAKELONG(static_cast<WORD>(d->pos), bad ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND old = d->buddy;
      SetBuddy(h, *d, reinterpret_cast<HWND>(wp));
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(d->buddy);
    case UDM_SETACCEL: {
      auto* a = reinterpret_cast<const UDACCEL*>(lp);
      if (!a || wp == 0) return FALSE;
      d->accel.assign(a, a + wp);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* out = reinterpret_cast<UDACCEL*>(lp);
      auto* n = reinterpret_cast<UINT*>(wp);
      if (n && out) std::copy_n(d->accel.begin(), std::min<size_t>(*n, d->accel.size()), out);
      // The full number of entries, even when fewer were copied.
      return static_cast<LRESULT>(d->accel.size());
    }
    case UDM_SETBASE: {
      // Zero can stand for failure because a stored base is 10 or 16.
      if (wp != 10 && wp != 16) return 0;
      UINT old = d->base;
      d->base = static_cast<UINT>(wp);
      return old;
    }
    case UDM_GETBASE:
      return d->base;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsWindowEnabled(h)) return 0;
      // The buddy edit takes the focus, so the value typed and the value spun are one.
      if (d->buddy && GetFocus() != d->buddy) SetFocus(d->buddy);
      if (!Alive(h)) return 0;
      d->held = ArrowAt(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      SetCapture(h);
      InvalidateRect(h, nullptr, TRUE);
      Step(h, d, d->held);
      // Step may have destroyed the window or ended the hold, and then no repeat may start.
      if (Alive(h) && d->held) SetTimer(h, kRepeatTimer, kFirstRepeat, nullptr);
      return 0;
    }
    case WM_TIMER:
      if (wp != kRepeatTimer || !d->held) return 0;
      // Replaces the longer first delay with the short one, and comes before Step because Step may
      // destroy the window.
      SetTimer(h, kRepeatTimer, kRepeat, nullptr);
      Step(h, d, d->held);
      return 0;
    case WM_LBUTTONUP:
      Release(h, *d);
      return 0;
    case WM_CAPTURECHANGED:
      if (d->held) {
        d->held = 0;
        KillTimer(h, kRepeatTimer);
        EndScroll(h, *d);
      }
      return 0;
    case WM_KEYDOWN:
      if ((StyleOf(h) & UDS_ARROWKEYS) && (wp == VK_UP || wp == VK_DOWN)) {
        UpDownKey(h, static_cast<UINT>(wp), true);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_KEYUP:
      if ((StyleOf(h) & UDS_ARROWKEYS) && (wp == VK_UP || wp == VK_DOWN)) {
        UpDownKey(h, static_cast<UINT>(wp), false);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintControl(h, WM_CTLCOLORSTATIC);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

HWND UpDownOfBuddy(HWND buddy) {
  Guard g = Lock();
  auto it = Buddies().find(buddy);
  // The map may still name a control that can no longer be found, so the handle is looked up
  // before use.
  if (it == Buddies().end() || !FindLocked(it->second)) return nullptr;
  Window* w = FindLocked(it->second);
  return (w->style & UDS_ARROWKEYS) ? it->second : nullptr;
}

void UpDownKey(HWND h, UINT vk, bool down) {
  UpDownPtr d = DataOf<UpDownData>(h);
  if (!d || !IsWindowEnabled(h)) return;
  if (down) {
    // Auto-repeated key presses each make a step, but the release ends them with a single
    // SB_ENDSCROLL.
    d->keyHeld = true;
    Step(h, d, vk == VK_UP ? 1 : -1);
  } else if (d->keyHeld) {
    d->keyHeld = false;
    EndScroll(h, *d);
  }
}

}  // namespace kl::ui
