// Tests of the header-only helpers of the contracts folder: UTF-8 decoding against
// sequences from the encoding's own definition (every malformed kind, the edges of
// each length), little-endian reads at odd offsets, and DIB row sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kl/bitmap.h"
#include "kl/bytes.h"
#include "kl/utf.h"

namespace {

struct Utf8Case {
  const char* what;
  std::vector<unsigned char> bytes;
  size_t length;  // 0: malformed
  uint32_t cp;
};

TEST(Utf8Decode, EachLengthAndEachMalformedKind) {
  const Utf8Case cases[] = {
      {"ASCII", {0x41}, 1, 0x41},
      {"NUL", {0x00}, 1, 0},
      {"two bytes, lowest", {0xC2, 0x80}, 2, 0x80},
      {"two bytes, highest", {0xDF, 0xBF}, 2, 0x7FF},
      {"three bytes, lowest", {0xE0, 0xA0, 0x80}, 3, 0x800},
      {"three bytes, euro sign", {0xE2, 0x82, 0xAC}, 3, 0x20AC},
      {"three bytes, highest", {0xEF, 0xBF, 0xBF}, 3, 0xFFFF},
      {"four bytes, lowest", {0xF0, 0x90, 0x80, 0x80}, 4, 0x10000},
      {"four bytes, highest", {0xF4, 0x8F, 0xBF, 0xBF}, 4, 0x10FFFF},
      {"stray continuation", {0x80}, 0, 0},
      {"invalid lead byte", {0xF8, 0x80, 0x80, 0x80, 0x80}, 0, 0},
      {"truncated two-byte", {0xC3}, 0, 0},
      {"truncated three-byte", {0xE2, 0x82}, 0, 0},
      {"truncated four-byte", {0xF0, 0x90, 0x80}, 0, 0},
      {"continuation missing", {0xE2, 0x41, 0xAC}, 0, 0},
      {"overlong two-byte", {0xC0, 0x80}, 0, 0},
      {"overlong three-byte", {0xE0, 0x80, 0xAF}, 0, 0},
      {"surrogate", {0xED, 0xA0, 0x80}, 0, 0},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0, 0},
  };
  for (const Utf8Case& c : cases) {
    uint32_t cp = 0xDEADBEEF;
    EXPECT_EQ(KLUtf8Decode(c.bytes.data(), c.bytes.size(), &cp), c.length) << c.what;
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << c.what;
    }
  }
  // The count given is the bound, not a terminator: a NUL after a cut sequence is
  // not read as its continuation.
  const unsigned char cut[] = {0xC3, 0x00};
  uint32_t cp = 0;
  EXPECT_EQ(KLUtf8Decode(cut, 1, &cp), 0u);
  EXPECT_EQ(KLUtf8Decode(cut, 0, &cp), 0u);
}

TEST(LittleEndian, ReadsAtAnyOffset) {
  const BYTE b[] = {0xFF, 0x34, 0x12, 0x78, 0x56, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(KLReadU16(b + 1), 0x1234);
  EXPECT_EQ(KLReadU32(b + 1), 0x56781234u);
  EXPECT_EQ(KLReadI32(b + 5), -2);
  EXPECT_TRUE(KLRangeInside(4, 5, 9));
  EXPECT_FALSE(KLRangeInside(4, 6, 9));
  EXPECT_FALSE(KLRangeInside(10, 0, 9));
  EXPECT_FALSE(KLRangeInside(1, ~0ull, 9)) << "no wrap-around";
}

TEST(SurfaceFormats, BitsAndRows) {
  EXPECT_EQ(KLFormatBits(BMF_1BPP), 1u);
  EXPECT_EQ(KLFormatBits(BMF_4RLE), 4u);
  EXPECT_EQ(KLFormatBits(BMF_8RLE), 8u);
  EXPECT_EQ(KLFormatBits(BMF_24BPP), 24u);
  EXPECT_EQ(KLFormatBits(BMF_32BPP), 32u);
  EXPECT_EQ(KLFormatBits(0), 0u);
  EXPECT_EQ(KLFormatBits(99), 0u);
  EXPECT_TRUE(KLIsRleFormat(BMF_4RLE));
  EXPECT_FALSE(KLIsRleFormat(BMF_4BPP));
  // Rows are whole 32-bit words.
  EXPECT_EQ(KLDibRowBytes(1, 1), 4u);
  EXPECT_EQ(KLDibRowBytes(33, 1), 8u);
  EXPECT_EQ(KLDibRowBytes(3, 24), 12u);
  EXPECT_EQ(KLDibRowBytes(5, 8), 8u);
  EXPECT_EQ(KLDibRowBytes(0x7FFFFFFF, 32), 0x1FFFFFFFCull) << "64-bit: no wrap";
}

}  // namespace
