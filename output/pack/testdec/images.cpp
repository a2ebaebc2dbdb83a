// Test images: Rng, Image pixel access, the generators, reorderings, the A4 page and
// GuardedBuffer (see images.h).
#include "images.h"



#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

#include "kl/bitmap.h"

namespace kltest {

uint32_t Rng::Next() {
  uint32_t z = (state_ += 0x9E3779B9u);
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  return z ^ (z >> 16);
}

int DibStride(int width, int bpp) { return static_cast<int>(KLDibRowBytes(static_cast<unsigned>(width), static_cast<unsigned>(bpp))); }

uint32_t Image::Pixel(int x, int y) const {
  const uint8_t* r = Row(y);
  switch (bpp) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (r[x >> 1] & 15) : (r[x >> 1] >> 4);
    case 8: return r[x];
    case 24: return r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16;
    case 32: return r[4 * x] | r[4 * x + 1] << 8 | r[4 * x + 2] << 16 | static_cast<uint32_t>(r[4 * x + 3]) << 24;
  }
  return 0;
}

void Image::SetPixel(int x, int y, uint32_t v) {
  uint8_t* r = Row(y);
  switch (bpp) {
    case 1: {
      const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      r[x >> 3] = (v & 1) ? (r[x >> 3] | m) : (r[x >> 3] & ~m);
      break;
    }
    case 4:
      if (x & 1) r[x >> 1] = (r[x >> 1] & 0xF0) | (v & 15);
      else r[x >> 1] = static_cast<uint8_t>((r[x >> 1] & 0x0F) | (v & 15) << 4);
      break;
    case 8: r[x] = static_cast<uint8_t>(v); break;
    case 24:
      for (int i = 0; i < 3; ++i) r[3 * x + i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    case 32:
      for (int i = 0; i < 4; ++i) r[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
      break;
  }
}

std::string Image::Describe() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%dx%dx%d", width, height, bpp);
  return buf;
}

Image MakeBlank(int width, int height, int bpp, uint32_t value) {
  Image img;
  img.width = width;
  img.height = height;
  img.bpp = bpp;
  img.stride = DibStride(width, bpp);
  img.bits.assign(static_cast<size_t>(img.stride) * height, 0);
  if (value != 0)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) img.SetPixel(x, y, value);
  return img;
}

Image MakeRandom(int width, int height, int bpp, uint32_t seed) {
  Image img = MakeBlank(width, height, bpp);
  Rng rng(seed);
  for (auto& b : img.bits) b = static_cast<uint8_t>(rng.Next() >> 24);
  return img;
}

namespace {

// A glyph: a small 1-bit shape made of a few thick strokes.
struct Glyph {
  int w = 0, h = 0;
  std::vector<uint8_t> on;  // w * h, 1 = ink
};

void Stroke(Glyph& g, int x0, int y0, int x1, int y1, int thick) {
  const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
  for (int s = 0; s <= steps; ++s) {
    const int cx = x0 + (x1 - x0) * s / steps, cy = y0 + (y1 - y0) * s / steps;
    for (int dy = 0; dy < thick; ++dy)
      for (int dx = 0; dx < thick; ++dx) {
        const int px = cx + dx, py = cy + dy;
        if (px >= 0 && px < g.w && py >= 0 && py < g.h) g.on[py * g.w + px] = 1;
      }
  }
}

std::vector<Glyph> MakeGlyphs(Rng& rng, int scale) {
  std::vector<Glyph> set;
  const int h = 10 * scale, thick = std::max(1, scale * 3 / 4);
  for (int i = 0; i < 48; ++i) {
    Glyph g;
    g.w = rng.Range(5, 8) * scale;
    g.h = h;
    g.on.assign(static_cast<size_t>(g.w) * g.h, 0);
    const int strokes = rng.Range(2, 4);
    const int top = (i % 3 == 0) ? 0 : h / 3;  // ascenders on a third of the glyphs
    for (int s = 0; s < strokes; ++s) {
      switch (rng.Below(4)) {
        case 0: {  // vertical stem
          const int x = rng.Range(0, g.w - thick);
          Stroke(g, x, top, x, h - thick, thick);
          break;
        }
        case 1: {  // bar
          const int y = rng.Range(top, h - thick);
          Stroke(g, 0, y, g.w - thick, y, thick);
          break;
        }
        default:  // diagonal or bowl side
          Stroke(g, rng.Range(0, g.w - thick), top, rng.Range(0, g.w - thick), h - thick, thick);
          break;
      }
    }
    set.push_back(std::move(g));
  }
  return set;
}

// Draws text lines into the 1-bit image inside [x0, x1) x [y0, y1); calls ink(x, y)
// for every black pixel.
template <class Ink>
void LayOutText(int x0, int y0, int x1, int y1, uint32_t seed, int scale, Ink ink) {
  Rng rng(seed);
  const std::vector<Glyph> glyphs = MakeGlyphs(rng, scale);
  const int lineH = 16 * scale, space = 4 * scale, gap = std::max(1, scale);
  int y = y0;
  while (y + 10 * scale <= y1) {
    if (rng.Below(8) == 0) {  // paragraph break
      y += lineH;
      continue;
    }
    const int lineEnd = (rng.Below(5) == 0) ? x0 + static_cast<int>(rng.Below(static_cast<uint32_t>(std::max(1, x1 - x0)))) : x1;
    int x = x0;
    while (x < lineEnd) {
      const int letters = rng.Range(1, 9);
      for (int k = 0; k < letters && x < lineEnd; ++k) {
        const Glyph& g = glyphs[rng.Below(static_cast<uint32_t>(glyphs.size()))];
        if (x + g.w > x1) {
          x = x1;
          break;
        }
        for (int gy = 0; gy < g.h; ++gy)
          for (int gx = 0; gx < g.w; ++gx)
            if (g.on[gy * g.w + gx] && y + gy < y1) ink(x + gx, y + gy);
        x += g.w + gap;
      }
      x += space;
    }
    y += lineH;
  }
}

// Smooth value noise: bilinear interpolation of a random lattice with spacing cell.
class ValueNoise {
 public:
  ValueNoise(int width, int height, int cell, Rng& rng) : cell_(cell) {
    cols_ = width / cell + 2;
    rows_ = height / cell + 2;
    lattice_.resize(static_cast<size_t>(cols_) * rows_);
    for (auto& v : lattice_) v = static_cast<int>(rng.Below(256));
  }
  // Value 0..255 at (x, y), 8 fractional bits dropped.
  int At(int x, int y) const {
    const int cx = x / cell_, cy = y / cell_;
    const int fx = (x % cell_) * 256 / cell_, fy = (y % cell_) * 256 / cell_;
    const int* r0 = &lattice_[static_cast<size_t>(cy) * cols_ + cx];
    const int* r1 = r0 + cols_;
    const int top = r0[0] * (256 - fx) + r0[1] * fx;
    const int bot = r1[0] * (256 - fx) + r1[1] * fx;
    return (top * (256 - fy) + bot * fy) >> 16;
  }

 private:
  int cell_, cols_, rows_;
  std::vector<int> lattice_;
};

// Fills a 24/32-bit region (x0, y0, w, h) of img with photo-like content.
void PaintPhoto(Image& img, int x0, int y0, int w, int h, uint32_t seed) {
  // Three bytes are written per pixel: smaller pixels would run past the rows.
  if (img.bpp != 24 && img.bpp != 32) throw std::invalid_argument("photo content needs 24- or 32-bit pixels");
  Rng rng(seed);
  const int big = std::max(8, std::min(w, h) / 4), mid = std::max(4, big / 4), fine = std::max(2, mid / 4);
  ValueNoise n1[3] = {{w, h, big, rng}, {w, h, big, rng}, {w, h, big, rng}};
  ValueNoise n2[3] = {{w, h, mid, rng}, {w, h, mid, rng}, {w, h, mid, rng}};
  ValueNoise n3(w, h, fine, rng);
  struct Shape { int x, y, rx, ry; uint8_t c[3]; bool disc; };
  std::vector<Shape> shapes;
  for (int i = 0; i < 6; ++i) {
    Shape s;
    s.x = static_cast<int>(rng.Below(static_cast<uint32_t>(w)));
    s.y = static_cast<int>(rng.Below(static_cast<uint32_t>(h)));
    s.rx = std::max(1, static_cast<int>(rng.Below(static_cast<uint32_t>(std::max(2, w / 5)))));
    s.ry = std::max(1, static_cast<int>(rng.Below(static_cast<uint32_t>(std::max(2, h / 5)))));
    for (auto& c : s.c) c = static_cast<uint8_t>(rng.Below(256));
    s.disc = rng.Below(2) != 0;
    shapes.push_back(s);
  }
  const int bytes = img.bpp / 8;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img.Row(y0 + y) + static_cast<size_t>(x0) * bytes;
    for (int x = 0; x < w; ++x) {
      int c[3];
      const int detail = n3.At(x, y) - 128;
      for (int k = 0; k < 3; ++k) c[k] = (n1[k].At(x, y) * 3 + n2[k].At(x, y)) / 4 + detail / 8;
      for (const Shape& s : shapes) {
        const int dx = x - s.x, dy = y - s.y;
        const bool in = s.disc ? (static_cast<int64_t>(dx) * dx * s.ry * s.ry + static_cast<int64_t>(dy) * dy * s.rx * s.rx <=
                                  static_cast<int64_t>(s.rx) * s.rx * s.ry * s.ry)
                               : (std::abs(dx) <= s.rx && std::abs(dy) <= s.ry);
        if (in)
          for (int k = 0; k < 3; ++k) c[k] = (s.c[k] * 3 + c[k]) / 4;
      }
      const int noise = static_cast<int>(rng.Below(5)) - 2;
      for (int k = 0; k < 3; ++k) row[bytes * x + k] = static_cast<uint8_t>(std::clamp(c[k] + noise, 0, 255));
      if (bytes == 4) row[4 * x + 3] = static_cast<uint8_t>(rng.Next() >> 24);
    }
  }
}

}  // namespace

Image MakeText(int width, int height, uint32_t seed, int glyphScale) {
  Image img = MakeBlank(width, height, 1);
  const int margin = std::min(width, height) / 12;
  LayOutText(margin, margin, width - margin, height - margin, seed, glyphScale,
             [&](int x, int y) { img.SetPixel(x, y, 1); });
  return img;
}

Image MakeGreyRamp(int width, int height, int bpp) {
  Image img = MakeBlank(width, height, bpp);
  const int top = bpp == 4 ? 15 : 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = (y < height / 2 || height == 1) ? x * top / std::max(1, width - 1)
                                                    : (y - height / 2) * top / std::max(1, height - height / 2 - 1);
      img.SetPixel(x, y, static_cast<uint32_t>(v));
    }
  return img;
}

Image MakePhoto(int width, int height, int bpp, uint32_t seed) {
  Image img = MakeBlank(width, height, bpp);
  PaintPhoto(img, 0, 0, width, height, seed);
  return img;
}

Image MakeIndexed(int width, int height, int bpp, uint32_t seed) {
  Image img = MakeBlank(width, height, bpp);
  Rng rng(seed);
  const uint32_t colours = bpp == 4 ? 16 : 256;
  uint32_t palette[8];
  for (auto& p : palette) p = rng.Below(colours);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.SetPixel(x, y, palette[0]);
  for (int i = 0; i < 12; ++i) {  // flat rectangles
    const int rx = rng.Range(0, width - 1), ry = rng.Range(0, height - 1);
    const int rw = rng.Range(1, std::max(1, width / 2)), rh = rng.Range(1, std::max(1, height / 2));
    const uint32_t c = palette[rng.Below(8)];
    for (int y = ry; y < std::min(height, ry + rh); ++y)
      for (int x = rx; x < std::min(width, rx + rw); ++x) img.SetPixel(x, y, c);
  }
  for (int y = 0; y < height; ++y) {
    switch (rng.Below(6)) {
      case 0: {  // a dithered stretch: two colours alternating
        const uint32_t a = palette[rng.Below(8)], b = palette[rng.Below(8)];
        const int x0 = rng.Range(0, width - 1), x1 = std::min(width, x0 + rng.Range(1, 40));
        for (int x = x0; x < x1; ++x) img.SetPixel(x, y, (x & 1) ? a : b);
        break;
      }
      case 1: {  // noise
        const int x0 = rng.Range(0, width - 1), x1 = std::min(width, x0 + rng.Range(1, 20));
        for (int x = x0; x < x1; ++x) img.SetPixel(x, y, rng.Below(colours));
        break;
      }
      case 2: {  // single odd pixels
        for (int k = rng.Range(0, 3); k > 0; --k) img.SetPixel(rng.Range(0, width - 1), y, palette[rng.Below(8)]);
        break;
      }
      default: break;
    }
  }
  return img;
}

Image FlipRows(const Image& img) {
  Image out = img;
  for (int y = 0; y < img.height; ++y) std::memcpy(out.Row(y), img.Row(img.height - 1 - y), static_cast<size_t>(img.stride));
  return out;
}

Image Mirror(const Image& img) {
  Image out = img;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) out.SetPixel(x, y, img.Pixel(img.width - 1 - x, y));
  return out;
}

Image Crop(const Image& img, int x, int y, int w, int h) {
  Image out = MakeBlank(w, h, img.bpp);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) out.SetPixel(c, r, img.Pixel(x + c, y + r));
  return out;
}

std::vector<uint8_t> PackedRows(const Image& img, int x, int y, int w, int h) {
  Image c = Crop(img, x, y, w, h);
  const size_t rowBytes = (static_cast<size_t>(w) * img.bpp + 7) / 8;
  std::vector<uint8_t> out;
  for (int r = 0; r < h; ++r) out.insert(out.end(), c.Row(r), c.Row(r) + rowBytes);
  return out;
}

Image To32(const Image& img, uint8_t fill) {
  Image out = MakeBlank(img.width, img.height, 32);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) out.SetPixel(x, y, img.Pixel(x, y) | static_cast<uint32_t>(fill) << 24);
  return out;
}

Image MakeA4Page(PageKind kind) {
  const int W = kA4Width, H = kA4Height, margin = 600;  // one inch
  const int photoTop = margin, photoBottom = 4200, textTop = 4400;
  switch (kind) {
    case PageKind::Text1: {
      Image img = MakeBlank(W, H, 1);
      LayOutText(margin, margin, W - margin, H - margin, 0xA4u, 5, [&](int x, int y) {
        uint8_t* r = img.Row(y);
        r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      });
      return img;
    }
    case PageKind::Grey8:
    case PageKind::Photo24: {
      // Photo in the upper part, a caption strip of text below, white elsewhere.
      Image photo = MakeBlank(W - 2 * margin, photoBottom - photoTop, 24);
      PaintPhoto(photo, 0, 0, photo.width, photo.height, 0xA4u);
      const bool grey = kind == PageKind::Grey8;
      Image img = MakeBlank(W, H, grey ? 8 : 24);
      std::fill(img.bits.begin(), img.bits.end(), 0xFF);
      for (int y = 0; y < photo.height; ++y) {
        const uint8_t* s = photo.Row(y);
        uint8_t* d = img.Row(photoTop + y);
        if (grey) {
          for (int x = 0; x < photo.width; ++x)
            d[margin + x] = static_cast<uint8_t>((s[3 * x] + 2 * s[3 * x + 1] + s[3 * x + 2]) / 4);
        } else {
          std::memcpy(d + 3 * margin, s, static_cast<size_t>(photo.width) * 3);
        }
      }
      LayOutText(margin, textTop, W - margin, H - margin, 0x7Eu, 5, [&](int x, int y) {
        uint8_t* r = img.Row(y);
        if (grey) r[x] = 0x20;
        else { r[3 * x] = 0x60; r[3 * x + 1] = 0x20; r[3 * x + 2] = 0x10; }
      });
      return img;
    }
  }
  return {};
}

GuardedBuffer::GuardedBuffer(size_t capacity, uint8_t fill) : capacity_(capacity), store_(capacity + kGuard, fill) {
  for (size_t i = 0; i < kGuard; ++i) store_[capacity + i] = static_cast<uint8_t>(0xA5 ^ i);
}

bool GuardedBuffer::Intact() const {
  for (size_t i = 0; i < kGuard; ++i)
    if (store_[capacity_ + i] != static_cast<uint8_t>(0xA5 ^ i)) return false;
  return true;
}

std::string Hex(const uint8_t* p, size_t n, size_t limit) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", p[i]);
    s += buf;
  }
  if (n > limit) s += "...";
  return s;
}

}  // namespace kltest
