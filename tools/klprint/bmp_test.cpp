// The BMP reader against files written by other writers (the sample images' script,
// ImageMagick when it is installed) and against a table of damaged headers built from
// the format's own layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bmp.h"
#include "klroot.h"

namespace {

std::string Images() { return kltest::SourceDir() + "/tools/klprint/images/"; }

uint32_t Bit(const klp::Image& img, size_t x, size_t y) { return img.bits[y * img.stride + x / 8] >> (7 - x % 8) & 1; }
uint32_t Byte(const klp::Image& img, size_t x, size_t y) { return img.bits[y * img.stride + x]; }
const uint8_t* Px24(const klp::Image& img, size_t x, size_t y) { return &img.bits[y * img.stride + 3 * x]; }

// The sample images hold the pixels their script's formulas give (images/make_images.py),
// top row first whether the file is bottom-up or top-down.
TEST(BmpTest, SampleImagesDecodeToTheirFormulas) {
  klp::Image img;
  std::string error;
  ASSERT_TRUE(klp::ReadBmp(Images() + "mono1.bmp", &img, &error)) << error;
  EXPECT_EQ(img.bpp, 1u);
  EXPECT_EQ(img.stride, 8u);
  ASSERT_EQ(img.palette.size(), 2u);
  EXPECT_EQ(img.palette[1].r, 0);
  for (size_t y = 0; y < 30; ++y)
    for (size_t x = 0; x < 40; ++x) ASSERT_EQ(Bit(img, x, y), (x / 10 + y / 10) % 2) << x << "," << y;

  ASSERT_TRUE(klp::ReadBmp(Images() + "logo8.bmp", &img, &error)) << error;
  EXPECT_EQ(img.bpp, 8u);
  ASSERT_EQ(img.palette.size(), 16u);
  EXPECT_EQ(img.palette[3].r, 48);
  EXPECT_EQ(img.palette[3].g, 207);
  EXPECT_EQ(img.palette[3].b, 120);
  for (size_t y = 0; y < 48; ++y)
    for (size_t x = 0; x < 64; ++x) ASSERT_EQ(Byte(img, x, y), (x / 4) % 16);

  ASSERT_TRUE(klp::ReadBmp(Images() + "photo24.bmp", &img, &error)) << error;
  EXPECT_EQ(img.bpp, 24u);
  EXPECT_EQ(img.stride, 288u);
  EXPECT_TRUE(img.palette.empty());
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 96; ++x) {
      const uint8_t* p = Px24(img, x, y);
      ASSERT_EQ(p[0], 128);  // blue, green, red
      ASSERT_EQ(p[1], 3 * y);
      ASSERT_EQ(p[2], 2 * x);
    }
}

// Files ImageMagick writes (bottom-up, with its own header fields) decode to the
// pixels asked of it.
TEST(BmpTest, ImageMagickFilesDecode) {
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  std::string dir = (std::filesystem::temp_directory_path() / ("bmp-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  // 7 x 5, white with a red pixel at (3, 1) and a blue one at (6, 4).
  std::string draw = " -size 7x5 xc:white -fill '#FF0000' -draw 'point 3,1' -fill '#0000FF' -draw 'point 6,4' ";
  ASSERT_EQ(std::system(("convert" + draw + "-type TrueColor BMP3:" + dir + "/t24.bmp").c_str()), 0);
  // 3 x 40, white at the top to black at the bottom (40 greys: an 8-bit palette), a red
  // pixel at (1, 20).
  ASSERT_EQ(std::system(("convert -size 3x40 gradient:white-black -fill '#FF0000' -draw 'point 1,20' "
                         "-type Palette -compress none BMP3:" + dir + "/t8.bmp").c_str()),
            0);
  ASSERT_EQ(std::system(("convert -size 9x3 xc:white -fill black -draw 'point 8,2' -monochrome BMP3:" + dir +
                         "/t1.bmp").c_str()),
            0);
  klp::Image img;
  std::string error;
  ASSERT_TRUE(klp::ReadBmp(dir + "/t24.bmp", &img, &error)) << error;
  ASSERT_EQ(img.bpp, 24u);
  EXPECT_EQ(Px24(img, 3, 1)[2], 255);
  EXPECT_EQ(Px24(img, 3, 1)[0], 0);
  EXPECT_EQ(Px24(img, 6, 4)[0], 255);
  EXPECT_EQ(Px24(img, 0, 0)[1], 255);

  ASSERT_TRUE(klp::ReadBmp(dir + "/t8.bmp", &img, &error)) << error;
  ASSERT_EQ(img.bpp, 8u);
  const klp::Rgb top = img.palette.at(Byte(img, 0, 0)), bottom = img.palette.at(Byte(img, 0, 39));
  const klp::Rgb red = img.palette.at(Byte(img, 1, 20));
  EXPECT_TRUE(top.r == 255 && top.g == 255 && top.b == 255);
  EXPECT_TRUE(bottom.r == 0 && bottom.g == 0 && bottom.b == 0);
  EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0);
  for (size_t y = 1; y < 40; ++y) EXPECT_LT(img.palette.at(Byte(img, 0, y)).g, img.palette.at(Byte(img, 0, y - 1)).g);

  ASSERT_TRUE(klp::ReadBmp(dir + "/t1.bmp", &img, &error)) << error;
  ASSERT_EQ(img.bpp, 1u);
  const klp::Rgb dot = img.palette.at(Bit(img, 8, 2)), ground = img.palette.at(Bit(img, 0, 0));
  EXPECT_EQ(dot.r, 0);
  EXPECT_EQ(ground.r, 255);
  std::filesystem::remove_all(dir);
}

// A small valid file built field by field; each case damages one field.
struct File {
  std::vector<uint8_t> b;
  void Put16(size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A 3 x 2 image of bpp bits with a palette of `colours` entries (0: none).
File MakeFile(uint16_t bpp, uint32_t colours, int32_t height = 2) {
  const uint32_t stride = (3 * bpp + 31) / 32 * 4, rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t off = 14 + 40 + 4 * colours, size = off + stride * rows;
  File f;
  f.b.assign(size, 0);
  f.b[0] = 'B', f.b[1] = 'M';
  f.Put32(2, size);
  f.Put32(10, off);
  f.Put32(14, 40);
  f.Put32(18, 3);
  f.Put32(22, static_cast<uint32_t>(height));
  f.Put16(26, 1);
  f.Put16(28, bpp);
  f.Put32(34, stride * rows);
  f.Put32(46, colours);
  for (uint32_t i = 0; i < colours; ++i) f.b[54 + 4 * i] = static_cast<uint8_t>(i);  // blue = index
  return f;
}

TEST(BmpTest, BottomUpAndTopDownGiveTheSameRows) {
  File up = MakeFile(8, 4, 2), down = MakeFile(8, 4, -2);
  const size_t off = 14 + 40 + 16;
  up.b[off] = 1, up.b[off + 4] = 2;      // file row 0 is the bottom row
  down.b[off] = 2, down.b[off + 4] = 1;  // file row 0 is the top row
  klp::Image a, b;
  std::string error;
  ASSERT_TRUE(klp::DecodeBmp(up.b.data(), up.b.size(), &a, &error)) << error;
  ASSERT_TRUE(klp::DecodeBmp(down.b.data(), down.b.size(), &b, &error)) << error;
  EXPECT_EQ(a.bits, b.bits);
  EXPECT_EQ(Byte(a, 0, 0), 2u);
  EXPECT_EQ(Byte(a, 0, 1), 1u);
  EXPECT_EQ(a.palette[2].b, 2);
}

struct Damage {
  const char* name;
  void (*apply)(File&);
  const char* message;  // the start of the error
};

TEST(BmpTest, DamagedHeadersAreRefused) {
  const Damage cases[] = {
      {"signature", [](File& f) { f.b[1] = 'A'; }, "not a BMP file: it does not begin with \"BM\""},
      {"file size beyond the file", [](File& f) { f.Put32(2, 1000); }, "the header gives a file size of 1000"},
      {"file size short of the image", [](File& f) { f.Put32(2, 60); }, "the header gives a file size of 60 bytes, smaller"},
      {"core header", [](File& f) { f.Put32(14, 12); }, "info header size 12"},
      {"planes", [](File& f) { f.Put16(26, 2); }, "plane count 2"},
      {"4 bits", [](File& f) { f.Put16(28, 4); }, "4 bits per pixel"},
      {"run-length", [](File& f) { f.Put32(30, 1); }, "compression 1"},
      {"width 0", [](File& f) { f.Put32(18, 0); }, "width 0"},
      {"width too large", [](File& f) { f.Put32(18, 20000); }, "width 20000"},
      {"height 0", [](File& f) { f.Put32(22, 0); }, "height 0"},
      {"height INT_MIN", [](File& f) { f.Put32(22, 0x80000000u); }, "height -2147483648"},
      {"palette count", [](File& f) { f.Put32(46, 300); }, "palette count 300 for 8 bits per pixel"},
      {"important colours", [](File& f) { f.Put32(50, 5); }, "important colour count 5"},
      {"palette past the end", [](File& f) { f.Put32(46, 200); f.Put32(2, 0); }, "the 200-entry palette runs past"},
      {"pixels inside the palette", [](File& f) { f.Put32(10, 60); }, "pixel data offset 60 lies inside"},
      {"pixels cut", [](File& f) { f.b.resize(f.b.size() - 1); f.Put32(2, 0); }, "the pixel data (8 bytes from offset 70)"},
      {"image size field", [](File& f) { f.Put32(34, 4); }, "image size field 4"},
      {"index past the palette", [](File& f) { f.b[14 + 40 + 16 + 2] = 4; }, "pixel (2, 1) uses palette index 4"},
      {"shorter than its headers", [](File& f) { f.b.resize(16); }, "not a BMP file: 16 bytes"},
      {"info header cut", [](File& f) { f.b.resize(40); f.Put32(2, 0); }, "the file ends inside its 40-byte info header"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    File f = MakeFile(8, 4);
    d.apply(f);
    klp::Image img;
    std::string error;
    EXPECT_FALSE(klp::DecodeBmp(f.b.data(), f.b.size(), &img, &error));
    EXPECT_EQ(error.rfind(d.message, 0), 0u) << error;
  }
  // The undamaged file and its 1- and 24-bit siblings are taken.
  for (uint16_t bpp : {1, 8, 24}) {
    File f = MakeFile(bpp, bpp == 24 ? 0 : bpp == 1 ? 2 : 4);
    klp::Image img;
    std::string error;
    EXPECT_TRUE(klp::DecodeBmp(f.b.data(), f.b.size(), &img, &error)) << bpp << ": " << error;
  }
}

TEST(BmpTest, UnreadableFileIsNamedAsSuch) {
  klp::Image img;
  std::string error;
  EXPECT_FALSE(klp::ReadBmp("/nonexistent/x.bmp", &img, &error));
  EXPECT_EQ(error, "cannot open the image file");
}

}  // namespace
