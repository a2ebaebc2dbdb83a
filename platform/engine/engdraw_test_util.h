// What the engine drawing tests share: engine bitmaps made and freed by a test, a
// pixel reader written from the bitmap formats' own description, and seeded
// random content.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include <windows.h>

#include "klwin/enghost.h"
#include "klwin/winddi.h"

namespace engtest {

inline ULONG FormatBpp(ULONG fmt) {
  switch (fmt) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
  }
  return 0;
}

// An engine bitmap owned by the test.
class Bitmap {
 public:
  Bitmap(LONG cx, LONG cy, ULONG fmt, FLONG fl = 0) {
    h_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, 0, fmt, fl, nullptr));
    so_ = h_ ? EngLockSurface(h_) : nullptr;
  }
  ~Bitmap() {
    if (so_) EngUnlockSurface(so_);
    if (h_) EngDeleteSurface(h_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  SURFOBJ* so() const { return so_; }
  ULONG bpp() const { return FormatBpp(so_->iBitmapFormat); }
  LONG cx() const { return so_->sizlBitmap.cx; }
  LONG cy() const { return so_->sizlBitmap.cy; }
  BYTE* Row(LONG y) const { return static_cast<BYTE*>(so_->pvScan0) + static_cast<ptrdiff_t>(y) * so_->lDelta; }

  // Pixels are packed from the left of each row: 1 and 4 bits most significant
  // first, wider pixels little-endian.
  ULONG Get(LONG x, LONG y) const {
    const BYTE* r = Row(y);
    switch (bpp()) {
      case 1: return (r[x / 8] & (0x80u >> (x % 8))) ? 1u : 0u;
      case 4: return x % 2 == 0 ? (r[x / 2] >> 4) : (r[x / 2] & 15u);
      case 8: return r[x];
      case 16: return static_cast<ULONG>(r[2 * x]) + 256u * r[2 * x + 1];
      case 24: return static_cast<ULONG>(r[3 * x]) + 256u * r[3 * x + 1] + 65536u * r[3 * x + 2];
      default:
        return static_cast<ULONG>(r[4 * x]) + 256u * r[4 * x + 1] + 65536u * r[4 * x + 2] + 16777216u * r[4 * x + 3];
    }
  }
  void Set(LONG x, LONG y, ULONG v) {
    BYTE* r = Row(y);
    switch (bpp()) {
      case 1:
        if (v & 1) r[x / 8] |= static_cast<BYTE>(0x80u >> (x % 8));
        else r[x / 8] &= static_cast<BYTE>(~(0x80u >> (x % 8)));
        break;
      case 4:
        r[x / 2] = x % 2 == 0 ? static_cast<BYTE>((r[x / 2] & 0x0F) | ((v & 15) << 4))
                              : static_cast<BYTE>((r[x / 2] & 0xF0) | (v & 15));
        break;
      default:
        for (ULONG k = 0; k < bpp() / 8; ++k) r[x * (bpp() / 8) + k] = static_cast<BYTE>(v >> (8 * k));
    }
  }
  ULONG Mask() const { return bpp() == 32 ? 0xFFFFFFFFu : (1u << bpp()) - 1; }
  void Randomise(std::mt19937& rng) {
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) Set(x, y, static_cast<ULONG>(rng()) & Mask());
  }
  void Fill(ULONG v) {
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) Set(x, y, v);
  }
  std::vector<ULONG> Pixels() const {
    std::vector<ULONG> v;
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) v.push_back(Get(x, y));
    return v;
  }
  LONG Count(ULONG v) const {
    LONG n = 0;
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) n += Get(x, y) == v;
    return n;
  }

 private:
  HSURF h_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// A solid brush of the colour value (no device behind it).
inline BRUSHOBJ* SolidBrush(ULONG color) { return KLEngCreateBrush(nullptr, color, 0, nullptr, nullptr, nullptr); }

}  // namespace engtest
