// The host-rendered page module loaded from the driver directory, with the real
// rasteriser and band output module, driven through a job context of the test's own
// whose channel writes into a file; the bands come back through the reassembler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_internal.h"
#include "kl/hostgeom.h"
#include "kplread.h"
#include "pmtest.h"
#include "rasterpng.h"

namespace {

class HostModuleTest : public pmtest::PmTest {
 public:
  void SetUp() override {
    PmTest::SetUp();
    module_ = LoadLibraryA(pmtest::DriverWinPath("klchostpage.so").c_str());
    ASSERT_NE(module_, nullptr);
    start_ = reinterpret_cast<DsplStartDocProc>(GetProcAddress(module_, MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
    ASSERT_NE(start_, nullptr);
    job_ = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    job_->Settings = SampleSettings();
    job_->hResModule = res_;
    job_->pChannel = OpenChannel();
    job_->dwOptions = KLJO_PRINT_MODE3;
  }
  void TearDown() override {
    if (job_ && job_->apRow[KLJC_ROW_HOST]) (void)Ops()->AbortDoc(job_);
    if (job_) GlobalFree(job_);
    if (module_) FreeLibrary(module_);
    PmTest::TearDown();
  }
  PageModuleOps* Ops() const { return job_->apRow[KLJC_ROW_HOST]; }
  host::HostContext* Ctx() const { return reinterpret_cast<host::HostContext*>(Ops()); }
  void Start() {
    ASSERT_EQ(start_(job_), 1u);
    ASSERT_NE(Ops(), nullptr);
  }
  void StartPage() {
    BYTE zeros[8] = {};
    ASSERT_EQ(Ops()->StartPage(job_, zeros), 1u);
  }
  // Ends the page and the job and reads the device pages back.
  std::vector<klrpng::Page> EndAll(std::string* stream = nullptr) {
    EXPECT_EQ(Ops()->EndPage(job_), 1u);
    EXPECT_EQ(Ops()->EndDoc(job_), 1u);
    const std::string bytes = Finish();
    if (stream) *stream = bytes;
    const KLHostGeometry g = KLHostPageGeometry(job_->Settings, true);
    klrpng::Layout l;
    l.width = static_cast<int>(g.width + 2 * g.margin);
    l.height = static_cast<int>(g.height + 2 * g.margin);
    const klrpng::Result r = klrpng::Reassemble(bytes, klrpng::Kind::Band102, l);
    EXPECT_TRUE(r.ok) << r.error;
    return r.pages;
  }
  static long Rgb(const klrpng::Page& p, int x, int y) {
    const uint8_t* q = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
    return static_cast<long>(q[0]) << 16 | q[1] << 8 | q[2];
  }
  HMODULE module_ = nullptr;
  DsplStartDocProc start_ = nullptr;
  JobContext* job_ = nullptr;
};

// An object header of DsplDrawObject.
std::vector<BYTE> Object(WORD type, DWORD count, WORD mix, bool wide = true) {
  std::vector<BYTE> h(24, 0);
  std::memcpy(&h[2], &type, 2);
  h[4] = wide ? 1 : 0;
  std::memcpy(&h[6], &count, 4);
  std::memcpy(&h[22], &mix, 2);
  return h;
}

std::vector<BYTE> Brush(WORD kind, DWORD colour) {
  std::vector<BYTE> b(20, 0);
  std::memcpy(&b[4], &kind, 2);
  std::memcpy(&b[8], &colour, 4);
  return b;
}

std::vector<BYTE> NullPen() {
  std::vector<BYTE> p(32, 0);
  p[4] = 5;
  return p;
}

constexpr WORD kCopy = 0x0D0D;  // ROP2 13 both ways: the pen's or brush's colour

TEST(HostGeometry, TurnsAndMarginsAsTheOutputPaperAndOrientationAsk) {
  JobSettings js{};
  js.dwOutputWidth = 4000, js.dwOutputLength = 6000;
  js.Private.wXResolution = 600;
  struct Case {
    WORD orientation, paperCode, layout;
    bool raw;
    int code;
    LONG w, h, m;
    LONG matrix[6];
  } cases[] = {
      {1, 0, 0, false, 1, 4000, 6000, 20, {1, 0, 0, 1, 20, 20}},
      {1, 0, 0x10, true, 2, 4000, 6000, 1, {-1, 0, 0, -1, 4000, 6000}},
      {2, 0, 0, true, 4, 6000, 4000, 1, {0, -1, 1, 0, 1, 4000}},
      {2, 0, 0x10, true, 3, 6000, 4000, 1, {0, 1, -1, 0, 6000, 1}},
      {1, 5, 0, true, 3, 6000, 4000, 1, {0, 1, -1, 0, 6000, 1}},
      {1, 5, 0x10, true, 4, 6000, 4000, 1, {0, -1, 1, 0, 1, 4000}},
      {2, 5, 0, true, 1, 4000, 6000, 1, {1, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    js.dmOrientation = c.orientation, js.wOutputPaperCode = c.paperCode, js.Private.wLayout = c.layout;
    const KLHostGeometry g = KLHostPageGeometry(js, c.raw);
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_EQ(g.margin, c.m);
    EXPECT_EQ(std::vector<LONG>(g.matrix, g.matrix + 6), std::vector<LONG>(c.matrix, c.matrix + 6)) << c.code;
  }
  js.Private.wXResolution = 300;
  js.dmOrientation = 1, js.wOutputPaperCode = 0, js.Private.wLayout = 0;
  EXPECT_EQ(KLHostPageGeometry(js, false).margin, 10);
}

TEST_F(HostModuleTest, PageTypeFollowsPrintModeAndBanding) {
  const struct {
    DWORD options;
    SHORT type;
    LONG margin;
  } cases[] = {{0, 0, 20}, {KLJO_BANDED, 1, 20}, {KLJO_PRINT_MODE3, 3, 1}, {KLJO_PRINT_MODE3 | KLJO_BANDED, 2, 1}};
  for (const auto& c : cases) {
    job_->dwOptions = c.options;
    Start();
    EXPECT_EQ(Ctx()->pageType, c.type);
    EXPECT_EQ(Ctx()->margin, c.margin);
    StartPage();
    // The rasteriser's page is the printable size and the margin on every side.
    EXPECT_EQ(Ctx()->instance->keptWidth, static_cast<LONG>(job_->Settings.dwOutputWidth) + 2 * c.margin + 1);
    EXPECT_EQ(Ops()->AbortDoc(job_), 1u);
    EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
  }
}

TEST_F(HostModuleTest, BandedJobWithoutBandWindowsGetsOneWindowAPage) {
  job_->dwOptions = KLJO_PRINT_MODE3 | KLJO_BANDED;
  Start();
  StartPage();
  RECT r{};
  EXPECT_EQ(Ops()->NextBand(job_, &r), KLPM_BAND_LAST);
  const JobSettings& js = job_->Settings;
  EXPECT_EQ(r.right, static_cast<LONG>(js.dwOutputWidth));
  EXPECT_EQ(r.bottom, static_cast<LONG>(js.dwOutputLength));
  EXPECT_EQ(Ops()->NextBand(job_, &r), KLPM_BAND_MORE);
  EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
}

TEST_F(HostModuleTest, ShapesAndFillsReachTheBandsWhereTheyWereDrawn) {
  Start();
  StartPage();
  // A red rectangle with the null pen: (100, 200)..(300, 260) less one each way.
  const LONG rect[4] = {100, 200, 300, 260};
  std::vector<BYTE> pen = NullPen(), red = Brush(0, 0x0000FF);
  EXPECT_EQ(Ops()->DrawObject(job_, Object(6, 2, kCopy).data(), rect, pen.data(), red.data(),
                              KlpmClipCode(KLPM_CLIP_NONE)),
            1u);
  // A blit without source or brush: ROP3 0x00 fills black, 0xF0 draws nothing.
  BitBltRecord blt{};
  blt.wKind = KLJR_BITBLT;
  blt.lDestLeft = 400, blt.lDestTop = 200, blt.lDestWidth = 50, blt.lDestHeight = 50;
  blt.wRop4 = 0x0000;
  EXPECT_EQ(Ops()->BitBlt(job_, &blt, nullptr, nullptr, nullptr), 1u);
  blt.lDestLeft = 500, blt.wRop4 = 0xF0F0;
  EXPECT_EQ(Ops()->BitBlt(job_, &blt, nullptr, nullptr, nullptr), 1u);
  // A polygon of more points than a signed 16-bit count holds: a rectangle whose top
  // and bottom edges are 20,000 points each.
  std::vector<LONG> line;
  for (int i = 0; i < 20000; ++i) line.push_back(700 + i / 200), line.push_back(200);
  for (int i = 0; i < 20000; ++i) line.push_back(800 - i / 200), line.push_back(250);
  std::vector<BYTE> blue = Brush(0, 0xFF0000);
  EXPECT_EQ(Ops()->DrawObject(job_, Object(20, 40000, kCopy).data(), line.data(), nullptr, blue.data(),
                              KlpmClipCode(KLPM_CLIP_NONE)),
            1u);
  std::string stream;
  const std::vector<klrpng::Page> pages = EndAll(&stream);
  ASSERT_EQ(pages.size(), 1u);
  const klrpng::Page& p = pages[0];
  // The device page is the page moved by the margin of 1 dot.
  EXPECT_EQ(Rgb(p, 101, 201), 0xFF0000);
  EXPECT_EQ(Rgb(p, 298, 258), 0xFF0000);
  EXPECT_EQ(Rgb(p, 300, 260), 0xFFFFFF);  // the null pen's rectangle is one dot smaller
  EXPECT_EQ(Rgb(p, 425, 225), 0x000000);
  EXPECT_EQ(Rgb(p, 525, 225), 0xFFFFFF);
  EXPECT_EQ(Rgb(p, 751, 226), 0x0000FF);
  EXPECT_EQ(Rgb(p, 751, 255), 0xFFFFFF);
  // The job language closes the job after the last form feed.
  EXPECT_NE(stream.find("\x0c\x1b\x01@KJL \n@KJL EJ"), std::string::npos);
}

TEST_F(HostModuleTest, GlyphsAreCachedDrawnOnceOrRefused) {
  Start();
  StartPage();
  DrawGlyphBmpRecord r{};
  r.wKind = KLJR_DRAWGLYPHBMP;
  r.dwColor = 0x00FF00;  // green
  auto glyph = [](LONG id, LONG w, LONG h, DWORD bytes) {
    std::vector<BYTE> g(16 + static_cast<size_t>((w + 7) / 8) * h, 0xFF);
    std::memcpy(&g[0], &id, 4), std::memcpy(&g[4], &w, 4), std::memcpy(&g[8], &h, 4), std::memcpy(&g[12], &bytes, 4);
    return g;
  };
  // Defined in slot 2 and drawn; drawn again from the slot.
  std::vector<BYTE> g3 = glyph(3, 16, 8, 16);
  r.x = 100, r.y = 100;
  EXPECT_EQ(Ops()->DrawBitImage(job_, &r, g3.data()), 1u);
  std::vector<BYTE> held = glyph(static_cast<LONG>(KLPM_SLOT_HELD | 3), 16, 8, 0);
  r.x = 200;
  EXPECT_EQ(Ops()->DrawBitImage(job_, &r, held.data()), 1u);
  // Wider than the cache holds (its sizes are 8 bits): drawn once, whole.
  std::vector<BYTE> wide = glyph(4, 300, 4, 38 * 4);
  r.x = 300;
  EXPECT_EQ(Ops()->DrawBitImage(job_, &r, wide.data()), 1u);
  // Fewer bytes than its rows need: refused.
  std::vector<BYTE> shortGlyph = glyph(0, 16, 8, 15);
  EXPECT_EQ(Ops()->DrawBitImage(job_, &r, shortGlyph.data()), 0u);
  const std::vector<klrpng::Page> pages = EndAll();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Rgb(pages[0], 101 + 15, 101 + 7), 0x00FF00);
  EXPECT_EQ(Rgb(pages[0], 201 + 15, 101 + 7), 0x00FF00);
  EXPECT_EQ(Rgb(pages[0], 301 + 299, 101 + 3), 0x00FF00);
  EXPECT_EQ(Rgb(pages[0], 301 + 300, 101 + 3), 0xFFFFFF);
}

TEST_F(HostModuleTest, ReadyPixelsNeedRowsOfFourBytesAPixel) {
  Start();
  StartPage();
  BitBltRecord blt{};
  blt.wKind = KLJR_BITBLT;
  blt.lDestLeft = 100, blt.lDestTop = 100, blt.lDestWidth = 8, blt.lDestHeight = 4;
  blt.lSrcWidth = 1, blt.lSrcHeight = 1;  // not applied to ready pixels
  blt.wRop4 = 0xCCCC;
  auto source = [](LONG rowBytes) {
    std::vector<BYTE> s(32 + static_cast<size_t>(rowBytes) * 4, 0);
    const LONG w = 8, h = 4, image = rowBytes * 4;
    const WORD bpp = 24, compression = 0x8000;
    std::memcpy(&s[4], &w, 4), std::memcpy(&s[8], &h, 4), std::memcpy(&s[12], &rowBytes, 4);
    std::memcpy(&s[20], &bpp, 2), std::memcpy(&s[22], &compression, 2), std::memcpy(&s[28], &image, 4);
    for (size_t i = 32; i + 3 < s.size(); i += 4) s[i] = 0xFF;  // red, green, blue: red
    return s;
  };
  std::vector<BYTE> narrow = source(3 * 8), full = source(4 * 8);
  blt.lSourceSize = static_cast<LONG>(narrow.size());
  EXPECT_EQ(Ops()->BitBlt(job_, &blt, narrow.data(), nullptr, nullptr), 0u);
  blt.lSourceSize = static_cast<LONG>(full.size());
  EXPECT_EQ(Ops()->BitBlt(job_, &blt, full.data(), nullptr, nullptr), 1u);
  const std::vector<klrpng::Page> pages = EndAll();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Rgb(pages[0], 101, 101), 0xFF0000);
  EXPECT_EQ(Rgb(pages[0], 108, 104), 0xFF0000);
}

TEST_F(HostModuleTest, RunLengthCodedSourcesAreExpandedIntoAlignedRows) {
  Start();
  StartPage();
  // 5 x 2 pixels of 8 bits, run-length coded: every row 5 pixels of entry 1 (red).
  const BYTE coded[] = {5, 1, 0, 0, 5, 1, 0, 1};
  std::vector<BYTE> s(32 + 8 + sizeof coded, 0);
  const LONG w = 5, h = 2, rowBytes = 5, table = 8, image = sizeof coded;
  const WORD bpp = 8, compression = KLJ_BMP_RLE8;
  std::memcpy(&s[4], &w, 4), std::memcpy(&s[8], &h, 4), std::memcpy(&s[12], &rowBytes, 4);
  std::memcpy(&s[20], &bpp, 2), std::memcpy(&s[22], &compression, 2);
  std::memcpy(&s[24], &table, 4), std::memcpy(&s[28], &image, 4);
  s[32 + 4 + 2] = 0xFF;  // entry 1: blue 0, green 0, red FF
  std::memcpy(&s[40], coded, sizeof coded);
  BitBltRecord blt{};
  blt.wKind = KLJR_BITBLT;
  blt.lDestLeft = 100, blt.lDestTop = 100, blt.lDestWidth = 5, blt.lDestHeight = 2;
  blt.lSrcWidth = 5, blt.lSrcHeight = 2;
  blt.lSourceSize = static_cast<LONG>(s.size());
  blt.wRop4 = 0xCCCC;
  EXPECT_EQ(Ops()->BitBlt(job_, &blt, s.data(), nullptr, nullptr), 1u);
  const std::vector<klrpng::Page> pages = EndAll();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Rgb(pages[0], 101, 101), 0xFF0000);
  EXPECT_EQ(Rgb(pages[0], 105, 102), 0xFF0000);
  EXPECT_EQ(Rgb(pages[0], 106, 102), 0xFFFFFF);
}

TEST_F(HostModuleTest, APageWithoutDotsStartsNoJob) {
  job_->Settings.dwOutputWidth = 0;
  EXPECT_EQ(start_(job_), 0u);
  EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
  EXPECT_EQ(Finish(), "");
}

TEST_F(HostModuleTest, AFailedRasteriserStillEndsTheJobForThePrinter) {
  Start();
  Ctx()->width = 0x7FFFFFF0;  // no instance can be made for such a page
  BYTE zeros[8] = {};
  EXPECT_EQ(Ops()->StartPage(job_, zeros), 0u);
  ASSERT_NE(Ops(), nullptr);  // the row stays until the end of the job
  EXPECT_EQ(Ops()->EndDoc(job_), 1u);
  EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
  const std::string stream = Finish();
  EXPECT_NE(stream.find("@KJL EJ"), std::string::npos);
}

TEST_F(HostModuleTest, APortWriteThatFailedEndsTheJobAsAFailure) {
  Start();
  StartPage();
  EXPECT_EQ(Ops()->EndPage(job_), 1u);
  job_->pChannel->flags &= ~KLOUT_FLAG_GOOD;  // as the first failed write leaves it
  EXPECT_EQ(Ops()->EndDoc(job_), 0u);
  EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
  // An abort releases everything first, then reports the failure.
  job_->pChannel->flags |= KLOUT_FLAG_GOOD;
  Start();
  StartPage();
  job_->pChannel->flags &= ~KLOUT_FLAG_GOOD;
  EXPECT_EQ(Ops()->AbortDoc(job_), 0u);
  EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
  job_->pChannel->flags |= KLOUT_FLAG_GOOD;
}

TEST_F(HostModuleTest, AbortWithAnOpenPageReleasesEverything) {
  Start();
  StartPage();
  EXPECT_EQ(Ops()->AbortDoc(job_), 1u);
  EXPECT_EQ(job_->apRow[KLJC_ROW_HOST], nullptr);
}

}  // namespace
