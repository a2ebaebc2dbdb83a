// The standard controls through their messages and through the input queue: button
// clicks and states, the edit's limit, number style, undo and notifications (also
// when its parent rewrites it from inside EN_CHANGE), list box selection modes,
// owner-draw items, LB_DIR, combo box notification order, the up-down control and
// the track bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klwin/uidisplay.h"

namespace {

std::vector<std::string>* gLog;
int gDepth = 0;

std::string Hex(UINT v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The parent of the controls: logs what they tell it.
LRESULT ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (!gLog) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case WM_COMMAND:
      gLog->push_back("cmd " + std::to_string(LOWORD(wp)) + " " + Hex(HIWORD(wp)));
      return 0;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMUPDOWN*>(lp);
      gLog->push_back("notify " + std::to_string(nm->iPos) + " " + std::to_string(nm->iDelta));
      return GetWindowLongW(h, GWL_USERDATA);  // non-zero refuses the change
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      gLog->push_back(std::string(m == WM_VSCROLL ? "v " : "h ") + std::to_string(LOWORD(wp)) + " " +
                      std::to_string(HIWORD(wp)));
      return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      gLog->push_back("measure " + std::to_string(mi->CtlType) + " " + std::to_string(static_cast<int>(mi->itemID)));
      mi->itemHeight = 18;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      gLog->push_back("draw " + std::to_string(di->itemID) + " " + Hex(di->itemAction) + " " + Hex(di->itemState) + " " +
                      std::to_string(di->rcItem.top) + ".." + std::to_string(di->rcItem.bottom) +
                      (di->hDC ? "" : " no dc"));
      return TRUE;
    }
    case WM_DELETEITEM:
      gLog->push_back("delete " + std::to_string(reinterpret_cast<DELETEITEMSTRUCT*>(lp)->itemData));
      return TRUE;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

class ControlsTest : public kltest::RootTest {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"KlControlsParent";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    RootTest::SetUp();
    parent_ = CreateWindowExW(0, u"KlControlsParent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    gLog = &log_;
  }
  void TearDown() override {
    gLog = nullptr;
    DestroyWindow(parent_);
    Pump();
    RootTest::TearDown();
  }
  HWND Make(const char16_t* cls, DWORD style, int id, int x = 10, int y = 10, int cx = 120, int cy = 24,
            const char16_t* text = u"") {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent_,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  }
  // Handles everything queued, input included.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  static POINT At(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
  }
  static void Click(HWND h, int x, int y, bool twice = false) {
    POINT p = At(h, x, y);
    KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOWN);
    KLUiInputPointer(p.x, p.y, KLUI_POINTER_LUP);
    if (twice) {
      KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOUBLE);
      KLUiInputPointer(p.x, p.y, KLUI_POINTER_LUP);
    }
    Pump();
  }
  static void Press(UINT vk) {
    KLUiInputKey(vk, TRUE);
    KLUiInputKey(vk, FALSE);
    Pump();
  }
  HWND parent_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(ControlsTest, ButtonsToggleBeforeTheyTellTheirParent) {
  HWND check = Make(u"Button", BS_AUTOCHECKBOX | WS_TABSTOP, 1);
  HWND three = Make(u"Button", BS_AUTO3STATE, 2, 10, 40);
  HWND push = Make(u"Button", BS_PUSHBUTTON, 3, 10, 70);
  static HWND checkOf;
  checkOf = check;
  static UINT seenState;
  SetWindowLongW(parent_, GWL_WNDPROC, reinterpret_cast<LONG>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_COMMAND && LOWORD(wp) == 1) seenState = static_cast<UINT>(SendMessageW(checkOf, BM_GETCHECK, 0, 0));
    return ParentProc(h, m, wp, lp);
  }));
  Click(check, 5, 5);
  EXPECT_EQ(seenState, BST_CHECKED);  // already toggled when BN_CLICKED came
  EXPECT_EQ(GetFocus(), check);
  std::vector<UINT> states;
  for (int i = 0; i < 3; ++i) {
    Click(three, 5, 5);
    states.push_back(static_cast<UINT>(SendMessageW(three, BM_GETCHECK, 0, 0)));
  }
  EXPECT_EQ(states, (std::vector<UINT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  // A press that leaves the button before the release is no click.
  POINT in = At(push, 5, 5), out = At(push, 200, 5);
  KLUiInputPointer(in.x, in.y, KLUI_POINTER_LDOWN);
  KLUiInputPointer(in.x, in.y, KLUI_POINTER_MOVE);
  Pump();
  EXPECT_NE(SendMessageW(push, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  KLUiInputPointer(out.x, out.y, KLUI_POINTER_MOVE);
  KLUiInputPointer(out.x, out.y, KLUI_POINTER_LUP);
  Pump();
  // Space clicks the focus button; a disabled button does not click.
  SetFocus(push);
  Press(VK_SPACE);
  EnableWindow(push, FALSE);
  SendMessageW(push, BM_CLICK, 0, 0);
  Click(push, 5, 5);
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 1 0", "cmd 2 0", "cmd 2 0", "cmd 2 0", "cmd 3 0"}));
  EXPECT_EQ(SendMessageW(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  SendMessageW(push, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(SendMessageW(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
}

TEST_F(ControlsTest, EditKeepsItsLimitNumbersAndOneUndoStep) {
  HWND edit = Make(u"Edit", ES_NUMBER | ES_AUTOHSCROLL, 10);
  SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  SetFocus(edit);
  for (char16_t c : std::u16string(u"12a345")) KLUiInputChar(c);
  Pump();
  WCHAR buf[8];
  EXPECT_EQ(GetWindowTextW(edit, buf, 8), 3);
  EXPECT_EQ(std::u16string(buf), u"123");  // the letter refused, the rest cut at the limit
  log_.clear();
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));  // the run of typing is one step
  GetWindowTextW(edit, buf, 8);
  EXPECT_EQ(std::u16string(buf), u"");
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 10 400", "cmd 10 300"}));  // EN_UPDATE, EN_CHANGE
  SendMessageW(edit, EM_UNDO, 0, 0);  // a second undo gives it back
  GetWindowTextW(edit, buf, 8);
  EXPECT_EQ(std::u16string(buf), u"123");

  SendMessageW(edit, EM_SETSEL, 1, 2);
  DWORD a = 0, b = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"9"));
  GetWindowTextW(edit, buf, 8);
  EXPECT_EQ(std::u16string(buf), u"193");
  // WM_SETTEXT notifies too, and empties the undo.
  log_.clear();
  SetWindowTextW(edit, u"77");
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 10 400", "cmd 10 300"}));
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  // The text a control gives is bounded by the receiver.
  WCHAR two[2];
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 2, reinterpret_cast<LPARAM>(two)), 1);
  EXPECT_EQ(two[1], 0);
}

TEST_F(ControlsTest, EditChangeHandlersMayRewriteTheEditFromInside) {
  // The parent clamps the field inside EN_CHANGE: the second change comes back into
  // the same handler while the first is still running.
  HWND edit = Make(u"Edit", ES_AUTOHSCROLL, 11);
  static HWND editOf;
  editOf = edit;
  SetWindowLongW(parent_, GWL_WNDPROC, reinterpret_cast<LONG>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_COMMAND && HIWORD(wp) == EN_CHANGE) {
      ++gDepth;
      BOOL ok;
      UINT v = GetDlgItemInt(h, 11, &ok, FALSE);
      gLog->push_back("change " + std::to_string(v) + " depth " + std::to_string(gDepth));
      if (ok && v > 100) SetWindowTextW(editOf, u"100");
      --gDepth;
      return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
  }));
  SetFocus(edit);
  for (char16_t c : std::u16string(u"250")) KLUiInputChar(c);
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"change 2 depth 1", "change 25 depth 1", "change 250 depth 1",
                                            "change 100 depth 2"}));
  WCHAR buf[8];
  GetWindowTextW(edit, buf, 8);
  EXPECT_EQ(std::u16string(buf), u"100");
}

TEST_F(ControlsTest, ListBoxSelectionModes) {
  HWND single = Make(u"ListBox", LBS_NOTIFY | LBS_SORT, 20, 10, 10, 100, 100);
  for (const char16_t* s : {u"pear", u"Apple", u"fig"}) SendMessageW(single, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  WCHAR buf[16];
  SendMessageW(single, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf));
  EXPECT_EQ(std::u16string(buf), u"Apple");  // sorted without case
  EXPECT_EQ(SendMessageW(single, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"PE")), 2);
  EXPECT_EQ(SendMessageW(single, LB_SETCURSEL, 1, 0), 1);  // silent
  RECT item;
  SendMessageW(single, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
  Click(single, 5, (item.top + item.bottom) / 2);
  EXPECT_EQ(SendMessageW(single, LB_GETCURSEL, 0, 0), 2);
  Press(VK_UP);
  EXPECT_EQ(SendMessageW(single, LB_GETCURSEL, 0, 0), 1);
  Click(single, 5, (item.top + item.bottom) / 2, true);
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 20 4", "cmd 20 1", "cmd 20 1", "cmd 20 1", "cmd 20 2"}));

  HWND ext = Make(u"ListBox", LBS_NOTIFY | LBS_EXTENDEDSEL, 21, 150, 10, 100, 120);
  for (int i = 0; i < 6; ++i) SendMessageW(ext, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
  SendMessageW(ext, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  const int h = item.bottom - item.top;
  Click(ext, 5, h / 2 + h);  // item 1
  KLUiInputKey(VK_SHIFT, TRUE);
  Click(ext, 5, h / 2 + 3 * h);  // items 1..3
  KLUiInputKey(VK_SHIFT, FALSE);
  KLUiInputKey(VK_CONTROL, TRUE);
  Click(ext, 5, h / 2 + 5 * h);  // and 5
  KLUiInputKey(VK_CONTROL, FALSE);
  Pump();
  int sel[8];
  ASSERT_EQ(SendMessageW(ext, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 4);
  EXPECT_EQ(std::vector<int>(sel, sel + 4), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(SendMessageW(ext, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(sel)), 2);  // bounded by the receiver
  EXPECT_EQ(SendMessageW(ext, LB_SETCURSEL, 0, 0), LB_ERR);  // not for many selections

  HWND multi = Make(u"ListBox", LBS_MULTIPLESEL, 22, 260, 10, 100, 100);
  for (int i = 0; i < 3; ++i) SendMessageW(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"x"));
  Click(multi, 5, h / 2);
  Click(multi, 5, h / 2 + 2 * h);
  Click(multi, 5, h / 2);  // toggled off again
  EXPECT_EQ(SendMessageW(multi, LB_GETSELCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(multi, LB_GETSEL, 2, 0), 1);
  int stops[] = {40};
  EXPECT_TRUE(SendMessageW(multi, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops)));
}

// A list with tab stops draws the text after a tab at the stop, however long the
// text before it: the second column of two rows ends at the same pixel.
TEST_F(ControlsTest, ListTextAfterATabStartsAtTheTabStop) {
  HWND list = Make(u"ListBox", LBS_USETABSTOPS, 23, 10, 10, 300, 40);
  for (const char16_t* t : {u"i\tX", u"wwwwwww\tX"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  int stops[] = {60};
  ASSERT_TRUE(SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops)));
  RECT item;
  SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  // The pixels of the top-level window, the list's part read.
  HWND top = parent_;
  while (GetParent(top)) top = GetParent(top);
  RECT tr, lr;
  GetWindowRect(top, &tr);
  GetWindowRect(list, &lr);
  const LONG cx = tr.right - tr.left, cy = tr.bottom - tr.top;
  std::vector<DWORD> px(static_cast<size_t>(cx * cy));
  ASSERT_TRUE(KLUiWindowPixels(top, px.data(), cx, cy));
  auto right = [&](int row) {  // the rightmost dark pixel of the row, from the list's left
    int last = -1;
    for (int y = row * item.bottom; y < (row + 1) * item.bottom && y < 40; ++y)
      for (int x = 0; x < 290; ++x)
        if ((px[static_cast<size_t>((lr.top - tr.top + y) * cx + lr.left - tr.left + x)] & 0xFF) < 0x80)
          last = std::max(last, x);
    return last;
  };
  EXPECT_GT(right(0), 100) << "past the first column";
  EXPECT_EQ(right(0), right(1));
}

TEST_F(ControlsTest, OwnerDrawnItemsAreMeasuredDrawnAndDeleted) {
  HWND list = Make(u"ListBox", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 30, 10, 10, 100, 60);
  EXPECT_EQ(log_, (std::vector<std::string>{"measure 2 0"}));  // at creation, ODT_LISTBOX
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 18);
  SendMessageW(list, LB_ADDSTRING, 0, 111);  // without LBS_HASSTRINGS the item is its data
  SendMessageW(list, LB_ADDSTRING, 0, 222);
  log_.clear();
  Pump();  // the paint
  EXPECT_EQ(log_, (std::vector<std::string>{"draw 0 1 0 0..18", "draw 1 1 0 18..36"}));
  log_.clear();
  SendMessageW(list, LB_SETCURSEL, 1, 0);  // the selection redraws at once
  SendMessageW(list, LB_SETCURSEL, 1, 0);  // and again when it stays
  EXPECT_EQ(log_, (std::vector<std::string>{"draw 1 2 1 18..36", "draw 1 2 1 18..36"}));
  log_.clear();
  SendMessageW(list, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(log_.front(), "delete 111");
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);  // the selection moved with its item
  log_.clear();
  DestroyWindow(list);
  EXPECT_EQ(log_, (std::vector<std::string>{"delete 222"}));
}

TEST_F(ControlsTest, ListBoxListsAFolder) {
  WriteFile(HostPath("C:\\list\\b.txt"), "b");
  WriteFile(HostPath("C:\\list\\a.txt"), "a");
  WriteFile(HostPath("C:\\list\\sub\\c.txt"), "c");
  HWND list = Make(u"ListBox", LBS_SORT, 40, 10, 10, 100, 100);
  EXPECT_GE(SendMessageW(list, LB_DIR, DDL_DIRECTORY, reinterpret_cast<LPARAM>(u"C:\\list\\*.*")), 0);
  std::vector<std::u16string> items;
  for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
    WCHAR buf[32];
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    items.push_back(buf);
  }
  EXPECT_EQ(items, (std::vector<std::u16string>{u"[..]", u"[sub]", u"a.txt", u"b.txt"}));
}

TEST_F(ControlsTest, ComboBoxNotifiesInWindowsOrder) {
  HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 50, 10, 10, 120, 120);
  for (const char16_t* s : {u"one", u"two", u"three"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  RECT r;
  GetWindowRect(combo, &r);
  EXPECT_LT(r.bottom - r.top, 40);  // closed: as high as its field
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  EXPECT_TRUE(log_.empty());  // silent
  SetFocus(combo);
  log_.clear();
  Press(VK_DOWN);  // a closed list moves its selection
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  Press(VK_F4);  // drops
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  Press(VK_DOWN);
  Press(VK_ESCAPE);  // closes unchosen
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 50 1", "cmd 50 9", "cmd 50 7", "cmd 50 1", "cmd 50 a", "cmd 50 8"}));
  WCHAR two[3];
  EXPECT_EQ(GetWindowTextW(combo, two, 3), 2);  // "three", bounded
  // A click outside the dropped list closes it, the click eaten.
  log_.clear();
  Click(combo, 5, 5);
  ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  POINT away = At(parent_, 350, 250);
  KLUiInputPointer(away.x, away.y, KLUI_POINTER_LDOWN);
  KLUiInputPointer(away.x, away.y, KLUI_POINTER_LUP);
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 50 7", "cmd 50 a", "cmd 50 8"}));

  HWND drop = Make(u"ComboBox", CBS_DROPDOWN, 51, 150, 10, 120, 100);
  SendMessageW(drop, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"alpha"));
  log_.clear();
  SendMessageW(drop, CB_SETCURSEL, 0, 0);
  EXPECT_TRUE(log_.empty());  // the edit follows quietly
  WCHAR buf[16];
  GetWindowTextW(drop, buf, 16);
  EXPECT_EQ(std::u16string(buf), u"alpha");
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(drop, &info));
  SetFocus(info.hwndItem);
  log_.clear();
  KLUiInputChar(u'!');
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"cmd 51 6", "cmd 51 5"}));  // CBN_EDITUPDATE, CBN_EDITCHANGE
}

TEST_F(ControlsTest, UpDownAsksItsParentAndWritesItsBuddy) {
  HWND buddy = Make(u"Edit", 0, 60, 10, 10, 60, 24);
  HWND spin = Make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_WRAP, 61, 0, 0, 16, 24);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
  SendMessageW(spin, UDM_SETRANGE32, 1, 1200);
  SendMessageW(spin, UDM_SETPOS32, 0, 1199);
  WCHAR buf[16];
  GetWindowTextW(buddy, buf, 16);
  EXPECT_EQ(std::u16string(buf), u"1,199");  // with thousands
  log_.clear();
  Click(spin, 8, 3);       // up
  Click(spin, 8, 3);       // up, past the top: wraps
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1);
  SetWindowLongW(parent_, GWL_USERDATA, 1);  // the parent refuses
  Click(spin, 8, 20);      // down
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1);
  SetWindowLongW(parent_, GWL_USERDATA, 0);
  SetFocus(buddy);
  Press(VK_DOWN);  // the buddy's arrow keys; wraps to the top
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1200);
  std::vector<std::string> want = {"notify 1199 1", "v 4 1200", "v 8 1200", "notify 1200 1", "v 4 1", "v 8 1",
                                   "notify 1 -1", "v 8 1", "notify 1 -1", "v 4 1200", "v 8 1200"};
  std::vector<std::string> got;
  for (const std::string& e : log_)
    if (e[0] != 'c') got.push_back(e);  // the buddy's own notifications aside
  EXPECT_EQ(got, want);
  SetWindowTextW(buddy, u"x");
  EXPECT_NE(HIWORD(SendMessageW(spin, UDM_GETPOS, 0, 0)), 0);  // the buddy's text is no number
}

TEST_F(ControlsTest, TrackBarKeysAndClicks) {
  HWND bar = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 70, 10, 10, 200, 30);
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELONG(0, 10));
  SendMessageW(bar, TBM_SETPAGESIZE, 0, 3);
  SendMessageW(bar, TBM_SETPOS, TRUE, 50);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 10);  // clamped, silent
  EXPECT_TRUE(log_.empty());
  SetFocus(bar);
  Press(VK_HOME);
  Press(VK_RIGHT);
  Press(VK_NEXT);
  RECT ch;
  SendMessageW(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
  Click(bar, ch.right - 1, 15);  // on the channel past the thumb: a page on
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 7);
  EXPECT_EQ(log_, (std::vector<std::string>{"h 6 0", "h 8 0", "h 1 0", "h 8 0", "h 3 0", "h 8 0", "h 3 0", "h 8 0"}));
}

}  // namespace
