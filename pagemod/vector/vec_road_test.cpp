// Page 1 of the sample document along the whole print road: klprint prints it into a
// spool file, the despooler plays that through the spooler-side hooks and the job
// controller into a vector module, and the port file's first page, read with the test
// stream reader, carries the journal's figures point for point (the journal walked by
// its own reader) with the state, path and clip commands of the page. The colour
// module draws the job as printed; the monochrome one draws the same spool file with
// its settings turned to monochrome.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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
    job_ = kltest::PrintDocument(root_);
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
    const std::string passThrough = "\x1b%-12345X@KJL COMMENT \"klprint sample\"\r\n";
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

  // The spool file despooled again, in klprint's root, with every job start's
  // settings asking for monochrome: the port file's new bytes.
  std::string DespoolMonochrome() {
    std::string file = ReadFile(root_ + "/copy.spl");
    klj::Reader reader;
    klj::Error error;
    int starts = 0;
    EXPECT_TRUE(klj::WalkSpoolStream(spool_, reader, [&](const klj::Record& rec) {
      if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) {
        const size_t at = offsetof(StartDocRecord, Settings) + offsetof(JobSettings, dmColor);
        const SHORT mono = 1;
        std::memcpy(&file[klj::FileOffset(spool_, rec.offset + at)], &mono, sizeof mono);
        ++starts;
      }
      return true;
    }, &error)) << error.message;
    EXPECT_EQ(starts, 2);
    const std::string demo = root_ + "/demo";
    WriteFile(demo + "/c/mono.spl", file);
    const std::string port = demo + "/c/ports/FILE.out";
    const size_t before = ReadFile(port).size();
    EXPECT_TRUE(KLPlatformSetRoot(demo.c_str()));
    KL_DESPOOL_INFO info{};
    const BOOL ok = KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, "C:\\mono.spl", &info);
    EXPECT_TRUE(KLPlatformSetRoot(root_.c_str()));
    EXPECT_TRUE(ok) << "failed at step " << info.FailedStep;
    EXPECT_EQ(info.Pages, 3u);
    std::string all = ReadFile(port);
    return all.size() > before ? all.substr(before) : "";
  }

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

}  // namespace
