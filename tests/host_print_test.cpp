// The main job on the host-rendered road: klprint prints the sample document in print
// mode 3 through the job controller's host row, klchostpage and klcbands into the
// port file; the stream reader takes it to its last byte; its pages, written as PNG
// files by klprint --png, are read by ImageMagick: the sample's colours at known
// points, the 8-bit logo as ImageMagick decodes the BMP, and the same pages printed in
// NT raster mode alike in at least 99% of their 8 x 8 blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "klroot.h"
#include "klrun.h"
#include "kplread.h"

namespace {

class HostPrintTest : public kltest::RootTest {};

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

bool HaveMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// ImageMagick's reading of pixels of a PNG file, each as 0xRRGGBB (-1 for none).
std::vector<long> PixelsOf(const std::string& png, const std::vector<std::pair<int, int>>& at) {
  std::string format;
  for (const auto& [x, y] : at) {
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    format += "%[fx:int(255*" + p + ".r)],%[fx:int(255*" + p + ".g)],%[fx:int(255*" + p + ".b)] ";
  }
  const std::string out = Shell("convert '" + png + "' -format '" + format + "' info: 2>/dev/null");
  std::vector<long> v(at.size(), -1);
  const char* s = out.c_str();
  for (long& one : v) {
    int r, g, b, n = 0;
    if (std::sscanf(s, "%d,%d,%d %n", &r, &g, &b, &n) != 3) break;
    one = static_cast<long>(r) << 16 | g << 8 | b;
    s += n;
  }
  return v;
}

long Number(const std::string& command) {
  const std::string out = Shell(command);
  return out.empty() ? -1 : std::strtol(out.c_str(), nullptr, 10);
}

kltest::ProgramRun Print(const std::string& root, const std::string& mode, const std::string& pngDir) {
  return kltest::RunProgram(kltest::DriverDir() + "/klprint", {"--print-mode", mode, "--png", pngDir},
                            {{"KL_ROOT", root}});
}

TEST_F(HostPrintTest, TheSamplePrintsAsHostBandsThatMakeItsPages) {
  const std::string demo = root_ + "/host", pngs = root_ + "/host-png";
  const kltest::ProgramRun run = Print(demo, "host", pngs);
  ASSERT_EQ(run.status, 0) << run.err;

  // The stream, band by band: the band address, the raw rectangle in band pixels,
  // its counted RGB bytes (w x h x 3 in h rows), its end; a form feed a page.
  std::ifstream in(demo + "/c/ports/FILE.out", std::ios::binary);
  const std::string port((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(port.empty());
  std::vector<std::string> names;
  size_t formFeeds = 0, kjl = 0, bands = 0;
  std::string fault;
  long w = -1, h = -1;
  const kplread::Result r = kplread::Read(port, false, {}, [&](const kplread::Item& it) {
    if (it.kind == kplread::Kind::FormFeed) ++formFeeds;
    if (it.kind == kplread::Kind::KjlLine) ++kjl;
    if (it.kind != kplread::Kind::Command) return;
    const std::string name = it.name + it.group;
    if (names.size() < 24) names.push_back(it.text);
    if (name == "dcrI") {
      if (it.params.size() != 8 || it.params[0] != "2" || it.params[1] != "102") fault = "rectangle " + it.text;
      w = it.params.size() == 8 ? std::stol(it.params[6]) : -1;
      h = it.params.size() == 8 ? std::stol(it.params[7]) : -1;
      ++bands;
    } else if (name == "cu{I") {
      if (it.data.size() != static_cast<size_t>(w * h * 3) || it.params.size() != 2 || std::stol(it.params[1]) != h)
        fault = "band data " + it.text;
    }
  });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.consumed, port.size());
  EXPECT_EQ(fault, "");
  EXPECT_EQ(formFeeds, 3u);
  EXPECT_GT(bands, 20u);
  EXPECT_GE(kjl, 10u);  // two job parts, each opened and closed by the job language
  // The job setup opens the first part, after the job language's lines.
  const std::vector<std::string> setup = {"10pmE", "rhE", "0pddO", "1;10mmE", "0;.12muE", "2psE", "0poE", "PLAINptE",
                                          "2csE"};
  ASSERT_GE(names.size(), setup.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(setup.size())), setup);

  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string page[3] = {pngs + "/page-1.png", pngs + "/page-2.png", pngs + "/page-3.png"};
  struct Point {
    int page, x, y;
    long rgb;
  } points[] = {
      {0, 800, 2400, 0xFFC000},   // fill rect brush=FFC000, its centre
      {0, 1850, 3300, 0x80C0FF},  // the chevron's left arm, brush=80C0FF
      {0, 3000, 600, 0xFFFFFF},   // nothing drawn
      {1, 2000, 4050, 0xC0C0C0},  // patblt brush=C0C0C0
      {1, 3800, 1000, 0xFFFFFF},
      {2, 5000, 900, 0xFFFFFF},
  };
  for (int i = 0; i < 3; ++i) {
    std::vector<std::pair<int, int>> at;
    std::vector<long> want;
    for (const Point& p : points)
      if (p.page == i) at.push_back({p.x, p.y}), want.push_back(p.rgb);
    EXPECT_EQ(PixelsOf(page[i], at), want) << "page " << i + 1;
  }
  EXPECT_EQ(Shell("identify -format '%w %h' '" + page[2] + "'"), "6776 4721");  // the landscape page is upright
  // The 8-bit logo at (800, 2200) of page 2, pixel for pixel as ImageMagick decodes it.
  const std::string logo = kltest::SourceDir() + "/tools/klprint/images/logo8.bmp";
  EXPECT_EQ(Number("convert '" + page[1] + "' -crop 64x48+800+2200 +repage png:- | compare -metric AE '" + logo +
                   "' png:- null: 2>&1"),
            0);

  // NT raster mode: the same pages. Hatches are anchored at each road's own device
  // origin, so they are compared by the mean of 8 x 8 blocks.
  const std::string rdemo = root_ + "/raster", rpngs = root_ + "/raster-png";
  const kltest::ProgramRun raster = Print(rdemo, "raster", rpngs);
  ASSERT_EQ(raster.status, 0) << raster.err;
  for (int i = 0; i < 3; ++i) {
    const std::string rp = rpngs + "/page-" + std::to_string(i + 1) + ".png";
    const std::string size = Shell("identify -format '%wx%h' '" + page[i] + "'");
    const std::string blocks = root_ + "/blocks" + std::to_string(i) + ".png";
    ASSERT_EQ(std::system(("convert '" + page[i] + "' -scale 12.5% '" + blocks + "'").c_str()), 0);
    const long total = Number("identify -format '%[fx:w*h]' '" + blocks + "'");
    const long differ = Number("convert '" + rp + "' -background white -extent " + size +
                               " +repage -scale 12.5% png:- | compare -metric AE -fuzz 8% '" + blocks +
                               "' png:- null: 2>&1");
    ASSERT_GT(total, 0);
    ASSERT_GE(differ, 0);
    EXPECT_LE(differ * 100, total) << "page " << i + 1 << ": " << differ << " of " << total << " blocks differ";
  }
}

}  // namespace

namespace {

TEST_F(HostPrintTest, PrintModesAndPicturesAreAskedForPlainly) {
  const std::string klprint = kltest::DriverDir() + "/klprint";
  const std::string demo = root_ + "/modes";
  kltest::ProgramRun run = kltest::RunProgram(klprint, {"--print-mode", "host-rendered"}, {{"KL_ROOT", demo}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--print-mode takes vector, host, raster, not host-rendered"), std::string::npos) << run.err;
  // A vector job's pages are commands: there is nothing to picture.
  run = kltest::RunProgram(klprint, {"--print-mode", "vector", "--png", root_ + "/none"}, {{"KL_ROOT", demo}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not pictures"), std::string::npos) << run.err;
}

}  // namespace
