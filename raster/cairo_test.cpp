// Differential check of strokes against cairo where both follow the same rules:
// wide axis-aligned segments with butt or square caps and 90-degree miter joins,
// which are exact unions of rectangles. Cairo samples a pixel at its centre and
// this rasteriser at its top-left corner, so the geometry handed to cairo is moved
// by half a pixel; cairo draws without antialiasing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <random>
#include <vector>

#include "immdapi.h"
#include "rastertest.h"
#include "scantest.h"

using scantest::Pixel;

namespace {

using Pixels = std::map<Pixel, int>;
using Poly = std::vector<std::pair<LONG, LONG>>;

constexpr LONG kW = 200, kH = 150;

struct Figure {
  Poly points;
  bool closed;
};

Pixels CairoStroke(const std::vector<Figure>& figs, LONG width, WORD cap) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kW + 1, kH + 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  for (const Figure& f : figs) {
    cairo_move_to(cr, f.points[0].first + 0.5, f.points[0].second + 0.5);
    for (size_t i = 1; i < f.points.size(); ++i) cairo_line_to(cr, f.points[i].first + 0.5, f.points[i].second + 0.5);
    if (f.closed) cairo_close_path(cr);
  }
  cairo_stroke(cr);
  cairo_surface_flush(surface);
  Pixels out;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (long y = 0; y <= kH; ++y)
    for (long x = 0; x <= kW; ++x)
      if (data[y * stride + x]) out[{x, y}] = 1;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

class CairoStrokeTest : public rastertest::RasterTest {
 protected:
  Pixels Ours(const std::vector<Figure>& figs, LONG width, WORD cap) {
    cap_.calls.clear();
    Open(kW, kH, 40, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
    EXPECT_EQ(IMMDSetLineWidth(width, h_), IMMD_OK);
    EXPECT_EQ(IMMDSetLineCap(cap, h_), IMMD_OK);
    EXPECT_EQ(IMMDSetLineJoin(2, h_), IMMD_OK);
    for (const Figure& f : figs) {
      EXPECT_EQ(IMMDMoveTo(f.points[0].first, f.points[0].second, h_), IMMD_OK);
      std::vector<IMMDPoint> pts;
      for (size_t i = 1; i < f.points.size(); ++i) pts.push_back({f.points[i].first, f.points[i].second});
      EXPECT_EQ(IMMDLinesTo(pts.data(), static_cast<SHORT>(pts.size()), h_), IMMD_OK);
      if (f.closed) {
        EXPECT_EQ(IMMDClosePath(h_), IMMD_OK);
      }
    }
    EXPECT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels p = ClosePainted();
    for (auto& [px, n] : p) n = 1;
    IMMDEnd(h_);
    h_ = nullptr;
    return p;
  }
};

// A polyline turning by a quarter at every vertex; closed figures are rectangles.
Figure RandomFigure(std::mt19937& rng, LONG margin) {
  Figure f;
  f.closed = rng() % 3 == 0;
  LONG x = margin + static_cast<LONG>(rng() % (kW - 2 * margin));
  LONG y = margin + static_cast<LONG>(rng() % (kH - 2 * margin));
  if (f.closed) {
    LONG w = 2 * margin + static_cast<LONG>(rng() % 60), h = 2 * margin + static_cast<LONG>(rng() % 50);
    x = std::min(x, kW - margin - w);
    y = std::min(y, kH - margin - h);
    bool clockwise = rng() % 2;
    f.points = clockwise ? Poly{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}
                         : Poly{{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
    return f;
  }
  f.points.push_back({x, y});
  int n = 1 + static_cast<int>(rng() % 5);
  bool horizontal = rng() % 2;
  for (int i = 0; i < n; ++i) {
    LONG len = 12 + static_cast<LONG>(rng() % 60);
    if (rng() % 2) len = -len;
    if (horizontal) {
      x = std::clamp(x + len, margin, kW - margin);
    } else {
      y = std::clamp(y + len, margin, kH - margin);
    }
    // Segments shorter than the line's width are left out: for those cairo's
    // rectilinear stroker widens the neighbouring join beyond the stroke's outline.
    auto [px, py] = f.points.back();
    if (std::abs(x - px) + std::abs(y - py) < 2 * margin) {
      x = px;
      y = py;
      break;
    }
    f.points.push_back({x, y});
    horizontal = !horizontal;
  }
  if (f.points.size() < 2) f.points.push_back({x + 40 > kW - margin ? x - 40 : x + 40, y});
  return f;
}

std::string Describe(const std::vector<Figure>& figs) {
  std::string out;
  for (const Figure& f : figs) {
    out += f.closed ? " closed{" : " open{";
    for (auto [x, y] : f.points) out += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    out += "}";
  }
  return out;
}

// True when the sample of pixel (x, y) lies on a side of a segment's rectangle
// (as it is and extended by the half width at both ends, which covers butt and
// square caps and miter squares):
// there the two tie rules may differ.
bool OnASide(const std::vector<Figure>& figs, double hw, long x, long y) {
  for (const Figure& f : figs) {
    size_t n = f.points.size();
    for (size_t i = 0; i + 1 < n + (f.closed ? 1 : 0); ++i) {
      auto a = f.points[i], b = f.points[(i + 1) % n];
      for (double ext : {0.0, hw}) {
        double ex = a.first == b.first ? hw : ext, ey = a.second == b.second ? hw : ext;
        double x0 = std::min(a.first, b.first) - ex, x1 = std::max(a.first, b.first) + ex;
        double y0 = std::min(a.second, b.second) - ey, y1 = std::max(a.second, b.second) + ey;
        bool inX = x >= x0 && x <= x1, inY = y >= y0 && y <= y1;
        if ((inY && (x == x0 || x == x1)) || (inX && (y == y0 || y == y1))) return true;
      }
    }
  }
  return false;
}

TEST_F(CairoStrokeTest, AxisAlignedStrokesEqualCairo) {
  unsigned seed = 560;
  std::mt19937 rng(seed);
  for (int iter = 0; iter < 200 && !HasFailure(); ++iter) {
    LONG width = 1 + static_cast<LONG>(rng() % 16);
    WORD cap = rng() % 2 ? 2 : 0;
    std::vector<Figure> figs;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) figs.push_back(RandomFigure(rng, width + 2));
    Pixels want = CairoStroke(figs, width, cap);
    Pixels got = Ours(figs, width, cap);
    for (Pixels* p : {&want, &got})
      for (auto it = p->begin(); it != p->end();)
        it = OnASide(figs, width / 2.0, it->first.first, it->first.second) ? p->erase(it) : std::next(it);
    EXPECT_TRUE(got == want) << "seed " << seed << " iter " << iter << " width " << width << " cap " << cap
                             << Describe(figs) << scantest::Difference(got, want);
  }
}

}  // namespace
