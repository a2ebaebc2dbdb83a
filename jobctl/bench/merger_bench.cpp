// The image merger and its enhancement engine: a seeded 2400 x 1600 photograph
// corrected and enlarged by 2 against pixman's bilinear 2x scale of the same pixels
// in the same run (and corrected alone); a photograph in 100 strips replayed with
// merging on and off; one-row strips at 500 and 5000 a page, whose cost per strip
// must stay flat (the grouping, the places and the fragment look-up are not
// quadratic).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "enhance.h"
#include "jcstub.h"
#include "klphoto.h"
#include "merger.h"
#include "records.h"

namespace {

constexpr int kW = 2400, kH = 1600;
constexpr int kBand = 128;  // output rows rendered at a time

// Blue, green, red rows, tightly packed.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> bgr = [] {
    std::vector<uint8_t> p = kltest::Photo(kW, kH, 2024);
    for (size_t i = 0; i + 2 < p.size(); i += 3) std::swap(p[i], p[i + 2]);
    return p;
  }();
  return bgr;
}

EnhImageDesc Desc(LONG w, LONG h, LONG rowBytes = 0) { return EnhDescription(w, h, KLENH_ORDER_BGR, rowBytes); }

// The whole engine road for the photograph: into dstH device rows at 600 dpi (mode 1;
// 6400 rows: 150 dpi, enlarged by 2) or corrected alone (mode 0).
void Enhance(benchmark::State& state, LONG mode) {
  const std::vector<uint8_t>& px = Photo();
  EnhanceParams p{};
  p.lKind = 1;
  p.lMode = 3;
  EnhEngine* e = nullptr;
  if (EnhCreate(1, 1, &p, &e) != kEnhOk) std::abort();
  std::vector<uint8_t> band;
  for (auto _ : state) {
    EnhImage* img = nullptr;
    EnhImageDesc src = Desc(kW, kH), dst = Desc(kW * 4, kH * 4);
    const EnhImageDesc in = Desc(kW, kH, kW * 3);
    DWORD res = KLENH_DPI(600);
    LONG m[4];
    if (EnhOpenImage(e, nullptr, &img) != kEnhOk ||
        EnhSetGeometry(img, mode, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]) != kEnhOk ||
        EnhFeed(img, &in, px.data(), 0) != kEnhOk || EnhFeed(img, nullptr, nullptr, 1) != kEnhOk ||
        EnhAddFragment(img, 0, 0, &in, px.data()) != kEnhOk)
      std::abort();
    band.resize(static_cast<size_t>(dst.lWidth) * 3 * kBand);
    for (LONG y = 0; y < dst.lHeight; y += kBand) {
      const EnhImageDesc out = Desc(dst.lWidth, std::min<LONG>(kBand, dst.lHeight - y), dst.lWidth * 3);
      if (EnhRender(img, 0, 0, 0, 0, &out, band.data(), 0, y) != kEnhOk) std::abort();
      benchmark::DoNotOptimize(band.data());
    }
    EnhCloseImage(img);
    state.counters["output Mpx"] = static_cast<double>(dst.lWidth) * dst.lHeight / 1e6;
  }
  EnhDestroy(e);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_EnhanceAndEnlarge(benchmark::State& state) { Enhance(state, 1); }
void BM_EnhanceOnly(benchmark::State& state) { Enhance(state, 0); }

// pixman's bilinear 2x scale of the same pixels, rendered in the same bands.
void BM_PixmanBilinear2x(benchmark::State& state) {
  const std::vector<uint8_t>& bgr = Photo();
  std::vector<uint32_t> argb(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < argb.size(); ++i)
    argb[i] = 0xFF000000u | bgr[3 * i + 2] << 16 | bgr[3 * i + 1] << 8 | bgr[3 * i];
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, argb.data(), kW * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  const int ow = 2 * kW, oh = 2 * kH;
  std::vector<uint32_t> band(static_cast<size_t>(ow) * kBand);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, ow, kBand, band.data(), ow * 4);
  for (auto _ : state) {
    for (int y = 0; y < oh; y += kBand) {
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, y, 0, 0, 0, 0, ow, std::min(kBand, oh - y));
      benchmark::DoNotOptimize(band.data());
    }
  }
  pixman_image_unref(dst);
  pixman_image_unref(src);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// ---------------------------------------------------------------------------
// Pages of strips through the record factory, the merger and a page module that
// takes each blit.

DWORD Blt(JobContext*, const void*, const void* source, const void*, const void*) {
  benchmark::DoNotOptimize(source);
  return 1;
}

// A page of `n` strips of one photograph of width w, `rows` rows each, edge to edge at 1:1.
std::vector<BYTE> StripPage(int n, int w, int rows) {
  const std::vector<uint8_t> rgb = kltest::Photo(w, n * rows, 7);
  std::vector<BYTE> page;
  const LONG rowBytes = (w * 3 + 3) / 4 * 4;
  for (int i = 0; i < n; ++i) {
    BitBltRecord r{};
    r.wKind = KLJR_BITBLT;
    r.lDestLeft = 100, r.lDestTop = 100 + i * rows, r.lDestWidth = w, r.lDestHeight = rows;
    r.lSrcWidth = w, r.lSrcHeight = rows;
    r.wRop4 = 0xCCCC;
    BitmapObj b{};
    b.lWidth = w, b.lHeight = rows, b.lRowBytes = rowBytes, b.wBitsPerPixel = 24;
    b.lImageSize = rowBytes * rows;
    r.lSourceSize = static_cast<ObjectRef>(sizeof b + b.lImageSize);
    page.insert(page.end(), reinterpret_cast<BYTE*>(&r), reinterpret_cast<BYTE*>(&r) + sizeof r);
    page.insert(page.end(), reinterpret_cast<BYTE*>(&b), reinterpret_cast<BYTE*>(&b) + sizeof b);
    for (int y = 0; y < rows; ++y) {
      std::vector<BYTE> row(rowBytes);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) row[3 * x + c] = rgb[(static_cast<size_t>(i * rows + y) * w + x) * 3 + 2 - c];
      page.insert(page.end(), row.begin(), row.end());
    }
  }
  return page;
}

// Decodes (listing the blits when merging), merges and plays a page.
void PlayStrips(benchmark::State& state, int n, int w, int rows, bool merge) {
  std::vector<BYTE> page = StripPage(n, w, rows);
  for (auto _ : state) {
    state.PauseTiming();
    auto j = std::make_unique<jcstub::Job>(
        [](JobSettings& s) {
          s.Private.wYResolution = 600;
          s.Private.Manual.wEnhanceKind = 1;
        },
        Blt);
    JobContext& job = j->job;
    job.dwOptions = KLJO_LAST_BAND | (merge ? KLJO_IMAGE_MERGE : 0) | 1;
    std::vector<BYTE> view = page;
    JobPage p{};
    p.pJob = &job;
    p.pView = view.data();
    p.dwFileSize = static_cast<DWORD>(view.size());
    p.rcPage = p.rcBand = RECT{0, 0, 4800, 6800};
    state.ResumeTiming();
    if (merge) p.pMerger = jc::ImageMergerCreate(&job);
    std::vector<jc::PlayRecord*> records;
    for (DWORD off = 0; off < p.dwFileSize;) {
      jc::PlayRecord* rec = jc::MakeRecord(&job, &p, off);
      if (!rec || !rec->Decode()) std::abort();
      records.push_back(rec);
      off += rec->size();
    }
    if (merge) jc::ImageMergerMerge(p.pMerger);
    for (jc::PlayRecord* r : records) r->Play();
    jc::ImageMergerDestroy(p.pMerger);
    for (jc::PlayRecord* r : records) jc::DestroyRecord(r);
    state.PauseTiming();
    j.reset();
    state.ResumeTiming();
  }
  state.counters["per strip"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HundredStrips(benchmark::State& state) { PlayStrips(state, 100, 1200, 8, state.range(0) != 0); }
void BM_OneRowStrips(benchmark::State& state) { PlayStrips(state, static_cast<int>(state.range(0)), 400, 1, true); }

}  // namespace

BENCHMARK(BM_EnhanceAndEnlarge)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PixmanBilinear2x)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EnhanceOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HundredStrips)->ArgName("merge")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRowStrips)->ArgName("strips")->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
