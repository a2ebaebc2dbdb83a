// The scripted user on a dialog with one of each control: typing into the up-down's
// buddy and spinning it, picking a combo box item, checking a radio button in its
// group, tabbing through the controls and pressing Enter, with the notification
// order and the values the dialog procedure sees; context help; a script that stops
// early or names a missing control failing cleanly; and a dialog that destroys
// itself while its button is being clicked.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klscript.h"
#include "uitest.h"

namespace {

struct Seen {
  bool ready = false;
  std::vector<std::string> log;
  // What the dialog read when OK was pressed.
  int copies = -1;
  std::u16string paper;
  UINT portrait = 9, landscape = 9;
  int quality = -1;
};
Seen* gSeen;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string Code(int id, WORD code) {
  if (id == IDC_COPIES) {
    switch (code) {
      case EN_SETFOCUS: return "setfocus";
      case EN_KILLFOCUS: return "killfocus";
      case EN_UPDATE: return "update";
      case EN_CHANGE: return "change";
    }
  }
  if (id == IDC_PAPER) {
    switch (code) {
      case CBN_SETFOCUS: return "setfocus";
      case CBN_KILLFOCUS: return "killfocus";
      case CBN_DROPDOWN: return "dropdown";
      case CBN_SELCHANGE: return "selchange";
      case CBN_SELENDOK: return "selendok";
      case CBN_SELENDCANCEL: return "selendcancel";
      case CBN_CLOSEUP: return "closeup";
    }
  }
  return "";
}

std::u16string Selected(HWND dlg) {
  WCHAR buf[32];
  GetDlgItemTextW(dlg, IDC_PAPER, buf, 32);
  return buf;
}

INT_PTR AllProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  Seen& s = *gSeen;
  switch (m) {
    case WM_INITDIALOG: {
      SendDlgItemMessageW(h, IDC_COPIES_SPIN, UDM_SETRANGE, 0, MAKELPARAM(999, 1));
      SendDlgItemMessageW(h, IDC_COPIES_SPIN, UDM_SETPOS, 0, MAKELPARAM(1, 0));
      for (const char16_t* p : {u"Letter", u"A4", u"Legal"})
        SendDlgItemMessageW(h, IDC_PAPER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p));
      SendDlgItemMessageW(h, IDC_PAPER, CB_SETCURSEL, 0, 0);
      CheckRadioButton(h, IDC_PORTRAIT, IDC_LANDSCAPE, IDC_PORTRAIT);
      SendDlgItemMessageW(h, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Tray 1\tPlain"));
      SendDlgItemMessageW(h, IDC_QUALITY, TBM_SETRANGE, TRUE, MAKELONG(0, 4));
      SendDlgItemMessageW(h, IDC_DRAWN_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"picture"));
      s.log.push_back("init " + std::to_string(lp));
      s.ready = true;
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const WORD code = HIWORD(wp);
      if (!s.ready) return FALSE;
      if (std::string c = Code(id, code); !c.empty()) {
        std::string e = (id == IDC_COPIES ? "copies " : "paper ") + c;
        if (id == IDC_COPIES && code == EN_CHANGE) e += "=" + std::to_string(GetDlgItemInt(h, IDC_COPIES, nullptr, FALSE));
        if (id == IDC_PAPER && code == CBN_SELCHANGE) {
          LRESULT i = SendDlgItemMessageW(h, IDC_PAPER, CB_GETCURSEL, 0, 0);
          WCHAR t[32];
          SendDlgItemMessageW(h, IDC_PAPER, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
          e += " " + Narrow(t);
        }
        s.log.push_back(e);
      }
      if ((id == IDC_PORTRAIT || id == IDC_LANDSCAPE) && code == BN_CLICKED)
        s.log.push_back("radio " + std::to_string(id) + " portrait=" + std::to_string(IsDlgButtonChecked(h, IDC_PORTRAIT)) +
                        " landscape=" + std::to_string(IsDlgButtonChecked(h, IDC_LANDSCAPE)));
      if (id == IDOK && code == BN_CLICKED) {
        s.log.push_back("ok");
        s.copies = static_cast<int>(GetDlgItemInt(h, IDC_COPIES, nullptr, FALSE));
        s.paper = Selected(h);
        s.portrait = IsDlgButtonChecked(h, IDC_PORTRAIT);
        s.landscape = IsDlgButtonChecked(h, IDC_LANDSCAPE);
        s.quality = static_cast<int>(SendDlgItemMessageW(h, IDC_QUALITY, TBM_GETPOS, 0, 0));
        EndDialog(h, IDOK);
      }
      if (id == IDCANCEL && code == BN_CLICKED) {
        s.log.push_back("cancel");
        EndDialog(h, IDCANCEL);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMUPDOWN*>(lp);
      if (nm->hdr.code == UDN_DELTAPOS)
        s.log.push_back("deltapos " + std::to_string(nm->iPos) + " " + std::to_string(nm->iDelta));
      return TRUE;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      s.log.push_back(std::string(m == WM_VSCROLL ? "vscroll " : "hscroll ") + std::to_string(LOWORD(wp)) + " " +
                      std::to_string(HIWORD(wp)));
      return TRUE;
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      s.log.push_back("help " + std::to_string(hi->iCtrlId) + (hi->hItemHandle == GetDlgItem(h, hi->iCtrlId) ? "" : " wrong item"));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      s.log.push_back("contextmenu " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(wp))));
      return TRUE;
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 20;
      return TRUE;
    default:
      return FALSE;
  }
}

// True when want appears in got in this order (other entries may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& g : got)
    if (at < want.size() && g == want[at]) ++at;
  if (at == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& g : got) all += "  " + g + "\n";
  return ::testing::AssertionFailure() << "missing \"" << want[at] << "\" (entry " << at << ") in:\n" << all;
}

class ScriptTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetVirtualClock(TRUE);
    ASSERT_TRUE(KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR));
    module_ = LoadLibraryA("U:\\uitest.dll");
    ASSERT_NE(module_, nullptr);
    gSeen = &seen_;
  }
  void TearDown() override {
    gSeen = nullptr;
    KLTestSetVirtualClock(FALSE);
    if (module_) FreeLibrary(module_);
    RootTest::TearDown();
  }
  INT_PTR RunAll(kltest::Script& s) {
    kltest::Script::Play play(s);
    return DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, AllProc, 77);
  }
  HMODULE module_ = nullptr;
  Seen seen_;
};

TEST_F(ScriptTest, APersonFillsInTheDialogAndPressesEnter) {
  kltest::Script s;
  s.Type(IDC_COPIES, u"12")
      .Spin(IDC_COPIES_SPIN, 2)
      .ExpectText(IDC_COPIES, u"14")
      .Pick(IDC_PAPER, u"A4")
      .ExpectText(IDC_PAPER, u"A4")
      .Check(IDC_LANDSCAPE)
      .ExpectChecked(IDC_PORTRAIT, BST_UNCHECKED)
      .Key(VK_UP)  // an arrow moves within the group and checks the automatic radio button
      .ExpectChecked(IDC_PORTRAIT, BST_CHECKED)
      .Key(VK_DOWN)
      .ExpectFocus(IDC_LANDSCAPE);
  // Tab goes through the tab stops in template order, wrapping round; into a radio
  // group only at its checked button.
  for (int id : {IDC_COLLATE, IDC_THREE, IDC_LIST, IDC_QUALITY, IDC_NAME, IDC_DRAWN_LIST, IDC_HELP_BUTTON, IDOK,
                 IDCANCEL, IDC_COPIES, IDC_PAPER, IDC_LANDSCAPE})
    s.Key(VK_TAB).ExpectFocus(id);
  s.Key(VK_TAB, kltest::Script::kShift).ExpectFocus(IDC_PAPER);
  s.Slide(IDC_QUALITY, 3).ExpectFocus(IDC_QUALITY).Key(VK_RETURN);

  EXPECT_EQ(RunAll(s), IDOK);
  EXPECT_TRUE(s.Finished());
  EXPECT_TRUE(InOrder(seen_.log, {
      "init 77",
      // typing over the selected text: one change per character
      "copies setfocus", "copies update", "copies change=1", "copies update", "copies change=12",
      // each click of the up arrow: asked first, then the buddy's text, then the scroll message
      "deltapos 12 1", "copies change=13", "vscroll 4 13", "vscroll 8 13",
      "deltapos 13 1", "copies change=14", "vscroll 4 14", "vscroll 8 14",
      // the combo box takes the focus and drops; the item chosen ends it
      "copies killfocus", "paper setfocus", "paper dropdown", "paper selchange A4", "paper selendok", "paper closeup",
      // the radio button is checked (and its partner not) before the dialog hears of it
      "paper killfocus", "radio 206 portrait=0 landscape=1", "radio 205 portrait=1 landscape=0",
      "radio 206 portrait=0 landscape=1",
      // the thumb dragged: tracked, placed, ended
      "hscroll 5 3", "hscroll 4 3", "hscroll 8 0", "ok"}));
  EXPECT_EQ(seen_.copies, 14);
  EXPECT_EQ(seen_.paper, u"A4");
  EXPECT_EQ(seen_.portrait, BST_UNCHECKED);
  EXPECT_EQ(seen_.landscape, BST_CHECKED);
  EXPECT_EQ(seen_.quality, 3);
}

TEST_F(ScriptTest, HelpComesFromF1TheCaptionButtonAndTheRightButton) {
  kltest::Script s;
  s.Key(VK_F1)  // the focus is on the first tab stop
      .ContextHelp(IDC_COLLATE)
      .ContextHelp(IDC_COPIES_LABEL)  // statics get help too
      .RightClick(IDC_LIST)
      .Key(VK_ESCAPE);
  EXPECT_EQ(RunAll(s), IDCANCEL);
  EXPECT_TRUE(s.Finished());
  EXPECT_TRUE(InOrder(seen_.log, {"help 201", "help 207", "help 200", "contextmenu 209", "cancel"}));
  for (const std::string& e : seen_.log) EXPECT_EQ(e.find("wrong"), std::string::npos) << e;
}

TEST_F(ScriptTest, AScriptThatRunsOutCancelsTheDialogAndFailsTheTest) {
  kltest::Script s;
  s.Type(IDC_COPIES, u"5");
  INT_PTR r = 0;
  EXPECT_NONFATAL_FAILURE(r = RunAll(s), "ran out of steps while a dialog was waiting");
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(s.StepsTaken(), 1u);
  EXPECT_FALSE(s.Finished());
  EXPECT_TRUE(InOrder(seen_.log, {"copies change=5"}));
  for (const std::string& e : seen_.log) EXPECT_NE(e, "ok");

  kltest::Script missing;
  missing.Click(9999).Key(VK_RETURN);
  EXPECT_NONFATAL_FAILURE(r = RunAll(missing), "step 1 (Click 9999): no control 9999");
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(missing.StepsTaken(), 0u);
}

TEST_F(ScriptTest, ADialogDestroyedByItsOwnButtonIsNotUsedAfter) {
  static HWND button;
  HWND dlg = CreateDialogParamW(
      module_, u"PLAIN", nullptr,
      [](HWND h, UINT m, WPARAM wp, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && LOWORD(wp) == IDCANCEL && HIWORD(wp) == BN_CLICKED) {
          gSeen->log.push_back("destroying");
          DestroyWindow(h);  // from inside the button's click
          gSeen->log.push_back(IsWindow(button) ? "button alive" : "button gone");
          return TRUE;
        }
        return m == WM_INITDIALOG;
      },
      0);
  ASSERT_NE(dlg, nullptr);
  button = GetDlgItem(dlg, IDCANCEL);
  ShowWindow(dlg, SW_SHOW);
  kltest::Script s;
  s.Click(IDCANCEL);
  {
    kltest::Script::Play play(s);
    MSG m;
    while (IsWindow(dlg) && GetMessageW(&m, nullptr, 0, 0)) {
      if (!IsDialogMessageW(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(seen_.log, (std::vector<std::string>{"destroying", "button gone"}));
  EXPECT_FALSE(IsWindow(dlg));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(button, BM_CLICK, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  MSG left;
  EXPECT_FALSE(PeekMessageW(&left, button, 0, 0, PM_REMOVE));
}

}  // namespace
