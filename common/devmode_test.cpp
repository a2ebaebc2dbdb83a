// Tests of devmode validation against the built sample model: the default stays as
// it is, a table of bad devmodes and what each field becomes, the single
// validators' edge cases, and a seeded property test (every field in range,
// validation idempotent).
#include "devmode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "devmode_test.h"
#include "klseed.h"

namespace {

class ValidateTest : public kltest::SamplePrinterTest {
 protected:
  void SetUp() override {
    SamplePrinterTest::SetUp();
    if (HasFatalFailure()) return;
    BuildFormBase();
  }
  void Validate(PrivateDevmode* dm, const KLDeviceProperty* prop = nullptr) {
    KLValidateDevMode(module_, lp_, dm, prop ? prop : &prop_, printer_, fb_, pt_);
  }
  // A monochrome devmode: AdjustDevmode then leaves resolution and colour fields alone.
  PrivateDevmode Mono() {
    PrivateDevmode d = def_;
    d.dm.dmColor = 1;
    return d;
  }
};

TEST_F(ValidateTest, TheModelDefaultIsValid) {
  PrivateDevmode d = def_;
  Validate(&d);
  EXPECT_EQ(std::memcmp(&d, &def_, sizeof d), 0);
}

TEST_F(ValidateTest, NothingChangesWithoutTheModelDefault) {
  PrivateDevmode d = def_;
  d.dm.dmCopies = 5000;
  d.priv.wDestination = 9;
  PrivateDevmode before = d;
  KLValidateDevMode(nullptr, lp_, &d, &prop_, printer_, fb_, pt_);
  EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
}

// One bad devmode: how it is made from the default, and what validation makes of it.
struct BadCase {
  const char* name;
  bool mono;
  std::function<void(PrivateDevmode&)> make;
  std::function<void(const PrivateDevmode&, const PrivateDevmode& def)> check;
};

TEST_F(ValidateTest, BadDevmodesAndWhatEachFieldBecomes) {
  const WORD A4 = DMPAPER_A4, A3 = DMPAPER_A3;
  const BadCase cases[] = {
      {"copies valid but DM_COPIES clear", false,
       [](PrivateDevmode& d) { d.dm.dmCopies = 5; d.dm.dmFields &= ~DM_COPIES; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) { EXPECT_EQ(d.dm.dmCopies, def.dm.dmCopies); }},
      {"copies above the model maximum", false, [](PrivateDevmode& d) { d.dm.dmCopies = 1000; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmCopies, 1); }},
      {"copies at the model maximum", false, [](PrivateDevmode& d) { d.dm.dmCopies = 999; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmCopies, 999); }},
      {"orientation, colour, collate, scale out of range", false,
       [](PrivateDevmode& d) { d.dm.dmOrientation = 3; d.dm.dmColor = 0; d.dm.dmCollate = 2; d.dm.dmScale = 49; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         EXPECT_EQ(d.dm.dmOrientation, def.dm.dmOrientation);
         EXPECT_EQ(d.dm.dmColor, def.dm.dmColor);
         EXPECT_EQ(d.dm.dmCollate, def.dm.dmCollate);
         EXPECT_EQ(d.dm.dmScale, def.dm.dmScale);
       }},
      {"unknown source", false, [](PrivateDevmode& d) { d.dm.dmDefaultSource = 999; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmDefaultSource, 258); }},
      {"option-unit source without the unit", false, [](PrivateDevmode& d) { d.dm.dmDefaultSource = 259; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmDefaultSource, 258); }},
      {"auto select with four model sources", false, [](PrivateDevmode& d) { d.dm.dmDefaultSource = 263; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmDefaultSource, 263); }},
      {"unknown destination", false, [](PrivateDevmode& d) { d.priv.wDestination = 305; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wDestination, 300); }},
      {"free size unit 7, too narrow and too long", false,
       [](PrivateDevmode& d) { d.priv.wFreeUnit = 7; d.priv.wFreeWidth = 10; d.priv.wFreeLength = 65000; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wFreeUnit, 1);
         EXPECT_EQ(d.priv.wFreeWidth, 900);    // (2126 x 254 + 300) / 600
         EXPECT_EQ(d.priv.wFreeLength, 9000);  // (21260 x 254 + 300) / 600
       }},
      {"free size in 0.01 inch", false,
       [](PrivateDevmode& d) { d.priv.wFreeUnit = 0; d.priv.wFreeWidth = 100; d.priv.wFreeLength = 2000; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wFreeWidth, 354);  // (2126 x 100 + 300) / 600
         EXPECT_EQ(d.priv.wFreeLength, 2000);
       }},
      {"unknown paper", false, [](PrivateDevmode& d) { d.dm.dmPaperSize = 999; d.dm.dmFields &= ~DM_FORMNAME; },
       [A4](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.dm.dmPaperSize, A4); }},
      {"form name decides the paper", false,
       [](PrivateDevmode& d) {
         std::memset(d.dm.dmFormName, 0, sizeof d.dm.dmFormName);
         std::memcpy(d.dm.dmFormName, u"A3", 6);
         d.dm.dmPaperWidth = 1;
       },
       [A3](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.dm.dmPaperSize, A3);
         EXPECT_EQ(d.dm.dmPaperWidth, 2970);
         EXPECT_EQ(d.dm.dmPaperLength, 4200);
       }},
      {"unknown form name", false,
       [](PrivateDevmode& d) {
         for (WCHAR& c : d.dm.dmFormName) c = u'Z';  // not even terminated
         d.dm.dmPaperSize = DMPAPER_A3;
       },
       [A4](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.dm.dmPaperSize, A4);
         EXPECT_EQ(d.dm.dmFormName[0], u'A');
       }},
      {"paper type and kind unknown", false, [](PrivateDevmode& d) { d.priv.wPaperType = 9; d.priv.wPaperKind = 99; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         EXPECT_EQ(d.priv.wPaperType, def.priv.wPaperType);
         EXPECT_EQ(d.priv.wPaperKind, def.priv.wPaperKind);
       }},
      {"manual and quality out of range", false, [](PrivateDevmode& d) { d.priv.wManual = 2; d.priv.wQuality = 5; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         EXPECT_EQ(d.priv.wManual, def.priv.wManual);
         EXPECT_EQ(d.priv.wQuality, def.priv.wQuality);
       }},
      {"300 dpi is a model resolution", true, [](PrivateDevmode& d) { d.priv.wXResolution = 300; d.priv.wYResolution = 7; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wXResolution, 300);
         EXPECT_EQ(d.priv.wYResolution, 300);
         EXPECT_EQ(d.priv.Manual.wXResolution, 300);
       }},
      {"450 dpi is not", true, [](PrivateDevmode& d) { d.priv.wXResolution = 450; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wXResolution, 600);
         EXPECT_EQ(d.priv.wYResolution, 600);
       }},
      {"panel values outside the ranges", false, [](PrivateDevmode& d) { d.priv.sPanel1 = 51; d.priv.sPanel2 = -50; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         EXPECT_EQ(d.priv.sPanel1, def.priv.sPanel1);
         EXPECT_EQ(d.priv.sPanel2, -50);
       }},
      {"free zoom 40/70 (mean 55) stays", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO; d.priv.wZoomX = 40; d.priv.wZoomY = 70; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wZoomX, 40);
         EXPECT_EQ(d.priv.wZoomY, 70);
       }},
      {"free zoom 30/50 (mean 40) becomes 50/50", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO; d.priv.wZoomX = 30; d.priv.wZoomY = 50; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wZoomX, 50);
         EXPECT_EQ(d.priv.wZoomY, 50);
       }},
      {"free zoom 300/150 becomes 200/200", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO; d.priv.wZoomX = 300; d.priv.wZoomY = 150; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wZoomX, 200); }},
      {"fixed zoom of A4 onto A3", false,
       [](PrivateDevmode& d) {
         d.priv.wLayout |= KLLAYOUT_ZOOM;
         d.priv.wZoomTarget = DMPAPER_A4;
         d.dm.dmPaperSize = DMPAPER_A3;
         d.dm.dmFields &= ~DM_FORMNAME;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wZoomX, 70);
         EXPECT_EQ(d.priv.wZoomY, 70);
       }},
      {"zoom onto a form outside the model's range", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO; d.priv.wZoomTarget = DMPAPER_CSHEET; },
       [A4](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wLayout & (KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO), 0);
         EXPECT_EQ(d.priv.wZoomTarget, A4);
         EXPECT_EQ(d.priv.wZoomX, 100);
       }},
      {"zoom off resets ratio and target", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_FREE_RATIO; d.priv.wZoomX = 150; d.priv.wZoomTarget = 3; },
       [A4](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wLayout & KLLAYOUT_FREE_RATIO, 0);
         EXPECT_EQ(d.priv.wZoomX, 100);
         EXPECT_EQ(d.priv.wZoomTarget, A4);
       }},
      {"long-edge duplex with a bad edge and margin", false,
       [](PrivateDevmode& d) { d.dm.dmDuplex = 2; d.priv.wBindEdge = 5; d.priv.wBindMargin1 = 301; d.priv.wBindMargin2 = 300; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_NE(d.priv.wLayout & KLLAYOUT_DUPLEX, 0);
         EXPECT_EQ(d.priv.wBindEdge, 0);  // portrait
         EXPECT_EQ(d.priv.wBindMargin1, 0);
         EXPECT_EQ(d.priv.wBindMargin2, 300);
       }},
      {"landscape duplex with a bad edge", false,
       [](PrivateDevmode& d) { d.dm.dmOrientation = 2; d.dm.dmDuplex = 3; d.priv.wBindEdge = 9; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wBindEdge, 1); }},
      {"duplex value 7", false,
       [](PrivateDevmode& d) { d.dm.dmDuplex = 7; d.priv.wLayout |= KLLAYOUT_DUPLEX | KLLAYOUT_DUPLEX_AUX; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.dm.dmDuplex, 1);
         EXPECT_EQ(d.priv.wLayout & (KLLAYOUT_DUPLEX | KLLAYOUT_DUPLEX_AUX), 0);
       }},
      {"duplex without DM_DUPLEX", false,
       [](PrivateDevmode& d) { d.dm.dmDuplex = 2; d.dm.dmFields &= ~DM_DUPLEX; d.priv.wLayout |= KLLAYOUT_DUPLEX; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.dm.dmDuplex, 1);
         EXPECT_EQ(d.priv.wLayout & KLLAYOUT_DUPLEX, 0);
       }},
      {"4-up with order 5", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_MERGE; d.priv.wMergeKind = 3; d.priv.wMergeOrder = 5; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_NE(d.priv.wLayout & KLLAYOUT_MERGE, 0);
         EXPECT_EQ(d.priv.wMergeOrder, 0);
       }},
      {"2-up kind 2 without duplex", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_MERGE | KLLAYOUT_MERGE_FRAME; d.priv.wMergeKind = 2; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wLayout & (KLLAYOUT_MERGE | KLLAYOUT_MERGE_FRAME), 0);
       }},
      {"2-up portrait order 6", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_MERGE; d.priv.wMergeKind = 1; d.priv.wMergeOrder = 6; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wMergeOrder, 4); }},
      {"2-up landscape order 5", false,
       [](PrivateDevmode& d) { d.dm.dmOrientation = 2; d.priv.wLayout |= KLLAYOUT_MERGE; d.priv.wMergeKind = 1; d.priv.wMergeOrder = 5; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wMergeOrder, 6); }},
      {"2-up duplex portrait order 9", false,
       [](PrivateDevmode& d) {
         d.dm.dmDuplex = 2; d.priv.wLayout |= KLLAYOUT_MERGE; d.priv.wMergeKind = 2; d.priv.wMergeOrder = 9;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wMergeOrder, 4);
         EXPECT_EQ(d.priv.wMergeSubOrder, 1);
       }},
      {"2-up duplex landscape order 6 sub-order 1", false,
       [](PrivateDevmode& d) {
         d.dm.dmOrientation = 2; d.dm.dmDuplex = 2; d.priv.wLayout |= KLLAYOUT_MERGE; d.priv.wMergeKind = 2;
         d.priv.wMergeOrder = 6; d.priv.wMergeSubOrder = 1;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wMergeSubOrder, 2); }},
      {"merge frame without merge", false, [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_MERGE_FRAME; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wLayout & KLLAYOUT_MERGE_FRAME, 0); }},
      {"bit 11 excludes the first-page stamp", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST | KLLAYOUT_REVERSE_ORDER; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_NE(d.priv.wLayout & KLLAYOUT_STAMP, 0);
         EXPECT_EQ(d.priv.wLayout & KLLAYOUT_STAMP_FIRST, 0);
       }},
      {"form mode 9", false, [](PrivateDevmode& d) { d.priv.wFormMode = 9; },
       [](const PrivateDevmode& d, const PrivateDevmode& def) { EXPECT_EQ(d.priv.wFormMode, def.priv.wFormMode); }},
      {"form registration with sub-mode 5", false,
       [](PrivateDevmode& d) { d.priv.wFormMode = 2; d.priv.wFormSubMode = 5; d.priv.wFontFlags = 0; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wFormMode, 2);
         EXPECT_EQ(d.priv.wFormSubMode, 0);
         EXPECT_EQ(d.priv.wFontFlags, KLFONT_BIT1);
       }},
      {"stamp position 7 and other stamp values out of range", false,
       [](PrivateDevmode& d) {
         StampMark& s = d.priv.Stamp;
         d.priv.wLayout |= KLLAYOUT_STAMP;
         s.wPosition = 7; s.dwColor = 0x1000000; s.sAngle = 181; s.wDensity = 101; s.wSize = 101;
         s.sXOffset = 51; s.sYOffset = -50;
       },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         const StampMark& s = d.priv.Stamp;
         const StampMark& ds = def.priv.Stamp;
         EXPECT_EQ(s.wPosition, ds.wPosition);
         EXPECT_EQ(+s.dwColor, +ds.dwColor);
         EXPECT_EQ(s.sAngle, ds.sAngle);
         EXPECT_EQ(s.wDensity, ds.wDensity);
         EXPECT_EQ(s.wSize, ds.wSize);
         EXPECT_EQ(s.sXOffset, ds.sXOffset);
         EXPECT_EQ(s.sYOffset, -50);
       }},
      {"text stamp in an unknown font", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST; d.priv.Stamp.wFontId = 40; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wLayout & (KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST), 0);
       }},
      {"bitmap stamp with an empty path", false,
       [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_STAMP; d.priv.Stamp.wKind = 0; d.priv.Stamp.szText[0] = 0; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wLayout & KLLAYOUT_STAMP, 0); }},
      {"stamp kind 5 and an unterminated text", false,
       [](PrivateDevmode& d) {
         d.priv.wLayout |= KLLAYOUT_STAMP;
         d.priv.Stamp.wKind = 5;
         std::memset(d.priv.Stamp.szText, 'x', sizeof d.priv.Stamp.szText);
       },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         EXPECT_EQ(d.priv.Stamp.wKind, def.priv.Stamp.wKind);
         EXPECT_EQ(d.priv.Stamp.szText[259], 0);
         EXPECT_EQ(std::strlen(d.priv.Stamp.szText), 259u);
       }},
      {"first-page stamp without a stamp", false, [](PrivateDevmode& d) { d.priv.wLayout |= KLLAYOUT_STAMP_FIRST; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wLayout & KLLAYOUT_STAMP_FIRST, 0); }},
      {"manual setting values out of range", true,
       [](PrivateDevmode& d) {
         ManualSetting& m = d.priv.Manual;
         m.wColorMode = 1; m.wValueA = 0; m.wValueB = 6; m.wAdjustKind = 3; m.wHalftoneMode = 9; m.wVariant = 3;
         m.wFlags = 0;
         m.CMInfos[1].sAdjust[2] = 26; m.CMInfos[2].sScreen = 3;
       },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         const ManualSetting& m = d.priv.Manual;
         const ManualSetting& dm = def.priv.Manual;
         EXPECT_EQ(m.wColorMode, dm.wColorMode);
         EXPECT_EQ(m.wValueA, dm.wValueA);
         EXPECT_EQ(m.wValueB, dm.wValueB);
         EXPECT_EQ(m.wAdjustKind, dm.wAdjustKind);
         EXPECT_EQ(m.wHalftoneMode, dm.wHalftoneMode);
         EXPECT_EQ(m.wVariant, 0);
         EXPECT_EQ(m.wFlags, KLMS_ALWAYS);
         EXPECT_EQ(m.CMInfos[1].sAdjust[2], dm.CMInfos[1].sAdjust[2]);
         EXPECT_EQ(m.CMInfos[2].sScreen, dm.CMInfos[2].sScreen);
         EXPECT_EQ(m.wColor, 1);
       }},
      {"automatic correction zeroes the adjustments", true,
       [](PrivateDevmode& d) {
         ManualSetting& m = d.priv.Manual;
         m.wAdjustKind = 2; m.wHalftoneMode = 0; m.wEnhanceKind = 7;
         m.CMInfos[0].sAdjust[0] = 10;
       },
       [](const PrivateDevmode& d, const PrivateDevmode& def) {
         const ManualSetting& m = d.priv.Manual;
         EXPECT_EQ(m.wHalftoneMode, 4);
         EXPECT_EQ(m.wEnhanceKind, def.priv.Manual.wEnhanceKind);
         EXPECT_EQ(m.CMInfos[0].sAdjust[0], 0);
         EXPECT_EQ(m.CMInfos[0].sIntent, 4);
         EXPECT_EQ(m.CMInfos[2].sIntent, 3);
       }},
      {"fixed intent", true, [](PrivateDevmode& d) { d.priv.Manual.wAdjustKind = 4; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         const ManualSetting& m = d.priv.Manual;
         EXPECT_EQ(m.wHalftoneMode, 1);
         for (const CMInfo& c : m.CMInfos) { EXPECT_EQ(c.sIntent, 4); }
       }},
      {"halftone mode 3 gives intents 4, 3, 3", true,
       [](PrivateDevmode& d) { d.priv.Manual.wHalftoneMode = 3; d.priv.Manual.CMInfos[0].sAdjust[5] = -25; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         const ManualSetting& m = d.priv.Manual;
         EXPECT_EQ(m.CMInfos[0].sIntent, 4);
         EXPECT_EQ(m.CMInfos[1].sIntent, 3);
         EXPECT_EQ(m.CMInfos[2].sIntent, 3);
         EXPECT_EQ(m.CMInfos[0].sAdjust[5], -25);  // kind 1 keeps the adjustments
       }},
      {"print mode 0 switches merge, stamps, centring and forms off", true,
       [](PrivateDevmode& d) {
         d.priv.Manual.wColorMode = 0;
         d.priv.wLayout |= KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST | KLLAYOUT_CENTER_ZOOM | KLLAYOUT_MERGE;
         d.priv.wFormMode = 1;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wPrintMode, 0);
         EXPECT_EQ(d.priv.wLayout & (KLLAYOUT_MERGE | KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST | KLLAYOUT_CENTER_ZOOM), 0);
         EXPECT_EQ(d.priv.wFormMode, 0);
       }},
      {"print mode 0 ends form registration and gives the glyph cache back", true,
       [](PrivateDevmode& d) { d.priv.Manual.wColorMode = 0; d.priv.wFormMode = 2; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wFormMode, 0);
         EXPECT_NE(d.priv.wFontFlags & KLFONT_GLYPH_CACHE, 0);
       }},
      {"manual colour mode 0", false,
       [](PrivateDevmode& d) { d.priv.wManual = 1; d.priv.Manual.wColorMode = 0; d.priv.wColorVariant = 5; },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wPrintMode, 0);
         EXPECT_EQ(d.priv.wColorProcess, 21);
         EXPECT_EQ(d.priv.wColorVariant, 0);
       }},
      {"manual colour mode 3", false, [](PrivateDevmode& d) { d.priv.wManual = 1; d.priv.Manual.wColorMode = 3; },
       [](const PrivateDevmode& d, const PrivateDevmode&) { EXPECT_EQ(d.priv.wPrintMode, 3); }},
      {"manual colour, host variant 1 ends the overlay", false,
       [](PrivateDevmode& d) {
         d.priv.wManual = 1; d.priv.wJobFlags |= KLJOB_HOST_VARIANT; d.priv.Manual.wVariant = 1;
         d.priv.wColorVariant = 4; d.priv.wFormMode = 1; d.priv.wColorProcess = 0;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wPrintMode, 2);
         EXPECT_EQ(d.priv.wColorProcess, 30);
         EXPECT_EQ(d.priv.wColorVariant, 0);
         EXPECT_EQ(d.priv.wFormMode, 0);
       }},
      {"manual colour, host variant 2 keeps both", false,
       [](PrivateDevmode& d) {
         d.priv.wManual = 1; d.priv.wJobFlags |= KLJOB_HOST_VARIANT; d.priv.Manual.wVariant = 2;
         d.priv.wColorVariant = 4; d.priv.wFormMode = 1;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         EXPECT_EQ(d.priv.wColorVariant, 4);
         EXPECT_EQ(d.priv.wFormMode, 1);
       }},
      {"automatic colour at quality 0 on coated paper", false,
       [](PrivateDevmode& d) {
         d.priv.wQuality = 0; d.priv.wPaperType = 4; d.priv.Manual.wVariant = 0; d.priv.Manual.wHalftoneMode = 0;
         for (CMInfo& c : d.priv.Manual.CMInfos) c.sScreen = 2;
       },
       [](const PrivateDevmode& d, const PrivateDevmode&) {
         const DevmodePrivate& p = d.priv;
         EXPECT_EQ(p.wXResolution, 300);
         EXPECT_EQ(p.wYResolution, 300);
         EXPECT_EQ(p.Manual.wXResolution, 300);
         EXPECT_EQ(p.Manual.wVariant, 1);
         EXPECT_EQ(p.Manual.wHalftoneMode, 4);
         EXPECT_EQ(p.Manual.CMInfos[2].sIntent, 3);
         for (const CMInfo& c : p.Manual.CMInfos) { EXPECT_EQ(c.sScreen, 1); }
       }},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateDevmode d = c.mono ? Mono() : def_;
    c.make(d);
    Validate(&d);
    c.check(d, def_);
  }
}

// The model's own paper "Banner" (paper id 515) sits at the spooler position the
// model added it at: the form name leads to that form number, not to the paper id.
TEST_F(ValidateTest, AModelPaperNameGivesTheFormLinkedToThatPaper) {
  WORD banner = 0;
  for (UINT i = 0; i < fb_->wCount; i++)
    if (fb_->Entries[i].wModelPaper == 515) banner = fb_->Entries[i].wFormNumber;
  ASSERT_NE(banner, 0);
  ASSERT_NE(banner, 515);
  PrivateDevmode d = def_;
  std::memset(d.dm.dmFormName, 0, sizeof d.dm.dmFormName);
  std::memcpy(d.dm.dmFormName, u"Banner", 12);
  Validate(&d);
  EXPECT_EQ(d.dm.dmPaperSize, banner);
  EXPECT_EQ(d.dm.dmPaperWidth, 2100);
  EXPECT_EQ(d.dm.dmPaperLength, 9000);
}

TEST_F(ValidateTest, InstalledOptionsWidenSourcesAndFonts) {
  KLDeviceProperty prop = prop_;
  prop.wUnitCount = 1;
  prop.wUnitIds[0] = 352;
  prop.wOptSourceCount = 2;
  prop.wOptSourceIds[0] = 259;
  prop.wOptSourceIds[1] = 260;
  prop.wFontOptionCount = 1;
  prop.wFontOptionIds[0] = 1201;  // the barcode font card: font 40
  PrivateDevmode d = def_;
  d.dm.dmDefaultSource = 260;
  d.priv.wLayout |= KLLAYOUT_STAMP;
  d.priv.Stamp.wFontId = 40;
  Validate(&d, &prop);
  EXPECT_EQ(d.dm.dmDefaultSource, 260);
  EXPECT_NE(d.priv.wLayout & KLLAYOUT_STAMP, 0);
  // Without a unit the listed sources do not count.
  prop.wUnitCount = 0;
  EXPECT_FALSE(SupportSource(lp_, 260, &prop));
  // A count above what the block holds is read as the block's maximum.
  prop.wFontOptionCount = 60000;
  EXPECT_TRUE(ValidateFontId(module_, lp_, 40, &prop));
  EXPECT_FALSE(ValidateFontId(module_, lp_, 77, &prop));
}

// A damaged default (resource 523) with an out-of-range halftone mode: the mode
// indexes the intents table, so it must end inside it all the same.
TEST_F(ValidateTest, ADamagedDefaultHalftoneModeStaysInsideTheIntentsTable) {
  for (WORD bad : {WORD{5}, WORD{9}, WORD{0xFFFF}}) {
    SCOPED_TRACE(bad);
    PrivateDevmode def = def_;
    def.priv.Manual.wHalftoneMode = bad;
    PrivateDevmode d = def_;
    d.priv.Manual.wAdjustKind = 1;
    d.priv.Manual.wHalftoneMode = bad;
    ValidateManualSetting(lp_, &d, &def);
    EXPECT_EQ(d.priv.Manual.wHalftoneMode, 0);
    for (const CMInfo& c : d.priv.Manual.CMInfos) { EXPECT_EQ(c.sIntent, 2); }
  }
}

TEST_F(ValidateTest, WithoutADuplexUnitDuplexIsSwitchedOff) {
  KLDeviceProperty prop = prop_;
  prop.bFlags = 0;
  PrivateDevmode d = def_;
  d.dm.dmDuplex = 2;
  Validate(&d, &prop);
  EXPECT_EQ(d.dm.dmFields & DM_DUPLEX, 0u);
  EXPECT_EQ(d.dm.dmDuplex, 1);
}

TEST_F(ValidateTest, TheFreeSizeGoesIntoTheUserDefinedEntry) {
  PrivateDevmode d = def_;
  d.priv.wFreeUnit = 0;  // 0.01 inch
  d.priv.wFreeWidth = 500;
  d.priv.wFreeLength = 1100;
  d.dm.dmPaperSize = KLFORM_USER;
  d.dm.dmFields &= ~DM_FORMNAME;
  Validate(&d);
  const FormEntry& user = fb_->Entries[fb_->wCount - 1];
  EXPECT_EQ(user.lWidth, 1270);  // 5.00 in
  EXPECT_EQ(user.lLength, 2794);
  EXPECT_EQ(user.rcImageArea.right, 1220);
  EXPECT_EQ(d.dm.dmPaperSize, KLFORM_USER);
  EXPECT_EQ(d.dm.dmPaperWidth, 1270);
  EXPECT_EQ(d.dm.dmPaperLength, 2794);
}

// Random devmodes: after validation every field is in its range, and a second
// validation changes nothing (devmode and FormBase).
TEST_F(ValidateTest, SeededRandomDevmodesEndInRangeAndStayThere) {
  KL_TEST_SEED_SCOPE(seed, 20240611);
  std::mt19937 rng(seed);
  // Mostly values near the valid ranges, sometimes anything.
  auto word = [&](int lo, int hi) -> WORD {
    std::uniform_int_distribution<int> pick(0, 9);
    if (pick(rng) == 0) return static_cast<WORD>(rng());
    return static_cast<WORD>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  static const char16_t* const kNames[] = {u"A4", u"A3", u"Letter", u"Banner", u"Tabloid", u"garbage"};
  for (int iter = 0; iter < 400; iter++) {
    SCOPED_TRACE(iter);
    PrivateDevmode d = def_;
    DEVMODEW& dm = d.dm;
    DevmodePrivate& p = d.priv;
    dm.dmFields = static_cast<DWORD>(rng());
    dm.dmOrientation = static_cast<short>(word(0, 3));
    dm.dmPaperSize = static_cast<short>(word(0, 260));
    dm.dmCopies = static_cast<short>(word(0, 1001));
    dm.dmDefaultSource = static_cast<short>(word(256, 270));
    dm.dmColor = static_cast<short>(word(0, 3));
    dm.dmDuplex = static_cast<short>(word(0, 4));
    dm.dmCollate = static_cast<short>(word(0, 2));
    dm.dmScale = static_cast<short>(word(40, 210));
    std::memset(dm.dmFormName, 0, sizeof dm.dmFormName);
    const char16_t* n = kNames[rng() % 6];
    std::memcpy(dm.dmFormName, n, std::char_traits<char16_t>::length(n) * 2);
    p.wManual = word(0, 2);
    p.wQuality = word(0, 2);
    p.wXResolution = word(250, 650);
    p.wYResolution = word(250, 650);
    p.wPaperType = word(0, 6);
    p.wLayout = static_cast<WORD>(rng());
    p.wDestination = word(299, 302);
    p.wFreeUnit = word(0, 2);
    p.wFreeWidth = word(0, 10000);
    p.wFreeLength = word(0, 10000);
    p.wZoomX = word(20, 250);
    p.wZoomY = word(20, 250);
    p.wZoomTarget = word(0, 260);
    p.wMergeKind = word(0, 4);
    p.wMergeOrder = word(0, 7);
    p.wMergeSubOrder = word(0, 4);
    p.wBindEdge = word(0, 3);
    p.wBindMargin1 = word(0, 400);
    p.wBindMargin2 = word(0, 400);
    p.sPanel1 = static_cast<SHORT>(word(0, 120) - 60);
    p.sPanel2 = static_cast<SHORT>(word(0, 120) - 60);
    p.wFontFlags = static_cast<WORD>(rng());
    p.wJobFlags = static_cast<WORD>(rng());
    p.wFormMode = word(0, 4);
    p.wFormSubMode = word(0, 2);
    p.wPaperKind = word(0, 9);
    ManualSetting& m = p.Manual;
    m.wColorMode = word(0, 4);
    m.wValueA = word(0, 5);
    m.wValueB = word(0, 6);
    m.wHalftoneMode = word(0, 5);
    m.wAdjustKind = word(0, 5);
    m.wFlags = static_cast<WORD>(rng());
    m.wVariant = word(0, 3);
    m.wEnhanceKind = word(0, 3);
    for (CMInfo& c : m.CMInfos) {
      for (SHORT& a : c.sAdjust) a = static_cast<SHORT>(word(0, 60) - 30);
      c.sScreen = static_cast<SHORT>(word(0, 3));
      c.sIntent = static_cast<SHORT>(word(1, 5));
    }
    StampMark& s = p.Stamp;
    s.wKind = word(0, 2);
    s.wFontId = rng() % 2 ? (rng() % 2 ? 12 : 40) : word(0, 50);
    if (rng() % 8 == 0) s.szText[0] = 0;
    s.dwColor = rng() % 2 ? 0xFF : static_cast<DWORD>(rng());
    s.wDensity = word(0, 110);
    s.sAngle = static_cast<SHORT>(word(0, 400) - 200);
    s.wPosition = word(0, 6);
    s.wSize = word(0, 110);
    s.sXOffset = static_cast<SHORT>(word(0, 120) - 60);
    s.sYOffset = static_cast<SHORT>(word(0, 120) - 60);
    // Installed options: with or without the duplex unit, a paper feeder, the font card.
    KLDeviceProperty prop = prop_;
    prop.bFlags = static_cast<BYTE>(rng() % 2 ? KLDPF_DUPLEX : 0);
    if (rng() % 2) {
      prop.wUnitCount = 1;
      prop.wOptSourceCount = 2;
      prop.wOptSourceIds[0] = 259;
      prop.wOptSourceIds[1] = 260;
    }
    if (rng() % 2) {
      prop.wFontOptionCount = 1;
      prop.wFontOptionIds[0] = 1201;
    }

    Validate(&d, &prop);

    EXPECT_TRUE(dm.dmOrientation == 1 || dm.dmOrientation == 2);
    EXPECT_TRUE(dm.dmCopies >= 1 && dm.dmCopies <= 999);
    EXPECT_TRUE(dm.dmColor == 1 || dm.dmColor == 2);
    EXPECT_TRUE(dm.dmCollate == 0 || dm.dmCollate == 1);
    EXPECT_TRUE(dm.dmScale >= 50 && dm.dmScale <= 200);
    EXPECT_TRUE(SupportSource(lp_, static_cast<WORD>(dm.dmDefaultSource), &prop));
    EXPECT_TRUE(SupportDestination(lp_, p.wDestination));
    EXPECT_LE(p.wFreeUnit, 1);
    EXPECT_TRUE(SupportPaper(static_cast<WORD>(dm.dmPaperSize), fb_, 0)) << dm.dmPaperSize;
    const FormEntry* e = KLFindFormEntry(fb_, static_cast<WORD>(dm.dmPaperSize));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dm.dmPaperWidth, e->lWidth);
    EXPECT_EQ(std::memcmp(dm.dmFormName, e->szName, sizeof dm.dmFormName), 0);
    EXPECT_LE(p.wPaperType, 4);
    EXPECT_LE(p.wPaperKind, 7);
    EXPECT_LE(p.wManual, 1);
    EXPECT_LE(p.wQuality, 1);
    EXPECT_TRUE(p.wXResolution == 600 || p.wXResolution == 300);
    EXPECT_EQ(p.wYResolution, p.wXResolution);
    EXPECT_TRUE(p.wPrintMode == 0 || p.wPrintMode == 2 || p.wPrintMode == 3);
    EXPECT_TRUE(p.sPanel1 >= -50 && p.sPanel1 <= 50 && p.sPanel2 >= -50 && p.sPanel2 <= 50);
    if (p.wLayout & KLLAYOUT_ZOOM) {
      EXPECT_TRUE(SupportPaper(p.wZoomTarget, fb_, 1));
      if (p.wLayout & KLLAYOUT_FREE_RATIO) {
        int mean = (p.wZoomX + p.wZoomY) / 2;
        EXPECT_TRUE(mean >= 50 && mean <= 200) << p.wZoomX << "/" << p.wZoomY;
      }
    } else {
      EXPECT_EQ(p.wLayout & KLLAYOUT_FREE_RATIO, 0);
      EXPECT_EQ(p.wZoomTarget, static_cast<WORD>(dm.dmPaperSize));
      EXPECT_TRUE(p.wZoomX == 100 && p.wZoomY == 100);
    }
    EXPECT_TRUE(dm.dmDuplex >= 1 && dm.dmDuplex <= 3);
    if (!(prop.bFlags & KLDPF_DUPLEX)) { EXPECT_EQ(dm.dmDuplex, 1); }
    EXPECT_EQ((p.wLayout & KLLAYOUT_DUPLEX) != 0, dm.dmDuplex != 1);
    if (p.wLayout & KLLAYOUT_DUPLEX) {
      EXPECT_LE(p.wBindEdge, 2);
      EXPECT_LE(p.wBindMargin1, 300);
      EXPECT_LE(p.wBindMargin2, 300);
    }
    if (p.wLayout & KLLAYOUT_MERGE) {
      EXPECT_NE(m.wColorMode, 0);
      if (p.wMergeKind == 1 && dm.dmOrientation == 1) { EXPECT_TRUE(p.wMergeOrder == 4 || p.wMergeOrder == 5); }
      if (p.wMergeKind == 1 && dm.dmOrientation != 1) { EXPECT_EQ(p.wMergeOrder, 6); }
      if (p.wMergeKind == 3) { EXPECT_LE(p.wMergeOrder, 3); }
      if (p.wMergeKind == 2) { EXPECT_NE(p.wLayout & KLLAYOUT_DUPLEX, 0); }
      EXPECT_TRUE(p.wMergeKind >= 1 && p.wMergeKind <= 3);
    } else {
      EXPECT_EQ(p.wLayout & KLLAYOUT_MERGE_FRAME, 0);
    }
    EXPECT_FALSE((p.wLayout & KLLAYOUT_REVERSE_ORDER) && (p.wLayout & KLLAYOUT_STAMP_FIRST));
    EXPECT_LE(p.wFormMode, 3);
    if (p.wFormMode == 2) { EXPECT_LE(p.wFormSubMode, 1); }
    EXPECT_NE(p.wFontFlags & KLFONT_BIT1, 0);
    EXPECT_EQ((p.wFontFlags & KLFONT_GLYPH_CACHE) != 0, p.wFormMode != 2);
    if (p.wLayout & KLLAYOUT_STAMP) {
      EXPECT_LE(s.wKind, 1);
      if (s.wKind == 1) { EXPECT_TRUE(ValidateFontId(module_, lp_, s.wFontId, &prop)); }
      EXPECT_NE(s.szText[0], 0);
      EXPECT_LE(+s.dwColor, 0xFFFFFFu);
      EXPECT_LE(s.wDensity, 100);
      EXPECT_LE(s.wPosition, 4);
      EXPECT_TRUE(s.sAngle >= -180 && s.sAngle <= 180);
      EXPECT_LE(s.wSize, 100);
      EXPECT_TRUE(s.sXOffset >= -50 && s.sXOffset <= 50 && s.sYOffset >= -50 && s.sYOffset <= 50);
    } else {
      EXPECT_EQ(p.wLayout & KLLAYOUT_STAMP_FIRST, 0);
    }
    EXPECT_TRUE(m.wColorMode == 0 || m.wColorMode == 2 || m.wColorMode == 3);
    EXPECT_TRUE(m.wValueA >= 1 && m.wValueA <= 4 && m.wValueB >= 1 && m.wValueB <= 5);
    EXPECT_TRUE(m.wAdjustKind == 1 || m.wAdjustKind == 2 || m.wAdjustKind == 4);
    EXPECT_LE(m.wHalftoneMode, 4);
    EXPECT_LE(m.wVariant, 2);
    for (const CMInfo& c : m.CMInfos) {
      for (SHORT a : c.sAdjust) { EXPECT_TRUE(a >= -25 && a <= 25 && (m.wAdjustKind == 1 || a == 0)); }
      EXPECT_TRUE(c.sScreen == 1 || c.sScreen == 2);
      EXPECT_TRUE(c.sIntent >= 2 && c.sIntent <= 4);
    }
    EXPECT_EQ(m.wXResolution, p.wXResolution);
    EXPECT_EQ(m.wColor, static_cast<WORD>(dm.dmColor));
    EXPECT_NE(m.wFlags & KLMS_ALWAYS, 0);
    if (p.wPrintMode == 0) {
      EXPECT_EQ(p.wLayout & (KLLAYOUT_MERGE | KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST | KLLAYOUT_CENTER_ZOOM), 0);
      EXPECT_EQ(p.wFormMode, 0);
    }

    PrivateDevmode again = d;
    Validate(&again, &prop);
    EXPECT_EQ(std::memcmp(&again, &d, sizeof d), 0) << "validation is not idempotent";
    if (HasFailure()) break;  // one failing seed is enough to report
  }
}

}  // namespace
