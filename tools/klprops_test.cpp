// klprops as a person runs it: its usage and its errors, a script played on the
// document properties of the sample printer, and the sheet on a real X display
// (a private Xvfb server) where xdotool clicks OK.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klroot.h"
#include "klrun.h"

namespace {

int Wait(pid_t p) {
  int status = -1;
  if (p > 0) waitpid(p, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// A script turns to the Layout tab and checks page merge; OK writes the devmode.
TEST_F(Klprops, ScriptTurnsTabsAndOkWritesTheDevmode) {
  const std::string dm = dir_ + "/job.dm";
  kltest::ProgramRun r =
      Run({"--script", Script("pick 6025 A3\ntab 1\ncheck 6138\npng layout\nclick OK\n"), "--png", dir_, "-o", dm});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st{};
  EXPECT_EQ(stat(dm.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 686);
  EXPECT_EQ(stat((dir_ + "/layout.png").c_str(), &st), 0);
  EXPECT_NE(Run({"--script", Script("tab x\n")}).err.find("a tab number is needed"), std::string::npos);
}

// A private Xvfb server on a free display number; pid -1 when none could start.
struct Xvfb {
  std::string display;
  pid_t pid = -1;
  Xvfb() {
    for (int n = 190 + getpid() % 100, tries = 0; tries < 20 && pid < 0; ++n, ++tries) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(sock.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
        continue;
      display = ":" + std::to_string(n);
      pid = kltest::SpawnQuiet({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
      // The server is up once its socket is there (an outside process: waited for, briefly).
      for (int i = 0; i < 200 && pid > 0 && access(sock.c_str(), F_OK) != 0; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (pid > 0 && access(sock.c_str(), F_OK) != 0) {
        kill(pid, SIGTERM);
        Wait(pid);
        pid = -1;
      }
    }
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      Wait(pid);
    }
  }
};

// klprops with the arguments on the display while the person, xdotool, finds the
// sheet's window by its title and clicks OK where the sheet has it (bottom right,
// beside Cancel and Help); the window is closed after ten seconds whatever
// happens, so the test cannot hang. The exit of xdotool's click.
int ClickOkOnTheSheet(const Xvfb& x, const std::string& root, const std::vector<std::string>& args,
                      kltest::ProgramRun* r) {
  std::thread run([&] {
    *r = kltest::RunProgram(kltest::DriverDir() + "/klprops", args, {{"KL_ROOT", root}, {"DISPLAY", x.display}});
  });
  setenv("DISPLAY", x.display.c_str(), 1);
  const int clicked = Wait(kltest::SpawnQuiet({"timeout", "10", "xdotool", "search", "--sync", "--name",
                                  "KOLVA KL-C560 Properties", "mousemove", "--window", "%1", "257", "521",
                                  "click", "1"}));
  if (clicked != 0) Wait(kltest::SpawnQuiet({"xdotool", "search", "--name", "KOLVA KL-C560 Properties", "key", "Escape"}));
  run.join();
  unsetenv("DISPLAY");
  return clicked;
}

bool XTools() { return Wait(kltest::SpawnQuiet({"sh", "-c", "command -v Xvfb && command -v xdotool"})) == 0; }

// On a real X display the sheet is an X window named by its title; xdotool's click
// on its OK button closes it as OK and the devmode is written.
TEST_F(Klprops, OnAnXDisplayAClickOnOkWritesTheDevmode) {
  if (!XTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Xvfb x;
  if (x.pid < 0) GTEST_SKIP() << "Xvfb did not start";
  const std::string dm = dir_ + "/job.dm";
  kltest::ProgramRun r;
  EXPECT_EQ(ClickOkOnTheSheet(x, dir_ + "/root", {"-o", dm}, &r), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the devmode is in"), std::string::npos) << r.out;
  struct stat st{};
  EXPECT_EQ(stat(dm.c_str(), &st), 0);
}

// The printer properties on the display: OK clicked there writes the printer's
// device property block.
TEST_F(Klprops, OnAnXDisplayTheOkOfThePrinterPropertiesWritesTheBlock) {
  if (!XTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Xvfb x;
  if (x.pid < 0) GTEST_SKIP() << "Xvfb did not start";
  const std::string dp = dir_ + "/printer.dp";
  kltest::ProgramRun r;
  EXPECT_EQ(ClickOkOnTheSheet(x, dir_ + "/root", {"--printer", "-o", dp}, &r), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the device property is in"), std::string::npos) << r.out;
  struct stat st{};
  EXPECT_EQ(stat(dp.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 747);
}

// The printer properties played by a script: the three-cassette feeder fitted and
// A3 loaded in cassette 3; OK writes the block, and klprint on a printer so equipped
// feeds an A3 job from cassette 3. Cancel writes nothing; a devmode does not go with
// --printer.
TEST_F(Klprops, PrinterScriptKeepsTheBlockThatKlprintPrintsWith) {
  const std::string dp = dir_ + "/printer.dp";
  const std::string steps =
      "tab 1\nclick 6185\npick 6044 Paper feeder PF-560 (3 cassettes)\nclick OK\n"
      "tab 0\npick 6282 Cassette 3\\tA4\npick 6280 A3\npng printer\n";
  kltest::ProgramRun cancelled =
      Run({"--printer", "--script", Script(steps + "click Cancel\n"), "--png", dir_, "-o", dp});
  ASSERT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_NE(cancelled.out.find("cancelled; nothing written"), std::string::npos) << cancelled.out;
  struct stat st{};
  EXPECT_NE(stat(dp.c_str(), &st), 0);
  kltest::ProgramRun r = Run({"--printer", "--script", Script(steps + "click OK\n"), "--png", dir_, "-o", dp});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the device property is in"), std::string::npos) << r.out;
  ASSERT_EQ(stat(dp.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 747);
  EXPECT_EQ(stat((dir_ + "/printer.png").c_str(), &st), 0);

  const std::string prn = dir_ + "/a3.prn";
  kltest::ProgramRun job = kltest::RunProgram(kltest::DriverDir() + "/klprint",
                                              {"--printer-data", "KLDeviceProperty=" + dp, "--set", "paper=A3", "-o", prn},
                                              {{"KL_ROOT", dir_ + "/root"}});
  ASSERT_EQ(job.status, 0) << job.err;
  std::ifstream in(prn, std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(stream.find(" PU=TRAY3 PS=A3"), std::string::npos);

  EXPECT_EQ(Run({"--printer", "--devmode", dp}).status, 2);
}

}  // namespace
