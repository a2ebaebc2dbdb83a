// The main job in raster mode: klprint prints the sample document in print mode 0,
// the port file's raster rectangles go back into pages through the reassembler, and
// ImageMagick reads the PNG files they are written to: the sample's colours at known
// points of each page, white where nothing was drawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dec_rle_call.h"
#include "klroot.h"
#include "klrun.h"
#include "rasterpng.h"

namespace {

class RasterPrintTest : public kltest::RootTest {};

// The layouts klprint reports for its raster pages.
std::vector<klrpng::Layout> Layouts(const std::string& out) {
  std::vector<klrpng::Layout> l;
  const std::regex line(R"(raster page \d+: \d+ bands of (\d+) (rows|columns), ([a-z ]+), band 0 at (-?\d+),(-?\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    klrpng::Layout k;
    k.bandSize = std::stoi((*it)[1]);
    k.columns = (*it)[2] == "columns";
    k.step = (*it)[3] == "right to left" || (*it)[3] == "bottom up" ? -1 : 1;
    k.originX = std::stoi((*it)[4]);
    k.originY = std::stoi((*it)[5]);
    l.push_back(k);
  }
  return l;
}

// ImageMagick's reading of pixels of a PNG file, each as 0xRRGGBB (-1 for none).
std::vector<long> PixelsOf(const std::string& png, const std::vector<std::pair<int, int>>& at) {
  std::string format;
  for (const auto& [x, y] : at) {
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    format += "%[fx:int(255*" + p + ".r)],%[fx:int(255*" + p + ".g)],%[fx:int(255*" + p + ".b)] ";
  }
  std::vector<long> out(at.size(), -1);
  FILE* f = popen(("convert '" + png + "' -format '" + format + "' info: 2>/dev/null").c_str(), "r");
  if (!f) return out;
  for (long& v : out) {
    int r, g, b;
    if (std::fscanf(f, "%d,%d,%d", &r, &g, &b) != 3) break;
    v = static_cast<long>(r) << 16 | g << 8 | b;
  }
  pclose(f);
  return out;
}

bool Near(long got, long want) {
  if (got < 0) return false;
  for (int k = 0; k < 24; k += 8)
    if (std::abs((got >> k & 0xFF) - (want >> k & 0xFF)) > 6) return false;
  return true;
}

TEST_F(RasterPrintTest, TheSamplePrintsAsRasterBandsThatMakeItsPages) {
  if (!kltest::HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string demo = root_ + "/demo";
  const kltest::ProgramRun run = kltest::RunProgram(kltest::DriverDir() + "/klprint", {"-v", "--print-mode", "raster"},
                                                    {{"KL_ROOT", demo}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<klrpng::Layout> layouts = Layouts(run.out);
  ASSERT_EQ(layouts.size(), 3u) << run.out;
  // A4's printer code is not the orientation's: strips of columns; the landscape
  // page's run from its right edge.
  EXPECT_TRUE(layouts[0].columns && layouts[0].step == 1);
  EXPECT_TRUE(layouts[2].columns && layouts[2].step == -1);
  std::ifstream in(demo + "/c/ports/FILE.out", std::ios::binary);
  const std::string port((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(port.empty());

  struct Point {
    int page, x, y;
    long rgb;
  } points[] = {
      {0, 800, 2400, 0xFFC000},   // fill rect brush=FFC000
      {0, 1850, 3300, 0x80C0FF},  // the chevron's left arm, brush=80C0FF
      {0, 3000, 600, 0xFFFFFF},   // nothing drawn
      {1, 2000, 4050, 0xC0C0C0},  // patblt brush=C0C0C0
      {1, 3800, 1000, 0xFFFFFF},
      {2, 5000, 900, 0xFFFFFF},
  };
  const klrpng::Result r = klrpng::Reassemble(port, klrpng::Kind::Rect101, layouts);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.pages.size(), 3u);
  std::vector<std::string> files;
  for (size_t p = 0; p < 3; ++p) {
    files.push_back(root_ + "/page" + std::to_string(p + 1) + ".png");
    std::string error;
    ASSERT_TRUE(klrpng::WritePng(r.pages[p], files.back(), &error)) << error;
  }
  for (int page = 0; page < 3; ++page) {
    std::vector<std::pair<int, int>> at;
    std::vector<long> want;
    for (const Point& pt : points)
      if (pt.page == page) at.push_back({pt.x, pt.y}), want.push_back(pt.rgb);
    const std::vector<long> got = PixelsOf(files[static_cast<size_t>(page)], at);
    for (size_t i = 0; i < at.size(); ++i)
      EXPECT_PRED2(Near, got[i], want[i]) << "page " << page + 1 << " at " << at[i].first << "," << at[i].second;
  }
  // The landscape page is wider than tall, and its grey cross-hatched band is there.
  FILE* p = popen(("identify -format '%w %h' '" + files[2] + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(std::fscanf(p, "%d %d", &w, &h), 2);
  pclose(p);
  EXPECT_GT(w, h);
  FILE* m = popen(("convert '" + files[2] + "' -crop 5000x400+500+1050 +repage -format '%[fx:mean]' info:").c_str(), "r");
  ASSERT_NE(m, nullptr);
  double mean = 1;
  EXPECT_EQ(std::fscanf(m, "%lf", &mean), 1);
  pclose(m);
  EXPECT_LT(mean, 0.97) << "the hatched band is missing";
}

// Raster mode bypasses the job controller: a page merge asked for is not made, and the
// account counts the pages the stream opens instead of form feeds it never has.
TEST_F(RasterPrintTest, TheAccountCountsRasterPagesAndSaysPagesAreNotMerged) {
  const kltest::ProgramRun run = kltest::RunProgram(
      kltest::DriverDir() + "/klprint", {"--print-mode", "raster", "--set", "nup=2"}, {{"KL_ROOT", root_ + "/demo"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  pages:    3 pages (raster mode does not merge pages); 3 raster pages in the printer stream\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
