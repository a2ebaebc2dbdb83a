// Images at 600 dpi: IMMDPutImage of a photo scaled onto the page (records built on a
// raw page; built, coded and sent on a serial page), against pixman compositing the
// same image with its nearest filter in the same run; and the image codec against
// compression methods 242 and 241 and zlib level 1 on the same rows.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "codec.h"
#include "images.h"
#include "immdapi.h"
#include "kl/klpack.h"
#include "rasterint.h"

namespace {

using namespace immd;
using Clock = std::chrono::steady_clock;

constexpr LONG kPageW = 5100, kPageH = 6600;
// A 300-dpi photo of 4 x 3 inches, drawn twice its size (and sheared) at 600 dpi.
constexpr LONG kSrcW = 1200, kSrcH = 900;

const kltest::Image& Photo() {
  static const kltest::Image img = kltest::MakePhoto(kSrcW, kSrcH, 32, 11);
  return img;
}

DWORD Discard(DWORD, DWORD, const BYTE*, DWORD, void*, void*) { return 0; }

// One page with the photo put at (300, 300) in a 2400 x 1800 rectangle; the time of
// the IMMDPutImage call alone (the page's end frees or sends the records).
double PutOurs(SHORT type, const LONG matrix[6]) {
  IMMDHandle h = IMMDInit(kPageW, kPageH, 64, 600, 0);
  IMMDNewPage(type, h);
  const LONG id[6] = {1, 0, 0, 1, 0, 0};
  IMMDSetMatrix(id, h);
  IMMDSetMatrix(matrix, h);
  const kltest::Image& p = Photo();
  IMMDImage img{static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, p.bits.size())), kSrcW, kSrcH, p.stride, 24};
  std::memcpy(img.data, p.bits.data(), p.bits.size());
  auto t0 = Clock::now();
  IMMDPutImage(&img, 300, 300, 2 * kSrcW, 2 * kSrcH, h);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  IMMDClosePage(&Discard, nullptr, h);
  IMMDEnd(h);
  return s;
}

double PutPixman(const LONG matrix[6]) {
  const kltest::Image& p = Photo();
  // The destination covers the photo's device box only.
  const int w = matrix[1] || matrix[2] ? 2 * kSrcW + 2 * kSrcH : 2 * kSrcW, hgt = 2 * kSrcH;
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSrcW, kSrcH,
                                                 const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(p.bits.data())),
                                                 p.stride);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, hgt, nullptr, 0);
  pixman_transform_t t;
  // Device to source: the inverse of x = m11 (2u) + m21 (2v), y = m12 (2u) + m22 (2v).
  const double a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3], det = 2 * 2 * (a * d - b * c);
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(2 * d / det);
  t.matrix[0][1] = pixman_double_to_fixed(-2 * c / det);
  t.matrix[1][0] = pixman_double_to_fixed(-2 * b / det);
  t.matrix[1][1] = pixman_double_to_fixed(2 * a / det);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  auto t0 = Clock::now();
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, hgt);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return s;
}

void PutAgainstPixman(benchmark::State& st, SHORT type, const LONG* matrix) {
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    ours += PutOurs(type, matrix);
    theirs += PutPixman(matrix);
  }
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
  st.counters["pixman_ms"] = 1000 * theirs / static_cast<double>(st.iterations());
  st.counters["ratio"] = ours / theirs;  // below 1: faster than pixman
}

const LONG kUpright[6] = {1, 0, 0, 1, 0, 0};
const LONG kSheared[6] = {1, 0, 1, 1, 0, 0};

void BM_PutImageRawPage(benchmark::State& st) { PutAgainstPixman(st, 3, kUpright); }
void BM_PutImageRawPageSheared(benchmark::State& st) { PutAgainstPixman(st, 3, kSheared); }
void BM_PutImageSerialPage(benchmark::State& st) { PutAgainstPixman(st, 0, kUpright); }
BENCHMARK(BM_PutImageRawPage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PutImageRawPageSheared)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PutImageSerialPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- codec ------------------------------------------------------------------------------

// Band pieces of 64 rows of the photo's pixels (tight rows) and of an indexed image.
struct Rows {
  std::vector<BYTE> rgb, gray;
  LONG w = 1200, h = 64;
  Rows() {
    const kltest::Image& p = Photo();
    rgb.assign(p.bits.begin(), p.bits.begin() + 4 * size_t(w) * h);
    const kltest::Image g = kltest::MakeIndexed(w, h, 8, 5);
    for (LONG y = 0; y < h; ++y) gray.insert(gray.end(), g.Row(y), g.Row(y) + w);
  }
};
const Rows& BandRows() {
  static const Rows r;
  return r;
}

void Report(benchmark::State& st, size_t raw, size_t coded) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * raw));
  st.counters["ratio"] = static_cast<double>(raw) / static_cast<double>(coded ? coded : 1);
}

void BM_CodecType(benchmark::State& st, DWORD type) {
  const Rows& r = BandRows();
  const std::vector<BYTE>& px = type == kCodeGray ? r.gray : r.rgb;
  size_t coded = 0;
  for (auto _ : st) {
    BYTE* b = CodeImage(r.w, r.h, type, px.data());
    coded = b ? CodedLength(b) : 0;
    Free(b);
  }
  Report(st, px.size(), coded);
}

void BM_PackMethod(benchmark::State& st, DWORD method) {
  const Rows& r = BandRows();
  const bool gray = method == 241;
  const std::vector<BYTE>& px = gray ? r.gray : r.rgb;
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = r.w;
  bih.biHeight = -r.h;
  bih.biPlanes = 1;
  bih.biBitCount = gray ? 8 : 32;
  std::vector<BYTE> work(KLGetCompressBufferSize(method << 16, 0, 0, r.w, r.h, &bih) + 64);
  std::vector<BYTE> out(px.size() * 2);
  DWORD n = 0;
  for (auto _ : st)
    n = KLCompressImage(method << 16, 0, 0, r.w, r.h, &bih, 0, px.data(), out.data(), DWORD(out.size()), work.data());
  Report(st, px.size(), n);
}

void BM_Zlib(benchmark::State& st, bool gray) {
  const Rows& r = BandRows();
  const std::vector<BYTE>& px = gray ? r.gray : r.rgb;
  std::vector<BYTE> out(compressBound(px.size()));
  uLongf n = 0;
  for (auto _ : st) {
    n = out.size();
    compress2(out.data(), &n, px.data(), px.size(), 1);
  }
  Report(st, px.size(), n);
}

BENCHMARK_CAPTURE(BM_CodecType, rgb_type2, kCodeRGB);
BENCHMARK_CAPTURE(BM_PackMethod, rgb_m242, 242);
BENCHMARK_CAPTURE(BM_Zlib, rgb_zlib1, false);
BENCHMARK_CAPTURE(BM_CodecType, gray_type6, kCodeGray);
BENCHMARK_CAPTURE(BM_PackMethod, gray_m241, 241);
BENCHMARK_CAPTURE(BM_Zlib, gray_zlib1, true);
BENCHMARK_CAPTURE(BM_CodecType, band_type4, kCodeRaster);

}  // namespace

BENCHMARK_MAIN();
