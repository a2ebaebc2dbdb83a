// Tests of the driver's hook table and of the PDEV check and forwarding of every
// hook, on the built driver module with PDEVs made here and the test page plug-in's
// slots.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kmfixture.h"
#include "driver.h"

namespace {

class DispatchTest : public kltest::KernelDriverTest {
 protected:
  void SetUp() override {
    KernelDriverTest::SetUp();
    if (HasFatalFailure()) return;
    driver_ = EngLoadImage(const_cast<LPWSTR>(u"" KLK_DRIVER_FOLDER "\\klcgdi.so"));
    ASSERT_NE(driver_, nullptr);
    enableDriver_ = reinterpret_cast<PFN_DrvEnableDriver>(
        EngFindImageProcAddress(driver_, const_cast<LPSTR>("DrvEnableDriver")));
    ASSERT_NE(enableDriver_, nullptr);
    ASSERT_TRUE(enableDriver_(DDI_DRIVER_VERSION_NT4, sizeof(ded_), &ded_));
    stub_ = EngLoadImage(const_cast<LPWSTR>(u"" KLK_DRIVER_FOLDER "\\klcstubpage.so"));
    ASSERT_NE(stub_, nullptr);
    stubEnable_ = reinterpret_cast<KlEnableProc>(EngFindImageProcAddress(stub_, const_cast<LPSTR>("KlEnable")));
    ASSERT_NE(stubEnable_, nullptr);
    pdev_ = MakePDEV(KLDRVMODE_JOURNAL);
    device_.iType = STYPE_DEVICE;
    device_.dhpdev = reinterpret_cast<DHPDEV>(pdev_);
    bitmap_.iType = STYPE_BITMAP;
    bitmap_.dhpdev = reinterpret_cast<DHPDEV>(pdev_);
    ClearStubLog();
  }
  void TearDown() override {
    if (stub_) EngUnloadImage(stub_);
    if (driver_) EngUnloadImage(driver_);
    KernelDriverTest::TearDown();
  }

  // A valid PDEV of the DriverMode whose journal and image-page records hold the
  // test plug-in's slots.
  PDEV* MakePDEV(ULONG mode) {
    blocks_.emplace_back(sizeof(PDEV) + 64, 0);
    auto* p = reinterpret_cast<PDEV*>(blocks_.back().data());
    p->dwMagic = KLPDEV_MAGIC;
    p->dwDriverMode = mode;
    stubEnable_(p->journal.slots.fn);
    stubEnable_(p->imagePage.slots.fn);
    return p;
  }

  template <class Fn>
  Fn Hook(ULONG index) {
    for (ULONG i = 0; i < ded_.c; ++i)
      if (ded_.pdrvfn[i].iFunc == index) return reinterpret_cast<Fn>(reinterpret_cast<void*>(ded_.pdrvfn[i].pfn));
    ADD_FAILURE() << "no hook " << index;
    return nullptr;
  }

  HANDLE driver_ = nullptr;
  HANDLE stub_ = nullptr;
  PFN_DrvEnableDriver enableDriver_ = nullptr;
  KlEnableProc stubEnable_ = nullptr;
  DRVENABLEDATA ded_{};
  std::vector<std::vector<BYTE>> blocks_;
  PDEV* pdev_ = nullptr;
  SURFOBJ device_{};
  SURFOBJ bitmap_{};
  // Objects the hooks are given, so that only the PDEV decides.
  STROBJ str_{};
  FONTOBJ font_{};
  CLIPOBJ clip_{};
  BRUSHOBJ brush_{};
  PATHOBJ path_{};
  RECTL rect_{0, 0, 10, 10};
  POINTL point_{0, 0};
};

TEST_F(DispatchTest, EnableDriverChecksVersionAndBlock) {
  DRVENABLEDATA ded{};
  SetLastError(0);
  EXPECT_FALSE(enableDriver_(0x1FFFF, sizeof(ded), &ded));
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(enableDriver_(DDI_DRIVER_VERSION_NT4, 11, &ded));
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ded.c, 0u);

  EXPECT_EQ(ded_.iDriverVersion, 0x20000u);
  std::set<ULONG> got;
  for (ULONG i = 0; i < ded_.c; ++i) {
    EXPECT_NE(ded_.pdrvfn[i].pfn, nullptr);
    got.insert(ded_.pdrvfn[i].iFunc);
  }
  const std::set<ULONG> expected = {0, 1, 2, 3, 4, 7, 12, 13, 14, 15, 16, 18, 19, 20,
                                    23, 24, 26, 27, 28, 31, 32, 33, 34, 35, 37, 53, 57, 58};
  EXPECT_EQ(ded_.c, 28u);
  EXPECT_EQ(got, expected);
}

// Every hook that takes a PDEV, called with an invalid one: each must fail with
// error 87 and leave the plug-in uncalled.
TEST_F(DispatchTest, EveryHookRefusesAnInvalidPDEV) {
  SURFOBJ* so = &device_;
  DHPDEV dh = reinterpret_cast<DHPDEV>(pdev_);
  ULONG out[4] = {};
  HGLYPH glyph = 0;
  struct HookCall {
    const char* name;
    bool magicOnly;  // checks only the magic, not the DriverMode
    std::function<bool()> failed;
  };
  const std::vector<HookCall> calls = {
      {"CompletePDEV", true, [&] { Hook<PFN_DrvCompletePDEV>(1)(dh, nullptr); return true; }},
      {"DisablePDEV", true, [&] { Hook<PFN_DrvDisablePDEV>(2)(dh); return true; }},
      {"EnableSurface", true, [&] { return Hook<PFN_DrvEnableSurface>(3)(dh) == nullptr; }},
      {"DisableSurface", true, [&] { Hook<PFN_DrvDisableSurface>(4)(dh); return true; }},
      {"ResetPDEV", true, [&] { return !Hook<PFN_DrvResetPDEV>(7)(dh, dh); }},
      {"RealizeBrush", false,
       [&] { return !Hook<PFN_DrvRealizeBrush>(12)(&brush_, so, &bitmap_, nullptr, nullptr, 0); }},
      {"StrokePath", false,
       [&] { return !Hook<PFN_DrvStrokePath>(14)(so, &path_, &clip_, nullptr, &brush_, &point_, nullptr, 0); }},
      {"FillPath", false,
       [&] { return !Hook<PFN_DrvFillPath>(15)(so, &path_, &clip_, &brush_, &point_, 0x0D0D, 0); }},
      {"StrokeAndFillPath", false,
       [&] {
         return !Hook<PFN_DrvStrokeAndFillPath>(16)(so, &path_, &clip_, nullptr, &brush_, nullptr, &brush_, &point_,
                                                    0x0D0D, 0);
       }},
      {"BitBlt", false,
       [&] {
         return !Hook<PFN_DrvBitBlt>(18)(so, &bitmap_, nullptr, &clip_, nullptr, &rect_, &point_, nullptr, &brush_,
                                         &point_, 0xCCCC);
       }},
      {"CopyBits", false,
       [&] { return !Hook<PFN_DrvCopyBits>(19)(so, &bitmap_, &clip_, nullptr, &rect_, &point_); }},
      {"StretchBlt", false,
       [&] {
         return !Hook<PFN_DrvStretchBlt>(20)(so, &bitmap_, nullptr, &clip_, nullptr, nullptr, &point_, &rect_, &rect_,
                                             nullptr, 3);
       }},
      {"TextOut", false,
       [&] {
         return !Hook<PFN_DrvTextOut>(23)(so, &str_, &font_, &clip_, nullptr, nullptr, &brush_, &brush_, &point_,
                                          0x0D0D);
       }},
      {"Escape", true, [&] { return Hook<PFN_DrvEscape>(24)(so, 12, 0, nullptr, sizeof(out), out) == 0; }},
      {"QueryFont", true, [&] { return Hook<PFN_DrvQueryFont>(26)(dh, 0, 1, nullptr) == nullptr; }},
      {"QueryFontTree", true, [&] { return Hook<PFN_DrvQueryFontTree>(27)(dh, 0, 1, 3, nullptr) == nullptr; }},
      {"QueryFontData", true,
       [&] { return Hook<PFN_DrvQueryFontData>(28)(dh, &font_, 3, 0, nullptr, nullptr, 0) == -1; }},
      {"LineTo", false,
       [&] { return !Hook<PFN_DrvLineTo>(31)(so, &clip_, &brush_, 0, 0, 5, 5, &rect_, 0x0D0D); }},
      {"SendPage", true, [&] { return !Hook<PFN_DrvSendPage>(32)(so); }},
      {"StartPage", false, [&] { return !Hook<PFN_DrvStartPage>(33)(so); }},
      {"EndDoc", false, [&] { return !Hook<PFN_DrvEndDoc>(34)(so, 0); }},
      {"StartDoc", false, [&] { return !Hook<PFN_DrvStartDoc>(35)(so, const_cast<LPWSTR>(u"doc"), 1); }},
      {"QueryAdvanceWidths", true,
       [&] { return !Hook<PFN_DrvQueryAdvanceWidths>(53)(dh, &font_, 0, &glyph, out, 1); }},
      {"StartBanding", true, [&] { return !Hook<PFN_DrvStartBanding>(57)(so, &point_); }},
      {"NextBand", true, [&] { return !Hook<PFN_DrvNextBand>(58)(so, &point_); }},
  };
  struct Bad {
    const char* what;
    ULONG magic;
    ULONG mode;
  } bads[] = {{"magic 0xCCCD", 0xCCCD, KLDRVMODE_JOURNAL}, {"magic 0", 0, KLDRVMODE_RASTER},
              {"DriverMode 2", KLPDEV_MAGIC, 2}};
  for (const Bad& bad : bads) {
    pdev_->dwMagic = bad.magic;
    pdev_->dwDriverMode = bad.mode;
    for (const HookCall& c : calls) {
      // A valid PDEV is a valid PDEV to the hooks that do not look at the mode.
      if (bad.magic == KLPDEV_MAGIC && c.magicOnly) continue;
      SetLastError(0);
      EXPECT_TRUE(c.failed()) << c.name << ", " << bad.what;
      EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER)) << c.name << ", " << bad.what;
    }
    EXPECT_TRUE(StubLog().empty()) << bad.what << ": " << StubLog().front();
  }
  // No surface at all, and a surface without a PDEV.
  SURFOBJ orphan{};
  for (SURFOBJ* s : {static_cast<SURFOBJ*>(nullptr), &orphan}) {
    SetLastError(0);
    EXPECT_FALSE(Hook<PFN_DrvStartPage>(33)(s));
    EXPECT_FALSE(Hook<PFN_DrvLineTo>(31)(s, &clip_, &brush_, 0, 0, 5, 5, &rect_, 0x0D0D));
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(DispatchTest, DrawingHooksReachTheSlotsOfTheMode) {
  auto lineTo = Hook<PFN_DrvLineTo>(31);
  EXPECT_TRUE(lineTo(&device_, &clip_, &brush_, 0, 0, 5, 5, &rect_, 0x0D0D));
  EXPECT_TRUE(Hook<PFN_DrvRealizeBrush>(12)(&brush_, &device_, &bitmap_, nullptr, nullptr, 0));
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"LineTo", "RealizeBrush"}));

  // Raster mode takes the image-page record: clear the journal one to tell them apart.
  PDEV* raster = MakePDEV(KLDRVMODE_RASTER);
  memset(&raster->journal, 0, sizeof(raster->journal));
  SURFOBJ rs{};
  rs.iType = STYPE_DEVICE;
  rs.dhpdev = reinterpret_cast<DHPDEV>(raster);
  ClearStubLog();
  EXPECT_TRUE(lineTo(&rs, &clip_, &brush_, 0, 0, 5, 5, &rect_, 0x0D0D));
  EXPECT_EQ(StubLog(), std::vector<std::string>{"LineTo"});
}

TEST_F(DispatchTest, CopyBitsOnlyBetweenDeviceAndBitmap) {
  auto copyBits = Hook<PFN_DrvCopyBits>(19);
  SURFOBJ otherBitmap = bitmap_, otherDevice = device_;
  // A bitmap of no PDEV: the device surface's PDEV is the one taken.
  otherBitmap.dhpdev = nullptr;
  struct CopyCase {
    SURFOBJ* dst;
    SURFOBJ* src;
    bool ok;
  } cases[] = {{&device_, &otherBitmap, true},  {&otherBitmap, &device_, true}, {&bitmap_, &otherBitmap, false},
               {&device_, &otherDevice, false}, {&device_, nullptr, false},     {nullptr, &bitmap_, false}};
  for (const CopyCase& c : cases) {
    ClearStubLog();
    SetLastError(0);
    EXPECT_EQ(copyBits(c.dst, c.src, &clip_, nullptr, &rect_, &point_), c.ok ? TRUE : FALSE);
    if (c.ok) {
      EXPECT_EQ(StubLog(), std::vector<std::string>{"CopyBits"});
    } else {
      EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
      EXPECT_TRUE(StubLog().empty());
    }
  }
}

TEST_F(DispatchTest, TextOutChecksItsObjectsAndDeviceFonts) {
  auto textOut = Hook<PFN_DrvTextOut>(23);
  auto call = [&](STROBJ* s, FONTOBJ* f, CLIPOBJ* c) {
    ClearStubLog();
    SetLastError(0);
    BOOL r = textOut(&device_, s, f, c, nullptr, nullptr, &brush_, &brush_, &point_, 0x0D0D);
    EXPECT_EQ(r ? 0u : EngGetLastError(), r ? 0u : static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(StubLog().size(), r ? 1u : 0u);
    return r;
  };
  EXPECT_FALSE(call(nullptr, &font_, &clip_));
  EXPECT_FALSE(call(&str_, nullptr, &clip_));
  EXPECT_FALSE(call(&str_, &font_, nullptr));
  font_.flFontType = FO_TYPE_TRUETYPE;
  EXPECT_TRUE(call(&str_, &font_, &clip_));
  // A device font outside device-font mode, then beyond the device-font count.
  font_.flFontType = FO_TYPE_DEVICE;
  font_.iFace = 1;
  EXPECT_FALSE(call(&str_, &font_, &clip_));
  pdev_->dwDriverMode |= KLDRVMODE_DEVICE_FONT;
  pdev_->geo.ulDeviceFonts = 2;
  EXPECT_TRUE(call(&str_, &font_, &clip_));
  font_.iFace = 2;
  EXPECT_TRUE(call(&str_, &font_, &clip_));
  font_.iFace = 3;
  EXPECT_FALSE(call(&str_, &font_, &clip_));
  font_.iFace = 0;  // device fonts are numbered from 1
  EXPECT_FALSE(call(&str_, &font_, &clip_));
}

TEST_F(DispatchTest, BandingAndDitheringBelongToTheRasterPlugIn) {
  auto startBanding = Hook<PFN_DrvStartBanding>(57);
  auto nextBand = Hook<PFN_DrvNextBand>(58);
  auto dither = Hook<PFN_DrvDitherColor>(13);
  ULONG out[12] = {};
  // Journal mode: banding uses the image-page record whatever the mode; a record
  // without those slots fails instead of calling nowhere.
  memset(&pdev_->imagePage, 0, sizeof(pdev_->imagePage));
  SetLastError(0);
  EXPECT_FALSE(startBanding(&device_, &point_));
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  SetLastError(1234);
  EXPECT_EQ(dither(reinterpret_cast<DHPDEV>(pdev_), 1, 0x808080, out), 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_TRUE(StubLog().empty());

  PDEV* raster = MakePDEV(KLDRVMODE_RASTER);
  SURFOBJ rs{};
  rs.iType = STYPE_BITMAP;
  rs.dhpdev = reinterpret_cast<DHPDEV>(raster);
  ClearStubLog();
  POINTL origin{5, 5};
  EXPECT_TRUE(startBanding(&rs, &origin));
  EXPECT_TRUE(nextBand(&rs, &origin));
  EXPECT_EQ(origin.x, -1);
  EXPECT_EQ(dither(reinterpret_cast<DHPDEV>(raster), 1, 0x808080, out), 1u);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"StartBanding", "NextBand", "DitherColor"}));
  // An invalid PDEV dithers nothing and sets no error.
  raster->dwMagic = 0;
  SetLastError(1234);
  EXPECT_EQ(dither(reinterpret_cast<DHPDEV>(raster), 1, 0x808080, out), 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(Hook<PFN_DrvGetGlyphMode>(37)(nullptr, nullptr), 1u);
}

}  // namespace
