// Test helpers: ExpectCapacityRule, PngFilteredRows, HaveConvert, BmpFile, ConvertToGrey, ConvertToRle
// (see dec_rle_call.h).
#include "dec_rle_call.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kltest {

void ExpectCapacityRule(const std::function<PackRun(size_t)>& call, const std::string& what) {
  const PackRun full = call(kRoomy);
  ASSERT_GT(full.result, 0u) << what;
  // The smallest capacity that works (success only grows with the capacity; the
  // room checks of some methods ask for more than the result needs).
  size_t lo = 0, hi = full.result;
  while (call(hi).result == 0) {
    lo = hi;
    hi *= 2;
    ASSERT_LT(hi, size_t{1} << 28) << what << ": no capacity works";
  }
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    const PackRun r = call(mid);
    ASSERT_TRUE(r.guardsIntact) << what << " capacity " << mid;
    (r.result ? hi : lo) = mid;
  }
  const PackRun r = call(hi);
  EXPECT_LE(r.result, hi) << what;
  EXPECT_GE(hi, full.result) << what;
  EXPECT_TRUE(r.guardsIntact) << what;
  EXPECT_EQ(r.bytes, full.bytes) << what;
  const PackRun less = call(hi - 1);
  EXPECT_EQ(less.result, 0u) << what;
  EXPECT_TRUE(less.guardsIntact) << what;
  for (size_t c : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, full.result - 1, full.result}) {
    const PackRun tiny = call(c);
    EXPECT_TRUE(tiny.guardsIntact) << what << " capacity " << c;
    if (tiny.result) {
      EXPECT_EQ(tiny.bytes, full.bytes) << what;
    }
  }
}

bool HaveConvert() { return std::system("convert -version >/dev/null 2>&1") == 0; }

namespace {
std::string TempPath(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/klpack_" + std::to_string(::getpid()) + "_" + stem;
}

void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
}  // namespace

std::string BmpFile(int width, int height, int bpp, uint32_t compression, const std::vector<uint8_t>& data) {
  const int colours = 1 << bpp;
  const uint32_t off = 14 + 40 + 4 * colours;
  std::string s = "BM";
  PutLE(s, off + static_cast<uint32_t>(data.size()), 4);
  PutLE(s, 0, 4);
  PutLE(s, off, 4);
  PutLE(s, 40, 4);
  PutLE(s, static_cast<uint32_t>(width), 4);
  PutLE(s, static_cast<uint32_t>(height), 4);
  PutLE(s, 1, 2);
  PutLE(s, static_cast<uint32_t>(bpp), 2);
  PutLE(s, compression, 4);
  PutLE(s, static_cast<uint32_t>(data.size()), 4);
  PutLE(s, 2835, 4);
  PutLE(s, 2835, 4);
  PutLE(s, static_cast<uint32_t>(colours), 4);
  PutLE(s, 0, 4);
  for (int i = 0; i < colours; ++i) {
    const int g = bpp == 4 ? i * 17 : i;
    for (int k = 0; k < 3; ++k) s.push_back(static_cast<char>(g));
    s.push_back(0);
  }
  s.append(reinterpret_cast<const char*>(data.data()), data.size());
  return s;
}

std::vector<uint8_t> ConvertToGrey(const std::string& bmp, size_t pixels) {
  const std::string in = TempPath("in.bmp"), out = TempPath("out.gray");
  std::ofstream(in, std::ios::binary) << bmp;
  const std::string cmd = "convert bmp:" + in + " -depth 8 gray:" + out + " 2>/dev/null";
  std::vector<uint8_t> v;
  // ImageMagick reports a bitmap that ends early (0 1 before the last line) as a
  // truncated file, but still writes its pixels, 0 where no run set them: the size
  // of the output decides.
  (void)std::system(cmd.c_str());
  {
    std::ifstream f(out, std::ios::binary);
    v.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (v.size() != pixels) v.clear();
  return v;
}

std::string ConvertToRle(const std::string& bmp) {
  const std::string in = TempPath("plain.bmp"), out = TempPath("rle.bmp");
  std::ofstream(in, std::ios::binary) << bmp;
  const std::string cmd = "convert bmp:" + in + " -compress RLE bmp3:" + out + " 2>/dev/null";
  std::string s;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    s.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return s;
}

namespace {
struct PngSink {
  std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<std::vector<uint8_t>> PngFilteredRows(const Image& rgba, int filter) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSink sink;
  std::vector<std::vector<uint8_t>> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return rows;
  }
  png_set_write_fn(png, &sink,
                   [](png_structp p, png_bytep d, png_size_t n) {
                     auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
                     s->bytes.insert(s->bytes.end(), d, d + n);
                   },
                   nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgba.width), static_cast<png_uint_32>(rgba.height), 8,
               rgba.bpp == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_compression_level(png, 0);
  png_write_info(png, info);
  for (int y = 0; y < rgba.height; ++y) png_write_row(png, const_cast<png_bytep>(rgba.Row(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Collect the IDAT chunks and inflate them.
  std::vector<uint8_t> z;
  for (size_t at = 8; at + 12 <= sink.bytes.size();) {
    const uint32_t len = static_cast<uint32_t>(sink.bytes[at]) << 24 | sink.bytes[at + 1] << 16 | sink.bytes[at + 2] << 8 | sink.bytes[at + 3];
    if (std::string(reinterpret_cast<const char*>(&sink.bytes[at + 4]), 4) == "IDAT")
      z.insert(z.end(), sink.bytes.begin() + static_cast<long>(at) + 8, sink.bytes.begin() + static_cast<long>(at) + 8 + len);
    at += 12 + len;
  }
  const size_t rowBytes = 1 + static_cast<size_t>(rgba.width) * (rgba.bpp / 8);
  std::vector<uint8_t> raw(rowBytes * rgba.height);
  uLongf rawLen = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawLen, z.data(), static_cast<uLong>(z.size())) != Z_OK || rawLen != raw.size()) return rows;
  for (int y = 0; y < rgba.height; ++y) rows.emplace_back(raw.begin() + static_cast<long>(y * rowBytes), raw.begin() + static_cast<long>((y + 1) * rowBytes));
  return rows;
}

}  // namespace kltest
