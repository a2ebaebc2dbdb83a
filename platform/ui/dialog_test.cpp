// Dialogs from templates: the template reader against llvm-readobj's reading of the
// test resource module, broken templates, dialog units, the control helpers, the
// modal loop without a user, and message boxes of every button set answered by a user.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include "klwin/uidisplay.h"

#include "klreadobj.h"
#include "klroot.h"
#include "klscript.h"
#include "uitest.h"

namespace {

INT_PTR Quiet(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

class DialogTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR));
    module_ = LoadLibraryA("U:\\uitest.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    RootTest::TearDown();
  }
  // The bytes of a dialog template as the module gives them.
  std::string Template(LPCWSTR name) {
    HRSRC r = FindResourceW(module_, name, MAKEINTRESOURCEW(5));
    if (!r) return "";
    auto* p = static_cast<const char*>(LockResource(LoadResource(module_, r)));
    return std::string(p, SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

std::u16string Text(HWND h) {
  WCHAR buf[256];
  GetWindowTextW(h, buf, 256);
  return buf;
}

std::u16string Class(HWND h) {
  WCHAR buf[64];
  GetClassNameW(h, buf, 64);
  return buf;
}

// A control of a template as the .rc source gives it.
struct Want {
  int id;
  std::u16string cls, text;
  RECT dlu;  // x, y, cx, cy
  DWORD styleBits;
};

TEST_F(DialogTest, TemplatesMatchLlvmReadobjAndMakeTheirControls) {
  ASSERT_FALSE(kltest::ReadobjPath().empty()) << "llvm-readobj not found";
  std::vector<kltest::ReadobjResource> list = kltest::ReadobjResources(std::string(KL_UI_TESTDATA_DIR) + "/uitest.dll");
  std::string all;
  int dialogs = 0;
  for (const auto& r : list) {
    if (r.type != "#5") continue;
    ++dialogs;
    std::u16string name(r.name.begin(), r.name.end());
    EXPECT_EQ(Template(name.c_str()), r.data) << r.name;  // the module's bytes are llvm-readobj's
    if (r.name == "#100") all = r.data;
  }
  EXPECT_EQ(dialogs, 5);
  ASSERT_FALSE(all.empty());

  // The dialog made from llvm-readobj's bytes has the controls the source gives.
  std::vector<DWORD> aligned((all.size() + 3) / 4);
  std::memcpy(aligned.data(), all.data(), all.size());
  HWND dlg = CreateDialogIndirectParamW(module_, reinterpret_cast<const DLGTEMPLATE*>(aligned.data()), nullptr,
                                        Quiet, 0);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  EXPECT_EQ(Text(dlg), u"All controls");
  EXPECT_NE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_CONTEXTHELP, 0);  // DS_CONTEXTHELP
  const Want want[] = {
      {IDC_COPIES_LABEL, u"Static", u"&Copies:", {7, 9, 40, 8}, SS_LEFT},
      {IDC_COPIES, u"Edit", u"", {50, 7, 0, 14}, ES_NUMBER | WS_TABSTOP},  // narrowed by its up-down
      {IDC_PAPER, u"ComboBox", u"", {110, 7, 120, 0}, CBS_DROPDOWNLIST | WS_TABSTOP},
      {IDC_ORIENT_GROUP, u"Button", u"Orientation", {7, 26, 110, 40}, BS_GROUPBOX},
      {IDC_PORTRAIT, u"Button", u"&Portrait", {14, 38, 90, 10}, BS_AUTORADIOBUTTON | WS_GROUP},
      {IDC_LANDSCAPE, u"Button", u"&Landscape", {14, 50, 90, 10}, BS_AUTORADIOBUTTON},
      {IDC_COLLATE, u"Button", u"C&ollate", {125, 30, 100, 10}, BS_AUTOCHECKBOX | WS_TABSTOP},
      {IDC_THREE, u"Button", u"Three states", {125, 42, 100, 10}, BS_AUTO3STATE | WS_TABSTOP},
      {IDC_LIST, u"ListBox", u"", {7, 72, 110, 50}, LBS_NOTIFY | LBS_USETABSTOPS},
      {IDC_QUALITY, u"msctls_trackbar32", u"", {125, 72, 100, 20}, TBS_AUTOTICKS | WS_TABSTOP},
      {IDC_PICTURE, u"Static", u"", {125, 96, 40, 26}, SS_OWNERDRAW},
      {IDOK, u"Button", u"OK", {126, 158, 50, 14}, BS_DEFPUSHBUTTON | WS_TABSTOP},
      {IDCANCEL, u"Button", u"Cancel", {183, 158, 50, 14}, WS_TABSTOP},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.id);
    HWND c = GetDlgItem(dlg, w.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Class(c), w.cls);
    EXPECT_EQ(Text(c), w.text);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)) & w.styleBits, w.styleBits);
    // Position and size are each in dialog units (as each is converted).
    RECT pos{w.dlu.left, w.dlu.top, w.dlu.right, w.dlu.bottom};
    MapDialogRect(dlg, &pos);
    RECT at;
    GetWindowRect(c, &at);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&at), 2);
    EXPECT_EQ(at.left, pos.left);
    EXPECT_EQ(at.top, pos.top);
    // 0: a size the control sets itself (a closed combo box's field, an up-down's buddy).
    if (w.dlu.right) {
      EXPECT_EQ(at.right - at.left, pos.right);
    }
    if (w.dlu.bottom) {
      EXPECT_EQ(at.bottom - at.top, pos.bottom);
    }
  }
  // The up-down stands at its buddy's right edge, which gave up the width.
  RECT edit, spin;
  GetWindowRect(GetDlgItem(dlg, IDC_COPIES), &edit);
  GetWindowRect(GetDlgItem(dlg, IDC_COPIES_SPIN), &spin);
  EXPECT_EQ(edit.right, spin.left);
  EXPECT_EQ(SendDlgItemMessageW(dlg, IDC_COPIES_SPIN, UDM_GETBUDDY, 0, 0),
            reinterpret_cast<LRESULT>(GetDlgItem(dlg, IDC_COPIES)));
  // The client area is the template's size in the font's units.
  RECT size{0, 0, 240, 180}, client;
  MapDialogRect(dlg, &size);
  GetClientRect(dlg, &client);
  EXPECT_TRUE(EqualRect(&size, &client));
  DestroyWindow(dlg);
}

TEST_F(DialogTest, DialogUnitsComeFromTheDialogFont) {
  HWND dlg = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, Quiet, 0);
  ASSERT_NE(dlg, nullptr);
  RECT units{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dlg, &units));
  // An 8-point sans serif at 96 dpi: about 6 to 8 pixels wide and 13 to 16 high.
  EXPECT_GE(units.right, 5);
  EXPECT_LE(units.right, 8);
  EXPECT_GE(units.bottom, 12);
  EXPECT_LE(units.bottom, 17);
  EXPECT_NE(SendMessageW(dlg, WM_GETFONT, 0, 0), 0);
  // A template without a font takes the system font's units.
  HWND plain = CreateDialogParamW(module_, u"plain", nullptr, Quiet, 0);  // names ignore case
  ASSERT_NE(plain, nullptr);
  RECT sys{0, 0, 4, 8};
  MapDialogRect(plain, &sys);
  LONG base = GetDialogBaseUnits();
  EXPECT_EQ(sys.right, LOWORD(base));
  EXPECT_EQ(sys.bottom, HIWORD(base));
  EXPECT_EQ(Text(plain), u"Plain \u00e9");
  HWND icon = GetDlgItem(plain, IDC_PLAIN_ICON);
  EXPECT_EQ(GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK, SS_ICON);
  EXPECT_EQ(Text(icon), u"");  // the title is a resource id, not text
  DestroyWindow(plain);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, EveryCutOfATemplateIsRefusedAndTheWholeOneMade) {
  const std::string t = Template(MAKEINTRESOURCEW(IDD_ALL));
  ASSERT_GT(t.size(), 100u);
  for (size_t n = 0; n < t.size(); ++n) {
    std::vector<char> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    SetLastError(0);
    EXPECT_FALSE(KLTestParseDialogTemplate(cut.empty() ? nullptr : cut.data(), static_cast<DWORD>(n))) << n;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << n;
  }
  std::vector<char> whole(t.begin(), t.end());
  EXPECT_TRUE(KLTestParseDialogTemplate(whole.data(), static_cast<DWORD>(whole.size())));
  // A count of items the template cannot hold, and a caption without its end.
  std::vector<char> many = whole;
  many[16] = static_cast<char>(0xFF);  // DLGTEMPLATEEX's item count
  many[17] = static_cast<char>(0x7F);
  EXPECT_FALSE(KLTestParseDialogTemplate(many.data(), static_cast<DWORD>(many.size())));
  const std::string plain = Template(u"PLAIN");
  std::vector<char> open(plain.begin(), plain.begin() + 24);  // the caption's first characters only
  EXPECT_FALSE(KLTestParseDialogTemplate(open.data(), static_cast<DWORD>(open.size())));
}

TEST_F(DialogTest, ControlHelpersReadAndWriteThroughTheControls) {
  HWND dlg = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, Quiet, 0);
  ASSERT_NE(dlg, nullptr);
  struct Case {
    const char16_t* text;
    BOOL isSigned, ok;
    UINT value;
  } cases[] = {
      {u"12", FALSE, TRUE, 12},          {u"  7 ", TRUE, TRUE, 7},      {u"-5", TRUE, TRUE, static_cast<UINT>(-5)},
      {u"-5", FALSE, FALSE, 0},          {u"12a", TRUE, FALSE, 0},      {u"", TRUE, FALSE, 0},
      {u"4294967295", FALSE, TRUE, 4294967295u}, {u"2147483648", TRUE, FALSE, 0}, {u"+3", TRUE, FALSE, 0},
  };
  for (const Case& c : cases) {
    SetDlgItemTextW(dlg, IDC_COPIES_LABEL, c.text);
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, IDC_COPIES_LABEL, &ok, c.isSigned), c.value) << std::string(c.text, c.text + 2);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_TRUE(SetDlgItemInt(dlg, IDC_COPIES_LABEL, static_cast<UINT>(-42), TRUE));
  WCHAR small[3];
  EXPECT_EQ(GetDlgItemTextW(dlg, IDC_COPIES_LABEL, small, 3), 2u);  // cut to the buffer
  EXPECT_EQ(std::u16string(small), u"-4");

  EXPECT_TRUE(CheckRadioButton(dlg, IDC_PORTRAIT, IDC_LANDSCAPE, IDC_LANDSCAPE));
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_LANDSCAPE), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_PORTRAIT), BST_UNCHECKED);
  EXPECT_TRUE(CheckDlgButton(dlg, IDC_THREE, BST_INDETERMINATE));
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_THREE), BST_INDETERMINATE);
  EXPECT_TRUE(CheckDlgButton(dlg, IDC_COLLATE, BST_INDETERMINATE));  // two states only
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_COLLATE), BST_CHECKED);
  EXPECT_EQ(GetDlgItem(dlg, 9999), nullptr);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ModalLoopWithoutAUserEndsWithCancelAndGivesTheOwnerBack) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KlDialogOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"KlDialogOwner", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
  static struct Seen {
    LPARAM param = 0;
    BOOL ownerEnabled = TRUE;
    HWND parent = nullptr;
  } seen;
  static HWND ownerOf;
  ownerOf = owner;
  INT_PTR r = DialogBoxParamW(
      module_, u"PLAIN", owner,
      [](HWND h, UINT m, WPARAM, LPARAM lp) -> INT_PTR {
        if (m == WM_SHOWWINDOW) seen.ownerEnabled = IsWindowEnabled(ownerOf);  // shown once the owner is off
        if (m != WM_INITDIALOG) return FALSE;
        seen.param = lp;
        seen.parent = GetParent(h);
        return TRUE;
      },
      0x1234);
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(seen.param, 0x1234);
  EXPECT_FALSE(seen.ownerEnabled);  // disabled while the dialog runs
  EXPECT_EQ(seen.parent, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_EQ(DialogBoxParamW(module_, MAKEINTRESOURCEW(999), owner, Quiet, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  DestroyWindow(owner);
}

// A control the dialog disables while it starts does not take the focus: the next
// usable one does, and the owner-drawn button is never drawn focused.
TEST_F(DialogTest, AControlDisabledAtStartDoesNotTakeTheFocus) {
  static UINT drawnStates;
  drawnStates = 0;
  HWND dlg = CreateDialogParamW(
      module_, u"PLAIN", nullptr,
      [](HWND h, UINT m, WPARAM, LPARAM lp) -> INT_PTR {
        if (m == WM_DRAWITEM) drawnStates |= reinterpret_cast<const DRAWITEMSTRUCT*>(lp)->itemState;
        if (m != WM_INITDIALOG) return FALSE;
        EnableWindow(GetDlgItem(h, IDC_PLAIN_DRAWN), FALSE);
        return TRUE;
      },
      0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  RECT wr{};
  GetWindowRect(dlg, &wr);
  std::vector<DWORD> px(static_cast<size_t>(wr.right - wr.left) * static_cast<size_t>(wr.bottom - wr.top));
  ASSERT_TRUE(KLUiWindowPixels(dlg, px.data(), wr.right - wr.left, wr.bottom - wr.top));  // painted
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_PLAIN_EDIT));
  EXPECT_NE(drawnStates & ODS_DISABLED, 0u);
  EXPECT_EQ(drawnStates & ODS_FOCUS, 0u);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ChildDialogsJoinTheTabOrderOfTheirParent) {
  HWND dlg = CreateDialogParamW(module_, u"PLAIN", nullptr, Quiet, 0);
  HWND page = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_CHILD), dlg, Quiet, 0);
  ASSERT_TRUE(dlg && page);
  EXPECT_NE(GetWindowLongW(page, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_NE(GetWindowLongW(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0);  // DS_CONTROL
  ShowWindow(page, SW_SHOW);
  HWND inner = GetDlgItem(page, IDC_CHILD_EDIT);
  HWND close = GetDlgItem(dlg, IDCANCEL);
  EXPECT_EQ(GetNextDlgTabItem(dlg, close, FALSE), inner);  // after the last control of the dialog
  EXPECT_EQ(GetNextDlgTabItem(dlg, inner, TRUE), close);
  DestroyWindow(dlg);
}

// A message box of each button set: the user's click is the answer.
TEST_F(DialogTest, MessageBoxesAnswerTheButtonTheUserClicks) {
  struct Case {
    UINT type;
    int click;
  } cases[] = {
      {MB_OK, IDOK},           {MB_OKCANCEL, IDCANCEL},        {MB_ABORTRETRYIGNORE, IDRETRY},
      {MB_YESNOCANCEL, IDNO},  {MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE, IDCONTINUE},
  };
  for (const Case& c : cases) {
    kltest::Script s;
    s.Answer(c.click, u"Replace the toner?");
    kltest::Script::Play play(s);
    EXPECT_EQ(MessageBoxW(nullptr, u"Replace the toner?", u"Printer", c.type), c.click) << c.type;
    EXPECT_TRUE(s.Finished());
  }
  // Keys: Enter takes the default button, Escape answers Cancel, or OK alone.
  struct KeyCase {
    UINT type;
    UINT vk;
    int want;
  } keys[] = {
      {MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
      {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_OK, VK_ESCAPE, IDOK},
  };
  for (const KeyCase& k : keys) {
    kltest::Script s;
    s.Key(k.vk);
    kltest::Script::Play play(s);
    EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", k.type), k.want) << k.type;
  }
  // A box without Cancel ignores Escape.
  kltest::Script s;
  s.Key(VK_ESCAPE).Answer(IDNO);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(MessageBoxW(nullptr, u"Keep?", nullptr, MB_YESNO), IDNO);
  }
  EXPECT_TRUE(s.Finished());
  // Without a user a box answers its default button at once.
  EXPECT_EQ(MessageBoxW(nullptr, u"No one is there", nullptr, MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  char caption[16], text[32];
  ASSERT_TRUE(KLTestLastMessageBox(nullptr, caption, sizeof caption, text, sizeof text, nullptr));
  EXPECT_STREQ(caption, "Error");
  EXPECT_STREQ(text, "No one is there");
}

}  // namespace
