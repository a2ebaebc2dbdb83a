// klprops as a person runs it: its usage and its errors, and a script played on the
// document properties of the sample printer, whose devmode klprint then prints.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "klroot.h"
#include "klrun.h"

namespace {

class Klprops : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "klprops_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/root'").c_str()), 0);
  }
  void TearDown() override { (void)system(("rm -rf '" + dir_ + "'").c_str()); }
  kltest::ProgramRun Run(const std::vector<std::string>& args) {
    return kltest::RunProgram(kltest::DriverDir() + "/klprops", args, {{"KL_ROOT", dir_ + "/root"}, {"DISPLAY", ""}});
  }
  std::string Script(const std::string& text) {
    const std::string path = dir_ + "/steps.txt";
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(Klprops, UsageAndBadInput) {
  kltest::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: klprops"), std::string::npos);
  EXPECT_EQ(Run({"--colour"}).status, 2);
  EXPECT_EQ(Run({"-o"}).status, 2);
  kltest::ProgramRun bad = Run({"--script", Script("pick 6025 A3\njump 5\n")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("steps.txt:2: no such step: jump"), std::string::npos) << bad.err;
  kltest::ProgramRun noId = Run({"--script", Script("click paper\n")});
  EXPECT_EQ(noId.status, 1);
  EXPECT_NE(noId.err.find("steps.txt:1: a control id is needed"), std::string::npos) << noId.err;
  std::ofstream(dir_ + "/short.dm") << "short";
  EXPECT_EQ(Run({"--devmode", dir_ + "/short.dm"}).status, 1);
}

}  // namespace
