// The main job end to end: klprint prints the sample document through the graphics
// driver and the journal recorder into a spool file whose journal keeps the walker's
// invariants, and despools it through the hooks and the job controller into the
// recording page modules, whose log in the port file follows a walk of the spool
// file; bad documents are refused with their line and leave no spool file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "despool.h"
#include "klroot.h"
#include "kl/bytes.h"
#include "klrun.h"
#include "kplread.h"
#include "reader.h"
#include "recinstall.h"
#include "spoolwalk.h"

namespace {

namespace fs = std::filesystem;

using kltest::ProgramRun;

class PrintTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    demo_ = root_ + "/demo";  // klprint's own root, made afresh by it
  }

  // Runs klprint with the arguments; its root is demo_.
  ProgramRun Klprint(const std::vector<std::string>& args, const std::string& root = "") {
    return Run("klprint", args, root);
  }

  // Runs a program of the driver directory with the arguments, in the root demo_.
  ProgramRun Run(const std::string& program, const std::vector<std::string>& args, const std::string& root = "") {
    return kltest::RunProgram(kltest::DriverDir() + "/" + program, args, {{"KL_ROOT", root.empty() ? demo_ : root}});
  }

  // Spool files anywhere under a folder.
  static std::vector<std::string> SpoolFiles(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return found;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
      if (e.is_regular_file() && ext == ".SPL") found.push_back(e.path().string());
    }
    return found;
  }

  // The names in a folder, but for the runs' output files and klprint's root.
  static std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    for (const char* own : {"out.txt", "err.txt", "demo"}) names.erase(own);
    return names;
  }

  std::string demo_;
};

// The sample document reaches the spool file whole: every kind of record the
// recorder and the driver write is there, and the walker's invariants hold, checked
// here on the journal reader's records and the spooler's buffers directly.
TEST_F(PrintTest, SampleDocumentGivesASpoolFileThatKeepsTheInvariants) {
  const std::string copy = root_ + "/copy.spl";
  ProgramRun r = Klprint({"-v", "--spool-copy", copy});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("printed "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok: the walk ends exactly at the end of the stream"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  // The copy is the job's spool file, byte for byte.
  std::vector<std::string> spools = SpoolFiles(demo_);
  ASSERT_EQ(spools.size(), 1u);
  EXPECT_EQ(ReadFile(spools[0]), ReadFile(copy));
  EXPECT_EQ(Entries(root_), (std::set<std::string>{"c", "copy.spl"}));

  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows(copy.c_str(), win, sizeof win));
  klj::SpoolStream spool;
  klj::Error error;
  ASSERT_TRUE(klj::ReadSpoolFile(win, &spool, &error)) << error.message;
  ASSERT_FALSE(spool.chunkStarts.empty());
  auto isChunkStart = [&](size_t at) {
    return std::binary_search(spool.chunkStarts.begin(), spool.chunkStarts.end(), at);
  };
  auto nextChunk = [&](size_t at) {
    auto it = std::upper_bound(spool.chunkStarts.begin(), spool.chunkStarts.end(), at);
    return it == spool.chunkStarts.end() ? spool.data.size() : *it;
  };

  klj::Reader reader;
  std::set<WORD> kinds;
  size_t end = 0, references = 0, referencesAfterReset = 0, startDocs = 0, blts = 0, docStart = 0;
  bool ok = klj::WalkSpoolStream(spool, reader, [&](const klj::Record& rec) {
    EXPECT_EQ(rec.offset, end) << "records follow one another";
    end = rec.offset + rec.size;
    kinds.insert(rec.kind);
    if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) docStart = rec.offset;
    for (const klj::Body& b : rec.bodies) {
      if (b.ref >= 0) continue;
      ++references;
      if (docStart > 0) ++referencesAfterReset;
      // An earlier body of the same document: the tables begin afresh at each
      // start-document or reset record.
      EXPECT_EQ(b.definedPiece, 0u);
      EXPECT_LT(b.definedAt, rec.offset) << klj::KindName(rec.kind) << " at " << rec.offset;
      EXPECT_GT(b.definedAt, docStart) << klj::KindName(rec.kind) << " at " << rec.offset;
    }
    if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) {
      ++startDocs;
      EXPECT_TRUE(isChunkStart(rec.offset)) << rec.offset;
      EXPECT_EQ(nextChunk(rec.offset), end) << "one buffer of its own";
    }
    if (rec.kind == KLJR_BITBLT) {
      ++blts;
      EXPECT_TRUE(end == spool.data.size() || isChunkStart(end)) << "BitBltRecord at " << rec.offset;
    }
    return true;
  }, &error);
  ASSERT_TRUE(ok) << error.message;
  EXPECT_EQ(end, spool.data.size());
  EXPECT_TRUE(reader.Finish()) << reader.error().message;
  EXPECT_EQ(reader.pages(), 3);
  EXPECT_EQ(spool.pages.size(), 3u);
  EXPECT_EQ(startDocs, 2u);  // the document's start and the reset before page 3
  EXPECT_GT(blts, 0u);
  EXPECT_GT(references, 0u) << "repeated glyphs come from the glyph cache";
  EXPECT_GT(referencesAfterReset, 0u) << "the glyph cache begins again on the new PDEV";
  const std::set<WORD> every = {KLJR_STARTDOC,   KLJR_RESETPDEV,   KLJR_PASSTHROUGH, KLJR_STARTPAGE, KLJR_ENDPAGE,
                                KLJR_BEGINNEWPATH, KLJR_NEWPATHDATA, KLJR_ENDNEWPATH, KLJR_TEXTOUT,   KLJR_DRAWGLYPHBMP,
                                KLJR_SHAPE,       KLJR_BITBLT,      KLJR_CLIP};
  for (WORD k : every) EXPECT_TRUE(kinds.count(k)) << klj::KindName(k);
}

// The slot calls a walk of the spool file says the job controller makes of each
// record, as the recording module names them: a part's start and end, page start and
// end, the drawing records' own calls (a new path by the kind of its begin record, a
// shape by its header kind), and a pass-through's raw bytes as they stand, which the
// controller sends before the page's drawing, right after its start. The
// controller's own calls (page clips, sub-path begins and ends, clips) are left out
// of both sides.
std::vector<std::string> WalkedCalls(const klj::SpoolStream& spool, klj::Error* error) {
  std::vector<std::string> calls;
  klj::Reader reader;
  bool inPart = false;
  size_t rawAt = 0;  // where the page's next raw bytes go
  bool inPage = false;
  const bool ok = klj::WalkSpoolStream(spool, reader, [&](const klj::Record& r) {
    switch (r.kind) {
      case KLJR_STARTDOC:
      case KLJR_RESETPDEV:
        if (inPart) calls.push_back("EndDoc");
        calls.push_back("StartDoc");
        inPart = true;
        break;
      case KLJR_STARTPAGE:
        calls.push_back("StartPage");
        rawAt = calls.size();
        inPage = true;
        break;
      case KLJR_ENDPAGE:
        calls.push_back("EndPage");
        inPage = false;
        break;
      case KLJR_TEXTOUT: calls.push_back("TextOut"); break;
      case KLJR_DRAWGLYPHBMP: calls.push_back("DrawBitImage"); break;
      case KLJR_BITBLT: calls.push_back("BitBlt"); break;
      case KLJR_SHAPE: calls.push_back("DrawObject kind=0x0401"); break;
      case KLJR_BEGINNEWPATH:
        calls.push_back("BeginPath kind=" + std::to_string(KLReadI32(r.bytes + offsetof(BeginNewPathRecord, lPathKind))));
        break;
      case KLJR_PASSTHROUGH:
        // Outside a page the hooks send them at once.
        if (!inPage) rawAt = calls.size();
        calls.emplace(calls.begin() + static_cast<std::ptrdiff_t>(rawAt++),
                      reinterpret_cast<const char*>(r.bytes) + KLJR_PASSTHROUGH_HEADER_SIZE,
                      r.size - KLJR_PASSTHROUGH_HEADER_SIZE);
        break;
      default: break;
    }
    return true;
  }, error);
  if (!ok) return {};
  if (inPart) calls.push_back("EndDoc");
  return calls;
}

// The raw bytes of the spool file's pass-through records, in order.
std::vector<std::string> PassThroughBytes(const klj::SpoolStream& spool) {
  std::vector<std::string> raw;
  klj::Reader reader;
  klj::Error error;
  (void)klj::WalkSpoolStream(spool, reader, [&](const klj::Record& r) {
    if (r.kind == KLJR_PASSTHROUGH)
      raw.emplace_back(reinterpret_cast<const char*>(r.bytes) + KLJR_PASSTHROUGH_HEADER_SIZE,
                       r.size - KLJR_PASSTHROUGH_HEADER_SIZE);
    return true;
  }, &error);
  return raw;
}

// The same calls read from the recording module's lines: "recN Slot args -> 1", and
// the job's raw bytes (raw, in order) where they stand between two lines.
std::vector<std::string> LoggedCalls(const std::string& port, const std::vector<std::string>& raw, std::string* bad) {
  std::vector<std::string> calls;
  size_t next = 0;
  for (size_t at = 0; at < port.size();) {
    if (next < raw.size() && !raw[next].empty() && port.compare(at, raw[next].size(), raw[next]) == 0) {
      calls.push_back(raw[next]);
      at += raw[next++].size();
      continue;
    }
    size_t nl = port.find('\n', at);
    if (nl == std::string::npos) {
      *bad = "an unended line at byte " + std::to_string(at);
      return calls;
    }
    const std::string line = port.substr(at, nl + 1 - at);
    at = nl + 1;
    if (line.rfind("rec", 0) != 0 || line.size() < 12 || line.compare(line.size() - 6, 6, " -> 1\n") != 0) {
      *bad = "a failed or unreadable call: " + line;
      return calls;
    }
    const size_t slot = line.find(' ') + 1, end = line.find(' ', slot);
    const std::string name = line.substr(slot, end - slot);
    if (name == "DrawObject") {
      const std::string kind = line.substr(end + 1, line.find(' ', end + 1) - end - 1);
      if (kind == "kind=0x0401") calls.push_back(name + " " + kind);
    } else if (name == "BeginPath") {
      const std::string kind = line.substr(end + 1, line.find(' ', end + 1) - end - 1);
      if (kind != "kind=0") calls.push_back(name + " " + kind);
    } else if (name != "SetClip" && name != "EndPath") {
      calls.push_back(name);
    }
  }
  return calls;
}

// The whole road: the despooler plays klprint's spool file through klcspoolhook and
// the real job controller into the recording page modules, so the port file holds one
// log line per slot call, and those calls follow the records of the spool file in
// order; the raw bytes of the pass-through stand in their page, after its start.
TEST_F(PrintTest, TheSampleDocumentDespoolsIntoTheRecordingModulesAsTheSpoolFileWalks) {
  const std::string drv = root_ + "/recdrv";
  ASSERT_TRUE(KLRecPageMakeDriverDir(drv));
  const kltest::PrintedJob job = kltest::PrintDocument(root_, "", drv);
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  EXPECT_NE(job.run.out.find("despooled through the spooler-side hooks: 3 pages"), std::string::npos) << job.run.out;
  ASSERT_FALSE(job.port.empty()) << job.run.out;

  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows((root_ + "/copy.spl").c_str(), win, sizeof win));
  klj::SpoolStream spool;
  klj::Error error;
  ASSERT_TRUE(klj::ReadSpoolFile(win, &spool, &error)) << error.message;
  const std::vector<std::string> walked = WalkedCalls(spool, &error);
  ASSERT_FALSE(walked.empty()) << error.message;
  std::string bad;
  const std::vector<std::string> logged = LoggedCalls(job.port, PassThroughBytes(spool), &bad);
  EXPECT_EQ(bad, "");
  EXPECT_EQ(logged, walked);

  // Every line is one call of one module row, but the raw bytes.
  const std::string raw = "\x1d" "300;4600;4500;4620;0rG";
  ASSERT_EQ(std::count(walked.begin(), walked.end(), raw), 1);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "StartDoc"), 2);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "StartPage"), 3);
  const size_t rawAt = job.port.find(raw), firstPage = job.port.find(" StartPage "),
               firstEnd = job.port.find(" EndPage ");
  EXPECT_LT(firstPage, rawAt);
  EXPECT_LT(rawAt, firstEnd);
  size_t lines = 0;
  for (char c : job.port) lines += c == '\n';
  EXPECT_NE(job.run.out.find(std::to_string(job.port.size()) + " bytes, " + std::to_string(lines) + " lines"),
            std::string::npos)
      << job.run.out;
}

// The sample document through the whole road, into the vector page modules: the
// stream reader reads the port file to its last byte, the pass-through's raw bytes
// as the one run they are, inside the first page (after the job setup, outside any
// compact segment, before the page's form feed). Each job part is one KJL start and
// end around one job setup, and each page ends in one form feed.
TEST_F(PrintTest, TheSampleDocumentsPrinterStreamReadsToItsLastByte) {
  const kltest::PrintedJob job = kltest::PrintDocument(root_);
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows((root_ + "/copy.spl").c_str(), win, sizeof win));
  klj::SpoolStream spool;
  klj::Error error;
  ASSERT_TRUE(klj::ReadSpoolFile(win, &spool, &error)) << error.message;
  const std::vector<std::string> raw = PassThroughBytes(spool);
  ASSERT_EQ(raw.size(), 1u);
  const size_t rawAt = job.port.find(raw[0]);
  ASSERT_NE(rawAt, std::string::npos);
  EXPECT_EQ(job.port.find(raw[0], rawAt + 1), std::string::npos);

  const kplread::Result r = kplread::Read(job.port, true, {{rawAt, raw[0].size()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.consumed, job.port.size());
  EXPECT_EQ(kplread::Count(r, kplread::Kind::Raw), 1u);

  // The items of each job part: from its KJL start line to its end line.
  struct PartItems {
    std::vector<const kplread::Item*> items;
    bool ended = false;
  };
  std::vector<PartItems> parts;
  const std::string start = "\x1B\x01@KJL ";
  for (size_t i = 0; i < r.items.size(); ++i) {
    const kplread::Item& it = r.items[i];
    const bool startLine = it.kind == kplread::Kind::KjlLine && it.text == start;
    if (startLine && i + 1 < r.items.size() && r.items[i + 1].text.rfind("@KJL SJ ", 0) == 0) {
      ASSERT_TRUE(parts.empty() || parts.back().ended) << "a part starts inside a part at " << it.offset;
      parts.emplace_back();
    }
    ASSERT_FALSE(parts.empty()) << "bytes before the first part at " << it.offset;
    if (parts.back().ended) {
      // After a part's end only the start line that closes its end lines.
      EXPECT_TRUE(startLine && r.items[i - 1].text == "@KJL EJ ") << "bytes between parts at " << it.offset;
      continue;
    }
    parts.back().items.push_back(&it);
    if (it.kind == kplread::Kind::KjlLine && it.text == "@KJL EJ ") parts.back().ended = true;
  }
  ASSERT_EQ(parts.size(), 2u);  // the document's start and the reset before page 3
  const size_t pagesOf[] = {2, 1};
  for (size_t p = 0; p < parts.size(); ++p) {
    SCOPED_TRACE("part " + std::to_string(p + 1));
    const std::vector<const kplread::Item*>& items = parts[p].items;
    EXPECT_TRUE(parts[p].ended);
    size_t feeds = 0, tables = 0, reset = 0, raws = 0, firstCommand = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      const kplread::Item& it = *items[k];
      feeds += it.kind == kplread::Kind::FormFeed;
      if (it.kind == kplread::Kind::Raw) {
        ++raws;
        EXPECT_EQ(feeds, 0u) << "the raw bytes belong to the first page";
        EXPECT_EQ(tables, 1u) << "after the job setup";
      }
      if (it.kind != kplread::Kind::Command) continue;
      if (!firstCommand) firstCommand = k;
      tables += it.name == "ec{" && it.group == 'E';
      reset += it.text == "rhE";
    }
    EXPECT_EQ(feeds, pagesOf[p]);
    EXPECT_EQ(tables, 1u) << "one code table per job setup";
    EXPECT_EQ(reset, 2u) << "the job setup's first command and the job's last";
    EXPECT_EQ(raws, p == 0 ? 1u : 0u);
    // The colour job setup: the colour mode, the reset, the unit at 600 dpi.
    ASSERT_GT(firstCommand, 0u);
    ASSERT_GE(items.size(), firstCommand + 3);
    EXPECT_EQ(items[firstCommand]->text, "10pmE");
    EXPECT_EQ(items[firstCommand + 1]->text, "rhE");
    EXPECT_EQ(items[firstCommand + 2]->text, "0;0.12muE");
    // The job's last command before its end lines is the reset.
    size_t last = items.size() - 1;
    while (last > 0 && items[last]->kind == kplread::Kind::KjlLine) --last;
    EXPECT_EQ(items[last]->text, "rhE");
  }
  EXPECT_EQ(kplread::Count(r, kplread::Kind::FormFeed), 3u);
  EXPECT_EQ(r.compactEnters, r.compactLeaves);
  EXPECT_GT(r.compactEnters, 0);

  // klprint's account of the port file says the same.
  const size_t commands = kplread::Count(r, kplread::Kind::Command) + kplread::Count(r, kplread::Kind::Compact);
  EXPECT_NE(job.run.out.find("printer stream: read to its last byte: " + std::to_string(job.port.size()) +
                             " bytes, 2 job parts (KJL starts), 3 pages (form feeds)\n"),
            std::string::npos)
      << job.run.out;
  EXPECT_NE(job.run.out.find("1 run of raw data (" + std::to_string(raw[0].size()) + " bytes)"), std::string::npos);
  EXPECT_NE(job.run.out.find("  " + std::to_string(commands) + " commands by name: "), std::string::npos);
  EXPECT_NE(job.run.out.find(" rhE 4,"), std::string::npos) << job.run.out;
}

// The account of a port file: parts and pages as the stream holds them, commands by
// name (compact ones by their table name), raw runs where the stream has them; a
// stream that cannot be read is summed up as far as it goes, with the reason; bytes
// that are no printer stream are said to be none.
TEST(PortAccount, CountsWhatTheStreamHolds) {
  const std::string table = std::string("\x1D" "54;1ec{E") + "lGbGpGmvpGlnpGbzpGclpGbgpGenpGrrpGcapGrGeavpGefvpGdrpG";
  const std::string part = "\x1B\x01@KJL \n@KJL SJ ID=\"x\"\n" + table + "\x1D" "rhE" "\x1D" "1;1ecE" "\x51\x64\x1C\x8F\x40" +
                           "\xF0" "\x1D" "5X" "Hi" "\x0C" "\x1D" "rhE" "\x1B\x01@KJL \n@KJL EJ \n";
  const std::string raw = "RAW\x0C";
  const std::string stream = part + raw + part;
  klp::PortAccount a = klp::AccountPort(stream, {raw});
  EXPECT_TRUE(a.read) << a.error;
  EXPECT_EQ(a.bytes, stream.size());
  EXPECT_EQ(a.parts, 2u);
  EXPECT_EQ(a.pages, 2u);
  EXPECT_EQ(a.kjlLines, 8u);
  EXPECT_EQ(a.textBytes, 4u);
  EXPECT_EQ(a.rawRuns, 1u);
  EXPECT_EQ(a.rawBytes, 4u);
  EXPECT_EQ(a.byName, (std::map<std::string, size_t>{{"ec{E", 2}, {"rhE", 4}, {"ecE", 2}, {"mvpG", 2}, {"X", 2}}));
  EXPECT_EQ(a.commands, 12u);
  const std::string text = klp::FormatAccount(a);
  EXPECT_EQ(text.substr(0, text.find('\n')), "printer stream: read to its last byte: " + std::to_string(stream.size()) +
                                                 " bytes, 2 job parts (KJL starts), 2 pages (form feeds)");
  EXPECT_NE(text.find("  12 commands by name: rhE 4, X 2, ecE 2, ec{E 2, mvpG 2\n"), std::string::npos) << text;

  // Copies of the job's pages repeat their raw runs, collated or not.
  const std::string other = "OTHER RAW";
  struct Copies {
    std::string stream;
    size_t runs;
  } copies[] = {{part + raw + part + raw + part + raw, 3},
                {part + raw + part + raw + part + other + part + other, 4},
                {part + raw + part + other + part + raw + part + other, 4}};
  for (const Copies& c : copies) {
    a = klp::AccountPort(c.stream, {raw, other});
    EXPECT_TRUE(a.read) << a.error;
    EXPECT_EQ(a.bytes, c.stream.size());
    EXPECT_EQ(a.rawRuns, c.runs);
  }

  a = klp::AccountPort(part.substr(0, part.size() - 30), {});
  EXPECT_FALSE(a.read);
  EXPECT_NE(klp::FormatAccount(a).find("read as far as it goes (compact number past the end at byte "),
            std::string::npos)
      << klp::FormatAccount(a);
  EXPECT_EQ(klp::FormatAccount(klp::AccountPort("rec0 StartDoc -> 1\n", {})),
            "printer stream: none (no KJL start, form feed or command in the job's bytes)\n");
}

struct BadDocument {
  const char* name;
  const char* text;
  const char* message;  // follows "klprint: FILE:"
};

// Bad input gives its line and exit status 1, and leaves neither a spool file nor a
// copy: whether it is found while parsing, before the document starts, or after
// pages went to the spool file.
TEST_F(PrintTest, BadDocumentsAreRefusedWithTheirLineAndLeaveNoSpoolFile) {
  const BadDocument cases[] = {
      {"unknown call", "page\nline 0 0 10 10\nfrobnicate 1 2\n", "3: unknown call \"frobnicate\""},
      {"missing image", "page\nblt missing.bmp 10 10\n", "2: image file missing.bmp not found"},
      {"out-of-range value", "document \"x\"\npage\nline 0 0 70000 0\n", "3: x2 70000 is out of range (-32768..32767)"},
      {"unknown device face", "page\ntext device Wingdings 12 10 10 \"x\"\n", "2: no device font \"Wingdings\""},
      {"character the device font lacks, on the second page",
       "page\nline 0 0 100 100\npage\nfill rect 0 0 9 9 brush=000000\ntext device Courier 12 100 100 \"\xC4\x80\"\n",
       "5: the device font \"Courier\" has no glyph for U+0100"},
  };
  for (const BadDocument& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = root_ + "/bad.kld", copy = root_ + "/bad.spl";
    WriteFile(doc, c.text);
    ProgramRun r = Klprint({doc, "--spool-copy", copy});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("klprint: " + doc + ":" + c.message, 0), 0u) << r.err;
    EXPECT_TRUE(SpoolFiles(demo_).empty());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(Entries(root_), (std::set<std::string>{"bad.kld", "c"}));
  }
}

// The root is made afresh only when klprint may: an empty folder or its own.
TEST_F(PrintTest, ARootOfOtherFilesIsLeftAlone) {
  const std::string other = root_ + "/other";
  WriteFile(other + "/keep.txt", "mine");
  ProgramRun r = Klprint({}, other);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds files klprint did not make"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(other + "/keep.txt"), "mine");

  // Its own root is cleared: a second run leaves one spool file, not two.
  ASSERT_EQ(Klprint({}).status, 0);
  ASSERT_EQ(Klprint({}).status, 0);
  EXPECT_EQ(SpoolFiles(demo_).size(), 1u);
}

// A file that cannot be put in place is reported as an error, and nothing of the
// job is left: a folder at its name or a missing folder is found before anything is
// printed (the root is not even made); a place that refuses the file is found only
// when the printer stream is written, and then the spool file, its shadow and the
// port file the job made go too.
TEST_F(PrintTest, AnOutputThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  const std::string copy = root_ + "/copy.spl";
  WriteFile(copy + "/inside.txt", "in the way");
  const std::set<std::string> before = Entries(root_);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--spool-copy", copy},
                                               {"-o", copy}, {"-o", root_ + "/missing/dir/x"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ProgramRun r = Klprint(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("klprint: cannot write " + args[1] + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(copy + "/inside.txt"), "in the way");
    EXPECT_EQ(Entries(root_), before);
    EXPECT_FALSE(fs::exists(demo_));
  }
  // /proc/self is a folder in which no file can be made.
  ProgramRun r = Klprint({"-o", "/proc/self/klprint.out", "--spool-copy", root_ + "/late.spl"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("klprint: cannot write /proc/self/klprint.out: ", 0), 0u) << r.err;
  EXPECT_EQ(Entries(root_), before);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(demo_ + "/c/WINNT/system32/spool/printers"))
    if (e.is_regular_file() && (e.path().extension() == ".SHD" || e.path().extension() == ".SPL"))
      left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(demo_ + "/c/ports/FILE.out"));
}

// The copy goes through a file of a new name in the target's folder: links and files
// planted beside the target are neither followed nor consumed, and a link at the
// target's own name is replaced, not written through.
TEST_F(PrintTest, PlantedLinksAndFilesBesideTheCopyAreLeftAlone) {
  const std::string copy = root_ + "/copy.spl", victim = root_ + "/victim", other = root_ + "/other";
  WriteFile(victim, "victim");
  WriteFile(other, "other");
  WriteFile(copy + ".part", "the user's own");
  fs::create_symlink(victim, copy + ".tmp");
  fs::create_symlink(other, copy);
  std::set<std::string> before = Entries(root_);
  ProgramRun r = Klprint({"--spool-copy", copy});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_EQ(ReadFile(other), "other");
  EXPECT_EQ(ReadFile(copy + ".part"), "the user's own");
  EXPECT_TRUE(fs::is_symlink(copy + ".tmp"));
  EXPECT_FALSE(fs::is_symlink(copy));
  std::vector<std::string> spools = SpoolFiles(demo_);
  ASSERT_EQ(spools.size(), 1u);
  EXPECT_EQ(ReadFile(copy), ReadFile(spools[0]));
  EXPECT_EQ(Entries(root_), before);
}

// An empty file name is a bad argument, not a request for no file.
TEST_F(PrintTest, AnEmptyFileNameIsRefused) {
  for (const char* option : {"-o", "--spool-copy", "--devmode", "--save-devmode"}) {
    ProgramRun r = Klprint({option, ""});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(std::string("klprint: ") + option + " needs a file name\n", 0), 0u) << r.err;
    EXPECT_TRUE(SpoolFiles(demo_).empty());
  }
}

// The default root is klroot-demo in the folder above the build's (build/klroot-demo
// for build/<preset>/driver), whatever the current folder: runs from two folders
// print into the same root. It is refused when it is a link, and what the link names
// is left alone. The build here is a link to the real driver folder.
TEST_F(PrintTest, TheDefaultRootLiesBesideTheBuildAndIsNoLink) {
  const std::string build = root_ + "/work/build", target = root_ + "/target";
  std::set<std::string> before = Entries(root_);
  before.insert("work");
  fs::create_directories(build + "/default");
  fs::create_symlink(kltest::DriverDir(), build + "/default/driver");
  auto run = [&](const std::string& cwd) {
    const std::string cmd = "cd '" + cwd + "' && env -u KL_ROOT KL_DRIVER_DIR='" + build + "/default/driver' '" +
                            kltest::DriverDir() + "/klprint' > '" + root_ + "/out.txt' 2> '" + root_ + "/err.txt'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  for (const std::string& cwd : {root_, build + "/default"}) {
    SCOPED_TRACE(cwd);
    ASSERT_EQ(run(cwd), 0) << ReadFile(root_ + "/err.txt");
    EXPECT_NE(ReadFile(root_ + "/out.txt").find(" in the port file C:\\ports\\FILE.out (" + build +
                                                "/klroot-demo/c/ports/FILE.out)"),
              std::string::npos)
        << ReadFile(root_ + "/out.txt");
    EXPECT_EQ(SpoolFiles(build + "/klroot-demo").size(), 1u);
  }
  EXPECT_EQ(Entries(root_), before);

  fs::remove_all(build + "/klroot-demo");
  WriteFile(target + "/" + ".klprint-root", "");
  WriteFile(target + "/keep.txt", "mine");
  fs::create_symlink(target, build + "/klroot-demo");
  EXPECT_EQ(run(root_), 1);
  const std::string err = ReadFile(root_ + "/err.txt");
  EXPECT_NE(err.find("build/klroot-demo is a link"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(target + "/keep.txt"), "mine");
  EXPECT_TRUE(SpoolFiles(target).empty());
}

// A 24-bit BMP of w x h black pixels.
[[maybe_unused]] std::string BlackBmp(uint32_t w, uint32_t h) {
  const uint32_t row = (w * 3 + 3) & ~3u, image = row * h;
  std::string b(54 + image, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  put32(34, image);
  return b;
}

// Memory that runs out ends the run with "out of memory" and status 1 and leaves
// neither a spool file nor a copy: a page of twenty 4 MB pattern brushes, printed
// with little address space, runs out when the summary reads the page back.
TEST_F(PrintTest, RunningOutOfMemoryLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limits here";
#else
  WriteFile(root_ + "/big.bmp", BlackBmp(1024, 1365));
  std::string doc = "page\n";
  for (int i = 0; i < 20; ++i) doc += "patblt 0 0 100 100 brush=pattern:big.bmp\n";
  WriteFile(root_ + "/big.kld", doc);
  const std::string copy = root_ + "/big.spl";
  int outOfMemory = 0;
  for (int mib : {48, 160}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const std::string cmd = "ulimit -v " + std::to_string(mib * 1024) + "; KL_ROOT='" + demo_ + "' '" +
                            kltest::DriverDir() + "/klprint' '" + root_ + "/big.kld' -o '" + copy + "' > '" + root_ +
                            "/out.txt' 2> '" + root_ + "/err.txt'";
    const int st = std::system(cmd.c_str());
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::string err = ReadFile(root_ + "/err.txt");
    if (status == 0) continue;
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
    EXPECT_TRUE(SpoolFiles(demo_).empty());
    EXPECT_FALSE(fs::exists(copy));
    ++outOfMemory;
  }
  EXPECT_GT(outOfMemory, 0);
#endif
}

// Under every address-space limit from too little to load the program to enough for
// the job, a run ends with status 0, or with status 1 and a message that says memory
// ran out, never ended by the runtime; nothing of a failed job is left.
TEST_F(PrintTest, EveryMemoryLimitEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limits here";
#else
  int failed = 0, printed = 0;
  for (int kib = 6 * 1024; kib <= 14 * 1024; kib += 64) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const std::string cmd = "ulimit -v " + std::to_string(kib) + "; KL_ROOT='" + demo_ + "' '" + kltest::DriverDir() +
                            "/klprint' > '" + root_ + "/out.txt' 2> '" + root_ + "/err.txt'";
    const int st = std::system(cmd.c_str());
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::string err = ReadFile(root_ + "/err.txt");
    // The dynamic loader's own failures come before the program runs.
    if (status == 127 && (err.find("error while loading shared libraries") != std::string::npos ||
                          err.find("cannot allocate TLS data structures") != std::string::npos))
      continue;
    printed += status == 0;
    if (status == 0) continue;
    ++failed;
    ASSERT_EQ(status, 1) << err;
    EXPECT_EQ(err.rfind("klprint: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("memory"), std::string::npos) << err;
    EXPECT_TRUE(SpoolFiles(demo_).empty());
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(printed, 0);
#endif
}

// Runs on one root take it in turn: four at once all print the same job; a run that
// finds the root held waits for it, or with --no-wait refuses and names the holder,
// and in both cases touches nothing while the root is held.
TEST_F(PrintTest, OneRootServesOneRunAtATime) {
  std::vector<ProgramRun> runs(4);
  std::vector<std::thread> threads;
  for (ProgramRun& r : runs) threads.emplace_back([&] { r = Klprint({}); });
  for (std::thread& t : threads) t.join();
  for (const ProgramRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, runs[0].out);
  }

  // The test holds the root as a run would.
  const int fd = open(demo_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  WriteFile(demo_ + "/.klprint-root", "klprint process " + std::to_string(getpid()) + "\n");
  WriteFile(demo_ + "/held", "x");
  const ProgramRun refused = Klprint({"--no-wait"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "klprint: the root " + demo_ + " is in use by another klprint run (process " +
                             std::to_string(getpid()) + ")\n");
  EXPECT_TRUE(fs::exists(demo_ + "/held"));

  const std::string cmd = "KL_ROOT='" + demo_ + "' '" + kltest::DriverDir() + "/klprint' 2>&1 >/dev/null";
  FILE* waiting = popen(cmd.c_str(), "r");
  ASSERT_NE(waiting, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, waiting), nullptr);  // it says so once it waits
  EXPECT_NE(std::string(line).find("; waiting for it"), std::string::npos) << line;
  EXPECT_TRUE(fs::exists(demo_ + "/held"));
  close(fd);
  std::string rest;
  while (fgets(line, sizeof line, waiting)) rest += line;
  const int st = pclose(waiting);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << rest;
  EXPECT_FALSE(fs::exists(demo_ + "/held"));
}

// Both programs follow the command-line conventions: --help prints the usage on
// stdout with status 0; an unknown option or a missing argument prints it on stderr
// with status 2, and nothing is printed.
TEST_F(PrintTest, HelpAndBadArgumentsFollowTheConventions) {
  const std::string empty = root_ + "/empty.bin";
  WriteFile(empty, "");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string err;  // what stderr holds; "" for the usage
  };
  const Case cases[] = {
      {"klprint", {"--help"}, 0, ""},
      {"klprint", {"-h"}, 0, ""},
      {"klprint", {"--frobnicate"}, 2, ""},
      {"klprint", {"-o"}, 2, ""},
      {"klprint", {"a.kld", "b.kld"}, 2, ""},
      {"klprint", {"--print-mode", "sideways"}, 2, "--print-mode takes vector, host, raster, not sideways"},
      {"klprint", {"--set", "copies"}, 2, "--set needs NAME=VALUE, not copies"},
      {"klprint", {"--printer-data", "KLTTSTable"}, 2, "--printer-data needs NAME=FILE, not KLTTSTable"},
      {"klprint", {"--printer-data", "KLTTSTable=" + root_ + "/missing.bin"}, 1,
       "klprint: cannot read the printer data file " + root_ + "/missing.bin: "},
      {"klprint", {root_ + "/missing.kld"}, 1, "klprint: " + root_ + "/missing.kld: "},
      {"kljdump", {"--help"}, 0, ""},
      {"kljdump", {"-h"}, 0, ""},
      {"kljdump", {"-x", "f.spl"}, 2, ""},
      {"kljdump", {}, 2, ""},
      {"kljdump", {empty}, 1, "kljdump: " + empty + ": the file is empty"},
      {"kljdump", {root_ + "/missing.spl"}, 1, "kljdump: " + root_ + "/missing.spl: cannot read the file"},
      {"klpdump", {"--help"}, 0, ""},
      {"klpdump", {"-x", "f.prn"}, 2, ""},
      {"klpdump", {}, 2, ""},
      {"klpdump", {empty}, 1, "klpdump: " + empty + ": the file is empty"},
      {"klpdump", {root_ + "/missing.prn"}, 1, "klpdump: " + root_ + "/missing.prn: cannot read the file"},
      {"kltagext", {"--help"}, 0, ""},
      {"kltagext", {"-x"}, 2, ""},
      {"kldspmsg", {"--help"}, 0, ""},
      {"klraster2png", {"--help"}, 0, ""},
      {"klraster2png", {"--bogus"}, 2, ""},
      {"kl16drv", {"--help"}, 0, ""},
      {"kl16drv", {"--bogus"}, 2, ""},
      {"klcrerun", {"--help"}, 0, ""},
      {"klcrerun", {"--bogus"}, 2, "klcrerun: unknown option --bogus"},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    ProgramRun r = Run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string usage = std::string("usage: ") + c.program;
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err.empty() ? usage : c.err), std::string::npos) << r.err;
      if (c.status == 2) {
        EXPECT_EQ(r.out, "");
      }
    }
    EXPECT_TRUE(SpoolFiles(demo_).empty());
  }
}

}  // namespace
