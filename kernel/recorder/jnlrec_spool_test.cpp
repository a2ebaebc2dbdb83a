// End-to-end tests of the journal recorder: the engine host enables the graphics
// driver on the sample printer in journal mode, a document is drawn through the
// driver's hooks, and the spool file is read back and walked: the walk ends exactly
// at the end of the stream, every reference names an earlier body, each
// start-document record is a spooler buffer of its own and each BitBlt record ends
// one; the page flags of colour detection and the halftoned pattern capture of a
// monochrome device.
#include <algorithm>
#include <cstring>

#include "devmode.h"
#include "install.h"
#include "jnlrec_testutil.h"
#include "klroot.h"
#include "spoolwalk.h"

namespace jnltest {
namespace {

constexpr WORD kSampleModelId = 560;

class SpoolTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    kltest::RootTest::SetUp();
    surfaces_ = KLTestEngLiveSurfaces();
    blocks_ = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  }
  void TearDown() override {
    for (BRUSHOBJ* b : brushes_) KLEngDeleteBrush(b);
    for (CLIPOBJ* c : clips_) KLEngDeleteClip(c);
    for (HSURF h : bitmaps_) EngDeleteSurface(h);
    KLEngHostClose(h_);
    // The recorder leaves no surface, glyph bank or barcode control behind.
    EXPECT_EQ(KLTestEngLiveSurfaces(), surfaces_);
    EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), blocks_);
    kltest::RootTest::TearDown();
  }

  // Installs the sample printer and enables the driver in journal mode.
  void Open(bool color, bool autoMono) {
    ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
    HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
    ASSERT_NE(res, nullptr);
    PrivateDevmode dm;
    ASSERT_TRUE(KLGetDefDevmode(res, kSampleModelId, &dm));
    FreeLibrary(res);
    dm.dm.dmColor = color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm.priv.wPrintMode = 3;
    if (autoMono) dm.priv.wJobFlags |= KLJOB_AUTO_MONO;
    h_ = KLEngHostOpenA(KL_SAMPLE_PRINTER_NAME, KLPublicPart(&dm));
    ASSERT_NE(h_, nullptr) << GetLastError();
    so_ = KLEngHostSurfObj(h_);
    ASSERT_NE(so_, nullptr);
    ASSERT_NE(KLEngHostStartDoc(h_, u"journal", nullptr), 0u);
  }

  template <class Fn>
  Fn Hook(ULONG index) {
    return reinterpret_cast<Fn>(KLEngHostHook(h_, index));
  }
  BRUSHOBJ* Brush(ULONG color, ULONG hatch = 0, SURFOBJ* pattern = nullptr, XLATEOBJ* pxlo = nullptr) {
    brushes_.push_back(KLEngCreateBrush(so_, color, hatch, pattern, nullptr, pxlo));
    return brushes_.back();
  }
  CLIPOBJ* Clip(BYTE complexity, const std::vector<RECTL>& r, ULONG uniq) {
    clips_.push_back(KLEngCreateClip(complexity, r.data(), static_cast<ULONG>(r.size()), uniq));
    return clips_.back();
  }
  SURFOBJ* Bitmap(LONG cx, LONG cy, ULONG format) {
    SIZEL size = {cx, cy};
    HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr));
    bitmaps_.push_back(h);
    return EngLockSurface(h);
  }

  // Ends the document and reads the spool file's journal.
  void EndAndRead() {
    ASSERT_TRUE(KLEngHostEndDoc(h_));
    char path[MAX_PATH];
    ASSERT_TRUE(KLEngHostSpoolFile(h_, path, sizeof path));
    klj::Error err;
    ASSERT_TRUE(klj::ReadSpoolFile(path, &stream_, &err)) << err.message;
    klj::Reader reader;
    records_.clear();
    ASSERT_TRUE(klj::WalkSpoolStream(stream_, reader, [&](const klj::Record& r) {
      records_.push_back(r);
      return true;
    }, &err)) << err.message;
    ASSERT_TRUE(reader.Finish()) << reader.error().message;
  }
  std::vector<ULONG> PageFlags() const {
    std::vector<ULONG> f;
    for (const auto& r : records_)
      if (r.kind == 0x0105) f.push_back(U16(r.bytes + 2));
    return f;
  }

  HKLENGHOST h_ = nullptr;
  SURFOBJ* so_ = nullptr;
  std::vector<BRUSHOBJ*> brushes_;
  std::vector<CLIPOBJ*> clips_;
  std::vector<HSURF> bitmaps_;
  klj::SpoolStream stream_;
  std::vector<klj::Record> records_;
  ULONG surfaces_ = 0;
  LONG blocks_ = 0;
};

class FramingTest : public SpoolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FramingTest, DocumentWalksWholeWithItsFraming) {
  const bool color = GetParam();
  Open(color, false);
  PDEV* pdev = reinterpret_cast<PDEV*>(KLEngHostPdev(h_));
  ASSERT_NE(pdev, nullptr);
  // The slots KlEnable filled: 0-7 and 10-19, not banding or dithering.
  for (ULONG slot = 0; slot <= 20; ++slot)
    EXPECT_EQ(pdev->journal.slots.fn[slot] != nullptr, slot != 8 && slot != 9 && slot != 20) << slot;
  EXPECT_EQ(KLEngHostGdiInfo(h_)->cBitsPixel, 24u);
  EXPECT_TRUE(KLEngHostDevInfo(h_)->flGraphicsCaps & GCAPS_DITHERONREALIZE);
  EXPECT_EQ((JnlPriv(pdev)->dwFlags & JNLF_COLOR_DEVICE) != 0, color);
  // A monochrome device is halftoned by the engine in 8 x 8 cells of 1 bit.
  if (!color) {
    EXPECT_EQ(KLEngHostGdiInfo(h_)->ulHTPatternSize, static_cast<ULONG>(HT_PATSIZE_8x8));
  }

  auto lineTo = Hook<PFN_DrvLineTo>(INDEX_DrvLineTo);
  auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  auto fillPath = Hook<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto copyBits = Hook<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
  auto stretch = Hook<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt);
  ASSERT_TRUE(lineTo && bitBlt && fillPath && copyBits && stretch);

  CLIPOBJ* rect = Clip(DC_RECT, {{0, 0, 400, 400}}, 0);
  CLIPOBJ* region = Clip(DC_COMPLEX, {{0, 0, 50, 50}, {60, 0, 90, 50}}, 3);
  // An image far larger than the channel's buffer, written through in pieces.
  SURFOBJ* big = Bitmap(300, 120, BMF_24BPP);
  for (ULONG i = 0; i < big->cjBits; ++i) static_cast<BYTE*>(big->pvBits)[i] = static_cast<BYTE>(i * 13);
  SURFOBJ* small = Bitmap(8, 8, BMF_1BPP);
  XLATEOBJ* trivial = TrivialXlate();
  POINTFIX pts[4] = {{0, 0}, {800, 0}, {800, 800}, {0, 800}};
  PATHDATA run = {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, 4, pts};
  PATHOBJ* ppo = KLEngCreatePath(&run, 1);
  KLTestSetEnumBatch(3, KL_ENUM_EMPTY_LAST);

  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(KLEngHostStartPage(h_));
    RECTL trg = {10, 10, 310, 130}, fill = {0, 0, 64, 64}, tiny = {500, 500, 508, 508};
    POINTL at = {0, 0}, org = {0, 0};
    EXPECT_TRUE(lineTo(so_, rect, Brush(0x000000), 0, 0, 100, 100, nullptr, 0x0D0D));
    EXPECT_TRUE(fillPath(so_, ppo, region, Brush(0x00FF00), nullptr, 0x0D0D, FP_WINDINGMODE));
    EXPECT_TRUE(fillPath(so_, ppo, region, Brush(0x0000FF), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_TRUE(bitBlt(so_, big, nullptr, rect, nullptr, &trg, &at, nullptr, nullptr, nullptr, 0xCCCC));
    EXPECT_TRUE(bitBlt(so_, nullptr, nullptr, nullptr, nullptr, &fill, nullptr, nullptr, Brush(0x808080), &org, 0xF0F0));
    EXPECT_TRUE(copyBits(so_, small, nullptr, trivial, &tiny, &at));
    RECTL sdst = {0, 0, 80, 40}, ssrc = {0, 0, 8, 8};
    EXPECT_TRUE(stretch(so_, small, nullptr, nullptr, trivial, nullptr, nullptr, &sdst, &ssrc, nullptr, COLORONCOLOR));
    ASSERT_TRUE(KLEngHostSendPage(h_));
  }
  KLTestSetEnumBatch(0, 0);
  EngDeletePath(ppo);
  KLEngDeleteXlate(trivial);
  EndAndRead();

  // Chunk boundaries of the stream, with its end.
  std::vector<size_t> bounds = stream_.chunkStarts;
  bounds.push_back(stream_.data.size());
  auto isBound = [&](size_t at) { return std::binary_search(bounds.begin(), bounds.end(), at); };
  size_t startDocs = 0, blits = 0, clipPaths = 0, walked = 0;
  for (const auto& r : records_) {
    EXPECT_EQ(r.offset, walked) << "records follow one another";
    walked = r.offset + r.size;
    if (r.kind == 0x0101) {
      ++startDocs;
      // One spooler buffer holding the record and nothing else.
      EXPECT_TRUE(isBound(r.offset));
      auto next = std::upper_bound(bounds.begin(), bounds.end(), r.offset);
      ASSERT_NE(next, bounds.end());
      EXPECT_EQ(*next, r.offset + r.size);
    }
    if (r.kind == 0x0501) {
      ++blits;
      EXPECT_TRUE(isBound(r.offset + r.size)) << "BitBlt at " << r.offset << " does not end a buffer";
    }
    if (r.kind == 0x0203 && I32(r.bytes + 2) == 4) ++clipPaths;
    for (const auto& b : r.bodies) {
      if (b.ref < 0) {
        EXPECT_LT(b.definedAt, r.offset) << "reference in the record at " << r.offset;
      }
    }
  }
  EXPECT_EQ(walked, stream_.data.size());
  EXPECT_EQ(startDocs, 1u);
  EXPECT_EQ(blits, 2u * 4u);
  // One clip path per page: the second fill keeps the region of the first.
  EXPECT_EQ(clipPaths, 2u);
  EXPECT_EQ(PageFlags(), (std::vector<ULONG>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Devices, FramingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Colour" : "Monochrome"; });

TEST_F(SpoolTest, ColourDetectionPageFlagsThroughTheDriver) {
  Open(true, true);
  auto lineTo = Hook<PFN_DrvLineTo>(INDEX_DrvLineTo);
  auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  const ULONG colours[3] = {0x404040, 0xFF0000, 0x000000};  // grey, red, black
  for (ULONG c : colours) {
    ASSERT_TRUE(KLEngHostStartPage(h_));
    RECTL r = {0, 0, 10, 10};
    POINTL org = {0, 0};
    EXPECT_TRUE(lineTo(so_, nullptr, Brush(0x000000), 0, 0, 9, 9, nullptr, 0x0D0D));
    EXPECT_TRUE(bitBlt(so_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, Brush(c), &org, 0xF0F0));
    ASSERT_TRUE(KLEngHostSendPage(h_));
  }
  EndAndRead();
  // Bit 1 while nothing coloured has been drawn; once red is seen, never again.
  EXPECT_EQ(PageFlags(), (std::vector<ULONG>{2, 0, 0}));
}

TEST_F(SpoolTest, AFailedSpoolWriteFailsTheDrawingAndThePage) {
  Open(true, false);
  auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  ASSERT_TRUE(KLEngHostStartPage(h_));
  ASSERT_TRUE(KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_ZERO, 0));
  RECTL r = {0, 0, 10, 10};
  POINTL org = {0, 0};
  // The BitBlt record's flush is refused: the blit fails, and so does the page.
  EXPECT_FALSE(bitBlt(so_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, Brush(0x123456), &org, 0xF0F0));
  EXPECT_FALSE(KLEngHostSendPage(h_));
  KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_NONE, 0);
  KLEngHostAbortDoc(h_);
}

// A drawing call whose hatch or pattern brush cannot be realised fails and writes
// nothing, whichever allocation fails; once the call succeeds it carries the brush
// itself, never a solid brush made of the "no solid colour" value.
TEST_F(SpoolTest, ACallWhoseBrushCannotBeRealisedFailsAndWritesNothing) {
  Open(true, false);
  SURFOBJ* pat = Bitmap(8, 8, BMF_24BPP);
  static POINTFIX square[4] = {{0, 0}, {160, 0}, {160, 160}, {0, 160}};
  PATHDATA run = {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, 4, square};
  PATHOBJ* ppo = KLEngCreatePath(&run, 1);
  ASSERT_NE(ppo, nullptr);
  auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  auto fillPath = Hook<PFN_DrvFillPath>(INDEX_DrvFillPath);
  struct Case {
    const char* name;
    ULONG hatch;
    WORD kind;  // the record that carries the brush
    WORD brushKind;
  };
  const Case cases[] = {
      {"blit, hatch", HS_CROSS, KLJR_BITBLT, KLJ_BRUSH_HATCH},
      {"blit, pattern", HS_DDI_MAX, KLJR_BITBLT, KLJ_BRUSH_PATTERN},
      {"fill, hatch", HS_CROSS, KLJR_BEGINNEWPATH, KLJ_BRUSH_HATCH},
      {"fill, pattern", HS_DDI_MAX, KLJR_BEGINNEWPATH, KLJ_BRUSH_PATTERN},
  };
  ASSERT_TRUE(KLEngHostStartPage(h_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    for (ULONG n = 1; n < 100 && !done; ++n) {
      BRUSHOBJ* pbo = Brush(0xFFFFFFFF, c.hatch, c.hatch < HS_DDI_MAX ? nullptr : pat);
      RECTL trg = {10, 10, 30, 30};
      POINTL org = {0, 0};
      KLTestFailAllocation(n);
      done = c.kind == KLJR_BITBLT
                 ? bitBlt(so_, nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, pbo, &org, 0xF0F0)
                 : fillPath(so_, ppo, nullptr, pbo, &org, 0x0D0D, FP_ALTERNATEMODE);
      KLTestFailAllocation(0);
    }
    ASSERT_TRUE(done);
  }
  ASSERT_TRUE(KLEngHostSendPage(h_));
  EngDeletePath(ppo);
  EndAndRead();
  // The failed calls left nothing: one record with a brush per case, in order.
  std::vector<std::pair<WORD, ULONG>> got;
  for (const klj::Record& r : records_)
    for (const klj::Body& b : r.bodies)
      if (std::string(b.field) == "brush") got.emplace_back(r.kind, b.data ? U16(b.data + 4) : 0xFFFF);
  std::vector<std::pair<WORD, ULONG>> want;
  for (const Case& c : cases) want.emplace_back(c.kind, c.brushKind);
  EXPECT_EQ(got, want);
}

struct CaptureCase {
  const char* name;
  LONG cx, cy;
};

class CaptureTest : public SpoolTest, public ::testing::WithParamInterface<CaptureCase> {};

// A monochrome device takes a pattern of more than one bit per pixel as the engine
// halftones it onto the page: an 8 x 8 pattern into (0, 0, 8, 8), any other 1:1, so
// that its period survives (squeezed into 8 x 8 a 12 x 5 pattern would repeat every
// 8 pixels).
TEST_P(CaptureTest, MonochromeDeviceCapturesAHalftonedPattern) {
  const CaptureCase& c = GetParam();
  Open(false, false);
  if (!EngineDraws()) GTEST_SKIP() << "the engine's drawing services are not built yet";

  // A 4-bit pattern of two greys.
  SURFOBJ* pat = Bitmap(c.cx, c.cy, BMF_4BPP);
  for (ULONG i = 0; i < pat->cjBits; ++i) static_cast<BYTE*>(pat->pvBits)[i] = (i / 4) & 1 ? 0x01 : 0x10;
  const ULONG pal[2] = {0x000000, 0xC0C0C0};
  XLATEOBJ* pxlo = TableXlate(pal, 2, PAL_INDEXED, PAL_BGR, true);
  BRUSHOBJ* pbo = Brush(0xFFFFFFFF, HS_DDI_MAX, pat, pxlo);
  auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  ASSERT_TRUE(KLEngHostStartPage(h_));
  RECTL r = {0, 0, 64, 64};
  POINTL org = {0, 0};
  EXPECT_TRUE(bitBlt(so_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, pbo, &org, 0xF0F0));
  ASSERT_TRUE(KLEngHostSendPage(h_));
  KLEngDeleteXlate(pxlo);
  EndAndRead();
  std::vector<klj::Record> blits;
  for (const auto& rec : records_)
    if (rec.kind == 0x0501) blits.push_back(rec);
  // Nothing of the capture itself reaches the page: one blit, its brush a pattern
  // BrushObj of the captured size.
  ASSERT_EQ(blits.size(), 1u);
  const BYTE* p = blits[0].bytes;
  ASSERT_GT(I32(p + 26), 20);
  const BYTE* brush = p + 56;
  EXPECT_EQ(U16(brush + 4), 3u);
  EXPECT_EQ(I32(brush + 20 + 4), c.cx);
  EXPECT_EQ(I32(brush + 20 + 8), c.cy);
}

INSTANTIATE_TEST_SUITE_P(Patterns, CaptureTest,
                         ::testing::Values(CaptureCase{"Eight", 8, 8}, CaptureCase{"TwelveByFive", 12, 5},
                                           CaptureCase{"Sixteen", 16, 16}),
                         [](const ::testing::TestParamInfo<CaptureCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace jnltest
