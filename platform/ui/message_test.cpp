// Messages and queues: re-entrant and cross-thread sending, the order a queue gives
// its messages in, WM_QUIT, WH_GETMESSAGE hooks, timers on the virtual clock, the key
// state, and a user who has nothing more to do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

HWND MakeWindow(WNDPROC proc, DWORD style = WS_POPUP) {
  static int n = 0;
  std::u16string cls = u"KlMsgTest" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassW(&wc)) return nullptr;
  return CreateWindowExW(0, cls.c_str(), u"", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { KLTestSetVirtualClock(TRUE); }
  void TearDown() override {
    KLTestSetVirtualClock(FALSE);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

TEST_F(MessageTest, SendingIsReentrant) {
  // Each WM_USER + n sends WM_USER + n + 1 to the same window from inside its handler.
  static int depth, deepest;
  depth = deepest = 0;
  HWND h = MakeWindow([](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m < WM_USER || m > WM_USER + 10) return DefWindowProcW(w, m, wp, lp);
    ++depth;
    deepest = std::max(deepest, depth);
    LRESULT r = m == WM_USER + 4 ? 100 : SendMessageW(w, m + 1, wp, lp) + 1;
    --depth;
    return r;
  });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 104);
  EXPECT_EQ(deepest, 5);
  DestroyWindow(h);
}

TEST_F(MessageTest, SendingAcrossThreadsWaitsAndServesWhatIsSentBack) {
  // The main thread's window asks a window of the worker thread while the worker
  // waits in its own send to the main thread: neither thread may block the other.
  static HWND workerWindow;
  static std::atomic<DWORD> mainThread{0};
  workerWindow = nullptr;
  mainThread = GetCurrentThreadId();
  HWND mainWindow = MakeWindow([](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) return SendMessageW(workerWindow, WM_USER + 1, wp, 0) * 10;
    return DefWindowProcW(w, m, wp, lp);
  });
  ASSERT_NE(mainWindow, nullptr);
  static WNDPROC workerProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER + 1) return static_cast<LRESULT>(wp) + (GetCurrentThreadId() != mainThread ? 1 : 1000);
    return DefWindowProcW(w, m, wp, lp);
  };
  LRESULT answer = 0;
  std::thread worker([&] {
    workerWindow = MakeWindow(workerProc);
    answer = SendMessageW(mainWindow, WM_USER, 4, 0);
    DestroyWindow(workerWindow);
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  });
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  worker.join();
  EXPECT_EQ(answer, 50);  // (4 + 1) * 10: the worker's procedure ran on the worker
  DestroyWindow(mainWindow);
}

TEST_F(MessageTest, QueueGivesPostedThenInputThenQuitPaintAndTimers) {
  HWND h = MakeWindow(DefWindowProcW, WS_POPUP | WS_VISIBLE);
  ASSERT_NE(h, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {  // the first paint of the new window
    DispatchMessageW(&m);
  }
  SetFocus(h);
  ASSERT_TRUE(SetTimer(h, 7, 100, nullptr));
  KLTestAdvanceClock(1000);  // overdue ten times over: still one WM_TIMER
  InvalidateRect(h, nullptr, TRUE);
  KLUiInputKey('A', TRUE);
  PostQuitMessage(3);
  PostMessageW(h, WM_USER, 1, 0);
  PostMessageW(h, WM_USER, 2, 0);
  std::vector<UINT> got;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    got.push_back(m.message);
    if (m.message == WM_QUIT) {
      EXPECT_EQ(m.wParam, 3u);
    } else {
      DispatchMessageW(&m);
    }
  }
  const std::vector<UINT> want = {WM_USER, WM_USER, WM_KEYDOWN, WM_QUIT, WM_PAINT, WM_TIMER};
  EXPECT_EQ(got, want);
  EXPECT_LT(GetKeyState('A'), 0);  // down as of the key message taken
  KLUiInputKey('A', FALSE);
  PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_GE(GetKeyState('A'), 0);
  DestroyWindow(h);
}

TEST_F(MessageTest, TimersRunOnTheVirtualClock) {
  static int calls;
  calls = 0;
  HWND h = MakeWindow(DefWindowProcW);
  const TIMERPROC proc = [](HWND, UINT, UINT_PTR, DWORD) { ++calls; };
  ASSERT_EQ(SetTimer(h, 1, 100, proc), 1u);
  MSG m;
  KLTestAdvanceClock(99);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  KLTestAdvanceClock(1);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  DispatchMessageW(&m);  // the timer's procedure, not the window's
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));  // due again in 100 ms
  Sleep(100);  // sleeping moves the virtual clock
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(h, 1));
  KLTestAdvanceClock(500);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(KillTimer(h, 1));
  DestroyWindow(h);
}

TEST_F(MessageTest, GetMessageHooksSeeAndChangeMessagesNewestFirst) {
  static std::vector<int> order;
  static HHOOK first, second;
  order.clear();
  first = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        order.push_back(1);
        reinterpret_cast<MSG*>(lp)->wParam += 10;
        return CallNextHookEx(first, code, wp, lp);
      },
      nullptr, GetCurrentThreadId());
  second = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        order.push_back(2);
        EXPECT_EQ(wp, static_cast<WPARAM>(PM_REMOVE));
        return CallNextHookEx(second, code, wp, lp);
      },
      nullptr, 0);
  ASSERT_TRUE(first && second);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 5, 0);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 15u);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(UnhookWindowsHookEx(first));
  EXPECT_TRUE(UnhookWindowsHookEx(second));
  EXPECT_FALSE(UnhookWindowsHookEx(second));
  EXPECT_EQ(SetWindowsHookExW(4 /* a kind of hook the layer does not offer */, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_FILTER));
}

TEST_F(MessageTest, UserWithNothingMoreToDoEndsAPlainLoop) {
  static int asked;
  asked = 0;
  KLUI_USER user{[](void*, HWND modal) -> BOOL {
                   EXPECT_EQ(modal, nullptr);
                   return ++asked < 3 ? (PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0), TRUE) : FALSE;
                 },
                 nullptr};
  KLUI_USER old;
  KLUiSetUser(&user, &old);
  MSG m;
  int users = 0;
  while (GetMessageW(&m, nullptr, 0, 0)) users += m.message == WM_USER;
  KLUiSetUser(&old, nullptr);
  EXPECT_EQ(users, 2);
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(IDCANCEL));
}

}  // namespace
