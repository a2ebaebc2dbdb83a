// What the two-page test sheet looks like: its window's pixels, written as a PNG
// beside the test (for a person to look at) and compared with the reference
// picture in testdata by pixel distance. The fonts and the
// drawing are the platform's own, so the picture is the same on every machine;
// KL_UPDATE_REFERENCE=1 writes the reference anew after a deliberate change.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klscript.h"
#include "klwin/wingdi.h"
#include "klwin/uidisplay.h"
#include "uitest.h"

namespace {

INT_PTR CALLBACK QuietPage(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// A picture of pixels 0x00RRGGBB, rows top first.
struct Picture {
  int cx = 0, cy = 0;
  std::vector<DWORD> px;
};

bool ReadPng(const std::string& path, Picture* p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  p->cx = static_cast<int>(image.width);
  p->cy = static_cast<int>(image.height);
  p->px.assign(static_cast<size_t>(p->cx) * p->cy, 0);
  const bool ok = png_image_finish_read(&image, nullptr, p->px.data(), 0, nullptr) != 0;
  for (DWORD& v : p->px) v &= 0x00FFFFFF;
  return ok;
}

class SheetLookTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetVirtualClock(TRUE);
    ASSERT_TRUE(KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR));
    module_ = LoadLibraryA("U:\\uitest.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    KLTestSetVirtualClock(FALSE);
    if (module_) FreeLibrary(module_);
    RootTest::TearDown();
  }
  HMODULE module_ = nullptr;
};

TEST_F(SheetLookTest, TheSheetLooksAsItsReferenceDoes) {
  PROPSHEETPAGEW pages[2] = {};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].dwFlags = PSP_HASHELP;
    pages[i].hInstance = module_;
    pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_GENERAL : IDD_PAGE_QUALITY);
    pages[i].pfnDlgProc = QuietPage;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_PROPTITLE;
  h.pszCaption = u"Test printer";
  h.nPages = 2;
  h.ppsp = pages;
  Picture shot;
  kltest::Script s;
  s.Step("the General page",
         [&](kltest::Script::Context& c) {
           HWND name = c.Control(IDC_PG_NAME), duplex = c.Control(IDC_PG_DUPLEX);
           if (!name || !duplex) return c.Fail("no General page");
           SetWindowTextW(name, u"Monthly report");
           SendMessageW(duplex, BM_SETCHECK, BST_CHECKED, 0);
           RECT r;
           GetWindowRect(c.modal, &r);
           shot.cx = r.right - r.left;
           shot.cy = r.bottom - r.top;
           shot.px.resize(static_cast<size_t>(shot.cx) * shot.cy);
           if (!KLUiWindowPixels(c.modal, shot.px.data(), shot.cx, shot.cy) || !KLUiSnapshot(c.modal, KL_UI_SHEET_PNG))
             return c.Fail("no picture of the sheet");
           if (const char* u = std::getenv("KL_UPDATE_REFERENCE"); u && std::string(u) == "1") {
             if (!KLUiSnapshot(c.modal, (std::string(KL_UI_TESTDATA_SRC) + "/sheet.png").c_str()))
               return c.Fail("the reference cannot be written");
           }
           return kltest::Script::Turn::Done;
         })
      .Key(VK_ESCAPE);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(PropertySheetW(&h), 0);
  }
  ASSERT_TRUE(s.Finished());
  ASSERT_GT(shot.cx, 0);
  Picture want;
  const std::string reference = std::string(KL_UI_TESTDATA_SRC) + "/sheet.png";
  ASSERT_TRUE(ReadPng(reference, &want)) << "no reference picture " << reference;
  ASSERT_EQ(shot.cx, want.cx);
  ASSERT_EQ(shot.cy, want.cy);
  // Mean distance (the largest of the three channels' a pixel), and the share of
  // pixels that differ visibly.
  long long sum = 0, differing = 0;
  for (size_t i = 0; i < shot.px.size(); ++i) {
    int d = 0;
    for (int shift : {0, 8, 16})
      d = std::max(d, std::abs(int((shot.px[i] >> shift) & 0xFF) - int((want.px[i] >> shift) & 0xFF)));
    sum += d;
    differing += d > 48;
  }
  const double pixels = double(shot.cx) * shot.cy;
  EXPECT_LT(double(sum) / pixels, 2.0) << "see " << KL_UI_SHEET_PNG;
  EXPECT_LT(double(differing) / pixels, 0.01) << "see " << KL_UI_SHEET_PNG;
}

}  // namespace
