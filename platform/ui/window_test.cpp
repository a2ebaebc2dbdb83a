// Windows and classes: registration and look-up, the order of destruction, window
// data, text, geometry, showing, enabling, focus and enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

namespace {

// Tests the Win32 window calls by creating real windows and checking return values, last errors,
// rectangles and the messages that arrive. The windows built through the fixture share one window
// class, whose procedure appends destroy, focus and enable events to the log that gLog points to.
// The fixture aims gLog at its own log before each test body and clears it before cleanup, so a
// log holds one test's events. The procedure is a plain callback with no access to the fixture,
// hence the global pointer.
std::vector<std::string>* gLog;

// Reads at most 31 characters plus the terminator. For a null handle the expected result is an
// empty string, which is how "b killfocus to " arises in the focus test.
std::string Name(HWND h) {
  char buf[32];
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// Entries are written before the default handling runs, and even at WM_NCDESTROY the window's text
// can still be read. For the focus messages wp holds the other window: the one losing focus for
// WM_SETFOCUS, the one gaining it for WM_KILLFOCUS.
LRESULT RecordProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (gLog) {
    if (m == WM_DESTROY) gLog->push_back(Name(h) + " destroy");
    if (m == WM_NCDESTROY) gLog->push_back(Name(h) + " ncdestroy");
    if (m == WM_SETFOCUS) gLog->push_back(Name(h) + " setfocus from " + Name(reinterpret_cast<HWND>(wp)));
    if (m == WM_KILLFOCUS) gLog->push_back(Name(h) + " killfocus to " + Name(reinterpret_cast<HWND>(wp)));
    if (m == WM_ENABLE) gLog->push_back(Name(h) + (wp ? " enable" : " disable"));
  }
  return DefWindowProcW(h, m, wp, lp);
}

class WindowTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the class stays registered from one test to the next and the tests
  // rely on it being there.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordProc;
    wc.cbWndExtra = 8;
    wc.lpszClassName = u"KlTestWindow";
    atom_ = RegisterClassW(&wc);
  }
  void SetUp() override {
    ASSERT_NE(atom_, 0);
    gLog = &log_;
  }
  void TearDown() override {
    // Cleared first so that the destroy messages sent by this cleanup are not logged.
    gLog = nullptr;
    // Parents come before their children in made_, so destroying one may already have removed
    // later entries; IsWindow skips those.
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
  }
  // Records every handle for TearDown, in creation order. The id travels in the menu argument,
  // which Windows reads as the control id for a WS_CHILD window.
  HWND Make(const char16_t* name, DWORD style, HWND parent = nullptr, int x = 0, int y = 0, int cx = 100, int cy = 80,
            int id = 0) {
    HWND h = CreateWindowExW(0, u"KlTestWindow", name, style, x, y, cx, cy, parent,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    made_.push_back(h);
    return h;
  }
  static ATOM atom_;
  std::vector<std::string> log_;
  std::vector<HWND> made_;
};
ATOM WindowTest::atom_ = 0;

TEST_F(WindowTest, ClassesAreFoundByNameOrAtomAndSystemClassesAlwaysExist) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordProc;
  wc.lpszClassName = u"kltestwindow";  // names compare without case
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom_), u"a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  made_.push_back(byAtom);
  WCHAR cls[6];
  // Six units hold five characters and the terminator, and the count returned leaves the
  // terminator out.
  EXPECT_EQ(GetClassNameW(byAtom, cls, 6), 5);  // cut to the buffer
  EXPECT_EQ(std::u16string(cls), u"KlTes");
  EXPECT_EQ(static_cast<ATOM>(GetClassLongW(byAtom, GCW_ATOM)), atom_);

  for (const char16_t* sys : {u"button", u"EDIT", u"Static", u"ListBox", u"ComboBox", u"msctls_updown32",
                              u"msctls_trackbar32"}) {
    HWND h = CreateWindowExW(0, sys, u"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    // Five units can be read from each name, since the shortest, "EDIT", has four characters plus
    // its terminator.
    EXPECT_NE(h, nullptr) << std::string(sys, sys + 5);
    made_.push_back(h);
  }
  HWND dlg = CreateWindowExW(0, WC_DIALOG, u"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(dlg, nullptr);
  made_.push_back(dlg);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // Fails because the window made from the atom is still open, so the class survives for the other
  // tests.
  EXPECT_FALSE(UnregisterClassW(u"KlTestWindow", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
}

TEST_F(WindowTest, DestructionGoesOwnedWindowsFirstThenDownAndBackUpTheChildren) {
  HWND top = Make(u"top", WS_OVERLAPPEDWINDOW);
  HWND a = Make(u"a", WS_CHILD, top);
  Make(u"a1", WS_CHILD, a);
  Make(u"b", WS_CHILD, top);
  // A WS_POPUP window given a parent is owned by it rather than being its child, so it goes before
  // top gets its own WM_DESTROY.
  Make(u"owned", WS_POPUP, top);
  ASSERT_TRUE(DestroyWindow(top));
  // WM_DESTROY reaches a parent before its children and WM_NCDESTROY after them: a, a1, then a1
  // and a finish before b starts, and top finishes last.
  const std::vector<std::string> want = {"owned destroy", "owned ncdestroy", "top destroy",   "a destroy",
                                         "a1 destroy",    "a1 ncdestroy",    "a ncdestroy",   "b destroy",
                                         "b ncdestroy",   "top ncdestroy"};
  EXPECT_EQ(log_, want);
  for (HWND h : made_) EXPECT_FALSE(IsWindow(h));
  // Messages for a window that is gone are dropped.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(a, WM_USER, 1, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageW(a, WM_USER, 1, 2));
  EXPECT_FALSE(DestroyWindow(top));
}

TEST_F(WindowTest, WindowDataTextAndSubclassing) {
  HWND h = Make(u"data", WS_POPUP, nullptr, 0, 0, 10, 10);
  EXPECT_EQ(SetWindowLongW(h, GWL_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongW(h, GWL_USERDATA), 1234);
  // A LONG at index 4 fills bytes 4 to 7, the last place that fits; index 5 would need byte 8.
  EXPECT_EQ(SetWindowLongW(h, 4, 77), 0);  // the class's 8 extra bytes
  EXPECT_EQ(GetWindowLongW(h, 4), 77);
  // Zero is also a valid stored value, so the error is cleared first to tell failure from data.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongW(h, 5), 0);  // past the extra bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));

  WCHAR small[4];
  EXPECT_EQ(GetWindowTextW(h, small, 4), 3);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(small), u"dat");
  EXPECT_TRUE(SetWindowTextA(h, "Caf\xe9"));  // the ANSI code page's e acute
  WCHAR full[16];
  EXPECT_EQ(GetWindowTextW(h, full, 16), 4);
  EXPECT_EQ(std::u16string(full), u"Caf\u00e9");
  EXPECT_EQ(GetWindowTextLengthW(h), 4);

  // A subclass sees the messages first and passes them on.
  static WNDPROC old;
  static int seen;
  // The lambda captures nothing, as a window procedure must be a plain function, so its state is
  // static and the count has to be reset on each run.
  seen = 0;
  old = reinterpret_cast<WNDPROC>(SetWindowLongW(
      h, GWL_WNDPROC, reinterpret_cast<LONG>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) return ++seen;
        return CallWindowProcW(old, w, m, wp, lp);
      })));
  EXPECT_EQ(old, RecordProc);
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 1);
  // The subclass answers only WM_USER itself, so setting the text must still work through the old
  // procedure.
  EXPECT_TRUE(SetWindowTextW(h, u"sub"));
  EXPECT_EQ(GetWindowTextW(h, full, 16), 3);
}

TEST_F(WindowTest, RectanglesAndMappingFollowTheFrames) {
  HWND top = Make(u"top", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, nullptr, 100, 50, 300, 200);
  HWND child = Make(u"child", WS_CHILD | WS_BORDER | WS_VISIBLE, top, 10, 20, 50, 40, 7);
  RECT wr, cr;
  ASSERT_TRUE(GetWindowRect(top, &wr));
  const RECT placed{100, 50, 400, 250};
  EXPECT_TRUE(EqualRect(&wr, &placed));
  ASSERT_TRUE(GetClientRect(top, &cr));
  // The client rectangle starts at 0,0, so it is moved to its screen position before the frame is
  // added around it.
  RECT adjusted = cr;
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  OffsetRect(&adjusted, origin.x, origin.y);
  AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, 0);
  EXPECT_TRUE(EqualRect(&adjusted, &wr));  // the client area and the frame make the window

  RECT chr;
  GetWindowRect(child, &chr);
  EXPECT_EQ(chr.left, origin.x + 10);
  EXPECT_EQ(chr.top, origin.y + 20);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, chr.left + 1);  // inside the child's border
  POINT q{0, 0};
  // The child sits at 10,20 with a one-pixel border, so its client origin maps to 11,21. The
  // result packs the horizontal shift in the low word and the vertical in the high word, both
  // signed.
  int offsets = MapWindowPoints(child, top, &q, 1);
  EXPECT_EQ(q.x, 11);
  EXPECT_EQ(q.y, 21);
  EXPECT_EQ(static_cast<short>(LOWORD(offsets)), p.x - origin.x);
  EXPECT_EQ(static_cast<short>(HIWORD(offsets)), p.y - origin.y);
  POINT mid{(chr.left + chr.right) / 2, (chr.top + chr.bottom) / 2};
  EXPECT_EQ(WindowFromPoint(mid), child);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, child));

  ASSERT_TRUE(MoveWindow(child, 30, 5, 20, 10, TRUE));
  GetWindowRect(child, &chr);
  EXPECT_EQ(chr.left - origin.x, 30);
  EXPECT_EQ(chr.right - chr.left, 20);
}

TEST_F(WindowTest, ShowingEnablingAndFocus) {
  HWND top = Make(u"top", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 200, 100);
  HWND a = Make(u"a", WS_CHILD | WS_VISIBLE, top, 0, 0, 20, 20);
  HWND b = Make(u"b", WS_CHILD | WS_VISIBLE, top, 30, 0, 20, 20);
  // Creating the visible top window already logs focus events, which are dropped here.
  log_.clear();
  SetFocus(a);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(GetActiveWindow(), top);
  // Disabling the focus window takes the focus away.
  EXPECT_FALSE(EnableWindow(b, FALSE));
  EXPECT_TRUE(EnableWindow(b, FALSE));  // already disabled: answers that it was
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(b));
  // The first entry shows that top held the focus beforehand. The loss of focus is logged before
  // the disabling, and the second EnableWindow call adds nothing because the state does not
  // change.
  const std::vector<std::string> want = {"top killfocus to a", "a setfocus from top", "a killfocus to b",
                                         "b setfocus from a", "b killfocus to ", "b disable"};
  EXPECT_EQ(log_, want);

  // ShowWindow returns whether the window was visible before, hence true here and false when it is
  // shown again.
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(a));  // hidden with its parent
  // The child keeps its own WS_VISIBLE bit while its parent is hidden, so it reappears without
  // being shown itself.
  EXPECT_NE(GetWindowLongW(a, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(a));
}

TEST_F(WindowTest, EnumerationIsDepthFirstInZOrderAndStops) {
  HWND top = Make(u"top", WS_POPUP);
  HWND a = Make(u"a", WS_CHILD, top);
  Make(u"a1", WS_CHILD, a);
  Make(u"b", WS_CHILD, top);
  std::vector<std::string> names;
  EnumChildWindows(
      top,
      [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(lp)->push_back(Name(h));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&names));
  // The descendants of a are visited before its sibling b, and top itself is not reported.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "b"}));
  int count = 0;
  // The callback returns true at count 1 and false at 2, so the third descendant is not visited
  // and the call itself returns false.
  EXPECT_FALSE(EnumChildWindows(
      top, [](HWND, LPARAM lp) -> BOOL { return ++*reinterpret_cast<int*>(lp) < 2; }, reinterpret_cast<LPARAM>(&count)));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  // made_ holds top, a, a1, b, so index 3 is b.
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), made_[3]);
}

}  // namespace
