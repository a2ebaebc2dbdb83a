// A seeded textured photograph for the tests and benchmarks of the image merger:
// a sky-blue band above gradients with a colour cast, fine texture, noise and a few
// sharp-edged patches, so that every statistic the enhancement looks at has
// something to find. Header-only (benchmarks use it without the test library).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kltest {

// w x h pixels, rows top down, 3 bytes a pixel in the order red, green, blue; noise
// up to `noise` either way, ripples of `texture` in amplitude.
inline std::vector<uint8_t> Photo(int w, int h, unsigned seed, int noise = 10, double texture = 14) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed * 2654435761u + 1;
  auto rnd = [&s]() {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) & 0x7FFF);
  };
  struct Patch {
    int x0, y0, x1, y1, r, g, b;
  };
  std::vector<Patch> patches;
  for (int i = 0; i < 6; ++i) {
    const int pw = w / 8 + 1, ph = h / 8 + 1;
    const int x0 = rnd() % w, y0 = h * 3 / 10 + rnd() % (h - h * 3 / 10);
    patches.push_back({x0, y0, x0 + pw, y0 + ph, 30 + rnd() % 190, 30 + rnd() % 190, 30 + rnd() % 190});
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double r, g, b;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      if (y < h * 3 / 10) {
        r = 112 + 20 * fx, g = 150 + 14 * fx, b = 198 + 10 * fy;
      } else {
        r = 60 + 120 * fx;
        g = 50 + 100 * fy + texture * 2 * std::sin(x / 7.0);
        b = 40 + 80 * (1 - fx);
      }
      for (const Patch& p : patches)
        if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) r = p.r, g = p.g, b = p.b;
      const double tex = texture * std::sin(x * 0.37 + y * 0.23);
      r = r * 0.85 + 25 + tex + (rnd() % (2 * noise + 1) - noise);
      g = g + tex + (rnd() % (2 * noise + 1) - noise);
      b = b + tex + (rnd() % (2 * noise + 1) - noise);
      uint8_t* o = px.data() + (static_cast<size_t>(y) * w + x) * 3;
      const double v[3] = {r, g, b};
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(v[c] < 0 ? 0 : v[c] > 255 ? 255 : std::lround(v[c]));
    }
  return px;
}

// Writes red, green, blue rows (top down) as a 24-bit BMP file; false on failure.
inline bool WriteBmp24(const std::string& path, int w, int h, const uint8_t* rgb) {
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4, bits = row * static_cast<uint32_t>(h);
  std::vector<uint8_t> f(54 + bits);
  auto put = [&f](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put(2, 54 + bits, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, bits, 4);
  for (int y = 0; y < h; ++y)  // bottom-up, blue first
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
      uint8_t* o = f.data() + 54 + static_cast<size_t>(h - 1 - y) * row + 3 * static_cast<size_t>(x);
      o[0] = p[2], o[1] = p[1], o[2] = p[0];
    }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace kltest
