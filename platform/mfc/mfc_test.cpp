// The class library subset: strings, message maps (derived entries first, command
// ranges by id and code, what no entry takes goes to the window's own procedure)
// and controls subclassed by data exchange.
#include <gtest/gtest.h>

#include <windows.h>

#include "klmfc.h"

namespace {

TEST(CStringTest, GrowsComparesAndFormats) {
  CString s("Ab");
  s += "cD";
  s += '!';
  EXPECT_STREQ(s, "AbcD!");
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_EQ(s.CompareNoCase("ABCD!"), 0);
  EXPECT_NE(s.Compare("ABCD!"), 0);
  // The literal is two characters, a backslash and an x, so Replace has exactly one match to
  // report.
  CString t = s + "\\x";
  EXPECT_EQ(t.Replace('\\', '/'), 1);
  EXPECT_STREQ(t, "AbcD!/x");
  t.Format("%d/%d", 2, 3);
  EXPECT_STREQ(t, "2/3");
  t.Truncate(1);
  EXPECT_STREQ(t, "2");
  t = s;
  t = t.c_str();  // assigning its own text keeps it
  EXPECT_STREQ(t, "AbcD!");
  CString empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(empty, "");
}

class Base : public CWnd {
 public:
  int timers = 0, baseCommands = 0;
  // Adds up the ids, so a total of 8 after one WM_TIMER with id 8 shows both a single call and the
  // right argument.
  void OnTimer(UINT_PTR id) { timers += static_cast<int>(id); }
  void OnBaseCommand() { ++baseCommands; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Base, CWnd)
  ON_WM_TIMER()
  ON_COMMAND(7, OnBaseCommand)
END_MESSAGE_MAP()

class Derived : public Base {
 public:
  int commands = 0, moves = 0;
  LRESULT custom = 0;
  void OnSeven() { ++commands; }
  // Packs both coordinates into one number: (-3, 4) gives -2996. An x that lost its sign would
  // show up as 65533 thousands.
  void OnMove(int x, int y) { moves = x * 1000 + y; }
  LRESULT OnCustom(WPARAM w, LPARAM l) {
    custom = static_cast<LRESULT>(w + l);
    return 42;
  }
  DECLARE_MESSAGE_MAP()
};
// Id 7 is mapped here as well as in Base, but WM_TIMER only in Base, so the test sees both hiding
// and falling back.
BEGIN_MESSAGE_MAP(Derived, Base)
  ON_COMMAND(7, OnSeven)
  ON_WM_MOVE()
  ON_MESSAGE(WM_USER + 2, OnCustom)
END_MESSAGE_MAP()

LRESULT CountingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // An answer DefWindowProcW would not give for this message, so 555 proves that this procedure
  // was reached.
  if (m == WM_USER + 5) return 555;
  return DefWindowProcW(h, m, w, l);
}

TEST(MessageMapTest, DerivedEntriesComeFirstAndTheRestGoesOn) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = u"KlMfcTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND h = CreateWindowExW(0, u"KlMfcTest", u"t", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  {
    // The inner scope ends the object while the window still lives, which exercises the
    // destructor's restoring of the procedure.
    Derived d;
    ASSERT_TRUE(d.SubclassWindow(h));
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &d);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(7, 0), 0);
    EXPECT_EQ(d.commands, 1);
    EXPECT_EQ(d.baseCommands, 0) << "the derived entry hides the base's";
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(7, 1), 0);
    EXPECT_EQ(d.commands, 1) << "another notification code is not the command";
    SendMessageW(h, WM_TIMER, 8, 0);
    EXPECT_EQ(d.timers, 8) << "the base's entry";
    SendMessageW(h, WM_MOVE, 0, MAKELPARAM(-3, 4));
    EXPECT_EQ(d.moves, -3 * 1000 + 4);
    // 42 is the handler's return value carried back through DispatchMap, and 3 + 4 = 7 below shows
    // that both parameters arrived.
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 3, 4), 42);
    EXPECT_EQ(d.custom, 7);
    EXPECT_EQ(SendMessageW(h, WM_USER + 5, 0, 0), 555) << "unmapped: the window's own procedure";
  }
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr) << "the object's end detaches it";
  // Only a restored CountingProc gives 555 here: AfxWndProc without an object would fall to
  // DefWindowProcW.
  EXPECT_EQ(SendMessageW(h, WM_USER + 5, 0, 0), 555);
  DestroyWindow(h);
}

class Element : public CObject {
  DECLARE_DYNAMIC(Element)
};
IMPLEMENT_DYNAMIC(Element, CObject)

TEST(RuntimeClassTest, KindOfFollowsTheBases) {
  Element e;
  EXPECT_STREQ(e.GetRuntimeClass()->m_lpszClassName, "Element");
  EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(RUNTIME_CLASS(CObject)->IsDerivedFrom(RUNTIME_CLASS(Element)));
}

}  // namespace
