// The journal in spool files: a file the spooler stand-in writes, hand-built files
// with raster parts, and a table of files whose framing or page marks are broken.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>

#include "klroot.h"
#include "spoolwalk.h"
#include "testwriter.h"

namespace {

using kljtest::Builder;
using kljtest::Bytes;
using kljtest::JWriter;

// A spool file by hand: the 16-byte header, then chunks.
class SpoolBuilder {
 public:
  SpoolBuilder() { b_.u32(0x46534C4B).u16(1).u16(16).u32(7).u32(0); }
  SpoolBuilder& data(const Bytes& bytes, size_t from = 0, size_t n = SIZE_MAX) {
    n = std::min(n, bytes.size() - from);
    b_.u32(1).u32(static_cast<uint32_t>(n));
    b_.bytes(Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n)));
    return *this;
  }
  SpoolBuilder& pageStart(uint32_t page) { b_.u32(2).u32(4).u32(page); return *this; }
  SpoolBuilder& pageEnd(uint32_t page) { b_.u32(3).u32(4).u32(page); return *this; }
  SpoolBuilder& raw(const Bytes& bytes) { b_.bytes(bytes); return *this; }
  const Bytes& bytes() const { return b_.get(); }

 private:
  Builder b_;
};

class SpoolWalkTest : public kltest::RootTest {
 protected:
  // Writes the file under the root and walks it.
  bool Walk(const Bytes& file, std::vector<klj::Record>* records = nullptr) {
    WriteFile(HostPath("C:\\TEMP\\JOB.SPL"), std::string(file.begin(), file.end()));
    error_ = klj::Error();
    if (!klj::ReadSpoolFile("C:\\TEMP\\JOB.SPL", &stream_, &error_)) return false;
    klj::Reader reader;
    return klj::WalkSpoolStream(stream_, reader, [&](const klj::Record& r) {
      if (records) records->push_back(r);
      return true;
    }, &error_) && reader.Finish();
  }
  // The same file walked page by page: the same records at the same stream offsets,
  // or the same kind of error.
  void ExpectSameWalkByPages(const Bytes& file, bool ok, const std::vector<klj::Record>& records) {
    WriteFile(HostPath("C:\\TEMP\\JOB.SPL"), std::string(file.begin(), file.end()));
    klj::Reader reader;
    klj::Error error;
    std::vector<std::pair<size_t, WORD>> got, want;
    klj::SpoolFileCounts counts;
    bool walked = klj::WalkSpoolFile("C:\\TEMP\\JOB.SPL", reader, [&](const klj::Record& r, const klj::SpoolPiece& p) {
      got.emplace_back(p.base + r.offset, r.kind);
      for (const klj::Body& b : r.bodies)
        if (b.ref < 0) {
          EXPECT_LT(b.definedPiece, p.pieceBases.size());
        }
      return true;
    }, &counts, &error) && reader.Finish();
    EXPECT_EQ(walked, ok) << error.message;
    if (!ok) {
      EXPECT_EQ(error.status, error_.status) << error.message << " / " << error_.message;
      return;
    }
    for (const klj::Record& r : records) want.emplace_back(r.offset, r.kind);
    // Raw data is cut at page marks: compare the journal records.
    std::erase_if(got, [](const auto& k) { return k.second == 0; });
    std::erase_if(want, [](const auto& k) { return k.second == 0; });
    EXPECT_EQ(got, want);
    EXPECT_EQ(counts.bytes, stream_.data.size());
    EXPECT_EQ(counts.chunks, stream_.chunkStarts.size());
    EXPECT_EQ(counts.pages, stream_.pages.size());
  }
  klj::SpoolStream stream_;
  klj::Error error_;
};

// The spooler stand-in's own file: the journal page reaches it in buffers cut in the
// middle of records, as the output channel flushes them.
TEST_F(SpoolWalkTest, FileOfTheSpoolerStandIn) {
  KL_PRINTER_SETUP setup{};
  setup.pPrinterName = "Journal";
  setup.pDriverName = "KL Driver";
  ASSERT_TRUE(KLSpoolInstallPrinter(&setup));
  HANDLE printer;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Journal"), &printer, nullptr));
  DOC_INFO_1A doc{const_cast<LPSTR>("doc"), nullptr, const_cast<LPSTR>("RAW")};
  ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);

  JWriter startDoc;
  startDoc.startDoc();
  JWriter page;
  page.startPage().clipRect(0, 0, 10, 10).rects(2).glyph(4, 9, 9).glyphRef(4).bitblt(4, 3, true, false).endPage(1);
  DWORD written;
  auto write = [&](const Bytes& b, size_t from, size_t n) {
    ASSERT_TRUE(EngWritePrinter(printer, const_cast<BYTE*>(b.data() + from), static_cast<DWORD>(n), &written));
  };
  write(startDoc.bytes(), 0, startDoc.size());
  ASSERT_TRUE(StartPagePrinter(printer));
  write(page.bytes(), 0, 7);
  write(page.bytes(), 7, 100);
  write(page.bytes(), 107, page.size() - 107);
  ASSERT_TRUE(EndPagePrinter(printer));
  char spl[MAX_PATH];
  ASSERT_TRUE(EndDocPrinter(printer));
  ASSERT_TRUE(KLSpoolGetSpoolFile(printer, spl, sizeof spl));
  ClosePrinter(printer);

  ASSERT_TRUE(klj::ReadSpoolFile(spl, &stream_, &error_)) << error_.message;
  ASSERT_EQ(stream_.pages.size(), 1u);
  EXPECT_EQ(stream_.chunkStarts.size(), 4u);
  std::vector<klj::Record> records;
  klj::Reader reader;
  ASSERT_TRUE(klj::WalkSpoolStream(stream_, reader, [&](const klj::Record& r) {
    records.push_back(r);
    return true;
  }, &error_)) << error_.message;
  ASSERT_EQ(records.size(), 1 + page.records().size());
  std::string file = ReadFile(HostPath(spl));
  // Each record's file offset holds its kind; the glyph reference names the glyph.
  for (const klj::Record& r : records) {
    size_t at = klj::FileOffset(stream_, r.offset);
    WORD kind;
    std::memcpy(&kind, file.data() + at, 2);
    EXPECT_EQ(kind, r.kind) << "stream offset " << r.offset;
  }
  EXPECT_EQ(records[5].bodies[0].definedAt, records[4].bodies[0].offset);
  std::string bytes = ReadFile(HostPath(spl));
  ExpectSameWalkByPages(Bytes(bytes.begin(), bytes.end()), true, records);
}

// A raster part: raw buffers up to the next record the hooks take apart, a
// pass-through header in a buffer of its own with its data behind, then a reset into
// a journal part.
TEST_F(SpoolWalkTest, RasterPartThenJournalPart) {
  JWriter raster;
  raster.startDoc(0);
  JWriter reset;
  reset.startDoc(3, 2000, 0, KLJR_RESETPDEV);
  JWriter page;
  page.startPage().rects(1).endPage();
  Bytes pass = kljtest::Hex("07 01 | 03000000 | 4B 4F 4C 56 41 00");
  SpoolBuilder f;
  f.data(raster.bytes()).pageStart(1).data(kljtest::Hex("1D 11 22")).data(kljtest::Hex("1D 33")).pageEnd(1);
  f.data(pass).data(kljtest::Hex("41 42 43")).data(kljtest::Hex("1D 44"));
  f.data(reset.bytes()).pageStart(2).data(page.bytes()).pageEnd(2);
  std::vector<klj::Record> records;
  ASSERT_TRUE(Walk(f.bytes(), &records)) << error_.message;
  std::vector<WORD> kinds;
  std::vector<size_t> sizes;
  for (const auto& r : records) {
    kinds.push_back(r.kind);
    sizes.push_back(r.size);
  }
  EXPECT_EQ(kinds, (std::vector<WORD>{KLJR_STARTDOC, 0, KLJR_PASSTHROUGH, 0, KLJR_RESETPDEV, KLJR_STARTPAGE,
                                      KLJR_SHAPE, KLJR_ENDPAGE}));
  EXPECT_EQ(sizes[1], 5u);   // both raw buffers of the page
  EXPECT_EQ(sizes[2], 15u);  // header and its three bytes
  EXPECT_EQ(sizes[3], 2u);
  ExpectSameWalkByPages(f.bytes(), true, records);
}

struct BrokenFile {
  const char* name;
  std::function<void(SpoolBuilder&)> build;
  klj::Status status;
};

Bytes Doc() {
  JWriter w;
  w.startDoc();
  return w.bytes();
}
Bytes Page() {
  JWriter w;
  w.startPage().rects(1).endPage();
  return w.bytes();
}

const BrokenFile kBrokenFiles[] = {
    {"NotASpoolFile", [](SpoolBuilder& f) { f = SpoolBuilder(); }, klj::Status::BadContainer},
    {"ChunkLengthPastEnd", [](SpoolBuilder& f) { f.data(Doc()).raw(kljtest::Hex("01000000 FF000000 0102")); },
     klj::Status::BadContainer},
    {"PageStartInsidePage", [](SpoolBuilder& f) { f.data(Doc()).pageStart(1).pageStart(2); },
     klj::Status::BadContainer},
    {"PageEndOfAnotherPage", [](SpoolBuilder& f) { f.data(Doc()).pageStart(1).pageEnd(2); },
     klj::Status::BadContainer},
    {"FileEndsInsidePage", [](SpoolBuilder& f) { f.data(Doc()).pageStart(1).data(Page()); },
     klj::Status::BadContainer},
    {"StartDocSplitAcrossBuffers",
     [](SpoolBuilder& f) {
       Bytes d = Doc();
       f.data(d, 0, 400).data(d, 400);
     },
     klj::Status::BadFraming},
    {"StartDocInsideSpoolerPage", [](SpoolBuilder& f) { f.pageStart(1).data(Doc()).pageEnd(1); },
     klj::Status::BadFraming},
    {"JournalPageCrossesSpoolerPages",
     [](SpoolBuilder& f) {
       Bytes p = Page();
       f.data(Doc()).pageStart(1).data(p, 0, 10).pageEnd(1).pageStart(2).data(p, 10).pageEnd(2);
     },
     klj::Status::BadFraming},
    {"JournalPageOutsideSpoolerPage", [](SpoolBuilder& f) { f.data(Doc()).data(Page()); }, klj::Status::BadFraming},
    {"PassThroughHeaderJoinedToItsData",
     [](SpoolBuilder& f) { f.data(Doc()).data(kljtest::Hex("07 01 | 01000000 | 4B 4F 4C 56 41 00 | 41")); },
     klj::Status::BadFraming},
};

TEST_F(SpoolWalkTest, BrokenFiles) {
  for (const BrokenFile& c : kBrokenFiles) {
    SCOPED_TRACE(c.name);
    SpoolBuilder f;
    c.build(f);
    Bytes bytes = f.bytes();
    if (std::string(c.name) == "NotASpoolFile") bytes[0] = 'X';
    EXPECT_FALSE(Walk(bytes));
    EXPECT_EQ(error_.status, c.status) << error_.message;
    EXPECT_FALSE(error_.message.empty());
    ExpectSameWalkByPages(bytes, false, {});
  }
}

}  // namespace
