// Form-registration jobs through the spooler-side hooks: spool files printed through
// the spooler's own calls and played by the despooler into the fake job controller,
// with the form-overlay stand-in naming a registration file the test wrote. The
// job's output lands in that file at the offset its first four bytes give; failures
// show their message and cancel the registration.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hooktest.h"
#include "install.h"
#include "kl/journal.h"
#include "klroot.h"

namespace {

using klsht::Step;

class FormJobs : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(klsht::InstallPrinter(root_ + "/drv", dropKeys_));
    CreateDirectoryA("C:\\form3", nullptr);
    CreateDirectoryA("C:\\forms", nullptr);
  }

  // A form-registration part of the sample model: A4 at 600 dpi, form number 7.
  static std::string FormRecord(SHORT copies, WORD layout) {
    klsht::Part part;
    part.copies = copies;
    part.collate = 1;
    part.layout = layout;
    return klsht::FormRecord(part);
  }
  static std::vector<Step> Job(const std::string& record, int pages) {
    std::vector<Step> steps = {{Step::Data, record}};
    for (int i = 1; i <= pages; ++i) {
      steps.push_back({Step::StartPage, ""});
      steps.push_back({Step::Data, "journal page " + std::to_string(i)});
      steps.push_back({Step::EndPage, ""});
    }
    return steps;
  }
  BOOL Despool(const std::vector<Step>& steps) {
    std::string spool = klsht::MakeSpoolFile(steps);
    EXPECT_FALSE(spool.empty());
    return KLSpoolDespool(KL_SAMPLE_PRINTER_NAME, spool.c_str(), &info_);
  }
  void Settings(const std::string& text) { WriteFile(HostPath("C:\\form3\\settings.txt"), text); }
  std::vector<std::string> Lines(const std::string& winPath) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(HostPath(winPath)));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    return lines;
  }
  // The message program runs without being waited for.
  std::vector<std::string> Messages(size_t atLeast) {
    for (int i = 0; i < 200 && Lines("C:\\kldspmsg.log").size() < atLeast; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Lines("C:\\kldspmsg.log");
  }
  static std::string Offset(DWORD offset) { return std::string(reinterpret_cast<const char*>(&offset), 4); }

  std::vector<std::string> dropKeys_;
  KL_DESPOOL_INFO info_{};
};

TEST_F(FormJobs, OneCopyOfTheFirstPageGoesIntoTheRegistrationFile) {
  Settings("register=C:\\forms\\reg.bin\n");
  const std::string head = Offset(12) + "FORMHEAD";
  WriteFile(HostPath("C:\\forms\\reg.bin"), head + "old tail bytes that stay");
  // Three copies, collated, in reverse order, five pages: one copy of page 1.
  ASSERT_TRUE(Despool(Job(FormRecord(3, 0x0800), 5))) << info_.FailedStep;
  const std::string reg = ReadFile(HostPath("C:\\forms\\reg.bin"));
  EXPECT_EQ(reg.substr(0, 12), head);
  EXPECT_EQ(reg.substr(12, 14), "fakejc page 1\n");
  EXPECT_EQ(reg.find("fakejc page 2"), std::string::npos);
  EXPECT_EQ(ReadFile(HostPath("C:\\ports\\FILE.out")), "");  // nothing reached the printer
  std::vector<std::string> jc = Lines("C:\\fakejc.log");
  ASSERT_EQ(jc.size(), 3u);
  EXPECT_EQ(jc[0].rfind("start copies=1 ", 0), 0u) << jc[0];
  EXPECT_EQ(jc[1].rfind("page ", 0), 0u);
  EXPECT_EQ(jc[2], "end");
  std::vector<std::string> calls = Lines("C:\\form3\\calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "register doc=hook test form=7 zoom=100");
}

struct FailCase {
  const char* name;
  const char* settings;
  std::string file;  // the registration file's bytes; empty: none written
  const char* message;
  bool cancelled;
};

class FormJobFailures : public FormJobs, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FormJobFailures, ShowTheirMessageAndCancelAnOpenRegistration) {
  const FailCase& c = GetParam();
  Settings(c.settings);
  if (!c.file.empty()) WriteFile(HostPath("C:\\forms\\reg.bin"), c.file);
  EXPECT_FALSE(Despool(Job(FormRecord(1, 0), 1)));
  std::vector<std::string> messages = Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(std::string("\t") + c.message + "\t"), std::string::npos) << messages[0];
  std::vector<std::string> calls = Lines("C:\\form3\\calls.txt");
  const bool cancelled = !calls.empty() && calls.back().rfind("cancel form=7", 0) == 0;
  EXPECT_EQ(cancelled, c.cancelled);
  EXPECT_EQ(ReadFile(HostPath("C:\\ports\\FILE.out")), "");
  if (!c.file.empty()) {
    EXPECT_EQ(ReadFile(HostPath("C:\\forms\\reg.bin")), c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormJobFailures,
    ::testing::Values(FailCase{"Refused", "refuse=1\n", "", "508", true},
                      FailCase{"NoFile", "register=C:\\forms\\none.bin\n", "", "505", true},
                      FailCase{"ShortHeader", "register=C:\\forms\\reg.bin\n", std::string("\x04\0", 2), "505", true},
                      // An offset past the file's end would have the job grow the file
                      // to as much as 4 GB first.
                      FailCase{"OffsetPastTheEnd", "register=C:\\forms\\reg.bin\n",
                               std::string("\x00\x00\x00\xB0" "FORMHEAD", 12), "505", true}),
    [](const auto& info) { return std::string(info.param.name); });

class FormJobsWithoutModule : public FormJobs {
 protected:
  void SetUp() override {
    dropKeys_ = {"Form3Module"};
    FormJobs::SetUp();
  }
};

TEST_F(FormJobsWithoutModule, FailWithTheModuleMessage) {
  EXPECT_FALSE(Despool(Job(FormRecord(1, 0), 1)));
  std::vector<std::string> messages = Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\t505\t"), std::string::npos) << messages[0];
}

}  // namespace
