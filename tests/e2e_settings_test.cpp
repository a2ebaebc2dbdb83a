// klprint as a person uses it: job settings named on the command line go through
// the printer interface into the printer stream (read back with the stream reader),
// values the model does not offer are refused with the ones it does, the printer
// stream written with -o is kept from run to run, merged pages stay inside their
// cells, and Japanese text prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "klroot.h"
#include "klrun.h"
#include "kplread.h"

namespace {

namespace fs = std::filesystem;

// Four portrait pages, each a fill of its own colour over the whole printable area
// of A4 (4721 x 6776 at 600 dpi) and a line of the same colour to its far corner.
constexpr const char kFourPages[] =
    "document \"four\"\n"
    "page\nfill rect 0 0 4721 6776 brush=FF0000\nline 0 0 4720 6775 color=FF0000\n"
    "page\nfill rect 0 0 4721 6776 brush=00FF00\nline 0 0 4720 6775 color=00FF00\n"
    "page\nfill rect 0 0 4721 6776 brush=0000FF\nline 0 0 4720 6775 color=0000FF\n"
    "page\nfill rect 0 0 4721 6776 brush=000000\nline 0 0 4720 6775 color=000000\n";

class SettingsTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    demo_ = root_ + "/demo";
    doc_ = root_ + "/four.kld";
    WriteFile(doc_, kFourPages);
  }

  kltest::ProgramRun Klprint(const std::vector<std::string>& args) {
    return kltest::RunProgram(kltest::DriverDir() + "/klprint", args, {{"KL_ROOT", demo_}});
  }

  // Prints the document with the settings and reads the printer stream written
  // with -o; the run must succeed.
  kplread::Result Print(const std::vector<std::string>& settings, const std::string& doc = "") {
    std::vector<std::string> args{doc.empty() ? doc_ : doc, "-o", root_ + "/out.prn"};
    for (const std::string& s : settings) args.insert(args.end(), {"--set", s});
    const kltest::ProgramRun r = Klprint(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    kplread::Result read = kplread::Read(ReadFile(root_ + "/out.prn"), true);
    EXPECT_TRUE(read.ok) << read.error;
    return read;
  }

  // The fields of the job's "@KJL SET" line.
  static std::string SetLine(const kplread::Result& r) {
    for (const std::string& line : kplread::KjlLines(r))
      if (line.rfind("@KJL SET ", 0) == 0) return line + " ";
    return "";
  }

  // The page-language colours of the pages in stream order ("255;0;0"), each once
  // while it lasts.
  static std::vector<std::string> FillColours(const kplread::Result& r) {
    std::vector<std::string> out;
    for (const kplread::Item& it : r.items)
      if (it.kind == kplread::Kind::Command && it.name == "fp" && it.params.size() == 6 && it.params[0] == "1") {
        const std::string rgb = it.params[3] + ";" + it.params[4] + ";" + it.params[5];
        if (out.empty() || out.back() != rgb) out.push_back(rgb);
      }
    return out;
  }

  std::string demo_, doc_;
};

// Every setting a person names reaches the printer stream: the job-language fields,
// the sheets (form feeds), the page language and the order of the pages.
TEST_F(SettingsTest, EachSettingReachesThePrinterStream) {
  const std::vector<std::string> inOrder{"255;0;0", "0;255;0", "0;0;255", "0;0;0"};
  struct Case {
    std::vector<std::string> settings;
    std::vector<std::string> fields;  // in the SET line
    size_t sheets;
    std::string language;             // of the "@KJL EN" line
    std::vector<std::string> colours; // of the fills, in order; empty: as printed
  };
  const Case cases[] = {
      {{}, {"PS=A4", "CO=1", "PU=TRAY1", "SL=NO", "RS=FN"}, 4, "KPL-COLOR", {}},
      {{"paper=A3"}, {"PS=A3"}, 4, "KPL-COLOR", {}},
      {{"copies=2"}, {"CO=2"}, 4, "KPL-COLOR", {}},
      // Collated copies are made by the driver: the pages go out twice, in order.
      {{"copies=2", "collate=on"}, {"CO=1"}, 8, "KPL-COLOR",
       {"255;0;0", "0;255;0", "0;0;255", "0;0;0", "255;0;0", "0;255;0", "0;0;255", "0;0;0"}},
      {{"colour=mono"}, {"PS=A4"}, 4, "KPL", {}},
      {{"nup=2"}, {"PS=A4"}, 2, "KPL-COLOR", {}},
      {{"nup=4"}, {"PS=A4"}, 1, "KPL-COLOR", {}},
      {{"zoom=A5"}, {"PS=A5"}, 4, "KPL-COLOR", {}},
      {{"reverse=on"}, {"PS=A4"}, 4, "KPL-COLOR", {"0;0;0", "0;0;255", "0;255;0", "255;0;0"}},
      {{"skip-blank=on"}, {"SL=YES"}, 4, "KPL-COLOR", {}},
      {{"source=MPtray"}, {"PU=MPTRAY"}, 4, "KPL-COLOR", {}},
      {{"quality=mono-300"}, {"RS=QK"}, 4, "KPL", {}},
      {{"paper=A3", "nup=2", "colour=mono", "copies=2", "collate=on"}, {"PS=A3", "CO=1"}, 4, "KPL", {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& s : c.settings) shown += s + " ";
    SCOPED_TRACE(shown);
    const kplread::Result r = Print(c.settings);
    const std::string set = SetLine(r);
    for (const std::string& f : c.fields) EXPECT_NE(set.find(" " + f + " "), std::string::npos) << set;
    EXPECT_EQ(kplread::Count(r, kplread::Kind::FormFeed), c.sheets);
    const std::vector<std::string> lines = kplread::KjlLines(r);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "@KJL EN LA=" + c.language), lines.end());
    if (c.language == "KPL-COLOR") {
      EXPECT_EQ(FillColours(r), c.colours.empty() ? inOrder : c.colours);
    }
  }

  // A landscape job says so to the printer and its page area is turned; a stamp adds
  // its text to every page.
  const auto orientation = [](const kplread::Result& r) {
    std::string out;
    for (const kplread::Item& it : r.items)
      if (it.kind == kplread::Kind::Command && (it.name == "po" || (it.name == "ca" && out.size() < 10)))
        out += it.text + " ";
    return out;
  };
  EXPECT_EQ(orientation(Print({})), "0poE 0;0;4721;6776caE ");
  EXPECT_EQ(orientation(Print({"orientation=landscape"})), "1poE 0;0;6776;4721caE ");
  EXPECT_GT(kplread::Count(Print({"stamp=DRAFT"}), kplread::Kind::Command),
            kplread::Count(Print({}), kplread::Kind::Command) + 4);
}

// A value the model does not offer, or a setting it does not know, is refused
// before anything is printed, with what it takes; --settings lists the same values.
TEST_F(SettingsTest, ValuesTheModelDoesNotOfferAreRefusedWithTheOnesItDoes) {
  struct Case {
    std::string setting, message;
  };
  const Case cases[] = {
      {"paper=A0", "klprint: paper=A0 is not offered; paper takes A4, A3, A5, B5(JIS)"},
      {"copies=0", "klprint: copies=0 is not offered; copies takes 1..999"},
      {"copies=1000", "klprint: copies=1000 is not offered; copies takes 1..999"},
      {"nup=3", "klprint: nup=3 is not offered; nup takes 1, 2, 4"},
      {"paper=100x200", "klprint: paper=100x200 is not offered; paper takes A4, A3"},
      {"paper=150x920", "klprint: paper=150x920 is not offered; paper takes A4, A3"},
      {"colour=purple", "klprint: colour=purple is not offered; colour takes colour, mono"},
      {"zoom=20", "klprint: zoom=20 is not offered; zoom takes off, 50..200"},
      {"duplex=on", "klprint: no setting \"duplex\" (the settings are copies, collate, orientation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const kltest::ProgramRun r = Klprint({doc_, "--set", c.setting, "-o", root_ + "/out.prn"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(root_ + "/out.prn"));
  }
  const kltest::ProgramRun list = Klprint({"--settings"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("  paper        paper size (now A4)\n               A4, A3, A5, B5(JIS)"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  nup          pages on each sheet (now 1)\n               1, 2, 4\n"), std::string::npos)
      << list.out;
  EXPECT_FALSE(fs::exists(demo_ + "/c/ports/FILE.out"));
}

// The settings kept with --save-devmode print the same stream again with --devmode.
TEST_F(SettingsTest, ASavedDevmodePrintsWithItsSettings) {
  const std::string dm = root_ + "/job.dm";
  ASSERT_EQ(Klprint({doc_, "--set", "paper=A3", "--set", "nup=2", "--save-devmode", dm, "-o", root_ + "/a.prn"}).status,
            0);
  EXPECT_EQ(fs::file_size(dm), 686u);
  const kltest::ProgramRun again = Klprint({doc_, "--devmode", dm, "-o", root_ + "/b.prn"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(root_ + "/b.prn"), ReadFile(root_ + "/a.prn"));
  EXPECT_NE(again.out.find("  pages:    4 pages, 2 on each sheet; 2 sheets in the printer stream\n"), std::string::npos)
      << again.out;
}

// -o keeps the printer stream where the person names it: a second run on the same
// root leaves the first one's file, and the summary says where each went.
TEST_F(SettingsTest, ThePrinterStreamIsKeptFromRunToRun) {
  const std::string first = root_ + "/first.prn", second = root_ + "/second.prn";
  const kltest::ProgramRun a = Klprint({doc_, "-o", first});
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string bytes = ReadFile(first);
  const kltest::ProgramRun b = Klprint({doc_, "--set", "colour=mono", "-o", second});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(ReadFile(first), bytes);
  EXPECT_NE(ReadFile(second), bytes);
  EXPECT_NE(a.out.find("printer stream: " + std::to_string(bytes.size()) + " bytes written to " + first),
            std::string::npos)
      << a.out;
  EXPECT_NE(b.out.find("  colour:   monochrome\n"), std::string::npos) << b.out;
  // The stream is the printer's: it starts with the job language, not a spool file.
  EXPECT_EQ(bytes.rfind("\x1b\x01@KJL", 0), 0u);
  // A file inside the root, which every run clears, is refused.
  const kltest::ProgramRun inside = Klprint({doc_, "-o", demo_ + "/c/out.prn"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_NE(inside.err.find("which every run clears"), std::string::npos) << inside.err;
}

// The summary says what was printed, in a person's words, on one screen.
TEST_F(SettingsTest, TheSummarySaysWhatWasPrinted) {
  const std::string out = root_ + "/out.prn";
  const kltest::ProgramRun r = Klprint({doc_, "-o", out, "--set", "nup=2", "--set", "zoom=70", "--set", "copies=3",
                                        "--set", "reverse=on", "--set", "stamp=DRAFT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "printed \"four\" (" + doc_ + ") on \"KOLVA KL-C560\"\n"
                   "  pages:    4 pages, 2 on each sheet; 2 sheets in the printer stream\n"
                   "  paper:    A4, portrait, zoom 70%\n"
                   "  colour:   colour\n"
                   "  copies:   3, not collated\n"
                   "  also:     pages in reverse order, stamp \"DRAFT\"\n"
                   "  printer stream: " + std::to_string(ReadFile(out).size()) + " bytes written to " + out + "\n");
}

// Merged pages are drawn reduced into their cells: every position a page draws at
// (moves, rectangles, lines and polylines) lies inside the page area the job controller gives it
// (its "ca" command), and that area inside the page's half or quarter of the sheet's
// printable area, though each page fills its whole printable area.
TEST_F(SettingsTest, MergedPagesStayInsideTheirCells) {
  // A3 at 600 dpi less the model's margins of 120 dots: 6776 x 9681; two pages lie
  // side by side on the sheet turned.
  struct Case {
    const char* nup;
    long width, length;
    int columns;
  };
  for (const Case& c : {Case{"2", 9681, 6776, 2}, Case{"4", 6776, 9681, 2}}) {
    SCOPED_TRACE(std::string("nup=") + c.nup);
    const kplread::Result r = Print({"paper=A3", std::string("nup=") + c.nup});
    const int perSheet = c.nup[0] - '0', rows = perSheet / c.columns;
    const long cellW = c.width / c.columns, cellL = c.length / rows;
    int page = -1;
    std::string areaText;
    long area[4] = {};
    std::pair<long, long> at{0, 0};  // the current point
    size_t checked = 0;
    for (const kplread::Item& it : r.items) {
      if (it.kind == kplread::Kind::Command && it.name == "ca" && it.params.size() == 4) {
        if (it.text == areaText) continue;  // the same page's area again
        areaText = it.text;
        ++page;  // the next page begins with an area of its own
        for (size_t i = 0; i < 4; ++i) area[i] = std::stol(it.params[i]);
        const int cell = page % perSheet;
        const long left = cell % c.columns * cellW, top = cell / c.columns * cellL;
        EXPECT_TRUE(area[0] >= left && area[1] >= top && area[2] <= left + cellW && area[3] <= top + cellL)
            << "page " << page + 1 << ": area " << it.text << " outside the cell at " << left << "," << top;
        continue;
      }
      if (page < 0 || it.kind != kplread::Kind::Compact) continue;
      // The points a command draws at: a move, a rectangle's corners, a line's two ends
      // (start and extent), a polyline's points (from the current point by steps).
      std::vector<long> v;
      for (const std::string& p : it.params) v.push_back(std::stol(p));
      std::vector<std::pair<long, long>> points;
      if (it.name == "mvpG" && v.size() >= 3) {
        at = {v[1], v[2]};
        points.push_back(at);
      } else if (it.name == "rrpG" && v.size() >= 5) {
        points = {{v[1], v[2]}, {v[3], v[4]}};
      } else if (it.name == "lG" && v.size() >= 4) {
        points = {{v[0], v[1]}, {v[0] + v[2], v[1] + v[3]}};
      } else if (it.name == "lnpG" && v.size() >= 2 && v[0] == 1) {
        for (size_t i = 2; i + 1 < v.size(); i += 2) {
          at = {at.first + v[i], at.second + v[i + 1]};
          points.push_back(at);
        }
      }
      for (const auto& [x, y] : points) {
        EXPECT_TRUE(x >= area[0] && y >= area[1] && x <= area[2] && y <= area[3])
            << "page " << page + 1 << ": " << it.name << " at " << x << "," << y << " outside " << areaText;
        ++checked;
      }
    }
    EXPECT_EQ(page, 3);
    EXPECT_GT(checked, 8u);
  }
}

// Japanese text in a Japanese device face prints on a system of another code page
// (in the engine's Japanese TrueType face: a glyph for each character), and a
// document that starts with a byte-order mark is read.
TEST_F(SettingsTest, JapaneseTextAndAByteOrderMarkPrint) {
  const std::string doc = root_ + "/jp.kld";
  WriteFile(doc, "\xEF\xBB\xBF" "document \"jp\"\npage\ntext device Mincho 12 300 300 \"日本語の印刷\"\n");
  const kplread::Result r = Print({}, doc);
  EXPECT_EQ(kplread::CountCommand(r, "db{I"), 6u);
  EXPECT_EQ(kplread::Count(r, kplread::Kind::FormFeed), 1u);
}

// The dumpers speak the document's language: kljdump numbers a kept spool file's
// pages from 1 and writes its colours RRGGBB, klpdump reads the printer stream to
// its end, one item a line, with the pages' form feeds.
TEST_F(SettingsTest, TheDumpersNumberPagesAndColoursAsTheDocumentDoes) {
  const std::string doc = root_ + "/line.kld", spool = root_ + "/line.spl", prn = root_ + "/line.prn";
  WriteFile(doc, "page\nline 10 10 200 10 color=102030\npage\nline 10 10 200 10 color=C00000\n");
  ASSERT_EQ(Klprint({doc, "--spool-copy", spool, "-o", prn}).status, 0);
  const kltest::ProgramRun j =
      kltest::RunProgram(kltest::DriverDir() + "/kljdump", {spool}, {{"KL_ROOT", demo_}});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("colour 102030"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("colour C00000"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\npage 1: "), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\npage 2: "), std::string::npos) << j.out;
  EXPECT_EQ(j.out.find("\npage 0: "), std::string::npos) << j.out;
  const kltest::ProgramRun p = kltest::RunProgram(kltest::DriverDir() + "/klpdump", {prn}, {});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("  KJL      @KJL EN LA=KPL-COLOR\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("  form feed: page 2 ends\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\n2 pages; "), std::string::npos) << p.out;
  // A stream cut short is read as far as it goes and the stop is an error.
  const std::string bytes = ReadFile(prn);
  ASSERT_NE(bytes.find("ec{E"), std::string::npos);
  WriteFile(prn, bytes.substr(0, bytes.find("ec{E") + 6));  // inside a command's counted data
  const kltest::ProgramRun cut = kltest::RunProgram(kltest::DriverDir() + "/klpdump", {prn}, {});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("klpdump: " + prn + ": the stream stops at offset "), std::string::npos) << cut.err;
}

}  // namespace
