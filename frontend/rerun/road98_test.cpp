// The 95/98 road end to end: spool files handed over by the 16-bit side's stand-in
// kl16drv through the thunk library to the replay program klcrerun, in a fresh root.
// The sample document prints to the NT road's bytes; with the fake job controller,
// jobs with copies, reverse order, page merge, raw parts and form registration take
// the same pages in the same order as on the NT road; failures end the job within
// its bounds and leave the job folder empty.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frontjob.h"
#include "hooktest.h"
#include "install.h"
#include "kl/jobsettings.h"
#include "klroot.h"
#include "klrun.h"

namespace {

using klsht::Part;
using klsht::Step;

constexpr const char* kJobFolder = "C:\\TEMP\\kl16";

// A journal part (print mode 2) or, with print mode 0, a raw part.
Part Copies(SHORT copies, WORD layout, WORD mergeKind = 0, WORD printMode = 2, WORD kind = KLJR_STARTDOC) {
  Part p;
  p.kind = kind;
  p.copies = copies;
  p.collate = 1;
  p.layout = layout;
  p.mergeKind = mergeKind;
  p.printMode = printMode;
  return p;
}

class Road98 : public kltest::RootTest {
 protected:
  // Runs the 16-bit side; it returns once every program it started has ended. Its
  // waits are scaled down, but not so far that the replay program's ten-minute idle
  // bound (6 s here) could pass while a loaded machine starts the programs.
  kltest::ProgramRun Drive(const std::string& spool, std::vector<std::string> args = {}) {
    args.insert(args.begin(), spool);
    return kltest::RunProgram(kltest::DriverDir() + "/kl16drv", args,
                              {{"KL_ROOT", root_}, {"KL_SLEEP_SCALE", "0.01"}});
  }
  std::string Text(const std::string& winPath) {
    return std::filesystem::exists(HostPath(winPath)) ? ReadFile(HostPath(winPath)) : "";
  }
  std::vector<std::string> Lines(const std::string& winPath) {
    std::vector<std::string> lines;
    std::istringstream in(Text(winPath));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    return lines;
  }
  // The files left in a folder under the root.
  std::vector<std::string> Left(const std::string& winPath) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(winPath), ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  void ExpectNothingLeft() {
    EXPECT_EQ(Left(kJobFolder), std::vector<std::string>{});
    for (const std::string& name : Left("C:\\TEMP"))
      EXPECT_NE(name.rfind("KLS", 0), 0u) << "a DevmodeFile is left: " << name;
  }
};

// The sample document on the real driver: the NT road's port file, then the same
// spool copy handed over on the 95/98 road in a fresh root.
class Road98Sample : public Road98 {
 protected:
  void SetUp() override {
    Road98::SetUp();
    nt_ = kltest::PrintDocument(root_ + "/nt");
    ASSERT_EQ(nt_.run.status, 0) << nt_.run.err;
    ASSERT_FALSE(nt_.port.empty());
    setenv("KL_DRIVER_DIR", kltest::DriverDir().c_str(), 1);
  }
  void Install(LPCSTR port) {
    KLSampleSetup setup;
    setup.portName = port;
    ASSERT_TRUE(KLSampleInstallPrinter(&setup));
  }
  kltest::PrintedJob nt_;
};

TEST_F(Road98Sample, PrintsTheSampleToTheBytesOfTheNtRoad) {
  Install("LPT1:");
  kltest::ProgramRun run = Drive(root_ + "/nt/copy.spl");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text("C:\\ports\\LPT1.out"), nt_.port);
  EXPECT_EQ(Text("C:\\kldspmsg.log"), "");
  ExpectNothingLeft();
}

TEST_F(Road98Sample, FilePortWritesTheFileChosenInSaveAs) {
  Install(nullptr);  // FILE:
  ASSERT_EQ(Drive(root_ + "/nt/copy.spl", {"--save-as", "C:\\out"}).status, 0);
  EXPECT_EQ(Text("C:\\out.prn"), nt_.port) << "the default extension is added";
  EXPECT_EQ(Text("C:\\ports\\FILE.out"), "");
  ExpectNothingLeft();
  // Nobody answers the Save As: it is cancelled, and the 16-bit side gives the job up.
  kltest::ProgramRun run = Drive(root_ + "/nt/copy.spl");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("did not start"), std::string::npos) << run.err;
  ExpectNothingLeft();
}

// Jobs of the hooks' test records through the fake job controller (which copies
// every page file it is given and writes "fakejc page <n>" to the channel) on both
// roads.
class Road98Jobs : public Road98 {
 protected:
  void SetUp() override {
    Road98::SetUp();
    unsetenv("KL_FAKEJC_FAIL");
    ASSERT_TRUE(klsht::InstallPrinter(root_ + "/drv", dropKeys_));
    CreateDirectoryA("C:\\form3", nullptr);
    CreateDirectoryA("C:\\forms", nullptr);
  }
  void TearDown() override {
    unsetenv("KL_FAKEJC_FAIL");
    Road98::TearDown();
  }
  static std::vector<Step> Pages(std::vector<Step> steps, const std::string& what, int n) {
    for (int i = 1; i <= n; ++i) {
      steps.push_back({Step::StartPage, ""});
      steps.push_back({Step::Data, what + " page " + std::to_string(i)});
      steps.push_back({Step::EndPage, ""});
    }
    return steps;
  }
  struct Outcome {
    std::string port;
    std::vector<std::string> log;    // the fake job controller's calls
    std::vector<std::string> pages;  // the page files it was given, in order
    std::string form;                // the registration file
  };
  // What a road left, which is then cleared for the other road.
  Outcome Collect(const std::string& port) {
    Outcome o{Text(port), Lines("C:\\fakejc.log"), {}, Text("C:\\forms\\reg.bin")};
    for (int n = 1; std::filesystem::exists(HostPath("C:\\fakejc\\copy-" + std::to_string(n) + ".bin")); ++n)
      o.pages.push_back(Text("C:\\fakejc\\copy-" + std::to_string(n) + ".bin"));
    std::error_code ec;
    std::filesystem::remove_all(HostPath("C:\\fakejc"), ec);
    std::filesystem::remove(HostPath("C:\\fakejc.log"), ec);
    return o;
  }
  // The job on the NT road (despooled in this process), then on the 95/98 road.
  void BothRoads(const std::vector<Step>& steps, Outcome* nt, Outcome* w98) {
    std::string spool = klsht::MakeSpoolFile(steps);
    ASSERT_FALSE(spool.empty());
    const std::string reg = Text("C:\\forms\\reg.bin");
    ASSERT_TRUE(KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), nullptr));
    *nt = Collect("C:\\ports\\FILE.out");
    if (!reg.empty()) WriteFile(HostPath("C:\\forms\\reg.bin"), reg);
    kltest::ProgramRun run = Drive(spool, {"--port", "LPT1:"});
    ASSERT_EQ(run.status, 0) << run.err;
    *w98 = Collect("C:\\ports\\LPT1.out");
    EXPECT_EQ(Text("C:\\kldspmsg.log"), "");
    ExpectNothingLeft();
  }
  std::vector<std::string> dropKeys_;
};

struct JobCase {
  const char* name;
  std::vector<Part> parts;  // each part: its record, then its pages
  int pages;
  std::vector<int> order;   // the pages the job controller or the port gets, in order
};

class Road98Copies : public Road98Jobs, public ::testing::WithParamInterface<JobCase> {};

TEST_P(Road98Copies, TakeThePagesOfTheNtRoadInItsOrder) {
  const JobCase& c = GetParam();
  std::vector<Step> steps;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    steps.push_back({Step::Data, klsht::Record(c.parts[i])});
    steps = Pages(steps, "part " + std::to_string(i + 1), c.pages);
  }
  Outcome nt, w98;
  BothRoads(steps, &nt, &w98);
  EXPECT_EQ(w98.port, nt.port);
  EXPECT_EQ(w98.log, nt.log);
  EXPECT_EQ(w98.pages, nt.pages);
  // The order itself, from the pages given (journal) or the port (raw parts): each
  // page's text ends in its number.
  std::vector<int> order;
  if (c.parts[0].printMode != 0) {
    for (const std::string& p : w98.pages) order.push_back(p.empty() ? 0 : p.back() - '0');
  } else {
    for (size_t at = 0; (at = w98.port.find("page ", at)) != std::string::npos; at += 6)
      order.push_back(w98.port[at + 5] - '0');
  }
  EXPECT_EQ(order, c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Road98Copies,
    ::testing::Values(
        JobCase{"CopiesInReverseOrder", {Copies(2, KLJS_LAYOUT_REVERSE)}, 3, {3, 2, 1, 3, 2, 1}},
        JobCase{"CopiesWithPageMerge", {Copies(2, KLJS_LAYOUT_MERGE, 1)}, 3, {1, 2, 3, 1, 2, 3}},
        JobCase{"RawCopies", {Copies(2, 0, 0, 0)}, 2, {1, 2, 1, 2}},
        JobCase{"RawReverse", {Copies(1, KLJS_LAYOUT_REVERSE, 0, 0)}, 3, {3, 2, 1}},
        JobCase{"TwoParts", {Copies(2, 0), Copies(1, 0, 0, 2, KLJR_RESETPDEV)}, 2, {1, 2, 1, 2, 1, 2, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Road98Jobs, FormJobWritesItsFirstPageIntoTheRegistrationFile) {
  WriteFile(HostPath("C:\\form3\\settings.txt"), "register=C:\\forms\\reg.bin\n");
  const DWORD offset = 12;
  const std::string head = std::string(reinterpret_cast<const char*>(&offset), 4) + "FORMHEAD";
  WriteFile(HostPath("C:\\forms\\reg.bin"), head + "old tail");
  Outcome nt, w98;
  BothRoads(Pages({{Step::Data, klsht::FormRecord(Copies(3, KLJS_LAYOUT_REVERSE))}}, "form", 3), &nt, &w98);
  EXPECT_EQ(w98.form, nt.form);
  EXPECT_EQ(w98.form.substr(0, 26), head + "fakejc page 1\n");
  EXPECT_EQ(w98.log, nt.log);
  EXPECT_EQ(w98.port, "");
}

TEST_F(Road98Jobs, RefusedFormRegistrationShowsItsMessageAndIsCancelled) {
  WriteFile(HostPath("C:\\form3\\settings.txt"), "refuse=1\n");
  std::string spool = klsht::MakeSpoolFile(Pages({{Step::Data, klsht::FormRecord(Copies(1, 0))}}, "form", 2));
  ASSERT_EQ(Drive(spool, {"--port", "LPT1:"}).status, 0);
  std::vector<std::string> messages = Lines("C:\\kldspmsg.log");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\t508\t"), std::string::npos) << messages[0];
  std::vector<std::string> calls = Lines("C:\\form3\\calls.txt");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("cancel form=7", 0), 0u) << calls.back();
  EXPECT_EQ(Text("C:\\ports\\LPT1.out"), "");
  ExpectNothingLeft();
}

TEST_F(Road98Jobs, ReplayProgramKilledInMidJobLeavesTheDriverFree) {
  setenv("KL_FAKEJC_FAIL", "die", 1);
  std::string spool = klsht::MakeSpoolFile(Pages({{Step::Data, klsht::Record(Copies(1, 0))}}, "journal", 3));
  const DWORD start = GetTickCount();
  kltest::ProgramRun run = Drive(spool, {"--port", "LPT1:"});
  EXPECT_EQ(run.status, 0) << run.err;  // the 16-bit side handed everything over
  EXPECT_LT(GetTickCount() - start, 60000u);
  EXPECT_EQ(Lines("C:\\fakejc.log").size(), 1u) << "started, then killed at its first page";
}

TEST_F(Road98Jobs, FailedPageAbortsThePartAndDeletesEveryFile) {
  setenv("KL_FAKEJC_FAIL", "page", 1);
  std::string spool = klsht::MakeSpoolFile(Pages({{Step::Data, klsht::Record(Copies(2, KLJS_LAYOUT_MERGE, 1))}},
                                                 "journal", 3));
  ASSERT_EQ(Drive(spool, {"--port", "LPT1:"}).status, 0);
  std::vector<std::string> log = Lines("C:\\fakejc.log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].rfind("page ", 0), 0u);
  EXPECT_EQ(log[2], "abort");
  ExpectNothingLeft();
}

TEST_F(Road98Jobs, SixteenBitSideThatStopsIsGivenUpWithinTheBound) {
  std::string spool = klsht::MakeSpoolFile(Pages({{Step::Data, klsht::Record(Copies(1, 0))}}, "journal", 3));
  ASSERT_EQ(Drive(spool, {"--port", "LPT1:", "--stop-after", "2"}).status, 0);
  std::vector<std::string> log = Lines("C:\\fakejc.log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "abort");
  std::vector<std::string> messages = Lines("C:\\kldspmsg.log");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\t505\t"), std::string::npos) << messages[0];
}

class Road98WithoutJobController : public Road98Jobs {
 protected:
  void SetUp() override {
    dropKeys_ = {"JobConModule"};
    Road98Jobs::SetUp();
  }
};

TEST_F(Road98WithoutJobController, ShowsTheModuleMessageAndDeletesThePages) {
  std::string spool = klsht::MakeSpoolFile(Pages({{Step::Data, klsht::Record(Copies(1, 0))}}, "journal", 2));
  ASSERT_EQ(Drive(spool, {"--port", "LPT1:"}).status, 0);
  std::vector<std::string> messages = Lines("C:\\kldspmsg.log");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\t505\t"), std::string::npos) << messages[0];
  EXPECT_EQ(Text("C:\\ports\\LPT1.out"), "");
  ExpectNothingLeft();
}

}  // namespace
