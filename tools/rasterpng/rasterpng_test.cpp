// The reassembler on streams written here by hand: the host road's bands of raw RGB
// rows placed band under band and split into pages at form feeds, the raster plug-in's
// raw BGR rectangles in strips of columns from the far edge, raw printer data
// between the commands, and streams it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "rasterpng.h"

namespace {

const std::string GS = "\x1d";

// A host-road band: the band start, then a raw rectangle of w x h pixels of rgb.
std::string Band102(int band, int left, int top, int w, int h, const std::string& rgb) {
  std::string px;
  for (int i = 0; i < w * h; ++i) px += rgb;
  return GS + "0;" + std::to_string(band) + ";1;1lbaI" + GS + "2;102;0;0;" + std::to_string(left) + ";" +
         std::to_string(top) + ";" + std::to_string(w) + ";" + std::to_string(h) + "dcrI" + GS +
         std::to_string(px.size()) + ";" + std::to_string(h) + "cu{I" + px + GS + "ecrI";
}

uint32_t At(const klrpng::Page& p, int x, int y) {
  const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
  return static_cast<uint32_t>(px[0]) << 16 | px[1] << 8 | px[2];
}

TEST(Reassembler, HostBandsStackDownAndFormFeedsEndPages) {
  klrpng::Layout l;
  l.bandSize = 16;
  const std::string stream = Band102(0, 2, 3, 4, 2, "\x10\x20\x30") + Band102(2, 0, 15, 1, 1, std::string("\xFF\x00\x00", 3)) + "\x0c" +
                             Band102(1, 5, 0, 2, 2, std::string("\x00\x00\xFF", 3)) + "\x0c";
  const klrpng::Result r = klrpng::Reassemble(stream, klrpng::Kind::Band102, l);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.pages.size(), 2u);
  const klrpng::Page& a = r.pages[0];
  EXPECT_EQ(a.width, 6);
  EXPECT_EQ(a.height, 48) << "band 2 ends at row 47";
  EXPECT_EQ(At(a, 2, 3), 0x102030u);
  EXPECT_EQ(At(a, 5, 4), 0x102030u);
  EXPECT_EQ(At(a, 6 - 1, 5), 0xFFFFFFu);
  EXPECT_EQ(At(a, 0, 47), 0xFF0000u);
  EXPECT_EQ(At(r.pages[1], 5, 16), 0x0000FFu);
}

TEST(Reassembler, RectanglesOfColumnStripsFromTheFarEdge) {
  // Band 0 is the rightmost strip of a page 20 wide; pixels are blue, green, red.
  klrpng::Layout l;
  l.columns = true;
  l.step = -1;
  l.bandSize = 8;
  l.originX = 12;
  l.width = 20;
  l.height = 10;
  const std::string rect = GS + "2;101;0;0;1;2;1;1dcrI" + GS + "3;1cu{I" + "\x30\x20\x10" + GS + "ecrI";
  const std::string stream = GS + "1lbdI" + GS + "0;0;1;1lbaI" + rect + "\x1b%-12345X@KJL COMMENT \"x\"\r\n" + GS +
                             "0;1;1;1lbaI" + rect;
  const klrpng::Result r = klrpng::Reassemble(stream, klrpng::Kind::Rect101, l);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(At(r.pages[0], 13, 2), 0x102030u);
  EXPECT_EQ(At(r.pages[0], 5, 2), 0x102030u);
  EXPECT_EQ(r.pages[0].rectangles, 2u);
}

TEST(Reassembler, StreamsThatCannotBeReadAreRefused) {
  klrpng::Layout l;
  const std::string bad[] = {
      GS + "2;102;0;0;0;0;2;2dcrI" + GS + "3;2cu{I" + "abc" + GS + "ecrI",       // too few bytes for 2 x 2
      GS + "2;102;0;0;0;0;0;2dcrI" + GS + "0;2cu{I" + GS + "ecrI",               // no width
      GS + "2;101;0;21;0;0;4;4dcrI" + GS + "3;4cr{I" + "xyz" + GS + "ecrI",      // a cut method-21 strip
      GS + "2;101;0;22;0;0;4;4dcrI" + GS + "3;4cr{I" + "xyz" + GS + "ecrI",      // a method not read here
      GS + "12;3cu{I" + "abc",                                                     // data cut short
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    const klrpng::Kind kind = bad[i].find("101") != std::string::npos ? klrpng::Kind::Rect101 : klrpng::Kind::Band102;
    const klrpng::Result r = klrpng::Reassemble(bad[i], kind, l);
    EXPECT_FALSE(r.ok) << i;
    EXPECT_FALSE(r.error.empty()) << i;
  }
}

}  // namespace
