// Tests of the header-only helpers of the contracts folder: UTF-8 decoding against
// sequences from the encoding's own definition (every malformed kind, the edges of
// each length), little-endian reads at odd offsets, and DIB row sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kl/bitmap.h"
#include "kl/bytes.h"
#include "kl/fontrecord.h"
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

// A metrics record made by hand: a text's width is the table's widths (the default
// character's outside first..last, 0 past the table) for a proportional font, and
// one- and two-byte widths in a two-byte character set, a lone lead byte at the end
// counting as one byte.
TEST(FontRecord, TextWidthsFromTheRecord) {
  std::vector<BYTE> m(58 + 2 * 3, 0);
  m[20] = 0;      // character set
  m[24] = 40;     // cell height
  m[26] = 1;      // proportional
  m[28] = 10;     // one-byte width
  m[30] = 20;     // two-byte width
  m[32] = 'A', m[33] = 'C', m[34] = 1;  // first, last, default index
  m[58] = 7, m[60] = 8, m[62] = 9;      // widths of A, B, C
  KLFontRecord r;
  EXPECT_FALSE(KLReadFontRecord(m.data(), 57, &r));
  ASSERT_TRUE(KLReadFontRecord(m.data(), static_cast<DWORD>(m.size()), &r));
  EXPECT_EQ(r.entries, 3u);
  EXPECT_EQ(r.height, 40);
  const BYTE text[] = {'A', 'C', 'z'};
  EXPECT_EQ(KLFontRecordTextSum(r, text, 3), 7u + 9u + 8u);
  r.defIndex = 5;
  EXPECT_EQ(KLFontRecordWidth(r, 'z'), 0u);
  r.pitchAndFamily = 0;
  EXPECT_EQ(KLFontRecordTextSum(r, text, 3), 30u);
  r.charSet = 128;
  const BYTE sjis[] = {0x82, 0xA0, 'a', 0x82};
  EXPECT_EQ(KLFontRecordTextSum(r, sjis, 4), 20u + 10u + 10u);
}
