// End to end on a real X display: a private Xvfb server is started, the dialog of
// every control is shown as an X window, xdotool clicks its OK button at the
// button's screen position, and the dialog sees the notifications a scripted click
// of the same button gives. Skipped, saying why, where Xvfb or xdotool cannot run.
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

using kltest::Spawn;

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
  std::atomic<bool> done{false};
  std::string clicked;
  std::thread person([&] {
    // When the dialog shows as an X window, the pointer goes to OK's centre and clicks.
    for (int i = 0; i < 400 && !done; ++i) {
      HWND dlg = real.dlg;
      HWND ok = dlg ? GetDlgItem(dlg, IDOK) : nullptr;
      if (ok && KLUiDisplayWindow(dlg)) {
        RECT r;
        GetWindowRect(ok, &r);
        const std::string x = std::to_string((r.left + r.right) / 2), y = std::to_string((r.top + r.bottom) / 2);
        pid_t p = Spawn({"xdotool", "mousemove", "--sync", x, y, "click", "1"});
        int status = 0;
        if (p > 0) waitpid(p, &status, 0);
        clicked = x + "," + y;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  std::thread watchdog([&] {
    // A dialog nobody clicks is cancelled after ten seconds, so the test cannot hang.
    for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!done && real.dlg) PostMessageW(real.dlg, WM_COMMAND, IDCANCEL, 0);
  });
  const INT_PTR r = DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, Proc, 0);
  done = true;
  person.join();
  watchdog.join();
  gLog = nullptr;
  EXPECT_FALSE(clicked.empty());
  EXPECT_EQ(r, IDOK) << "clicked at " << clicked;
  EXPECT_EQ(real.seen, scripted.seen);
}

}  // namespace
