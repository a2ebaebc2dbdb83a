// Command-line splitting, starting programs (argument vectors, program search,
// exit codes, waiting, termination), Sleep scaling and time conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"

namespace {

// This test program doubles as the started program: "<self> --kl-child <mode> ..."
// runs one of the modes below before any test starts.
//   dump <host file> args...  writes KL_ROOT, the host cwd and argv, NUL-separated
//   exit <n>                  exits with n
//   sleep <ms>                sleeps, then exits with 0
struct ChildMode {
  // Runs during static initialization, where no argc or argv is at hand, so it reads the arguments
  // back from /proc/self/cmdline. Each mode leaves with _exit, so main and the tests never run in
  // a child.
  ChildMode() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    // Each argument ends in a NUL, so an empty one shows as two NULs in a row and is kept as an
    // empty string. The "" argument of the splitting test depends on that.
    for (size_t i = 0; i < all.size();) {
      size_t j = all.find('\0', i);
      if (j == std::string::npos) j = all.size();
      argv.push_back(all.substr(i, j - i));
      i = j + 1;
    }
    if (argv.size() < 3 || argv[1] != "--kl-child") return;
    if (argv[2] == "dump" && argv.size() >= 4) {
      std::ofstream out(argv[3], std::ios::binary);
      const char* root = std::getenv("KL_ROOT");
      char cwd[4096] = {};
      if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
      // The root and the directory come first, so argv[i] is field i + 2 of the dump. An unset
      // KL_ROOT still writes an empty field, which keeps the positions fixed.
      out << (root ? root : "") << '\0' << cwd << '\0';
      for (const std::string& a : argv) out << a << '\0';
      // _exit runs no destructors, so without this close the buffered output would be lost.
      out.close();
      _exit(0);
    }
    if (argv[2] == "exit" && argv.size() >= 4) _exit(std::atoi(argv[3].c_str()));
    if (argv[2] == "sleep" && argv.size() >= 4) {
      usleep(static_cast<useconds_t>(std::atoi(argv[3].c_str())) * 1000);
      _exit(0);
    }
    // An unknown mode or a missing argument ends here, with a code that none of the tests expects.
    _exit(99);
  }
} childMode;

// Returns copies, since the pointers in argv lead into the local storage. A refused line (-1)
// fails the check and gives an empty vector.
std::vector<std::string> Split(const char* line) {
  char* argv[32];
  char storage[1024];
  int n = KLTestSplitCommandLine(line, argv, 32, storage, sizeof storage);
  EXPECT_GE(n, 0) << line;
  return std::vector<std::string>(argv, argv + (n > 0 ? n : 0));
}

}  // namespace

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Three backslashes before a quote are 2*1+1: one backslash and a literal quote, so the argument
  // is a\"b. Four are 2*2: two backslashes, and the quote opens, which keeps the blank of "b c" in
  // the argument. In a"b"" c d the doubled quote is literal and the quoting stays open, so the
  // rest of the line is one argument.
  const Case cases[] = {
      {"prog", {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"prog \"abc\" d e", {"prog", "abc", "d", "e"}},
      {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
      {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
      {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
      {"prog a\"b\"\" c d", {"prog", "ab\" c d"}},
      {"prog \"\" x \"\"", {"prog", "", "x", ""}},
      {"prog C:\\dir\\ \"C:\\dir\\\\\"", {"prog", "C:\\dir\\", "C:\\dir\\"}},
      {"prog trail   ", {"prog", "trail"}},
      // The program name: quotes group blanks, backslashes are plain.
      {"\"C:\\Program Files\\my app.exe\" -x", {"C:\\Program Files\\my app.exe", "-x"}},
      {"\"C:\\a b\\\"c d", {"C:\\a b\\c", "d"}},
      {"C:\\x\\msg.exe CORVINA NULL 505 0 KL.DAT", {"C:\\x\\msg.exe", "CORVINA", "NULL", "505", "0", "KL.DAT"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << c.line;
}

TEST(CommandLine, RefusesWhatDoesNotFit) {
  char* argv[2];
  char storage[8];
  // Three arguments against room for two: refused before anything is stored.
  EXPECT_EQ(KLTestSplitCommandLine("p a b", argv, 2, storage, sizeof storage), -1);
  // Here the bytes run out: "p" takes 2 of the 8 with its NUL, and the second argument needs 9
  // where 6 are left.
  EXPECT_EQ(KLTestSplitCommandLine("p abcdefgh", argv, 2, storage, sizeof storage), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(KLTestSplitCommandLine("p ab", argv, 2, storage, sizeof storage), 2);
}

class Process : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    char self[4096];
    // readlink adds no terminator, so one byte is held back for the NUL set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    char win[4096];
    ASSERT_TRUE(KLMapPathToWindows(self, win, sizeof win));
    self_ = win;
  }

  // Starts "<self> --kl-child <rest>" and returns its process information.
  PROCESS_INFORMATION Start(const std::string& rest, const char* curDir = nullptr) {
    // The quotes keep a path with blanks together as argv[0]; they also keep Spawn from trying
    // longer prefixes of the line.
    std::string line = "\"" + self_ + "\" --kl-child " + rest;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                               curDir, &si, &pi))
        << line << " error " << GetLastError();
    return pi;
  }

  // Waits at most 20 seconds, so a hanging child fails the test instead of blocking it. Both
  // handles are closed here, so pi must not be used afterwards.
  static DWORD Finish(PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // No exit status (0 to 255) can equal this start value, so a code that was not filled in shows
    // up.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  // The NUL-separated fields a "dump" child wrote.
  static std::vector<std::string> Fields(const std::string& file) {
    std::string all = ReadFile(file);
    std::vector<std::string> out;
    for (size_t i = 0; i < all.size();) {
      size_t j = all.find('\0', i);
      // A last field without its NUL is dropped, so a dump that is still being written never
      // yields half an argument.
      if (j == std::string::npos) break;
      out.push_back(all.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }

  // Windows form of this program's own path, set in SetUp and used as the program to start.
  std::string self_;
};

TEST_F(Process, PassesTheSplitArgumentsWithoutAShell) {
  std::string out = root_ + "/argv.bin";
  PROCESS_INFORMATION pi = Start("dump " + out + " \"two words\" a\\\\\\\"b \"\" $HOME;x `id` *");
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(Finish(pi), 0u);
  std::vector<std::string> f = Fields(out);
  // Two leading fields plus ten arguments, the program name included.
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(f[0], root_);  // the child's layer sees the same root
  // argv[0] stays as written in the command line; the resolved host path serves only to find the
  // file.
  EXPECT_EQ(f[2], self_);
  std::vector<std::string> args(f.begin() + 3, f.end());
  EXPECT_EQ(args,
            (std::vector<std::string>{"--kl-child", "dump", out, "two words", "a\\\"b", "", "$HOME;x", "`id`", "*"}));
}

TEST_F(Process, StartsInTheCurrentDirectoryGiven) {
  std::filesystem::create_directories(root_ + "/c/Work Dir");
  std::string out = root_ + "/cwd.bin";
  // The case differs from the folder on disk on purpose: the child must report the real name.
  PROCESS_INFORMATION pi = Start("dump " + out, "C:\\work dir");
  EXPECT_EQ(Finish(pi), 0u);
  std::vector<std::string> f = Fields(out);
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[1], root_ + "/c/Work Dir");
}

TEST_F(Process, ExitCodesWaitingAndTermination) {
  PROCESS_INFORMATION pi = Start("exit 7");
  EXPECT_EQ(Finish(pi), 7u);

  pi = Start("sleep 20000");
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 42));
  // The thread handle shares its state with the process handle, so it is signalled when the
  // program ends. This wait also collects the status, which is why the second TerminateProcess is
  // refused.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The child died from SIGKILL; the code comes from the value TerminateProcess stored before
  // sending it.
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Process, FindsProgramsTheWindowsWay) {
  struct Case {
    const char* app;
    const char* line;
    DWORD error;  // 0: starts and exits with 0
  };
  // A bare name is found in the system directory; ".exe" names find ELF files
  // without extension.
  ASSERT_EQ(symlink("/bin/true", (root_ + "/c/WINNT/system32/KLTrue").c_str()), 0);
  std::filesystem::create_directories(root_ + "/c/Program Files/KL Tools");
  ASSERT_EQ(symlink("/bin/true", (root_ + "/c/Program Files/KL Tools/klmsg").c_str()), 0);
  // For the klmsg line, "C:\Program" fails first, then "C:\Program Files\KL", and the prefix
  // ending in klmsg.exe is found as klmsg. When no prefix fits, the error of the first try is
  // reported. A missing folder gives ERROR_PATH_NOT_FOUND, a missing file in an existing folder
  // ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {nullptr, "Z:\\bin\\true", 0},
      {nullptr, "Z:\\bin\\true.exe --ignored", 0},
      {nullptr, "kltrue.exe", 0},
      {nullptr, "kltrue", 0},
      {nullptr, "\"C:\\WINNT\\system32\\kltrue.exe\" x", 0},
      {"C:\\WINNT\\System32\\KLTRUE.EXE", "anything at all", 0},
      // An unquoted path with blanks is found by its longer prefixes.
      {nullptr, "C:\\Program Files\\KL Tools\\klmsg.exe CORVINA NULL 505 0 KL.DAT", 0},
      {nullptr, "C:\\Program Files\\KL Tools\\none.exe CORVINA", ERROR_FILE_NOT_FOUND},
      {nullptr, "nosuchprogram.exe", ERROR_FILE_NOT_FOUND},
      {nullptr, "C:\\no\\such\\dir\\prog.exe", ERROR_PATH_NOT_FOUND},
      {nullptr, "C:\\WINNT\\nosuch.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(c.app, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (c.error == 0) {
      ASSERT_TRUE(ok) << c.line << " error " << GetLastError();
      EXPECT_EQ(Finish(pi), 0u) << c.line;
    } else {
      EXPECT_FALSE(ok) << c.line;
      EXPECT_EQ(GetLastError(), c.error) << c.line;
    }
  }
  // A file that is not a program.
  WriteFile(root_ + "/c/notaprog.exe", "MZ not an ELF file");
  // The execute permission lets the start get as far as the file's format; without it the failure
  // would be one of access.
  chmod((root_ + "/c/notaprog.exe").c_str(), 0755);
  EXPECT_EQ(WinExec("C:\\notaprog.exe", SW_SHOW), static_cast<UINT>(ERROR_BAD_FORMAT));
}

TEST_F(Process, WinExecStartsWithoutWaiting) {
  std::string out = root_ + "/winexec.bin";
  std::string line = "\"" + self_ + "\" --kl-child dump " + out + " CORVINA NULL 505 0 KL.DAT";
  EXPECT_GT(WinExec(line.c_str(), SW_SHOWNORMAL), 31u);
  // WinExec closes its handles, so the only sign of completion is the file: look every 5 ms, for
  // about 10 seconds at least, until all 11 fields (2 + 9 arguments) are there.
  for (int i = 0; i < 2000 && Fields(out).size() < 11; ++i) usleep(5000);
  std::vector<std::string> f = Fields(out);
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[6], "CORVINA");
  EXPECT_EQ(f[10], "KL.DAT");
  EXPECT_EQ(WinExec("C:\\missing.exe", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WinExec("C:\\missing\\dir\\x.exe", SW_SHOW), static_cast<UINT>(ERROR_PATH_NOT_FOUND));
}

// At namespace scope so that the recorder, a lambda without captures, can reach it.
std::vector<std::string> gRecorded;

TEST_F(Process, WinExecHandsTheLineToARecorderInsteadOfStarting) {
  const std::string line = "\"" + self_ + "\" --kl-child dump " + root_ + "/winexec.bin CORVINA";
  gRecorded.clear();
  KLTestSetExecRecorder([](LPCSTR cmd) { gRecorded.emplace_back(cmd); });
  EXPECT_EQ(WinExec(line.c_str(), SW_SHOWNORMAL), 33u);
  // The program is looked up before the recorder is called, so these two failures must leave no
  // entry in gRecorded.
  EXPECT_EQ(WinExec("C:\\missing.exe a", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WinExec("C:\\missing\\dir\\x.exe", SW_SHOW), static_cast<UINT>(ERROR_PATH_NOT_FOUND));
  // The recorder holds for the whole process; left in place, it would keep later WinExec calls
  // from starting anything.
  KLTestSetExecRecorder(nullptr);
  EXPECT_EQ(gRecorded, std::vector<std::string>{line});
}

TEST_F(Process, HandlesStandardStreamsWhenInherited) {
  HANDLE out = CreateFileA("C:\\child.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // Spawn passes the handles on only when this flag is set and inheritance is TRUE. Input and
  // error stay null here and keep the test's own streams.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  PROCESS_INFORMATION pi{};
  char line[] = "Z:\\bin\\echo hello \"big world\"";
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(Finish(pi), 0u);
  CloseHandle(out);
  EXPECT_EQ(ReadFile(root_ + "/c/child.txt"), "hello big world\n");
}

TEST(Ids, CurrentProcessAndThread) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_NE(GetCurrentThreadId(), 0u);
  DWORD code = 0;
  // The pseudo-handle is answered before any handle look-up, as a running program.
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
}

TEST(SleepScale, ScalesAndCountsSkippedTime) {
  using Clock = std::chrono::steady_clock;
  KLTestSetSleepScale(0);
  DWORD before = GetTickCount();
  auto t0 = Clock::now();
  Sleep(100000);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  // The unsigned difference stays right even if the tick count wraps in between.
  EXPECT_GE(GetTickCount() - before, 100000u);  // the skipped time counts as passed

  KLTestSetSleepScale(0.5);
  t0 = Clock::now();
  Sleep(40);
  // Half of 40 ms. Only a lower bound is checked, as a busy machine may sleep longer.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(20));

  KLTestSetSleepScale(1);
  t0 = Clock::now();
  Sleep(30);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
}

TEST(Time, ConversionsAgreeWithTheCalendar) {
  struct Case {
    // The third value is the day of the week, with Sunday as 0.
    SYSTEMTIME st;
    // Expected FILETIME: units of 100 ns since 1601, so Unix seconds are multiplied by 10000000
    // and moved by the value of the 1970 row.
    uint64_t ft;
  };
  // 1601-01-01 was a Monday, 1970-01-01 a Thursday, 2000-02-29 a Tuesday.
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, (951827696ull * 1000 + 789) * 10000 + 116444736000000000ull},
      {{2024, 3, 5, 1, 0, 0, 0, 0}, 1709251200ull * 10000000 + 116444736000000000ull},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ft);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // Comparing all bytes includes the day of the week, which the way back has to work out from
    // the date.
    EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear;
  }
  // 2001 is no leap year, so 29 February must be refused.
  SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The clock agrees with the host's.
  GetSystemTimeAsFileTime(&ft);
  uint64_t now = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  uint64_t host = static_cast<uint64_t>(time(nullptr)) * 10000000 + 116444736000000000ull;
  // Allows 5 seconds either way, as time() gives whole seconds. The smaller value is subtracted
  // from the larger because both are unsigned.
  EXPECT_LT(now > host ? now - host : host - now, 50000000ull);
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_GE(st.wYear, 2024);
}
