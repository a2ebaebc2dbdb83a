// The engine's drawing onto device-managed surfaces, against the recording test
// driver: a halftone stretch ends in the driver's DrvCopyBits with the finished
// image, fills and text reach DrvBitBlt as one masked call, operations that read
// the page read it back through DrvCopyBits first, copies from the device are the
// driver's, and a surface without a driver is refused.
#include <string>

#include "engdraw_test_util.h"
#include "recprinter_test_util.h"

namespace {

using engtest::Bitmap;

constexpr char kPrinter[] = "Draw Printer";

// Each test starts with a locked 64 x 48, 24-bit device surface tied to the recording driver. It
// draws on dev_ through an Eng* call, then checks two things: the text the driver logged (Calls)
// and the pixels or mask it last received (Image).
class EngDrawDevice : public engtest::RecPrinterTest {
 protected:
  EngDrawDevice() : RecPrinterTest(kPrinter) {}
  void SetUp() override {
    RecPrinterTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    image_ = reinterpret_cast<PFN_RecDrvLastImage>(GetProcAddress(mod_, "RecDrvLastImage"));
    ASSERT_NE(image_, nullptr);
    Configure(RECDRV_LOG_DETAIL);
    host_ = KLEngHostOpenA(kPrinter, nullptr);
    ASSERT_NE(host_, nullptr);
    // A page surface of the driver's own, hooked as a journal-style driver hooks it.
    surf_ = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(1), SIZEL{64, 48}, BMF_24BPP);
    // HOOK_STRETCHBLT is set too, yet the halftone test expects a CopyBits and nothing else in the
    // log.
    ASSERT_TRUE(EngAssociateSurface(surf_, KLEngHostDevice(host_), HOOK_BITBLT | HOOK_COPYBITS | HOOK_STRETCHBLT));
    dev_ = EngLockSurface(surf_);
    // Taken last, so that log lines from opening the host and creating the surface stay out of
    // Calls() and tests can compare it whole.
    mark_ = Log().size();
  }
  // This runs even when SetUp stopped at a failed assertion, hence the null checks. The surface is
  // unlocked before it is deleted, and both happen before the host that owns its device is closed.
  void TearDown() override {
    if (dev_) EngUnlockSurface(dev_);
    if (surf_) EngDeleteSurface(surf_);
    KLEngHostClose(host_);
    RecPrinterTest::TearDown();
  }
  // What the driver logged since the fixture was set up.
  std::string Calls() const { return Log().substr(mark_); }
  // Copies the driver's last image row by row, one ULONG per pixel, so pixel (x, y) is at y * cx +
  // x. A null image gives an empty vector.
  std::vector<ULONG> Image(LONG* cx, LONG* cy) const {
    const ULONG* p = image_(cx, cy);
    return p ? std::vector<ULONG>(p, p + static_cast<size_t>(*cx) * *cy) : std::vector<ULONG>();
  }

  PFN_RecDrvLastImage image_ = nullptr;
  HKLENGHOST host_ = nullptr;
  HSURF surf_ = nullptr;
  SURFOBJ* dev_ = nullptr;
  size_t mark_ = 0;
};

TEST_F(EngDrawDevice, HalftoneStretchEndsInDrvCopyBitsWithTheImage) {
  // A 4-bit 4 x 4 pattern of two colours, as a recorder captures a pattern brush.
  Bitmap pat(4, 4, BMF_4BPP);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) pat.Set(x, y, x < 2 ? 1 : 2);
  const ULONG table[16] = {0, 0x0000FF, 0x00FF00};
  KL_XLATE_SPEC spec = {XO_TABLE, PAL_INDEXED, PAL_BGR, 16, table, 0, nullptr, 0, nullptr};
  XLATEOBJ* xlo = KLEngCreateXlate(&spec);
  RECTL d = {0, 0, 8, 8}, s = {0, 0, 4, 4};
  ASSERT_TRUE(EngStretchBlt(dev_, pat.so(), nullptr, nullptr, xlo, nullptr, nullptr, &d, &s, nullptr, HALFTONE));
  // The whole log is compared, so a second driver call would fail the test. xlate=no shows that
  // the colours were already translated when the driver got them.
  EXPECT_EQ(Calls(), "CopyBits 1 todevice\nCopyArgs dst=0,0,8,8 src=0,0 fmt=5 clip=-1 xlate=no\n");
  LONG cx = 0, cy = 0;
  std::vector<ULONG> img = Image(&cx, &cy);
  ASSERT_EQ(cx, 8);
  ASSERT_EQ(cy, 8);
  // Doubling the width maps source columns 0 and 1 to 0..3, and 2 and 3 to 4..7. The exact
  // comparison also rules out blended colours at the boundary.
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(img[static_cast<size_t>(y) * 8 + x], x < 4 ? 0x0000FFu : 0x00FF00u);
  KLEngDeleteXlate(xlo);
}

TEST_F(EngDrawDevice, FillReachesDrvBitBltAsOneMaskedCall) {
  // Path coordinates are in sixteenths of a pixel, so this is the rectangle from (10, 5) to (20,
  // 9).
  POINTFIX pts[4] = {{16 * 10, 16 * 5}, {16 * 20, 16 * 5}, {16 * 20, 16 * 9}, {16 * 10, 16 * 9}};
  PATHDATA run = {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, 4, pts};
  PATHOBJ* path = KLEngCreatePath(&run, 1);
  BRUSHOBJ* brush = KLEngCreateBrush(dev_, 0x00FF0000, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(path && brush);
  ASSERT_TRUE(EngFillPath(dev_, path, nullptr, brush, nullptr, 0x0D0D, FP_ALTERNATEMODE));
  std::string calls = Calls();
  // In rop AAF0 the low byte F0 paints the brush where the mask is set, and the high byte AA keeps
  // the destination elsewhere. The target rectangle is left open because EngFillPath passes bounds
  // grown beyond the shape.
  EXPECT_NE(calls.find("BitBlt 1 norbrush\nBltArgs rop=AAF0 trg="), std::string::npos) << calls;
  EXPECT_NE(calls.find("src=no mask=yes brush=16711680"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("CopyBits"), std::string::npos) << calls;  // nothing read back
  LONG cx = 0, cy = 0;
  std::vector<ULONG> mask = Image(&cx, &cy);
  // Mask entries are 0 or 1, so their sum counts the covered pixels whatever the mask's size.
  // Right and bottom edges are excluded, giving 10 columns by 4 rows.
  LONG set = 0;
  for (ULONG v : mask) set += v;
  EXPECT_EQ(set, 10 * 4);
  EngDeletePath(path);
  KLEngDeleteBrush(brush);
}

TEST_F(EngDrawDevice, TextReachesDrvBitBltAsOneMaskedCall) {
  // The ULONG array gives the variable-length GLYPHBITS aligned storage with room for aj[1].
  ULONG words[6] = {};
  auto* gb = reinterpret_cast<GLYPHBITS*>(words);
  // The bitmap starts two rows above the glyph position, so a glyph placed at y = 10 covers rows 8
  // and 9.
  gb->ptlOrigin = {0, -2};
  gb->sizlBitmap = {2, 2};
  gb->aj[0] = 0xC0;
  gb->aj[1] = 0x40;
  GLYPHDATA gd = {};
  gd.hg = 5;
  gd.gdf.pgb = gb;
  KL_FONT_SPEC fs = {};
  fs.cGlyphs = 1;
  fs.pgd = &gd;
  FONTOBJ* font = KLEngCreateFont(&fs);
  GLYPHPOS pos[2] = {{5, nullptr, {10, 10}}, {5, nullptr, {20, 10}}};
  KL_STRING_SPEC ss = {};
  ss.cGlyphs = 2;
  ss.pgp = pos;
  ss.pfo = font;
  ss.bAllAtOnce = TRUE;
  STROBJ* str = KLEngCreateString(&ss);
  BRUSHOBJ* brush = engtest::SolidBrush(0);
  ASSERT_TRUE(font && str && brush);
  ASSERT_TRUE(EngTextOut(dev_, str, font, nullptr, nullptr, nullptr, brush, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(Calls(), "BitBlt 1 norbrush\nBltArgs rop=AAF0 trg=10,8,22,10 src=no mask=yes brush=0\n");
  LONG cx = 0, cy = 0;
  std::vector<ULONG> mask = Image(&cx, &cy);
  // The mask is 12 x 2, the union of both glyphs: the second starts at column 20 - 10 = 10. Each
  // glyph has both pixels set in its top row and only the right one below.
  EXPECT_EQ(mask, (std::vector<ULONG>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,  //
                                      0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  KLEngDeleteBrush(brush);
  KLEngDeleteString(str);
  KLEngDeleteFont(font);
}

TEST_F(EngDrawDevice, OperationThatReadsThePageReadsItBackFirst) {
  BRUSHOBJ* brush = engtest::SolidBrush(0x00FFFFFF);
  RECTL r = {2, 3, 6, 5};
  // 5A XORs the brush with the destination, so the result depends on pixels only the device holds.
  ASSERT_TRUE(EngBitBlt(dev_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush, nullptr, 0x5A5A));
  std::string calls = Calls();
  // Position 0 means the read-back is the first call of all, ahead of the write.
  EXPECT_EQ(calls.find("CopyBits 1 fromdevice\n"), 0u) << calls;
  EXPECT_NE(calls.find("CopyBits 1 todevice\nCopyArgs dst=2,3,6,5 src=0,0 fmt=5"), std::string::npos) << calls;
  LONG cx = 0, cy = 0;
  std::vector<ULONG> img = Image(&cx, &cy);
  ASSERT_EQ(img.size(), 8u);
  for (ULONG v : img) EXPECT_EQ(v, RECDRV_READBACK_COLOR ^ 0x00FFFFFFu);
  KLEngDeleteBrush(brush);
}

TEST_F(EngDrawDevice, CopyFromTheDeviceIsTheDriversAndUnknownDevicesAreRefused) {
  Bitmap b(8, 8, BMF_24BPP);
  RECTL r = {0, 0, 8, 8};
  POINTL at = {4, 4};
  ASSERT_TRUE(EngCopyBits(b.so(), dev_, nullptr, nullptr, &r, &at));
  EXPECT_EQ(b.Count(RECDRV_READBACK_COLOR), 64);
  EXPECT_NE(Calls().find("CopyBits 1 fromdevice\n"), std::string::npos);

  // Never passed to EngAssociateSurface, so this surface has no driver to draw through.
  HSURF lone = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(2), SIZEL{8, 8}, BMF_24BPP);
  SURFOBJ* so = EngLockSurface(lone);
  BRUSHOBJ* brush = engtest::SolidBrush(1);
  // Cleared so that an error left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(EngBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush, nullptr, 0xF0F0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  KLEngDeleteBrush(brush);
  EngUnlockSurface(so);
  EngDeleteSurface(lone);
}

}  // namespace
