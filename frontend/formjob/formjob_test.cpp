// The FrmPInfo block of sample jobs: the zoom rule, user-defined and table papers,
// the colour and print-mode codes, and the missing pieces that fail it.
#include "formjob.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pmtest.h"

namespace {

// Exercises FormZoom alone and then SetFrmPInfo as a whole, so the paper tests go through the
// loading of the model's resource module. Each test starts from SampleSettings and changes the
// fields it is about. The user-paper test computes the expected printable width from the fixture's
// lp_ record, so it follows the model's margins.
class FormJob : public pmtest::PmTest {};

TEST_F(FormJob, ZoomRule) {
  // With layout 1 the rows cover zooms on both sides of 100 in either order, the mean, and both
  // clamps (40 and 50 rise to 50, 300 and 300 drop to 200). With layout 0 the y zoom is ignored,
  // and 300 and 20 pass unclamped.
  struct Case {
    WORD layout, a, b, want;
  } cases[] = {{1, 80, 150, 80}, {1, 120, 150, 134}, {1, 40, 50, 50}, {1, 300, 300, 200},
               {1, 100, 100, 100}, {1, 150, 80, 80}, {0, 300, 40, 300}, {0, 20, 300, 20}};
  for (const Case& c : cases) {
    JobSettings js = SampleSettings();
    js.Private.wLayout = c.layout;
    js.Private.wZoomX = c.a;
    js.Private.wZoomY = c.b;
    EXPECT_EQ(formjob::FormZoom(js), c.want) << c.a << " " << c.b;
  }
}

TEST_F(FormJob, UserPaperInHundredthsOfAnInch) {
  JobSettings js = SampleSettings();
  js.dmPaperSize = 256;
  js.Private.wZoomTarget = 256;
  js.Private.wFreeUnit = 0;
  js.Private.wFreeWidth = 850;
  js.Private.wFreeLength = 1100;
  FrmPInfo info;
  DWORD message = 1;
  ASSERT_TRUE(formjob::SetFrmPInfo(js, &info, &message));
  EXPECT_EQ(info.Document.wWidth, 2159);
  EXPECT_EQ(info.Document.wLength, 2794);
  EXPECT_EQ(info.Document.wPaperId, 256);
  EXPECT_EQ(info.Document.wPrintableWidth,
            2159 - (lp_->marginLeft + lp_->marginRight) * 254 / lp_->baseResX);
  // FillPaperRecord does not set dwName, so it keeps the zero of the memset.
  EXPECT_EQ(info.Document.dwName, 0u);
  // A size smaller than its margins is 0, not a wrap of 16 bits.
  js.Private.wFreeUnit = 1;
  js.Private.wFreeWidth = 1;
  ASSERT_TRUE(formjob::SetFrmPInfo(js, &info, &message));
  EXPECT_EQ(info.Document.wPrintableWidth, 0);
}

TEST_F(FormJob, FieldsOfTheBlock) {
  // Print mode 0 gives colour mode 3 for both colours; otherwise colour gives 2 and monochrome 0.
  // The colour code follows dmColor alone.
  struct Case {
    WORD colour, printMode, want54, want48;
  } cases[] = {{2, 3, 2, 1}, {1, 3, 0, 2}, {2, 0, 3, 1}, {1, 0, 3, 2}, {2, 2, 2, 1}};
  for (const Case& c : cases) {
    JobSettings js = SampleSettings();
    js.dmColor = c.colour;
    js.Private.wPrintMode = c.printMode;
    // The Output record is looked up as well, so the target must also name a paper in the table or
    // the whole call fails.
    js.Private.wZoomTarget = js.dmPaperSize;
    js.Private.wLayout = 0x0008;
    js.Private.wMergeKind = 3;
    js.Private.wOverlayOption = 7;
    FrmPInfo info;
    DWORD message = 0;
    ASSERT_TRUE(formjob::SetFrmPInfo(js, &info, &message));
    EXPECT_EQ(info.wColourMode, c.want54);
    EXPECT_EQ(info.wColourCode, c.want48);
    EXPECT_EQ(info.wOrientation, 1);
    EXPECT_EQ(info.wPagesPerSheet, 4);
    EXPECT_EQ(info.wTwo, 2);
    EXPECT_EQ(info.wFormWord, 7);
    EXPECT_EQ(info.wXResolution, 600);
    EXPECT_EQ(info.wModelId, js.wModelId);
    // A4 from the paper table: 210 x 297 mm.
    EXPECT_EQ(info.Document.wWidth, 2100);
    EXPECT_EQ(info.Document.wLength, 2970);
    EXPECT_GT(info.Document.wPrintableWidth, 0);
    EXPECT_LT(info.Document.wPrintableWidth, 2100);
  }
}

TEST_F(FormJob, MissingPaperOrModuleFailsWith505) {
  JobSettings js = SampleSettings();
  js.dmPaperSize = 9999;
  FrmPInfo info;
  DWORD message = 0;
  EXPECT_FALSE(formjob::SetFrmPInfo(js, &info, &message));
  EXPECT_EQ(message, 505u);
  // Fresh settings bring back a valid paper, so the bad path is what fails here, and zeroing
  // message shows that 505 was set again.
  js = SampleSettings();
  std::strcpy(js.szDataFile, "C:\\nowhere\\KLC560.DAT");
  message = 0;
  EXPECT_FALSE(formjob::SetFrmPInfo(js, &info, &message));
  EXPECT_EQ(message, 505u);
  // The cancel call without a module is skipped.
  formjob::FormErrorHandler(js, 1, "C:\\x");
}

}  // namespace
