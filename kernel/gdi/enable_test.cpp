// Tests of the PDEV's life through the engine host: building it on the sample model
// with the test page plug-in, the modules each DriverMode binds, clean failure when
// a module, its entry or a plug-in slot fails, the devmode in force, and a document
// of empty pages in the spool file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kl/jobsettings.h"
#include "kmfixture.h"
#include "klwin/enghost.h"
#include "driver.h"

namespace {

class EnableTest : public kltest::KernelDriverTest {
 protected:
  void SetUp() override {
    KernelDriverTest::SetUp();
    if (HasFatalFailure()) return;
    baseDklm_ = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
    baseDvkm_ = KLTestLiveEngBlocks(KLOUT_POOL_TAG);
    baseSurfaces_ = KLTestEngLiveSurfaces();
    basePalettes_ = KLTestEngLivePalettes();
  }
  // Nothing of a PDEV outlives it: pool blocks, surfaces, palettes, modules.
  void ExpectNothingLeft() {
    EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), baseDklm_);
    EXPECT_EQ(KLTestLiveEngBlocks(KLOUT_POOL_TAG), baseDvkm_);
    EXPECT_EQ(KLTestEngLiveSurfaces(), baseSurfaces_);
    EXPECT_EQ(KLTestEngLivePalettes(), basePalettes_);
    for (const char* m : {"klcstubpage.so", "klcstubnoentry.so", "klcchank.so", "klcpackk.so"})
      EXPECT_EQ(GetModuleHandleA(m), nullptr) << m;
  }
  // The model's devmode, or for print mode 0 (raster) a monochrome one without the
  // manual colour mode, which the devmode checks turn into print mode 0.
  std::vector<BYTE> DevmodeWithPrintMode(WORD mode) {
    std::vector<BYTE> dm = ModelDevmode();
    auto* p = reinterpret_cast<PrivateDevmode*>(dm.data());
    if (mode == 0) {
      p->dm.dmColor = 1;
      p->priv.Manual.wColorMode = 0;
    }
    p->priv.wPrintMode = mode;
    return dm;
  }
  HKLENGHOST Open(const std::vector<BYTE>* devmode = nullptr) {
    return KLEngHostOpenA(KLK_PRINTER, devmode ? reinterpret_cast<const DEVMODEW*>(devmode->data()) : nullptr);
  }
  static PDEV* Pdev(HKLENGHOST h) { return reinterpret_cast<PDEV*>(KLEngHostPdev(h)); }

  LONG baseDklm_ = 0, baseDvkm_ = 0;
  ULONG baseSurfaces_ = 0, basePalettes_ = 0;
};

TEST_F(EnableTest, BuildsThePDEVOfTheSampleModelInJournalMode) {
  InstallDefaultPrinter();
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr) << GetLastError();
  PDEV* pdev = Pdev(h);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(pdev->dwMagic, KLPDEV_MAGIC);
  EXPECT_EQ(pdev->dwDriverMode & KLDRVMODE_MODE_MASK, KLDRVMODE_JOURNAL);
  EXPECT_STREQ(pdev->szDataFile, KLK_DATA_FILE);
  EXPECT_EQ(pdev->hPrinter, KLEngHostPrinter(h));
  EXPECT_EQ(pdev->hdev, KLEngHostDevice(h));
  EXPECT_NE(pdev->hDriverFile, nullptr);
  EXPECT_NE(pdev->resource.hModule, nullptr);
  EXPECT_NE(pdev->output.hModule, nullptr);
  EXPECT_NE(pdev->journal.hModule, nullptr);
  EXPECT_EQ(pdev->imagePage.hModule, nullptr);
  EXPECT_EQ(pdev->compress.hModule, nullptr);
  EXPECT_NE(pdev->output.slots.fn[KLOUT_SLOT_WRITE_BYTE], nullptr);
  EXPECT_NE(pdev->journal.slots.fn[KLPS_SEND_PAGE], nullptr);
  EXPECT_NE(pdev->pChannel, nullptr);
  EXPECT_EQ(pdev->hSurface, KLEngHostSurface(h));
  EXPECT_EQ(pdev->devmode.dm.dmSize, KLDM_PUBLIC_SIZE);
  EXPECT_EQ(pdev->devmode.priv.wPrivateSize, KLDM_PRIVATE_SIZE);
  // The plug-in's private part followed the fixed part, zero-filled, and the
  // plug-in's palette became the engine's default.
  EXPECT_EQ(*KLPdevPrivate<ULONG>(pdev), 0x5354554Bu);
  EXPECT_NE(pdev->hPalette, nullptr);
  EXPECT_EQ(KLEngHostDevInfo(h)->hpalDefault, pdev->hPalette);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"KlEnable", "EnablePDEV magic=cccc zeroed=1 devmode=1",
                                                 "EnableSurface"}));
  ClearStubLog();
  KLEngHostClose(h);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"DisableSurface", "DisablePDEV marker"}));
  ExpectNothingLeft();
}

TEST_F(EnableTest, RasterModeBindsTheImagePagePlugInAndTheCompressionEntries) {
  WriteDataFile(DataFile());
  std::vector<BYTE> dm = DevmodeWithPrintMode(0);
  InstallPrinter(reinterpret_cast<const DEVMODEW*>(dm.data()));
  HKLENGHOST h = Open(&dm);
  ASSERT_NE(h, nullptr) << GetLastError();
  PDEV* pdev = Pdev(h);
  EXPECT_EQ(pdev->dwDriverMode & KLDRVMODE_MODE_MASK, KLDRVMODE_RASTER);
  EXPECT_NE(pdev->imagePage.hModule, nullptr);
  EXPECT_EQ(pdev->journal.hModule, nullptr);
  ASSERT_NE(pdev->compress.hModule, nullptr);
  EXPECT_EQ(pdev->compress.slots.fn[0],
            EngFindImageProcAddress(pdev->compress.hModule, const_cast<LPSTR>("KLGetCompressBufferSize")));
  EXPECT_EQ(pdev->compress.slots.fn[1],
            EngFindImageProcAddress(pdev->compress.hModule, const_cast<LPSTR>("KLCompressImage")));
  KLEngHostClose(h);
  ExpectNothingLeft();
}

// Module names of 15 and 16 characters both load: the value is bounded by the path.
TEST_F(EnableTest, ModuleNamesAreNotCutAtFifteenCharacters) {
  for (const char* name : {"klcstubpage1.so", "klcstubpage12.so"}) {
    std::filesystem::create_symlink(TestModuleDir() + "/klcstubpage.so",
                                    HostPath(KLK_DRIVER_FOLDER) + "/" + name);
    WriteDataFile(DataFile({{"JournalModule", name}}));
    InstallPrinter();
    HKLENGHOST h = Open();
    ASSERT_NE(h, nullptr) << name << " error " << GetLastError();
    EXPECT_NE(Pdev(h)->journal.hModule, nullptr);
    KLEngHostClose(h);
  }
  ExpectNothingLeft();
}

// A data file that is only the kernel section, its header on the first line.
TEST_F(EnableTest, KernelSectionOnTheFirstLine) {
  std::string text = DataFile();
  text = text.substr(text.find("[Kernel Mode"));
  ASSERT_EQ(text.rfind("[Kernel Mode Printer Driver Information]\r\n", 0), 0u);
  WriteDataFile(text);
  InstallPrinter();
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_NE(Pdev(h)->journal.hModule, nullptr);
  KLEngHostClose(h);
  ExpectNothingLeft();
}

TEST_F(EnableTest, AMissingModuleOrEntryFailsThePDEVCleanly) {
  struct Failing {
    const char* what;
    std::map<std::string, std::string> roles;
    WORD printMode;
  } cases[] = {
      {"journal module missing", {{"JournalModule", "missing.so"}}, 2},
      {"journal key absent", {{"JournalModule", ""}}, 2},
      {"journal module without KlEnable", {{"JournalModule", "klcstubnoentry.so"}}, 2},
      {"journal module outside the folder", {{"JournalModule", "..\\drv\\klcstubpage.so"}}, 2},
      {"output module missing", {{"OutputModule", "missing.so"}}, 2},
      {"output key absent", {{"OutputModule", ""}}, 2},
      {"resource module missing", {{"ResourceModule", "MISSING.DLL"}}, 2},
      {"image page module without KlEnable", {{"ImagePageModule", "klcstubnoentry.so"}}, 0},
      {"compression module with one entry", {{"CompressModule", "klcstubnoentry.so"}}, 0},
      {"compression module missing", {{"CompressModule", "missing.so"}}, 0},
  };
  for (const Failing& c : cases) {
    WriteDataFile(DataFile(c.roles));
    std::vector<BYTE> dm = DevmodeWithPrintMode(c.printMode);
    InstallPrinter(reinterpret_cast<const DEVMODEW*>(dm.data()));
    ClearStubLog();
    HKLENGHOST h = Open(&dm);
    EXPECT_EQ(h, nullptr) << c.what;
    KLEngHostClose(h);
    // The page plug-in may have been bound, but never enabled.
    for (const std::string& line : StubLog()) EXPECT_EQ(line, "KlEnable") << c.what;
    ExpectNothingLeft();
  }
}

TEST_F(EnableTest, FailingPlugInSlotsLeaveNothingBehind) {
  InstallDefaultPrinter();
  FailStubSlots("EnablePDEV");
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"KlEnable", "EnablePDEV fail"}));
  ExpectNothingLeft();

  // A surface that cannot be made takes the channel opened for it along.
  ClearStubLog();
  FailStubSlots("EnableSurface");
  EXPECT_EQ(Open(), nullptr);
  std::vector<std::string> log = StubLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "EnableSurface fail");
  ExpectNothingLeft();
}

TEST_F(EnableTest, TheDevmodeInForceIsTheCallersOrAMergeIntoTheStoredOne) {
  WriteDataFile(DataFile());
  std::vector<BYTE> stored = ModelDevmode();
  std::memcpy(reinterpret_cast<PrivateDevmode*>(stored.data())->priv.Carried1, "STORED", 6);
  InstallPrinter(reinterpret_cast<const DEVMODEW*>(stored.data()));

  // A whole current devmode is taken as it is.
  std::vector<BYTE> whole = ModelDevmode();
  auto* w = reinterpret_cast<PrivateDevmode*>(whole.data());
  std::memcpy(w->priv.Carried1, "CALLER", 6);
  w->dm.dmCopies = 4;
  HKLENGHOST h = Open(&whole);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::memcmp(Pdev(h)->devmode.priv.Carried1, "CALLER", 6), 0);
  EXPECT_EQ(Pdev(h)->devmode.dm.dmCopies, 4);
  KLEngHostClose(h);

  // Version 0x110 without the 466 private bytes: only its public fields are merged.
  std::vector<BYTE> publicOnly(whole.begin(), whole.begin() + KLDM_PUBLIC_SIZE);
  auto* p = reinterpret_cast<DEVMODEW*>(publicOnly.data());
  p->dmDriverExtra = 0;
  p->dmFields = DM_COPIES;
  p->dmCopies = 3;
  h = Open(&publicOnly);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::memcmp(Pdev(h)->devmode.priv.Carried1, "STORED", 6), 0);
  EXPECT_EQ(Pdev(h)->devmode.dm.dmCopies, 3);
  EXPECT_EQ(Pdev(h)->devmode.dm.dmDriverExtra, KLDM_PRIVATE_SIZE);
  KLEngHostClose(h);
  ExpectNothingLeft();
}

TEST_F(EnableTest, ADocumentOfEmptyPagesReachesTheSpoolFile) {
  InstallDefaultPrinter();
  HKLENGHOST h = Open();
  ASSERT_NE(h, nullptr);
  char spool[MAX_PATH];
  ASSERT_TRUE(kltest::PrintEmptyPages(h, u"empty pages", 2, spool, sizeof spool));
  KLEngHostClose(h);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"KlEnable", "EnablePDEV magic=cccc zeroed=1 devmode=1",
                                                 "EnableSurface", "StartDoc", "StartPage", "SendPage", "StartPage",
                                                 "SendPage", "EndDoc", "DisableSurface", "DisablePDEV marker"}));
  ExpectNothingLeft();

  kltest::SpoolContent sc = kltest::ReadSpoolFile(spool);
  ASSERT_TRUE(sc.ok);
  // The start-document record leaves in a flush of its own, then each page's bytes
  // sit between its marks.
  std::vector<ULONG> tags;
  for (const auto& c : sc.chunks) tags.push_back(c.tag);
  const std::vector<ULONG> expected = {KL_SPOOL_CHUNK_DATA,      KL_SPOOL_CHUNK_PAGE_START, KL_SPOOL_CHUNK_DATA,
                                       KL_SPOOL_CHUNK_PAGE_END,  KL_SPOOL_CHUNK_PAGE_START, KL_SPOOL_CHUNK_DATA,
                                       KL_SPOOL_CHUNK_PAGE_END,  KL_SPOOL_CHUNK_DOC_END};
  ASSERT_EQ(tags, expected);
  EXPECT_EQ(sc.chunks[1].page, 1u);
  EXPECT_EQ(sc.chunks[3].page, 1u);
  EXPECT_EQ(sc.chunks[4].page, 2u);
  EXPECT_EQ(sc.chunks[6].page, 2u);
  EXPECT_EQ(sc.chunks[2].data, "STUBPAGE");
  EXPECT_EQ(sc.chunks[5].data, "STUBPAGE");

  // The start-document record, read by its byte offsets.
  const std::string& rec = sc.chunks[0].data;
  ASSERT_EQ(rec.size(), 848u);
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<BYTE>(rec[at]) | static_cast<BYTE>(rec[at + 1]) << 8); };
  EXPECT_EQ(u16(0), 0x0101u);
  EXPECT_EQ(rec.substr(2, 4), std::string(4, '\0'));
  const std::string js = rec.substr(6);
  EXPECT_EQ(static_cast<BYTE>(js[0]) | static_cast<BYTE>(js[1]) << 8, 560);
  EXPECT_STREQ(js.c_str() + 52, KLK_DATA_FILE);
  EXPECT_STREQ(js.c_str() + 312, "empty pages");
  EXPECT_EQ(static_cast<BYTE>(js[376]) | static_cast<BYTE>(js[377]) << 8, 466);
}

}  // namespace
