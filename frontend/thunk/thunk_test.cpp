// The thunk library through its 16-bit side: LaunchReplay writes the JobHeaderFile,
// asks for an output file on a FILE: port, starts the replay program of its own
// folder with an argument vector and waits for the PageList, watching the program;
// MapPageList and UnmapPageList. A fake replay program stands in for klcrerun.
#include <gtest/gtest.h>

#include <unistd.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kl/jobheader.h"
#include "klroot.h"
#include "klscript.h"

namespace {

constexpr const char* kHeader = "C:\\jobs\\~KLH7.TMP";

SEGPTR Seg(const char* s) { return static_cast<SEGPTR>(reinterpret_cast<ULONG_PTR>(s)); }

class ThunkLibrary : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    unsetenv("KL_FAKERERUN");
    namespace fs = std::filesystem;
    fs::create_directories(HostPath("C:\\drv"));
    fs::create_directories(HostPath("C:\\jobs"));
    fs::create_symlink(kltest::DriverDir() + "/klcthunk.so", HostPath("C:\\drv") + "/klcthunk.so");
    fs::create_symlink(KL_FAKERERUN_PATH, HostPath("C:\\drv") + "/klcrerun");
    WriteFile(HostPath(kHeader), "");
    KLTestSetSleepScale(0.001);
    ASSERT_TRUE(KLThunkConnect16(KLTHUNK_DATA16_NAME, KLTHUNK_DLL16, "C:\\drv\\klcthunk.so", &thunk_));
    launch_ = reinterpret_cast<KLLaunchReplayProc>(
        reinterpret_cast<void*>(KLThunkEntry16(&thunk_, KLTHUNK_LAUNCH_REPLAY)));
    map_ = reinterpret_cast<KLMapPageListProc>(reinterpret_cast<void*>(KLThunkEntry16(&thunk_, KLTHUNK_MAP_PAGELIST)));
    unmap_ = reinterpret_cast<KLUnmapPageListProc>(
        reinterpret_cast<void*>(KLThunkEntry16(&thunk_, KLTHUNK_UNMAP_PAGELIST)));
    ASSERT_TRUE(launch_ && map_ && unmap_);
  }
  void TearDown() override {
    KLThunkDisconnect16(&thunk_);
    KLTestSetSleepScale(1);
    unsetenv("KL_FAKERERUN");
    RootTest::TearDown();
  }
  WORD Launch(const char* port, const char* job = "7", const char* header = kHeader, const char* printer = "P",
              const char* document = "Doc") {
    return launch_(Seg(printer), Seg(document), Seg(port), Seg(job), Seg(header), 0x10000);
  }
  // The lines of a log under the root ("" when there is none).
  std::string Log(const char* winPath) {
    return std::filesystem::exists(HostPath(winPath)) ? ReadFile(HostPath(winPath)) : "";
  }
  // Writes over offset 0, which ends the fake program (the job id may not stand there
  // yet: the PageList is handed over as soon as it exists), and gives the handle back.
  void Release(WORD mapping) {
    auto* view = reinterpret_cast<volatile char*>(static_cast<ULONG_PTR>(map_(mapping)));
    ASSERT_NE(view, nullptr);
    view[0] = 'x';
    unmap_(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(view)), mapping);
  }
  KL_THUNK_DATA16 thunk_{};
  KLLaunchReplayProc launch_ = nullptr;
  KLMapPageListProc map_ = nullptr;
  KLUnmapPageListProc unmap_ = nullptr;
};

TEST_F(ThunkLibrary, WritesTheHeaderAndStartsTheReplayProgramOfItsFolder) {
  WORD mapping = Launch("LPT1:");
  ASSERT_NE(mapping, 0);
  std::string bytes = ReadFile(HostPath(kHeader));
  ASSERT_EQ(bytes.size(), 1044u);
  JobHeaderFile h;
  std::memcpy(&h, bytes.data(), sizeof h);
  EXPECT_STREQ(h.szPrinter, "P");
  EXPECT_STREQ(h.szDocument, "Doc");
  EXPECT_STREQ(h.szPort, "LPT1:");
  EXPECT_STREQ(h.szJobId, "7");
  EXPECT_EQ(h.dwFlags, 0x10000u);
  // One argument: the header's path; the program named by its full path.
  EXPECT_EQ(Log("C:\\fakererun.log"), std::string("2|C:\\drv\\klcrerun.exe|") + kHeader + "\n");
  Release(mapping);
}

// The Save As dialog as a person sees it: its title, the filter's two types, no
// read-only box; the name typed gets the default extension.
TEST_F(ThunkLibrary, FilePortAsksForTheOutputFile) {
  CreateDirectoryA("C:\\out", nullptr);
  std::vector<std::u16string> types;
  kltest::Script s;
  s.Step("the Save As dialog", [&](kltest::Script::Context& c) {
     WCHAR title[64] = {};
     GetWindowTextW(c.modal, title, 64);
     if (std::u16string(title) != u"Save As") return c.Fail("no Save As dialog");
     HWND combo = c.Control(cmb1);
     for (LRESULT i = 0; combo && i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
       WCHAR item[64] = {};
       SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
       types.push_back(item);
     }
     if (HWND ro = c.Control(chx1); ro && IsWindowVisible(ro)) return c.Fail("a read-only box is shown");
     return kltest::Script::Turn::Done;
   })
      .Type(edt1, u"C:\\out\\job")
      .Key(VK_RETURN);
  {
    kltest::Script::Play play(s);
    WORD mapping = Launch("file:");
    ASSERT_NE(mapping, 0);
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(types, (std::vector<std::u16string>{u"Printer Files(*.prn)", u"All Files(*.*)"}));
    JobHeaderFile h;
    std::memcpy(&h, ReadFile(HostPath(kHeader)).data(), sizeof h);
    EXPECT_STREQ(h.szPort, "C:\\out\\job.prn");
    Release(mapping);
  }
  // Cancelled: nothing is written or started.
  WriteFile(HostPath(kHeader), "");
  kltest::Script cancel;
  cancel.Click(IDCANCEL);
  kltest::Script::Play play(cancel);
  EXPECT_EQ(Launch("FILE"), 0);
  EXPECT_TRUE(cancel.Finished());
  EXPECT_EQ(ReadFile(HostPath(kHeader)), "");
  EXPECT_EQ(Log("C:\\fakererun.log").find('\n'), Log("C:\\fakererun.log").size() - 1) << "started once";
}

TEST_F(ThunkLibrary, RefusesWhatItCannotHandOverAndStartsNothing) {
  const std::string long260(260, 'a');
  const std::string longPath = std::string("C:\\jobs\\") + std::string(252, 'h');
  struct Case {
    const char* what;
    const char* port;
    const char* job;
    const char* header;
    const char* printer;
  } cases[] = {
      {"no port", nullptr, "7", kHeader, "P"},
      {"no job id", "LPT1:", nullptr, kHeader, "P"},
      {"no printer", "LPT1:", "7", kHeader, nullptr},
      {"a header that does not exist", "LPT1:", "7", "C:\\jobs\\none.tmp", "P"},
      {"a job id that is no plain token", "LPT1:", "..\\7", kHeader, "P"},
      {"an empty job id", "LPT1:", "", kHeader, "P"},
      {"a port of 260 characters", long260.c_str(), "7", kHeader, "P"},
      {"a printer of 260 characters", "LPT1:", "7", kHeader, long260.c_str()},
      {"a header path of 260 characters", "LPT1:", "7", longPath.c_str(), "P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_(Seg(c.printer), Seg("Doc"), Seg(c.port), Seg(c.job), Seg(c.header), 0), 0) << c.what;
  }
  EXPECT_EQ(Log("C:\\fakererun.log"), "");
  EXPECT_EQ(ReadFile(HostPath(kHeader)), "");
}

TEST_F(ThunkLibrary, ReplayProgramThatEndsEarlyEndsTheWaitAtOnce) {
  setenv("KL_FAKERERUN", "exit", 1);
  // On the real clock: the program's start takes real time, which a scaled clock
  // would count as many polls.
  KLTestSetSleepScale(1);
  const DWORD start = GetTickCount();
  EXPECT_EQ(Launch("LPT1:"), 0);
  EXPECT_LT(GetTickCount() - start, 10000u) << "a few polls, not 256 of 500 ms";
  EXPECT_NE(Log("C:\\fakererun.log"), "");
}

TEST_F(ThunkLibrary, ReplayProgramThatNeverMakesItsPageListIsGivenUpAfter256Polls) {
  setenv("KL_FAKERERUN", "hang", 1);
  const DWORD start = GetTickCount();
  EXPECT_EQ(Launch("LPT1:"), 0);
  EXPECT_GE(GetTickCount() - start, 255u * 500u);
}

}  // namespace
