// End to end on a real X display: a private Xvfb server is started, the dialog of
// every control (and then the two-page test sheet) is shown as an X window, xdotool
// clicks its OK button at the button's screen position, and the dialog sees the
// notifications a scripted click of the same button gives. Skipped, saying why, where Xvfb or xdotool cannot run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "klwin/uidisplay.h"
#include "klwin/wingdi.h"

#include "klroot.h"
#include "klscript.h"
#include "klrun.h"
#include "klxvfb.h"
#include "uitest.h"

namespace {

struct Log {
  HWND dlg = nullptr;
  std::vector<std::string> seen;
};
Log* gLog;

INT_PTR Proc(HWND h, UINT m, WPARAM wp, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      gLog->dlg = h;
      return TRUE;
    case WM_COMMAND:
      // Buttons' notifications (edits and combo boxes tell of focus the same either way).
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDC_HELP_BUTTON)
        gLog->seen.push_back(std::to_string(LOWORD(wp)) + ":" + std::to_string(HIWORD(wp)));
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(h, LOWORD(wp));
      return TRUE;
  }
  return FALSE;
}

using kltest::SpawnQuiet;

// A person at the X display while modal() runs: once the window window() names shows
// there, the pointer goes to its OK button's centre and clicks. A click that reaches
// the server before it has mapped the window is lost, so, as a person would, it clicks
// again when the window is still there after a second. A window nobody clicks is
// cancelled after ten seconds, so the test cannot hang. Returns modal()'s result;
// *clicked is the last click's point ("" when none was made).
template <class Window, class Modal>
INT_PTR ClickOkWhile(Window window, Modal modal, std::string* clicked) {
  std::atomic<bool> done{false};
  std::thread person([&] {
    for (int i = 0; i < 400 && !done; ++i) {
      HWND w = window();
      HWND ok = w ? GetDlgItem(w, IDOK) : nullptr;
      if (ok && KLUiDisplayWindow(w)) {
        RECT r;
        GetWindowRect(ok, &r);
        const std::string x = std::to_string((r.left + r.right) / 2), y = std::to_string((r.top + r.bottom) / 2);
        pid_t p = SpawnQuiet({"xdotool", "mousemove", "--sync", x, y, "click", "1"});
        int status = 0;
        if (p > 0) waitpid(p, &status, 0);
        *clicked = x + "," + y;
        for (int k = 0; k < 40 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  std::thread watchdog([&] {
    for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (HWND w = window(); !done && w) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  });
  const INT_PTR r = modal();
  done = true;
  person.join();
  watchdog.join();
  return r;
}

class RealDisplay : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR));
    module_ = LoadLibraryA("U:\\uitest.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    server_.reset();
    if (module_) FreeLibrary(module_);
    RootTest::TearDown();
  }
  bool StartServer() {
    server_ = std::make_unique<kltest::XServer>();
    if (server_->Start({"xdotool"})) return true;
    why_ = server_->Why();
    return false;
  }
  HMODULE module_ = nullptr;
  std::unique_ptr<kltest::XServer> server_;
  std::string why_;
};

TEST_F(RealDisplay, AClickOnTheXWindowGivesWhatTheScriptedClickGives) {
  // The scripted run first, headless.
  Log scripted;
  gLog = &scripted;
  {
    kltest::Script s;
    s.Click(IDOK);
    kltest::Script::Play play(s);
    EXPECT_EQ(DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, Proc, 0), IDOK);
    EXPECT_TRUE(s.Finished());
  }
  ASSERT_FALSE(scripted.seen.empty());

  if (!StartServer()) GTEST_SKIP() << why_;
  Log real;
  gLog = &real;
  std::string clicked;
  const INT_PTR r = ClickOkWhile([&] { return real.dlg; },
                                 [&] { return DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, Proc, 0); },
                                 &clicked);
  gLog = nullptr;
  EXPECT_FALSE(clicked.empty());
  EXPECT_EQ(r, IDOK) << "clicked at " << clicked;
  EXPECT_EQ(real.seen, scripted.seen);
}

// The two-page test sheet as a real window: xdotool's click on its OK button at the
// button's screen position gives the pages the notifications the scripted click gives.
std::vector<std::string>* gSheetLog;
HWND gSheet;

INT_PTR SheetPage(HWND h, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    gSheet = GetParent(h);
    return TRUE;
  }
  if (m != WM_NOTIFY || !gSheetLog) return FALSE;
  const UINT code = reinterpret_cast<NMHDR*>(lp)->code;
  const char* name = code == PSN_SETACTIVE ? "setactive" : code == PSN_KILLACTIVE ? "killactive"
                     : code == PSN_APPLY   ? "apply"     : nullptr;
  if (name) gSheetLog->push_back(std::to_string(GetDlgCtrlID(GetWindow(h, GW_CHILD))) + " " + name);
  SetWindowLongW(h, DWL_MSGRESULT, 0);
  return name != nullptr;
}

TEST_F(RealDisplay, AClickOnTheSheetsOkGivesWhatTheScriptedClickGives) {
  PROPSHEETPAGEW pages[2] = {};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].hInstance = module_;
    pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_GENERAL : IDD_PAGE_QUALITY);
    pages[i].pfnDlgProc = SheetPage;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  h.pszCaption = u"Test printer";
  h.nPages = 2;
  h.nStartPage = 1;  // the Quality page shown, the General page never made
  h.ppsp = pages;
  std::vector<std::string> scripted, real;
  gSheetLog = &scripted;
  {
    kltest::Script s;
    s.Click(IDOK);
    kltest::Script::Play play(s);
    EXPECT_EQ(PropertySheetW(&h), 1);
    EXPECT_TRUE(s.Finished());
  }
  ASSERT_EQ(scripted, (std::vector<std::string>{"510 setactive", "510 killactive", "510 apply"}));

  if (!StartServer()) GTEST_SKIP() << why_;
  gSheetLog = &real;
  gSheet = nullptr;
  std::string clicked;
  const INT_PTR r = ClickOkWhile([] { return gSheet; }, [&] { return PropertySheetW(&h); }, &clicked);
  gSheetLog = nullptr;
  EXPECT_FALSE(clicked.empty());
  EXPECT_EQ(r, 1) << "clicked at " << clicked;
  EXPECT_EQ(real, scripted);
}

}  // namespace
