// The engine host against a recording test driver: the hooks' order for a document,
// the reset sequence, DrvDisablePDEV after every failure the engine survives, the
// printer and device queries the driver makes, brush realisation through the
// driver, and the spool file's chunks and page marks read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "klwin/enghost.h"
#include "recprinter_test_util.h"

namespace {

// Drives the graphics engine host through printer sessions against a driver that writes its hook
// calls to a text log. The expected results are that log, the spool file read back, and counts of
// engine blocks and surfaces still alive. The fixture installs the printer with no failure
// switched on, and a test that wants one sets it with Configure before it opens the host. Lines
// for disabling the surface, PDEV and driver are written while the host closes, so tests that
// check them read the log after KLEngHostClose.
constexpr char kPrinter[] = "Rec Printer";

class EngHost : public engtest::RecPrinterTest {
 protected:
  EngHost() : RecPrinterTest(kPrinter) {}
  void SetUp() override {
    RecPrinterTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would run with no printer installed.
    if (HasFatalFailure()) return;
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr));
    BYTE v[] = "hello";
    // The length 5 leaves out the terminating zero of v. The call returns an error code, not a
    // BOOL, so success is 0.
    ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("RecValue"), REG_BINARY, v, 5), 0u);
    ClosePrinter(h);
    Configure(0);
  }
  void TearDown() override {
    KLTestSetEnumBatch(0, 0);
    RecPrinterTest::TearDown();
  }
  // Goes through the ANSI entry, so the name's conversion to UTF-16 is exercised too. The null
  // DEVMODE is what the log shows as "dm=none".
  HKLENGHOST Open() { return KLEngHostOpenA(kPrinter, nullptr); }
  // The log of a successful open up to DrvCompletePDEV; callers append the lines from
  // EnableSurface on. 131072 is 0x20000, DDI_DRIVER_VERSION_NT4, and 12 is the DRVENABLEDATA size
  // the host passes, two ULONGs and a 4-byte pointer. The sizes after "dm=" likewise come from the
  // host's arguments, so a changed structure layout fails here.
  std::string Head() const {
    return "EnableDriver 131072 12\nEnablePDEV 1 dm=none caps=264 devinfo=296 pat=6\nNames " + driverPath_ +
           " | C:\\drv\\REC.DAT | REC Model | Rec Printer\nPrinterData 0 hello\nCompletePDEV 1 same\n";
  }
  // The spool file as "D:bytes", "S:n"/"E:n" and "End" entries, read with the reader.
  std::vector<std::string> Spooled(HKLENGHOST h) {
    char path[MAX_PATH];
    EXPECT_TRUE(KLEngHostSpoolFile(h, path, sizeof path));
    DWORD job = 0;
    HANDLE f = KLSpoolFileOpen(path, &job);
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    KL_SPOOL_CHUNK c;
    while (f && KLSpoolFileReadChunk(f, &c)) {
      if (c.Tag == KL_SPOOL_CHUNK_DATA)
        out.push_back("D:" + std::string(reinterpret_cast<const char*>(c.pData), c.cbData));
      else if (c.Tag == KL_SPOOL_CHUNK_DOC_END)
        out.push_back("End");
      else
        out.push_back((c.Tag == KL_SPOOL_CHUNK_PAGE_START ? "S:" : "E:") + std::to_string(c.Page));
    }
    // The loop stops on a read failure as well as at the end of the file; only the last error
    // tells the two apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    if (f) KLSpoolFileClose(f);
    return out;
  }
};

TEST_F(EngHost, DocumentCallsHooksInEngineOrderAndMarksPages) {
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KLEngHostGdiInfo(h)->ulLogPixelsX, 600u);
  EXPECT_EQ(KLEngHostDevInfo(h)->flGraphicsCaps, GCAPS_DITHERONREALIZE);
  EXPECT_EQ(KLEngHostSurfObj(h)->dhpdev, KLEngHostPdev(h));
  DWORD job = KLEngHostStartDoc(h, u"Doc", nullptr);
  ASSERT_NE(job, 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(KLEngHostStartPage(h));
    ASSERT_TRUE(KLEngHostSendPage(h));
  }
  ASSERT_TRUE(KLEngHostEndDoc(h));
  // Read before the close, because the path is asked for through the host's open printer handle.
  // The host calls StartPagePrinter before DrvStartPage and EndPagePrinter after DrvSendPage, so
  // what the driver writes in those hooks lies between S:n and E:n.
  EXPECT_EQ(Spooled(h), (std::vector<std::string>{"D:doc1", "S:1", "D:page", "D:sent", "E:1", "S:2", "D:page", "D:sent",
                                                  "E:2", "D:end", "End"}));
  KLEngHostClose(h);
  // The spooler's job number is also what DrvStartDoc receives. The last figure of "EndDoc 1 0" is
  // the flags argument, 0 for a normal end and ED_ABORTDOC (1) for an abort.
  EXPECT_EQ(Log(), Head() + "EnableSurface 1 linked\nStartDoc 1 Doc " + std::to_string(job) +
                       "\nStartPage 1\nSendPage 1\nStartPage 1\nSendPage 1\nEndDoc 1 0\nDisableSurface 1\n"
                       "DisablePDEV 1\nDisableDriver\n");
  EXPECT_EQ(KLTestLiveEngBlocks('vdrR'), 0);
}

TEST_F(EngHost, BandsFollowTheDriversOrigins) {
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(KLEngHostIsBanding(h));
  ASSERT_NE(KLEngHostStartDoc(h, u"Doc", nullptr), 0u);
  POINTL o = {5, 5};
  EXPECT_FALSE(KLEngHostStartBanding(h, &o));  // only inside a page
  ASSERT_TRUE(KLEngHostStartPage(h));
  std::vector<LONG> bands;
  ASSERT_TRUE(KLEngHostStartBanding(h, &o));
  // An x of -1 means there are no more bands. Here y is 0, then 100, then the second NextBand ends
  // the loop, which is why the log holds two NextBand lines for two bands.
  while (o.x != -1) {
    bands.push_back(o.y);
    ASSERT_TRUE(KLEngHostNextBand(h, &o));
    // Ends the test if the driver never reports the last band.
    ASSERT_LT(bands.size(), 10u);
  }
  EXPECT_EQ(bands, (std::vector<LONG>{0, 100}));
  ASSERT_TRUE(KLEngHostSendPage(h));
  ASSERT_TRUE(KLEngHostEndDoc(h));
  KLEngHostClose(h);
  EXPECT_NE(Log().find("StartPage 1\nStartBanding 1\nNextBand 1\nNextBand 1\nSendPage 1\n"), std::string::npos);
}

TEST_F(EngHost, ResetEnablesNewPdevBeforeDisablingOld) {
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(KLEngHostStartDoc(h, u"Doc", nullptr), 0u);
  ASSERT_TRUE(KLEngHostStartPage(h));
  // The host refuses this before it enables a new PDEV, so it adds nothing to the log and the next
  // PDEV is still number 2.
  EXPECT_FALSE(KLEngHostReset(h, nullptr));  // not inside a page
  ASSERT_TRUE(KLEngHostSendPage(h));
  DEVMODEW dm = {};
  dm.dmSize = sizeof dm;
  // Makes the DEVMODE recognisable: the log shows it as "dm=2".
  dm.dmOrientation = 2;
  ASSERT_TRUE(KLEngHostReset(h, &dm));
  ASSERT_TRUE(KLEngHostStartPage(h));
  ASSERT_TRUE(KLEngHostSendPage(h));
  ASSERT_TRUE(KLEngHostEndDoc(h));
  // The reset calls DrvStartDoc again on the new surface, hence "D:doc2", but does not start a
  // second spooler job. Page numbers therefore run on to 2 and there is a single "End".
  EXPECT_EQ(Spooled(h), (std::vector<std::string>{"D:doc1", "S:1", "D:page", "D:sent", "E:1", "D:doc2", "S:2", "D:page",
                                                  "D:sent", "E:2", "D:end", "End"}));
  KLEngHostClose(h);
  std::string log = Log();
  // 11 is the length of "SendPage 1\n". Cutting there, and below at the next "StartPage", leaves
  // just what the successful reset logged.
  std::string tail = log.substr(log.find("SendPage 1\n") + 11);
  EXPECT_EQ(tail.substr(0, tail.find("StartPage")),
            "EnablePDEV 2 dm=2 caps=264 devinfo=296 pat=6\nNames " + driverPath_ +
                " | C:\\drv\\REC.DAT | REC Model | Rec Printer\nPrinterData 0 hello\nCompletePDEV 2 same\n"
                "ResetPDEV 1 2\nDisableSurface 1\nDisablePDEV 1\nEnableSurface 2 linked\nStartDoc 2 (null) 0\n");
  EXPECT_NE(log.find("EndDoc 2 0\nDisableSurface 2\nDisablePDEV 2\nDisableDriver\n"), std::string::npos);
}

// Failures the engine survives: whatever failed, every PDEV made is disabled.
struct FailCase {
  const char* name;
  DWORD mask;
  // With 0 the failure applies to every call; 2 refuses only the second, so the open succeeds and
  // the reset fails.
  DWORD nth;
  bool opens;
  const char* mustEndWith;
  // Compared only when opens is false; the other cases leave it 0.
  DWORD openError;
};

class EngHostFailure : public EngHost, public ::testing::WithParamInterface<FailCase> {};

TEST_P(EngHostFailure, DisablesEveryPdevItMade) {
  const FailCase& c = GetParam();
  // Replaces the Configure(0) of SetUp, and has to come before Open because several cases fail
  // during the open.
  Configure(c.mask, c.nth);
  HKLENGHOST h = Open();
  if (!c.opens) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), c.openError);
  } else {
    ASSERT_NE(h, nullptr);
    DWORD job = KLEngHostStartDoc(h, u"Doc", nullptr);
    // When DrvStartDoc fails the host aborts the job and returns 0 without entering the document,
    // so the close logs no EndDoc.
    if (job) {
      // The result of SendPage is ignored on purpose: the host leaves the page even when the
      // driver fails it, so the reset below is still allowed.
      if (KLEngHostStartPage(h)) KLEngHostSendPage(h);
      DEVMODEW dm = {};
      dm.dmSize = sizeof dm;
      // May fail. The old PDEV then stays in force, and the next page is logged as "StartPage 1"
      // instead of "StartPage 2".
      KLEngHostReset(h, &dm);
      if (KLEngHostStartPage(h)) KLEngHostSendPage(h);
      // The document stays open: closing aborts it.
    }
    KLEngHostClose(h);
  }
  std::string log = Log();
  std::string end = c.mustEndWith;
  // Keeps the subtraction below from wrapping round when the log is shorter than the expected
  // ending.
  ASSERT_GE(log.size(), end.size()) << log;
  EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
  size_t enabled = 0, disabled = 0;
  for (size_t at = 0; (at = log.find("\nEnablePDEV ", at)) != std::string::npos; ++at) ++enabled;
  for (size_t at = 0; (at = log.find("\nDisablePDEV ", at)) != std::string::npos; ++at) ++disabled;
  // A refused DrvEnablePDEV made no PDEV, so there is nothing to disable for it. In NewPdevRefused
  // two are tried and one is refused, so one DisablePDEV is expected; in EnablePdev it is 1 - 1 =
  // 0.
  size_t refused = (c.mask & RECDRV_FAIL_ENABLEPDEV) ? (c.nth ? 1 : enabled) : 0;
  EXPECT_EQ(disabled, enabled - refused) << log;
  EXPECT_EQ(KLTestLiveEngBlocks('vdrR'), 0);
  EXPECT_EQ(KLTestEngLiveSurfaces(), 0u);
}

// The endings show how far the open got. EnableDriver has no DisableDriver line because the hook
// table is still empty when the driver refuses, while MissingHook has one because the table was
// filled first. ERROR_BAD_FORMAT is the driver's own error, which the host keeps; it supplies
// ERROR_INVALID_FUNCTION only where the driver set none.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngHostFailure,
    ::testing::Values(FailCase{"EnableDriver", RECDRV_FAIL_ENABLEDRIVER, 0, false, "EnableDriver 131072 12\n",
                               ERROR_INVALID_FUNCTION},
                      FailCase{"MissingHook", RECDRV_OMIT_DISABLESURFACE, 0, false,
                               "EnableDriver 131072 12\nDisableDriver\n", ERROR_PROC_NOT_FOUND},
                      FailCase{"EnablePdev", RECDRV_FAIL_ENABLEPDEV, 0, false, "PrinterData 0 hello\nDisableDriver\n",
                               ERROR_BAD_FORMAT},
                      FailCase{"EnableSurface", RECDRV_FAIL_ENABLESURFACE, 0, false,
                               "EnableSurface 1 fail\nDisablePDEV 1\nDisableDriver\n", ERROR_INVALID_FUNCTION},
                      FailCase{"StartDoc", RECDRV_FAIL_STARTDOC, 0, true,
                               "StartDoc 1 Doc 1\nDisableSurface 1\nDisablePDEV 1\nDisableDriver\n", 0},
                      FailCase{"SendPage", RECDRV_FAIL_SENDPAGE, 0, true,
                               "SendPage 2\nEndDoc 2 1\nDisableSurface 2\nDisablePDEV 2\nDisableDriver\n", 0},
                      FailCase{"ResetPdev", RECDRV_FAIL_RESETPDEV, 0, true,
                               "ResetPDEV 1 2\nDisablePDEV 2\nStartPage 1\nSendPage 1\nEndDoc 1 1\nDisableSurface 1\n"
                               "DisablePDEV 1\nDisableDriver\n",
                               0},
                      FailCase{
                          "NewPdevRefused", RECDRV_FAIL_ENABLEPDEV, 2, true,
                          "PrinterData 0 hello\nStartPage 1\nSendPage 1\nEndDoc 1 1\nDisableSurface 1\nDisablePDEV 1\n"
                          "DisableDriver\n",
                          0}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST_F(EngHost, UnknownPrinterIsRefused) {
  EXPECT_EQ(KLEngHostOpenA("No Such Printer", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // OpenPrinterW fails before the driver is loaded, so nothing is logged.
  EXPECT_EQ(Log(), "");
}

TEST_F(EngHost, BrushIsRealisedOnceThroughTheDriver) {
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  SURFOBJ* so = KLEngHostSurfObj(h);
  auto blt = reinterpret_cast<PFN_DrvBitBlt>(KLEngHostHook(h, INDEX_DrvBitBlt));
  ASSERT_NE(blt, nullptr);
  RECTL r = {0, 0, 10, 10};
  // A solid colour of 0xFFFFFFFF marks a brush that is not solid and must be realised. HS_CROSS is
  // 4, the figure in the "RealizeBrush 1 4" line.
  BRUSHOBJ* hatch = KLEngCreateBrush(so, 0xFFFFFFFFu, HS_CROSS, nullptr, nullptr, nullptr);
  BRUSHOBJ* solid = KLEngCreateBrush(so, 0x123456, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(hatch && solid);
  EXPECT_TRUE(blt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, hatch, nullptr, 0xF0F0));
  EXPECT_TRUE(blt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, hatch, nullptr, 0xF0F0));
  EXPECT_TRUE(blt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, solid, nullptr, 0xF0F0));
  // Two blits with the hatch brush share one realisation; the solid brush needs none.
  EXPECT_EQ(KLEngBrushRealizeCount(hatch), 1u);
  EXPECT_EQ(KLEngBrushRealizeCount(solid), 0u);
  auto* rb = static_cast<ULONG*>(hatch->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb[1], 8u);  // the engine's 8 x 8 hatch pattern reached the driver
  KLEngDeleteBrush(hatch);
  KLEngDeleteBrush(solid);
  EXPECT_EQ(KLTestLiveEngBlocks('Gbrs'), 0);
  KLEngHostClose(h);
  std::string log = Log();
  EXPECT_NE(log.find("RealizeBrush 1 4 pattern\nBitBlt 1 4\nBitBlt 1 4\nBitBlt 1 norbrush\n"), std::string::npos)
      << log;
}

TEST_F(EngHost, RefusedRealisationLeavesNoRealisation) {
  Configure(RECDRV_FAIL_REALIZE);
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  SURFOBJ* so = KLEngHostSurfObj(h);
  // RB_DITHERCOLOR is the top bit and the colour sits below it, giving the 800000FF seen in the
  // log.
  BRUSHOBJ* dither = KLEngCreateBrush(so, 0x0000FF, RB_DITHERCOLOR | 0x0000FF, nullptr, nullptr, nullptr);
  ASSERT_NE(dither, nullptr);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(dither), nullptr);
  EXPECT_EQ(dither->pvRbrush, nullptr);
  // Checked before the brush is deleted, so the refused realisation itself must have released its
  // block.
  EXPECT_EQ(KLTestLiveEngBlocks('Gbrs'), 0);
  KLEngDeleteBrush(dither);
  KLEngHostClose(h);
  EXPECT_NE(Log().find("RealizeBrush 1 800000FF nopattern\n"), std::string::npos);
}

TEST_F(EngHost, PrinterServicesAnswerFromTheInstalledPrinter) {
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  HANDLE p = KLEngHostPrinter(h);
  DWORD need = 0, n = 0;
  // The first call, with no buffer, only obtains the size.
  EXPECT_FALSE(EngEnumForms(p, 1, nullptr, 0, &need, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> forms(need);
  ASSERT_TRUE(EngEnumForms(p, 1, forms.data(), need, &need, &n));
  // Guards the index 8 used below.
  ASSERT_GT(n, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<FORM_INFO_1W*>(forms.data())[8].pName), u"A4");  // DMPAPER_A4 is 9
  EXPECT_FALSE(EngGetPrinter(p, 2, nullptr, 0, &need));
  std::vector<BYTE> pi(need);
  ASSERT_TRUE(EngGetPrinter(p, 2, pi.data(), need, &need));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(pi.data())->pDriverName), u"REC Model");
  WCHAR missing[] = u"NoValue";
  DWORD type = 0;
  EXPECT_EQ(EngGetPrinterData(p, missing, &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_FILE_NOT_FOUND));
  // Fetched while the host is open, since the host is freed by the close; afterwards the value
  // serves only as a stale handle.
  HDEV dev = KLEngHostDevice(h);
  EXPECT_EQ(std::u16string(EngGetPrinterDataFileName(dev)), u"C:\\drv\\REC.DAT");
  KLEngHostClose(h);
  EXPECT_EQ(EngGetDriverName(dev), nullptr);  // the device went with its PDEV
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
