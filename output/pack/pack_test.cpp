// Tests of the compression library's calls: work-area sizes, geometry checks and
// row order, the row fetch, dispatch of each call, and both builds' export tables
// loaded from the driver directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

#include "dec_mono.h"
#include "dec_mono_call.h"
#include "images.h"
#include "kl/klpack.h"
#include "klroot.h"

using namespace kltest;

namespace {

constexpr DWORD M(int method, int variant = 0) { return KLPACK_METHOD(method, variant); }

BITMAPINFOHEADER Header(LONG width, LONG height, WORD bpp) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bpp;
  return h;
}

}  // namespace

TEST(PackSizes, WorkAreas) {
  struct Case {
    DWORD method;
    LONG w;
    WORD bpp;
    DWORD image, bits;
  };
  const Case cases[] = {
      {M(3), 100, 1, 13 + 64, 13 + 64},       {M(4), 100, 1, 2 * 13 + 66, 2 * 13 + 66},
      {M(5), 100, 4, 180, 180},               {M(5), 10, 8, 100, 100},
      {M(5), 9, 1, 2 * 2 + 80, 2 * 2 + 80},   {M(10), 5000, 8, 830, 830},
      {M(11, 1), 7, 8, 926, 926},             {M(20), 3, 24, 848, 848},
      {M(21), 3, 24, 1014, 1014},             {M(22, 2), 3, 32, 1306, 1306},
      {M(22, 9), 3, 32, 1306, 1306},          {M(30), 3, 24, 48, 0},
      {M(240), 3, 8, 48, 0},                  {M(241), 3, 8, 48, 0},
      {M(242), 3, 32, 48, 0},                 {M(7), 3, 8, 0, 0},
      {M(0), 3, 8, 0, 0},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER h = Header(c.w, 4, c.bpp);
    EXPECT_EQ(KLGetCompressBufferSize(c.method, 0, 0, c.w, 4, &h), c.image) << (c.method >> 16);
    EXPECT_EQ(KLGetCompressBitsBufferSize(c.method, 0, 0, c.w, 4, c.w, 4, c.bpp), c.bits) << (c.method >> 16);
  }
}

// Calls that must fail leave the output untouched.
TEST(PackGeometry, RefusesBadRectangles) {
  Image img = MakeRandom(64, 8, 1, 11);
  struct Case {
    const char* what;
    LONG x, y, w, h, width, height;
    bool work;
  };
  const Case cases[] = {
      {"w 0", 0, 0, 0, 8, 64, -8, true},           {"h 0", 0, 0, 64, 0, 64, -8, true},
      {"past the width", 1, 0, 64, 8, 64, -8, true}, {"past the height", 0, 1, 64, 8, 64, -8, true},
      {"past a bottom-up height", 0, 1, 64, 8, 64, 8, true}, {"header width 0", 0, 0, 8, 8, 0, -8, true},
      {"header width negative", 0, 0, 8, 8, -64, -8, true}, {"negative x", -1, 0, 8, 8, 64, -8, true},
      {"negative y", 0, -1, 8, 8, 64, -8, true},    {"no work area", 0, 0, 8, 8, 64, -8, false},
  };
  std::vector<uint32_t> work(64);
  for (const Case& c : cases) {
    BITMAPINFOHEADER h = Header(c.width, c.height, 1);
    GuardedBuffer out(256);
    EXPECT_EQ(KLCompressImage(M(3), c.x, c.y, c.w, c.h, &h, 0, img.bits.data(), out.data(), 256,
                              c.work ? work.data() : nullptr),
              0u)
        << c.what;
    EXPECT_EQ(out.Bytes(256), std::vector<uint8_t>(256, 0xCD)) << c.what;
    // The bits call counts its height the other way round, and a negative width
    // mirrors there.
    if (c.width < 0) continue;
    out = GuardedBuffer(256);
    EXPECT_EQ(KLCompressBitsImage(M(3), c.x, c.y, c.w, c.h, c.width, -c.height, 1, 0, img.bits.data(), img.stride,
                                  out.data(), 256, c.work ? work.data() : nullptr),
              0u)
        << c.what;
    EXPECT_EQ(out.Bytes(256), std::vector<uint8_t>(256, 0xCD)) << c.what;
  }
  BITMAPINFOHEADER h = Header(64, -8, 1);
  EXPECT_EQ(KLCompressImage(M(3), 0, 0, 8, 8, nullptr, 0, img.bits.data(), reinterpret_cast<BYTE*>(work.data()), 64,
                            work.data() + 32),
            0u);
  EXPECT_EQ(KLCompressImage(M(3), 0, 0, 8, 8, &h, 0, nullptr, reinterpret_cast<BYTE*>(work.data()), 64,
                            work.data() + 32),
            0u);
  EXPECT_EQ(KLCompressBitsImage(M(3), 0, 0, 8, 8, 64, 0, 1, 0, img.bits.data(), img.stride,
                                reinterpret_cast<BYTE*>(work.data()), 64, work.data() + 32),
            0u);
}

// Row order: a DIB of positive height is bottom-up (the rectangle's first row is
// memory row y + h - 1); the bits call has it the other way round. A whole row of
// one byte per row shows the order through method 3.
TEST(PackGeometry, RowOrder) {
  const uint8_t rows[3][4] = {{0x11}, {0x22}, {0x33}};  // memory rows, stride 4
  std::vector<uint32_t> work(64);
  BYTE out[16];
  struct Case {
    bool bitsCall;
    LONG height, y, h;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {false, -3, 0, 3, {0x11, 0x22, 0x33}}, {false, 3, 0, 3, {0x33, 0x22, 0x11}},
      {false, 3, 1, 2, {0x33, 0x22}},        {false, -3, 1, 2, {0x22, 0x33}},
      {true, 3, 0, 3, {0x11, 0x22, 0x33}},   {true, -3, 0, 3, {0x33, 0x22, 0x11}},
      {true, -3, 0, 2, {0x22, 0x11}},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER h = Header(8, c.height, 1);
    DWORD n = c.bitsCall ? KLCompressBitsImage(M(3), 0, c.y, 8, c.h, 8, c.height, 1, 0, rows, 4, out, 16, work.data())
                         : KLCompressImage(M(3), 0, c.y, 8, c.h, &h, 0, rows, out, 16, work.data());
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.want) << c.bitsCall << " " << c.height << " " << c.y;
  }
}

// The fetched row starts with the rectangle's first pixel in the top bit, and the
// bits after its last pixel are 0.
TEST(PackGeometry, RowFetchAlignsTheFirstPixel) {
  std::vector<uint32_t> work(64);
  BYTE out[16];
  const uint8_t one[4] = {0x10, 0x00};  // pixel 3 only
  BITMAPINFOHEADER h = Header(16, -1, 1);
  ASSERT_EQ(KLCompressImage(M(3), 3, 0, 5, 1, &h, 0, one, out, 16, work.data()), 1u);
  EXPECT_EQ(out[0], 0x80);
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF};
  h = Header(24, -1, 1);
  ASSERT_EQ(KLCompressImage(M(3), 3, 0, 6, 1, &h, 0, ones, out, 16, work.data()), 1u);
  EXPECT_EQ(out[0], 0xFC);
  ASSERT_EQ(KLCompressImage(M(3), 7, 0, 17, 1, &h, 0, ones, out, 16, work.data()), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0x80}));
  // 4-bit pixels at an odd x: the second nibble of a byte becomes the first.
  PackRun r = RunCompressImage(M(5), Image{6, 1, 4, 4, {0x12, 0x34, 0x56, 0}}, 1, 0, 5, 1);
  ASSERT_GT(r.result, 0u);
  EXPECT_EQ(DecodeContext(r.bytes.data(), r.bytes.size(), 3, 1), (std::vector<uint8_t>{0x23, 0x45, 0x60}));
}

// Which methods each call dispatches.
TEST(PackDispatch, MethodsPerCall) {
  Image rgb = MakeRandom(8, 4, 24, 3);
  std::vector<uint32_t> work(1024);
  std::vector<uint8_t> out(4096);
  for (int method : {30, 240, 241, 242}) {
    EXPECT_EQ(KLCompressBitsImage(M(method), 0, 0, 8, 4, 8, 4, 24, 0, rgb.bits.data(), rgb.stride, out.data(), 4096,
                                  work.data()),
              0u)
        << method;
  }
  BITMAPINFOHEADER h = Header(8, -4, 24);
  EXPECT_EQ(KLCompressImage(M(240), 0, 0, 8, 4, &h, 0, rgb.bits.data(), out.data(), 4096, work.data()), 0u);
  EXPECT_EQ(KLCompressImage(M(7), 0, 0, 8, 4, &h, 0, rgb.bits.data(), out.data(), 4096, work.data()), 0u);
  EXPECT_EQ(KLCompressImage(M(0xFFFF), 0, 0, 8, 4, &h, 0, rgb.bits.data(), out.data(), 4096, work.data()), 0u);
  // Every method the image call knows gives some output for a suitable image.
  struct Case {
    int method;
    int bpp;
  };
  for (Case c : {Case{3, 1}, Case{4, 1}, Case{5, 8}, Case{10, 8}, Case{11, 8}, Case{20, 24}, Case{21, 24},
                 Case{22, 32}, Case{30, 24}, Case{240, 8}, Case{240, 4}, Case{241, 8}, Case{242, 32}}) {
    Image img = MakeRandom(16, 8, c.bpp, 5);
    EXPECT_GT(RunCompressImage(M(c.method), img, 0, 0, 16, 8).result, 0u) << c.method << " " << c.bpp;
  }
}

namespace {

// The Windows path of a module in the build's driver directory.
std::string ModulePath(const char* name) {
  std::string host = DriverDir() + "/" + name + ".so";
  char win[1024];
  if (!KLMapPathToWindows(host.c_str(), win, sizeof win)) return "";
  return win;
}

class PackModules : public RootTest {};

}  // namespace

// The user build binds by ordinal, the kernel build by name; both compress alike.
TEST_F(PackModules, ExportTables) {
  HMODULE user = LoadLibraryA(ModulePath("klcpack").c_str());
  ASSERT_NE(user, nullptr) << GetLastError();
  HMODULE kern = LoadLibraryA(ModulePath("klcpackk").c_str());
  ASSERT_NE(kern, nullptr) << GetLastError();
  struct Export {
    const char* name;
    int user, kernel;
  };
  const Export exports[] = {
      {"KLGetCompressBufferSize", 1, 7}, {"KLCompressImage", 2, 3},      {"KLExpandRLE", 5, 5},
      {"KLCompressBitsImage", 6, 1},     {"KLCompressGlyph", 7, 2},      {"KLExpandBitsRLE", 8, 4},
      {"KLGetCompressBitsBufferSize", 9, 6}, {"KLDecompressImage", 10, 0},
  };
  for (const Export& e : exports) {
    FARPROC byName = GetProcAddress(user, e.name);
    ASSERT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(GetProcAddress(user, MAKEINTRESOURCE(e.user)), byName) << e.name;
    FARPROC kByName = GetProcAddress(kern, e.name);
    if (e.kernel) {
      ASSERT_NE(kByName, nullptr) << e.name;
      EXPECT_EQ(GetProcAddress(kern, MAKEINTRESOURCE(e.kernel)), kByName) << e.name;
    } else {
      EXPECT_EQ(kByName, nullptr) << e.name;
    }
  }

  std::string kpath = ModulePath("klcpackk");
  std::u16string wide(kpath.begin(), kpath.end());
  HANDLE image = EngLoadImage(reinterpret_cast<LPWSTR>(wide.data()));
  ASSERT_NE(image, nullptr);
  auto kSize = reinterpret_cast<KLGetCompressBufferSizeProc>(
      EngFindImageProcAddress(image, const_cast<LPSTR>("KLGetCompressBufferSize")));
  auto kCompress =
      reinterpret_cast<KLCompressImageProc>(EngFindImageProcAddress(image, const_cast<LPSTR>("KLCompressImage")));
  ASSERT_NE(kSize, nullptr);
  ASSERT_NE(kCompress, nullptr);
  auto uSize = reinterpret_cast<KLGetCompressBufferSizeProc>(GetProcAddress(user, MAKEINTRESOURCE(1)));
  auto uCompress = reinterpret_cast<KLCompressImageProc>(GetProcAddress(user, MAKEINTRESOURCE(2)));

  Image img = MakeText(200, 16, 21);
  BITMAPINFOHEADER h = Header(img.width, -img.height, 1);
  for (int method : {3, 4, 5}) {
    DWORD size = uSize(M(method), 0, 0, 190, 16, &h);
    ASSERT_EQ(kSize(M(method), 0, 0, 190, 16, &h), size);
    std::vector<uint32_t> w1(size / 4 + 1), w2(size / 4 + 1);
    std::vector<uint8_t> o1(8192), o2(8192);
    DWORD n1 = uCompress(M(method), 5, 0, 190, 16, &h, 0, img.bits.data(), o1.data(), 8192, w1.data());
    DWORD n2 = kCompress(M(method), 5, 0, 190, 16, &h, 0, img.bits.data(), o2.data(), 8192, w2.data());
    ASSERT_GT(n1, 0u) << method;
    EXPECT_EQ(n1, n2) << method;
    EXPECT_EQ(std::memcmp(o1.data(), o2.data(), n1), 0) << method;
  }
  EngUnloadImage(image);
  FreeLibrary(kern);
  FreeLibrary(user);
}
