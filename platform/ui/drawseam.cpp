// The drawing primitives of the common controls (draw.h) over GDI: system colours,
// 3D edges, text through DrawTextW, the focus rectangle, and an image list's
// pixels read from and put into bitmaps as 32-bit top-down DIBs.
#include <windows.h>

#include "draw.h"
#include "klwin/wingdi.h"

namespace kl::ui {
namespace {

// Everything here works on a device context the caller passes in or on a memory DC that is made
// and deleted within the call. The box and label functions turn a Shade into a system colour
// through ColourOf, so a change of the user's colours shows at the next paint. BitmapPixels and
// PutPixels share the DIB layout of TopDown32, one DWORD per pixel with no padding between rows.
int ColourOf(Shade s) {
  switch (s) {
    case Shade::Face: return COLOR_BTNFACE;
    case Shade::Shadow: return COLOR_BTNSHADOW;
    case Shade::Light: return COLOR_BTNHIGHLIGHT;
    case Shade::Window: return COLOR_WINDOW;
    case Shade::Text: return COLOR_BTNTEXT;
    case Shade::GrayText: return COLOR_GRAYTEXT;
    case Shade::InfoBack: return COLOR_INFOBK;
    case Shade::InfoText: return COLOR_INFOTEXT;
  }
  return COLOR_BTNFACE;
}

BITMAPINFO TopDown32(int cx, int cy) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  // A negative height makes the first row in memory the top one, so pixel (row, column) is at row
  // * cx + column.
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

}  // namespace

void FillBox(HDC dc, const RECT& r, Shade s) { FillRect(dc, &r, GetSysColorBrush(ColourOf(s))); }

void Frame3d(HDC dc, const RECT& r, Edge e) {
  RECT c = r;
  switch (e) {
    case Edge::Raised: DrawEdge(dc, &c, EDGE_RAISED, BF_RECT); break;
    case Edge::Sunken: DrawEdge(dc, &c, EDGE_SUNKEN, BF_RECT); break;
    case Edge::Etched: DrawEdge(dc, &c, EDGE_ETCHED, BF_RECT); break;
    // The bottom side is left out, so a tab's outline stays open towards what lies beneath it.
    case Edge::TabTop: DrawEdge(dc, &c, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT); break;
  }
}

void Label(HDC dc, const RECT& r, const std::u16string& text, HFONT font, Shade s, Align a) {
  RECT c = r;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  const int mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF colour = SetTextColor(dc, GetSysColor(ColourOf(s)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &c,
            DT_SINGLELINE | DT_VCENTER | (a == Align::Centre ? DT_CENTER : DT_LEFT));
  SetTextColor(dc, colour);
  SetBkMode(dc, mode);
  // With no font given nothing was selected, so old is null and the DC keeps the font it had.
  if (old) SelectObject(dc, old);
}

void FocusFrame(HDC dc, const RECT& r) { DrawFocusRect(dc, &r); }

bool BitmapPixels(HBITMAP bmp, SIZE* size, std::vector<DWORD>* pixels) {
  BITMAP info{};
  if (!bmp || GetObjectW(bmp, sizeof info, &info) != sizeof info || info.bmWidth <= 0 || info.bmHeight <= 0)
    return Fail<bool>(ERROR_INVALID_HANDLE, false);
  // Bitmaps of controls' pictures: far below this; a larger one is refused.
  if (static_cast<long long>(info.bmWidth) * info.bmHeight > (1LL << 26)) return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  BITMAPINFO bi = TopDown32(info.bmWidth, info.bmHeight);
  pixels->assign(static_cast<size_t>(info.bmWidth) * info.bmHeight, 0);
  HDC mem = CreateCompatibleDC(nullptr);
  const int rows = mem ? GetDIBits(mem, bmp, 0, static_cast<UINT>(info.bmHeight), pixels->data(), &bi, DIB_RGB_COLORS) : 0;
  if (mem) DeleteDC(mem);
  // A partial read counts as failure. By then pixels has been overwritten, but size is still
  // untouched.
  if (rows != info.bmHeight) return Fail<bool>(ERROR_INVALID_HANDLE, false);
  // GDI gives no meaning to the high byte of a 32-bit BI_RGB pixel; clearing it lets pixels be
  // compared as plain colours.
  for (DWORD& p : *pixels) p &= 0xFFFFFF;
  *size = SIZE{info.bmWidth, info.bmHeight};
  return true;
}

void PutPixels(HDC dc, int x, int y, int cx, int cy, const DWORD* pixels, int stride, const std::vector<bool>* mask) {
  if (!dc || cx <= 0 || cy <= 0) return;
  std::vector<DWORD> out(static_cast<size_t>(cx) * cy);
  if (mask) {
    // The masked pixels keep what the DC holds there: read it back first.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP under = mem ? CreateCompatibleBitmap(dc, cx, cy) : nullptr;
    if (under) {
      HGDIOBJ old = SelectObject(mem, under);
      BitBlt(mem, 0, 0, cx, cy, dc, x, y, SRCCOPY);
      // GetDIBits needs a bitmap that is not selected into a DC, so the old one goes back first.
      SelectObject(mem, old);
      BITMAPINFO bi = TopDown32(cx, cy);
      GetDIBits(mem, under, 0, static_cast<UINT>(cy), out.data(), &bi, DIB_RGB_COLORS);
      DeleteObject(under);
    }
    if (mem) DeleteDC(mem);
  }
  for (int r = 0; r < cy; ++r)
    for (int c = 0; c < cx; ++c) {
      const size_t at = static_cast<size_t>(r) * cx + c;
      // The output and the mask are packed by cx, the source by stride: with cx 16 and stride 64,
      // row 2, column 3 goes from source index 131 to output index 35.
      if (!mask || !(*mask)[at]) out[at] = pixels[static_cast<size_t>(r) * stride + c];
    }
  BITMAPINFO bi = TopDown32(cx, cy);
  SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(cx), static_cast<DWORD>(cy), 0, 0, 0, static_cast<UINT>(cy), out.data(),
                    &bi, DIB_RGB_COLORS);
}

}  // namespace kl::ui
