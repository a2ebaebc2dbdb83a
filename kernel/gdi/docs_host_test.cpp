// Tests of the document records through the engine host on the sample printer: the
// job settings against the GDIINFO the engine was given, a reset inside a document
// and a pass-through escape as they land in the spool file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kl/bytes.h"
#include "kl/jobsettings.h"
#include "kmfixture.h"
#include "klwin/enghost.h"
#include "driver.h"

namespace {

ULONG U16(const std::string& s, size_t at) { return KLReadU16(s.data() + at); }
ULONG U32(const std::string& s, size_t at) { return KLReadU32(s.data() + at); }

class DocsHostTest : public kltest::KernelDriverTest {
 protected:
  void SetUp() override {
    KernelDriverTest::SetUp();
    if (HasFatalFailure()) return;
    InstallDefaultPrinter();
    if (HasFatalFailure()) return;
    host_ = KLEngHostOpenA(KLK_PRINTER, nullptr);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    KLEngHostClose(host_);
    KernelDriverTest::TearDown();
  }
  std::vector<kltest::SpoolChunk> Chunks() {
    char spool[MAX_PATH];
    EXPECT_TRUE(KLEngHostSpoolFile(host_, spool, sizeof spool));
    kltest::SpoolContent sc = kltest::ReadSpoolFile(spool);
    EXPECT_TRUE(sc.ok);
    return sc.chunks;
  }
  HKLENGHOST host_ = nullptr;
};

TEST_F(DocsHostTest, JobSettingsAgreeWithTheDevice) {
  const GDIINFO gi = *KLEngHostGdiInfo(host_);
  const PDEV* p = reinterpret_cast<const PDEV*>(KLEngHostPdev(host_));
  ASSERT_NE(KLEngHostStartDoc(host_, u"settings", nullptr), 0u);
  ASSERT_TRUE(KLEngHostEndDoc(host_));
  auto chunks = Chunks();
  ASSERT_FALSE(chunks.empty());
  const std::string& r = chunks[0].data;
  ASSERT_EQ(r.size(), 848u);
  const size_t js = 6;
  // The sample's default: A4 portrait at 600 dpi on the model paper, 120-dot margins.
  EXPECT_EQ(U32(r, js + 2), gi.ulHorzRes);
  EXPECT_EQ(U32(r, js + 6), gi.ulVertRes);
  EXPECT_EQ(U32(r, js + 10), static_cast<ULONG>(gi.szlPhysSize.cx - 2 * gi.ptlPhysOffset.x));
  EXPECT_EQ(U32(r, js + 14), static_cast<ULONG>(gi.szlPhysSize.cy - 2 * gi.ptlPhysOffset.y));
  EXPECT_EQ(gi.ptlPhysOffset.x, 120);
  EXPECT_EQ(gi.ulLogPixelsX, 600u);
  EXPECT_EQ(U16(r, js + 36), 1u);
  EXPECT_EQ(U16(r, js + 38), 9u) << "A4 is the model's paper 9";
  EXPECT_EQ(U16(r, js + 18), 2u) << "A4's printer code";
  EXPECT_EQ(U32(r, js + 48), p->geo.ulPrinterMemory);
  EXPECT_EQ(U32(r, js + 48), 65536u);
  EXPECT_EQ(U16(r, js + 382), p->devmode.priv.wPrintMode);
  EXPECT_EQ(std::memcmp(r.data() + js + 376, &p->devmode.priv, 466), 0);
}

// A reset inside a document: the new PDEV's first record is a ResetPDEVRecord with
// the new settings and no name, and the pages on either side keep their marks.
TEST_F(DocsHostTest, ResetInsideADocument) {
  std::vector<BYTE> landscape = ModelDevmode();
  reinterpret_cast<PrivateDevmode*>(landscape.data())->dm.dmOrientation = 2;
  ASSERT_NE(KLEngHostStartDoc(host_, u"two parts", nullptr), 0u);
  ASSERT_TRUE(KLEngHostStartPage(host_));
  ASSERT_TRUE(KLEngHostSendPage(host_));
  ASSERT_TRUE(KLEngHostReset(host_, reinterpret_cast<const DEVMODEW*>(landscape.data())));
  ASSERT_TRUE(KLEngHostStartPage(host_));
  ASSERT_TRUE(KLEngHostSendPage(host_));
  ASSERT_TRUE(KLEngHostEndDoc(host_));
  auto chunks = Chunks();
  std::vector<ULONG> tags;
  for (const auto& c : chunks) tags.push_back(c.tag);
  const std::vector<ULONG> expected = {KL_SPOOL_CHUNK_DATA, KL_SPOOL_CHUNK_PAGE_START, KL_SPOOL_CHUNK_DATA,
                                       KL_SPOOL_CHUNK_PAGE_END, KL_SPOOL_CHUNK_DATA, KL_SPOOL_CHUNK_PAGE_START,
                                       KL_SPOOL_CHUNK_DATA, KL_SPOOL_CHUNK_PAGE_END, KL_SPOOL_CHUNK_DOC_END};
  ASSERT_EQ(tags, expected);
  const std::string& first = chunks[0].data;
  const std::string& reset = chunks[4].data;
  ASSERT_EQ(first.size(), 848u);
  ASSERT_EQ(reset.size(), 848u);
  EXPECT_EQ(U16(first, 0), 0x0101u);
  EXPECT_STREQ(first.c_str() + 6 + 312, "two parts");
  EXPECT_EQ(U16(reset, 0), 0x0106u);
  EXPECT_EQ(reset.substr(6 + 312, 64), std::string(64, '\0'));
  EXPECT_EQ(U16(first, 6 + 36), 1u);
  EXPECT_EQ(U16(reset, 6 + 36), 2u);
  // The landscape page is wider than long: the printable sizes changed places.
  EXPECT_EQ(U32(reset, 6 + 2), U32(first, 6 + 6));
}

TEST_F(DocsHostTest, PassThroughReachesTheSpoolFileInItsOwnBuffers) {
  auto escape = reinterpret_cast<PFN_DrvEscape>(KLEngHostHook(host_, INDEX_DrvEscape));
  ASSERT_NE(escape, nullptr);
  ASSERT_NE(KLEngHostStartDoc(host_, u"raw", nullptr), 0u);
  ASSERT_TRUE(KLEngHostStartPage(host_));
  BYTE in[] = {5, 0, 0x1B, 'E', 'n', 'd', '!'};
  EXPECT_EQ(escape(KLEngHostSurfObj(host_), 19, sizeof in, in, 0, nullptr), 5u);
  ASSERT_TRUE(KLEngHostSendPage(host_));
  ASSERT_TRUE(KLEngHostEndDoc(host_));
  auto chunks = Chunks();
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks[1].tag, KL_SPOOL_CHUNK_PAGE_START);
  EXPECT_EQ(chunks[2].data, std::string("\x07\x01\x05\x00\x00\x00KOLVA\0", 12));
  EXPECT_EQ(chunks[3].data, "\x1B" "End!");
}

}  // namespace
