// Page 1 of the sample document along the whole print road: klprint prints it into a
// spool file, the despooler plays that through the spooler-side hooks and the job
// controller into a vector module, and the port file's first page, read with the test
// stream reader, carries the journal's figures point for point (the journal walked by
// its own reader) with the state, path and clip commands of the page. The colour
// module draws the job as printed; the monochrome one draws the same spool file with
// its settings turned to monochrome. The same job made a form registration writes its
// first page into the form-overlay module's file instead of the printer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "install.h"
#include "kl/journal.h"
#include "klroot.h"
#include "klrun.h"
#include "kplread.h"
#include "reader.h"
#include "spoolwalk.h"

namespace {

using kplread::Kind;
using Events = std::vector<std::string>;

std::string Pt(long x, long y) { return " " + std::to_string(x) + "," + std::to_string(y); }

LONG I32(const BYTE* b, size_t at) {
  LONG v;
  std::memcpy(&v, b + at, 4);
  return v;
}

// What page 1 of the journal asks for, one event a line: lines of shape records,
// path brackets with their sub-paths (move, pieces, close) and clips. The controller
// clips the page to its printable area before and after it, and gives that area for
// "no clipping".
Events JournalEvents(const klj::SpoolStream& spool) {
  Events out;
  std::string frame;
  klj::Reader reader;
  klj::Error error;
  bool ok = klj::WalkSpoolStream(spool, reader, [&](const klj::Record& rec) {
    const BYTE* b = rec.bytes;
    auto i32 = [b](size_t at) { return I32(b, at); };
    if (rec.kind == KLJR_STARTDOC && frame.empty()) {
      const size_t js = offsetof(StartDocRecord, Settings);
      frame = "clip 0 0 " + std::to_string(i32(js + offsetof(JobSettings, dwPrintableWidth))) + " " +
              std::to_string(i32(js + offsetof(JobSettings, dwPrintableLength)));
    }
    if (rec.kind == KLJR_STARTPAGE && rec.page == 0) out.push_back(frame);
    if (rec.kind == KLJR_ENDPAGE && rec.page == 0) out.push_back(frame);
    if (rec.page != 0) return rec.page < 0;
    switch (rec.kind) {
      case KLJR_SHAPE: {
        WORD type;
        std::memcpy(&type, b + offsetof(ShapeRecord, wShape), 2);
        std::string e = type == KLJ_SHAPE_LINE ? "line" : "shape " + std::to_string(type);
        for (LONG i = 0; i < i32(offsetof(ShapeRecord, lPointCount)); ++i)
          e += Pt(i32(KLJR_SHAPE_SIZE + 8 * i), i32(KLJR_SHAPE_SIZE + 8 * i + 4));
        out.push_back(e);
        break;
      }
      case KLJR_BEGINNEWPATH: out.push_back("path " + std::to_string(i32(offsetof(BeginNewPathRecord, lPathKind)))); break;
      case KLJR_NEWPATHDATA: {
        const DWORD flags = static_cast<DWORD>(i32(offsetof(NewPathDataRecord, dwFlags)));
        const LONG n = i32(offsetof(NewPathDataRecord, dwPointCount));
        LONG first = 0;
        if (flags & KLJ_PD_BEGINSUBPATH) {
          out.push_back("move" + Pt(i32(KLJR_NEWPATHDATA_SIZE), i32(KLJR_NEWPATHDATA_SIZE + 4)));
          first = 1;
        }
        if (n > first) {
          std::string e = flags & KLJ_PD_BEZIERS ? "bezier" : "lines";
          for (LONG i = first; i < n; ++i)
            e += Pt(i32(KLJR_NEWPATHDATA_SIZE + 8 * i), i32(KLJR_NEWPATHDATA_SIZE + 8 * i + 4));
          out.push_back(e);
        }
        if ((flags & KLJ_PD_ENDSUBPATH) && (flags & KLJ_PD_CLOSEFIGURE)) out.push_back("close");
        break;
      }
      case KLJR_ENDNEWPATH: out.push_back("end"); break;
      case KLJR_CLIP: {
        const LONG kind = i32(offsetof(ClipRecord, lClipKind));
        if (kind == KLJ_CLIP_RECT) {
          std::string e = "clip";
          for (int k = 0; k < 4; ++k) e += " " + std::to_string(i32(KLJR_CLIP_SIZE + 4 * k));
          out.push_back(e);
        }
        if (kind == KLJ_CLIP_NONE) out.push_back(frame);
        if (kind == KLJ_CLIP_PATH) out.push_back("clip path");
        break;
      }
      default: break;
    }
    return true;
  }, &error);
  EXPECT_TRUE(ok) << error.message;
  return out;
}

// The items of the stream's first page: those before its first form feed.
std::vector<kplread::Item> FirstPage(const kplread::Result& r) {
  std::vector<kplread::Item> page;
  for (const kplread::Item& it : r.items) {
    if (it.kind == Kind::FormFeed) break;
    page.push_back(it);
  }
  return page;
}

std::string Key(const kplread::Item& it) { return it.kind == Kind::Compact ? it.name : it.name + it.group; }

// The same events read from the printer's commands: compact point lists summed up
// from their differences, text ones as written. A clip rectangle turned into a path
// clip (a path of kind 0 up to its clip command) is the module's own and left out.
Events StreamEvents(const std::vector<kplread::Item>& page) {
  Events out;
  long cx = 0, cy = 0;  // the current point of a path
  bool own = false;
  for (const kplread::Item& it : page) {
    if (it.kind != Kind::Compact && it.kind != Kind::Command) continue;
    const bool compact = it.kind == Kind::Compact;
    std::vector<long> v;
    for (const std::string& p : it.params) v.push_back(std::strtol(p.c_str(), nullptr, 10));
    const std::string key = Key(it);
    if (key == "bgpG" && v.size() == 1 && v[0] == 0) own = true;
    if (own) {
      if (key == "capG") own = false;
      continue;
    }
    if (key == "lG") {
      std::string e = "line";
      long x = 0, y = 0;
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        x = compact && i ? x + v[i] : v[i];
        y = compact && i ? y + v[i + 1] : v[i + 1];
        e += Pt(x, y);
      }
      out.push_back(e);
    } else if (key == "bgpG" && v.size() == 1) {
      out.push_back("path " + std::to_string(v[0]));
    } else if (key == "mvpG" && v.size() == 3) {
      cx = v[1], cy = v[2];
      out.push_back("move" + Pt(cx, cy));
    } else if ((key == "lnpG" || key == "bzpG") && v.size() >= 2) {
      std::string e = key == "bzpG" ? "bezier" : "lines";
      for (size_t i = 2; i + 1 < v.size(); i += 2) {
        cx = compact ? cx + v[i] : v[i];
        cy = compact ? cy + v[i + 1] : v[i + 1];
        e += Pt(cx, cy);
      }
      EXPECT_EQ(static_cast<long>(v.size() - 2) / 2, v[1]) << "the count of a piece";
      out.push_back(e);
    } else if (key == "clpG") {
      out.push_back("close");
    } else if (key == "enpG") {
      out.push_back("end");
    } else if (key == "capG") {
      out.push_back("clip path");
    } else if (key == "caE" && v.size() == 4) {
      out.push_back("clip " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
                    std::to_string(v[3]));
    }
  }
  return out;
}

std::map<std::string, int> Tally(const std::vector<kplread::Item>& page) {
  std::map<std::string, int> n;
  for (const kplread::Item& it : page)
    if (it.kind == Kind::Compact || it.kind == Kind::Command) ++n[Key(it)];
  return n;
}

// The parameters of every command of a key, in order.
std::vector<std::string> ParamsOf(const std::vector<kplread::Item>& page, const std::string& key) {
  std::vector<std::string> out;
  for (const kplread::Item& it : page) {
    if ((it.kind != Kind::Compact && it.kind != Kind::Command) || Key(it) != key) continue;
    std::string s;
    for (size_t i = 0; i < it.params.size(); ++i) s += (i ? "," : "") + it.params[i];
    out.push_back(s);
  }
  return out;
}

class VecRoad : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    Print("");
  }

  // Prints a document (a host path; "": the sample) and reads its spool file.
  void Print(const std::string& document) {
    job_ = kltest::PrintDocument(root_, document);
    ASSERT_EQ(job_.run.status, 0) << job_.run.out << job_.run.err;
    ASSERT_NE(job_.run.out.find("despooled through the spooler-side hooks"), std::string::npos) << job_.run.out;
    char win[MAX_PATH];
    ASSERT_TRUE(KLMapPathToWindows((root_ + "/copy.spl").c_str(), win, sizeof win));
    klj::Error error;
    ASSERT_TRUE(klj::ReadSpoolFile(win, &spool_, &error)) << error.message;
    journal_ = JournalEvents(spool_);
  }

  // The port file's job, read to its last byte; its first page. Page 1's pass-through
  // bytes are the printer's own, inside the page: they are taken out before reading.
  std::vector<kplread::Item> PageOne(const std::string& port, std::vector<std::string>* kjl) {
    const std::string passThrough = "\x1d" "300;4600;4500;4620;0rG";
    std::string stream = port;
    const size_t at = stream.find(passThrough);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(stream.find(passThrough, at + 1), std::string::npos);
    EXPECT_LT(at, stream.find('\f'));
    if (at != std::string::npos) stream.erase(at, passThrough.size());
    kplread::Result r = kplread::Read(stream, true);  // page 2 holds text
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, stream.size());
    *kjl = kplread::KjlLines(r);
    return FirstPage(r);
  }

  // A port file's job read to its last byte, the spool file's pass-through bytes
  // taken as the raw runs they are.
  kplread::Result Whole(const std::string& port) {
    std::vector<kplread::Span> spans;
    size_t from = 0;
    klj::Reader reader;
    klj::Error error;
    EXPECT_TRUE(klj::WalkSpoolStream(spool_, reader, [&](const klj::Record& rec) {
      if (rec.kind != KLJR_PASSTHROUGH || rec.size <= KLJR_PASSTHROUGH_HEADER_SIZE) return true;
      const std::string raw(reinterpret_cast<const char*>(rec.bytes) + KLJR_PASSTHROUGH_HEADER_SIZE,
                            rec.size - KLJR_PASSTHROUGH_HEADER_SIZE);
      const size_t at = port.find(raw, from);
      EXPECT_NE(at, std::string::npos);
      if (at != std::string::npos) spans.emplace_back(at, raw.size()), from = at + raw.size();
      return true;
    }, &error)) << error.message;
    kplread::Result r = kplread::Read(port, true, spans);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, port.size());
    return r;
  }

  // The spool file with settings words (offset, value) set in every job start, written
  // into klprint's root as C:\<name>.
  void WriteEditedSpool(const std::string& name, const std::vector<std::pair<size_t, WORD>>& words) {
    std::string file = ReadFile(root_ + "/copy.spl");
    klj::Reader reader;
    klj::Error error;
    int starts = 0;
    EXPECT_TRUE(klj::WalkSpoolStream(spool_, reader, [&](const klj::Record& rec) {
      if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) {
        for (const auto& [field, value] : words) {
          const size_t at = offsetof(StartDocRecord, Settings) + field;
          for (size_t k = 0; k < sizeof value; ++k)
            file[klj::FileOffset(spool_, rec.offset + at + k)] = static_cast<char>(value >> (8 * k));
        }
        ++starts;
      }
      return true;
    }, &error)) << error.message;
    EXPECT_EQ(starts, starts_);
    WriteFile(root_ + "/demo/c/" + name, file);
  }

  // Despools C:\<name> in klprint's root; the port file's new bytes.
  std::string DespoolInDemo(const std::string& name, BOOL* ok, KL_DESPOOL_INFO* info) {
    const std::string demo = root_ + "/demo";
    const std::string port = demo + "/c/ports/FILE.out";
    const size_t before = ReadFile(port).size();
    EXPECT_TRUE(KLPlatformSetRoot(demo.c_str()));
    *ok = KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, ("C:\\" + name).c_str(), info);
    EXPECT_TRUE(KLPlatformSetRoot(root_.c_str()));
    std::string all = ReadFile(port);
    return all.size() > before ? all.substr(before) : "";
  }

  // The spool file despooled again with every job start's settings asking for
  // monochrome: the port file's new bytes.
  std::string DespoolMonochrome() {
    WriteEditedSpool("mono.spl", {{offsetof(JobSettings, dmColor), 1}});
    KL_DESPOOL_INFO info{};
    BOOL ok = FALSE;
    std::string port = DespoolInDemo("mono.spl", &ok, &info);
    EXPECT_TRUE(ok) << "failed at step " << info.FailedStep;
    EXPECT_EQ(info.Pages, pages_);
    return port;
  }

  int starts_ = 2;      // job starts and pages of the document printed (the sample's)
  DWORD pages_ = 3;
  kltest::PrintedJob job_;
  klj::SpoolStream spool_;
  Events journal_;
};

TEST_F(VecRoad, ColourModuleDrawsPageOneAsTheJournalHasIt) {
  std::vector<std::string> kjl;
  std::vector<kplread::Item> page = PageOne(job_.port, &kjl);
  ASSERT_GE(kjl.size(), 5u);
  EXPECT_EQ(kjl[4], "@KJL EN LA=KPL-COLOR");
  ASSERT_FALSE(journal_.empty());
  EXPECT_EQ(StreamEvents(page), journal_);
  std::map<std::string, int> n = Tally(page);
  EXPECT_EQ(n["dlG"], 4);     // dash, dot and dash-dot from the pattern module, the alternate pattern
  EXPECT_EQ(n["sp{E"], 5);    // the five hatches; the pattern goes as a colour pattern
  EXPECT_EQ(n["cp{E"], 1);
  EXPECT_EQ(n["plr{E"], 2);   // its empty palette and its palette
  EXPECT_EQ(n["caE"], 4);     // the printable area, the rectangle, the area again for none and at the end
  EXPECT_EQ(n["drpG"], 17);   // every path but the clip path, one pass each
  // The area and the rectangle each turned into a path clip when a path is drawn
  // in them; the clip path (alternate fill) twice.
  EXPECT_EQ(ParamsOf(page, "capG"), (std::vector<std::string>{"0,2", "0,2", "4,2", "4,2"}));
}

TEST_F(VecRoad, MonochromeModuleDrawsTheSamePage) {
  const std::string port = DespoolMonochrome();
  ASSERT_FALSE(port.empty());
  std::vector<std::string> kjl;
  std::vector<kplread::Item> page = PageOne(port, &kjl);
  ASSERT_GE(kjl.size(), 5u);
  EXPECT_EQ(kjl[4], "@KJL EN LA=KPL");
  EXPECT_EQ(StreamEvents(page), journal_);
  std::map<std::string, int> n = Tally(page);
  EXPECT_EQ(n["dlG"], 4);
  EXPECT_EQ(n["sp{E"], 6);    // five hatches and the pattern bitmap
  EXPECT_EQ(n["cp{E"], 0);
  EXPECT_EQ(n["caE"], 4);
  EXPECT_EQ(n["drpG"], 22);   // two passes for each of the five opaque hatches
  EXPECT_EQ(ParamsOf(page, "capG"), (std::vector<std::string>{"0,2", "0,2", "4,2", "4,2"}));
}

// A compact segment is left only for what is not a compact command: no switch off
// and on again stands between two compact commands, in the whole job of either
// module, and the job still reads to its last byte with the raw data outside every
// segment.
TEST_F(VecRoad, TheCompactFormIsLeftOnlyWhereATextCommandFollows) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    const kplread::Result r = Whole(colour ? job_.port : DespoolMonochrome());
    int enters = 0;
    for (size_t i = 0; i < r.items.size(); ++i) {
      if (r.items[i].kind != Kind::Command || r.items[i].text != "1;1ecE") continue;
      ++enters;
      ASSERT_GT(i, 0u);
      EXPECT_NE(r.items[i - 1].kind, Kind::Compact) << "at " << r.items[i].offset;
    }
    EXPECT_GT(enters, 0);
    EXPECT_EQ(r.compactLeaves, enters);
  }
}

// A job whose last bytes cannot be written (the page module's final flush at the end
// of the job) fails its despool at the job's end, where it used to end as a success
// without its closing lines. The printer's writes fail after n that succeed: the
// smallest n that lets the job through is found by halving, then n - 1 is tried.
TEST_F(VecRoad, AJobWhoseLastWriteFailsFailsItsDespoolAtTheEnd) {
  const std::string demo = root_ + "/demo";
  WriteFile(demo + "/c/job.spl", ReadFile(root_ + "/copy.spl"));
  ASSERT_TRUE(KLPlatformSetRoot(demo.c_str()));
  auto despool = [](DWORD n, KL_DESPOOL_INFO* info) {
    EXPECT_TRUE(KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_FAIL, n));
    const BOOL ok = KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, "C:\\job.spl", info);
    EXPECT_TRUE(KLTestSetPrinterWriteFault(KL_SAMPLE_PRINTER_NAME, KL_WRITEFAULT_NONE, 0));
    return ok != FALSE;
  };
  KL_DESPOOL_INFO info{};
  DWORD lo = 0, hi = 1u << 16;  // the job fails after lo writes, goes through after hi
  ASSERT_TRUE(despool(hi, &info));
  ASSERT_FALSE(despool(lo, &info));
  while (hi - lo > 1) {
    const DWORD mid = lo + (hi - lo) / 2;
    (despool(mid, &info) ? hi : lo) = mid;
  }
  EXPECT_FALSE(despool(lo, &info));
  EXPECT_EQ(info.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_END_DOC));
  EXPECT_EQ(info.Pages, 3u);
  EXPECT_TRUE(KLPlatformSetRoot(root_.c_str()));
}

// A form-registration job: the same spool file with every job start in form mode 2,
// the form-overlay stand-in naming a registration file written here. The file gets
// the first page behind its stored offset, in the form the printer registers: text
// commands only, no job-language lines, no job reset, paper or page feed; nothing
// goes to the printer.
class VecRoadForm : public VecRoad {
 protected:
  void SetUp() override {
    VecRoad::SetUp();
    if (HasFatalFailure()) return;
    demo_ = root_ + "/demo";
    WriteEditedSpool("form.spl", {{offsetof(JobSettings, Private.wFormMode), 2}});
    WriteFile(demo_ + "/c/forms/reg.bin", head_);
  }
  void Settings(const std::string& text) { WriteFile(demo_ + "/c/form3/settings.txt", text); }
  std::vector<std::string> Lines(const std::string& hostPath) {
    std::vector<std::string> lines;
    std::string all = ReadFile(hostPath);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string l = all.substr(at, end - at);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
      at = end + 1;
    }
    return lines;
  }
  // The hooks' temporary files left in klprint's root.
  std::vector<std::string> TempFiles() {
    EXPECT_TRUE(KLPlatformSetRoot(demo_.c_str()));
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string host = HostPath(dir);
    EXPECT_TRUE(KLPlatformSetRoot(root_.c_str()));
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host, ec))
      if (e.path().filename().string().rfind("KLR", 0) == 0) left.push_back(e.path().string());
    return left;
  }

  std::string demo_;  // klprint's root
  // The stored offset (16) and the module's own header bytes before it.
  const std::string head_ = std::string("\x10\0\0\0", 4) + "FORM HEADER.";
};

TEST_F(VecRoadForm, TheFirstPageGoesIntoTheRegistrationFileInTextFormOnly) {
  Settings("register=C:\\forms\\reg.bin\n");
  // Page 1's pass-through bytes are the application's own, sent with the page.
  const std::string passThrough = "\x1d" "300;4600;4500;4620;0rG";
  struct Case {
    const char* name;
    WORD colour;
    std::vector<std::string> setup;  // the job's first commands
    std::vector<const char*> none;   // commands the job leaves out
    size_t resolutions;              // drE commands
    int hatches, draws;              // sp{E and drpG commands of the page
  } cases[] = {
      {"colour", 2, {"0;0.12muE", "0poE", "3;600;600drE"},
       {"rhE", "ptE", "psE", "loE", "pddO", "mmE", "csE", "pmE", "mfO", "sarG"}, 4, 5, 17},
      {"monochrome", 1, {"1;0mmE", "0;0.12muE", "1csE", "2tsE", "2;600;600drE"},
       {"rhE", "ptE", "psE", "poE", "loE", "pmE", "mfO", "sarG"}, 3, 6, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteEditedSpool("form.spl", {{offsetof(JobSettings, Private.wFormMode), 2}, {offsetof(JobSettings, dmColor), c.colour}});
    WriteFile(demo_ + "/c/forms/reg.bin", head_);
    std::remove((demo_ + "/c/form3/calls.txt").c_str());
    const std::vector<std::string> tempBefore = TempFiles();
    KL_DESPOOL_INFO info{};
    BOOL ok = FALSE;
    EXPECT_EQ(DespoolInDemo("form.spl", &ok, &info), "");  // nothing reached the printer
    ASSERT_TRUE(ok) << "failed at step " << info.FailedStep;
    EXPECT_EQ(info.Pages, 3u);
    EXPECT_EQ(TempFiles(), tempBefore);

    const std::string reg = ReadFile(demo_ + "/c/forms/reg.bin");
    ASSERT_GT(reg.size(), head_.size());
    EXPECT_EQ(reg.substr(0, head_.size()), head_);
    const std::string stream = reg.substr(head_.size());
    const size_t at = stream.find(passThrough);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(stream.find(passThrough, at + 1), std::string::npos);
    const kplread::Result r = kplread::Read(stream, false, {{at, passThrough.size()}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, stream.size());
    EXPECT_EQ(r.compactEnters, 0);
    EXPECT_TRUE(r.codeTable.empty());
    EXPECT_EQ(kplread::Count(r, Kind::Compact), 0u);
    EXPECT_EQ(kplread::Count(r, Kind::KjlLine), 0u);
    EXPECT_EQ(kplread::Count(r, Kind::FormFeed), 0u);
    EXPECT_EQ(kplread::Count(r, Kind::Raw), 1u);
    // No job reset, paper kind or size, origin, code table or first-page marks; the
    // unit, resolutions and glyph setup stay.
    for (const char* none : c.none) EXPECT_EQ(kplread::CountCommand(r, none), 0u) << none;
    const std::vector<std::string> commands = kplread::Commands(r);
    ASSERT_GE(commands.size(), c.setup.size());
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + c.setup.size()), c.setup);
    for (const char* once : {"muE", "tsE", "ibI", "iaF"}) EXPECT_EQ(kplread::CountCommand(r, once), 1u) << once;
    EXPECT_EQ(kplread::CountCommand(r, "drE"), c.resolutions);

    // The page draws what the journal has, every path command in text form.
    const std::vector<kplread::Item> page(r.items.begin(), r.items.end());
    EXPECT_EQ(StreamEvents(page), journal_);
    std::map<std::string, int> n = Tally(page);
    EXPECT_EQ(n["sp{E"], c.hatches);
    EXPECT_EQ(n["drpG"], c.draws);
    // Hatches take the numbers from 16 on in a registered form, pattern bitmaps keep
    // theirs: the same page printed by the same module shows which is which.
    std::vector<std::string> kjl;
    const std::vector<std::string> printed =
        ParamsOf(PageOne(c.colour == 1 ? DespoolMonochrome() : job_.port, &kjl), "sp{E");
    std::vector<std::string> expected;
    for (const std::string& p : printed) {
      std::vector<std::string> f;
      for (size_t at = 0, end; at <= p.size(); at = end + 1) {
        end = p.find(',', at);
        if (end == std::string::npos) end = p.size();
        f.push_back(p.substr(at, end - at));
      }
      ASSERT_GE(f.size(), 4u) << p;  // byte count, number, ...
      const long number = std::strtol(f[1].c_str(), nullptr, 10);
      ASSERT_LT(number, 16) << p;
      f[1] = std::to_string(number < 6 ? number + 16 : number);
      std::string e;
      for (size_t k = 0; k < f.size(); ++k) e += (k ? "," : "") + f[k];
      expected.push_back(e);
    }
    EXPECT_EQ(ParamsOf(page, "sp{E"), expected);
    const std::vector<std::string> calls = Lines(demo_ + "/c/form3/calls.txt");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("register doc=", 0), 0u) << calls[0];
  }
}

TEST_F(VecRoadForm, ARefusedRegistrationEndsTheJobWithTheRegistrationCancelled) {
  Settings("refuse=1\nregister=C:\\forms\\reg.bin\n");
  const std::vector<std::string> tempBefore = TempFiles();
  KL_DESPOOL_INFO info{};
  BOOL ok = TRUE;
  EXPECT_EQ(DespoolInDemo("form.spl", &ok, &info), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(info.FailedStep, static_cast<DWORD>(KL_DESPOOL_FAILED_WRITE));
  EXPECT_EQ(ReadFile(demo_ + "/c/forms/reg.bin"), head_);
  EXPECT_EQ(TempFiles(), tempBefore);
  const std::vector<std::string> calls = Lines(demo_ + "/c/form3/calls.txt");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("register doc=", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1].rfind("cancel form=", 0), 0u) << calls[1];
  // One message, the refusal's; the message program is not waited for.
  std::vector<std::string> messages;
  for (int i = 0; i < 200 && messages.empty(); ++i) {
    messages = Lines(demo_ + "/c/kldspmsg.log");
    if (messages.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\t508\t"), std::string::npos) << messages[0];
}

// Documents of the tests' own along the same road, one job start each.
class VecRoadDocument : public VecRoad {
 protected:
  void SetUp() override { RootTest::SetUp(); }

  void PrintText(const std::string& text, DWORD pages) {
    const std::string path = root_ + "/doc.kld";
    WriteFile(path, text);
    starts_ = 1;
    pages_ = pages;
    Print(path);
  }

  // A port file's job read to its last byte.
  static kplread::Result Stream(const std::string& port) {
    kplread::Result r = kplread::Read(port, true);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, port.size());
    return r;
  }
};

std::string Joined(const std::vector<std::string>& v, size_t from) {
  std::string s;
  for (size_t i = from; i < v.size(); ++i) s += (i > from ? "," : "") + v[i];
  return s;
}

// What each hatched drawing command prints: the colour (or grey) of its pattern's set
// bits, the colour of the rest, and how many of the tile's bits are set.
struct HatchPrint {
  std::string ink, gap;
  size_t set = 0, bits = 0;
};

std::vector<HatchPrint> HatchPrints(const std::vector<kplread::Item>& items, bool colour) {
  std::map<long, std::pair<size_t, size_t>> tiles;  // pattern number -> set bits, bits
  std::vector<HatchPrint> out;
  std::string fg, bg, grey, lastGrey;
  long slotMode = 0, slotPattern = 0, monoFlag = 0, monoPattern = 0;
  for (const kplread::Item& it : items) {
    if (it.kind != Kind::Compact && it.kind != Kind::Command) continue;
    const std::string key = Key(it);
    const std::vector<std::string>& p = it.params;
    auto num = [&](size_t i) { return i < p.size() ? std::strtol(p[i].c_str(), nullptr, 10) : -1; };
    if (key == "sp{E") {
      const size_t w = static_cast<size_t>(num(colour ? 3 : 2)), h = static_cast<size_t>(num(colour ? 4 : 3));
      size_t set = 0;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const size_t at = y * ((w + 7) / 8) + x / 8;
          if (at < it.data.size() && (static_cast<unsigned char>(it.data[at]) >> (7 - x % 8) & 1)) ++set;
        }
      tiles[num(1)] = {set, w * h};
    } else if (key == "fpE" && num(0) == 1) {
      fg = Joined(p, 3);
    } else if (key == "bpE") {
      bg = Joined(p, 3);
    } else if (key == "cpE" && num(0) == 3) {
      slotMode = num(2), slotPattern = num(3);
    } else if (key == "spE" && num(0) == 0) {
      monoFlag = num(1), monoPattern = num(2);
    } else if (key == "ccE" && num(1) == 0) {
      grey = p.size() > 2 ? p[2] : "";
    } else if (key == "drpG" || key == "rG") {
      if (colour && slotMode == 2) out.push_back({fg, bg, tiles[slotPattern].first, tiles[slotPattern].second});
      // Monochrome: the hatch over a fill of its background colour just before.
      if (!colour && monoFlag == 1)
        out.push_back({grey, lastGrey, tiles[monoPattern].first, tiles[monoPattern].second});
      lastGrey = grey;
    }
  }
  return out;
}

// A hatch prints its lines in the brush colour over its background, in both modules
// and for fills and brush blits alike: the pattern's set bits, the fewer, get the
// document's first hatch colour, the others the second (white unless given).
TEST_F(VecRoadDocument, HatchLinesPrintInTheBrushColour) {
  PrintText("page\n"
            "fill rect 300 300 1300 900 brush=hatch:cross:0000C0\n"
            "patblt 300 1000 1300 1400 brush=hatch:diagcross:C00000:FFFFE0\n",
            1);
  if (HasFatalFailure()) return;
  struct Want {
    const char* ink;
    const char* gap;
  };
  const struct {
    bool colour;
    std::vector<Want> want;
  } cases[] = {
      {true, {{"0,0,192", "255,255,255"}, {"192,0,0", "255,255,224"}}},
      // Grey levels: blue 192 -> 21, white 255, red 192 -> 57, FFFFE0 -> 251.
      {false, {{"21", "255"}, {"57", "251"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour ? "colour" : "monochrome");
    const kplread::Result r = Stream(c.colour ? job_.port : DespoolMonochrome());
    const std::vector<HatchPrint> got = HatchPrints(r.items, c.colour);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ink, c.want[i].ink) << i;
      EXPECT_EQ(got[i].gap, c.want[i].gap) << i;
      EXPECT_GT(got[i].set, 0u) << i;
      EXPECT_LT(2 * got[i].set, got[i].bits) << i;
    }
  }
}

}  // namespace
