// Recorded checksums of every method's output on seeded images: the printer reads
// these streams, so a faster path must give the same bytes. Each method runs on
// images of its own and other depths (0 results count), in bands of 7 and 64 rows,
// on an inner rectangle, and mirrored through KLCompressBitsImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "images.h"
#include "kl/klpack.h"

using namespace kltest;

namespace {

struct Fnv {
  uint32_t h = 2166136261u;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  }
  void Add(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    Add(b, 4);
  }
};

// The image compressed band by band: the rectangle (x0, y, width - x0 - cut, rows).
void Compress(Fnv& f, DWORD method, const Image& img, int band, int x0, int cut, bool bitsCall) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = img.width;
  h.biHeight = -img.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(img.bpp);
  const int w = img.width - x0 - cut;
  std::vector<uint8_t> work(KLGetCompressBufferSize(method, 0, 0, w, band, &h) + 64);
  std::vector<uint8_t> out(static_cast<size_t>(img.stride) * band * 4 + 4096);
  for (int y = 0; y < img.height; y += band) {
    const int rows = std::min(band, img.height - y);
    const DWORD n =
        bitsCall ? KLCompressBitsImage(method, x0, y, w, rows, -img.width, img.height, img.bpp, 0, img.bits.data(),
                                       img.stride, out.data(), static_cast<DWORD>(out.size()), work.data())
                 : KLCompressImage(method, x0, y, w, rows, &h, 0, img.bits.data(), out.data(),
                                   static_cast<DWORD>(out.size()), work.data());
    f.Add(n);
    f.Add(out.data(), n);
  }
}

}  // namespace

TEST(PackChecksums, OutputsStayAsRecorded) {
  const Image images[] = {
      MakeText(1203, 300, 7),         MakeRandom(333, 40, 1, 5),      MakeGreyRamp(517, 70, 8),
      MakeIndexed(611, 90, 8, 9),      MakeRandom(301, 33, 8, 11),     MakeIndexed(640, 64, 8, 3),
      MakeIndexed(641, 64, 4, 4),     MakeRandom(257, 20, 4, 13),     MakePhoto(509, 77, 24, 17),
      MakeRandom(131, 21, 24, 19),    MakeBlank(300, 20, 8, 0),       To32(MakePhoto(509, 77, 24, 17)),
  };
  struct Case {
    int method, variant;
    uint32_t sum;
  };
  const Case cases[] = {
      {3, 0, 0x5bbf510au},
      {4, 0, 0x13a610e0u},
      {5, 0, 0xcb507783u},
      {10, 0, 0x2f59cca1u},
      {11, 0, 0x292b794au},
      {11, 1, 0xf4f9109eu},
      {20, 0, 0xa24a3eeeu},
      {21, 0, 0x84d83807u},
      {22, 0, 0xc94bfdb0u},
      {22, 1, 0xb55e11e5u},
      {22, 2, 0x77c12266u},
      {30, 0, 0xb42cfa7cu},
      {240, 0, 0xbf975f52u},
      {241, 0, 0x8e5fab54u},
      {242, 0, 0x2468d39eu},
  };
  for (const Case& c : cases) {
    const DWORD m = KLPACK_METHOD(c.method, c.variant);
    Fnv f;
    for (const Image& img : images) {
      for (int band : {7, 64}) Compress(f, m, img, band, 0, 0, false);
      Compress(f, m, img, 64, 3, 5, false);
      Compress(f, m, img, 16, 1, 2, true);
    }
    EXPECT_EQ(f.h, c.sum) << "method " << c.method << " variant " << c.variant << ": 0x" << std::hex << f.h;
  }
}

// Photo content is three bytes a pixel: asking for it at a smaller depth is refused
// rather than painted past the rows.
TEST(TestImages, PhotoNeedsWholeBytePixels) {
  EXPECT_THROW(MakePhoto(16, 4, 8, 1), std::invalid_argument);
  EXPECT_NO_THROW(MakePhoto(16, 4, 24, 1));
}
