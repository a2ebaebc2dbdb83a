// The two vector modules loaded from the driver directory and driven through a job
// context of the test's own, whose channel writes into a file; every stream is read
// back with the test stream reader and compared with the command templates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kl/jobctx.h"
#include "kplread.h"
#include "pmtest.h"

namespace {

using kplread::Kind;

// The expected job setup, from the templates and the values of a job.
struct Expected {
  // The defaults describe the untouched sample job on the monochrome row, case mono_600, so a case
  // states only what differs. With reg set, the builders leave out the commands that belong to a
  // whole job, and the test also expects no closing rhE and no job-language lines.
  bool reg = false;
  bool reverse = false;
  // The three values used equal 72 divided by the resolution: 72 / 600 = 0.12, 72 / 300 = 0.24 and
  // 72 / 1200 = 0.06. A case that changes res has to change this text too, as nothing here derives
  // it.
  std::string unit = "0.12";
  int res = 600;
  int freq = 141;
  bool curve = false;
  // Sent as the ibI value. The default holds for the monochrome row; most colour cases put 400
  // here, and the 300 dpi cases 310.
  int cap = 3552;
  std::string kind = "PLAIN";
  // The whole command and not just a number, because user paper needs three values, as in
  // -1;3240;5240psE, where the others take one.
  std::string size = "2psE";
  int orient = 0;
  // Only the colour setup sends this offset, as its loE command; the monochrome module sends loE
  // with each page instead. The values are a fifth of an inch in dots: 120 at 600 dpi, 60 at 300
  // and 240 at 1200.
  int ox = 120, oy = 120;
  std::vector<std::string> matching;
};

std::string N(long v) { return std::to_string(v); }

// Builds the full command list in sending order. The test compares whole vectors, so a command
// that moves fails just like one that is missing. For the defaults the three drE commands are
// 2;600;600drE, 0;600;600drE and 9;600;600drE.
std::vector<std::string> MonoSetup(const Expected& s) {
  std::vector<std::string> v;
  if (!s.reg) {
    v.push_back("rhE");
    if (s.reverse) v.push_back("2dpsE");
  }
  v.insert(v.end(), {"1;0mmE", "0;" + s.unit + "muE", "1csE", "2tsE"});
  for (int k : {2, 0, 9}) v.push_back(N(k) + ";" + N(s.res) + ";" + N(s.res) + "drE");
  v.push_back("1;45;" + N(s.freq) + "htmE");
  if (s.curve) v.push_back("8;1ccr{E");
  if (!s.reg) v.insert(v.end(), {"54;1ec{E", "2sarG"});
  v.insert(v.end(), {"0alfP", "0affP", "0;0;0clfP", "0pmP", N(s.cap) + "ibI", "32iaF"});
  // Paper kind, size and orientation go together here and are all left out in form registration.
  // An empty kind stands for a paper kind the module does not know, which sends no ptE at all.
  if (!s.reg) {
    if (!s.kind.empty()) v.push_back(s.kind + "ptE");
    v.push_back(s.size);
    v.push_back(N(s.orient) + "poE");
  }
  return v;
}

// Holds much the same commands as MonoSetup in another order: paper comes before the resolutions,
// and the code table closes the list instead of standing in the middle. The two lists are kept
// apart so that each order can be read directly.
std::vector<std::string> ColourSetup(const Expected& s) {
  std::vector<std::string> v;
  if (!s.reg) {
    v.insert(v.end(), {"10pmE", "rhE"});
    if (s.reverse) v.push_back("2dpsE");
  }
  v.push_back("0;" + s.unit + "muE");
  if (!s.reg) {
    if (!s.kind.empty()) v.push_back(s.kind + "ptE");
    v.push_back(s.size);
  }
  // Unlike the monochrome setup, this one sends the orientation in form registration too, so the
  // line stands outside the reg tests.
  v.push_back(N(s.orient) + "poE");
  if (!s.reg) {
    v.insert(v.end(), {N(s.ox) + ";" + N(s.oy) + "loE", "0pddO", "0mmE", "2csE"});
    // The matching commands have a fixed place, after 2csE and before the first drE. An empty list
    // means the module sends none of them.
    v.insert(v.end(), s.matching.begin(), s.matching.end());
  }
  for (int k : {3, 2, 1, 0}) v.push_back(N(k) + ";" + N(s.res) + ";" + N(s.res) + "drE");
  v.insert(v.end(), {"2tsE", "0alfP", "0affP", "0;0;0clfP", "0pmP", N(s.cap) + "ibI", "32iaF"});
  if (!s.reg) v.insert(v.end(), {"54;1ec{E", "2sarG"});
  return v;
}

class VecModules : public pmtest::ModuleTest {
 public:  // the case tables change the fixture
  // Resolves the start entry of both rows once per test. A failed ASSERT here keeps the test body
  // from running, so the tests can call start_ without checking it for null.
  void SetUp() override {
    ModuleTest::SetUp();
    for (int row : {KLJC_ROW_COLOR, KLJC_ROW_MONO}) {
      start_[row] = StartProc(row);
      ASSERT_NE(start_[row], nullptr);
      ASSERT_NE(GetProcAddress(modules_[row], MAKEINTRESOURCEA(KLPM_ORD_DLL_ENTRY)), nullptr);
    }
  }
  DWORD Start(int row) { return start_[row](job_); }
  // Reads the slot afresh at each call. EndDoc clears it, so a test that needs the table
  // afterwards has to keep its own copy of the pointer.
  PageModuleOps* Row(int row) { return job_->apRow[row]; }
  // One part of a job: start, pages with the band loop, end. Returns the end's result.
  DWORD Part(int row, int pages, std::vector<RECT>* bands = nullptr) {
    // Without a table there is nothing to drive, so a failed start is reported here and the part
    // returns 0, which the callers' own checks then report as well.
    EXPECT_EQ(Start(row), 1u);
    PageModuleOps* ops = Row(row);
    if (!ops) return 0;
    for (int p = 0; p < pages; ++p) {
      BYTE zeros[8] = {};
      EXPECT_NE(ops->StartPage(job_, zeros), 0u);
      // The limit of eight turns keeps a module that does not report its last band from looping
      // forever. The pages in these tests need one or two bands, so the loop normally leaves
      // through KLPM_BAND_LAST.
      for (int n = 0; n < 8; ++n) {
        RECT band{};
        DWORD r = ops->NextBand(job_, &band);
        // Stored before the result is checked, so a failed call also leaves an entry and shows up
        // in the callers' band counts.
        if (bands) bands->push_back(band);
        EXPECT_NE(r, 0u);
        EXPECT_NE(ops->SetClip(job_, KlpmClipCode(KLPM_CLIP_NONE)), 0u);
        if (r == KLPM_BAND_LAST) break;
      }
      EXPECT_NE(ops->EndPage(job_), 0u);
    }
    DWORD r = ops->EndDoc(job_);
    // EndDoc has to clear the row itself; the next part relies on finding the slot free.
    EXPECT_EQ(Row(row), nullptr);
    return r;
  }
  // A whole job of one part: its bytes.
  std::string Job(int row, int pages, std::vector<RECT>* bands = nullptr) {
    // The channel has to be open before the start, which already writes the setup through it. With
    // pages at 0 the stream holds just the setup and the end, which is what the setup tests
    // compare.
    job_->pChannel = OpenChannel();
    EXPECT_NE(Part(row, pages, bands), 0u);
    return Finish();
  }
  // Reads a stream that must be read to its last byte.
  static kplread::Result ReadAll(const std::string& bytes) {
    // Both checks are needed: ok says that what was read is well formed, and consumed says that no
    // bytes are left over behind it. They are EXPECTs because ASSERT cannot be used in a function
    // that returns a value.
    kplread::Result r = kplread::Read(bytes);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, bytes.size());
    return r;
  }
  DsplStartDocProc start_[KLJC_ROWS] = {};
};

// One row of the table: change edits a fresh copy of the sample settings, and expect makes the
// matching edit to a default Expected. A setting with no visible effect leaves expect with only
// the values its row needs.
struct SetupCase {
  const char* name;
  int row;
  std::function<void(JobSettings&)> change;
  std::function<void(Expected&)> expect;
};


void At300(JobSettings& j) {
  // Resolution and page size in dots have to move together to keep the same sheet: the sample page
  // of 4720 x 6776 at 600 dpi becomes 2360 x 3388 here and 9440 x 13552 at 1200.
  j.Private.wXResolution = j.Private.wYResolution = 300;
  j.dwOutputWidth = j.dwPrintableWidth = 2360;
  j.dwOutputLength = j.dwPrintableLength = 3388;
}
void At1200(JobSettings& j) {
  j.Private.wXResolution = j.Private.wYResolution = 1200;
  j.dwOutputWidth = j.dwPrintableWidth = 9440;
  j.dwOutputLength = j.dwPrintableLength = 13552;
}
void UserPaper(JobSettings& j) {
  // 256 is the Windows code for user-defined paper. The size sent adds 120 dots on each side: 3000
  // + 240 = 3240 and 5000 + 240 = 5240. Landscape swaps the two in the command, while the settings
  // keep their width and length.
  j.dmPaperSize = 256;
  j.dwOutputWidth = j.dwPrintableWidth = 3000;
  j.dwOutputLength = j.dwPrintableLength = 5000;
}
// Also turns colour on, so the cases that use it need not. The three screens are set one by one
// because the module treats equal and differing values differently.
void Matching(JobSettings& j, WORD m, SHORT a0, SHORT a1, SHORT a2) {
  j.dmColor = 2;
  j.Private.Manual.wHalftoneMode = m;
  j.Private.Manual.CMInfos[0].sScreen = a0;
  j.Private.Manual.CMInfos[1].sScreen = a1;
  j.Private.Manual.CMInfos[2].sScreen = a2;
}
// The same in each case that sends matching commands. The leading 7 is the number of data bytes
// that follow, whose content is checked in CountedDataOfTheSetup.
const char kCam[] = "7;0;2;3cam{E";

TEST_F(VecModules, JobSetupForEachSetting) {
  const int M = KLJC_ROW_MONO, C = KLJC_ROW_COLOR;
  auto none = [](JobSettings&) {};
  auto same = [](Expected&) {};
  const SetupCase cases[] = {
      {"mono_600", M, none, same},
      {"mono_300", M, At300, [](Expected& s) { s.unit = "0.24"; s.res = 300; s.freq = 106; s.cap = 310; }},
      {"mono_1200", M, At1200, [](Expected& s) { s.unit = "0.06"; s.res = 1200; s.freq = 106; s.cap = 3552; }},
      {"mono_user_paper", M, UserPaper, [](Expected& s) { s.size = "-1;3240;5240psE"; }},
      {"mono_user_paper_landscape", M, [](JobSettings& j) { UserPaper(j); j.dmOrientation = 2; },
       [](Expected& s) { s.size = "-1;5240;3240psE"; s.orient = 1; }},
      {"mono_reverse", M, [](JobSettings& j) { j.Private.wLayout = 0x10; },
       [](Expected& s) { s.reverse = true; s.orient = 2; }},
      {"mono_form_registration", M, [](JobSettings& j) { j.Private.wFormMode = 2; }, [](Expected& s) { s.reg = true; }},
      {"mono_unknown_paper_kind", M, [](JobSettings& j) { j.Private.wPaperKind = 999; }, [](Expected& s) { s.kind = ""; }},
      {"mono_paper_kind", M, [](JobSettings& j) { j.Private.wPaperKind = 1; }, [](Expected& s) { s.kind = "THICK"; }},
      {"mono_zoom_target", M, [](JobSettings& j) { j.Private.wLayout = 1; j.Private.wZoomTarget = 8; },
       [](Expected& s) { s.size = "1psE"; }},
      {"mono_contrast_density", M,
       [](JobSettings& j) { j.Private.Manual.wValueA = 2; j.Private.Manual.wValueB = 1; },
       [](Expected& s) { s.freq = 106; s.curve = true; }},
      {"mono_small_memory", M, [](JobSettings& j) { j.dwPrinterMemory = 16384; }, [](Expected& s) { s.cap = 2584; }},
      {"colour_600", C, [](JobSettings& j) { j.dmColor = 2; }, [](Expected& s) { s.cap = 400; }},
      {"colour_300", C, [](JobSettings& j) { j.dmColor = 2; At300(j); },
       [](Expected& s) { s.unit = "0.24"; s.res = 300; s.cap = 310; s.ox = s.oy = 60; }},
      {"colour_1200", C, [](JobSettings& j) { j.dmColor = 2; At1200(j); j.dwPrinterMemory = 524288; },
       [](Expected& s) { s.unit = "0.06"; s.res = 1200; s.cap = 3552; s.ox = s.oy = 240; }},
      {"colour_user_paper_landscape", C, [](JobSettings& j) { j.dmColor = 2; UserPaper(j); j.dmOrientation = 2; },
       [](Expected& s) { s.size = "-1;5240;3240psE"; s.orient = 1; }},
      {"colour_form_registration", C, [](JobSettings& j) { j.dmColor = 2; j.Private.wFormMode = 2; },
       [](Expected& s) { s.reg = true; s.cap = 400; }},
      {"colour_reverse_landscape", C, [](JobSettings& j) { j.dmColor = 2; j.dmOrientation = 2; j.Private.wLayout = 0x10; },
       [](Expected& s) { s.cap = 400; s.reverse = true; s.orient = 3; }},
      {"matching_1_screen_1", C, [](JobSettings& j) { Matching(j, 1, 1, 1, 1); },
       [](Expected& s) {
         // Mode 1 with equal screens is sent as one setting for all objects, a single ccmE and a
         // single raE with first value 0, where modes 2 to 4 send three numbered ones.
         s.cap = 400;
         s.matching = {"0;1cmmE", "0;2;4ccmE", kCam, "0;1raE", "1cmmE", "0cmmI"};
       }},
      {"matching_2_screen_0", C, [](JobSettings& j) { Matching(j, 2, 0, 0, 0); },
       [](Expected& s) {
         s.cap = 400;
         // The last ccmE values step up with the mode: 3, 3, 3 for mode 2, then 3, 3, 4 for mode 3
         // and 3, 4, 4 for mode 4. Screen 0 gives the raE values 1, 1, 2.
         s.matching = {"0;0cmmE", "1;2;3ccmE", "2;2;3ccmE", "3;2;3ccmE", kCam, "1;1raE", "2;1raE", "3;2raE",
                       "1cmmE",   "0cmmI"};
       }},
      {"matching_3_screens_differ", C, [](JobSettings& j) { Matching(j, 3, 1, 2, 1); },
       [](Expected& s) {
         s.cap = 400;
         // Screens that differ do not stop matching in mode 3; they give the same raE values 1, 1,
         // 2 as screen 0 does in mode 2.
         s.matching = {"0;0cmmE", "1;2;3ccmE", "2;2;3ccmE", "3;2;4ccmE", kCam, "1;1raE", "2;1raE", "3;2raE",
                       "1cmmE",   "0cmmI"};
       }},
      {"matching_4_screen_2", C, [](JobSettings& j) { Matching(j, 4, 2, 2, 2); },
       [](Expected& s) {
         s.cap = 400;
         s.matching = {"0;0cmmE", "1;2;3ccmE", "2;2;4ccmE", "3;2;4ccmE", kCam, "1;2raE", "2;2raE", "3;2raE",
                       "1cmmE",   "0cmmI"};
       }},
      {"matching_4_screen_5_no_tail", C, [](JobSettings& j) { Matching(j, 4, 5, 5, 5); },
       [](Expected& s) {
         s.cap = 400;
         // Screen 5 keeps the matching and the cam data but drops the raE commands together with
         // the closing 1cmmE and 0cmmI.
         s.matching = {"0;0cmmE", "1;2;3ccmE", "2;2;4ccmE", "3;2;4ccmE", kCam};
       }},
      {"matching_0_screens_differ", C, [](JobSettings& j) { Matching(j, 0, 1, 2, 1); }, [](Expected& s) { s.cap = 400; }},
      {"matching_0_screen_2", C, [](JobSettings& j) { Matching(j, 0, 2, 2, 2); },
       [](Expected& s) {
         s.cap = 400;
         // Mode 0 sends the single form only when the three screens agree, as here with 2. With
         // screens 1, 2, 1 the case before this one expects no matching commands at all.
         s.matching = {"0;1cmmE", "0;2;2ccmE", kCam, "0;2raE", "1cmmE", "0cmmI"};
       }},
      {"matching_2_screen_3", C, [](JobSettings& j) { Matching(j, 2, 3, 3, 3); }, [](Expected& s) { s.cap = 400; }},
      {"matching_5", C, [](JobSettings& j) { Matching(j, 5, 1, 1, 1); }, [](Expected& s) { s.cap = 400; }},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sample settings again, so that no change carries over from the
    // case before.
    job_->Settings = SampleSettings();
    c.change(job_->Settings);
    Expected s;
    c.expect(s);
    std::vector<std::string> expect = c.row == M ? MonoSetup(s) : ColourSetup(s);
    // This rhE comes from EndDoc and not from the setup. No page was sent, so it follows the setup
    // directly.
    if (!s.reg) expect.push_back("rhE");
    kplread::Result r = ReadAll(Job(c.row, 0));
    EXPECT_EQ(kplread::Commands(r), expect);
    // Job-language lines around the part, none in form registration.
    std::vector<std::string> kjl = kplread::KjlLines(r);
    if (s.reg) {
      EXPECT_TRUE(kjl.empty());
    } else {
      // An ASSERT, because the lines below index into the list.
      ASSERT_EQ(kjl.size(), 8u);
      // The condition reads as (monochrome row or job not in colour), then the choice. A
      // monochrome case gets the plain language name whatever dmColor says.
      EXPECT_EQ(kjl[4], c.row == M || job_->Settings.dmColor != 2 ? "@KJL EN LA=KPL" : "@KJL EN LA=KPL-COLOR");
      EXPECT_EQ(kjl[6], "@KJL EJ ");
      // The job-language lines come first and last.
      EXPECT_EQ(r.items.front().kind, Kind::KjlLine);
      EXPECT_EQ(r.items.back().kind, Kind::KjlLine);
    }
    EXPECT_EQ(r.compactEnters, 0);
  }
}

TEST_F(VecModules, CountedDataOfTheSetup) {
  job_->Settings.Private.Manual.wValueB = 5;
  kplread::Result r = ReadAll(Job(KLJC_ROW_MONO, 0));
  std::string curve, table;
  for (const kplread::Item& i : r.items) {
    if (i.name == "ccr{") curve = i.data;
    if (i.name == "ec{") table = i.data;
  }
  // The length is given because the data contains zero bytes, at the first of which a plain C
  // string would end.
  EXPECT_EQ(curve, std::string("\x00\x00\x28\x14\x50\x3C\x64\x64", 8));
  EXPECT_EQ(table, "lGbGpGmvpGlnpGbzpGclpGbgpGenpGrrpGcapGrGeavpGefvpGdrpG");
  // The table text splits into 15 command names of 54 bytes in all, the same 54 that the setup
  // announces in 54;1ec{E.
  ASSERT_EQ(r.codeTable.size(), 15u);

  // Starts over from the sample, since the density value set above would otherwise still be in the
  // settings.
  job_->Settings = SampleSettings();
  Matching(job_->Settings, 1, 1, 1, 1);
  const SHORT adjust[6] = {1, -2, 3, -4, 5, -25};
  std::memcpy(job_->Settings.Private.Manual.CMInfos[0].sAdjust, adjust, sizeof adjust);
  r = ReadAll(Job(KLJC_ROW_COLOR, 0));
  std::string cam;
  for (const kplread::Item& i : r.items)
    if (i.name == "cam{") cam = i.data;
  // After the first byte come the six adjustments, each cut to its low byte in two's complement:
  // -2 gives FE, -4 gives FC and -25 gives 256 - 25 = 231, which is E7.
  EXPECT_EQ(cam, std::string("\x0A\x01\xFE\x03\xFC\x05\xE7", 7));
}

TEST_F(VecModules, MonochromeModuleAnnouncesAMonochromeJob) {
  job_->Settings.dmColor = 2;
  kplread::Result r = ReadAll(Job(KLJC_ROW_MONO, 0));
  EXPECT_EQ(kplread::KjlLines(r)[4], "@KJL EN LA=KPL");
  // The module must leave the job's own colour setting alone, because a colour part can follow in
  // the same job and reads it again.
  EXPECT_EQ(job_->Settings.dmColor, 2);
}

TEST_F(VecModules, PagesAndBands) {
  job_->Settings.Private.wJobFlags = 0x3000;  // marks on the first and second page
  std::vector<RECT> bands;
  kplread::Result r = ReadAll(Job(KLJC_ROW_MONO, 3, &bands));
  EXPECT_EQ(kplread::Count(r, Kind::FormFeed), 3u);
  EXPECT_EQ(kplread::CountCommand(r, "loE"), 3u);
  EXPECT_EQ(kplread::CountCommand(r, "mfO"), 2u);
  std::vector<std::string> cmds = kplread::Commands(r);
  // The six commands at the end cover all three pages and the closing rhE. The mark follows its
  // page's loE, with 1 on the first page and 0 on the second; the third page has none.
  std::vector<std::string> tail(cmds.end() - 6, cmds.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"120;120loE", "1mfO", "120;120loE", "0mfO", "120;120loE", "rhE"}));
  ASSERT_EQ(bands.size(), 3u);  // one band per page
  for (const RECT& b : bands) {
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 4720);
    EXPECT_EQ(b.bottom, 6776);
  }
}

TEST_F(VecModules, ColourBandsDownAndAcross) {
  struct Case {
    const char* name;
    std::function<void(JobSettings&)> change;
    // The first band is 64 dots deep and the second takes the rest. Landscape cuts across the
    // width instead, except with user paper or an output paper code of 1. The second page repeats
    // the same bands, which shows that the band position starts again with each page.
    std::vector<RECT> bands;  // two pages
  };
  const Case cases[] = {
      {"portrait_down", [](JobSettings&) {},
       {{0, 0, 4720, 64}, {0, 64, 4720, 6776}, {0, 0, 4720, 64}, {0, 64, 4720, 6776}}},
      {"user_paper_down", [](JobSettings& j) { UserPaper(j); j.dmOrientation = 2; },
       {{0, 0, 3000, 64}, {0, 64, 3000, 5000}, {0, 0, 3000, 64}, {0, 64, 3000, 5000}}},
      {"landscape_across", [](JobSettings& j) { j.dmOrientation = 2; },
       {{0, 0, 64, 6776}, {64, 0, 4720, 6776}, {0, 0, 64, 6776}, {64, 0, 4720, 6776}}},
      {"turned_page_down", [](JobSettings& j) { j.dmOrientation = 2; j.wOutputPaperCode = 1; },
       {{0, 0, 4720, 64}, {0, 64, 4720, 6776}, {0, 0, 4720, 64}, {0, 64, 4720, 6776}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_->Settings = SampleSettings();
    job_->Settings.dmColor = 2;
    c.change(job_->Settings);
    std::vector<RECT> bands;
    kplread::Result r = ReadAll(Job(KLJC_ROW_COLOR, 2, &bands));
    // Two bands still make one page, so the form feeds count pages and not bands.
    EXPECT_EQ(kplread::Count(r, Kind::FormFeed), 2u);
    ASSERT_EQ(bands.size(), c.bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].left, c.bands[i].left) << i;
      EXPECT_EQ(bands[i].top, c.bands[i].top) << i;
      EXPECT_EQ(bands[i].right, c.bands[i].right) << i;
      EXPECT_EQ(bands[i].bottom, c.bands[i].bottom) << i;
    }
  }
}

TEST_F(VecModules, FormRegistrationPagesHaveNoFormFeed) {
  job_->Settings.Private.wFormMode = 2;
  // The page marks are asked for on purpose, so that the missing mfO commands below can only come
  // from the form mode.
  job_->Settings.Private.wJobFlags = 0x3000;
  kplread::Result r = ReadAll(Job(KLJC_ROW_MONO, 2));
  EXPECT_EQ(kplread::Count(r, Kind::FormFeed), 0u);
  EXPECT_EQ(kplread::CountCommand(r, "loE"), 0u);
  EXPECT_EQ(kplread::CountCommand(r, "mfO"), 0u);
  EXPECT_EQ(kplread::CountCommand(r, "rhE"), 0u);
}

// The controller ends each module before it binds another: each part has its own
// job-language start and end, its own setup with the code table, one form feed a page.
TEST_F(VecModules, ModuleSwitchMonoColourMono) {
  job_->Settings.dmColor = 2;
  job_->pChannel = OpenChannel();
  EXPECT_NE(Part(KLJC_ROW_MONO, 1), 0u);
  EXPECT_NE(Part(KLJC_ROW_COLOR, 2), 0u);
  EXPECT_NE(Part(KLJC_ROW_MONO, 1), 0u);
  kplread::Result r = ReadAll(Finish());
  std::vector<std::string> kjl = kplread::KjlLines(r);
  // Three parts of eight lines each. The language line is the fifth of its part, hence the indexes
  // 4, 8 + 4 = 12 and 16 + 4 = 20.
  ASSERT_EQ(kjl.size(), 24u);
  EXPECT_EQ(kjl[4], "@KJL EN LA=KPL");
  EXPECT_EQ(kjl[12], "@KJL EN LA=KPL-COLOR");
  EXPECT_EQ(kjl[20], "@KJL EN LA=KPL");
  EXPECT_EQ(kplread::CountCommand(r, "ec{E"), 3u);
  // Two for each part, one in its setup and one at its end.
  EXPECT_EQ(kplread::CountCommand(r, "rhE"), 6u);
  EXPECT_EQ(kplread::CountCommand(r, "pmE"), 1u);  // the colour setup's first command
  EXPECT_EQ(kplread::Count(r, Kind::FormFeed), 4u);
  // Each part's end lines come before the next part's start lines.
  size_t ends = 0, starts = 0;
  for (const kplread::Item& i : r.items) {
    if (i.kind != Kind::KjlLine) continue;
    if (i.text == "@KJL EJ ") ++ends;
    if (i.text.rfind("@KJL SJ", 0) == 0) {
      // At each start the parts already ended must equal the parts already started: 0 and 0, then
      // 1 and 1, then 2 and 2. A part begun before the last one closed would break this.
      EXPECT_EQ(starts, ends);
      ++starts;
    }
  }
  EXPECT_EQ(ends, 3u);
}

TEST_F(VecModules, AbortRightAfterStartWritesTheSameEnd) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    SCOPED_TRACE(row);
    job_->pChannel = OpenChannel();
    ASSERT_EQ(Start(row), 1u);
    EXPECT_NE(Row(row)->EndDoc(job_), 0u);
    EXPECT_EQ(Row(row), nullptr);
    std::string ended = Finish();
    job_->pChannel = OpenChannel();
    ASSERT_EQ(Start(row), 1u);
    PageModuleOps* ops = Row(row);
    EXPECT_NE(ops->AbortDoc(job_), 0u);
    EXPECT_EQ(Row(row), ops);  // the controller clears it
    // The test stands in for the controller here, so that no stale table is left in the slot.
    job_->apRow[row] = nullptr;
    std::string aborted = Finish();
    EXPECT_EQ(aborted, ended);
    ReadAll(aborted);
  }
}

TEST_F(VecModules, TableAndNullJob) {
  job_->pChannel = OpenChannel();
  ASSERT_EQ(Start(KLJC_ROW_MONO), 1u);
  PageModuleOps* ops = Row(KLJC_ROW_MONO);
  EXPECT_EQ(ops->StartDoc, start_[KLJC_ROW_MONO]);
  EXPECT_EQ(ops->Cache[KLPM_CACHE_PEN].dwCapacity, 0u);
  EXPECT_EQ(ops->Cache[KLPM_CACHE_BRUSH].dwCapacity, 0u);
  // The same number that the setup sends as ibI for this job; the other three caches have no
  // capacity.
  EXPECT_EQ(ops->Cache[KLPM_CACHE_GLYPH].dwCapacity, 3552u);
  EXPECT_EQ(ops->Cache[KLPM_CACHE_BITMAP].dwCapacity, 0u);
  BYTE zeros[8] = {};
  EXPECT_EQ(ops->EndDoc(nullptr), 0u);
  EXPECT_EQ(ops->AbortDoc(nullptr), 0u);
  EXPECT_EQ(ops->StartPage(nullptr, zeros), 0u);
  EXPECT_EQ(ops->EndPage(nullptr), 0u);
  EXPECT_EQ(ops->BeginPath(nullptr, 0), 0u);
  EXPECT_EQ(ops->EndPath(nullptr, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(ops->TextOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ops->DrawBitImage(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ops->DrawObject(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ops->BitBlt(nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ops->SetClip(nullptr, nullptr), 0u);
  EXPECT_EQ(start_[KLJC_ROW_MONO](nullptr), 0u);
  // The real job must still end normally after the calls without a job.
  EXPECT_NE(ops->EndDoc(job_), 0u);
}

// Failures of DsplStartDoc: each leaves no heap, no row, no library and no bytes.
class VecStartFailures : public VecModules {
 public:
  void SetUp() override {
    VecModules::SetUp();
    // A driver folder of the test's own: the modules linked in, a data file written.
    std::string dir = HostPath("C:\\drv");
    std::filesystem::create_directories(dir);
    for (const char* m : {"klcpreamble.so", "klcpack.so", "klcchan.so"})
      ASSERT_EQ(symlink((kltest::DriverDir() + "/" + m).c_str(), (dir + "/" + m).c_str()), 0);
  }
  void DataFile(const std::string& kjl, const std::string& compress) {
    // The module names are read from this file, so rewriting it changes which libraries the next
    // start or end looks for. The job is pointed at it below, which assigning new sample settings
    // undoes.
    WriteFile(HostPath("C:\\drv\\T.DAT"), "[User Mode Printer Driver Information]\nKjlGenModule=" + kjl +
                                               "\nCompressModule=" + compress + "\n");
    std::strcpy(job_->Settings.szDataFile, "C:\\drv\\T.DAT");
  }
  // Starts a module that must fail; checks what is left.
  void ExpectFailure(int row) {
    // Two counts are taken because the channel owns blocks of its own: a failed start must come
    // back to the count with the channel open, and Finish to the count before it.
    LONG live = KLTestLiveBlocks();
    job_->pChannel = OpenChannel();
    LONG withChannel = KLTestLiveBlocks();
    EXPECT_EQ(Start(row), 0u);
    EXPECT_EQ(Row(row), nullptr);
    EXPECT_EQ(KLTestLiveBlocks(), withChannel);
    EXPECT_EQ(GetModuleHandleA("C:\\drv\\klcpreamble.so"), nullptr);
    EXPECT_EQ(Finish(), "");
    EXPECT_EQ(KLTestLiveBlocks(), live);
  }
};

TEST_F(VecStartFailures, EachStep) {
  struct Case {
    const char* name;
    std::function<void(VecStartFailures*)> change;
  };
  // The data file cases use missing libraries, real ones put in the wrong role, and a path that
  // leads back to the right file through the parent folder, which must be refused all the same.
  const Case cases[] = {
      {"no_resource_module", [](VecStartFailures* t) { t->job_->hResModule = nullptr; }},
      {"no_logprinter", [](VecStartFailures* t) { t->job_->Settings.wModelId = 1; }},
      {"zero_resolution", [](VecStartFailures* t) { t->job_->Settings.Private.wXResolution = 0; }},
      {"zero_y_resolution", [](VecStartFailures* t) { t->job_->Settings.Private.wYResolution = 0; }},
      {"no_generator", [](VecStartFailures* t) { t->DataFile("missing.so", "klcpack.so"); }},
      {"no_compression", [](VecStartFailures* t) { t->DataFile("klcpreamble.so", "missing.so"); }},
      {"generator_without_entries", [](VecStartFailures* t) { t->DataFile("klcpack.so", "klcpack.so"); }},
      {"compression_without_entries", [](VecStartFailures* t) { t->DataFile("klcpreamble.so", "klcpreamble.so"); }},
      {"role_outside_the_folder", [](VecStartFailures* t) { t->DataFile("../drv/klcpreamble.so", "klcpack.so"); }},
      {"unterminated_data_file", [](VecStartFailures* t) { std::memset(t->job_->Settings.szDataFile, 'A', 260); }},
  };
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (row == KLJC_ROW_MONO ? " mono" : " colour"));
      // The order matters: new settings replace the data file path, so DataFile comes after them,
      // and the change of the case comes last so that nothing overwrites it.
      job_->Settings = SampleSettings();
      job_->hResModule = res_;
      DataFile("klcpreamble.so", "klcpack.so");
      c.change(this);
      ExpectFailure(row);
    }
  }
}

// Every allocation of DsplStartDoc failing in turn: each run fails cleanly or
// succeeds and ends with the same stream as a run without faults.
TEST_F(VecStartFailures, AllocationSweep) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    DataFile("klcpreamble.so", "klcpack.so");
    // The reference stream, made with no fault set.
    std::string clean = Job(row, 1);
    bool reached = false;
    int failures = 0;
    for (ULONG n = 1; n < 400 && !reached; ++n) {
      SCOPED_TRACE(n);
      LONG live = KLTestLiveBlocks();
      job_->pChannel = OpenChannel();
      LONG withChannel = KLTestLiveBlocks();
      ULONG before = KLTestAllocationCount();
      KLTestFailAllocation(n);
      DWORD ok = Start(row);
      // True once the start made fewer than n allocations, so the fault was not hit. With 12
      // allocations, n = 12 still fails the last one and n = 13 ends the sweep. It is read right
      // after the start, before the pages can add to the count.
      reached = KLTestAllocationCount() - before < n;
      // Turned off before anything else runs, so that the fault can hit only the start and not the
      // pages or the end.
      KLTestFailAllocation(0);
      if (!ok) {
        ++failures;
        EXPECT_EQ(Row(row), nullptr);
        EXPECT_EQ(KLTestLiveBlocks(), withChannel);
        (void)Finish();
      } else {
        PageModuleOps* ops = Row(row);
        BYTE zeros[8] = {};
        ops->StartPage(job_, zeros);
        RECT band;
        while (ops->NextBand(job_, &band) == KLPM_BAND_MORE) {
        }
        ops->EndPage(job_);
        EXPECT_NE(ops->EndDoc(job_), 0u);
        std::string s = Finish();
        // A failure inside the generator's load may not stop the job.
        if (reached) {
          EXPECT_EQ(s, clean);
        }
      }
      EXPECT_EQ(KLTestLiveBlocks(), live);
    }
    // If this is false, the sweep stopped at its limit of 399 with allocations still untested.
    EXPECT_TRUE(reached);
    // The heap, the context and both resources at least.
    EXPECT_GE(failures, 4);
  }
}

// Without its generator at the end the job cannot be closed for the printer: the end
// fails, and the channel is still flushed, the heap destroyed and the row cleared.
TEST_F(VecStartFailures, MissingGeneratorAtTheEnd) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    SCOPED_TRACE(row);
    DataFile("klcpreamble.so", "klcpack.so");
    LONG live = KLTestLiveBlocks();
    job_->pChannel = OpenChannel();
    LONG withChannel = KLTestLiveBlocks();
    ASSERT_EQ(Start(row), 1u);
    // Changed between start and end: the end reads the data file again, so a generator that was
    // there at the start can be missing now.
    DataFile("gone.so", "klcpack.so");
    EXPECT_EQ(Row(row)->EndDoc(job_), 0u);
    EXPECT_EQ(Row(row), nullptr);
    EXPECT_EQ(job_->pChannel->count, 0u);  // flushed
    EXPECT_EQ(KLTestLiveBlocks(), withChannel);
    EXPECT_EQ(GetModuleHandleA("C:\\drv\\klcpack.so"), nullptr);
    kplread::Result r = ReadAll(Finish());
    // The closing command is still written, although the job-language end that the generator
    // supplies cannot be.
    EXPECT_EQ(kplread::Commands(r).back(), "rhE");
    EXPECT_EQ(KLTestLiveBlocks(), live);
  }
}

}  // namespace
