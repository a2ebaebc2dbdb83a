// Tests of the document, page and escape hooks on a PDEV whose output slots write
// into a recording channel: the start-document record read back byte by byte, the
// reset sequence, document names, page flushes, the escape table and the failures
// of the channel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kl/bytes.h"
#include "setup.h"

namespace {

// A channel that keeps every flushed buffer; writes or flushes can be made to fail.
struct Recorder {
  std::string pending;
  std::vector<std::string> buffers;  // one per flush that had bytes
  int writesLeft = -1;               // writes that still succeed (-1: all)
  bool failFlush = false;
  bool good = true;
};
Recorder* gRec = nullptr;

DWORD RecWrite(OutputChannel*, const BYTE* bytes, DWORD n) {
  if (!gRec->good || gRec->writesLeft == 0) return gRec->good = false;
  if (gRec->writesLeft > 0) gRec->writesLeft--;
  gRec->pending.append(reinterpret_cast<const char*>(bytes), n);
  return 1;
}
DWORD RecFlush(OutputChannel*) {
  if (!gRec->good || gRec->failFlush) return gRec->good = false;
  if (!gRec->pending.empty()) gRec->buffers.push_back(gRec->pending);
  gRec->pending.clear();
  return 1;
}

// Slot calls of the page plug-in, by name.
std::vector<std::string> gCalls;
BOOL gSlotResult = TRUE;
BOOL JnlStartDoc(SURFOBJ*, LPWSTR, DWORD) { return gCalls.push_back("StartDoc"), gSlotResult; }
BOOL JnlEndDoc(SURFOBJ*, FLONG) { return gCalls.push_back("EndDoc"), gSlotResult; }
BOOL JnlStartPage(SURFOBJ*) { return gCalls.push_back("StartPage"), gSlotResult; }
BOOL JnlSendPage(SURFOBJ*) {
  gRec->pending += "<page>";
  return gCalls.push_back("SendPage"), gSlotResult;
}

// Little-endian reads at the offsets of the stored format.
ULONG U16(const std::string& s, size_t at) { return KLReadU16(s.data() + at); }
ULONG U32(const std::string& s, size_t at) { return KLReadU32(s.data() + at); }

struct PdevBlock {
  std::unique_ptr<BYTE[]> bytes{new BYTE[sizeof(PDEV)]()};
  PDEV* get() { return reinterpret_cast<PDEV*>(bytes.get()); }
};

class DocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRec = &rec_;
    gCalls.clear();
    gSlotResult = TRUE;
    old_ = MakePdev(&oldBlock_, &oldSurf_);
    pdev_ = MakePdev(&block_, &surf_);
  }
  void TearDown() override { gRec = nullptr; }

  // A valid journal-mode PDEV with a known devmode and geometry.
  static PDEV* MakePdev(PdevBlock* b, SURFOBJ* so) {
    PDEV* p = b->get();
    p->dwMagic = KLPDEV_MAGIC;
    p->dwDriverMode = KLDRVMODE_JOURNAL | KLDRVMODE_COLOR;
    p->pChannel = reinterpret_cast<OutputChannel*>(&gRec);
    p->output.slots.fn[KLOUT_SLOT_WRITE_BYTE] = reinterpret_cast<PVOID>(RecWrite);
    p->output.slots.fn[KLOUT_SLOT_FLUSH_PRINTER] = reinterpret_cast<PVOID>(RecFlush);
    p->journal.slots.fn[KLPS_START_DOC] = reinterpret_cast<PVOID>(JnlStartDoc);
    p->journal.slots.fn[KLPS_END_DOC] = reinterpret_cast<PVOID>(JnlEndDoc);
    p->journal.slots.fn[KLPS_START_PAGE] = reinterpret_cast<PVOID>(JnlStartPage);
    p->journal.slots.fn[KLPS_SEND_PAGE] = reinterpret_cast<PVOID>(JnlSendPage);
    std::strcpy(p->szDataFile, "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\KLC560.DAT");
    PDEVGeometry& g = p->geo;
    g.ulModelId = 560;
    g.ulPaperWidth = 4961;
    g.ulPaperLength = 7016;
    g.ulLeftMargin = 120;
    g.ulTopMargin = 110;
    g.ulPrintableWidth = 4700;
    g.ulPrintableLength = 6700;
    g.ulOutputPaperWidth = 7000;
    g.ulOutputPaperLength = 9900;
    g.ulOutputPaperCode = 2;
    g.ulPrinterMemory = 131072;
    g.ulZoomX = g.ulZoomY = 1000;
    PrivateDevmode& dm = p->devmode;
    dm.dm.dmOrientation = 1;
    dm.dm.dmPaperSize = 9;
    dm.dm.dmCopies = 3;
    dm.dm.dmDefaultSource = 258;
    dm.dm.dmColor = 2;
    dm.dm.dmCollate = 1;
    BYTE* priv = reinterpret_cast<BYTE*>(&dm.priv);
    for (UINT i = 0; i < KLDM_PRIVATE_SIZE; i++) priv[i] = static_cast<BYTE>(i * 7 + 1);
    dm.priv.wPrivateSize = KLDM_PRIVATE_SIZE;
    so->dhpdev = reinterpret_cast<DHPDEV>(p);
    so->iType = STYPE_DEVICE;
    return p;
  }

  Recorder rec_;
  PdevBlock oldBlock_, block_;
  SURFOBJ oldSurf_ = {}, surf_ = {};
  PDEV* old_ = nullptr;
  PDEV* pdev_ = nullptr;
};

// The start-document record against the PDEV it came from, read at the stored
// format's own offsets.
TEST_F(DocsTest, StartDocRecordCarriesTheJobSettingsFieldByField) {
  WCHAR name[] = u"Quarterly report";
  ASSERT_TRUE(DrvStartDoc(&surf_, name, 42));
  ASSERT_EQ(rec_.buffers.size(), 1u) << "the record leaves in one flush of its own";
  const std::string& r = rec_.buffers[0];
  ASSERT_EQ(r.size(), 848u);
  EXPECT_EQ(U16(r, 0), 0x0101u);
  EXPECT_EQ(U32(r, 2), 0u);
  const size_t js = 6;
  EXPECT_EQ(U16(r, js + 0), 560u);
  EXPECT_EQ(U32(r, js + 2), 4700u);
  EXPECT_EQ(U32(r, js + 6), 6700u);
  EXPECT_EQ(U32(r, js + 10), 4961u - 240u) << "not scaling: paper width minus both margins";
  EXPECT_EQ(U32(r, js + 14), 7016u - 220u);
  EXPECT_EQ(U16(r, js + 18), 2u);
  EXPECT_EQ(U32(r, js + 20), 0u);
  EXPECT_EQ(U32(r, js + 24), 0u);
  EXPECT_EQ(U32(r, js + 28), 2000u) << "glyph cache set at the start of the document";
  EXPECT_EQ(U32(r, js + 32), 0u);
  EXPECT_EQ(U16(r, js + 36), 1u);
  EXPECT_EQ(U16(r, js + 38), 9u);
  EXPECT_EQ(U16(r, js + 40), 3u);
  EXPECT_EQ(U16(r, js + 42), 258u);
  EXPECT_EQ(U16(r, js + 44), 2u);
  EXPECT_EQ(U16(r, js + 46), 1u);
  EXPECT_EQ(U32(r, js + 48), 131072u);
  EXPECT_EQ(std::string(r.c_str() + js + 52), pdev_->szDataFile);
  EXPECT_EQ(r.substr(js + 52 + std::strlen(pdev_->szDataFile), 312 - 52 - std::strlen(pdev_->szDataFile)),
            std::string(312 - 52 - std::strlen(pdev_->szDataFile), '\0'));
  EXPECT_EQ(r.substr(js + 312, 64), std::string("Quarterly report") + std::string(64 - 16, '\0'));
  EXPECT_EQ(U16(r, js + 376), 466u);
  const BYTE* priv = reinterpret_cast<const BYTE*>(&pdev_->devmode.priv);
  EXPECT_EQ(r.substr(js + 376, 466), std::string(reinterpret_cast<const char*>(priv), 466));
  EXPECT_EQ(gCalls, std::vector<std::string>{"StartDoc"});

  // Scaling to an output paper: its size in dots instead.
  pdev_->dwFlags = KLPDEVF_ZOOM;
  JobSettings jsb;
  KLFillJobSettings(pdev_, &jsb, TRUE);
  EXPECT_EQ(+jsb.dwOutputWidth, 7000u);
  EXPECT_EQ(+jsb.dwOutputLength, 9900u);
}

// A private size word beyond the 466 bytes there are copies 466 and says so.
TEST_F(DocsTest, PrivatePartIsBoundedAndItsSizeWordTellsWhatWasCopied) {
  pdev_->devmode.priv.wPrivateSize = 600;
  JobSettings js;
  KLFillJobSettings(pdev_, &js, TRUE);
  EXPECT_EQ(+js.Private.wPrivateSize, 466u);
  pdev_->devmode.priv.wPrivateSize = 100;
  KLFillJobSettings(pdev_, &js, TRUE);
  EXPECT_EQ(+js.Private.wPrivateSize, 100u);
  const BYTE* out = reinterpret_cast<const BYTE*>(&js.Private);
  EXPECT_EQ(out[99], reinterpret_cast<const BYTE*>(&pdev_->devmode.priv)[99]);
  EXPECT_EQ(out[100], 0u);
  EXPECT_EQ(out[465], 0u);
}

TEST_F(DocsTest, DocumentNamesAreCutTo63Bytes) {
  struct Case {
    std::u16string name;
    std::string stored;
  };
  const Case cases[] = {
      {std::u16string(62, u'a'), std::string(62, 'a')},
      {std::u16string(63, u'b'), std::string(63, 'b')},
      {std::u16string(200, u'c'), std::string(63, 'c')},
  };
  for (const Case& c : cases) {
    std::u16string name = c.name;
    pdev_->dwFlags = 0;
    ASSERT_TRUE(DrvStartDoc(&surf_, name.data(), 1));
    EXPECT_EQ(std::string(pdev_->szDocName), c.stored);
    EXPECT_EQ(pdev_->szDocName[63], '\0');
    ASSERT_TRUE(DrvEndDoc(&surf_, 0));
  }
  // NULL or empty names leave the stored name as it was.
  WCHAR empty[] = u"";
  ASSERT_TRUE(DrvStartDoc(&surf_, empty, 1));
  ASSERT_TRUE(DrvEndDoc(&surf_, 0));
  ASSERT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  EXPECT_EQ(std::string(pdev_->szDocName), std::string(63, 'c'));
}

TEST_F(DocsTest, ResetSequence) {
  // A second start of document on the same PDEV fails and writes nothing.
  ASSERT_TRUE(DrvStartDoc(&oldSurf_, nullptr, 1));
  size_t before = rec_.buffers.size();
  EXPECT_FALSE(DrvStartDoc(&oldSurf_, nullptr, 1));
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(rec_.buffers.size(), before);

  // Reset from a PDEV that had started its document: a ResetPDEVRecord without name.
  std::strcpy(pdev_->szDocName, "left over");
  ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old_), reinterpret_cast<DHPDEV>(pdev_)));
  EXPECT_TRUE(pdev_->dwFlags & KLPDEVF_STARTDOC);
  EXPECT_TRUE(pdev_->dwFlags & KLPDEVF_RESET_PENDING);
  ASSERT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  const std::string& r = rec_.buffers.back();
  ASSERT_EQ(r.size(), 848u);
  EXPECT_EQ(U16(r, 0), 0x0106u);
  EXPECT_EQ(r.substr(6 + 312, 64), std::string(64, '\0'));
  EXPECT_FALSE(pdev_->dwFlags & KLPDEVF_RESET_PENDING);
  EXPECT_FALSE(DrvStartDoc(&surf_, nullptr, 1)) << "the reset is used up";

  // A second document after DrvEndDoc starts normally, with a StartDocRecord.
  ASSERT_TRUE(DrvEndDoc(&surf_, 0));
  ASSERT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  EXPECT_EQ(U16(rec_.buffers.back(), 0), 0x0101u);

  // Reset from a PDEV that had not started: a StartDocRecord.
  PdevBlock fresh;
  SURFOBJ freshSurf = {};
  PDEV* f = MakePdev(&fresh, &freshSurf);
  ASSERT_TRUE(DrvEndDoc(&oldSurf_, 0));
  ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old_), reinterpret_cast<DHPDEV>(f)));
  EXPECT_FALSE(f->dwFlags & KLPDEVF_STARTDOC);
  ASSERT_TRUE(DrvStartDoc(&freshSurf, nullptr, 1));
  EXPECT_EQ(U16(rec_.buffers.back(), 0), 0x0101u);

  // Invalid PDEVs.
  PDEV* bad = MakePdev(&fresh, &freshSurf);
  bad->dwMagic = 0xCCCD;
  EXPECT_FALSE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old_), reinterpret_cast<DHPDEV>(bad)));
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_FALSE(DrvStartDoc(&freshSurf, nullptr, 1));
  EXPECT_FALSE(DrvEndDoc(&freshSurf, 0));
  EXPECT_FALSE(DrvSendPage(&freshSurf));
}

TEST_F(DocsTest, PagesFlushAfterThePlugInAndRasterModeSkipsTheJournal) {
  ASSERT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  ASSERT_TRUE(DrvStartPage(&surf_));
  ASSERT_TRUE(DrvSendPage(&surf_));
  EXPECT_EQ(rec_.buffers.back(), "<page>");
  ASSERT_TRUE(DrvEndDoc(&surf_, 0));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"StartDoc", "StartPage", "SendPage", "EndDoc"}));

  // Raster mode: no journal slots; a bitmap surface's page goes through the raster slot.
  gCalls.clear();
  pdev_->dwDriverMode = KLDRVMODE_RASTER;
  pdev_->imagePage.slots.fn[KLPS_START_PAGE] = reinterpret_cast<PVOID>(JnlStartPage);
  pdev_->imagePage.slots.fn[KLPS_SEND_PAGE] = reinterpret_cast<PVOID>(JnlSendPage);
  surf_.iType = STYPE_BITMAP;
  EXPECT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  EXPECT_TRUE(DrvSendPage(&surf_));
  EXPECT_TRUE(DrvEndDoc(&surf_, 0));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"SendPage"}));
  gSlotResult = FALSE;
  EXPECT_FALSE(DrvSendPage(&surf_));
  EXPECT_EQ(EngGetLastError(), 87u);

  pdev_->dwDriverMode = 7;
  EXPECT_FALSE(DrvStartDoc(&surf_, nullptr, 1));
  EXPECT_FALSE(DrvStartPage(&surf_));
}

// Failures of the channel reach the engine instead of being reported as success.
TEST_F(DocsTest, ChannelFailuresFailTheHook) {
  rec_.writesLeft = 1;  // the record's kind is taken, its length is not
  EXPECT_FALSE(DrvStartDoc(&surf_, nullptr, 1));
  EXPECT_FALSE(pdev_->dwFlags & KLPDEVF_STARTDOC);
  EXPECT_TRUE(gCalls.empty()) << "no document was started in the plug-in";

  rec_ = Recorder{};
  ASSERT_TRUE(DrvStartDoc(&surf_, nullptr, 1));
  rec_.failFlush = true;
  EXPECT_FALSE(DrvSendPage(&surf_));
  EXPECT_FALSE(DrvEndDoc(&surf_, 0)) << "the final flush failed";
  EXPECT_FALSE(pdev_->dwFlags & KLPDEVF_STARTDOC);
}

TEST_F(DocsTest, EscapeTable) {
  pdev_->geo.ulZoomX = 1428;
  pdev_->geo.ulZoomY = 1428;
  auto query = [&](ULONG esc, ULONG cj = 4) {
    ULONG in = esc;
    return DrvEscape(&surf_, 8, cj, &in, 0, nullptr);
  };
  struct Case {
    ULONG esc;
    ULONG supported;
  };
  for (Case c : {Case{8, 1}, Case{12, 1}, Case{13, 1}, Case{19, 1}, Case{20, 1}, Case{14, 0}, Case{0, 0}})
    EXPECT_EQ(query(c.esc), c.supported) << c.esc;
  EXPECT_EQ(query(13, 3), 0u) << "a short input is not read";
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(DrvEscape(&surf_, 8, 4, nullptr, 0, nullptr), 0u);

  ULONG out[3] = {7, 7, 7};
  ASSERT_EQ(DrvEscape(&surf_, 12, 0, nullptr, 8, out), 1u);
  EXPECT_EQ(out[0], 4961u * 1428 / 1000);
  EXPECT_EQ(out[1], 7016u * 1428 / 1000);
  EXPECT_EQ(out[2], 7u);
  ASSERT_EQ(DrvEscape(&surf_, 13, 0, nullptr, 8, out), 1u);
  EXPECT_EQ(out[0], 120u * 1428 / 1000);
  EXPECT_EQ(out[1], 110u * 1428 / 1000);
  ULONG small[2] = {7, 7};
  EXPECT_EQ(DrvEscape(&surf_, 12, 0, nullptr, 7, small), 0u) << "an 8-byte answer needs 8 bytes";
  EXPECT_EQ(small[0], 7u);
  EXPECT_EQ(DrvEscape(&surf_, 13, 0, nullptr, 8, nullptr), 0u);

  char tech[12];
  std::memset(tech, 'x', sizeof tech);
  ASSERT_EQ(DrvEscape(&surf_, 20, 0, nullptr, 10, tech), 1u);
  EXPECT_EQ(std::string(tech, 10), std::string("KPL\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(tech[10], 'x');
  std::memset(tech, 'x', sizeof tech);
  EXPECT_EQ(DrvEscape(&surf_, 20, 0, nullptr, 9, tech), 0u) << "a 10-byte answer needs 10 bytes";
  EXPECT_EQ(tech[0], 'x');
  EXPECT_EQ(DrvEscape(&surf_, 20, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(DrvEscape(&surf_, 99, 0, nullptr, 0, nullptr), 0u);

  // An invalid PDEV for the escapes that read it.
  pdev_->dwMagic = 0;
  EXPECT_EQ(DrvEscape(&surf_, 12, 0, nullptr, 8, out), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  BYTE pass[4] = {1, 0, 'A', 0};
  EXPECT_EQ(DrvEscape(&surf_, 19, 4, pass, 0, nullptr), 0u);
  EXPECT_EQ(query(12), 1u) << "QUERYESCSUPPORT needs no PDEV";
}

TEST_F(DocsTest, PassThroughWritesItsHeaderAndTheBytesInBuffersOfTheirOwn) {
  rec_.pending = "pending";
  BYTE in[] = {3, 0, 'A', 'B', 'C', 'D'};
  ASSERT_EQ(DrvEscape(&surf_, 19, sizeof in, in, 0, nullptr), 3u);
  ASSERT_EQ(rec_.buffers.size(), 3u);
  EXPECT_EQ(rec_.buffers[0], "pending");
  EXPECT_EQ(rec_.buffers[1], std::string("\x07\x01\x03\x00\x00\x00KOLVA\0", 12));
  EXPECT_EQ(rec_.buffers[2], "ABC");

  rec_.buffers.clear();
  BYTE zero[] = {0, 0};
  EXPECT_EQ(DrvEscape(&surf_, 19, sizeof zero, zero, 0, nullptr), 0u);
  ASSERT_EQ(rec_.buffers.size(), 1u);
  EXPECT_EQ(rec_.buffers[0], std::string("\x07\x01\x00\x00\x00\x00KOLVA\0", 12));

  // A count beyond the bytes given, a short input and no input write nothing.
  rec_.buffers.clear();
  BYTE lying[] = {10, 0, 'A', 'B'};
  EXPECT_EQ(DrvEscape(&surf_, 19, sizeof lying, lying, 0, nullptr), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(DrvEscape(&surf_, 19, 1, lying, 0, nullptr), 0u);
  EXPECT_EQ(DrvEscape(&surf_, 19, 4, nullptr, 0, nullptr), 0u);
  EXPECT_TRUE(rec_.buffers.empty());

  // A failing data write gives 0.
  rec_.writesLeft = 1;
  EXPECT_EQ(DrvEscape(&surf_, 19, sizeof in, in, 0, nullptr), 0u);
}

}  // namespace
