// Speed and ratio of every compression method on a 600-dpi A4 page compressed in
// 64-row bands, as the raster path sends it: 1-bit text, 8-bit grey and 24/32-bit
// photo content, each beside memcpy and zlib level 1 on the same bytes; every
// method's pass is timed beside one of zlib, which gives its speed ratio in the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "images.h"
#include "kl/klpack.h"

namespace {

using kltest::Image;
using kltest::PageKind;

// Each page is made on first use, so a filtered run builds only what it needs.
const Image& Page(int bpp) {
  switch (bpp) {
    case 1: {
      static const Image text = kltest::MakeA4Page(PageKind::Text1);
      return text;
    }
    case 8: {
      static const Image grey = kltest::MakeA4Page(PageKind::Grey8);
      return grey;
    }
    case 24: {
      static const Image photo = kltest::MakeA4Page(PageKind::Photo24);
      return photo;
    }
    default: {
      static const Image photo32 = kltest::To32(Page(24));
      return photo32;
    }
  }
}

// Bytes of the page the methods read (rows of the rectangle, no padding).
double PageBytes(const Image& img) { return static_cast<double>(img.height) * ((img.width * img.bpp + 7) / 8); }

// The compression ratio; bytes per second only where the pass is timed alone.
void Report(benchmark::State& state, const Image& img, double outBytes, bool alone = true) {
  if (alone) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PageBytes(img)));
  state.counters["ratio"] = outBytes > 0 ? PageBytes(img) * state.iterations() / outBytes : 0;
}

// zlib level 1 over the page band by band: its output bytes, 0 on failure.
double Zlib1Page(const Image& img, std::vector<uint8_t>& out) {
  double total = 0;
  for (int y = 0; y < img.height; y += kltest::kBandRows) {
    const uLong n = static_cast<uLong>(img.stride) * std::min(kltest::kBandRows, img.height - y);
    uLongf outLen = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &outLen, img.Row(y), n, 1) != Z_OK) return 0;
    total += static_cast<double>(outLen);
  }
  return total;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One page through KLCompressImage band by band, each pass beside one of zlib level
// 1 on the same bytes: vs_zlib1 is zlib's time over the method's in this run, MBps
// the method's input speed.
void BM_Method(benchmark::State& state, int method, int variant, int bpp) {
  const Image& img = Page(bpp);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = img.width;
  h.biHeight = -img.height;  // top-down
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(img.bpp);
  const DWORD m = KLPACK_METHOD(method, variant);
  std::vector<uint8_t> work(KLGetCompressBufferSize(m, 0, 0, img.width, kltest::kBandRows, &h) + 64);
  std::vector<uint8_t> out(static_cast<size_t>(img.stride) * kltest::kBandRows * 3 + 65536);
  std::vector<uint8_t> zout(compressBound(static_cast<uLong>(img.stride) * kltest::kBandRows));
  double total = 0, ours = 0, zlib = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < img.height; y += kltest::kBandRows) {
      const int rows = std::min(kltest::kBandRows, img.height - y);
      const DWORD n = KLCompressImage(m, 0, y, img.width, rows, &h, 0, img.bits.data(), out.data(),
                                      static_cast<DWORD>(out.size()), work.data());
      if (n == 0) {
        state.SkipWithError("compression failed");
        return;
      }
      total += n;
      benchmark::DoNotOptimize(out.data());
    }
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    if (Zlib1Page(img, zout) == 0) {
      state.SkipWithError("zlib failed");
      return;
    }
    zlib += Seconds(t0);
  }
  Report(state, img, total, false);
  state.counters["MBps"] = PageBytes(img) * static_cast<double>(state.iterations()) / ours / 1e6;
  state.counters["vs_zlib1"] = zlib / ours;
}

void BM_Memcpy(benchmark::State& state, int bpp) {
  const Image& img = Page(bpp);
  const size_t band = static_cast<size_t>(img.stride) * kltest::kBandRows;
  std::vector<uint8_t> out(band);
  double total = 0;
  for (auto _ : state) {
    for (int y = 0; y < img.height; y += kltest::kBandRows) {
      const size_t n = static_cast<size_t>(img.stride) * std::min(kltest::kBandRows, img.height - y);
      std::memcpy(out.data(), img.Row(y), n);
      benchmark::ClobberMemory();
      total += static_cast<double>(n);
    }
  }
  Report(state, img, total);
}

void BM_Zlib1(benchmark::State& state, int bpp) {
  const Image& img = Page(bpp);
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(img.stride) * kltest::kBandRows));
  double total = 0;
  for (auto _ : state) {
    const double n = Zlib1Page(img, out);
    if (n == 0) {
      state.SkipWithError("zlib failed");
      return;
    }
    total += n;
  }
  Report(state, img, total);
}

// Methods by the kind of data they take.
struct Entry {
  const char* name;
  int method, variant, bpp;
};
const Entry kEntries[] = {
    {"text1/m3", 3, 0, 1},     {"text1/m4", 4, 0, 1},     {"text1/m5", 5, 0, 1},
    {"grey8/m5", 5, 0, 8},     {"grey8/m10", 10, 0, 8},   {"grey8/m11", 11, 0, 8},  {"grey8/m11v1", 11, 1, 8},
    {"grey8/m240", 240, 0, 8}, {"grey8/m241", 241, 0, 8},
    {"photo24/m20", 20, 0, 24}, {"photo24/m21", 21, 0, 24}, {"photo24/m22v0", 22, 0, 24},
    {"photo24/m22v2", 22, 2, 24}, {"photo24/m30", 30, 0, 24},
    {"photo32/m20", 20, 0, 32}, {"photo32/m242", 242, 0, 32},
};

const bool kRegistered = [] {
  for (int bpp : {1, 8, 24, 32}) {
    const char* kind = bpp == 1 ? "text1" : bpp == 8 ? "grey8" : bpp == 24 ? "photo24" : "photo32";
    benchmark::RegisterBenchmark((std::string(kind) + "/memcpy").c_str(), BM_Memcpy, bpp)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(kind) + "/zlib1").c_str(), BM_Zlib1, bpp)->Unit(benchmark::kMillisecond);
    for (const Entry& e : kEntries)
      if (e.bpp == bpp)
        benchmark::RegisterBenchmark(e.name, BM_Method, e.method, e.variant, e.bpp)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
