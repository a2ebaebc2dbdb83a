// The spooler-side hooks end to end: spool files printed through the spooler's own
// calls, played by the despooler through klcspoolhook into the fake job controller
// (which copies each page file it gets) or the raw-data handler stand-in; and the
// hooks' steps called directly on a SpoolJob.
#include <gtest/gtest.h>

#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hooktest.h"
#include "install.h"
#include "kl/pagefiles.h"
#include "klroot.h"
#include "klrun.h"
#include "spoolhooks.h"
#include "spooljob.h"

namespace {

using klsht::Part;
using klsht::Step;

// The pages of a spool file read back by its own description (16-byte header "KLSF",
// then chunks u32 tag, u32 length, data; tag 1 data, 2 page start, 3 page end): the
// data bytes between each pair of page marks.
std::vector<std::string> SpoolPages(const std::string& host) {
  std::ifstream f(host, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> pages;
  if (b.size() < 16 || b.compare(0, 4, "KLSF") != 0) return pages;
  bool in = false;
  for (size_t at = 16; at + 8 <= b.size();) {
    DWORD tag, len;
    std::memcpy(&tag, &b[at], 4);
    std::memcpy(&len, &b[at + 4], 4);
    if (len > b.size() - at - 8) break;
    if (tag == 2) {
      pages.emplace_back();
      in = true;
    } else if (tag == 3) {
      in = false;
    } else if (tag == 1 && in) {
      pages.back() += b.substr(at + 8, len);
    }
    at += 8 + len;
  }
  return pages;
}

// A pass-through record's header: kind 0x0107, the count, "KOLVA" and NUL.
std::string PassThroughHeader(DWORD count) {
  PassThroughRecord pt{KLJR_PASSTHROUGH, count, {'K', 'O', 'L', 'V', 'A', 0}};
  return std::string(reinterpret_cast<const char*>(&pt), sizeof pt);
}

class SpoolHooks : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    unsetenv("KL_FAKEJC_FAIL");
    ASSERT_TRUE(klsht::InstallPrinter(root_ + "/drv", dropKeys_));
    baseline_ = KLTestLiveBlocks();
  }
  void TearDown() override {
    unsetenv("KL_FAKEJC_FAIL");
    KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_NONE, 0);
    RootTest::TearDown();
  }

  // Prints the steps and despools them: the despooler's result.
  BOOL PrintAndDespool(const std::vector<Step>& steps, LPCSTR datatype = nullptr) {
    spool_ = klsht::MakeSpoolFile(steps, datatype);
    EXPECT_FALSE(spool_.empty());
    return KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool_.c_str(), &info_);
  }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(HostPath("C:\\fakejc.log")));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string Copy(const std::string& name) { return ReadFile(HostPath("C:\\fakejc\\" + name)); }
  std::string Port() { return ReadFile(HostPath("C:\\ports\\FILE.out")); }
  // Files the hooks left in the temporary folder.
  std::vector<std::string> TempFiles() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(dir), ec)) left.push_back(e.path().string());
    return left;
  }
  void ExpectCleanedUp() {
    EXPECT_TRUE(TempFiles().empty()) << TempFiles().front();
    EXPECT_EQ(KLTestLiveBlocks(), baseline_);
  }
  // The pages the controller received, as numbers of the spooled pages (0 blank).
  std::vector<int> PageOrder(const std::vector<std::string>& pages) {
    std::vector<int> order;
    for (const std::string& l : Log()) {
      if (l.rfind("page ", 0) != 0) continue;
      std::string what = l.substr(5, l.find(' ', 5) - 5);
      if (what == "blank") {
        order.push_back(0);
        continue;
      }
      std::string bytes = Copy(what);
      int found = -1;
      for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == bytes) found = static_cast<int>(i) + 1;
      order.push_back(found);
    }
    return order;
  }
  std::vector<std::string> Starts() {
    std::vector<std::string> s;
    for (const std::string& l : Log())
      if (l.rfind("start", 0) == 0) s.push_back(l);
    return s;
  }
  // The message program's lines (it runs without being waited for).
  std::vector<std::string> Messages(size_t atLeast) {
    std::string host = HostPath("C:\\kldspmsg.log");
    for (int i = 0; i < 200; ++i) {
      std::string t = ReadFile(host);
      if (static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(host));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    return lines;
  }

  static std::vector<Step> Pages(const Part& part, const std::vector<std::string>& pages) {
    std::vector<Step> steps = {{Step::Data, klsht::Record(part)}};
    for (const std::string& p : pages) {
      steps.push_back({Step::StartPage, ""});
      // Two buffers per page: the copy must join them.
      steps.push_back({Step::Data, p.substr(0, p.size() / 2)});
      steps.push_back({Step::Data, p.substr(p.size() / 2)});
      steps.push_back({Step::EndPage, ""});
    }
    return steps;
  }
  static std::vector<std::string> PageData(int n) {
    std::vector<std::string> pages;
    for (int i = 1; i <= n; ++i) pages.push_back("journal page " + std::to_string(i) + std::string(100 * i, 'a' + i));
    return pages;
  }

  std::vector<std::string> dropKeys_;
  std::string spool_;
  KL_DESPOOL_INFO info_{};
  LONG baseline_ = 0;
};

TEST_F(SpoolHooks, JournalPagesReachTheControllerAsTheSpooledBytes) {
  Part part;
  part.extra = std::string("\x0A\0\0\0extra!", 10);
  std::vector<std::string> pages = PageData(3);
  ASSERT_TRUE(PrintAndDespool(Pages(part, pages))) << info_.FailedStep << " " << GetLastError();
  EXPECT_EQ(info_.Pages, 3u);
  std::vector<std::string> spooled = SpoolPages(HostPath(spool_));
  ASSERT_EQ(spooled, pages);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 5u);
  // The data file is the printer's, never the one the stream names.
  EXPECT_NE(log[0].find("datafile=C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\KLC560.DAT"), std::string::npos)
      << log[0];
  EXPECT_NE(log[0].find("extra=10:"), std::string::npos) << log[0];
  EXPECT_EQ(PageOrder(spooled), (std::vector<int>{1, 2, 3}));
  for (int i = 1; i <= 3; ++i) EXPECT_NE(log[i].find("del=1"), std::string::npos);
  EXPECT_EQ(log[4], "end");
  // The channel is ended: its last buffered bytes reach the port.
  EXPECT_EQ(Port(), "fakejc page 1\nfakejc page 2\nfakejc page 3\n");
  ExpectCleanedUp();
}

// The spool-type query answers through the taken count, far above the 16 bytes
// offered: the despooler takes it as the whole buffer and goes on.
TEST_F(SpoolHooks, DespoolerClampsATakenCountAboveTheOffer) {
  std::vector<Step> steps = Pages(Part{}, PageData(1));
  steps.insert(steps.begin(), Step{Step::Data, "KLSpoolTypeQuery"});
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(info_.Buffers, 4u);
  EXPECT_EQ(PageOrder(PageData(1)), (std::vector<int>{1}));
}

// A hook library that reports success but takes nothing is stopped at its first
// offer, not offered the same bytes for ever: the job is aborted and closed.
TEST_F(SpoolHooks, DespoolerStopsAHookThatTakesNothingWhileReportingSuccess) {
  std::string spool = klsht::MakeSpoolFile(Pages(Part{}, PageData(2)));
  ASSERT_FALSE(spool.empty());
  ASSERT_EQ(symlink(KL_STALLHOOK_PATH, (root_ + "/drv/stallhook.so").c_str()), 0);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &printer, nullptr));
  char name[] = "stallhook.so";
  EXPECT_EQ(SetPrinterDataA(printer, const_cast<LPSTR>("SPLUserModePrinterDriver"), REG_SZ,
                            reinterpret_cast<LPBYTE>(name), sizeof name),
            static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(printer);
  EXPECT_FALSE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), &info_));
  EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_WRITE));
  EXPECT_EQ(info_.Buffers, 1u);
  std::istringstream in(ReadFile(HostPath("C:\\stallhook.log")));
  std::vector<std::string> calls;
  for (std::string l; std::getline(in, l);) calls.push_back(l);
  EXPECT_EQ(calls, (std::vector<std::string>{"startdoc", "write", "abort", "close"}));
  EXPECT_EQ(Port(), "");
}

struct OrderCase {
  const char* name;
  SHORT copies;
  WORD collate;
  WORD layout;
  WORD mergeKind;
  int pages;
  std::vector<int> order;
  SHORT copiesSeen;  // the copies word JCStartDoc gets
};

class PageOrders : public SpoolHooks, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PageOrders, PagesGoOutInTheirOrder) {
  const OrderCase& c = GetParam();
  Part part;
  part.copies = c.copies;
  part.collate = c.collate;
  part.layout = c.layout;
  part.mergeKind = c.mergeKind;
  std::vector<std::string> pages = PageData(c.pages);
  ASSERT_TRUE(PrintAndDespool(Pages(part, pages))) << info_.FailedStep;
  EXPECT_EQ(PageOrder(pages), c.order);
  std::vector<std::string> starts = Starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0].rfind("start copies=" + std::to_string(c.copiesSeen) + " ", 0), 0u) << starts[0];
  EXPECT_EQ(Log().back(), "end");
  ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageOrders,
    ::testing::Values(
        // The first copy during spooling, a blank to end its sheet, then the pass.
        OrderCase{"Copies2TwoUp", 2, 1, KLJS_LAYOUT_MERGE, 1, 3, {1, 2, 3, 0, 1, 2, 3, 0}, 1},
        OrderCase{"ReverseTwoUp", 1, 0, KLJS_LAYOUT_REVERSE | KLJS_LAYOUT_MERGE, 1, 3, {3, 0, 1, 2}, 1},
        OrderCase{"ReverseFour", 1, 0, KLJS_LAYOUT_REVERSE, 0, 4, {4, 3, 2, 1}, 1},
        OrderCase{"ReverseFourUpCopies2", 2, 1, KLJS_LAYOUT_REVERSE | KLJS_LAYOUT_MERGE, 3, 5,
                  {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 3, 4}, 1},
        OrderCase{"Collate0", 3, 0, 0, 0, 3, {1, 2, 3}, 3},
        OrderCase{"Bit14", 3, 1, KLJS_LAYOUT_PRINTER_COPIES, 0, 3, {1, 2, 3}, 3},
        OrderCase{"Copies3", 3, 1, 0, 0, 2, {1, 2, 1, 2, 1, 2}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpoolHooks, TwoPartsWithThreeCopiesRebindEachPartPerPass) {
  Part a, b;
  a.copies = b.copies = 3;
  a.collate = b.collate = 1;
  b.kind = KLJR_RESETPDEV;
  b.extra = std::string("\x08\0\0\0BBBB", 8);
  std::vector<std::string> pages = PageData(3);
  std::vector<Step> steps = Pages(a, {pages[0], pages[1]});
  std::vector<Step> second = Pages(b, {pages[2]});
  steps.insert(steps.end(), second.begin(), second.end());
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  std::vector<std::string> log = Log();
  std::vector<std::string> shape;
  for (const std::string& l : log) {
    if (l.rfind("start", 0) == 0) shape.push_back(l.find("extra=8:") != std::string::npos ? "B" : "A");
    else if (l == "end") shape.push_back("E");
    else shape.push_back("p");
  }
  std::vector<std::string> want = {"A", "p", "p", "E", "B", "p", "E", "A", "p", "p", "E",
                                   "B", "p", "E", "A", "p", "p", "E", "B", "p", "E"};
  EXPECT_EQ(shape, want);
  EXPECT_EQ(PageOrder(pages), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  ExpectCleanedUp();
}

// A later part whose copies word is 1 keeps the software copies of the part before:
// both parts' pages go out three times, and neither part's controller makes copies.
TEST_F(SpoolHooks, ALaterPartOfOneCopyKeepsTheEarlierPartsCopies) {
  Part a, b;
  a.copies = 3;
  a.collate = b.collate = 1;
  b.kind = KLJR_RESETPDEV;
  b.extra = std::string("\x08\0\0\0BBBB", 8);
  std::vector<std::string> pages = PageData(2);
  std::vector<Step> steps = Pages(a, {pages[0]});
  std::vector<Step> second = Pages(b, {pages[1]});
  steps.insert(steps.end(), second.begin(), second.end());
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(PageOrder(pages), (std::vector<int>{1, 2, 1, 2, 1, 2}));
  for (const std::string& s : Starts()) EXPECT_EQ(s.rfind("start copies=1 ", 0), 0u) << s;
  EXPECT_EQ(Starts().size(), 6u);
  ExpectCleanedUp();
}

// Reverse order over two parts: the pass starts with the second part's page, then
// rebinds the first part for its pages; the part bound at spooling time was never
// started, so nothing is ended for it.
TEST_F(SpoolHooks, ReverseOrderOverTwoPartsRebindsEachPart) {
  Part a, b;
  a.layout = b.layout = KLJS_LAYOUT_REVERSE;
  b.kind = KLJR_RESETPDEV;
  b.extra = std::string("\x08\0\0\0BBBB", 8);
  std::vector<std::string> pages = PageData(3);
  std::vector<Step> steps = Pages(a, {pages[0], pages[1]});
  std::vector<Step> second = Pages(b, {pages[2]});
  steps.insert(steps.end(), second.begin(), second.end());
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  std::vector<std::string> shape;
  for (const std::string& l : Log()) {
    if (l.rfind("start", 0) == 0) shape.push_back(l.find("extra=8:") != std::string::npos ? "B" : "A");
    else if (l == "end") shape.push_back("E");
    else shape.push_back(l.find("del=1") != std::string::npos ? "p" : "kept");
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"B", "p", "E", "A", "p", "p", "E"}));
  EXPECT_EQ(PageOrder(pages), (std::vector<int>{3, 2, 1}));
  ExpectCleanedUp();
}

TEST_F(SpoolHooks, RawPartsReachThePortAsSpooled) {
  Part raw;
  raw.printMode = 0;
  std::string before = "\x1D" "before first page";
  std::vector<std::string> pages = {"\x1D" "raw page one", "\x1D" "raw page two" + std::string(70000, 'r')};
  std::vector<Step> steps = {{Step::Data, klsht::Record(raw)}, {Step::Data, before}};
  for (const std::string& p : pages) {
    steps.push_back({Step::StartPage, ""});
    steps.push_back({Step::Data, p});
    steps.push_back({Step::EndPage, ""});
  }
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Port(), before + pages[0] + pages[1]);
  EXPECT_TRUE(Log().empty());
  ExpectCleanedUp();
}

TEST_F(SpoolHooks, RawCopiesAreReplayedFromPageFiles) {
  Part raw;
  raw.printMode = 0;
  raw.copies = 2;
  raw.collate = 1;
  raw.layout = KLJS_LAYOUT_REVERSE;
  std::vector<std::string> pages = {"\x1D" "first", "\x1D" "second" + std::string(0x1FFFF, 's')};
  std::vector<Step> steps = {{Step::Data, klsht::Record(raw)}};
  for (const std::string& p : pages) {
    steps.push_back({Step::StartPage, ""});
    steps.push_back({Step::Data, p});
    steps.push_back({Step::EndPage, ""});
  }
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Port(), pages[1] + pages[0] + pages[1] + pages[0]);
  ExpectCleanedUp();
}

// Inside a journal page the pass-through record stays in the page with its raw
// bytes, exactly as many as it announced, so the job controller sends them with
// their page; the journal data after them is journal again. The copy passes replay
// them with the page.
TEST_F(SpoolHooks, PassThroughBytesInAPageStayInItsPageFile) {
  const std::string header = PassThroughHeader(9), rawBytes = "RAWBYTES!";
  Part part;
  part.copies = 2;
  part.collate = 1;
  // The raw bytes arrive in two buffers, the second carrying journal data after them;
  // the second page's data looks like a pass-through header but is journal data.
  const std::string fakeHeader = PassThroughHeader(3);
  std::vector<Step> steps = {{Step::Data, klsht::Record(part)}, {Step::StartPage, ""},
                             {Step::Data, "journal-1"}, {Step::Data, header},
                             {Step::Data, rawBytes.substr(0, 4)}, {Step::Data, rawBytes.substr(4) + fakeHeader},
                             {Step::EndPage, ""}, {Step::StartPage, ""}, {Step::Data, "journal-3"},
                             {Step::EndPage, ""}};
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  const std::string page1 = "journal-1" + header + rawBytes + fakeHeader;
  EXPECT_EQ(SpoolPages(HostPath(spool_)), (std::vector<std::string>{page1, "journal-3"}));
  EXPECT_EQ(PageOrder({page1, "journal-3"}), (std::vector<int>{1, 2, 1, 2}));
  // Nothing went past the controller.
  EXPECT_EQ(Port(), "fakejc page 1\nfakejc page 2\nfakejc page 3\nfakejc page 4\n");
  ExpectCleanedUp();
}

// Outside a page there is no page to keep them: the raw bytes go straight to the
// port, in their place before the pages, and the copy passes are left out (their
// pages would lack them).
TEST_F(SpoolHooks, PassThroughBytesOutsideAPageGoStraightToThePort) {
  Part part;
  part.copies = 2;
  part.collate = 1;
  std::vector<Step> steps = {{Step::Data, klsht::Record(part)}, {Step::Data, PassThroughHeader(5)},
                             {Step::Data, "RAW!!"},          {Step::StartPage, ""},
                             {Step::Data, "journal-1"},      {Step::EndPage, ""}};
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Copy("copy-1.bin"), "journal-1");
  EXPECT_EQ(Port(), "RAW!!fakejc page 1\n");
  ExpectCleanedUp();
}

// In reverse order no page has gone out when the job ends: after raw bytes outside a
// page the pages still go out, once, in reverse order, even when copies were asked for.
TEST_F(SpoolHooks, PassThroughOutsideAPageInReverseOrderStillPrintsThePagesOnce) {
  for (SHORT copies : {1, 2}) {
    SCOPED_TRACE(copies);
    std::filesystem::remove(HostPath("C:\\fakejc.log"));
    std::filesystem::remove(HostPath("C:\\ports\\FILE.out"));
    Part part;
    part.copies = copies;
    part.collate = 1;
    part.layout = KLJS_LAYOUT_REVERSE;
    std::vector<std::string> pages = PageData(2);
    std::vector<Step> steps = Pages(part, pages);
    steps.insert(steps.begin() + 1, {{Step::Data, PassThroughHeader(5)}, {Step::Data, "RAW!!"}});
    ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
    EXPECT_EQ(PageOrder(pages), (std::vector<int>{2, 1}));
    EXPECT_EQ(Port(), "RAW!!fakejc page 1\nfakejc page 2\n");
    ExpectCleanedUp();
  }
}

// Buffers that only resemble a pass-through header (a byte short, a byte long, another
// tag) are page data like any other: the page file holds them as they came.
TEST_F(SpoolHooks, BuffersThatOnlyResembleAPassThroughAreJournalData) {
  const std::string header = PassThroughHeader(4);
  std::string otherTag = header;
  otherTag[6] = 'X';
  const std::vector<std::string> lookalikes = {header.substr(0, 11), header + "Z", otherTag};
  std::vector<Step> steps = {{Step::Data, klsht::Record(Part{})}, {Step::StartPage, ""}};
  std::string page;
  for (const std::string& b : lookalikes) {
    steps.push_back({Step::Data, b});
    page += b;
  }
  steps.push_back({Step::Data, "tail"});
  page += "tail";
  steps.push_back({Step::EndPage, ""});
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Copy("copy-1.bin"), page);
  EXPECT_EQ(Port(), "fakejc page 1\n");
  ExpectCleanedUp();
}

// A page that ends before the raw bytes it announced leaves them cut short in its
// file; the next page's data is its own.
TEST_F(SpoolHooks, APassThroughCutShortByItsPageEndDoesNotSwallowTheNextPage) {
  std::vector<Step> steps = {{Step::Data, klsht::Record(Part{})}, {Step::StartPage, ""},
                             {Step::Data, PassThroughHeader(100)}, {Step::Data, "short"},
                             {Step::EndPage, ""},                 {Step::StartPage, ""},
                             {Step::Data, "journal-2"},           {Step::EndPage, ""}};
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Copy("copy-1.bin"), PassThroughHeader(100) + "short");
  EXPECT_EQ(Copy("copy-2.bin"), "journal-2");
  ExpectCleanedUp();
}

// Records that do not fit the bytes offered are refused with message 505.
TEST_F(SpoolHooks, ShortOrOverlongRecordsAreRefused) {
  std::string record = klsht::Record(Part{});
  struct Bad {
    std::string bytes;
  } cases[] = {{record.substr(0, 847)}, {[&] {
                 std::string r = record;
                 DWORD lie = 1;
                 std::memcpy(&r[2], &lie, 4);
                 return r;
               }()}};
  for (const Bad& c : cases) {
    EXPECT_FALSE(PrintAndDespool({{Step::Data, c.bytes}}));
    EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_WRITE));
    ExpectCleanedUp();
  }
  std::vector<std::string> m = Messages(2);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "CORVINA\tKOLVA/PrinterDriver\t505\t0\tKLC560.DAT");
}

TEST_F(SpoolHooks, AbortAfterAFailingPageEndsThePartAndDeletesTheFiles) {
  setenv("KL_FAKEJC_FAIL", "page", 1);
  Part part;
  part.copies = 2;
  part.collate = 1;
  EXPECT_FALSE(PrintAndDespool(Pages(part, PageData(2))));
  EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_END_PAGE));
  EXPECT_EQ(Log().back(), "abort");
  ExpectCleanedUp();
}

// A part whose end fails ends the job without a result of DrvSplEndDoc's own: the
// hooks put the spooler's job in its error state and the despooler fails the job
// there. A later run of the same job starts without that state.
TEST_F(SpoolHooks, AFailedEndOfThePartFailsTheDespool) {
  setenv("KL_FAKEJC_FAIL", "end", 1);
  EXPECT_FALSE(PrintAndDespool(Pages(Part{}, PageData(1))));
  EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_END_DOC));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(Log().back(), "end");
  ExpectCleanedUp();
  unsetenv("KL_FAKEJC_FAIL");
  EXPECT_TRUE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool_.c_str(), &info_)) << info_.FailedStep;
  EXPECT_EQ(info_.FailedStep, 0u);
}

TEST_F(SpoolHooks, NoJobContextFailsThePartAndDeletesItsPageFile) {
  setenv("KL_FAKEJC_FAIL", "start", 1);
  EXPECT_FALSE(PrintAndDespool(Pages(Part{}, PageData(1))));
  EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_END_PAGE));
  ExpectCleanedUp();
  std::vector<std::string> m = Messages(1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("\t505\t"), std::string::npos);
}

TEST_F(SpoolHooks, PrinterWriteFaultsFailTheJobWithOneMessage) {
  Part raw;
  raw.printMode = 0;
  std::vector<Step> steps = {{Step::Data, klsht::Record(raw)}};
  for (int i = 0; i < 4; ++i) {
    steps.push_back({Step::StartPage, ""});
    steps.push_back({Step::Data, "\x1D" + std::string(5000, 'w')});
    steps.push_back({Step::EndPage, ""});
  }
  std::string spool = klsht::MakeSpoolFile(steps);
  ASSERT_FALSE(spool.empty());
  for (DWORD mode : {KL_WRITEFAULT_FAIL, KL_WRITEFAULT_ZERO}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(HostPath("C:\\kldspmsg.log"));
    ASSERT_TRUE(KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, mode, 1));
    EXPECT_FALSE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), &info_));
    EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_WRITE));
    KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_NONE, 0);
    ExpectCleanedUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Messages(1).size(), 1u);
  }
}

TEST_F(SpoolHooks, AllocationFailuresLeaveNothingBehind) {
  Part part;
  part.copies = 2;
  part.collate = 1;
  part.extra = std::string("\x06\0\0\0xy", 6);
  // Raw pages replayed from their files: each replay takes a copy buffer of its own.
  Part raw = part;
  raw.printMode = 0;
  raw.extra.clear();
  raw.layout = KLJS_LAYOUT_REVERSE;
  std::vector<Step> rawSteps = {{Step::Data, klsht::Record(raw)}};
  for (const char* p : {"\x1D" "raw one", "\x1D" "raw two"}) {
    rawSteps.push_back({Step::StartPage, ""});
    rawSteps.push_back({Step::Data, p});
    rawSteps.push_back({Step::EndPage, ""});
  }
  for (const std::vector<Step>& steps : {Pages(part, PageData(3)), rawSteps}) {
    std::string spool = klsht::MakeSpoolFile(steps);
    ASSERT_FALSE(spool.empty());
    ULONG before = KLTestAllocationCount();
    ASSERT_TRUE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), &info_));
    ULONG used = KLTestAllocationCount() - before;
    EXPECT_GE(used, 5u);
    for (ULONG nth = 1; nth <= used; ++nth) {
      SCOPED_TRACE(nth);
      KLTestFailAllocation(nth);
      KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), &info_);
      KLTestFailAllocation(0);
      ExpectCleanedUp();
    }
  }
}

TEST_F(SpoolHooks, WithoutTheMessageProgramTheJobGoesOn) {
  // A second printer folder whose data file has no message program.
  dropKeys_ = {"DispMsgModule"};
  ASSERT_TRUE(klsht::InstallPrinter(root_ + "/drv2", dropKeys_));
  setenv("KL_FAKEJC_FAIL", "start", 1);
  EXPECT_FALSE(PrintAndDespool(Pages(Part{}, PageData(1))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages(0).empty());
  ExpectCleanedUp();
}

// A job controller that is missing, or lacks ordinals, fails the part with 505.
TEST_F(SpoolHooks, AMissingOrIncompleteControllerFailsWith505) {
  for (const char* line : {"JobConModule=absent.so", "JobConModule=klcchan.so"}) {
    SCOPED_TRACE(line);
    std::filesystem::remove(HostPath("C:\\kldspmsg.log"));
    std::string dir = root_ + "/drv-" + std::to_string(line[13]);
    ASSERT_TRUE(klsht::InstallPrinter(dir, {"JobConModule"}, {line}));
    EXPECT_FALSE(PrintAndDespool(Pages(Part{}, PageData(1))));
    EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_WRITE));
    ExpectCleanedUp();
    std::vector<std::string> m = Messages(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("\t505\t"), std::string::npos);
  }
}

// A second start-document record ends the part still bound before its own starts.
TEST_F(SpoolHooks, ASecondStartRecordEndsTheBoundPart) {
  Part a, b;
  b.extra = std::string("\x08\0\0\0BBBB", 8);
  std::vector<Step> steps = Pages(a, {"one"});
  std::vector<Step> second = Pages(b, {"two"});
  steps.insert(steps.end(), second.begin(), second.end());
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], "end");
  EXPECT_NE(log[3].find("extra=8:"), std::string::npos);
  EXPECT_EQ(log[5], "end");
  ExpectCleanedUp();
}

// A job of a journal part and a raw part with copies: each pass binds the job
// controller for the first part's page and the raw-data handler for the second's.
TEST_F(SpoolHooks, MixedPartsRebindTheirOwnModulePerPass) {
  Part journal, raw;
  journal.copies = raw.copies = 2;
  journal.collate = raw.collate = 1;
  raw.kind = KLJR_RESETPDEV;
  raw.printMode = 0;
  std::string rawPage = "\x1D" "raw page";
  std::vector<Step> steps = Pages(journal, {"journal page"});
  steps.push_back({Step::Data, klsht::Record(raw)});
  steps.push_back({Step::StartPage, ""});
  steps.push_back({Step::Data, rawPage});
  steps.push_back({Step::EndPage, ""});
  ASSERT_TRUE(PrintAndDespool(steps)) << info_.FailedStep;
  EXPECT_EQ(Port(), "fakejc page 1\n" + rawPage + "fakejc page 1\n" + rawPage);
  EXPECT_EQ(PageOrder({"journal page"}), (std::vector<int>{1, 1}));
  ExpectCleanedUp();
}

// Copy modes without a single page: the empty index ends the passes quietly.
TEST_F(SpoolHooks, ReverseOrderWithoutPagesEndsCleanly) {
  Part part;
  part.layout = KLJS_LAYOUT_REVERSE;
  ASSERT_TRUE(PrintAndDespool({{Step::Data, klsht::Record(part)}})) << info_.FailedStep;
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Port(), "");
  ExpectCleanedUp();
}

// The hooks' steps on a SpoolJob of their own, without the despooler.
class SpoolJobSteps : public SpoolHooks {
 protected:
  void SetUp() override {
    SpoolHooks::SetUp();
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &printer_, nullptr));
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    SpoolHooks::TearDown();
  }
  // A job of the printer with that datatype: its id.
  DWORD Job(LPCSTR datatype) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &h, nullptr));
    char doc[] = "q";
    DOC_INFO_1A di = {doc, nullptr, const_cast<LPSTR>(datatype)};
    DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di));
    EndDocPrinter(h);
    ClosePrinter(h);
    return id;
  }
  HANDLE printer_ = nullptr;
};

TEST_F(SpoolJobSteps, SpoolTypeQueryAnswersTheJobsDatatype) {
  struct {
    LPCSTR datatype;
    DWORD answer;
  } cases[] = {{"RAW", KLSJ_SPOOL_TYPE_RAW}, {"NT EMF 1.008", KLSJ_SPOOL_TYPE_OTHER}};
  for (const auto& c : cases) {
    SpoolJob* job = KlSplStartDoc(printer_, Job(c.datatype));
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->szDriverName, KL_SAMPLE_DRIVER_NAME);
    DWORD taken = 0;
    EXPECT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("KLSpoolTypeQuery"), 16, &taken));
    EXPECT_EQ(taken, c.answer);
    EXPECT_EQ(job->dwFlags, 0u);
    // 15 or 17 bytes are ordinary data: outside any part they are refused.
    EXPECT_FALSE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("KLSpoolTypeQueryX"), 17, &taken));
    KlSplClose(job);
  }
  ExpectCleanedUp();
}

TEST_F(SpoolJobSteps, RecordTakesItsExtraBytesAndTheSpoolersBufferStays) {
  SpoolJob* job = KlSplStartDoc(printer_, Job("RAW"));
  ASSERT_NE(job, nullptr);
  Part part;
  part.layout = KLJS_LAYOUT_STAMP | KLJS_LAYOUT_STAMP2;
  part.extra = std::string("\x0A\0\0\0abcdef", 10);
  std::string record = klsht::Record(part), original = record;
  DWORD taken = 0;
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(record.data()),
                                static_cast<DWORD>(record.size()), &taken));
  EXPECT_EQ(taken, 858u);
  EXPECT_EQ(record, original);
  EXPECT_STRNE(job->Settings.szDataFile, KLSHT_FORGED_DATAFILE);
  // After a page has ended, a later part prints no stamp.
  ASSERT_TRUE(KlSplStartPage(job));
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("page"), 4, &taken));
  ASSERT_TRUE(KlSplEndPage(job));
  EXPECT_EQ(job->Settings.Private.wLayout & (KLJS_LAYOUT_STAMP | KLJS_LAYOUT_STAMP2), 0x300);
  part.kind = KLJR_RESETPDEV;
  record = klsht::Record(part);
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(record.data()),
                                static_cast<DWORD>(record.size()), &taken));
  EXPECT_EQ(job->Settings.Private.wLayout & (KLJS_LAYOUT_STAMP | KLJS_LAYOUT_STAMP2), 0);
  // Journal data outside a page is refused.
  EXPECT_FALSE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("loose"), 5, &taken));
  EXPECT_EQ(taken, 0u);
  // A page left open is ended by the end of the document.
  ASSERT_TRUE(KlSplStartPage(job));
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("last"), 4, &taken));
  KlSplEndDoc(job);
  EXPECT_EQ(Copy("copy-2.bin"), "last");
  EXPECT_EQ(job->pChannel, nullptr);
  EXPECT_EQ(job->Part.hJobConModule, nullptr);
  KlSplClose(job);
  ExpectCleanedUp();
}

// The index and the DevmodeFile read back by their own description: index entries
// {u32 record, u32 0, path and NUL}; records {u32 842, JobSettings, u32 n, n bytes}.
TEST_F(SpoolJobSteps, IndexAndDevmodeFilesHoldEveryPageAndPart) {
  SpoolJob* job = KlSplStartDoc(printer_, Job("RAW"));
  ASSERT_NE(job, nullptr);
  Part a, b;
  a.copies = 2;
  a.collate = 1;
  a.extra = std::string("\x06\0\0\0xy", 6);
  b.kind = KLJR_RESETPDEV;
  b.copies = 1;  // keeps the copies mode of the first part
  b.collate = 1;
  DWORD taken = 0;
  auto write = [&](const std::string& bytes) {
    return KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                             &taken);
  };
  auto page = [&](const std::string& bytes) {
    ASSERT_TRUE(KlSplStartPage(job));
    ASSERT_TRUE(write(bytes));
    ASSERT_TRUE(KlSplEndPage(job));
  };
  ASSERT_TRUE(write(klsht::Record(a)));
  page("p1");
  page("p2");
  ASSERT_TRUE(write(klsht::Record(b)));
  page("p3");

  std::string index = ReadFile(HostPath(job->szIndexFile));
  std::vector<std::pair<DWORD, std::string>> entries;
  for (size_t at = 0; at + 9 <= index.size();) {
    DWORD record, reserved;
    std::memcpy(&record, &index[at], 4);
    std::memcpy(&reserved, &index[at + 4], 4);
    EXPECT_EQ(reserved, 0u);
    size_t nul = index.find('\0', at + 8);
    ASSERT_NE(nul, std::string::npos);
    entries.emplace_back(record, index.substr(at + 8, nul - at - 8));
    at = nul + 1;
  }
  ASSERT_EQ(entries.size(), 3u);
  const char* bytes[] = {"p1", "p2", "p3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].first, i < 2 ? 1u : 2u);
    EXPECT_EQ(ReadFile(HostPath(entries[i].second)), bytes[i]);
  }

  std::string dm = ReadFile(HostPath(job->szDevmodeFile));
  size_t at = 0;
  std::vector<std::pair<JobSettings, std::string>> records;
  while (at + 4 <= dm.size()) {
    DWORD length, n;
    std::memcpy(&length, &dm[at], 4);
    ASSERT_EQ(length, 842u);
    ASSERT_LE(at + 8 + length, dm.size());
    JobSettings s;
    std::memcpy(&s, &dm[at + 4], length);
    std::memcpy(&n, &dm[at + 4 + length], 4);
    ASSERT_LE(at + 8 + length + n, dm.size());
    records.emplace_back(s, dm.substr(at + 8 + length, n));
    at += 8 + length + n;
  }
  EXPECT_EQ(at, dm.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first.dmCopies, 1);  // the software makes the copies
  EXPECT_EQ(records[0].second, a.extra);
  EXPECT_EQ(records[1].second, "");
  EXPECT_STREQ(records[1].first.szDataFile, "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\KLC560.DAT");
  EXPECT_EQ(job->dwCopies, 2u);
  KlSplEndDoc(job);
  KlSplClose(job);
  EXPECT_EQ(PageOrder({"p1", "p2", "p3"}), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  ExpectCleanedUp();
}

TEST_F(SpoolJobSteps, CloseWithoutEndRunsTheAbortCleanUp) {
  SpoolJob* job = KlSplStartDoc(printer_, Job("RAW"));
  ASSERT_NE(job, nullptr);
  Part part;
  part.layout = KLJS_LAYOUT_REVERSE;
  std::string record = klsht::Record(part);
  DWORD taken = 0;
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(record.data()),
                                static_cast<DWORD>(record.size()), &taken));
  ASSERT_TRUE(KlSplStartPage(job));
  ASSERT_TRUE(KlSplWritePrinter(job, reinterpret_cast<const BYTE*>("kept"), 4, &taken));
  ASSERT_TRUE(KlSplEndPage(job));
  EXPECT_FALSE(TempFiles().empty());
  KlSplClose(job);
  ExpectCleanedUp();
}

TEST_F(SpoolJobSteps, ExportsRefuseNullAndForeignJobs) {
  HMODULE m = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\klcspoolhook.so");
  ASSERT_NE(m, nullptr);
  auto write = reinterpret_cast<BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD)>(GetProcAddress(m, MAKEINTRESOURCEA(7)));
  auto page = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(m, "DrvSplStartPage"));
  auto end = reinterpret_cast<void (*)(HANDLE)>(GetProcAddress(m, MAKEINTRESOURCEA(3)));
  ASSERT_TRUE(write && page && end);
  DWORD foreign[8] = {0x12345678};
  DWORD taken = 7;
  for (HANDLE h : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(foreign)}) {
    EXPECT_FALSE(write(h, foreign, 4, &taken));
    EXPECT_EQ(taken, 0u);
    EXPECT_FALSE(page(h));
    end(h);
  }
  FreeLibrary(m);
}

// The main job despools what it prints: with the fake controller, every page file it
// gets equals the spooled page, its pass-through record included; the controller's
// lines are the port file.
TEST_F(SpoolHooks, MainJobDespoolsItsSpoolFile) {
  std::filesystem::create_directories(root_ + "/main");
  const kltest::PrintedJob job = kltest::PrintDocument(root_ + "/main", "", root_ + "/drv");
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  EXPECT_NE(job.run.out.find("despooled through the spooler-side hooks: 3 pages"), std::string::npos) << job.run.out;
  EXPECT_NE(job.run.out.find("port file: C:\\ports\\FILE.out"), std::string::npos) << job.run.out;
  ASSERT_TRUE(KLPlatformSetRoot((root_ + "/main/demo").c_str()));
  std::vector<std::string> pages = SpoolPages(root_ + "/main/copy.spl");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find(PassThroughHeader(23) + "\x1d" "300;4600;4500;4620;0rG"),
            std::string::npos);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Copy("copy-" + std::to_string(i) + ".bin"), pages[i - 1]) << i;
  EXPECT_EQ(job.port, "fakejc page 1\nfakejc page 2\nfakejc page 1\n");
  EXPECT_TRUE(TempFiles().empty());
}

// A spool file cut short, at a chunk boundary or inside a chunk, is no shorter job:
// the despooler refuses it before any hook runs, so the port gets nothing of it.
TEST_F(SpoolHooks, ASpoolFileCutShortIsRefusedWhole) {
  std::filesystem::create_directories(root_ + "/main");
  const kltest::PrintedJob job = kltest::PrintDocument(root_ + "/main", "", root_ + "/drv");
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  ASSERT_TRUE(KLPlatformSetRoot((root_ + "/main/demo").c_str()));
  const std::string whole = ReadFile(root_ + "/main/copy.spl");
  std::vector<size_t> cuts;
  for (size_t at = 16; at + 8 <= whole.size();) {
    DWORD len;
    std::memcpy(&len, &whole[at + 4], 4);
    cuts.push_back(at + 5);
    at += 8 + len;
    if (at < whole.size()) cuts.push_back(at);
  }
  ASSERT_GT(cuts.size(), 100u);
  const std::string port = Port(), log = ReadFile(HostPath("C:\\fakejc.log"));
  for (size_t cut : cuts) {
    WriteFile(HostPath("C:\\cut.spl"), whole.substr(0, cut));
    EXPECT_FALSE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, "C:\\cut.spl", &info_)) << cut;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << cut;
    EXPECT_EQ(info_.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_SPOOL_FILE)) << cut;
    EXPECT_EQ(info_.Buffers, 0u) << cut;
  }
  EXPECT_EQ(Port(), port);
  EXPECT_EQ(ReadFile(HostPath("C:\\fakejc.log")), log);
  EXPECT_TRUE(TempFiles().empty());
  WriteFile(HostPath("C:\\cut.spl"), whole);
  EXPECT_TRUE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, "C:\\cut.spl", &info_));
  EXPECT_EQ(info_.Pages, 3u);
}

// Without a job controller the main job says so and keeps its spool file: a driver
// folder of links to the build's, the controller left out.
TEST_F(SpoolHooks, MainJobWithoutTheControllerStopsAtTheSpoolFile) {
  namespace fs = std::filesystem;
  const std::string drv = root_ + "/nojc";
  fs::create_directories(drv);
  fs::create_directories(root_ + "/main");
  for (const auto& e : fs::directory_iterator(KL_REAL_DRIVER_DIR_T))
    if (e.path().filename() != "klcdirector.so") fs::create_symlink(e.path(), fs::path(drv) / e.path().filename());
  const kltest::PrintedJob job = kltest::PrintDocument(root_ + "/main", "", drv);
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  EXPECT_NE(job.run.out.find("not despooled: the job controller module is missing"), std::string::npos)
      << job.run.out;
  EXPECT_FALSE(job.spool.empty());
  EXPECT_EQ(job.port, "");
}

}  // namespace
