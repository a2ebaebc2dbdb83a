// The module's pictures as the tests read them from the BMP files the UI resource
// module was built from, and the sheet's window as it shows, to compare the two.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "klwin/uidisplay.h"
#include "klwin/user.h"

namespace klprops {

// A picture of the module from its 24-bit BMP file: 0x00RRGGBB, rows top first.
struct Picture {
  int w = 0, h = 0;
  std::vector<DWORD> px;
  DWORD At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

inline Picture ReadBmp(int id) {
  std::ifstream f(std::string(KL_SAMPLE_PICS_DIR) + "/pic" + std::to_string(id) + ".bmp", std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Picture p;
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || u16(28) != 24) return p;
  const int w = static_cast<int32_t>(u32(18)), h = static_cast<int32_t>(u32(22));
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3}, off = u32(10);
  if (w <= 0 || h <= 0 || off + stride * h > b.size()) return p;
  p.w = w, p.h = h;
  p.px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)  // bottom-up rows of blue, green, red
    for (int x = 0; x < w; ++x) {
      const size_t o = off + (h - 1 - y) * stride + x * 3;
      p.px[static_cast<size_t>(y) * w + x] = static_cast<DWORD>(b[o + 2]) << 16 | b[o + 1] << 8 | b[o];
    }
  return p;
}

inline std::vector<Picture> ReadBmps(int first, int count) {
  std::vector<Picture> v;
  for (int i = 0; i < count; ++i) v.push_back(ReadBmp(first + i));
  return v;
}

// The window as it shows, and where a control's client area lies in it.
struct Screen {
  std::vector<DWORD> px;
  RECT win{};
  LONG cx = 0, cy = 0;
  bool Take(HWND top) {
    GetWindowRect(top, &win);
    cx = win.right - win.left, cy = win.bottom - win.top;
    px.assign(static_cast<size_t>(cx) * cy, 0);
    return KLUiWindowPixels(top, px.data(), cx, cy);
  }
  DWORD At(POINT o, LONG x, LONG y) const {
    x += o.x, y += o.y;
    return x >= 0 && y >= 0 && x < cx && y < cy ? px[static_cast<size_t>(y) * cx + x] : 0xFF000000u;
  }
  POINT Origin(HWND ctl) const {
    POINT p{0, 0};
    ClientToScreen(ctl, &p);
    return POINT{p.x - win.left, p.y - win.top};
  }
};

// How many pixels of a control's client area differ from the picture stretched to
// it: each pixel must be the picture's pixel it maps to or one of that pixel's
// neighbours. -1 when the picture or the control is missing.
inline int StretchMisses(const Screen& s, HWND ctl, const Picture& pic) {
  RECT rc{};
  if (!pic.w || !ctl || !GetClientRect(ctl, &rc) || rc.right <= 0 || rc.bottom <= 0) return -1;
  const POINT o = s.Origin(ctl);
  int misses = 0;
  for (int y = 0; y < rc.bottom; ++y)
    for (int x = 0; x < rc.right; ++x) {
      const int px = x * pic.w / rc.right, py = y * pic.h / rc.bottom;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int qx = px + dx, qy = py + dy;
          near = qx >= 0 && qy >= 0 && qx < pic.w && qy < pic.h && s.At(o, x, y) == pic.At(qx, qy);
        }
      misses += !near;
    }
  return misses;
}

}  // namespace klprops
