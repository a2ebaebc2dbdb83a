// What the two-page test sheet looks like: its window's pixels, read back through
// GDI, written as a PNG beside the test (for a person to look at) and compared
// with the reference picture in testdata by pixel distance. The fonts and the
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
#include "rasterpng.h"
#include "uitest.h"

namespace {

INT_PTR CALLBACK QuietPage(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// The pixels of a window, frame and caption included, as 8-bit RGB rows.
klrpng::Page Capture(HWND top) {
  klrpng::Page page;
  RECT r;
  GetWindowRect(top, &r);
  page.width = r.right - r.left;
  page.height = r.bottom - r.top;
  HDC wdc = GetWindowDC(top);
  HDC mem = CreateCompatibleDC(wdc);
  HBITMAP bmp = CreateCompatibleBitmap(wdc, page.width, page.height);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, page.width, page.height, wdc, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = page.width;
  bi.bmiHeader.biHeight = -page.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<DWORD> px(static_cast<size_t>(page.width) * page.height);
  GetDIBits(mem, bmp, 0, static_cast<UINT>(page.height), px.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(top, wdc);
  for (DWORD p : px) page.rgb.insert(page.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  return page;
}

bool ReadPng(const std::string& path, klrpng::Page* page) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  page->width = static_cast<int>(image.width);
  page->height = static_cast<int>(image.height);
  page->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, page->rgb.data(), 0, nullptr) != 0;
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
  klrpng::Page shot;
  kltest::Script s;
  s.Step("the General page",
         [&](kltest::Script::Context& c) {
           SetDlgItemTextW(c.modal, IDC_PG_NAME, u"Monthly report");
           CheckDlgButton(c.modal, IDC_PG_DUPLEX, BST_CHECKED);
           UpdateWindow(c.modal);
           shot = Capture(c.modal);
           return kltest::Script::Turn::Done;
         })
      .Key(VK_ESCAPE);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(PropertySheetW(&h), 0);
  }
  ASSERT_TRUE(s.Finished());
  ASSERT_GT(shot.width, 0);
  std::string error;
  ASSERT_TRUE(klrpng::WritePng(shot, KL_UI_SHEET_PNG, &error)) << error;
  const std::string reference = std::string(KL_UI_TESTDATA_SOURCE) + "/sheet.png";
  if (const char* u = std::getenv("KL_UPDATE_REFERENCE"); u && std::string(u) == "1") {
    ASSERT_TRUE(klrpng::WritePng(shot, reference, &error)) << error;
  }
  klrpng::Page want;
  ASSERT_TRUE(ReadPng(reference, &want)) << "no reference picture " << reference;
  ASSERT_EQ(shot.width, want.width);
  ASSERT_EQ(shot.height, want.height);
  // Mean distance per channel, and the share of pixels that differ visibly.
  long long sum = 0, differing = 0;
  for (size_t i = 0; i < shot.rgb.size(); i += 3) {
    int d = 0;
    for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(int(shot.rgb[i + k]) - int(want.rgb[i + k])));
    sum += d;
    differing += d > 48;
  }
  const double pixels = double(shot.width) * shot.height;
  EXPECT_LT(double(sum) / pixels, 2.0) << "see " << KL_UI_SHEET_PNG;
  EXPECT_LT(double(differing) / pixels, 0.01) << "see " << KL_UI_SHEET_PNG;
}

}  // namespace
