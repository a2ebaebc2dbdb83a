// Message queues, one per thread: sending (at once on the window's own thread,
// through the owner's queue from another thread), posting, the take loop of
// GetMessage/PeekMessage in Windows' order, WM_QUIT, timers on the platform clock,
// WH_GETMESSAGE hooks, dispatching and translating, and the user's turn when a loop
// finds its queue idle.
#include <algorithm>
#include <chrono>

#include "klcore/time.h"
#include "klwin/codepage.h"
#include "klwin/process.h"
#include "ui.h"

namespace kl::ui {
namespace {

// Each thread gets its own Queue on first use, and one global lock guards the queues together with
// the windows, hooks and input they share. Send and the post functions append to the owning
// thread's queue and notify its condition variable, TakeMessage turns queue state into one MSG,
// and Dispatch hands that MSG to the window procedure. Functions ending in Locked expect the
// caller to hold the lock already. The lock is released before a window procedure, hook, timer
// callback or the user's idle callback runs, since these may call back in, so window data is
// copied beforehand and looked up again afterwards.
constexpr DWORD kErrorInvalidThreadId = 1444;

// Marks the thread's queue dead when the thread ends: what it was sent is answered 0.
struct QueueHolder {
  QueuePtr q;
  ~QueueHolder() {
    if (!q) return;
    Guard g = Lock();
    q->dead = true;
    // Senders sleep in Send until done is set, so each must be marked and woken here or it would
    // wait for ever on a thread that has ended.
    for (auto& s : q->sent) {
      s->done = true;
      if (s->wake) s->wake->notify_all();
    }
    q->sent.clear();
    // The holder's own reference keeps the Queue alive while its map entry goes; a later
    // QueueOfLocked for this thread id finds nothing.
    S().queues.erase(q->thread);
  }
};
thread_local QueueHolder tQueue;

// On a virtual clock TakeMessage sleeps without a timer deadline, so this wake is what makes
// sleeping loops look at their timers again.
void ClockMoved() {
  Guard g = Lock();
  WakeAllLocked();
}

// Only 0 and 0 together mean no filter; min 0 with max 5 is a real range that lets 0 to 5 through.
bool InRange(UINT m, UINT min, UINT max) { return (min == 0 && max == 0) || (m >= min && m <= max); }

bool WindowMatchesLocked(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  // A filter of -1 picks only messages that belong to no window, such as those from
  // PostThreadMessageW.
  if (filter == reinterpret_cast<HWND>(-1)) return msgHwnd == nullptr;
  return msgHwnd == filter || IsDescendantLocked(filter, msgHwnd);
}

// Handles one message sent to this thread from another; false when none waits.
bool ProcessSentLocked(Guard& g, Queue& q) {
  if (q.sent.empty()) return false;
  std::shared_ptr<Sent> s = q.sent.front();
  // Taken off before the lock is dropped, so a nested get or send inside the window procedure
  // cannot handle the same message twice.
  q.sent.pop_front();
  Window* w = FindLocked(s->hwnd);
  if (w) {
    // Copied while locked, because the window may be destroyed once the lock is released.
    WNDPROC proc = w->proc;
    bool pa = w->ansi;
    g.unlock();
    LRESULT r = CallProc(proc, pa, s->hwnd, s->msg, s->wp, s->lp, s->ansi);
    g.lock();
    s->result = r;
  }
  // Set even when the window no longer exists, so the sender is released with the result left
  // untouched.
  s->done = true;
  if (s->wake) s->wake->notify_all();
  return true;
}

// The signed difference keeps the order right when the tick count wraps: due 5 and now 0xFFFFFFFB
// differ by 10, so the timer is not yet due. This holds only for delays below 2^31 ms, which
// SetTimer's clamp ensures.
bool TimerDue(const Timer& t, DWORD now) { return static_cast<int32_t>(t.due - now) <= 0; }

// The hooks that run for this thread's get calls, newest first.
std::vector<std::shared_ptr<Hook>> HooksFor(DWORD thread) {
  // The shared pointers are copied under the lock so that callers can run hook procedures without
  // it, and a hook unhooked meanwhile stays alive until the copy goes. A hook with thread 0
  // applies to every thread.
  Guard g = Lock();
  std::vector<std::shared_ptr<Hook>> out;
  for (auto it = S().hooks.rbegin(); it != S().hooks.rend(); ++it)
    if (!(*it)->removed && ((*it)->thread == 0 || (*it)->thread == thread)) out.push_back(*it);
  return out;
}

void RunGetMessageHooks(UINT remove, MSG* msg) {
  auto hooks = HooksFor(GetCurrentThreadId());
  // Only the newest hook is called; older ones run only if it passes the call on through
  // CallNextHookEx. The hook gets the MSG itself, so its changes reach the caller of the get
  // function.
  if (!hooks.empty()) hooks.front()->proc(HC_ACTION, remove & PM_REMOVE, reinterpret_cast<LPARAM>(msg));
}

// The character a key types, from the thread's key state at its press (a US layout).
WCHAR CharOfKey(const Queue& q, UINT vk) {
  // Bit 0x80 of a key state means held down, bit 1 means toggled on, which is what counts for Caps
  // Lock.
  const bool shift = (q.keys[VK_SHIFT] & 0x80) != 0, ctrl = (q.keys[VK_CONTROL] & 0x80) != 0;
  const bool caps = (q.keys[VK_CAPITAL] & 1) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives control codes 1 to 26: Ctrl+C is 67 - 65 + 1 = 3.
    if (ctrl) return static_cast<WCHAR>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other: with both on, Q (81) becomes 81 - 65 + 97 = 113, a
    // small q.
    return static_cast<WCHAR>((shift != caps) ? vk : vk - 'A' + 'a');
  }
  // Ctrl with any other key types nothing; the 0 makes TranslateMessage post no character.
  if (ctrl) return 0;
  // The string is indexed by digit, starting at 0, so Shift+2 gives the character at index 2, an
  // @.
  if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<WCHAR>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<WCHAR>('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 8;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 27;
    case VK_OEM_MINUS: return shift ? u'_' : u'-';
    case VK_OEM_PLUS: return shift ? u'+' : u'=';
    case VK_OEM_COMMA: return shift ? u'<' : u',';
    case VK_OEM_PERIOD: return shift ? u'>' : u'.';
    case VK_SUBTRACT: return u'-';
    case VK_ADD: return u'+';
    case VK_MULTIPLY: return u'*';
    case VK_DIVIDE: return u'/';
    case VK_DECIMAL: return u'.';
    default: return 0;
  }
}

// The ANSI form of a WM_CHAR a get call of the A functions returns.
void CharToAnsi(MSG* m) {
  // Codes below 0x80 are left as they are; only higher ones go through the code page.
  if ((m->message != WM_CHAR && m->message != WM_SYSCHAR) || m->wParam < 0x80) return;
  WCHAR w = static_cast<WCHAR>(m->wParam);
  std::string a = WideToAnsi(&w, 1);
  // Only the first byte is kept. The BYTE cast stops a negative char such as 0xE9 from being
  // sign-extended into a huge wParam.
  m->wParam = a.empty() ? '?' : static_cast<BYTE>(a[0]);
}

}  // namespace

QueuePtr MyQueueLocked() {
  if (tQueue.q) return tQueue.q;
  // A plain flag is enough because callers hold the lock; the clock listener is registered once
  // for the process, not once per thread.
  static bool listening = false;
  if (!listening) {
    listening = true;
    AddClockListener(ClockMoved);
  }
  auto q = std::make_shared<Queue>();
  q->thread = GetCurrentThreadId();
  S().queues[q->thread] = q;
  tQueue.q = q;
  return q;
}

Queue* QueueOfLocked(DWORD thread) {
  auto it = S().queues.find(thread);
  // The raw pointer is good only while the lock is held, since the owning thread may end and drop
  // its queue afterwards.
  return it == S().queues.end() || it->second->dead ? nullptr : it->second.get();
}

void WakeLocked(Queue& q) { q.cv.notify_all(); }

void WakeAllLocked() {
  for (auto& [id, q] : S().queues) q->cv.notify_all();
}

LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool ansi) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) {
    Fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The window's own thread calls the procedure directly, ahead of anything waiting in its queue.
  if (w->thread == GetCurrentThreadId()) {
    WNDPROC proc = w->proc;
    bool pa = w->ansi;
    g.unlock();
    return CallProc(proc, pa, h, msg, wp, lp, ansi);
  }
  Queue* target = QueueOfLocked(w->thread);
  if (!target) return 0;
  QueuePtr me = MyQueueLocked();
  auto s = std::make_shared<Sent>();
  s->hwnd = h;
  s->msg = msg;
  s->wp = wp;
  s->lp = lp;
  s->ansi = ansi;
  // The receiver signals this thread's condition variable; the local reference in me keeps it
  // alive while Send waits.
  s->wake = &me->cv;
  target->sent.push_back(s);
  target->cv.notify_all();
  // Messages sent to this thread are handled while it waits; otherwise two threads sending to each
  // other would both block for ever. After handling one, done is tested again before sleeping,
  // because the lock was released meanwhile and the answer may have come.
  while (!s->done) {
    if (ProcessSentLocked(g, *me)) continue;
    me->cv.wait(g);
  }
  return s->result;
}

bool PostLocked(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  State& s = S();
  Queue* q;
  if (!h) {
    // Without a window the message goes to the calling thread's own queue.
    q = MyQueueLocked().get();
  } else {
    Window* w = FindLocked(h);
    if (!w) return Fail<bool>(ERROR_INVALID_WINDOW_HANDLE, false);
    q = QueueOfLocked(w->thread);
    if (!q) return Fail<bool>(ERROR_INVALID_WINDOW_HANDLE, false);
  }
  // Time and cursor position are recorded at posting, so a message taken late still reports when
  // and where it arose.
  q->posted.push_back(MSG{h, msg, wp, lp, GetTickCount(), s.cursor});
  q->cv.notify_all();
  return true;
}

// Only messages for exactly this window go; those of its children stay. Sent messages are left
// alone, as ProcessSentLocked looks their window up itself.
void DropMessagesForLocked(HWND h) {
  for (auto& [id, q] : S().queues) {
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [h](const MSG& m) { return m.hwnd == h; }), p.end());
  }
}

void KillTimersOfLocked(HWND h) {
  for (auto& [id, q] : S().queues) {
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }), t.end());
  }
}

// The callback is copied under the lock and called without it. haveUser lets the caller tell a
// missing user from one that is there but had nothing to do.
bool AskUser(HWND modal, bool* haveUser) {
  KLUI_USER u;
  {
    Guard g = Lock();
    u = S().user;
  }
  *haveUser = u.pfnIdle != nullptr;
  return u.pfnIdle && u.pfnIdle(u.pContext, modal);
}

// Returns 1 for a message, 0 for WM_QUIT, and -1 when nothing matches and wait is false. Each pass
// tries the sources in a fixed order and restarts from the top after any step that may have
// changed the queue.
int TakeMessage(MSG* out, HWND filter, UINT min, UINT max, UINT remove, bool wait) {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  const bool take = (remove & PM_REMOVE) != 0;
  for (;;) {
    // Sent messages are answered first, whatever the filter says, so even a peek that finds
    // nothing releases waiting senders.
    while (ProcessSentLocked(g, *q)) {
    }
    SyncWindowDirectoryLocked();
    MSG m{};
    bool found = false;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (WindowMatchesLocked(it->hwnd, filter) && InRange(it->message, min, max)) {
        m = *it;
        if (take) q->posted.erase(it);
        found = true;
        break;
      }
    }
    if (!found && TakeInputLocked(g, *q, filter, min, max, take, &m)) found = true;
    if (found) {
      if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) NoteKeyMessageLocked(*q, m);
      q->msgTime = m.time;
      q->msgPos = m.pt;
      g.unlock();
      RunGetMessageHooks(remove, &m);
      *out = m;
      // Tested after the hooks, so a WM_QUIT that was posted by hand or put there by a hook also
      // gives 0.
      return m.message == WM_QUIT ? 0 : 1;
    }
    // Something sent since the drain above goes ahead of the lower-ranked sources below.
    if (!q->sent.empty()) continue;
    const DWORD now = GetTickCount();
    // The quit flag ignores the filter and yields to matching posted messages and input: after
    // PostQuitMessage(3) and a posted WM_USER, WM_USER comes first, then WM_QUIT with wParam 3.
    // Without PM_REMOVE the flag stays set.
    if (q->quit) {
      if (take) q->quit = false;
      m = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, now, S().cursor};
      g.unlock();
      RunGetMessageHooks(remove, &m);
      *out = m;
      return 0;
    }
    if (InRange(WM_PAINT, min, max)) {
      if (HWND p = PaintCandidateLocked(*q, filter)) {
        // WM_PAINT is made up on demand and never stored in the queue, so taking it removes
        // nothing.
        m = MSG{p, WM_PAINT, 0, 0, now, S().cursor};
        g.unlock();
        RunGetMessageHooks(remove, &m);
        *out = m;
        return 1;
      }
    }
    if (InRange(WM_TIMER, min, max)) {
      for (Timer& t : q->timers) {
        if (!TimerDue(t, now) || !WindowMatchesLocked(t.hwnd, filter)) continue;
        m = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, S().cursor};
        // The next tick counts from now, not from the old deadline, so missed ticks merge: a 100
        // ms timer due at 1000 but taken at 1350 is next due at 1450. This must precede the
        // unlock, after which a hook could change the timer list and leave t dangling.
        if (take) t.due = now + t.elapse;
        g.unlock();
        RunGetMessageHooks(remove, &m);
        *out = m;
        return 1;
      }
    }
    if (!wait) return -1;
    if (!S().input.empty()) {
      // Input waits for another thread's window: that thread takes it first.
      q->cv.wait_for(g, std::chrono::milliseconds(1));
      continue;
    }
    // Idle: the user's turn.
    const HWND modal = q->modal.empty() ? nullptr : q->modal.back();
    // AskUser takes the lock itself, and the callback may post messages or input.
    g.unlock();
    bool haveUser = false;
    const bool acted = AskUser(modal, &haveUser);
    g.lock();
    if (acted) continue;
    if (modal) {
      // No user, or one with nothing more to do: the modal window gives up.
      EndModalLocked(modal, IDCANCEL);
      // Gives the next pass a message to return, if the filter admits it, so the loop running the
      // modal window regains control instead of sleeping.
      PostLocked(modal, WM_NULL, 0, 0);
      continue;
    }
    // A user with nothing more to do and no modal window open ends the loop: the next pass reports
    // WM_QUIT with IDCANCEL.
    if (haveUser) {
      q->quit = true;
      q->quitCode = IDCANCEL;
      continue;
    }
    // Anything that arrived while the lock was released has already sent its notification, so it
    // must be looked for here or the wait below could miss it.
    if (!q->posted.empty() || !q->sent.empty() || !S().input.empty()) continue;
    DWORD next = 0;
    bool haveTimer = false;
    for (const Timer& t : q->timers) {
      // The nearest deadline wins: with 40 and 15 ms left, next becomes 15.
      DWORD left = TimerDue(t, now) ? 0 : t.due - now;
      if (!haveTimer || left < next) next = left;
      haveTimer = true;
    }
    // Messages from other processes come through the window directory, looked at
    // every few milliseconds while this process has windows.
    const bool mail = PublishesWindowsLocked();
    // An overdue timer still waits 1 ms, and mail caps the sleep at 10 ms: 250 becomes 10, while 4
    // stays 4. On a virtual clock real time says nothing about the timers, so ClockMoved does the
    // waking.
    if (haveTimer && !VirtualClockOn())
      q->cv.wait_for(g, std::chrono::milliseconds(next ? (mail ? std::min<DWORD>(next, 10) : next) : 1));
    else if (mail)
      q->cv.wait_for(g, std::chrono::milliseconds(10));
    else
      q->cv.wait(g);
  }
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI BOOL KLUiSetUser(const KLUI_USER* user, KLUI_USER* old) noexcept try {
  Guard g = Lock();
  State& s = S();
  if (old) *old = s.user;
  // A null user clears the callback; the wake then makes sleeping loops go through their idle step
  // again with the new setting.
  s.user = user ? *user : KLUI_USER{};
  WakeAllLocked();
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HWND KLUiModalWindow(void) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  return q->modal.empty() ? nullptr : q->modal.back();
} KL_CATCH(nullptr)

// A message for a window of another process is delivered as posted and answers 0.
KLAPI LRESULT SendMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  if (IsForeignWindow(h)) return (void)PostForeign(h, m, wp, lp), 0;
  return Send(h, m, wp, lp);
} KL_CATCH(0)

KLAPI LRESULT SendMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  if (IsForeignWindow(h)) return (void)PostForeign(h, m, wp, lp), 0;
  return Send(h, m, wp, lp, true);
} KL_CATCH(0)

KLAPI BOOL PostMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  if (IsForeignWindow(h)) return PostForeign(h, m, wp, lp) ? TRUE : FALSE;
  Guard g = Lock();
  // The broadcast handle posts to each child of the desktop and answers TRUE even if single posts
  // fail.
  if (h == reinterpret_cast<HWND>(0xFFFF)) {
    for (HWND t : FindLocked(S().desktop)->children) PostLocked(t, m, wp, lp);
    return TRUE;
  }
  return PostLocked(h, m, wp, lp) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL PostMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  // The character arrives as a code page byte, while queues hold UTF-16; CharToAnsi makes the
  // reverse change for the A get functions.
  if ((m == WM_CHAR || m == WM_SYSCHAR) && wp >= 0x80) {
    char c = static_cast<char>(wp);
    std::u16string w = kl::AnsiToWide(&c, 1);
    wp = w.empty() ? u'?' : w[0];
  }
  return PostMessageW(h, m, wp, lp);
} KL_CATCH(FALSE)

KLAPI BOOL PostThreadMessageW(DWORD thread, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  Guard g = Lock();
  // The calling thread gets its queue here if it had none yet.
  Queue* q = thread == GetCurrentThreadId() ? MyQueueLocked().get() : QueueOfLocked(thread);
  // Another thread is not given a queue from here; it must already have made its own.
  if (!q) return kl::Fail<BOOL>(kErrorInvalidThreadId, FALSE);
  q->posted.push_back(MSG{nullptr, m, wp, lp, GetTickCount(), S().cursor});
  q->cv.notify_all();
  return TRUE;
} KL_CATCH(FALSE)

KLAPI VOID PostQuitMessage(int code) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  // Only a flag is set, and a second call replaces the exit code. No wake is needed, because the
  // queue belongs to the calling thread, which is not asleep.
  q->quit = true;
  q->quitCode = code;
} KL_CATCH_VOID

KLAPI BOOL GetMessageW(LPMSG msg, HWND h, UINT min, UINT max) noexcept try {
  if (!msg) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, -1);
  return TakeMessage(msg, h, min, max, PM_REMOVE, true) != 0;
} KL_CATCH(-1)

KLAPI BOOL GetMessageA(LPMSG msg, HWND h, UINT min, UINT max) noexcept try {
  BOOL r = GetMessageW(msg, h, min, max);
  // Skips both WM_QUIT (0) and failure (-1), where msg may not have been filled.
  if (r > 0) CharToAnsi(msg);
  return r;
} KL_CATCH(-1)

KLAPI BOOL PeekMessageW(LPMSG msg, HWND h, UINT min, UINT max, UINT remove) noexcept try {
  if (!msg) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // WM_QUIT comes back as 0 and counts as a message here; only -1 means none.
  return TakeMessage(msg, h, min, max, remove, false) >= 0;
} KL_CATCH(FALSE)

KLAPI BOOL PeekMessageA(LPMSG msg, HWND h, UINT min, UINT max, UINT remove) noexcept try {
  BOOL r = PeekMessageW(msg, h, min, max, remove);
  if (r) CharToAnsi(msg);
  return r;
} KL_CATCH(FALSE)

KLAPI BOOL WaitMessage(void) noexcept try {
  MSG m;
  // PM_NOREMOVE leaves the message for the next get call, though sent messages are still handled
  // during the wait.
  TakeMessage(&m, nullptr, 0, 0, PM_NOREMOVE, true);
  return TRUE;
} KL_CATCH(FALSE)

namespace {

LRESULT Dispatch(const MSG* m, bool ansi) {
  if (!m) return kl::Fail<LRESULT>(ERROR_INVALID_PARAMETER, 0);
  if (m->message == WM_TIMER && m->lParam) {
    Guard g = Lock();
    QueuePtr q = MyQueueLocked();
    // The callback address comes from the message, so it is called only if this thread still has a
    // timer with the same window, id and procedure. A tick taken before KillTimer therefore does
    // nothing.
    bool live = std::any_of(q->timers.begin(), q->timers.end(), [m](const Timer& t) {
      return t.hwnd == m->hwnd && t.id == m->wParam && reinterpret_cast<LPARAM>(t.proc) == m->lParam;
    });
    g.unlock();
    if (live) reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
    return 0;
  }
  if (!m->hwnd) return 0;
  Guard g = Lock();
  Window* w = FindLocked(m->hwnd);
  if (!w) return kl::Fail<LRESULT>(ERROR_INVALID_WINDOW_HANDLE, 0);
  if (w->thread != GetCurrentThreadId()) return kl::Fail<LRESULT>(ERROR_WINDOW_OF_OTHER_THREAD, 0);
  WNDPROC proc = w->proc;
  bool pa = w->ansi;
  g.unlock();
  LRESULT r = CallProc(proc, pa, m->hwnd, m->message, m->wParam, m->lParam, ansi);
  if (m->message == WM_PAINT) {
    // A procedure that leaves its window invalid is not sent WM_PAINT for ever.
    g.lock();
    // The window is looked up again because its procedure may have destroyed it, leaving w
    // dangling.
    if (Window* still = FindLocked(m->hwnd)) still->invalid = false;
  }
  return r;
}

}  // namespace

KLAPI LRESULT DispatchMessageW(const MSG* m) noexcept try { return Dispatch(m, false); } KL_CATCH(0)
KLAPI LRESULT DispatchMessageA(const MSG* m) noexcept try { return Dispatch(m, true); } KL_CATCH(0)

KLAPI BOOL TranslateMessage(const MSG* m) noexcept try {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  WCHAR ch = CharOfKey(*q, static_cast<UINT>(m->wParam));
  if (!ch) return FALSE;
  // The character goes to the end of the posted messages, so it follows those already waiting, and
  // keeps the key's lParam.
  return PostLocked(m->hwnd, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, m->lParam) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI DWORD GetMessagePos(void) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  // x goes in the low word and y in the high word: (300, 200) gives 0x00C8012C. TakeMessage
  // updates the position and time for posted messages and input, not for quit, paint or timer
  // messages.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(q->msgPos.x), static_cast<WORD>(q->msgPos.y)));
} KL_CATCH(0)

KLAPI LONG GetMessageTime(void) noexcept try {
  Guard g = Lock();
  return static_cast<LONG>(MyQueueLocked()->msgTime);
} KL_CATCH(0)

KLAPI BOOL MessageBeep(UINT) noexcept { return TRUE; }

KLAPI HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HINSTANCE, DWORD thread) noexcept try {
  if (id != WH_GETMESSAGE) return kl::Fail<HHOOK>(ERROR_INVALID_HOOK_FILTER, nullptr);
  if (!proc) return kl::Fail<HHOOK>(ERROR_INVALID_PARAMETER, nullptr);
  Guard g = Lock();
  State& s = S();
  auto hook = std::make_shared<Hook>();
  hook->h = reinterpret_cast<HHOOK>(s.nextHook);
  s.nextHook += 4;
  hook->proc = proc;
  hook->thread = thread;
  // Appended at the end; HooksFor walks the list backwards, which puts the newest first.
  s.hooks.push_back(hook);
  return hook->h;
} KL_CATCH(nullptr)

KLAPI BOOL UnhookWindowsHookEx(HHOOK h) noexcept try {
  Guard g = Lock();
  auto& hooks = S().hooks;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if ((*it)->h != h || (*it)->removed) continue;
    (*it)->removed = true;
    hooks.erase(it);
    return TRUE;
  }
  return kl::Fail<BOOL>(ERROR_INVALID_HOOK_HANDLE, FALSE);
} KL_CATCH(FALSE)

KLAPI LRESULT CallNextHookEx(HHOOK h, int code, WPARAM wp, LPARAM lp) noexcept try {
  auto hooks = HooksFor(GetCurrentThreadId());
  auto it = std::find_if(hooks.begin(), hooks.end(), [h](const std::shared_ptr<Hook>& x) { return x->h == h; });
  // The list is newest first, so after installing A, B and C, a call with C's handle runs B. A
  // handle no longer in the list, or the oldest hook, ends the chain with 0.
  if (it == hooks.end() || ++it == hooks.end()) return 0;
  return (*it)->proc(code, wp, lp);
} KL_CATCH(0)

KLAPI UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  if (h) {
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<UINT_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // Timers live in the calling thread's queue and only its loop checks them, so the window must
    // belong to that thread.
    if (w->thread != q->thread) return kl::Fail<UINT_PTR>(ERROR_ACCESS_DENIED, 0);
  }
  // An elapse of 0 becomes 10 ms, and the upper limit keeps the deadline within TimerDue's signed
  // range.
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  const DWORD due = GetTickCount() + elapse;
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  // Setting an existing timer again restarts it in place with the new period and procedure.
  if (it != q->timers.end()) {
    it->elapse = elapse;
    it->due = due;
    it->proc = proc;
    return h ? (id ? id : 1) : id;
  }
  if (!h) {
    static UINT_PTR next = 0x7F00;
    // A windowless timer that matches none gets a fresh id, the first being 0x7F01, whatever id
    // was passed in; the loop skips ids this thread already uses.
    do {
      id = ++next;
    } while (std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == id; }));
  }
  q->timers.push_back(Timer{h, id, elapse, due, proc});
  // A window timer with id 0 returns 1, as 0 means failure, but it is stored and reported in
  // WM_TIMER as 0.
  return h ? (id ? id : 1) : id;
} KL_CATCH(0)

KLAPI BOOL KillTimer(HWND h, UINT_PTR id) noexcept try {
  Guard g = Lock();
  QueuePtr q = MyQueueLocked();
  auto& t = q->timers;
  // Only the calling thread's timers are searched; a windowless timer is found by the id SetTimer
  // returned.
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h && x.id == id; });
  if (it == t.end()) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  t.erase(it);
  return TRUE;
} KL_CATCH(FALSE)
