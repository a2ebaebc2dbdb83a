// The dump program on spool files the graphics driver klcgdi writes through the
// engine host (with the test page plug-in), and on page files and broken streams.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devmode.h"
#include "kmfixture.h"
#include "klwin/enghost.h"
#include "testwriter.h"

namespace {

struct DumpRun {
  int status = -1;
  std::string out;
};

// Runs the dump program on host files; its root is the test's.
DumpRun Dump(const std::string& root, const std::vector<std::string>& args) {
  std::string cmd = "KL_ROOT='" + root + "' '" + kltest::DriverDir() + "/kljdump'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  DumpRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class KljdumpTest : public kltest::KernelDriverTest {
 protected:
  // Prints a document of two empty pages through klcgdi and returns the host path of
  // its spool file.
  std::string PrintTwoPages(WORD printMode) {
    WriteDataFile(DataFile());
    std::vector<BYTE> dm = ModelDevmode();
    auto* p = reinterpret_cast<PrivateDevmode*>(dm.data());
    if (printMode == 0) {  // monochrome without a manual colour mode: the checks keep print mode 0
      p->dm.dmColor = 1;
      p->priv.Manual.wColorMode = 0;
    }
    p->priv.wPrintMode = printMode;
    InstallPrinter(reinterpret_cast<const DEVMODEW*>(dm.data()));
    HKLENGHOST h = KLEngHostOpenA(KLK_PRINTER, reinterpret_cast<const DEVMODEW*>(dm.data()));
    EXPECT_NE(h, nullptr);
    if (!h) return "";
    char spool[MAX_PATH] = "";
    EXPECT_TRUE(kltest::PrintEmptyPages(h, u"two pages", 2, spool, sizeof spool));
    KLEngHostClose(h);
    return HostPath(spool);
  }
};

// A raster job: the start-document record and the pages' printer data (none from
// the test plug-in); the walk reaches the end of the file.
TEST_F(KljdumpTest, RasterJobOfTheDriverReadsToItsEnd) {
  std::string spool = PrintTwoPages(0);
  ASSERT_FALSE(spool.empty());
  DumpRun r = Dump(root_, {spool});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("spool file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("StartDocRecord"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("print mode 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("document \"two pages\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 spooler pages"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 records, 0 pages"), std::string::npos) << r.out;
}

// A journal job whose page plug-in writes no records: the start-document record is
// read, and the first page's bytes stop the walk with the offset of their buffer.
TEST_F(KljdumpTest, JournalJobStopsAtBytesThatAreNoRecord) {
  std::string spool = PrintTwoPages(3);
  ASSERT_FALSE(spool.empty());
  DumpRun r = Dump(root_, {spool});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("StartDocRecord"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("print mode 0"), std::string::npos) << r.out;
  // The page data starts right after the 848-byte record (stream offset 848).
  EXPECT_NE(r.out.find("unknown kind, at file offset"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("offset 848 (0x350): unknown record kind"), std::string::npos) << r.out;
}

// Page files of one document: a glyph defined in the first is referred to in the
// second; the summary counts the records of each page.
TEST_F(KljdumpTest, PageFilesFormOneDocument) {
  kljtest::JWriter one, two;
  one.startPage().glyph(9, 8, 8).rects(2).endPage(1);
  two.startPage().glyphRef(9).endPage();
  WriteFile(HostPath("C:\\TEMP\\P1.TMP"), std::string(one.bytes().begin(), one.bytes().end()));
  WriteFile(HostPath("C:\\TEMP\\P2.TMP"), std::string(two.bytes().begin(), two.bytes().end()));
  DumpRun r = Dump(root_, {HostPath("C:\\TEMP\\P1.TMP"), "C:\\TEMP\\P2.TMP"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("page 1: 4 records: 1 StartPageRecord 1 EndPageRecord 1 DrawGlyphBmpRecord 1 ShapeRecord"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("reference to id 9 (piece 0, offset 20)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("7 records, 2 pages"), std::string::npos) << r.out;

  // The second alone names a glyph nothing defined.
  r = Dump(root_, {HostPath("C:\\TEMP\\P2.TMP")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("bad reference"), std::string::npos) << r.out;
}

// A host file is read without a root named: the run's own root is removed at its
// end, and an empty file is an error.
TEST_F(KljdumpTest, AHostFileNeedsNoRootAndLeavesNone) {
  kljtest::JWriter page;
  page.startPage().rects(1).endPage();
  const std::string file = root_ + "/page.tmp", empty = root_ + "/empty.tmp", tmp = root_ + "/tmp";
  WriteFile(file, std::string(page.bytes().begin(), page.bytes().end()));
  WriteFile(empty, "");
  std::filesystem::create_directories(tmp);
  auto run = [&](const std::string& f) {
    DumpRun r;
    const std::string cmd = "env -u KL_ROOT TMPDIR='" + tmp + "' '" + kltest::DriverDir() + "/kljdump' '" + f + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = p ? pclose(p) : -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  };
  DumpRun r = run(file);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("page 1: 3 records"), std::string::npos) << r.out;
  r = run(empty);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the file is empty"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
