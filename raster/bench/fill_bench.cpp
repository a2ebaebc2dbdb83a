// Fills of a dense 600-dpi page (many small polygons, a few huge self-crossing
// ones, text-like outlines with holes) into a 1-bit page, against pixman's
// rasterisation of the same trapezoids in the same run; and one path of many
// shapes, whose cost per shape must stay flat as the count grows (the growth of
// that cost from 1,000 to 16,000 shapes, measured in one run).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "onebit.h"
#include "rasterint.h"
#include "scan.h"

namespace {

using namespace immd;

constexpr LONG kW = 5100, kH = 6600;  // letter at 600 dpi
using Figure = std::vector<std::pair<LONG, LONG>>;  // sixteenths
using Shape = std::vector<Figure>;

using Bitmap = OneBitPage<kW, kH + 1>;  // columns 0 to kW - 1, rows 0 to kH

Figure Polygon(std::mt19937& rng, LONG cx, LONG cy, LONG r, int n) {
  Figure f;
  for (int i = 0; i < n; ++i) {
    double a = 6.283185307179586 * i / n;
    double rr = r * (0.6 + 0.4 * (rng() % 1000) / 1000.0);
    f.push_back({static_cast<LONG>(cx + rr * std::cos(a)), static_cast<LONG>(cy + rr * std::sin(a))});
  }
  return f;
}

std::vector<Shape> DensePage() {
  std::mt19937 rng(3);
  std::vector<Shape> page;
  auto rnd = [&](LONG lo, LONG hi) { return lo + static_cast<LONG>(rng() % static_cast<uint32_t>(hi - lo)); };
  for (int i = 0; i < 20000; ++i)  // small polygons, 6 to 40 pixels
    page.push_back({Polygon(rng, rnd(400, kW * 16 - 400), rnd(400, kH * 16 - 400), rnd(50, 320), 3 + i % 5)});
  for (int i = 0; i < 4; ++i) {  // huge self-crossing stars
    Figure star;
    LONG cx = rnd(kW * 4, kW * 12), cy = rnd(kH * 4, kH * 12), r = kW * 6;
    for (int k = 0; k < 9; ++k) {
      double a = 6.283185307179586 * ((4 * k) % 9) / 9;
      star.push_back({static_cast<LONG>(cx + r * std::cos(a)), static_cast<LONG>(cy + r * std::sin(a))});
    }
    page.push_back({star});
  }
  for (int i = 0; i < 8000; ++i) {  // glyph-like rings: outer outline and a hole
    LONG cx = rnd(800, kW * 16 - 800), cy = rnd(800, kH * 16 - 800), r = rnd(300, 600);
    Figure outer = Polygon(rng, cx, cy, r, 24), inner;
    for (int k = 23; k >= 0; --k) {
      double a = 6.283185307179586 * k / 24;
      inner.push_back({static_cast<LONG>(cx + r * 0.5 * std::cos(a)), static_cast<LONG>(cy + r * 0.5 * std::sin(a))});
    }
    page.push_back({outer, inner});
  }
  return page;
}

void AddShape(const Shape& s, Scan* scan) {
  for (const auto& f : s) {
    for (size_t i = 0; i < f.size(); ++i) {
      auto a = f[i], b = f[(i + 1) % f.size()];
      (void)AddEdgeSixteenths(a.first, a.second, b.first, b.second, scan);
    }
    CloseFigure(scan);
  }
}

ClipRegionData Page() {
  ClipRegionData r{};
  r.box[0] = r.box[2] = 0;
  r.box[1] = kW * 16;
  r.box[3] = kH * 16;
  r.simple = 1;
  return r;
}

pixman_fixed_t Px(int64_t sixteenths) { return static_cast<pixman_fixed_t>(sixteenths * 4096 + 32768); }

// The trapezoids of the page as pixman takes them (moved to its centre sampling).
std::vector<pixman_trapezoid_t> PageTrapezoids(const std::vector<Shape>& shapes) {
  std::vector<pixman_trapezoid_t> out;
  ClipRegionData all = Page();
  Scan s;
  InitScan(&s, 0);
  for (const auto& sh : shapes) {
    AddShape(sh, &s);
    (void)FillEdges(1, &all, 2, &s);
    for (Trapezoid* t = s.collected; t; t = t->next) {
      if (!t->left || !t->right || t->top >= t->bottom) continue;
      const Edge* l = t->left;
      const Edge* r = t->right;
      out.push_back({Px(t->top), Px(t->bottom), {{Px(l->x0), Px(l->y0)}, {Px(l->x1), Px(l->y1)}},
                     {{Px(r->x0), Px(r->y0)}, {Px(r->x1), Px(r->y1)}}});
    }
    FreeTrapezoidList(s.collected);
    s.collected = nullptr;
    ResetScan(&s);
  }
  FreeScan(&s);
  return out;
}

[[gnu::noinline]] double FillOurs(const std::vector<Shape>& shapes, Bitmap* bm, Scan* s) {
  auto t0 = std::chrono::steady_clock::now();
  ClipRegionData all = Page();
  for (const auto& sh : shapes) {
    AddShape(sh, s);
    (void)FillEdges(1, &all, 0, s);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[gnu::noinline]] double FillPixman(const std::vector<pixman_trapezoid_t>& traps, pixman_image_t* img) {
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& t : traps) pixman_rasterize_trapezoid(img, &t, 0, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Our whole fill (edges, crossings, sweep and stepping) against pixman rasterising
// only the trapezoids our sweep produced; ratio = our time / pixman's.
void BM_DensePageAgainstPixman(benchmark::State& st) {
  static const std::vector<Shape> shapes = DensePage();
  static const std::vector<pixman_trapezoid_t> traps = PageTrapezoids(shapes);
  Bitmap bm;
  Scan s;
  InitScan(&s, 0);
  s.span = &Bitmap::Span;
  s.block = &Bitmap::Block;
  s.user = &bm;
  pixman_image_t* img = pixman_image_create_bits(PIXMAN_a1, kW, kH + 1, nullptr, 0);
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    ours += FillOurs(shapes, &bm, &s);
    theirs += FillPixman(traps, img);
  }
  pixman_image_unref(img);
  FreeScan(&s);
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
  st.counters["pixman_ms"] = 1000 * theirs / static_cast<double>(st.iterations());
  st.counters["ratio"] = ours / theirs;
  st.counters["trapezoids"] = static_cast<double>(traps.size());
}
BENCHMARK(BM_DensePageAgainstPixman)->Unit(benchmark::kMillisecond)->Iterations(3);

// n small pentagons strewn over the page, the same ones on every run.
std::vector<Shape> SmallPentagons(int n) {
  std::mt19937 rng(4);
  std::vector<Shape> shapes;
  for (int i = 0; i < n; ++i)
    shapes.push_back({Polygon(rng, 400 + static_cast<LONG>(rng() % (kW * 16 - 800)),
                              400 + static_cast<LONG>(rng() % (kH * 16 - 800)), 200, 5)});
  return shapes;
}

// One path of n small shapes in one fill: the sorted pending and event lists
// must keep the cost per shape flat.
void BM_OnePathManyShapes(benchmark::State& st) {
  int n = static_cast<int>(st.range(0));
  const std::vector<Shape> shapes = SmallPentagons(n);
  Bitmap bm;
  Scan s;
  InitScan(&s, 0);
  s.span = &Bitmap::Span;
  s.block = &Bitmap::Block;
  s.user = &bm;
  ClipRegionData all = Page();
  for (auto _ : st) {
    for (const auto& sh : shapes) AddShape(sh, &s);
    (void)FillEdges(1, &all, 0, &s);
  }
  FreeScan(&s);
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_OnePathManyShapes)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The same path collected as a clip region: its sorted trapezoid list must not make
// the collection quadratic either.
void BM_OneClipPathManyShapes(benchmark::State& st) {
  int n = static_cast<int>(st.range(0));
  const std::vector<Shape> shapes = SmallPentagons(n);
  Scan s;
  InitScan(&s, 0);
  ClipRegionData all = Page();
  for (auto _ : st) {
    for (const auto& sh : shapes) AddShape(sh, &s);
    (void)FillEdges(1, &all, 2, &s);
    FreeTrapezoidList(s.collected);
    s.collected = nullptr;
    ResetScan(&s);
  }
  FreeScan(&s);
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_OneClipPathManyShapes)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// One fill (clip false) or one clip collection of the shapes; seconds.
double FillOnce(const std::vector<Shape>& shapes, bool clip, Bitmap* bm) {
  Scan s;
  InitScan(&s, 0);
  s.span = &Bitmap::Span;
  s.block = &Bitmap::Block;
  s.user = bm;
  ClipRegionData all = Page();
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& sh : shapes) AddShape(sh, &s);
  (void)FillEdges(1, &all, clip ? 2 : 0, &s);
  FreeTrapezoidList(s.collected);
  s.collected = nullptr;
  ResetScan(&s);
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  FreeScan(&s);
  return t;
}

// The time per shape at 16,000 shapes over that at 1,000, in one run (growth; 1 is
// flat): sixteen fills of 1,000 beside one of 16,000, so both cover as many shapes.
void BM_ShapeCountGrowth(benchmark::State& st) {
  const bool clip = st.range(0) != 0;
  const std::vector<Shape> few = SmallPentagons(1000), many = SmallPentagons(16000);
  Bitmap bm;
  double tFew = 0, tMany = 0;
  for (auto _ : st) {
    for (int k = 0; k < 16; ++k) tFew += FillOnce(few, clip, &bm);
    tMany += FillOnce(many, clip, &bm);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["us_per_shape_1000"] = 1e6 * tFew / (16000 * n);
  st.counters["us_per_shape_16000"] = 1e6 * tMany / (16000 * n);
  st.counters["growth"] = tMany / tFew;
}
BENCHMARK(BM_ShapeCountGrowth)->ArgName("clip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
BENCHMARK_MAIN();
