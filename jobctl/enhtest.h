// Test helpers of the image enhancement engine and the image merger: pictures in
// the engine's channel order, descriptions, the engine's calls in their usual order,
// and the numpy checker run on dumped values.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "enhance.h"
#include "klphoto.h"
#include "klroot.h"
#include "klrun.h"

namespace enhtest {

// Blue, green, red rows, tightly packed (channel order 2).
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  int RowBytes() const { return 3 * w; }
  uint8_t* At(int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * 3; }
  const uint8_t* At(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 3; }
};

inline Picture FromRgb(const std::vector<uint8_t>& rgb, int w, int h) {
  Picture p{w, h, rgb};
  for (size_t i = 0; i + 2 < p.px.size(); i += 3) std::swap(p.px[i], p.px[i + 2]);
  return p;
}
inline Picture PhotoPicture(int w, int h, unsigned seed, int noise = 10, double texture = 14) {
  return FromRgb(kltest::Photo(w, h, seed, noise, texture), w, h);
}
inline std::vector<uint8_t> ToRgb(const Picture& p) {
  std::vector<uint8_t> rgb = p.px;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

inline EnhImageDesc Desc(LONG w, LONG h, LONG rowBytes = 0, DWORD format = KLENH_ORDER_BGR) {
  return EnhDescription(w, h, format, rowBytes);
}

inline EnhanceParams Params(LONG kind, LONG flags = 0) {
  EnhanceParams p{};
  p.lKind = kind;
  p.lFlagA = flags & 1;
  p.lFlagB = (flags >> 1) & 1;
  p.lMode = (flags & 4) ? 7 : 3;
  return p;
}

inline EnhResult Geometry(EnhImage* img, LONG mode, LONG sw, LONG sh, EnhImageDesc* dst, DWORD dpi = 600) {
  const EnhImageDesc src = Desc(sw, sh);
  DWORD res = KLENH_DPI(dpi);
  LONG m[4];
  return EnhSetGeometry(img, mode, &src, dst, &res, 1, &m[0], &m[1], &m[2], &m[3]);
}

// One picture through the engine: opened with the engine's parameters, the geometry
// (mode 0, or mode 1 into dstW x dstH device pixels) set first as the merger sets it,
// or after the last feed (an engine that only enlarges finds nothing to correct in
// a flat picture, and its image is ready only when the geometry comes afterwards),
// registered at (0, 0) and rendered whole. The output, or an empty picture when a
// call fails (*result says).
inline Picture Run(EnhEngine* e, const Picture& in, LONG mode = 0, LONG dstW = 0, LONG dstH = 0, DWORD dpi = 600,
                   EnhResult* result = nullptr, bool geometryFirst = true) {
  EnhResult r = kEnhOk;
  EnhResult dummy;
  if (!result) result = &dummy;
  EnhImage* img = nullptr;
  Picture out;
  if ((r = EnhOpenImage(e, nullptr, &img)) != kEnhOk) return *result = r, out;
  EnhImageDesc dst = Desc(mode ? dstW : in.w, mode ? dstH : in.h);
  const EnhImageDesc d = Desc(in.w, in.h, in.RowBytes());
  if (geometryFirst) r = Geometry(img, mode, in.w, in.h, &dst, dpi);
  if (r == kEnhOk) r = EnhFeed(img, &d, in.px.data(), 0);
  if (r == kEnhOk) r = EnhFeed(img, nullptr, nullptr, 1);
  if (!geometryFirst && (r == kEnhOk || r == kEnhNothingToCorrect)) r = Geometry(img, mode, in.w, in.h, &dst, dpi);
  if (r == kEnhOk) r = EnhAddFragment(img, 0, 0, &d, in.px.data());
  if (r == kEnhOk) {
    out.w = dst.lWidth, out.h = dst.lHeight;
    out.px.assign(static_cast<size_t>(out.w) * out.h * 3, 0);
    const EnhImageDesc o = Desc(out.w, out.h, out.RowBytes());
    r = EnhRender(img, 0, 0, 0, 0, &o, out.px.data(), 0, 0);
  }
  EnhCloseImage(img);
  *result = r;
  if (r != kEnhOk) out = Picture{};
  return out;
}
// An enlargement without correction.
inline Picture Enlarge(EnhEngine* e, const Picture& in, LONG dstH, DWORD dpi = 600) {
  return Run(e, in, 1, dstH, dstH, dpi, nullptr, false);
}

// A new folder for dumped values, removed with its files at the end of the scope.
struct DumpDir {
  DumpDir() {
    std::string t = ::testing::TempDir() + "/klenhXXXXXX";
    if (mkdtemp(t.data())) path = t;
    EXPECT_FALSE(path.empty());
  }
  ~DumpDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the numpy checker on a folder of dumped values; its report on failure.
inline void Numpy(const std::string& check, const std::string& dir) {
  const kltest::ProgramRun run = kltest::RunProgram(
      KL_PYTHON3, {kltest::SourceDir() + "/jobctl/enhance_check.py", check, dir}, {});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::cout << run.out;
}

}  // namespace enhtest
