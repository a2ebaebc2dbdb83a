// Tests of the device setup on the sample model: the worked examples of the page
// geometry and zoom as one table, DriverMode, sizes that would divide by zero,
// GDIINFO and DEVINFO against hand-computed values, and the paper mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "devmode_test.h"
#include "setup.h"

namespace {

// One entry of a test form table. modelPaper picks how the page size is found: with
// KLFORM_NO_PAPER it is computed from width and length, while a paper id takes the printable size
// from the paper table.
struct FormSpec {
  WORD form;
  WORD modelPaper;
  LONG width;   // 0.1 mm
  LONG length;
};

// A form table of the given entries (the last one need not be the user size here).
struct Forms {
  // Backing store of the table. The vector zero-fills it, so wCount starts at 0 and entry fields
  // that are not set below stay 0.
  std::vector<BYTE> bytes;
  explicit Forms(std::initializer_list<FormSpec> specs)
      : bytes(offsetof(FormBase, Entries) + specs.size() * sizeof(FormEntry)) {
    FormBase* fb = get();
    for (const FormSpec& s : specs) {
      // wCount serves as the write index and ends up as the number of entries, which relies on the
      // zeroed start.
      FormEntry& e = fb->Entries[fb->wCount++];
      e.wFormNumber = s.form;
      e.wModelPaper = s.modelPaper;
      e.lWidth = s.width;
      e.lLength = s.length;
    }
    fb->wCapacity = fb->wCount;
  }
  // The pointer goes into bytes, so it is good only while this Forms object lives.
  FormBase* get() { return reinterpret_cast<FormBase*>(bytes.data()); }
};

constexpr FormSpec kA4 = {9, KLFORM_NO_PAPER, 2100, 2970};
constexpr FormSpec kA3 = {8, KLFORM_NO_PAPER, 2970, 4200};

class SetupTest : public kltest::SampleModelTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function. The check keeps
  // ResetDevmode from copying a default devmode that may not have been loaded.
  void SetUp() override {
    SampleModelTest::SetUp();
    if (HasFatalFailure()) return;
    ResetDevmode();
  }
  // The model's default devmode as A4 portrait at 600 dpi, colour journal.
  void ResetDevmode() {
    // Starting from the whole default devmode drops whatever an earlier example changed, including
    // fields that are not named here.
    dm_ = def_;
    dm_.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm_.dm.dmPaperSize = 9;
    dm_.dm.dmScale = 100;
    dm_.dm.dmColor = DMCOLOR_COLOR;
    dm_.priv.wXResolution = dm_.priv.wYResolution = 600;
    dm_.priv.wLayout = 0;
    dm_.priv.wPrintMode = 3;
  }
  // Returns a zero-filled PDEV. The fixture owns it, and the next call frees it, so a pointer from
  // an earlier Fresh or Setup must not be used afterwards.
  PDEV* Fresh() {
    block_.reset(new BYTE[sizeof(PDEV)]());
    return reinterpret_cast<PDEV*>(block_.get());
  }
  // KLSetPDevice on a fresh PDEV with the test's devmode and forms.
  PDEV* Setup(Forms& forms, BOOL* ok = nullptr) {
    // The PDEV is returned even when KLSetPDevice fails. A test that expects failure passes ok and
    // checks it itself; without ok, a failure is reported here.
    PDEV* p = Fresh();
    BOOL r = KLSetPDevice(nullptr, p, lp_, &prop_, &dm_, forms.get(), pt_);
    if (ok)
      *ok = r;
    else
      EXPECT_TRUE(r);
    return p;
  }

  PrivateDevmode dm_ = {};
  std::unique_ptr<BYTE[]> block_;
};

// Each example computes one number from the devmode and compares it with the value worked out in
// its text. The lambdas run in the loop at the end, not where they are written, so each sees the
// freshly reset dm_ and changes it for itself.
TEST_F(SetupTest, WorkedExamples) {
  struct Example {
    const char* what;
    std::function<ULONG()> compute;
    ULONG expected;
  };
  const Example examples[] = {
      {"A4 portrait, 600 dpi, no model paper: paper width (600 x 2100 + 127) / 254",
       [&] {
         Forms f{kA4};
         return Setup(f)->geo.ulPaperWidth;
       },
       4961},
      {"A4 onto A3, portrait: zoom X 1435, zoom Y 1428, both the smaller",
       [&] {
         // The factors are in thousandths and fit sizes less 100 (10 mm): 2870 / 2000 gives 1435
         // across and 4100 / 2870 gives 1428 down. Taking the smaller for both axes keeps the
         // proportions and lets the page fit in both directions.
         Forms f{kA4, kA3};
         dm_.priv.wLayout = KLLAYOUT_ZOOM;
         dm_.priv.wZoomTarget = 8;
         PDEV* p = Setup(f);
         EXPECT_EQ(p->geo.ulZoomX, p->geo.ulZoomY);
         return p->geo.ulZoomX;
       },
       1428},
      {"free ratio 150 % x 120 %: 1500 and 1200, both the smaller",
       [&] {
         // Percentages become thousandths, so 150 gives 1500 and 120 gives 1200. Even with the
         // free ratio flag set, both axes end up with the smaller factor.
         Forms f{kA4, kA3};
         dm_.priv.wLayout = KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO;
         dm_.priv.wZoomTarget = 8;
         dm_.priv.wZoomX = 150;
         dm_.priv.wZoomY = 120;
         PDEV* p = Setup(f);
         EXPECT_EQ(p->geo.ulZoomY, 1200u);
         return p->geo.ulZoomX;
       },
       1200},
      {"merge kind 3 on 2100 x 2970: fx 476, fy 483, cut to 470 and 480, the smaller",
       [&] {
         // The factors fit half of the size less 100, over the size: 1000 / 2100 is 476 and 1435 /
         // 2970 is 483 thousandths. Each is cut down to a multiple of ten before the smaller, 470,
         // is used for both axes.
         Forms f{kA4};
         dm_.priv.wLayout = KLLAYOUT_MERGE;
         dm_.priv.wMergeKind = 3;
         PDEV* p = Setup(f);
         EXPECT_EQ(p->geo.ulZoomY, 470u);
         return p->geo.ulZoomX;
       },
       470},
      {"first tray without a form, second with one: the second's source",
       [&] {
         KLDeviceProperty prop = {};
         prop.wSourceCount = 2;
         prop.Trays[0] = {258, 0, {}};
         // This tray holds form 8, not the requested 9, so no tray matches exactly. The choice
         // falls to the first tray with any form, which passes over tray 258 because its form is
         // 0.
         prop.Trays[1] = {259, 8, {}};
         dm_.dm.dmDefaultSource = 258;
         return static_cast<ULONG>(KLChangeSource(&prop, &dm_, 9, lp_));
       },
       259},
      {"dmDefaultSource 264 stays 264 whatever the trays hold",
       [&] {
         Forms f{kA4};
         dm_.dm.dmDefaultSource = 264;
         PDEV* p = Setup(f);
         KLDeviceProperty prop = prop_;
         prop.wSourceCount = 1;
         // This tray holds the output form 9, so the usual search would pick 258. The result 264
         // therefore shows that the source is exempt from the search.
         prop.Trays[0] = {258, 9, {}};
         EXPECT_TRUE(KLAdjustPDevice(nullptr, p, lp_, &prop, &dm_, f.get(), pt_));
         EXPECT_EQ(p->devmode.dm.dmDefaultSource, 264);
         return p->geo.ulPaperSource;
       },
       264},
      {"memory 0 against the sizes 8, 16, 32: the first",
       [&] {
         // The sample's record with its memory table replaced by {8, 16, 32}.
         DWORD cb = KLResourceSize(lp_);
         // KLValidateMemory asks KLResourceSize for the bounds of the record, so the longer copy
         // must be a block from KLAllocBlock. The extra 12 bytes hold the three DWORD sizes.
         auto* lp = static_cast<LogPrinter*>(KLAllocBlock(cb + 12));
         std::memcpy(lp, lp_, cb);
         const DWORD sizes[3] = {8, 16, 32};
         std::memcpy(reinterpret_cast<BYTE*>(lp) + cb, sizes, sizeof sizes);
         // The offset field is a WORD, so the appended table can be reached only while the
         // original record is shorter than 64 KB.
         lp->offMemorySizes = static_cast<WORD>(cb);
         lp->memorySizeCount = 3;
         KLDeviceProperty prop = prop_;
         prop.dwMemory = 0;
         KLValidateMemory(lp, &prop);
         KLFreeResource(lp);
         return prop.dwMemory;
       },
       8},
  };
  for (const Example& e : examples) {
    ResetDevmode();
    EXPECT_EQ(e.compute(), e.expected) << e.what;
  }
}

// In these cases colour 2 adds 0x10000. Modes other than 0 and 3 add 0x20000, except for mode 2 in
// colour with a non-zero word352: {2, 2, 1} gives 0x10003, but {2, 2, 0} gives 0x30003.
TEST(SetDriverMode, PrintModeAndColour) {
  struct Case {
    WORD color, mode, word352;
    ULONG expected;
  };
  const Case cases[] = {
      {1, 0, 0, 0x00001}, {2, 0, 0, 0x10001}, {1, 3, 0, 0x00003}, {2, 3, 0, 0x10003}, {2, 2, 1, 0x10003},
      {2, 2, 0, 0x30003}, {1, 2, 1, 0x20003}, {1, 1, 0, 0x20003}, {2, 9, 5, 0x30003},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SetDriverMode(c.color, c.mode, c.word352), c.expected) << c.color << " " << c.mode << " " << c.word352;
}

TEST_F(SetupTest, ModelPaperTakesThePaperTablesPrintableSize) {
  ULONG_PTR printable = KLGetPaperInfo(pt_, 9, KLPI_PRINTABLE);
  ASSERT_NE(printable, 0u);
  // The paper table packs both sizes into one value, width in the high word and length in the low
  // word, in dots at 600 dpi.
  ULONG a = static_cast<ULONG>(printable >> 16), b = static_cast<ULONG>(printable & 0xFFFF);
  Forms f{{9, 9, 2100, 2970}};
  PDEV* p = Setup(f);
  EXPECT_EQ(p->geo.ulPrintableWidth, a);
  EXPECT_EQ(p->geo.ulPrintableLength, b);
  // The paper is the printable width plus a margin of 120 dots on both sides.
  EXPECT_EQ(p->geo.ulPaperWidth, a + 240);
  EXPECT_EQ(p->geo.ulLeftMargin, 120u);

  // Landscape at 300 dpi: the axes turn and everything halves.
  dm_.dm.dmOrientation = 2;
  // Only the X resolution changes and Y stays at 600, yet the length halves too, so the geometry
  // of both axes follows wXResolution.
  dm_.priv.wXResolution = 300;
  p = Setup(f);
  EXPECT_EQ(p->geo.ulPrintableWidth, b / 2);
  EXPECT_EQ(p->geo.ulPrintableLength, a / 2);
  EXPECT_EQ(p->geo.ulLeftMargin, 60u);

  // Without a model paper, landscape: width from the form's length.
  Forms plain{kA4};
  p = Setup(plain);
  EXPECT_EQ(p->geo.ulPaperWidth, (300u * 2970 + 127) / 254);
  EXPECT_EQ(p->geo.ulPaperLength, (300u * 2100 + 127) / 254);
  // The form width stays 2100 in landscape: the turn applies to the dot sizes, not to the form's
  // own measures.
  EXPECT_EQ(p->geo.ulFormWidth, 2100u);
  EXPECT_EQ(p->dwMagic, KLPDEV_MAGIC);
  EXPECT_EQ(p->dwDriverMode, 0x10003u);
  EXPECT_EQ(std::memcmp(&p->devmode, &dm_, sizeof dm_), 0);
}

TEST_F(SetupTest, MissingPapersFail) {
  BOOL ok = TRUE;
  Forms noA4{kA3};
  Setup(noA4, &ok);
  EXPECT_FALSE(ok) << "paper not in the form table";

  Forms a4{kA4};
  dm_.priv.wLayout = KLLAYOUT_ZOOM;
  dm_.priv.wZoomTarget = 8;
  Setup(a4, &ok);
  EXPECT_FALSE(ok) << "output paper not in the form table";

  Forms unknownModel{{9, 777, 2100, 2970}};
  // Zoom must be off again, or the missing output paper 8 would cause the failure and hide the
  // case meant here.
  dm_.priv.wLayout = 0;
  Setup(unknownModel, &ok);
  EXPECT_FALSE(ok) << "model paper without a PaperTable record";

  dm_.priv.wXResolution = 0;
  Setup(a4, &ok);
  EXPECT_FALSE(ok) << "no resolution";

  dm_.priv.wXResolution = 600;
  // 100 tenths of a millimetre at 600 dpi are 236 dots, less than the two margins of 120 together.
  Forms tiny{{9, KLFORM_NO_PAPER, 100, 100}};
  Setup(tiny, &ok);
  EXPECT_FALSE(ok) << "a form smaller than its margins has no printable area";
}

// Sizes of 10 mm or less would divide by zero in the zoom and merge factors.
TEST_F(SetupTest, SmallFormsKeepTheirZoomAndDivideNothingByZero) {
  // Both forms name a model paper, so the printable area comes from the paper table and setup
  // succeeds in spite of the tiny sizes. Taking 100 from form 9 leaves 0 as the zoom divisor, and
  // form 8 has size 0 itself. In both cases the zoom stays at 1000, which is unscaled.
  Forms f{{9, 9, 100, 100}, {8, 8, 0, 0}};
  dm_.priv.wLayout = KLLAYOUT_ZOOM;
  dm_.priv.wZoomTarget = 8;
  PDEV* p = Setup(f);
  EXPECT_EQ(p->geo.ulZoomX, 1000u);
  dm_.priv.wLayout = KLLAYOUT_MERGE;
  dm_.dm.dmPaperSize = 8;
  dm_.priv.wMergeKind = 1;
  p = Setup(f);
  EXPECT_EQ(p->geo.ulZoomX, 1000u);
  EXPECT_EQ(p->geo.ulZoomY, 1000u);
}

TEST_F(SetupTest, FlagsAndReorder) {
  Forms f{kA4};
  dm_.priv.wPrintMode = 2;
  dm_.priv.Manual.wVariant = 0;
  dm_.priv.wFontFlags = KLFONT_SUBSTITUTE | KLFONT_GLYPH_CACHE | KLFONT_BIT1;
  dm_.priv.Manual.wFlags = KLMS_ALWAYS;
  dm_.priv.wLayout = KLLAYOUT_REVERSE_ORIENT | KLLAYOUT_MERGE | KLLAYOUT_REVERSE_ORDER;
  dm_.priv.wMergeKind = 1;
  PDEV* p = Setup(f);
  // The whole flag word is compared, so a flag that is set without being asked for fails as well.
  EXPECT_EQ(p->dwFlags, KLPDEVF_MANUAL_BIT1 | KLPDEVF_FONT_BIT1 | KLPDEVF_GLYPH_CACHE | KLPDEVF_TT_SUBST |
                            KLPDEVF_REVERSE | KLPDEVF_MERGE);
  EXPECT_EQ(p->dwDriverMode, 0x30003u | KLDRVMODE_REORDER);

  // Substitution only with device fonts; reorder from merge kind 2 alone.
  dm_.priv.wPrintMode = 3;
  dm_.priv.wLayout = KLLAYOUT_MERGE;
  dm_.priv.wMergeKind = 2;
  p = Setup(f);
  EXPECT_FALSE(p->dwFlags & KLPDEVF_TT_SUBST);
  EXPECT_EQ(p->dwDriverMode, 0x10003u | KLDRVMODE_REORDER);

  // Font options: the non-zero ids among those the count names, at most five.
  KLDeviceProperty prop = prop_;
  // A count of 9 exceeds the five ids the block holds, so reading must stop at five. The non-zero
  // ids are packed to the front as 1201, 1202, 7, and the count becomes 3.
  prop.wFontOptionCount = 9;
  const WORD ids[5] = {0, 1201, 0, 1202, 7};
  std::memcpy(prop.wFontOptionIds, ids, sizeof ids);
  p = Fresh();
  ASSERT_TRUE(KLSetPDevice(nullptr, p, lp_, &prop, &dm_, f.get(), pt_));
  EXPECT_EQ(p->geo.ulFontOptionCount, 3u);
  EXPECT_EQ(p->geo.ulFontListIds[0], 1201u);
  EXPECT_EQ(p->geo.ulFontListIds[2], 7u);
  EXPECT_EQ(p->geo.ulFontListIds[3], 0u);
}

// GDIINFO and DEVINFO of A4 at 600 dpi, computed by hand.
TEST_F(SetupTest, GdiInfoAndDevInfo) {
  Forms f{kA4};
  dm_.dm.dmScale = 50;
  PDEV* p = Setup(f);
  // A block shorter than ours is filled only as far as it goes.
  std::vector<BYTE> engine(sizeof(GDIINFO) + 8, 0xEE);
  KLSetGDIINFO(p, &p->devmode, f.get(), 100, reinterpret_cast<GDIINFO*>(engine.data()));
  EXPECT_EQ(engine[100], 0xEE);
  KLSetGDIINFO(p, &p->devmode, f.get(), sizeof(GDIINFO), reinterpret_cast<GDIINFO*>(engine.data()));
  EXPECT_EQ(engine[sizeof(GDIINFO)], 0xEE);
  GDIINFO gi;
  std::memcpy(&gi, engine.data(), sizeof gi);
  // Paper 4961 x 7016 dots, margins 120, printable 4721 x 6776.
  EXPECT_EQ(gi.ulVersion, 0x110u);
  EXPECT_EQ(gi.ulTechnology, 2u);
  // The scale changes the reported millimetres and the logical resolution, not the dots: 199 x 100
  // / 50 is 398 and 600 x 50 / 100 is 300, while ulHorzRes stays 4721.
  EXPECT_EQ(gi.ulHorzSize, 398u);  // 4721 x 254 / 6000 = 199 mm, at scale 50 %
  EXPECT_EQ(gi.ulVertSize, 572u);  // 6776 x 254 / 6000 = 286 mm
  EXPECT_EQ(gi.ulLogPixelsX, 300u);
  EXPECT_EQ(gi.flTextCaps, 0x1BD5u);
  EXPECT_EQ(gi.ulAspectX, 600u);
  EXPECT_EQ(gi.ulAspectXY, 848u);  // 6000 x 1414 / 10000
  EXPECT_EQ(gi.denStyleStep, 12);
  EXPECT_EQ(gi.ptlPhysOffset.x, 120);
  EXPECT_EQ(gi.szlPhysSize.cx, 4961);
  EXPECT_EQ(gi.szlPhysSize.cy, 7016);
  EXPECT_EQ(gi.ulHorzRes, 4721u);
  EXPECT_EQ(gi.ulVertRes, 6776u);
  EXPECT_EQ(gi.cBitsPixel, 0u);
  EXPECT_EQ(p->geo.ulPrintableWidth, 4721u);

  // Zoomed: the device shrinks with the zoom.
  p->geo.ulZoomX = p->geo.ulZoomY = 470;
  p->geo.ulScale = 0;  // no scale means unscaled, not a division by zero
  KLSetGDIINFO(p, &p->devmode, f.get(), sizeof gi, &gi);
  // 4721 x 470 / 1000 is cut to 2218. The logical resolution shrinks by the same factor, from 600
  // to 282.
  EXPECT_EQ(gi.ulHorzRes, 4721u * 470 / 1000);
  EXPECT_EQ(gi.ulLogPixelsX, 282u);
  EXPECT_EQ(gi.szlPhysSize.cy, 7016 * 470 / 1000);

  p->dwCodePage = 932;
  p->bCharSet = 128;
  DEVINFO di;
  // The filler makes sure that the zeros expected below, such as cFonts and hpalDefault, were
  // really written.
  std::memset(&di, 0xEE, sizeof di);
  // The system code page now equals the PDEV's, so the default font gets the PDEV's character set
  // 128. After KLTestSetACP(0) below it gets 0, although bCharSet has not changed.
  KLTestSetACP(932);
  EXPECT_TRUE(KLSetDevInfo(&di, sizeof di, p, &gi));
  EXPECT_EQ(di.flGraphicsCaps, 0x53Fu);
  EXPECT_EQ(di.lfDefaultFont.lfHeight, 80);
  EXPECT_EQ(di.lfAnsiFixFont.lfHeight, 80);
  EXPECT_EQ(di.lfDefaultFont.lfCharSet, 128);
  EXPECT_EQ(di.lfDefaultFont.lfPitchAndFamily, 0x12);
  EXPECT_EQ(di.lfAnsiFixFont.lfPitchAndFamily, 0x31);
  EXPECT_EQ(di.cFonts, 0u);
  EXPECT_EQ(di.hpalDefault, nullptr);
  KLTestSetACP(0);
  EXPECT_TRUE(KLSetDevInfo(&di, sizeof di, p, &gi));
  EXPECT_EQ(di.lfDefaultFont.lfCharSet, 0);
}

TEST_F(SetupTest, AdjustMapsPapersAndSources) {
  // Output paper of the model: its printer code.
  Forms f{{9, 9, 2100, 2970}, {8, 8, 2970, 4200}, {300, KLFORM_NO_PAPER, 1000, 1200}};
  dm_.priv.wLayout = KLLAYOUT_ZOOM;
  dm_.priv.wZoomTarget = 8;
  // The default tray 258 holds the document paper 9, but the output goes onto paper 8, so the
  // source has to move to 261.
  dm_.dm.dmDefaultSource = 258;
  PDEV* p = Setup(f);
  KLDeviceProperty prop = prop_;
  prop.wSourceCount = 2;
  prop.Trays[0] = {258, 9, {}};
  prop.Trays[1] = {261, 8, {}};
  ASSERT_TRUE(KLAdjustPDevice(nullptr, p, lp_, &prop, &dm_, f.get(), pt_));
  EXPECT_EQ(p->geo.ulOutputPaper, 8u);
  EXPECT_EQ(p->geo.ulOutputPaperCode, 1u);  // A3's printer code
  EXPECT_EQ(p->geo.ulPaperSource, 261u) << "the tray that holds the output paper";
  EXPECT_EQ(p->devmode.dm.dmDefaultSource, 261);
  EXPECT_EQ(p->devmode.dm.dmPaperSize, 9);
  EXPECT_EQ(p->devmode.priv.wZoomTarget, 8u);

  // An output paper the model does not have: its size as a free size, paper 256.
  dm_.priv.wZoomTarget = 300;
  p = Setup(f);
  ASSERT_TRUE(KLAdjustPDevice(nullptr, p, lp_, &prop, &dm_, f.get(), pt_));
  // Form 300 has no model paper, so its 1000 x 1200 is handed on through the free size fields, and
  // both the output paper and the zoom target become 256.
  EXPECT_EQ(p->geo.ulOutputPaper, 256u);
  EXPECT_EQ(p->geo.ulOutputPaperCode, 0u);
  EXPECT_EQ(p->devmode.priv.wFreeWidth, 1000u);
  EXPECT_EQ(p->devmode.priv.wFreeLength, 1200u);
  EXPECT_EQ(p->devmode.priv.wFreeUnit, 1u);
  EXPECT_EQ(p->devmode.priv.wZoomTarget, 256u);
  EXPECT_EQ(p->geo.ulPaperSource, 258u) << "no tray holds it: the first tray with a form";

  // A paper id the model's list lacks becomes 256.
  Forms odd{{9, 999, 2100, 2970}};
  dm_.priv.wLayout = 0;
  // KLSetPDevice fails for a model paper without a record, as MissingPapersFail shows, so the PDEV
  // is filled by hand with just the devmode and the output paper.
  p = Fresh();
  p->devmode = dm_;
  p->geo.ulOutputPaper = 9;
  ASSERT_TRUE(KLAdjustPDevice(nullptr, p, lp_, &prop, &dm_, odd.get(), pt_));
  EXPECT_EQ(p->devmode.dm.dmPaperSize, 256);
}

}  // namespace
