// The raster plug-in: the engine host enables the graphics driver on the sample
// printer in raster mode, pages are drawn band by band through the driver's hooks,
// and the spool file's KPL is read with the stream reader and put back into pages by
// the reassembler; and the plug-in's slots on a PDEV of their own (grey band sizes,
// the dither colour).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devmode.h"
#include "imgprivate.h"
#include "install.h"
#include "kl/jobsettings.h"
#include "klroot.h"
#include "kmfixture.h"
#include "kplread.h"
#include "rasterpng.h"

namespace {

constexpr WORD kSampleModelId = 560;

class RasterPluginTest : public kltest::RootTest {
 protected:
  void TearDown() override {
    for (BRUSHOBJ* b : brushes_) KLEngDeleteBrush(b);
    KLEngHostClose(h_);
    kltest::RootTest::TearDown();
  }

  // The sample printer in raster mode: manual colour setting 0, which validation
  // keeps as print mode 0.
  void Open(short orientation = DMORIENT_PORTRAIT) {
    ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
    HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
    ASSERT_NE(res, nullptr);
    PrivateDevmode dm;
    ASSERT_TRUE(KLGetDefDevmode(res, kSampleModelId, &dm));
    FreeLibrary(res);
    dm.dm.dmColor = DMCOLOR_COLOR;
    dm.dm.dmOrientation = orientation;
    dm.priv.wPrintMode = 0;
    dm.priv.wManual = 1;
    dm.priv.Manual.wColorMode = 0;
    h_ = KLEngHostOpenA(KL_SAMPLE_PRINTER_NAME, KLPublicPart(&dm));
    ASSERT_NE(h_, nullptr) << GetLastError();
    so_ = KLEngHostSurfObj(h_);
    ASSERT_NE(so_, nullptr);
    ASSERT_TRUE(KLEngHostIsBanding(h_));
  }

  // Prints one page: draw(origin) is called once for every band with the band's
  // origin on the page. Keeps the origins and gives the spool file's KPL.
  std::string PrintPage(const std::function<void(POINTL)>& draw) {
    EXPECT_NE(KLEngHostStartDoc(h_, u"raster", nullptr), 0u);
    EXPECT_TRUE(KLEngHostStartPage(h_));
    POINTL org;
    origins_.clear();
    EXPECT_TRUE(KLEngHostStartBanding(h_, &org));
    while (org.x != -1 || org.y != -1) {
      origins_.push_back(org);
      draw(org);
      EXPECT_TRUE(KLEngHostNextBand(h_, &org));
      if (origins_.size() > 1000) break;
    }
    EXPECT_TRUE(KLEngHostSendPage(h_));
    EXPECT_TRUE(KLEngHostEndDoc(h_));
    char path[MAX_PATH];
    EXPECT_TRUE(KLEngHostSpoolFile(h_, path, sizeof path));
    const kltest::SpoolContent sc = kltest::ReadSpoolFile(path);
    EXPECT_TRUE(sc.ok);
    std::string data;
    for (const auto& c : sc.chunks)
      if (c.tag == KL_SPOOL_CHUNK_DATA) data += c.data;
    EXPECT_GE(data.size(), size_t{KLJR_STARTDOC_SIZE});
    return data.size() < KLJR_STARTDOC_SIZE ? "" : data.substr(KLJR_STARTDOC_SIZE);
  }

  // A solid rectangle of the page (right and bottom exclusive) in a band at org.
  void Fill(POINTL org, RECTL page, ULONG rgb) {
    auto blt = reinterpret_cast<PFN_DrvBitBlt>(KLEngHostHook(h_, INDEX_DrvBitBlt));
    ASSERT_NE(blt, nullptr);
    brushes_.push_back(KLEngCreateBrush(so_, rgb, 0, nullptr, nullptr, nullptr));
    RECTL r{page.left - org.x, page.top - org.y, page.right - org.x, page.bottom - org.y};
    POINTL zero{0, 0};
    ASSERT_TRUE(blt(so_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brushes_.back(), &zero, 0xF0F0));
  }

  // The layout of the bands the page went out in.
  klrpng::Layout Layout() const {
    klrpng::Layout l;
    if (origins_.empty()) return l;
    l.originX = origins_[0].x;
    l.originY = origins_[0].y;
    if (origins_.size() > 1) {
      l.columns = origins_[1].x != origins_[0].x;
      l.step = (l.columns ? origins_[1].x - origins_[0].x : origins_[1].y - origins_[0].y) < 0 ? -1 : 1;
      l.bandSize = static_cast<int>(l.columns ? so_->sizlBitmap.cx : so_->sizlBitmap.cy);
    }
    return l;
  }

  HKLENGHOST h_ = nullptr;
  SURFOBJ* so_ = nullptr;
  std::vector<BRUSHOBJ*> brushes_;
  std::vector<POINTL> origins_;
};

std::vector<std::string> Commands(const std::string& kpl) {
  const kplread::Result r = kplread::Read(kpl);
  EXPECT_TRUE(r.ok) << r.error;
  std::vector<std::string> out;
  for (const auto& it : r.items)
    if (it.kind == kplread::Kind::Command) out.push_back(it.name == "cr{" || it.name == "cu{" ? it.name : it.text);
  return out;
}

TEST_F(RasterPluginTest, APageWithNothingDrawnSendsOnlyItsSetUp) {
  Open();
  const std::string kpl = PrintPage([](POINTL) {});
  // A4's printer code is not the orientation's: strips of 64 columns, turned a quarter.
  EXPECT_EQ(Commands(kpl), (std::vector<std::string>{"1lbdI"}));
  EXPECT_EQ(so_->sizlBitmap.cx, 64);
  const klrpng::Layout l = Layout();
  EXPECT_TRUE(l.columns);
  EXPECT_EQ(l.step, 1) << "bands move across their strips, left to right";
  EXPECT_EQ(l.originX, -20);
  EXPECT_EQ(l.originY, -20);
}

TEST_F(RasterPluginTest, ALonePixelIsOneRectangleOfItsBandSentRaw) {
  Open();
  const std::string kpl = PrintPage([&](POINTL org) { Fill(org, {74, 5, 75, 6}, 0x102030); });
  // Page column 74 is column 30 of band 1; a 1 x 1 rectangle does not code shorter
  // than its three bytes, so it goes raw with method 0.
  const std::vector<std::string> want = {"1lbdI", "0;1;1;1lbaI", "2;101;0;0;30;25;1;1dcrI", "cu{", "ecrI"};
  EXPECT_EQ(Commands(kpl), want);
  const kplread::Result r = kplread::Read(kpl);
  for (const auto& it : r.items) {
    if (it.name != "cu{") continue;
    EXPECT_EQ(it.data, std::string("\x30\x20\x10", 3)) << "blue, green, red";
  }
}

TEST_F(RasterPluginTest, BandsReassembleIntoThePageDrawn) {
  Open();
  struct Box {
    RECTL r;
    ULONG rgb;
  } boxes[] = {{{100, 100, 400, 300}, 0xC00000}, {{350, 250, 700, 600}, 0x00A000}, {{40, 1000, 4000, 1040}, 0x0000FF}};
  const std::string kpl = PrintPage([&](POINTL org) {
    for (const Box& b : boxes) Fill(org, b.r, b.rgb);
  });
  const klrpng::Result res = klrpng::Reassemble(kpl, klrpng::Kind::Rect101, Layout());
  ASSERT_TRUE(res.ok) << res.error;
  ASSERT_EQ(res.pages.size(), 1u);
  const klrpng::Page& p = res.pages[0];
  auto at = [&](int x, int y) {
    const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
    return static_cast<ULONG>(px[0]) << 16 | px[1] << 8 | px[2];
  };
  // The rectangles came through compression method 21, which is lossy: a few levels off.
  auto near = [](ULONG a, ULONG b) {
    for (int k = 0; k < 24; k += 8)
      if (std::abs(static_cast<int>(a >> k & 0xFF) - static_cast<int>(b >> k & 0xFF)) > 4) return false;
    return true;
  };
  EXPECT_PRED2(near, at(200, 150), 0xC00000u);
  EXPECT_PRED2(near, at(380, 280), 0x00A000u) << "drawn later, over the first";
  EXPECT_PRED2(near, at(600, 500), 0x00A000u);
  EXPECT_PRED2(near, at(2000, 1020), 0x0000FFu);
  EXPECT_PRED2(near, at(50, 50), 0xFFFFFFu);
  EXPECT_PRED2(near, at(600, 200), 0xFFFFFFu);
  EXPECT_GT(p.rectangles, 10u) << "one a band at least";
}

// ---- slots on a PDEV of their own -------------------------------------------------

struct OwnPdev {
  std::vector<BYTE> block = std::vector<BYTE>(sizeof(PDEV) + sizeof(ImgPrivate));
  PDEV* pdev() { return reinterpret_cast<PDEV*>(block.data()); }
};

TEST(RasterPluginSlots, GreyBandsHoldAboutAMegabyteAndNeedAWidth) {
  struct Case {
    ULONG width;
    ULONG lines;  // 0: the surface fails
  } cases[] = {{4800, 240}, {4961, 224}, {0, 0}, {2000000, 0}};
  for (const Case& c : cases) {
    OwnPdev o;
    o.pdev()->dwMagic = KLPDEV_MAGIC;
    o.pdev()->dwDriverMode = KLDRVMODE_RASTER;  // grey
    o.pdev()->geo.ulPrintableWidth = c.width;
    HSURF s = ImgEnableSurface(o.pdev());
    if (!c.lines) {
      // A row step of 0 would divide by zero, and no lines would band for ever.
      EXPECT_EQ(s, nullptr) << c.width;
      EXPECT_EQ(ImgPriv(o.pdev())->ulBandSize, 0u) << c.width;
      continue;
    }
    // The band's lines are set before the surfaces are made (which need an engine
    // device this PDEV has not).
    EXPECT_EQ(ImgPriv(o.pdev())->ulBandSize, c.lines) << c.width;
    if (s) ImgDisableSurface(o.pdev());
  }
}

TEST(RasterPluginSlots, TheDitherColourIsSixRowsOfTheGreyLevel) {
  OwnPdev o;
  BYTE out[48];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(ImgDitherColor(o.pdev(), 0, 0x0000FF, reinterpret_cast<ULONG*>(out)), 2u);
  EXPECT_EQ(out[0], 0xAA) << "mode 0 writes nothing";
  EXPECT_EQ(ImgDitherColor(o.pdev(), 1, 0x0000FF, reinterpret_cast<ULONG*>(out)), 1u);
  const BYTE c = static_cast<BYTE>((38 * 255) >> 7);  // red
  for (int row = 0; row < 6; ++row) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out[8 * row + k], c);
    EXPECT_EQ(out[8 * row + 6], 0);
    EXPECT_EQ(out[8 * row + 7], 0);
  }
}

}  // namespace
