// Host playback of a dense 600-dpi A4 page (the spans of raster_bench on every row in
// colours that change every 32 rows, and three photos at unit scale) into raw host
// bands, against pixman filling the same spans and compositing the same photo pieces
// into bands of the same size; and the raster coder against zlib level 1 on the same
// band pixels. Only the playback and pixman's work are timed, not the drawing.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "codec.h"
#include "images.h"
#include "immdapi.h"
#include "rasterint.h"

namespace {

using namespace immd;
using Clock = std::chrono::steady_clock;

constexpr LONG kW = 4961, kH = 7016, kBand = 64;
constexpr LONG kPhotoW = 1200, kPhotoH = 900;
constexpr LONG kPhotoX[3] = {300, 2000, 1200}, kPhotoY[3] = {500, 2600, 5000};

const kltest::Image& Photo() {
  static const kltest::Image img = kltest::MakePhoto(kPhotoW, kPhotoH, 32, 11);
  return img;
}

DWORD Colour(LONG y) { return static_cast<DWORD>((y / 32 * 32) * 2654435761u) & 0xFFFFFF; }

// The raw bands that have ink, counted; some kept for the coder benchmarks.
struct Sink {
  uint64_t bytes = 0;
  std::vector<std::vector<DWORD>>* keep = nullptr;
  static DWORD Proc(DWORD code, DWORD, const BYTE* data, DWORD length, void* user, void*) {
    auto* s = static_cast<Sink*>(user);
    if (code != IMMD_OUT_BAND) return 0;
    s->bytes += length;
    if (s->keep && s->keep->size() < 16) {
      const auto* px = reinterpret_cast<const DWORD*>(data);
      s->keep->emplace_back(px, px + length / 4);
    }
    return 0;
  }
};

void DrawPage(IMMDHandle h, int spansPerRow) {
  const LONG m[6] = {1, 0, 0, 1, 0, 0};
  IMMDSetMatrix(m, h);
  Page* page = OpenPage(h);
  page->setup.rop = 0xF0;  // solid fills copy the foreground
  const LONG step = kW / spansPerRow;
  for (LONG y = 0; y < kH; ++y) {
    page->setup.foreground = Colour(y);
    for (LONG x = 0; x + 2 < kW; x += step) (void)SpanOut(x, x + step / 2, y, page);
    if (y % 8 == 7) (void)FlushSpans(page);
  }
  (void)FlushSpans(page);
  const kltest::Image& p = Photo();
  IMMDSetLogicalFunc(0xCC, h);  // photos are copied
  for (int i = 0; i < 3; ++i) {
    IMMDImage img{static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, p.bits.size())), kPhotoW, kPhotoH, p.stride, 24};
    std::memcpy(img.data, p.bits.data(), p.bits.size());
    IMMDPutImage(&img, kPhotoX[i], kPhotoY[i], kPhotoW, kPhotoH, h);
  }
}

// Draws the page (untimed) and returns the time of playing and sending its bands.
double PlayOurs(int spansPerRow, Sink* sink) {
  IMMDHandle h = IMMDInit(kW, kH, kBand, 600, 0);
  IMMDNewPage(IMMD_PAGE_RAW, h);
  DrawPage(h, spansPerRow);
  const auto t0 = Clock::now();
  IMMDClosePage(&Sink::Proc, sink, h);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  IMMDEnd(h);
  return s;
}

void BM_HostPlayback(benchmark::State& st) {
  Sink sink;
  for (auto _ : st) st.SetIterationTime(PlayOurs(static_cast<int>(st.range(0)), &sink));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_HostPlayback)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same page band by band: white, the spans (one fill call per band row and
// colour), the photo pieces.
void BM_PixmanBands(benchmark::State& st) {
  const int spansPerRow = static_cast<int>(st.range(0));
  const LONG stride = (kW + 1) & ~1;
  std::vector<uint32_t> band(static_cast<size_t>(stride) * kBand);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kBand, band.data(), stride * 4);
  const kltest::Image& p = Photo();
  pixman_image_t* photo = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, kPhotoW, kPhotoH, const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(p.bits.data())), p.stride);
  const LONG step = kW / spansPerRow;
  std::vector<pixman_rectangle16_t> rects;
  const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const pixman_rectangle16_t all{0, 0, static_cast<uint16_t>(kW), static_cast<uint16_t>(kBand)};
  for (auto _ : st) {
    for (LONG top = 0; top < kH; top += kBand) {
      pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &white, 1, &all);
      for (LONG y = top; y < top + kBand && y < kH; ++y) {
        rects.clear();
        for (LONG x = 0; x + 2 < kW; x += step) {
          const LONG x1 = std::min(x + step / 2, kW - 1);
          rects.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y - top), static_cast<uint16_t>(x1 - x + 1), 1});
        }
        const DWORD c = Colour(y);
        const pixman_color_t colour{static_cast<uint16_t>((c >> 16 & 0xFF) * 257),
                                    static_cast<uint16_t>((c >> 8 & 0xFF) * 257), static_cast<uint16_t>((c & 0xFF) * 257),
                                    0xFFFF};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &colour, static_cast<int>(rects.size()), rects.data());
      }
      for (int i = 0; i < 3; ++i) {
        const LONG y0 = std::max(top, kPhotoY[i]), y1 = std::min(top + kBand, kPhotoY[i] + kPhotoH);
        if (y0 >= y1) continue;
        pixman_image_composite32(PIXMAN_OP_SRC, photo, nullptr, dst, 0, y0 - kPhotoY[i], 0, 0, kPhotoX[i], y0 - top,
                                 kPhotoW, y1 - y0);
      }
      benchmark::DoNotOptimize(band.data());
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kW * kH * 4);
  pixman_image_unref(photo);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanBands)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// Bands of the page with spans and photo.
const std::vector<std::vector<DWORD>>& SomeBands() {
  static std::vector<std::vector<DWORD>> bands = [] {
    std::vector<std::vector<DWORD>> b;
    Sink sink;
    sink.keep = &b;
    IMMDHandle h = IMMDInit(kW, kH, kBand, 600, 0);
    IMMDNewPage(IMMD_PAGE_RAW, h);
    DrawPage(h, 8);
    IMMDClosePage(&Sink::Proc, &sink, h);
    IMMDEnd(h);
    return b;
  }();
  return bands;
}

void BM_RasterCoder(benchmark::State& st) {
  const auto& bands = SomeBands();
  const LONG stride = (kW + 1) & ~1;
  const DWORD raw = static_cast<DWORD>(stride) * kBand * 4;
  std::vector<BYTE> out(raw + 8 * static_cast<size_t>(stride));
  uint64_t coded = 0, in = 0;
  for (auto _ : st) {
    for (const auto& b : bands) {
      const LONG n = CodeRasterPixels(reinterpret_cast<const BYTE*>(b.data()), stride, kBand, out.data(), raw,
                                      out.data() + raw);
      coded += n < 0 ? raw : static_cast<uint64_t>(n);
      in += raw;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(in));
  st.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(in);
}
BENCHMARK(BM_RasterCoder)->Unit(benchmark::kMillisecond);

void BM_Zlib1(benchmark::State& st) {
  const auto& bands = SomeBands();
  const LONG stride = (kW + 1) & ~1;
  const uLong raw = static_cast<uLong>(stride) * kBand * 4;
  std::vector<Bytef> out(compressBound(raw));
  uint64_t coded = 0, in = 0;
  for (auto _ : st) {
    for (const auto& b : bands) {
      uLongf n = static_cast<uLongf>(out.size());
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(b.data()), raw, 1);
      coded += n;
      in += raw;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(in));
  st.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(in);
}
BENCHMARK(BM_Zlib1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
