// The reassembler of raster streams (see rasterpng.h): the stream read with the
// printer stream reader, rectangles decoded with the compression tests' decoders
// (method 20 planes; method 21 strips of quantised 4x4 blocks, brought back here
// through the inverse block transform and colour transform), placed by the layout.
#include "rasterpng.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dec_colour.h"
#include "kplread.h"

namespace klrpng {

namespace {

struct Rect {
  int band = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w x h pixels
};

struct RawPage {
  std::vector<Rect> rects;
};

long Param(const kplread::Item& it, size_t i) {
  return i < it.params.size() ? std::strtol(it.params[i].c_str(), nullptr, 10) : -1;
}

// Method 21: strips of 4 rows, per 4 x 4 unit a U, a V and a Y block of quantised
// coefficients in the zig-zag order of the method-11 transform. The inverse
// transform is the transform again over 16, done by rows and columns in integers.
std::vector<uint8_t> DecodeMethod21(const uint8_t* p, size_t n, int w, int h) {
  static const int kOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3},
                                    {1, 2}, {2, 1}, {3, 1}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
  static const int kBasis[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  const std::vector<kltest::Strip> strips = kltest::DecodeStrips(p, n, 21, w, h);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const int units = (w + 3) / 4;
  auto byte = [](int v128) { return static_cast<uint8_t>(std::clamp((v128 + 64) >> 7, 0, 255)); };
  for (size_t s = 0; s < strips.size(); ++s) {
    if (strips[s].blocks.size() != static_cast<size_t>(3 * units)) throw kltest::DecodeError("blocks of a strip");
    for (int u = 0; u < units; ++u) {
      int sum[3][4][4];  // U, V, Y, each 16 times its value
      for (int k = 0; k < 3; ++k) {
        int C[4][4] = {}, T[4][4];
        const kltest::CoefBlock& b = strips[s].blocks[static_cast<size_t>(3 * u + k)];
        for (int i = 0; i < 16; ++i) C[kOrder[i][0]][kOrder[i][1]] = b.c[i] * (1 << (i < 8 ? 6 : 7));
        for (int a = 0; a < 4; ++a)
          for (int c = 0; c < 4; ++c) {
            int v = 0;
            for (int bb = 0; bb < 4; ++bb) v += C[a][bb] * kBasis[bb][c];
            T[a][c] = v;
          }
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            int v = 0;
            for (int a = 0; a < 4; ++a) v += kBasis[a][r] * T[a][c];
            sum[k][r][c] = v;
          }
      }
      // U = 2 (R - G) + 508, V = 2 (B - G) + 508, Y = R + 2 G + B: G and the
      // differences from it, in 128ths.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int x = 4 * u + c, y = static_cast<int>(4 * s) + r;
          if (x >= w || y >= h) continue;
          const int du = sum[0][r][c] - 508 * 16, dv = sum[1][r][c] - 508 * 16;
          const int g128 = 2 * sum[2][r][c] - du - dv;
          uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
          px[0] = byte(g128 + 4 * du);
          px[1] = byte(g128);
          px[2] = byte(g128 + 4 * dv);
        }
    }
  }
  return rgb;
}

// The rectangle's pixels as RGB from its data.
std::vector<uint8_t> Pixels(Kind kind, long method, bool coded, const std::string& data, int w, int h) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<uint8_t> bgr;
  if (!coded) {
    if (data.size() != pixels * 3) throw kltest::DecodeError("raw data of the wrong length");
    std::vector<uint8_t> px(p, p + data.size());
    if (kind == Kind::Band102) return px;
    bgr = std::move(px);
  } else if (method == 20) {
    bgr = kltest::DecodeMethod20(p, data.size(), w, h).pixels;
  } else if (method == 21) {
    return DecodeMethod21(p, data.size(), w, h);
  } else {
    throw kltest::DecodeError("compression method " + std::to_string(method) + " cannot be read here");
  }
  for (size_t i = 0; i < pixels; ++i) std::swap(bgr[3 * i], bgr[3 * i + 2]);
  return bgr;
}

Page Compose(const RawPage& raw, const Layout& l) {
  auto originOf = [&](const Rect& r, int* ox, int* oy) {
    const int off = l.step * r.band * l.bandSize;
    *ox = l.originX + (l.columns ? off : 0) + r.x;
    *oy = l.originY + (l.columns ? 0 : off) + r.y;
  };
  Page page;
  page.width = l.width;
  page.height = l.height;
  if (!page.width || !page.height) {
    for (const Rect& r : raw.rects) {
      int ox, oy;
      originOf(r, &ox, &oy);
      if (!l.width) page.width = std::max(page.width, ox + r.w);
      if (!l.height) page.height = std::max(page.height, oy + r.h);
    }
  }
  page.rgb.assign(static_cast<size_t>(std::max(page.width, 0)) * std::max(page.height, 0) * 3, 0xFF);
  for (const Rect& r : raw.rects) {
    int ox, oy;
    originOf(r, &ox, &oy);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const int px = ox + x, py = oy + y;
        if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
        const uint8_t* s = &r.rgb[(static_cast<size_t>(y) * r.w + x) * 3];
        std::copy(s, s + 3, &page.rgb[(static_cast<size_t>(py) * page.width + px) * 3]);
      }
    ++page.rectangles;
  }
  return page;
}

}  // namespace

namespace {

// One reading of the stream with the raw runs given; false with *error.
bool ReadPages(std::string_view stream, Kind kind, const std::vector<kplread::Span>& raw, std::vector<RawPage>* pages,
               kplread::Result* read, std::string* error) {
  pages->assign(1, RawPage{});
  int band = 0;
  bool haveHeader = false;
  Rect pending;
  long method = 0;
  const long wanted = kind == Kind::Rect101 ? 101 : 102;
  auto visit = [&](const kplread::Item& it) {
    if (!error->empty()) return;
    if (it.kind == kplread::Kind::FormFeed) {
      if (!pages->back().rects.empty()) pages->emplace_back();
      return;
    }
    if (it.kind != kplread::Kind::Command || it.group != 'I') return;
    if (it.name == "lbd") {
      if (!pages->back().rects.empty()) pages->emplace_back();
      band = 0;
    } else if (it.name == "lba") {
      band = static_cast<int>(Param(it, 1));
    } else if (it.name == "dcr") {
      haveHeader = Param(it, 0) == 2 && Param(it, 1) == wanted;
      if (!haveHeader) return;
      pending = Rect{};
      pending.band = band;
      method = Param(it, 3);
      const size_t at = 4;  // after 2;101;0;method or 2;102;0;0
      pending.x = static_cast<int>(Param(it, at));
      pending.y = static_cast<int>(Param(it, at + 1));
      pending.w = static_cast<int>(Param(it, at + 2));
      pending.h = static_cast<int>(Param(it, at + 3));
      if (pending.w <= 0 || pending.h <= 0 || pending.w > 65535 || pending.h > 65535 || pending.x < 0 || pending.y < 0)
        *error = "an image rectangle of size " + std::to_string(pending.w) + " x " + std::to_string(pending.h);
    } else if ((it.name == "cr{" || it.name == "cu{") && haveHeader) {
      haveHeader = false;
      try {
        pending.rgb = Pixels(kind, method, it.name == "cr{", it.data, pending.w, pending.h);
      } catch (const kltest::DecodeError& e) {
        *error = "rectangle at offset " + std::to_string(it.offset) + ": " + e.what();
        return;
      }
      pages->back().rects.push_back(std::move(pending));
    }
  };
  *read = kplread::Read(stream, true, raw, visit);
  return read->ok && error->empty();
}

}  // namespace

Result Reassemble(std::string_view stream, Kind kind, const Layout& layout) {
  return Reassemble(stream, kind, std::vector<Layout>{layout});
}

Result Reassemble(std::string_view stream, Kind kind, const std::vector<Layout>& layouts) {
  Result res;
  if (layouts.empty()) {
    res.error = "no layout";
    return res;
  }
  std::vector<RawPage> pages;
  // Raw printer data a document sent (an escape to the printer's job language) lies
  // between the commands as a line of its own: each is found where the reader stops
  // at its escape byte, and read again as raw data.
  std::vector<kplread::Span> raw;
  for (;;) {
    kplread::Result r;
    std::string error;
    if (ReadPages(stream, kind, raw, &pages, &r, &error)) break;
    const size_t at = r.consumed;
    if (!error.empty() || r.ok || at >= stream.size() || stream[at] != '\x1b' || raw.size() >= 1000) {
      res.error = error.empty() ? "the stream cannot be read: " + r.error : error;
      return res;
    }
    const size_t lf = stream.find('\n', at);
    raw.push_back({at, (lf == std::string_view::npos ? stream.size() : lf + 1) - at});
  }
  if (pages.size() > 1 && pages.back().rects.empty()) pages.pop_back();
  for (size_t i = 0; i < pages.size(); ++i) res.pages.push_back(Compose(pages[i], layouts[std::min(i, layouts.size() - 1)]));
  res.ok = true;
  return res;
}

bool WritePng(const Page& page, const std::string& path, std::string* error) {
  if (page.width <= 0 || page.height <= 0) {
    if (error) *error = "an empty page has no picture";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < page.height; ++y)
      png_write_row(png, const_cast<png_bytep>(&page.rgb[static_cast<size_t>(y) * page.width * 3]));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) ok = false;
  if (!ok && error) *error = "libpng could not write " + path;
  return ok;
}

}  // namespace klrpng
