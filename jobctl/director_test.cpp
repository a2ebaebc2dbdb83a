// The job controller driven through its ordinals, with the sample printer installed
// from the recording page modules: a klprint document's pages replayed under all
// three rows and checked against a walk of the same page files by the journal
// reader; N-up placement, blank skipping, automatic monochrome, bands, the message
// program's command line, and allocation failures at every allocation of a job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "director.h"
#include "install.h"
#include "jctest.h"
#include "klrun.h"
#include "kl/klout.h"
#include "reader.h"
#include "recinstall.h"
#include "spoolwalk.h"

namespace {

using jctest::Bytes;
using jctest::Lines;
using jctest::SlotLines;

typedef JobContext* (*StartDocFn)(const JobSettings*, const BYTE*, OutputChannel*, DWORD);
typedef BOOL (*EndDocFn)(JobContext*, DWORD);
typedef BOOL (*SendPageFn)(JobContext*, const char*, DWORD, DWORD);
typedef BOOL (*ServiceFn)(DWORD, DWORD, DWORD, DWORD);

// The pages and settings of the sample document as klprint prints it.
struct Document {
  JobSettings settings{};
  std::vector<Bytes> pages;
};

const Document& SampleDocument() {
  static Document* doc = [] {
    auto* d = new Document;
    char tmpl[] = "/tmp/kljcdocXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string copy = dir + "/copy.spl";
    if (kltest::PrintDocument(dir).run.status != 0) return d;
    char win[MAX_PATH];
    klj::SpoolStream spool;
    klj::Error error;
    if (!KLMapPathToWindows(copy.c_str(), win, sizeof win) || !klj::ReadSpoolFile(win, &spool, &error)) return d;
    klj::Reader reader;
    size_t pageStart = 0;
    std::vector<Bytes> pages;
    (void)klj::WalkSpoolStream(spool, reader, [&](const klj::Record& r) {
      const BYTE* at = spool.data.data() + r.offset;
      if (r.kind == KLJR_STARTDOC || r.kind == KLJR_RESETPDEV) {
        // The last job of the document is the one kept.
        std::memcpy(&d->settings, at + offsetof(StartDocRecord, Settings), sizeof d->settings);
        pages.clear();
      }
      if (r.kind == KLJR_STARTPAGE) pageStart = r.offset;
      if (r.kind == KLJR_ENDPAGE) pages.emplace_back(spool.data.begin() + pageStart, spool.data.begin() + r.offset + r.size);
      return true;
    }, &error);
    d->pages = pages;
    std::system(("rm -rf '" + dir + "'").c_str());
    return d;
  }();
  return *doc;
}

// What the reader finds in a page file: the page-module slot each drawing record calls.
std::map<std::string, size_t> ReaderSlots(const Bytes& page) {
  std::map<std::string, size_t> n;
  klj::Options options;
  options.checkOrder = false;
  klj::Reader reader(options);
  EXPECT_TRUE(reader.Walk(page.data(), page.size(), [&](const klj::Record& r) {
    switch (r.kind) {
      case KLJR_TEXTOUT: ++n["TextOut"]; break;
      case KLJR_DRAWGLYPHBMP: ++n["DrawBitImage"]; break;
      case KLJR_SHAPE: ++n["DrawObject"]; break;
      case KLJR_BITBLT: ++n["BitBlt"]; break;
      case KLJR_BEGINNEWPATH: ++n["BeginPath"]; break;
      case KLJR_ENDNEWPATH: ++n["EndPath"]; break;
      default: break;
    }
    return true;
  })) << reader.error().message;
  return n;
}

// A hand-made page: filled rectangles (32-bit points) and the end-of-page flags.
Bytes RectPage(const std::vector<RECT>& rects, WORD pageFlags) {
  Bytes b;
  auto u16 = [&](WORD v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
  auto u32 = [&](DWORD v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
  u16(KLJR_STARTPAGE);
  for (const RECT& r : rects) {
    u16(KLJR_SHAPE);
    u16(KLJ_SHAPE_RECTANGLES);
    u16(KLJ_SHAPE_POINTS32);
    u32(2);
    u32(0);
    u32(0);
    u32(sizeof(BrushObj));
    u16(0x0D0D);
    u32(r.left); u32(r.top); u32(r.right); u32(r.bottom);
    u32(0); u16(KLJ_BRUSH_SOLID); u16(0); u32(0x123456); u32(0); u32(0);
  }
  u16(KLJR_ENDPAGE);
  u16(pageFlags);
  return b;
}

class DirectorTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLRecPageInstallPrinter(root_ + "/driver"));
    module_ = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\klcdirector.so");
    ASSERT_NE(module_, nullptr);
    start_ = reinterpret_cast<StartDocFn>(GetProcAddress(module_, MAKEINTRESOURCEA(1)));
    end_ = reinterpret_cast<EndDocFn>(GetProcAddress(module_, MAKEINTRESOURCEA(2)));
    abort_ = reinterpret_cast<EndDocFn>(GetProcAddress(module_, MAKEINTRESOURCEA(3)));
    send_ = reinterpret_cast<SendPageFn>(GetProcAddress(module_, MAKEINTRESOURCEA(4)));
    service_ = reinterpret_cast<ServiceFn>(GetProcAddress(module_, MAKEINTRESOURCEA(11)));
    ASSERT_TRUE(start_ && end_ && abort_ && send_ && service_);
    mkdir(HostPath("C:\\JOB").c_str(), 0755);
    channel_.handle = reinterpret_cast<HANDLE>(this);
    channel_.flags = KLOUT_FLAG_GOOD;
    channel_.WriteBYTE = &Collect;
    channel_.FlushPrinter = &Flush;
    // Settings of a plain colour job on the sample printer.
    s_.wModelId = SampleDocument().settings.wModelId;
    if (!s_.wModelId) s_ = SampleDocument().settings;
    s_ = SampleDocument().settings;
    std::strcpy(s_.szDataFile, KL_SAMPLE_DRIVER_DIR "\\KLC560.DAT");
    s_.dmColor = 2;
    s_.Private.wLayout = 0;
    s_.Private.wJobFlags = 0;
    s_.Private.wFormMode = 0;
    s_.Private.wPrintMode = 0;
    s_.Private.Manual.wAdjustKind = 1;
    s_.Private.Stamp.wSize = 0;
    unsetenv("KL_RECPAGE");
  }
  void TearDown() override {
    unsetenv("KL_RECPAGE");
    if (module_) FreeLibrary(module_);
    RootTest::TearDown();
  }

  // A fresh root, printer and settings for the next case of a table.
  void Renew() {
    TearDown();
    SetUp();
  }

  // Writes a page file into the job folder; its Windows path.
  std::string PageFile(const Bytes& bytes) {
    const std::string win = "C:\\JOB\\P" + std::to_string(++files_) + ".PG";
    WriteFile(HostPath(win), std::string(bytes.begin(), bytes.end()));
    return win;
  }

  // A whole job: every page sent, then the end; the controller's results.
  struct Run {
    bool started = false;
    std::vector<BOOL> sent;
    BOOL ended = 0;
  };
  Run Job(const std::vector<Bytes>& pages, const BYTE* extra = nullptr, bool abort = false) {
    Run r;
    log_.clear();
    JobContext* job = start_(&s_, extra, &channel_, 0);
    if (!job) return r;
    r.started = true;
    for (const Bytes& p : pages) r.sent.push_back(send_(job, p.empty() ? "" : PageFile(p).c_str(), 1, 0));
    r.ended = abort ? abort_(job, 0) : end_(job, 0);
    return r;
  }

  // The first SetClip rectangle of every sheet page in log order (the page clip).
  std::vector<std::string> PageClips() {
    std::vector<std::string> out;
    bool expectClip = true;
    for (const std::string& l : Lines(log_)) {
      if (l.find(" SetClip ") != std::string::npos) {
        if (expectClip) out.push_back(jctest::Field(l, "clip"));
        expectClip = !expectClip;
      }
    }
    return out;
  }

  static DWORD Collect(OutputChannel* ch, const BYTE* bytes, DWORD count) {
    reinterpret_cast<DirectorTest*>(ch->handle)->log_.append(reinterpret_cast<const char*>(bytes), count);
    return 1;
  }
  static DWORD Flush(OutputChannel*) { return 1; }

  HMODULE module_ = nullptr;
  StartDocFn start_ = nullptr;
  EndDocFn end_ = nullptr, abort_ = nullptr;
  SendPageFn send_ = nullptr;
  ServiceFn service_ = nullptr;
  OutputChannel channel_{};
  JobSettings s_{};
  std::string log_;
  int files_ = 0;
};

// ---------------------------------------------------------------------------

TEST_F(DirectorTest, EntriesWithoutAJobAndTheService) {
  EXPECT_EQ(start_(nullptr, nullptr, &channel_, 0), nullptr);
  EXPECT_EQ(send_(nullptr, "C:\\X", 0, 0), 1);
  EXPECT_EQ(end_(nullptr, 0), 1);
  EXPECT_EQ(abort_(nullptr, 0), 1);
  EXPECT_EQ(service_(1, 2, 3, 4), 1);
  // A job without pages: nothing reaches a page module.
  const Run r = Job({});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(log_, "");
}

TEST_F(DirectorTest, SampleDocumentReplaysUnderEveryRowAsTheReaderWalksIt) {
  const Document& doc = SampleDocument();
  ASSERT_FALSE(doc.pages.empty());
  std::map<std::string, size_t> expected;
  for (const Bytes& p : doc.pages)
    for (const auto& [slot, n] : ReaderSlots(p)) expected[slot] += n;
  ASSERT_GT(expected["TextOut"] + expected["DrawBitImage"] + expected["BitBlt"], 0u);
  struct Row {
    int row;
    void (*set)(JobSettings&);
  } rows[] = {
      {KLJC_ROW_COLOR, [](JobSettings&) {}},
      {KLJC_ROW_HOST, [](JobSettings& s) { s.Private.wJobFlags |= KLJOB_HOST_VARIANT; s.Private.Manual.wVariant = 1; }},
      {KLJC_ROW_MONO, [](JobSettings& s) { s.dmColor = 1; }},
  };
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    if (!first) Renew();
    first = false;
    row.set(s_);
    const Run r = Job(doc.pages);
    ASSERT_TRUE(r.started);
    for (BOOL b : r.sent) EXPECT_EQ(b, 1);
    EXPECT_EQ(r.ended, 1);
    const std::string tag = "rec" + std::to_string(row.row) + " ";
    const std::vector<std::string> lines = Lines(log_);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_EQ(l.rfind(tag, 0), 0u) << l;
    EXPECT_EQ(lines.front().rfind(tag + "StartDoc", 0), 0u);
    EXPECT_EQ(lines.back().rfind(tag + "EndDoc", 0), 0u);
    EXPECT_EQ(SlotLines(log_, "StartPage").size(), doc.pages.size());
    EXPECT_EQ(SlotLines(log_, "EndPage").size(), doc.pages.size());
    for (const char* slot : {"TextOut", "DrawBitImage", "BitBlt"})
      EXPECT_EQ(SlotLines(log_, slot).size(), expected[slot]) << slot;
    // Paths call the module more than once per record; shapes once.
    size_t shapes = 0;
    for (const std::string& l : SlotLines(log_, "DrawObject")) shapes += l.find(" kind=0x0401 ") != std::string::npos;
    EXPECT_EQ(shapes, expected["DrawObject"]);
    for (const std::string& l : lines) EXPECT_NE(l.find("-> 1"), std::string::npos) << l;
  }
}

TEST_F(DirectorTest, NUpPlacesPagesInTheirCellsAndPrintsTheLastSheetAlone) {
  const Bytes page = RectPage({RECT{10, 10, 20, 20}}, 0);
  const LONG halfW = static_cast<LONG>(s_.dwOutputLength / 2);  // 2-up exchanges the sheet sides
  struct Case {
    WORD kind, order;
    size_t pages, sheets;
    std::vector<POINT> cells;  // of page 0, 1, 2, 3 relative to page 0, in half sheets
  } cases[] = {
      {1, 0, 3, 2, {{0, 0}, {1, 0}, {0, 0}}},
      {1, 5, 2, 1, {{0, 0}, {-1, 0}}},
      {1, 6, 2, 1, {{0, 0}, {0, 1}}},
      {3, 0, 5, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}}},
      {3, 1, 4, 1, {{0, 0}, {-1, 0}, {0, 1}, {-1, 1}}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " order " << c.order);
    if (!first) Renew();
    first = false;
    s_.Private.wLayout = KLLAYOUT_MERGE;
    s_.Private.wMergeKind = c.kind;
    s_.Private.wMergeOrder = c.order;
    const DWORD sw = c.kind == 3 ? s_.dwOutputWidth : s_.dwOutputLength;
    const DWORD sl = c.kind == 3 ? s_.dwOutputLength : s_.dwOutputWidth;
    const Run r = Job(std::vector<Bytes>(c.pages, page));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.ended, 1);
    EXPECT_EQ(SlotLines(log_, "StartPage").size(), c.sheets);
    const std::vector<std::string> clips = PageClips();
    ASSERT_EQ(clips.size(), c.pages) << log_;
    LONG x0 = 0, y0 = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
      long l, t, rr, b;
      ASSERT_EQ(std::sscanf(clips[i].c_str(), "(%ld,%ld,%ld,%ld)", &l, &t, &rr, &b), 4) << clips[i];
      if (i == 0 || (c.kind == 3 ? i == 4 : i == 2)) {
        x0 = l;
        y0 = t;
      }
      EXPECT_EQ(l - x0, c.cells[i].x * static_cast<LONG>(sw / 2)) << i;
      EXPECT_EQ(t - y0, c.cells[i].y * static_cast<LONG>(sl / 2)) << i;
      EXPECT_EQ(rr - l, static_cast<long>(s_.dwPrintableWidth));
    }
    (void)halfW;
  }
}

TEST_F(DirectorTest, BlankSheetsAreSkippedAndNothingReachesTheModule) {
  s_.Private.wJobFlags = KLJOB_SKIP_BLANK;
  const Bytes blank = RectPage({}, 0), ink = RectPage({RECT{1, 1, 5, 5}}, 0);
  Run r = Job({blank, Bytes{0x04, 0x01}, blank});
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(log_, "");
  r = Job({blank, ink, blank});
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(SlotLines(log_, "StartPage").size(), 1u);
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 1u);
  // The page files are gone either way.
  for (int i = 1; i <= files_; ++i) EXPECT_NE(access(HostPath("C:\\JOB\\P" + std::to_string(i) + ".PG").c_str(), F_OK), 0);
  // An unreadable page is not blank: its sheet is sent and reports the failure.
  JobContext* job = start_(&s_, nullptr, &channel_, 0);
  ASSERT_NE(job, nullptr);
  log_.clear();
  EXPECT_EQ(send_(job, "C:\\JOB\\MISSING.PG", 0, 0), 0);
  EXPECT_EQ(SlotLines(log_, "StartPage").size(), 1u);
  EXPECT_EQ(end_(job, 0), 1);
}

TEST_F(DirectorTest, AutomaticMonochromeIsAllOrNothingPerSheetAndSwitchesModulesInOrder) {
  s_.Private.wJobFlags = KLJOB_AUTO_MONO;
  s_.Private.wLayout = KLLAYOUT_MERGE;
  s_.Private.wMergeKind = 1;
  const Bytes mono = RectPage({RECT{1, 1, 5, 5}}, KLJ_PAGE_MONO), colour = RectPage({RECT{1, 1, 5, 5}}, 0);
  const Run r = Job({mono, mono, mono, colour});
  EXPECT_EQ(r.ended, 1);
  std::vector<std::string> order;
  for (const std::string& l : Lines(log_))
    if (l.find(" StartDoc ") != std::string::npos || l.find(" EndDoc ") != std::string::npos) order.push_back(l.substr(0, l.find(' ', 5)));
  EXPECT_EQ(order, (std::vector<std::string>{"rec2 StartDoc", "rec2 EndDoc", "rec0 StartDoc", "rec0 EndDoc"}));
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 4u);
  // The printer's collation (layout bit 14) keeps the job on one module.
  s_.Private.wLayout |= KLLAYOUT_NO_AUTO_MONO;
  (void)Job({mono, mono});
  EXPECT_EQ(Lines(log_).front().rfind("rec0 StartDoc", 0), 0u);
  // A coloured stamp keeps a sheet in colour.
}

TEST_F(DirectorTest, ThreeBandsReplayEveryPageThreeTimesAndCullRecordsOutsideABand) {
  setenv("KL_RECPAGE", "bands=3", 1);
  const LONG len = static_cast<LONG>(s_.dwPrintableLength), w = static_cast<LONG>(s_.dwPrintableWidth);
  const Bytes page = RectPage({RECT{0, 0, w, len}, RECT{10, 10, 20, 20}, RECT{10, len - 20, 20, len - 10}}, 0);
  static const BYTE extra[4] = {};
  const Run r = Job({page, page}, extra);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(SlotLines(log_, "NextBand").size(), 6u);
  EXPECT_EQ(SlotLines(log_, "StartPage").size(), 2u);
  // Per page: the whole-page rectangle in every band, each small one in its band.
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 2u * (3 + 1 + 1));
  // A failing band ends the page before the next starts, and the job says so.
  setenv("KL_RECPAGE", "bands=3;fail=NextBand", 1);
  const Run f = Job({page, page}, extra);
  EXPECT_EQ(f.sent, (std::vector<BOOL>{0, 0}));
  std::vector<std::string> frame;
  for (const std::string& l : Lines(log_))
    if (l.find("Page ") != std::string::npos) frame.push_back(l.substr(5, l.find(' ', 5) - 5));
  EXPECT_EQ(frame, (std::vector<std::string>{"StartPage", "EndPage", "StartPage", "EndPage"}));
}

// A page with a pass-through record before its end: raw bytes no page-module slot
// takes.
Bytes RawPage(const std::vector<RECT>& rects, const std::string& raw) {
  Bytes b = RectPage(rects, 0);
  Bytes pt(KLJR_PASSTHROUGH_HEADER_SIZE);
  const WORD kind = KLJR_PASSTHROUGH;
  const DWORD n = static_cast<DWORD>(raw.size());
  std::memcpy(pt.data(), &kind, 2);
  std::memcpy(pt.data() + 2, &n, 4);
  std::memcpy(pt.data() + 6, KLJR_PASSTHROUGH_TAG, 6);
  pt.insert(pt.end(), raw.begin(), raw.end());
  b.insert(b.end() - KLJR_ENDPAGE_SIZE, pt.begin(), pt.end());
  return b;
}

// Raw printer data goes to the channel once per page, after its page clip and before
// its drawing (no compact segment of a module is open there), in every band count
// and in both cells of a 2-up sheet; a page of nothing but raw data is not blank.
TEST_F(DirectorTest, RawDataOfAPageGoesOutOnceAfterItsPageClipAndBeforeItsDrawing) {
  static const BYTE extra[4] = {};
  struct Case {
    const char* name;
    const char* recpage;
    const BYTE* extra;
    WORD layout;
    WORD jobFlags;
  } cases[] = {{"unbanded", "", nullptr, 0, 0},
               {"three bands", "bands=3", extra, 0, 0},
               {"2-up", "", nullptr, KLLAYOUT_MERGE, 0},
               {"blank skipping", "", nullptr, 0, KLJOB_SKIP_BLANK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    setenv("KL_RECPAGE", c.recpage, 1);
    s_.Private.wLayout = c.layout;
    s_.Private.wMergeKind = 1;
    s_.Private.wJobFlags = c.jobFlags;
    const Bytes a = RawPage({RECT{10, 10, 20, 20}}, "<raw one>\n"), b = RawPage({}, "<raw two>\n");
    const Run r = Job({a, b}, c.extra);
    EXPECT_EQ(r.ended, 1);
    for (BOOL sent : r.sent) EXPECT_EQ(sent, 1);
    const std::vector<std::string> lines = Lines(log_);
    std::vector<std::string> shape;
    for (const std::string& l : lines) {
      if (l.rfind("<raw", 0) == 0) shape.push_back(l);
      else if (l.find(" SetClip ") != std::string::npos) shape.push_back("clip");
      else if (l.find(" DrawObject ") != std::string::npos) shape.push_back("draw");
    }
    // The first SetClip of a page is its page clip; the last its closing one.
    auto count = [&](const std::string& what) { return std::count(shape.begin(), shape.end(), what); };
    EXPECT_EQ(count("<raw one>"), 1) << log_;
    EXPECT_EQ(count("<raw two>"), 1) << log_;
    const auto one = std::find(shape.begin(), shape.end(), "<raw one>");
    ASSERT_NE(one, shape.end());
    ASSERT_NE(one, shape.begin());
    EXPECT_EQ(*(one - 1), "clip");
    EXPECT_LT(one - shape.begin(), std::find(shape.begin(), shape.end(), "draw") - shape.begin());
  }
}

// ---------------------------------------------------------------------------
// Messages

std::string Command(const JobContext* job, DWORD number) {
  char cmd[MAX_PATH];
  const bool ok = jc::MessageCommand(job, number, cmd);
  EXPECT_EQ(ok, cmd[0] != '\0');
  return cmd;
}

TEST_F(DirectorTest, MessageProgramCommandLineIsQuotedAndBounded) {
  JobContext job{};
  std::strcpy(job.Settings.szDataFile, KL_SAMPLE_DRIVER_DIR "\\KLC560.DAT");
  EXPECT_EQ(Command(&job, 505), "\"" KL_SAMPLE_DRIVER_DIR "\\KLDSPMSG.EXE\" CORVINA NULL 505 0 KLC560.DAT");
  EXPECT_EQ(Command(&job, 0x10000 + 503), "\"" KL_SAMPLE_DRIVER_DIR "\\KLDSPMSG.EXE\" CORVINA NULL 503 0 KLC560.DAT");
  // No data file, no program: nothing to start.
  std::strcpy(job.Settings.szDataFile, "C:\\NOWHERE\\KLC560.DAT");
  EXPECT_EQ(Command(&job, 505), "");
  // A line past 259 characters is not cut: nothing is started.
  const std::string deep = "C:\\" + std::string(200, 'D');
  mkdir(HostPath(deep).c_str(), 0755);
  WriteFile(HostPath(deep + "\\M.DAT"), "[User Mode Printer Driver Information]\r\nDispMsgModule=" + std::string(40, 'P') + "\r\n");
  std::strcpy(job.Settings.szDataFile, (deep + "\\M.DAT").c_str());
  EXPECT_EQ(Command(&job, 505), "");
}

TEST_F(DirectorTest, AFailedPageShowsOneMessageThroughTheMessageProgram) {
  JobContext* job = start_(&s_, nullptr, &channel_, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(send_(job, "C:\\JOB\\MISSING.PG", 0, 0), 0);
  EXPECT_EQ(send_(job, "C:\\JOB\\MISSING2.PG", 0, 0), 0);
  EXPECT_EQ(end_(job, 0), 1);
  const std::string logPath = HostPath("C:\\kldspmsg.log");
  std::string got;
  for (int i = 0; i < 100 && got.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = ReadFile(logPath);
  }
  EXPECT_EQ(got, "CORVINA\tNULL\t505\t0\tKLC560.DAT\r\n");
}

TEST_F(DirectorTest, AFormRegistrationJobPlaysItsSheetsWithoutAutomaticMonochrome) {
  s_.Private.wFormMode = 2;
  s_.Private.wJobFlags = KLJOB_AUTO_MONO;
  const Bytes mono = RectPage({RECT{1, 1, 5, 5}}, KLJ_PAGE_MONO);
  const Run r = Job({mono, mono});
  EXPECT_EQ(r.sent, (std::vector<BOOL>{1, 1}));
  EXPECT_EQ(r.ended, 1);
  // Every sheet goes to the colour module, monochrome pages or not.
  std::vector<std::string> order;
  for (const std::string& l : Lines(log_))
    if (l.find(" StartDoc ") != std::string::npos || l.find(" EndDoc ") != std::string::npos) order.push_back(l.substr(0, l.find(' ', 5)));
  EXPECT_EQ(order, (std::vector<std::string>{"rec0 StartDoc", "rec0 EndDoc"}));
  EXPECT_EQ(SlotLines(log_, "StartPage").size(), 2u);
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 2u);
  EXPECT_EQ(SlotLines(log_, "EndPage").size(), 2u);
  EXPECT_EQ(access(HostPath("C:\\kldspmsg.log").c_str(), F_OK), -1) << "no message";
}

TEST_F(DirectorTest, AFormRegistrationJobTakesItsOwnMergeOrder) {
  // 2-up always runs left to right, 4-up in the plain order, whatever order was asked.
  struct Case {
    WORD kind, order;
    std::vector<POINT> cells;
  } cases[] = {
      {1, 5, {{0, 0}, {1, 0}}},
      {1, 6, {{0, 0}, {1, 0}}},
      {3, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " order " << c.order);
    if (!first) Renew();
    first = false;
    s_.Private.wFormMode = 2;
    s_.Private.wLayout = KLLAYOUT_MERGE;
    s_.Private.wMergeKind = c.kind;
    s_.Private.wMergeOrder = c.order;
    const DWORD sw = c.kind == 3 ? s_.dwOutputWidth : s_.dwOutputLength;
    const DWORD sl = c.kind == 3 ? s_.dwOutputLength : s_.dwOutputWidth;
    const Run r = Job(std::vector<Bytes>(c.cells.size(), RectPage({RECT{10, 10, 20, 20}}, 0)));
    EXPECT_EQ(r.ended, 1);
    EXPECT_EQ(SlotLines(log_, "StartPage").size(), 1u);
    const std::vector<std::string> clips = PageClips();
    ASSERT_EQ(clips.size(), c.cells.size()) << log_;
    long x0 = 0, y0 = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
      long l, t, rr, b;
      ASSERT_EQ(std::sscanf(clips[i].c_str(), "(%ld,%ld,%ld,%ld)", &l, &t, &rr, &b), 4) << clips[i];
      if (i == 0) x0 = l, y0 = t;
      EXPECT_EQ(l - x0, c.cells[i].x * static_cast<LONG>(sw / 2)) << i;
      EXPECT_EQ(t - y0, c.cells[i].y * static_cast<LONG>(sl / 2)) << i;
    }
  }
}

TEST_F(DirectorTest, TheSettingsCopyStopsAtTheRecordAndHugeTablesFailTheStart) {
  // A private size past the record: only the record's bytes are read (ASan would see
  // a read past this exact-size block).
  std::vector<BYTE> exact(sizeof(JobSettings));
  s_.Private.wPrivateSize = 0xFFFF;
  std::memcpy(exact.data(), &s_, sizeof s_);
  JobContext* job = start_(reinterpret_cast<const JobSettings*>(exact.data()), nullptr, &channel_, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(std::memcmp(&job->Settings, exact.data(), sizeof(JobSettings)), 0);
  EXPECT_EQ(end_(job, 0), 1);
  // A table of 2^32 - 1 pens cannot be had: the start fails and undoes every step.
  s_.Private.wPrivateSize = sizeof(DevmodePrivate);
  s_.dwPenTableSize = 0xFFFFFFFFu;
  const LONG live = KLTestLiveBlocks();
  EXPECT_EQ(start_(&s_, nullptr, &channel_, 0), nullptr);
  EXPECT_EQ(KLTestLiveBlocks(), live);
  // 2-up exchanges the sheet sides and turns the orientation; bit 6 turns it back.
  s_.dwPenTableSize = 0;
  s_.Private.wLayout = KLLAYOUT_MERGE | KLLAYOUT_TURN_ORIENT;
  s_.Private.wMergeKind = 1;
  s_.dmOrientation = 1;
  job = start_(&s_, nullptr, &channel_, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(+job->Settings.dwOutputWidth, +s_.dwOutputLength);
  EXPECT_EQ(+job->Settings.dwOutputLength, +s_.dwOutputWidth);
  EXPECT_EQ(+job->Settings.dmOrientation, 1);
  EXPECT_EQ(job->dwGlyphLimitX, s_.Private.wXResolution == 300 ? 64u : 128u);
  EXPECT_EQ(abort_(job, 0), 1);
}

TEST_F(DirectorTest, AbortDiscardsAPendingGroupAndEndsTheModulesWithAbortDoc) {
  s_.Private.wLayout = KLLAYOUT_MERGE;
  s_.Private.wMergeKind = 1;
  const Bytes page = RectPage({RECT{1, 1, 5, 5}}, 0);
  const Run r = Job({page, page, page}, nullptr, true);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(SlotLines(log_, "StartPage").size(), 1u);
  EXPECT_EQ(SlotLines(log_, "AbortDoc").size(), 1u);
  EXPECT_EQ(SlotLines(log_, "EndDoc").size(), 0u);
  for (int i = 1; i <= files_; ++i) EXPECT_NE(access(HostPath("C:\\JOB\\P" + std::to_string(i) + ".PG").c_str(), F_OK), 0);
}

TEST_F(DirectorTest, AMissingResourceModuleFailsTheStart) {
  std::strcpy(s_.szDataFile, "C:\\NOWHERE\\KLC560.DAT");
  EXPECT_EQ(start_(&s_, nullptr, &channel_, 0), nullptr);
}

TEST_F(DirectorTest, APathOfMaxPathCharactersIsRefusedAndItsFileStillDeleted) {
  JobContext* job = start_(&s_, nullptr, &channel_, 0);
  ASSERT_NE(job, nullptr);
  std::string dir = "C:\\JOB\\" + std::string(120, 'D');
  mkdir(HostPath(dir).c_str(), 0755);
  const std::string path = dir + "\\" + std::string(140, 'F');
  const Bytes bytes = RectPage({}, 0);
  WriteFile(HostPath(path), std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(access(HostPath(path).c_str(), F_OK), 0);
  ASSERT_GE(path.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(send_(job, path.c_str(), 1, 0), 0);
  EXPECT_NE(access(HostPath(path).c_str(), F_OK), 0);
  EXPECT_EQ(send_(job, nullptr, 0, 0), 1);  // NULL is an empty page
  EXPECT_EQ(end_(job, 0), 1);
}

// ---------------------------------------------------------------------------
// Allocation failures

TEST_F(DirectorTest, AnAllocationFailureAnywhereEndsOnTheErrorPathWithoutLeaks) {
  setenv("KL_RECPAGE", "bands=2", 1);
  const Bytes page = RectPage({RECT{0, 0, 100, 100}}, 0);
  static const BYTE extra[4] = {};
  s_.Private.wLayout = KLLAYOUT_MERGE | KLLAYOUT_MERGE_FRAME;
  s_.Private.wMergeKind = 1;
  const std::vector<Bytes> pages = {page, page, page};
  // The reference run, and the allocations it makes.
  const ULONG before = KLTestAllocationCount();
  Run ref = Job(pages, extra);
  const ULONG count = KLTestAllocationCount() - before;
  ASSERT_EQ(ref.ended, 1);
  ASSERT_GT(count, 10u);
  const std::string refLog = log_;
  for (ULONG nth = 1; nth <= count; ++nth) {
    SCOPED_TRACE(nth);
    const LONG live = KLTestLiveBlocks();
    KLTestFailAllocation(nth);
    const Run r = Job(pages, extra);
    KLTestFailAllocation(0);
    // Either the failure is reported (no job, a page or the end failing) or the run
    // is the reference run.
    const bool same = r.started && r.ended == 1 && log_ == refLog && r.sent == ref.sent;
    const bool failed = !r.started || r.ended == 0 || r.sent != ref.sent;
    EXPECT_TRUE(same || failed) << log_;
    EXPECT_EQ(KLTestLiveBlocks(), live);
    for (int i = 1; i <= files_; ++i)
      EXPECT_NE(access(HostPath("C:\\JOB\\P" + std::to_string(i) + ".PG").c_str(), F_OK), 0) << i;
    if (HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------
// Stamps

// Runs a tool of the host; false when it fails.
bool Tool(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0; }

// Pillow's RGB reading of an image file: rows top down, 3 bytes a pixel.
std::string PillowRgb(const std::string& path) {
  const std::string out = path + ".rgb";
  if (!Tool(std::string(KL_PYTHON3) + " -c \"import sys; from PIL import Image; open(sys.argv[2], 'wb')"
            ".write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" + path + "' '" + out + "'"))
    return "";
  std::ifstream f(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The RGB pixels of a BitmapObj as the page module receives it (rows top down).
std::string ObjRgb(const BYTE* bmp) {
  BitmapObj h;
  std::memcpy(&h, bmp, sizeof h);
  const BYTE* table = bmp + 32;
  const BYTE* img = table + h.lColorTableSize;
  std::string out;
  for (LONG y = 0; y < h.lHeight; ++y)
    for (LONG x = 0; x < h.lWidth; ++x) {
      const BYTE* row = img + y * h.lRowBytes;
      const BYTE* px;
      if (h.wBitsPerPixel == 24) {
        px = row + 3 * x;
      } else {
        const unsigned bits = h.wBitsPerPixel, per = 8 / bits;
        const unsigned v = (row[x / per] >> (8 - bits * (x % per + 1))) & ((1u << bits) - 1);
        px = table + 4 * v;
      }
      out += static_cast<char>(px[2]);
      out += static_cast<char>(px[1]);
      out += static_cast<char>(px[0]);
    }
  return out;
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class StampTest : public DirectorTest {};

TEST_F(StampTest, BitmapFilesReadAsPillowReadsThemAndLightenedByTheDensity) {
  struct Case {
    const char* name;
    const char* args;
    WORD bits;
  } cases[] = {
      {"rgb24", "-size 7x5 gradient:'#ff2000-#0030ff' -type truecolor BMP3:", 24},
      {"topdown", "-size 7x5 gradient:'#ff2000-#0030ff' -type truecolor -define bmp:top-down=true BMP3:", 24},
      {"pal4", "-size 9x3 gradient:'#102030-#f0e0d0' -colors 12 -type palette BMP3:", 4},
      {"pal8", "-size 40x9 gradient:'#102030-#f0e0d0' -colors 200 -type palette BMP3:", 8},
      {"pal1", "-size 13x4 pattern:checkerboard -type bilevel BMP3:", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + c.name + ".bmp";
    ASSERT_TRUE(Tool(std::string("convert ") + c.args + "'" + path + "'"));
    const std::string file = FileBytes(path);
    DWORD size = 0, table = 0, image = 0;
    BYTE* block = jc::StampBitmapBlock(reinterpret_cast<const BYTE*>(file.data()), static_cast<DWORD>(file.size()),
                                       &size, &table, &image);
    ASSERT_NE(block, nullptr);
    BitmapObj h;
    std::memcpy(&h, block + KLJR_BITBLT_SIZE, sizeof h);
    // ImageMagick picks the palette depth; the file header says which.
    EXPECT_EQ(h.wBitsPerPixel, static_cast<BYTE>(file[28]));
    if (c.bits == 24) {
      EXPECT_EQ(h.wBitsPerPixel, 24);
    }
    const std::string want = PillowRgb(path);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ObjRgb(block + KLJR_BITBLT_SIZE), want);
    // Density 40: every channel c becomes 255 - (255 - c) * 40 / 100.
    jc::StampDensity(block + KLJR_BITBLT_SIZE, 32 + table + image, 40, 0, false);
    std::string light = want;
    for (char& ch : light) ch = static_cast<char>(255 - (255 - static_cast<BYTE>(ch)) * 40 / 100);
    EXPECT_EQ(ObjRgb(block + KLJR_BITBLT_SIZE), light);
    GlobalFree(block);
  }
}

TEST_F(StampTest, BadBitmapFilesAreRefused) {
  const std::string path = root_ + "/ok.bmp";
  ASSERT_TRUE(Tool("convert -size 4x4 xc:'#808080' -type truecolor BMP3:'" + path + "'"));
  const std::string good = FileBytes(path);
  auto put32 = [](std::string& b, size_t at, DWORD v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* name;
    void (*spoil)(std::string&, decltype(put32)&);
  } cases[] = {
      {"offset past the end", [](std::string& b, decltype(put32)& p) { p(b, 10, 0x7FFFFFF0u); }},
      {"zero width", [](std::string& b, decltype(put32)& p) { p(b, 18, 0); }},
      {"zero height", [](std::string& b, decltype(put32)& p) { p(b, 22, 0); }},
      {"INT_MIN height", [](std::string& b, decltype(put32)& p) { p(b, 22, 0x80000000u); }},
      {"rows past the data", [](std::string& b, decltype(put32)& p) { p(b, 22, 0x00100000u); }},
      {"colours used past the offset", [](std::string& b, decltype(put32)& p) {
         b[28] = 8;
         p(b, 46, 0xFFFFFFFFu);
       }},
      {"truncated", [](std::string& b, decltype(put32)&) { b.resize(20); }},
  };
  for (const Case& c : cases) {
    std::string b = good;
    c.spoil(b, put32);
    DWORD size, table, image;
    EXPECT_EQ(jc::StampBitmapBlock(reinterpret_cast<const BYTE*>(b.data()), static_cast<DWORD>(b.size()), &size,
                                   &table, &image),
              nullptr)
        << c.name;
  }
}

// The destination of every BitBlt line: x, y, width, height.
std::vector<std::vector<LONG>> Blits(const std::string& log) {
  std::vector<std::vector<LONG>> out;
  for (const std::string& l : SlotLines(log, "BitBlt")) {
    const std::string hex = jctest::Field(l, "rec");
    std::vector<LONG> v;
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<LONG>(std::stoul(hex.substr(4 + 8 * k, 8), nullptr, 16)));
    out.push_back(v);
    EXPECT_EQ(hex.substr(108, 4), "8888") << l;
  }
  return out;
}
LONG Swap(LONG v) { return static_cast<LONG>(__builtin_bswap32(static_cast<DWORD>(v))); }

TEST_F(StampTest, ABitmapStampIsSizedPlacedAndDrawnOnTheFirstPageOnlyInEveryBand) {
  ASSERT_TRUE(Tool("convert -size 100x50 xc:black -type truecolor BMP3:'" + HostPath("C:\\JOB\\STAMP.BMP") + "'"));
  s_.dwPrintableWidth = 4000;
  s_.dwPrintableLength = 6000;
  s_.Private.wLayout = KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST;
  StampMark& st = s_.Private.Stamp;
  st.wKind = 0;
  std::strcpy(st.szText, "C:\\JOB\\STAMP.BMP");
  st.wSize = 50;
  st.wPosition = 1;
  st.wDensity = 100;
  const Bytes page = RectPage({RECT{1, 1, 5, 5}}, 0);
  Run r = Job({page, page});
  EXPECT_EQ(r.sent, (std::vector<BOOL>{1, 1}));
  std::vector<std::vector<LONG>> b = Blits(log_);
  ASSERT_EQ(b.size(), 1u) << log_;
  EXPECT_EQ(b[0], (std::vector<LONG>{0, 0, Swap(2000), Swap(1000)}));
  // Position 4 with offsets: bottom right, then moved by 10 % and -5 % of the page.
  st.wPosition = 4;
  st.sXOffset = 10;
  st.sYOffset = -5;
  s_.Private.wLayout = KLLAYOUT_STAMP;
  r = Job({page});
  b = Blits(log_);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (std::vector<LONG>{Swap(2000 + 400), Swap(5000 - 300), Swap(2000), Swap(1000)}));
  // Banded: the first page's stamp is drawn in each of its bands, the next page has none.
  setenv("KL_RECPAGE", "bands=3", 1);
  s_.Private.wLayout = KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST;
  st.wPosition = 1;
  st.sXOffset = st.sYOffset = 0;
  static const BYTE extra[4] = {};
  r = Job({page, page}, extra);
  EXPECT_EQ(Blits(log_).size(), 3u);
}

TEST_F(StampTest, AStampPathThatIsNotARegularBitmapFileFailsThePageWithItsMessage) {
  mkdir(HostPath("C:\\JOB\\DIR.BMP").c_str(), 0755);
  WriteFile(HostPath("C:\\JOB\\TEXT.BMP"), "not a bitmap at all, but long enough");
  ASSERT_TRUE(Tool("convert -size 4x4 xc:black BMP3:'" + HostPath("C:\\OK.BMP") + "'"));
  s_.Private.wLayout = KLLAYOUT_STAMP;
  StampMark& st = s_.Private.Stamp;
  st.wKind = 0;
  st.wSize = 50;
  for (const char* path : {"C:\\JOB\\DIR.BMP", "C:\\JOB\\TEXT.BMP", "C:\\JOB\\NONE.BMP", "C:\\JOB\\..\\OK.BMP"}) {
    SCOPED_TRACE(path);
    std::strcpy(st.szText, path);
    const Run r = Job({RectPage({RECT{1, 1, 5, 5}}, 0)});
    EXPECT_EQ(r.sent, (std::vector<BOOL>{0}));
    EXPECT_EQ(SlotLines(log_, "BitBlt").size(), 0u);
    EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 1u);  // the page itself is drawn
  }
}

TEST_F(StampTest, TextStampsAreMeasuredWithTheModelsFontMetrics) {
  HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
  ASSERT_NE(res, nullptr);
  DWORD cs = 99, sb = 0, db = 0;
  // Courier: fixed pitch; five characters fitted to a width.
  const DWORD wh = jc::GetStampTextSize(res, 10, 3000, 0, "ABCDE", &cs, &sb, &db);
  ASSERT_NE(wh, 0u);
  EXPECT_EQ(cs, 0u);
  EXPECT_LE(wh & 0xFFFF, 3000u);
  EXPECT_GT(wh & 0xFFFF, 2990u);
  EXPECT_EQ(5 * sb, wh & 0xFFFF);
  // Both fits, or none: 0.
  EXPECT_EQ(jc::GetStampTextSize(res, 10, 3000, 100, "ABCDE", &cs, &sb, &db), 0u);
  EXPECT_EQ(jc::GetStampTextSize(res, 10, 0, 0, "ABCDE", &cs, &sb, &db), 0u);
  EXPECT_EQ(jc::GetStampTextSize(res, 999, 3000, 0, "ABCDE", &cs, &sb, &db), 0u);
  // Mincho (character set 128): a lead and trail byte count one double-byte width; a
  // lead byte at the end counts as a single-byte character.
  const DWORD one = jc::GetStampTextSize(res, 30, 0, 1000, "\x82\xA0", &cs, &sb, &db);
  EXPECT_EQ(cs, 128u);
  EXPECT_EQ(one & 0xFFFF, db);
  const DWORD lead = jc::GetStampTextSize(res, 30, 0, 1000, "A\x82", &cs, &sb, &db);
  EXPECT_EQ(lead & 0xFFFF, 2 * sb);
  FreeLibrary(res);

  // Through a job: a text stamp goes to the colour module as one TextOut with its glyphs.
  s_.Private.wLayout = KLLAYOUT_STAMP;
  StampMark& st = s_.Private.Stamp;
  st.wKind = 1;
  std::strcpy(st.szText, "DRAFT");
  st.wFontId = 10;
  st.wSize = 50;
  st.wPosition = 2;
  st.sAngle = 45;  // only the centre position turns
  st.dwColor = 0x0000FF;
  st.wDensity = 50;
  s_.dmColor = 2;
  const Run r = Job({RectPage({RECT{1, 1, 5, 5}}, 0)});
  EXPECT_EQ(r.sent, (std::vector<BOOL>{1}));
  const std::vector<std::string> t = SlotLines(log_, "TextOut");
  ASSERT_EQ(t.size(), 1u) << log_;
  const std::string rec = jctest::Field(t[0], "rec");
  // Colour: red lightened by half, 255 - 255 * 50 / 100 = 128 for green and blue.
  EXPECT_EQ(rec.substr(72, 8), "FF808000");
  // Glyph part: -5 glyphs, offsets (0, h) for an unturned text.
  EXPECT_EQ(jctest::Field(t[0], "glyphs").substr(0, 8), "FBFFFFFF");
  EXPECT_EQ(jctest::Field(t[0], "glyphs").substr(8, 8), "00000000");
}

}  // namespace
