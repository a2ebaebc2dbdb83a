// The one input queue and what it turns into: pointer events become hit tests and
// mouse messages (with mouse activation and capture), keys and characters go to the
// focus window of the foreground thread; context-help mode turns the next click into
// WM_HELP for the control under it. Focus, activation, capture and the key state.
#include <algorithm>

#include "dialog_internal.h"
#include "klwin/process.h"

namespace kl::ui {
namespace {

// Turns raw input into window messages, one event at a time and in order. The KLUiInput functions
// append events to one shared queue and wake the threads; TakeInputLocked then looks at the front
// event, finds its target window and builds a message if that window belongs to the calling
// thread, or else wakes the owning thread. Focus, active window and capture are kept per thread
// queue, while the foreground window, which decides whose focus gets the keys, is shared. Window
// procedures may re-enter this code, so the lock is released around Send and window handles are
// looked up again afterwards.
bool InputBusy = false;  // a thread is turning the front event into a message (guarded by the mutex)
POINT QueuedCursor{};    // where the queued pointer events leave the pointer

bool IsDown(const BYTE* keys, int vk) { return (keys[vk] & 0x80) != 0; }

// 0x80 means down, and bit 1 flips on each change from up to down, so a held key that repeats does
// not flip it. From 0x00 a press gives 0x81, a repeat leaves 0x81, the release gives 0x01 and the
// next press 0x80.
void SetKey(BYTE* keys, int vk, bool down) {
  if (down) {
    if (!(keys[vk] & 0x80)) keys[vk] ^= 1;
    keys[vk] |= 0x80;
  } else {
    keys[vk] &= static_cast<BYTE>(~0x80);
  }
}

// The side keys follow their generic key and the other way round.
void SetKeyWithSides(BYTE* keys, UINT vk, bool down) {
  SetKey(keys, static_cast<int>(vk), down);
  // A generic code is booked as the left side key as well. SetKey is called directly, so the two
  // directions do not chase each other.
  switch (vk) {
    case VK_SHIFT: SetKey(keys, VK_LSHIFT, down); break;
    case VK_CONTROL: SetKey(keys, VK_LCONTROL, down); break;
    case VK_MENU: SetKey(keys, VK_LMENU, down); break;
    case VK_LSHIFT: case VK_RSHIFT: SetKey(keys, VK_SHIFT, down); break;
    case VK_LCONTROL: case VK_RCONTROL: SetKey(keys, VK_CONTROL, down); break;
    case VK_LMENU: case VK_RMENU: SetKey(keys, VK_MENU, down); break;
    default: break;
  }
}

WPARAM MouseKeys(const BYTE* keys) {
  WPARAM k = 0;
  if (IsDown(keys, VK_LBUTTON)) k |= MK_LBUTTON;
  if (IsDown(keys, VK_RBUTTON)) k |= MK_RBUTTON;
  if (IsDown(keys, VK_SHIFT)) k |= MK_SHIFT;
  if (IsDown(keys, VK_CONTROL)) k |= MK_CONTROL;
  return k;
}

// min and max both 0 mean no range; otherwise both ends are included. A null filter accepts any
// window.
bool Matches(HWND h, UINT m, HWND filter, UINT min, UINT max) {
  if (!(min == 0 && max == 0) && (m < min || m > max)) return false;
  if (!filter) return true;
  return h == filter || IsDescendantLocked(filter, h);
}

// The window under pt inside w (w itself when no child takes the point), or NULL
// when w answers HTTRANSPARENT.
HWND HitIn(HWND h, POINT pt, int* hit) {
  // The children are copied because the lock is released before they are tried, and their
  // WM_NCHITTEST handlers may change the real list.
  std::vector<HWND> kids;
  bool inClient;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w || !(w->style & WS_VISIBLE)) return nullptr;
    RECT r = ScreenRectLocked(*w);
    if (!PtInRect(&r, pt)) return nullptr;
    if (w->style & WS_DISABLED) {
      if (w->style & WS_CHILD) return nullptr;  // never reached: the parent stops at a disabled child
      *hit = HTERROR;
      return h;
    }
    RECT c = ClientRectLocked(*w);
    POINT o = ClientOriginLocked(*w);
    OffsetRect(&c, o.x, o.y);
    inClient = PtInRect(&c, pt);
    // Outside the client area no child is tried, so a point on the frame belongs to w itself.
    if (inClient) kids = w->children;
  }
  // The list runs from the topmost child down, so the first that accepts the point wins.
  for (HWND k : kids) {
    bool disabledHere = false;
    {
      Guard g = Lock();
      Window* c = FindLocked(k);
      // Looked up afresh: an earlier child's handler may have destroyed this one.
      if (!c || !(c->style & WS_VISIBLE)) continue;
      RECT r = ScreenRectLocked(*c);
      if (!PtInRect(&r, pt)) continue;
      disabledHere = (c->style & WS_DISABLED) != 0;
    }
    // Stops rather than goes on, so siblings beneath a disabled control do not get the point
    // either.
    if (disabledHere) break;  // a disabled control passes the pointer to its parent
    if (HWND r = HitIn(k, pt, hit)) return r;
  }
  // The casts keep the low 16 bits, so a negative coordinate survives: -5 travels as 0xFFFB and
  // GET_X_LPARAM reads it back as -5.
  LRESULT code = Send(h, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
  // Returning NULL lets the caller's loop try the next window beneath.
  if (code == HTTRANSPARENT) return nullptr;
  *hit = static_cast<int>(code);
  return h;
}

// Searches the queues of all threads, so a capture set by one thread also steers pointer events
// another thread is looking at. A handle whose window is gone is passed over.
HWND CaptureLocked() {
  for (auto& [id, q] : S().queues)
    if (q->capture && FindLocked(q->capture)) return q->capture;
  return nullptr;
}

// The deepest child under a screen point, hidden-transparent statics and disabled
// controls included (context help names any control).
HWND DeepestChildLocked(HWND h, POINT pt) {
  // Goes down by rectangles alone and sends no WM_NCHITTEST, which lets it run with the lock held
  // throughout.
  for (;;) {
    Window* w = FindLocked(h);
    if (!w) return h;
    HWND next = nullptr;
    for (HWND k : w->children) {
      Window* c = FindLocked(k);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      RECT r = ScreenRectLocked(*c);
      if (PtInRect(&r, pt)) {
        next = k;
        break;
      }
    }
    if (!next) return h;
    h = next;
  }
}

UINT MouseMessage(UINT action, bool client, bool dblclks) {
  switch (action) {
    case KLUI_POINTER_MOVE: return client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
    case KLUI_POINTER_LDOWN: return client ? WM_LBUTTONDOWN : WM_NCLBUTTONDOWN;
    case KLUI_POINTER_LDOUBLE:
      // Without CS_DBLCLKS the second press is an ordinary button-down.
      return client ? (dblclks ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : (dblclks ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN);
    case KLUI_POINTER_LUP: return client ? WM_LBUTTONUP : WM_NCLBUTTONUP;
    case KLUI_POINTER_RDOWN: return client ? WM_RBUTTONDOWN : WM_NCRBUTTONDOWN;
    default: return client ? WM_RBUTTONUP : WM_NCRBUTTONUP;
  }
}

void NoteButtons(BYTE* keys, UINT action) {
  if (action == KLUI_POINTER_LDOWN || action == KLUI_POINTER_LDOUBLE) SetKey(keys, VK_LBUTTON, true);
  if (action == KLUI_POINTER_LUP) SetKey(keys, VK_LBUTTON, false);
  if (action == KLUI_POINTER_RDOWN) SetKey(keys, VK_RBUTTON, true);
  if (action == KLUI_POINTER_RUP) SetKey(keys, VK_RBUTTON, false);
}

bool Enqueue(const Input& in) {
  Guard g = Lock();
  State& s = S();
  s.input.push_back(in);
  // The receiving thread is worked out only when the event reaches the front, so everyone is woken
  // to look.
  WakeAllLocked();
  return true;
}

}  // namespace

// Call it without the lock held: HitIn takes the lock itself and sends messages. When no window
// takes the point, *hit stays HTNOWHERE, because HitIn sets it only along with a window.
HWND HitTest(POINT pt, int* hit) {
  std::vector<HWND> tops;
  {
    Guard g = Lock();
    tops = FindLocked(S().desktop)->children;
  }
  *hit = HTNOWHERE;
  for (HWND t : tops)
    if (HWND r = HitIn(t, pt, hit)) return r;
  return nullptr;
}

// Updates the thread's own key table from a key message. TakeInputLocked books key events in the
// shared asyncKeys only, so the table behind GetKeyState moves here.
void NoteKeyMessageLocked(Queue& q, const MSG& m) {
  const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP)
    SetKeyWithSides(q.keys, static_cast<UINT>(m.wParam & 0xFF), down);
}

// Returns true with *out filled when the front event makes a message for this thread. False means
// an empty or busy queue, an event for another thread, or one the filter refuses; such an event
// stays in front and holds back those behind it. The lock is held on entry and on return but may
// be released in between. With take false the matching event stays queued, though events that make
// no message are consumed even then.
bool TakeInputLocked(Guard& g, Queue& q, HWND filter, UINT min, UINT max, bool take, MSG* out) {
  State& s = S();
  while (!s.input.empty() && !InputBusy) {
    // A copy, since the event is still needed after pop_front.
    const Input ev = s.input.front();
    const DWORD now = GetTickCount();
    if (ev.kind == Input::Pointer) {
      const POINT pt{ev.x, ev.y};
      // A capture skips the hit test: hit stays HTCLIENT, so the window gets client messages even
      // for points outside it.
      HWND target = CaptureLocked();
      int hit = HTCLIENT;
      if (q.helpMode && ev.action == KLUI_POINTER_LDOWN) target = q.helpMode;
      if (!target) {
        // Keeps other threads, and a nested message loop inside a WM_NCHITTEST handler, from
        // taking the same front event while the lock is released.
        InputBusy = true;
        g.unlock();
        target = HitTest(pt, &hit);
        g.lock();
        InputBusy = false;
        if (s.input.empty()) return false;
      }
      Window* w = FindLocked(target);
      // A move over a disabled window is not dropped: it goes on as WM_NCMOUSEMOVE carrying
      // HTERROR.
      if (!w || (hit == HTERROR && ev.action != KLUI_POINTER_MOVE) || hit == HTNOWHERE) {
        // Nothing there, or a window disabled by a modal one: the event is dropped.
        s.cursor = pt;
        // Dropped events still count for the button state, or a button released over nothing would
        // seem held.
        NoteButtons(s.asyncKeys, ev.action);
        s.input.pop_front();
        continue;
      }
      if (w->thread != q.thread) {
        // The event stays in front for its owner to take; it is discarded only when that thread
        // has no queue.
        if (Queue* other = QueueOfLocked(w->thread)) WakeLocked(*other);
        else s.input.pop_front();
        return false;
      }
      if (q.helpMode && ev.action == KLUI_POINTER_LDOWN) {
        // Context help: the click asks for help on the control under it.
        s.input.pop_front();
        HWND mode = q.helpMode;
        HWND item = DeepestChildLocked(mode, pt);
        // Help mode, capture and eatLUp are settled before WM_HELP is sent, so a handler that runs
        // a message loop finds context help already over. eatLUp makes the release of this same
        // click vanish too.
        q.helpMode = nullptr;
        if (q.capture == mode) q.capture = nullptr;
        q.eatLUp = true;
        Window* iw = FindLocked(item);
        HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, iw ? static_cast<int>(iw->id) : 0, item, 0, pt};
        g.unlock();
        Send(item, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        g.lock();
        continue;
      }
      if (q.eatLUp && ev.action == KLUI_POINTER_LUP) {
        q.eatLUp = false;
        s.input.pop_front();
        s.cursor = pt;
        NoteButtons(s.asyncKeys, ev.action);
        continue;
      }
      const bool client = hit == HTCLIENT;
      const UINT message = MouseMessage(ev.action, client, (w->cls->style & CS_DBLCLKS) != 0);
      POINT cpt = pt;
      POINT o = ClientOriginLocked(*w);
      cpt.x -= o.x;
      cpt.y -= o.y;
      // Checked before anything is popped, so a refused event remains for a later call with
      // another filter.
      if (!Matches(target, message, filter, min, max)) return false;
      // Client messages carry the keys and the client point, the others the hit and the screen point.
      auto made = [&] {
        return MSG{target, message, client ? MouseKeys(q.keys) : static_cast<WPARAM>(hit),
                   client ? MAKELPARAM(static_cast<WORD>(cpt.x), static_cast<WORD>(cpt.y))
                          : MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)),
                   now, pt};
      };
      if (!take) {
        *out = made();
        return true;
      }
      s.input.pop_front();
      s.cursor = pt;
      NoteButtons(s.asyncKeys, ev.action);
      // Done before made() runs, so a taken WM_LBUTTONDOWN already carries MK_LBUTTON and a
      // WM_LBUTTONUP no longer does.
      NoteButtons(q.keys, ev.action);
      // Shift and Control come from the shared table, so they are right even in a thread that did
      // not get the key messages.
      q.keys[VK_SHIFT] = s.asyncKeys[VK_SHIFT];
      q.keys[VK_CONTROL] = s.asyncKeys[VK_CONTROL];
      const bool press = ev.action == KLUI_POINTER_LDOWN || ev.action == KLUI_POINTER_LDOUBLE ||
                         ev.action == KLUI_POINTER_RDOWN;
      if (press && !CaptureLocked()) {
        // Mouse activation of the top-level window clicked.
        HWND top = TopLevelLocked(target);
        if (top && top != q.active) {
          g.unlock();
          // The target chooses: MA_NOACTIVATE delivers the press without activating,
          // MA_ACTIVATEANDEAT activates and swallows it, MA_NOACTIVATEANDEAT does neither.
          LRESULT ma = Send(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(hit, message));
          if (ma != MA_NOACTIVATE && ma != MA_NOACTIVATEANDEAT) SetActiveInternal(top, true);
          g.lock();
          if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) continue;
          // The handlers may have destroyed the target; the press is then lost and the next event
          // is tried.
          if (!FindLocked(target)) continue;
        }
      }
      *out = made();
      return true;
    }
    // Keys and characters go to the focus window of the foreground thread.
    HWND target = nullptr;
    if (Window* fg = FindLocked(s.foreground)) {
      // A foreground thread with no focus window gives its keys to its active window.
      if (Queue* fq = QueueOfLocked(fg->thread)) target = fq->focus && FindLocked(fq->focus) ? fq->focus : fq->active;
    }
    // With no usable foreground window, the calling thread's own focus or active window takes the
    // key.
    if (!target) target = q.focus ? q.focus : q.active;
    Window* w = FindLocked(target);
    if (!w) {
      if (ev.kind == Input::Key) SetKeyWithSides(s.asyncKeys, ev.vk, ev.action != 0);
      s.input.pop_front();
      continue;
    }
    if (w->thread != q.thread) {
      if (Queue* other = QueueOfLocked(w->thread)) WakeLocked(*other);
      else s.input.pop_front();
      return false;
    }
    if (ev.kind == Input::Key && q.helpMode && ev.vk == VK_ESCAPE) {
      // Escape leaves context help.
      if (q.capture == q.helpMode) q.capture = nullptr;
      q.helpMode = nullptr;
      s.input.pop_front();
      continue;
    }
    MSG m{};
    if (ev.kind == Input::Char) {
      m = MSG{target, WM_CHAR, ev.ch, 1, now, s.cursor};
    } else {
      // The Alt key itself counts, since its press is not in asyncKeys yet. Alt with Ctrl makes
      // ordinary key messages, not the WM_SYS ones.
      const bool alt = IsDown(s.asyncKeys, VK_MENU) || ev.vk == VK_MENU;
      const bool ctrl = IsDown(s.asyncKeys, VK_CONTROL);
      const bool down = ev.action != 0;
      const bool sys = alt && !ctrl;
      // Bit 0 is a repeat count of 1, bit 29 Alt, bit 30 whether the key was down before, bit 31 a
      // release. A first press gives 1, a repeat 0x40000001 and the release 0xC0000001. Bit 30
      // relies on asyncKeys being updated only later, when the event is taken.
      LPARAM lp = 1 | (IsDown(s.asyncKeys, static_cast<int>(ev.vk)) ? (1 << 30) : 0) |
                  (down ? 0 : static_cast<LPARAM>(1u << 31)) | (alt ? (1 << 29) : 0);
      m = MSG{target, static_cast<UINT>(sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP)), ev.vk, lp, now,
              s.cursor};
    }
    if (!Matches(target, m.message, filter, min, max)) return false;
    if (take) {
      s.input.pop_front();
      if (ev.kind == Input::Key) SetKeyWithSides(s.asyncKeys, ev.vk, ev.action != 0);
    }
    *out = m;
    return true;
  }
  return false;
}

// Clears the handle in each queue without sending messages. The shared foreground handle is left
// alone; GetForegroundWindow and TakeInputLocked look it up before using it.
void RemoveWindowFromFocusLocked(HWND h) {
  for (auto& [id, q] : S().queues) {
    if (q->focus == h) q->focus = nullptr;
    if (q->active == h) q->active = nullptr;
    if (q->capture == h) q->capture = nullptr;
    if (q->helpMode == h) q->helpMode = nullptr;
  }
}

// Makes the top-level window of h active for the calling thread, or none when h is null, and
// returns the one active before. The old window is told first, then state and stacking change,
// then the new window is told. A window of another thread is refused.
HWND SetActiveInternal(HWND h, bool click) {
  Guard g = Lock();
  State& s = S();
  QueuePtr q = MyQueueLocked();
  if (h) {
    h = TopLevelLocked(h);
    Window* w = FindLocked(h);
    if (!w || w->thread != q->thread) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  }
  HWND old = q->active;
  if (old && !FindLocked(old)) old = nullptr;
  if (h == old) {
    // Already active: it only claims the foreground, and no messages are sent.
    if (h) s.foreground = h;
    return old;
  }
  g.unlock();
  if (old) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(h));
  }
  g.lock();
  // The old window's handlers may have destroyed h; the thread then ends up with no active window.
  if (h && !FindLocked(h)) h = nullptr;
  q->active = h;
  if (h) {
    s.foreground = h;
    // The window comes to the top, its owned windows above it.
    auto& tops = FindLocked(s.desktop)->children;
    tops.erase(std::remove(tops.begin(), tops.end(), h), tops.end());
    tops.insert(tops.begin(), h);
    std::vector<HWND> owned;
    for (HWND t : tops)
      if (Window* o = FindLocked(t); o && o->owner == h) owned.push_back(t);
    // Inserted in reverse so that owned windows keep their order: for A above B, B goes to the
    // front first and then A, giving A, B, h.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
      tops.erase(std::remove(tops.begin(), tops.end(), *it), tops.end());
      tops.insert(tops.begin(), *it);
    }
  } else if (s.foreground == old) {
    // Cleared only if it was this thread's window, so another thread's foreground window is kept.
    s.foreground = nullptr;
  }
  g.unlock();
  if (h) {
    Send(h, WM_NCACTIVATE, TRUE, 0);
    Send(h, WM_ACTIVATE, MAKEWPARAM(click ? WA_CLICKACTIVE : WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
  } else {
    // Without an active window the thread has no focus either.
    SetFocusInternal(nullptr);
  }
  return old;
}

HWND SetFocusInternal(HWND h) {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  if (h) {
    Window* w = FindLocked(h);
    if (!w) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    if (w->thread != q->thread) return Fail<HWND>(ERROR_ACCESS_DENIED, nullptr);
    if (h == q->focus) return h;
    HWND top = TopLevelLocked(h);
    if (top != q->active) {
      g.unlock();
      // The focus belongs inside the active window, so its top-level window is activated first.
      // Handlers run here and may destroy h.
      SetActiveInternal(top, false);
      g.lock();
      if (!FindLocked(h)) return nullptr;
    }
  }
  HWND old = q->focus;
  if (old && !FindLocked(old)) old = nullptr;
  // A WM_ACTIVATE handler may have given h the focus already; nothing is sent twice.
  if (old == h) return old;
  g.unlock();
  // Sent while q->focus still names the old window; the change follows once h is known to exist
  // still.
  if (old) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  g.lock();
  if (h && !FindLocked(h)) h = nullptr;
  q->focus = h;
  g.unlock();
  if (h) {
    Send(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    // A WM_SETFOCUS handler may have moved the focus or destroyed h, and then the dialog is not
    // told.
    if (IsWindow(h) && GetFocus() == h) DialogFocusMoved(h);
  }
  return old;
}

void ReleaseCaptureInternal() {
  HWND old;
  {
    Guard g = Lock();
    QueuePtr q = MyQueueLocked();
    old = q->capture;
    // Cleared before the message goes out, so a WM_CAPTURECHANGED handler already sees no capture.
    q->capture = nullptr;
  }
  if (old) Send(old, WM_CAPTURECHANGED, 0, 0);
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI BOOL KLUiInputPointer(LONG x, LONG y, UINT action) noexcept try {
  if (action > KLUI_POINTER_LDOUBLE) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  {
    Guard g = Lock();
    // A button event away from where the queue leaves the pointer gets a move in front: after (10,
    // 10), a press at (50, 20) queues a move to (50, 20) and then the press.
    if (action != KLUI_POINTER_MOVE && (QueuedCursor.x != x || QueuedCursor.y != y)) {
      Input move{Input::Pointer};
      move.x = x;
      move.y = y;
      move.action = KLUI_POINTER_MOVE;
      S().input.push_back(move);
    }
    QueuedCursor = POINT{x, y};
  }
  Input in{Input::Pointer};
  in.x = x;
  in.y = y;
  in.action = action;
  return Enqueue(in);
} KL_CATCH(FALSE)

KLAPI BOOL KLUiInputKey(UINT vk, BOOL down) noexcept try {
  if (vk == 0 || vk > 0xFE) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Input in{Input::Key};
  in.vk = vk;
  in.action = down ? 1 : 0;
  return Enqueue(in);
} KL_CATCH(FALSE)

KLAPI BOOL KLUiInputChar(WCHAR ch) noexcept try {
  Input in{Input::Char};
  in.ch = ch;
  return Enqueue(in);
} KL_CATCH(FALSE)

KLAPI DWORD KLUiPendingInput(void) noexcept try {
  Guard g = Lock();
  return static_cast<DWORD>(S().input.size());
} KL_CATCH(0)

KLAPI HWND SetFocus(HWND h) noexcept try {
  // NULL may simply mean that nothing had the focus, so the error is cleared for callers to tell
  // that from a failure.
  SetLastError(0);
  return SetFocusInternal(h);
} KL_CATCH(nullptr)

KLAPI HWND GetFocus(void) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  return FindLocked(q->focus) ? q->focus : nullptr;
} KL_CATCH(nullptr)

KLAPI HWND SetActiveWindow(HWND h) noexcept try { return SetActiveInternal(h, false); } KL_CATCH(nullptr)

KLAPI HWND GetActiveWindow(void) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  return FindLocked(q->active) ? q->active : nullptr;
} KL_CATCH(nullptr)

KLAPI BOOL SetForegroundWindow(HWND h) noexcept try {
  if (!IsWindow(h)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    // SetActiveInternal refuses windows of other threads, so here only the foreground is set and
    // no activation messages are sent.
    if (w->thread != GetCurrentThreadId()) {
      S().foreground = TopLevelLocked(h);
      return TRUE;
    }
  }
  SetActiveInternal(h, false);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HWND GetForegroundWindow(void) noexcept try {
  Guard g = Lock();
  return FindLocked(S().foreground) ? S().foreground : nullptr;
} KL_CATCH(nullptr)

KLAPI HWND SetCapture(HWND h) noexcept try {
  HWND old;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    QueuePtr q = MyQueueLocked();
    if (w->thread != q->thread) return kl::Fail<HWND>(ERROR_ACCESS_DENIED, nullptr);
    old = q->capture;
    q->capture = h;
  }
  // Sent after the capture has changed, and not when a window captures again what it already has.
  if (old && old != h) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
} KL_CATCH(nullptr)

KLAPI BOOL ReleaseCapture(void) noexcept try {
  ReleaseCaptureInternal();
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HWND GetCapture(void) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  return FindLocked(q->capture) ? q->capture : nullptr;
} KL_CATCH(nullptr)

KLAPI SHORT GetKeyState(int vk) noexcept try {
  Guard g = Lock();
  BYTE k = MyQueueLocked()->keys[vk & 0xFF];
  // A down key makes the result negative and the low bit is the toggle: 0x81 in the table returns
  // 0x8001.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
} KL_CATCH(0)

KLAPI SHORT GetAsyncKeyState(int vk) noexcept try {
  Guard g = Lock();
  // Moves on when events are taken from the queue, not when they are put in, and reports no toggle
  // bit.
  return static_cast<SHORT>((S().asyncKeys[vk & 0xFF] & 0x80) ? 0x8000 : 0);
} KL_CATCH(0)
