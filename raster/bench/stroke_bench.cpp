// Strokes of a dense 600-dpi vector page (hair lines, wide dashed polylines, wide
// polylines with round joins and caps) into a 1-bit page, against cairo stroking
// the same paths without antialiasing into a 1-bit surface in the same run; ratio =
// our time / cairo's. Both build their paths inside the timed loop.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <random>
#include <vector>

#include "immdapi.h"
#include "onebit.h"
#include "stroke.h"

namespace {

using namespace immd;

constexpr LONG kW = 5100, kH = 6600;  // letter at 600 dpi

using Bitmap = OneBitPage<kW + 1, kH + 1>;  // columns and rows 0 to kW, kH

struct Stroke {
  std::vector<IMMDPoint> points;
  LONG width;
  WORD cap, join;
  std::vector<LONG> dashes;
};

std::vector<Stroke> Workload(int kind) {
  std::mt19937 rng(17 + kind);
  auto rnd = [&](LONG lo, LONG hi) { return lo + static_cast<LONG>(rng() % static_cast<uint32_t>(hi - lo)); };
  std::vector<Stroke> out;
  if (kind == 0) {  // hair lines: single segments up to 400 pixels
    for (int i = 0; i < 20000; ++i) {
      LONG x = rnd(100, kW - 500), y = rnd(100, kH - 500);
      out.push_back({{{x, y}, {x + rnd(-90, 400), y + rnd(-90, 400)}}, 0, 0, 2, {}});
    }
  } else {  // polylines of 12 points; dashed, or with round joins
    for (int i = 0; i < 1500; ++i) {
      Stroke s{{}, kind == 1 ? rnd(6, 16) : rnd(10, 30), WORD(kind == 1 ? 0 : 1), WORD(kind == 1 ? 2 : 0), {}};
      if (kind == 1) s.dashes = {40, 20};
      LONG x = rnd(300, kW - 300), y = rnd(300, kH - 300);
      for (int k = 0; k < 12; ++k) {
        s.points.push_back({x, y});
        x = std::min(std::max(x + rnd(-150, 150), LONG{100}), kW - 100);
        y = std::min(std::max(y + rnd(-150, 150), LONG{100}), kH - 100);
      }
      out.push_back(s);
    }
  }
  return out;
}

double StrokeOurs(const std::vector<Stroke>& strokes, IMMDHandle h, Bitmap* bm) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  auto t0 = std::chrono::steady_clock::now();
  for (const Stroke& s : strokes) {
    (void)IMMDSetLineWidth(s.width, h);
    (void)IMMDSetLineCap(s.cap, h);
    (void)IMMDSetLineJoin(s.join, h);
    (void)IMMDSetLineDash(s.dashes.data(), static_cast<WORD>(s.dashes.size()), 0, h);
    (void)IMMDMoveTo(s.points[0].x, s.points[0].y, h);
    (void)IMMDLinesTo(s.points.data() + 1, static_cast<SHORT>(s.points.size() - 1), h);
    SetupStroke(st, page);
    page->scan.span = &Bitmap::Span;
    page->scan.block = &Bitmap::Block;
    page->scan.user = bm;
    (void)StrokePath(st, page);
    DiscardPath(&st->path, page);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double StrokeCairo(const std::vector<Stroke>& strokes, cairo_t* cr) {
  auto t0 = std::chrono::steady_clock::now();
  for (const Stroke& s : strokes) {
    // A hair line is one pixel wide.
    cairo_set_line_width(cr, s.width == 0 ? 1.0 : s.width);
    cairo_set_line_cap(cr, s.cap == 1 ? CAIRO_LINE_CAP_ROUND : s.cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, s.join == 0 ? CAIRO_LINE_JOIN_ROUND : s.join == 1 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
    std::vector<double> d(s.dashes.begin(), s.dashes.end());
    cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
    cairo_move_to(cr, s.points[0].x + 0.5, s.points[0].y + 0.5);
    for (size_t i = 1; i < s.points.size(); ++i) cairo_line_to(cr, s.points[i].x + 0.5, s.points[i].y + 0.5);
    cairo_stroke(cr);
  }
  cairo_surface_flush(cairo_get_target(cr));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StrokesAgainstCairo(benchmark::State& st) {
  const std::vector<Stroke> strokes = Workload(static_cast<int>(st.range(0)));
  IMMDHandle h = IMMDInit(kW, kH, 128, 600, 0);
  (void)IMMDNewPage(0, h);
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  (void)IMMDSetMatrix(m, h);
  Bitmap bm;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, kW + 1, kH + 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    ours += StrokeOurs(strokes, h, &bm);
    theirs += StrokeCairo(strokes, cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  IMMDEnd(h);
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
  st.counters["cairo_ms"] = 1000 * theirs / static_cast<double>(st.iterations());
  st.counters["ratio"] = ours / theirs;
}
// 0 hair lines, 1 wide dashed polylines with miter joins, 2 round joins and caps.
BENCHMARK(BM_StrokesAgainstCairo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
