// The spool-file summary: per-page counts and each invariant on spool files the
// spooler stand-in writes from hand-built journals, buffer by buffer as chosen here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "kl/journal.h"
#include "klroot.h"
#include "summary.h"
#include "testwriter.h"

namespace {

using kljtest::Bytes;
using kljtest::JWriter;

class SummaryTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KL_PRINTER_SETUP setup{};
    setup.pPrinterName = "Sums";
    setup.pDriverName = "KL Driver";
    ASSERT_TRUE(KLSpoolInstallPrinter(&setup));
  }

  // A spool file whose data buffers are the given pieces; a piece of "[" or "]"
  // stands for a page mark. Returns its Windows path.
  std::string Spool(const std::vector<Bytes>& pieces) {
    HANDLE printer;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>("Sums"), &printer, nullptr));
    DOC_INFO_1A doc{const_cast<LPSTR>("doc"), nullptr, const_cast<LPSTR>("RAW")};
    EXPECT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    for (const Bytes& p : pieces) {
      DWORD written;
      if (p == Bytes{'['}) EXPECT_TRUE(StartPagePrinter(printer));
      else if (p == Bytes{']'}) EXPECT_TRUE(EndPagePrinter(printer));
      else EXPECT_TRUE(EngWritePrinter(printer, const_cast<BYTE*>(p.data()), static_cast<DWORD>(p.size()), &written));
    }
    EXPECT_TRUE(EndDocPrinter(printer));
    char path[MAX_PATH] = "";
    EXPECT_TRUE(KLSpoolGetSpoolFile(printer, path, sizeof path));
    ClosePrinter(printer);
    return path;
  }

  static Bytes Cut(const Bytes& b, size_t from, size_t n = SIZE_MAX) {
    n = std::min(n, b.size() - from);
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
  }
  static Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes j = a;
    j.insert(j.end(), b.begin(), b.end());
    return j;
  }
  static const klp::Check& Find(const klp::SpoolSummary& s, const char* start) {
    for (const klp::Check& c : s.checks)
      if (c.name.rfind(start, 0) == 0) return c;
    static klp::Check none;
    ADD_FAILURE() << "no check " << start;
    return none;
  }
};

// A journal as the recorder writes it: the counts per page and every check holding.
TEST_F(SummaryTest, WellFramedJournalKeepsEveryInvariant) {
  JWriter doc, page1, blt, rest;
  doc.startDoc();
  page1.startPage().glyph(3, 8, 8).glyphRef(3).rects(1);
  blt.bitblt(2, 2, false, false);
  rest.line().endPage();
  klp::SpoolSummary s;
  // The page's bytes before the blit reach the file cut in the middle of a record.
  EXPECT_TRUE(klp::SummariseSpoolFile(
      Spool({doc.bytes(), {'['}, Cut(page1.bytes(), 0, 5), Join(Cut(page1.bytes(), 5), blt.bytes()), rest.bytes(),
             {']'}}).c_str(),
      &s))
      << klp::FormatSummary(s);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.records, 8u);
  EXPECT_EQ(s.pages, 1);
  ASSERT_EQ(s.perPage.size(), 2u);
  EXPECT_EQ(s.perPage[0].page, -1);
  EXPECT_EQ(s.perPage[1].records, 7u);
  EXPECT_EQ(s.perPage[1].kinds.at(KLJR_DRAWGLYPHBMP), 2u);
  EXPECT_EQ(Find(s, "every negative").detail, "1 references");
  std::string text = klp::FormatSummary(s);
  EXPECT_NE(text.find("page 1: 7 records: 1 StartPageRecord 1 EndPageRecord 2 DrawGlyphBmpRecord 2 ShapeRecord "
                      "1 BitBltRecord"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

// The printed summary, which holds one run of records at a time, says what the
// summary held whole says, for a good file and a broken one alike.
TEST_F(SummaryTest, PrintedSummaryIsTheFormattedOne) {
  JWriter doc, page, blt, tail, reset;
  doc.startDoc();
  page.startPage().glyph(3, 8, 8).glyphRef(3).rects(1);
  blt.bitblt(2, 2, false, false);
  tail.line().endPage();
  reset.startDoc(3, 2000, 0, KLJR_RESETPDEV);
  const std::string good = Spool({doc.bytes(), {'['}, page.bytes(), blt.bytes(), tail.bytes(), {']'}, reset.bytes(),
                                  {'['}, page.bytes(), blt.bytes(), tail.bytes(), {']'}});
  const std::string bad = Spool({doc.bytes(), {'['}, Join(Join(page.bytes(), blt.bytes()), tail.bytes()), {']'}});
  for (const std::string& path : {good, bad, std::string("C:\\NOSUCH.SPL")}) {
    SCOPED_TRACE(path);
    klp::SpoolSummary s;
    const bool ok = klp::SummariseSpoolFile(path.c_str(), &s);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(klp::PrintSummary(path.c_str(), out), ok);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), klp::FormatSummary(s));
    std::free(text);
  }
}

// Each broken invariant is reported with the record at fault.
TEST_F(SummaryTest, EachBrokenInvariantIsNamed) {
  JWriter doc, page, blt, tail;
  doc.startDoc();
  page.startPage().rects(1);
  blt.bitblt(2, 2, false, false);
  tail.endPage();
  klp::SpoolSummary s;

  // The start-document record shares its buffer with a record that follows it (one
  // that may stand between pages, so that the walk itself goes through).
  EXPECT_FALSE(klp::SummariseSpoolFile(
      Spool({Join(doc.bytes(), Bytes{0x02, 0x01}), {'['}, page.bytes(), blt.bytes(), tail.bytes(), {']'}}).c_str(), &s));
  EXPECT_TRUE(Find(s, "the walk ends").ok) << Find(s, "the walk ends").detail;
  EXPECT_FALSE(Find(s, "each start-document").ok);
  EXPECT_NE(Find(s, "each start-document").detail.find("StartDocRecord at 0x0 (848 bytes)"), std::string::npos)
      << Find(s, "each start-document").detail;
  EXPECT_TRUE(Find(s, "each BitBlt").ok);

  // A BitBlt record that does not end its buffer.
  EXPECT_FALSE(klp::SummariseSpoolFile(Spool({doc.bytes(), {'['}, Join(Join(page.bytes(), blt.bytes()), tail.bytes()), {']'}}).c_str(), &s));
  EXPECT_FALSE(Find(s, "each BitBlt").ok);
  EXPECT_TRUE(Find(s, "each start-document").ok);

  // A reference across a reset: the reset begins the tables afresh.
  JWriter glyphPage, reset, refPage;
  glyphPage.startPage().glyph(5, 8, 8).endPage();
  reset.startDoc(3, 2000, 0, KLJR_RESETPDEV);
  refPage.startPage().glyphRef(5).endPage();
  EXPECT_FALSE(klp::SummariseSpoolFile(Spool({doc.bytes(), {'['}, glyphPage.bytes(), {']'}, reset.bytes(), {'['}, refPage.bytes(), {']'}}).c_str(), &s));
  EXPECT_FALSE(Find(s, "the walk ends").ok);
  EXPECT_NE(Find(s, "the walk ends").detail.find("bad reference"), std::string::npos) << Find(s, "the walk ends").detail;

  // A document that ends inside its page.
  EXPECT_FALSE(klp::SummariseSpoolFile(Spool({doc.bytes(), {'['}, page.bytes(), {']'}}).c_str(), &s));
  EXPECT_FALSE(Find(s, "the walk ends").ok);

  // No file at all: nothing to check, and said so.
  EXPECT_FALSE(klp::SummariseSpoolFile("C:\\NOSUCH.SPL", &s));
  EXPECT_TRUE(s.checks.empty());
  EXPECT_EQ(klp::FormatSummary(s).rfind("the spool file cannot be read: ", 0), 0u) << klp::FormatSummary(s);
}

}  // namespace
