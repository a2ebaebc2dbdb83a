// GDI against independent expectations: raster operations against their truth
// tables on DIB sections read through their own bits, shapes and clipping, text
// inside its measured extent, the DIB reader refusing every damaged header before a
// pixel is read (and reading the module's and the file's bitmap as the format says),
// painting limited to the update region, owner-drawn items drawn through a real DC,
// a dialog's PNG read back by libpng, and every object freed after dialogs are
// painted and closed.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "klwin/uidisplay.h"
#include "klwin/wingdi.h"

#include "klroot.h"
#include "klscript.h"
#include "uitest.h"

namespace {

// A 32-bit top-down DIB section selected into a memory DC, its bits at hand.
struct Canvas {
  Canvas(int cx, int cy, DWORD fill) : cx(cx), cy(cy) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), cx, -cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<DWORD*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bmp);
    for (int i = 0; i < cx * cy; ++i) bits[i] = fill;
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  DWORD& At(int x, int y) { return bits[y * cx + x]; }
  int cx, cy;
  HBITMAP bmp;
  DWORD* bits;
  HDC dc;
  HGDIOBJ old;
};

// The ternary operation of a ROP3 byte over pattern, source and destination bits.
DWORD Ternary(BYTE rop, DWORD p, DWORD s, DWORD d) {
  DWORD out = 0;
  for (int bit = 0; bit < 24; ++bit) {
    const int i = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
    out |= static_cast<DWORD>((rop >> i) & 1) << bit;
  }
  return out;
}

TEST(GdiDraw, RasterOperationsFollowTheirTruthTables) {
  struct Case {
    const char* name;
    DWORD rop;
  } cases[] = {{"SRCCOPY", SRCCOPY},     {"SRCINVERT", SRCINVERT},   {"SRCAND", SRCAND},       {"SRCPAINT", SRCPAINT},
               {"NOTSRCCOPY", NOTSRCCOPY}, {"SRCERASE", SRCERASE},   {"MERGECOPY", MERGECOPY}, {"PATINVERT", PATINVERT},
               {"DSTINVERT", DSTINVERT},   {"BLACKNESS", BLACKNESS}, {"WHITENESS", WHITENESS}, {"PATCOPY", PATCOPY}};
  const DWORD pattern = 0x0050A0C0;  // RGB(0x50, 0xA0, 0xC0) as a 0x00RRGGBB pixel
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas dst(8, 4, 0), src(8, 4, 0);
    for (int i = 0; i < 32; ++i) {
      dst.bits[i] = (0x00010203u * static_cast<DWORD>(i * 7 + 1)) & 0x00FFFFFF;
      src.bits[i] = (0x00F0E0D0u ^ (static_cast<DWORD>(i) * 0x00030507u)) & 0x00FFFFFF;
    }
    std::vector<DWORD> before(dst.bits, dst.bits + 32);
    HBRUSH br = CreateSolidBrush(RGB(0x50, 0xA0, 0xC0));
    HGDIOBJ ob = SelectObject(dst.dc, br);
    ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 6, 2, src.dc, 0, 1, c.rop));
    SelectObject(dst.dc, ob);
    DeleteObject(br);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= 1 && x < 7 && y >= 1 && y < 3;
        const DWORD d0 = before[static_cast<size_t>(y * 8 + x)];
        const DWORD want = inside ? Ternary(static_cast<BYTE>(c.rop >> 16), pattern, src.At(x - 1, y), d0) : d0;
        EXPECT_EQ(dst.At(x, y) & 0x00FFFFFF, want) << x << "," << y;
      }
  }
}

TEST(GdiDraw, ShapesAndClipsStayInsideTheirBoxes) {
  Canvas c(40, 30, 0x00FFFFFF);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ ob = SelectObject(c.dc, red);
  ASSERT_TRUE(Rectangle(c.dc, 10, 10, 30, 20));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 10 && x < 30 && y >= 10 && y < 20;
      const bool edge = in && (x == 10 || x == 29 || y == 10 || y == 19);
      const DWORD want = !in ? 0x00FFFFFF : edge ? 0x00000000 : 0x00FF0000;
      ASSERT_EQ(c.At(x, y), want) << x << "," << y;
    }
  // An ellipse fills its middle and nothing outside its box.
  for (int i = 0; i < 40 * 30; ++i) c.bits[i] = 0x00FFFFFF;
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  ASSERT_TRUE(Ellipse(c.dc, 5, 5, 25, 21));
  EXPECT_EQ(c.At(15, 13), 0x00FF0000u);
  EXPECT_EQ(c.At(5, 5), 0x00FFFFFFu);  // a corner of the box is outside the ellipse
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (x < 5 || x >= 25 || y < 5 || y >= 21) {
        ASSERT_EQ(c.At(x, y), 0x00FFFFFFu) << x << "," << y;
      }
  // A clip rectangle limits a fill of the whole bitmap, in logical coordinates.
  for (int i = 0; i < 40 * 30; ++i) c.bits[i] = 0x00FFFFFF;
  SetViewportOrgEx(c.dc, 2, 3, nullptr);
  EXPECT_EQ(IntersectClipRect(c.dc, 0, 0, 4, 5), SIMPLEREGION);
  RECT all{-10, -10, 100, 100};
  FillRect(c.dc, &all, red);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(c.At(x, y), (x >= 2 && x < 6 && y >= 3 && y < 8) ? 0x00FF0000u : 0x00FFFFFFu) << x << "," << y;
  SelectObject(c.dc, ob);
  DeleteObject(red);
}

TEST(GdiText, TextLandsInsideItsMeasuredExtent) {
  Canvas c(120, 40, 0x00FFFFFF);
  LOGFONTW lf{};
  lf.lfHeight = -16;
  std::memcpy(lf.lfFaceName, u"MS Shell Dlg", 26);
  HFONT f = CreateFontIndirectW(&lf);
  ASSERT_NE(f, nullptr);
  HGDIOBJ of = SelectObject(c.dc, f);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_GE(tm.tmHeight, 16);
  SIZE ext;
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"Hgy", 3, &ext));
  EXPECT_EQ(ext.cy, tm.tmHeight);
  SetTextColor(c.dc, RGB(0, 0, 255));
  SetBkMode(c.dc, TRANSPARENT);
  ASSERT_TRUE(TextOutW(c.dc, 10, 8, u"Hgy", 3));
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      if (c.At(x, y) == 0x00FFFFFF) continue;
      ++ink;
      EXPECT_TRUE(x >= 10 && x < 10 + ext.cx && y >= 8 && y < 8 + ext.cy) << x << "," << y;
    }
  EXPECT_GT(ink, 20);
  // DrawText: the measured rectangle of a prefixed label is the text's without '&',
  // and a centred line sits in the middle.
  RECT calc{0, 0, 200, 0};
  EXPECT_EQ(DrawTextW(c.dc, u"&Copies", -1, &calc, DT_SINGLELINE | DT_CALCRECT), tm.tmHeight);
  SIZE plain;
  GetTextExtentPoint32W(c.dc, u"Copies", 6, &plain);
  EXPECT_EQ(calc.right, plain.cx);
  RECT two{0, 0, 40, 0};
  DrawTextW(c.dc, u"one two three", -1, &two, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(two.bottom, 2 * tm.tmHeight);  // broken at words onto more lines
  SelectObject(c.dc, of);
  DeleteObject(f);
}

TEST(GdiDraw, StretchingPalettesAndFacesAnswerAsAsked) {
  // A 2 x 2 source doubled: each pixel becomes a 2 x 2 block.
  Canvas src(2, 2, 0), dst(4, 4, 0x00FFFFFF);
  src.At(0, 0) = 0x00FF0000, src.At(1, 0) = 0x0000FF00, src.At(0, 1) = 0x000000FF, src.At(1, 1) = 0x00808080;
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), src.At(x / 2, y / 2)) << x << "," << y;
  // A colour named by its index in the selected palette.
  struct {
    LOGPALETTE lp;
    PALETTEENTRY more[1];
  } pal{{0x300, 2, {{0, 0, 0, 0}}}, {{10, 200, 30, 0}}};
  HPALETTE hp = CreatePalette(&pal.lp);
  ASSERT_NE(hp, nullptr);
  HPALETTE old = SelectPalette(dst.dc, hp, FALSE);
  EXPECT_EQ(SetPixel(dst.dc, 0, 0, PALETTEINDEX(1)), RGB(10, 200, 30));
  EXPECT_EQ(dst.At(0, 0), 0x000AC81Eu);
  EXPECT_EQ(GetNearestPaletteIndex(hp, RGB(12, 190, 40)), 1u);
  SelectPalette(dst.dc, old, FALSE);
  EXPECT_TRUE(DeleteObject(hp));
  // The platform's faces: a sans serif, a serif and a fixed-pitch face, all TrueType.
  std::vector<std::u16string> faces;
  EnumFontsW(dst.dc, nullptr, [](const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM l) -> int {
    EXPECT_EQ(type, static_cast<DWORD>(TRUETYPE_FONTTYPE));
    EXPECT_GT(tm->tmHeight, 0);
    reinterpret_cast<std::vector<std::u16string>*>(l)->push_back(reinterpret_cast<const char16_t*>(lf->lfFaceName));
    return 1;
  }, reinterpret_cast<LPARAM>(&faces));
  EXPECT_EQ(faces, (std::vector<std::u16string>{u"DejaVu Sans", u"DejaVu Serif", u"DejaVu Sans Mono"}));
}

// A colour picture copied into a one-bit bitmap, as masks are made: the source
// DC's background colour becomes 1 (white), every other colour 0, however light;
// and back, 0 takes the destination's text colour and 1 its background colour.
TEST(GdiDraw, ColourToOneBitFollowsTheBackgroundColour) {
  Canvas src(4, 1, 0);
  src.At(0, 0) = 0x00FFFFFF, src.At(1, 0) = 0x00D2D2D2, src.At(2, 0) = 0x00000000, src.At(3, 0) = 0x000046C8;
  HBITMAP mono = CreateBitmap(4, 1, 1, 1, nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mdc, mono);
  const struct {
    COLORREF bk;
    BYTE bits;  // leftmost pixel in the high bit
  } cases[] = {{RGB(255, 255, 255), 0x80}, {RGB(210, 210, 210), 0x40}, {RGB(0, 70, 200), 0x10}};
  for (const auto& c : cases) {
    SetBkColor(src.dc, c.bk);
    ASSERT_TRUE(BitBlt(mdc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY));
    BYTE row[2] = {};
    ASSERT_EQ(GetBitmapBits(mono, 2, row), 2);
    EXPECT_EQ(row[0] & 0xF0, c.bits) << std::hex << c.bk;
  }
  Canvas back(4, 1, 0x00123456);
  SetTextColor(back.dc, RGB(0, 0, 255));
  SetBkColor(back.dc, RGB(0, 255, 0));
  ASSERT_TRUE(BitBlt(back.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY));
  EXPECT_EQ(back.At(0, 0), 0x000000FFu);
  EXPECT_EQ(back.At(3, 0), 0x0000FF00u);
  SelectObject(mdc, old);
  DeleteDC(mdc);
  DeleteObject(mono);
}

// The test module's 16 x 16 bitmap: four squares, red, green (top), blue, yellow.
void ExpectSquares(HBITMAP hb) {
  ASSERT_NE(hb, nullptr);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(hb, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_EQ(bm.bmHeight, 16);
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<DWORD> px(256);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, hb, 0, 16, px.data(), &bi, DIB_RGB_COLORS), 16);
  DeleteDC(dc);
  EXPECT_EQ(px[0], 0x00FF0000u);
  EXPECT_EQ(px[15], 0x0000FF00u);
  EXPECT_EQ(px[15 * 16], 0x000000FFu);
  EXPECT_EQ(px[255], 0x00FFFF00u);
}

std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class GdiModule : public kltest::RootTest {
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

TEST_F(GdiModule, BitmapsOfTheModuleAndOfAFileReadAsTheFormatSays) {
  HBITMAP hb = LoadBitmapW(module_, MAKEINTRESOURCEW(9));
  ExpectSquares(hb);
  DeleteObject(hb);
  ASSERT_TRUE(KLPlatformMapDrive('S', KL_UI_TESTDATA_SRC));
  HANDLE file = LoadImageW(nullptr, u"S:\\squares.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
  ExpectSquares(static_cast<HBITMAP>(file));
  DIBSECTION ds;
  EXPECT_EQ(GetObjectW(file, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 4);
  DeleteObject(file);
  // The icon: its mask keeps what is under it outside the red square.
  HICON icon = LoadIconW(module_, MAKEINTRESOURCEW(7));
  ASSERT_NE(icon, nullptr);
  Canvas c(16, 16, 0x00123456);
  ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(c.At(0, 0), 0x00123456u);
  EXPECT_EQ(c.At(8, 8), 0x00FF0000u);
  EXPECT_TRUE(DestroyIcon(icon));
}

TEST_F(GdiModule, DamagedBitmapHeadersAreRefusedBeforeAnyPixelIsRead) {
  const std::vector<BYTE> file = ReadAll(std::string(KL_UI_TESTDATA_SRC) + "/squares.bmp");
  ASSERT_EQ(file.size(), 246u);
  EXPECT_TRUE(KLTestReadDib(file.data(), static_cast<DWORD>(file.size()), TRUE));
  const std::vector<BYTE> packed(file.begin() + 14, file.end());
  ASSERT_TRUE(KLTestReadDib(packed.data(), static_cast<DWORD>(packed.size()), FALSE));
  auto put32 = [](std::vector<BYTE>& v, size_t at, DWORD x) { std::memcpy(v.data() + at, &x, 4); };
  auto put16 = [](std::vector<BYTE>& v, size_t at, WORD x) { std::memcpy(v.data() + at, &x, 2); };
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"header size too small", [&](auto& v) { put32(v, 0, 39); }},
      {"header size past the data", [&](auto& v) { put32(v, 0, 1000); }},
      {"two planes", [&](auto& v) { put16(v, 12, 2); }},
      {"three bits a pixel", [&](auto& v) { put16(v, 14, 3); }},
      {"a compression not known", [&](auto& v) { put32(v, 16, 7); }},
      {"run-length coded", [&](auto& v) { put32(v, 16, BI_RLE4); }},
      {"no width", [&](auto& v) { put32(v, 4, 0); }},
      {"negative width", [&](auto& v) { put32(v, 4, 0xFFFFFFF0u); }},
      {"no height", [&](auto& v) { put32(v, 8, 0); }},
      {"rows past 32 bits", [&](auto& v) { put32(v, 4, 0x10000), put32(v, 8, 0x10000); }},
      {"more rows than data", [&](auto& v) { put32(v, 8, 17); }},
      {"an image size smaller than the rows", [&](auto& v) { put32(v, 20, 127); }},
      {"a huge optional colour table", [&](auto& v) { put16(v, 14, 24), put32(v, 32, 0x40000000u); }},
      {"masks past a header too short for them",
       [&](auto& v) { put32(v, 0, 41), put16(v, 14, 16), put32(v, 16, BI_BITFIELDS), v.resize(47); }},
      {"cut inside the colour table", [&](auto& v) { v.resize(60); }},
      {"cut inside the rows", [&](auto& v) { v.resize(v.size() - 1); }},
      {"cut inside the header", [&](auto& v) { v.resize(20); }},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> v = packed;
    c.damage(v);
    EXPECT_FALSE(KLTestReadDib(v.data(), static_cast<DWORD>(v.size()), FALSE)) << c.what;
  }
  // A file whose pixels are said to start past its end.
  std::vector<BYTE> f = file;
  put32(f, 10, 4000);
  EXPECT_FALSE(KLTestReadDib(f.data(), static_cast<DWORD>(f.size()), TRUE));
  f = file;
  f[0] = 'X';
  EXPECT_FALSE(KLTestReadDib(f.data(), static_cast<DWORD>(f.size()), TRUE));
}

// ---------------------------------------------------------------------------
// Windows: painting, owner-drawn items, pictures, objects freed

struct Painted {
  HWND dlg = nullptr;
  int drawItems = 0;
  bool drawItemDcWorked = false;
};
Painted* gPainted;

INT_PTR PaintProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      gPainted->dlg = h;
      SendDlgItemMessageW(h, IDC_DRAWN_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"picture"));
      return TRUE;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      ++gPainted->drawItems;
      HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
      gPainted->drawItemDcWorked = FillRect(dis->hDC, &dis->rcItem, b) != 0;
      DeleteObject(b);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(h, LOWORD(wp));
      return TRUE;
  }
  return FALSE;
}

// The picture of a window as libpng reads the file back.
bool ReadPng(const std::string& path, int* cx, int* cy, std::vector<DWORD>* px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_BGRA;
  px->resize(static_cast<size_t>(img.width) * img.height);
  const bool ok = png_image_finish_read(&img, nullptr, px->data(), 0, nullptr) != 0;
  for (DWORD& v : *px) v &= 0x00FFFFFF;
  *cx = static_cast<int>(img.width);
  *cy = static_cast<int>(img.height);
  return ok;
}

TEST_F(GdiModule, ADialogIsDrawnWithItsOwnerDrawnItemsAndEveryObjectIsFreed) {
  const DWORD before = KLTestGdiLiveObjects();
  Painted seen;
  gPainted = &seen;
  const std::string png = HostPath("C:\\dialog.png");
  std::vector<DWORD> pixels;
  RECT wr{}, pic{};
  kltest::Script s;
  s.Do("look", [&] {
     GetWindowRect(seen.dlg, &wr);
     GetWindowRect(GetDlgItem(seen.dlg, IDC_PICTURE), &pic);
     pixels.resize(static_cast<size_t>(wr.right - wr.left) * static_cast<size_t>(wr.bottom - wr.top));
     ASSERT_TRUE(KLUiWindowPixels(seen.dlg, pixels.data(), wr.right - wr.left, wr.bottom - wr.top));
     ASSERT_TRUE(KLUiSnapshot(seen.dlg, png.c_str()));
   }).Key(VK_ESCAPE);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_ALL), nullptr, PaintProc, 0), IDCANCEL);
  }
  gPainted = nullptr;
  EXPECT_TRUE(s.Finished());
  const LONG cx = wr.right - wr.left, cy = wr.bottom - wr.top;
  ASSERT_GT(cx, 0);
  auto at = [&](LONG x, LONG y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)]; };
  // The caption in the active caption colour, the face in the button face colour,
  // the owner-drawn static blue, through the DC its WM_DRAWITEM was given.
  EXPECT_EQ(at(cx / 2, 8), GetSysColor(COLOR_ACTIVECAPTION) == RGB(0, 0, 128) ? 0x00000080u : 0u);
  EXPECT_EQ(at(cx - 8, cy - 4), 0x00C0C0C0u);
  EXPECT_GE(seen.drawItems, 2);
  EXPECT_TRUE(seen.drawItemDcWorked);
  EXPECT_EQ(at((pic.left + pic.right) / 2 - wr.left, (pic.top + pic.bottom) / 2 - wr.top), 0x000000FFu);
  // The PNG holds the same picture.
  int pw = 0, ph = 0;
  std::vector<DWORD> read;
  ASSERT_TRUE(ReadPng(png, &pw, &ph, &read));
  EXPECT_EQ(pw, cx);
  EXPECT_EQ(ph, cy);
  EXPECT_TRUE(read == pixels);
  EXPECT_EQ(KLTestGdiLiveObjects(), before);
}

TEST_F(GdiModule, BeginPaintDrawsOnlyInTheUpdateRegion) {
  static COLORREF colour;
  WNDCLASSW wc{};
  wc.lpszClassName = u"GdiPaintTest";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProcW(h, m, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT c;
    GetClientRect(h, &c);
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &c, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  };
  ASSERT_TRUE(RegisterClassW(&wc));
  const DWORD before = KLTestGdiLiveObjects();
  HWND w = CreateWindowExW(0, u"GdiPaintTest", u"", WS_POPUP | WS_VISIBLE, 100, 100, 50, 40, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  std::vector<DWORD> px(50 * 40);
  colour = RGB(0, 255, 0);
  ASSERT_TRUE(KLUiWindowPixels(w, px.data(), 50, 40));
  for (DWORD v : px) ASSERT_EQ(v, 0x0000FF00u);
  colour = RGB(255, 0, 0);
  RECT part{10, 10, 20, 25};
  InvalidateRect(w, &part, FALSE);
  ASSERT_TRUE(KLUiWindowPixels(w, px.data(), 50, 40));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(px[static_cast<size_t>(y * 50 + x)], (x >= 10 && x < 20 && y >= 10 && y < 25) ? 0x00FF0000u : 0x0000FF00u)
          << x << "," << y;
  EXPECT_FALSE(KLUiWindowPixels(w, px.data(), 49, 40));
  DestroyWindow(w);
  EXPECT_EQ(KLTestGdiLiveObjects(), before);
  UnregisterClassW(u"GdiPaintTest", nullptr);
}

// A group box repainted on its own (enabled again, say) leaves the controls inside
// it as they were: it draws its frame and title only.
TEST_F(GdiModule, AGroupBoxRepaintedAloneKeepsTheControlsInsideIt) {
  HWND top = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 60, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  HWND group = CreateWindowExW(0, u"Button", u"Paper", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 120, 60, top,
                               nullptr, nullptr, nullptr);
  HWND label = CreateWindowExW(0, u"Static", u"Tray", WS_CHILD | WS_VISIBLE, 10, 20, 60, 16, top, nullptr, nullptr,
                               nullptr);
  std::vector<DWORD> before(120 * 60), after(120 * 60);
  ASSERT_TRUE(KLUiWindowPixels(top, before.data(), 120, 60));
  EnableWindow(group, FALSE);
  EnableWindow(group, TRUE);
  EnableWindow(label, TRUE);
  ASSERT_TRUE(KLUiWindowPixels(top, after.data(), 120, 60));
  int ink = 0;
  for (int y = 20; y < 36; ++y)
    for (int x = 10; x < 70; ++x) {
      const size_t at = static_cast<size_t>(y * 120 + x);
      ink += before[at] == 0 ? 1 : 0;
      EXPECT_EQ(after[at], before[at]) << x << "," << y;
    }
  EXPECT_GT(ink, 10) << "the label's text was drawn";
  DestroyWindow(top);
}

// The parent's update rectangle grows to hold two parts far apart; a child lying
// between them, in neither part, is painted again after the parent's erase.
TEST_F(GdiModule, AChildBetweenTwoInvalidPartsOfItsParentIsPaintedAgain) {
  HWND top = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 60, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  CreateWindowExW(0, u"Static", u"Tray", WS_CHILD | WS_VISIBLE, 30, 20, 60, 16, top, nullptr, nullptr, nullptr);
  std::vector<DWORD> before(120 * 60), after(120 * 60);
  ASSERT_TRUE(KLUiWindowPixels(top, before.data(), 120, 60));
  RECT a{0, 0, 10, 10}, b{110, 50, 120, 60};
  InvalidateRect(top, &a, TRUE);
  InvalidateRect(top, &b, TRUE);
  ASSERT_TRUE(KLUiWindowPixels(top, after.data(), 120, 60));
  EXPECT_TRUE(after == before);
  DestroyWindow(top);
}

}  // namespace
