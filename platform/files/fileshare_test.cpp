// Share modes: the Windows compatibility rules within one process, across
// processes (a child holding the file), after a holder dies, and for deletion.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <windows.h>

#include "klroot.h"

namespace {

constexpr DWORD R = FILE_SHARE_READ, W = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;
constexpr DWORD GR = GENERIC_READ, GW = GENERIC_WRITE;
constexpr char kFile[] = "C:\\TEMP\\shared.bin";

class FileShare : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    WriteFile(HostPath(kFile), "payload");
  }
  static HANDLE Open(DWORD access, DWORD share) {
    return CreateFileA(kFile, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

struct ShareCase {
  DWORD access1, share1, access2, share2;
  bool secondOpens;
};

TEST_F(FileShare, CompatibilityTableWithinOneProcess) {
  const ShareCase cases[] = {
      {GR, 0, GR, R | W | D, false},          // no sharing blocks every other open
      {GR, 0, GW, R | W | D, false},
      {GR, R, GR, R, true},                   // readers sharing reading
      {GR, R, GW, R | W, false},              // a reader sharing only reading blocks a writer
      {GR, R | W, GW, R | W, true},
      {GR, R | W, GR, W, false},              // the second would deny reading the first holds
      {GW, R, GR, W, true},                   // each shares what the other holds
      {GW, R, GR, R, false},                  // the second denies the first's writing
      {GW, R | W, GW, R | W, true},
      {GR | GW, R | W, GR | GW, R | W, true},
      {0, 0, GR | GW, 0, true},               // opens without access take no part
      {GR | GW, 0, 0, 0, true},
      {DELETE, R | W | D, GR, R | W, false},  // delete access needs the others to share delete
      {GR, R | W, DELETE, R | W | D, false},
      {GR, R | W | D, DELETE, R | W | D, true},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "first " << c.access1 << "/" << c.share1 << " second "
                                    << c.access2 << "/" << c.share2);
    HANDLE first = Open(c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(c.access2, c.share2);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    // Closing releases everything: an exclusive open works again.
    HANDLE again = Open(GR | GW, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST_F(FileShare, BlockedCreateAlwaysDoesNotTruncate) {
  HANDLE holder = Open(GR, R);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(kFile, GW, R | W, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadFile(HostPath(kFile)), "payload");
  CloseHandle(holder);
}

TEST_F(FileShare, DeleteNeedsEveryOpenToShareDelete) {
  HANDLE h = Open(GR, R | W);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(kFile));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileA(kFile, "C:\\TEMP\\moved.bin"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  h = Open(GR, R | W | D);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileA(kFile));
  EXPECT_FALSE(std::filesystem::exists(HostPath(kFile)));
  CloseHandle(h);
}

// A child process that opens the file, reports the result through a pipe and
// holds the file until told to go (or until it is killed).
class Holder {
 public:
  Holder(DWORD access, DWORD share) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      HANDLE h = CreateFileA(kFile, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      char ok = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
      if (write(up[1], &ok, 1) != 1) _exit(2);
      char go;
      if (read(down[0], &go, 1) < 0) _exit(3);  // returns at "go" or when the parent's end closes
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    toChild_ = down[1];
    char ok = 0;
    EXPECT_EQ(read(up[0], &ok, 1), 1);
    close(up[0]);
    opened_ = ok == 'y';
  }
  ~Holder() { Release(); }
  bool opened() const { return opened_; }
  void Release() {
    if (pid_ <= 0) return;
    char go = 'g';
    EXPECT_EQ(write(toChild_, &go, 1), 1);
    Wait();
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  void Wait() {
    close(toChild_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool opened_ = false;
};

TEST_F(FileShare, ReaderInAnotherProcessBlocksWriters) {
  Holder child(GR, R);
  ASSERT_TRUE(child.opened());
  EXPECT_EQ(Open(GW, R | W), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE reader = Open(GR, R | W);  // compatible: reading is shared both ways
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  child.Release();
  HANDLE writer = Open(GW, 0);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST_F(FileShare, OpensOfThisProcessBlockAChild) {
  HANDLE mine = Open(GR | GW, 0);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  Holder child(GR, R | W | D);
  EXPECT_FALSE(child.opened());
  child.Release();
  CloseHandle(mine);
  Holder later(GR, R | W | D);
  EXPECT_TRUE(later.opened());
}

TEST_F(FileShare, DeadHolderReleasesItsOpens) {
  Holder child(GR | GW, 0);
  ASSERT_TRUE(child.opened());
  EXPECT_EQ(Open(GR, R | W | D), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileA(kFile));
  child.Kill();  // no CloseHandle ever runs in the child
  HANDLE h = Open(GR | GW, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA(kFile));
}

// Increments the 4-byte counter in the file `times` times, each under an exclusive
// open, retrying while the other process holds it. False on any other failure.
bool IncrementExclusively(int times) {
  for (int done = 0; done < times;) {
    HANDLE h = CreateFileA(kFile, GR | GW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
      continue;
    }
    DWORD value = 0, n;
    bool ok = ::ReadFile(h, &value, 4, &n, nullptr) && n == 4;
    usleep(100);  // widens the window in which an overlapping open would lose an increment
    ++value;
    ok = ok && SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && ::WriteFile(h, &value, 4, &n, nullptr);
    CloseHandle(h);
    if (!ok) return false;
    ++done;
  }
  return true;
}

TEST_F(FileShare, ExclusiveOpensRacingFromTwoProcessesNeverOverlap) {
  constexpr int kTimes = 150;
  WriteFile(HostPath(kFile), std::string(4, '\0'));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    _exit(IncrementExclusively(kTimes) ? 0 : 1);
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  EXPECT_TRUE(IncrementExclusively(kTimes));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string bytes = ReadFile(HostPath(kFile));
  ASSERT_EQ(bytes.size(), 4u);
  DWORD value;
  std::memcpy(&value, bytes.data(), 4);
  EXPECT_EQ(value, 2u * kTimes);  // no increment was lost to an overlapping open
}

}  // namespace
