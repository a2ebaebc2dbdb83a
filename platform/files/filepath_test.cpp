// Directories and names: fixed folders, the buffer-size protocol (never a byte
// past the given size), full path names, the current directory, and unique
// temporary names within and across processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

// Drives the path calls through the public Windows API and checks their effects on the host
// through HostPath and root_. Tests that depend on the current directory set it first, except one
// that expects to start at "C:\". CheckBufferProtocol is the shared probe for calls that fill a
// sized buffer. The last test forks a child and uses two pipes, one to start it and one to collect
// its names, so that both processes draw temporary names at the same time.
class FilePath : public kltest::RootTest {};

// Calls fill with a buffer of every size around the answer's length, in a larger
// block of guard bytes, and checks the result and what was written.
void CheckBufferProtocol(const std::string& expected, const std::function<DWORD(DWORD, char*)>& fill) {
  const DWORD len = static_cast<DWORD>(expected.size());
  // The sizes straddle the limit: len is one short because of the terminator, and len + 1 is the
  // first that fits. expected must not be empty, or len - 1 would wrap, and len + 10 must stay
  // within block.
  for (DWORD size : {DWORD{0}, DWORD{1}, len - 1, len, len + 1, len + 10}) {
    SCOPED_TRACE(testing::Message() << "buffer of " << size << " for " << expected);
    char block[400];
    std::memset(block, '#', sizeof block);
    DWORD r = fill(size, block);
    if (size > len) {
      EXPECT_EQ(r, len);
      EXPECT_STREQ(block, expected.c_str());
    } else {
      EXPECT_EQ(r, len + 1);  // the size needed, terminator included
    }
    // Bytes from size onward lie outside the buffer the call was told about, so the guard
    // character must survive there.
    for (size_t i = size; i < sizeof block; ++i) {
      if (size > len && i == len) continue;
      ASSERT_EQ(block[i], '#') << "byte " << i << " written";
    }
  }
}

TEST_F(FilePath, FixedFoldersAndTheBufferProtocol) {
  // Gives the current-directory check a known answer and makes "..\x.ini" below resolve to
  // "C:\WINNT\x.ini".
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINNT\\system32"));
  CheckBufferProtocol("C:\\WINNT\\system32", [](DWORD n, char* b) { return GetSystemDirectoryA(b, n); });
  CheckBufferProtocol("C:\\WINNT", [](DWORD n, char* b) { return GetWindowsDirectoryA(b, n); });
  CheckBufferProtocol("C:\\TEMP\\", [](DWORD n, char* b) { return GetTempPathA(n, b); });
  CheckBufferProtocol("C:\\WINNT\\system32", [](DWORD n, char* b) { return GetCurrentDirectoryA(n, b); });
  CheckBufferProtocol("C:\\WINNT\\x.ini",
                      [](DWORD n, char* b) { return GetFullPathNameA("..\\x.ini", n, b, nullptr); });
  EXPECT_EQ(GetTempPathA(0, nullptr), 9u);
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(wide, MAX_PATH), 17u);
  EXPECT_EQ(std::u16string(wide), u"C:\\WINNT\\system32");
  // Three units cannot hold the 8 characters, so the result is the size needed: 8 plus the
  // terminator.
  EXPECT_EQ(GetTempPathW(3, wide), 9u);
}

TEST_F(FilePath, FixedFoldersExistOnTheHost) {
  char buf[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(buf, MAX_PATH), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(buf)));
  std::filesystem::remove_all(root_ + "/c/TEMP");
  // The folder was just removed, so the directory check below passes only if this call makes it
  // again.
  ASSERT_EQ(GetTempPathA(MAX_PATH, buf), 8u);
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(buf)));
}

TEST_F(FilePath, FullPathNames) {
  // The lower-case drive letter shows where a result's prefix came from: "C:foo" takes "c:" from
  // the current directory, while "C:/a//b/" keeps its own "C:".
  ASSERT_TRUE(SetCurrentDirectoryA("c:\\winnt"));
  struct {
    const char* name;
    const char* full;
    const char* filePart;  // nullptr: none
  } cases[] = {
      {"a.txt", "c:\\winnt\\a.txt", "a.txt"},
      {"..\\x\\.\\y", "c:\\x\\y", "y"},
      {"\\TEMP\\", "c:\\TEMP\\", nullptr},
      {"C:/a//b/", "C:\\a\\b\\", nullptr},
      {"D:foo", "D:\\foo", "foo"},
      {"C:foo", "c:\\winnt\\foo", "foo"},
      {"C:\\..\\..\\z", "C:\\z", "z"},
      {"name. ", "c:\\winnt\\name", "name"},
      {".", "c:\\winnt", "winnt"},
      {"C:", "c:\\winnt", "winnt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[MAX_PATH];
    char junk = 0;
    char* part = &junk;  // the call must overwrite it
    DWORD r = GetFullPathNameA(c.name, MAX_PATH, buf, &part);
    EXPECT_EQ(r, std::strlen(c.full));
    EXPECT_STREQ(buf, c.full);
    if (c.filePart) {
      ASSERT_TRUE(part >= buf && part < buf + r);
      EXPECT_STREQ(part, c.filePart);
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
  // A valid name with a null buffer would return the size needed, so 0 here can only mean the
  // empty name was refused.
  EXPECT_EQ(GetFullPathNameA("", MAX_PATH, nullptr, nullptr), 0u);
  WCHAR wide[MAX_PATH];
  WCHAR* wpart = nullptr;
  EXPECT_EQ(GetFullPathNameW(u"q.txt", MAX_PATH, wide, &wpart), 14u);
  EXPECT_EQ(std::u16string(wide), u"c:\\winnt\\q.txt");
  EXPECT_EQ(std::u16string(wpart), u"q.txt");
}

TEST_F(FilePath, CurrentDirectoryGovernsRelativeNames) {
  char buf[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectoryA(MAX_PATH, buf), 3u);
  EXPECT_STREQ(buf, "C:\\");
  ASSERT_TRUE(SetCurrentDirectoryA("WINNT"));
  // The folder is found despite the different case, and the caller's spelling comes back without
  // the trailing backslash.
  ASSERT_TRUE(SetCurrentDirectoryA("SYSTEM32\\"));
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "C:\\WINNT\\SYSTEM32");
  HANDLE h = CreateFileA("rel.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/c/WINNT/system32/rel.txt"));
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "C:\\WINNT");
  ASSERT_TRUE(SetCurrentDirectoryA("c:"));  // the drive's own current directory
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "C:\\WINNT");

  EXPECT_FALSE(SetCurrentDirectoryA("C:\\none"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the parent folder is missing too, which gives a different error from the missing last
  // part above.
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\none\\deeper"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // rel.txt was created above, so the path exists but is not a directory.
  EXPECT_FALSE(SetCurrentDirectoryA("system32\\rel.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "C:\\WINNT");  // failures leave it alone
}

TEST_F(FilePath, TempFileNamesWithAGivenNumber) {
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA("C:\\TEMP", "KLRX", 0x1234, name), 0x1234u);
  EXPECT_STREQ(name, "C:\\TEMP\\KLR1234.TMP");
  EXPECT_FALSE(std::filesystem::exists(HostPath(name)));  // a name only
  // The folder's own trailing backslash must not be doubled, and the returned number stays whole.
  EXPECT_EQ(GetTempFileNameA("C:\\TEMP\\", "", 0x1ABCD, name), 0x1ABCDu);
  EXPECT_STREQ(name, "C:\\TEMP\\ABCD.TMP");  // the low 16 bits
  // The wide form cuts the prefix after three characters, not three bytes.
  WCHAR wide[MAX_PATH];
  // The first letter takes two bytes in UTF-8, so a cut after three bytes would lose the C.
  EXPECT_EQ(GetTempFileNameW(u"C:\\TEMP", u"\u00C4BCD", 0x12, wide), 0x12u);
  EXPECT_EQ(std::u16string(wide), u"C:\\TEMP\\\u00C4BC0012.TMP");
  // A folder name too long for MAX_PATH with the file name is refused.
  std::string longDir = "C:\\" + std::string(250, 'd');
  std::memset(name, '#', sizeof name);
  // The folder is 253 characters; a backslash, the prefix and "0001.TMP" bring the name to 265,
  // over the limit even with a given number.
  EXPECT_EQ(GetTempFileNameA(longDir.c_str(), "KLR", 1, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
}

TEST_F(FilePath, TempFileNamesAreCreatedAndUnique) {
  // "C:\TEMP\KLS" + four upper-case hex digits + ".TMP".
  auto wellFormed = [](const std::string& n) {
    // 11 characters of folder and prefix, 4 digits and 4 of extension make 19. The first character
    // from 11 on that is not an upper-case hex digit must be the dot at 15.
    return n.size() == 19 && n.compare(0, 11, "C:\\TEMP\\KLS") == 0 && n.compare(15, 4, ".TMP") == 0 &&
           n.find_first_not_of("0123456789ABCDEF", 11) == 15;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    char name[MAX_PATH];
    UINT n = GetTempFileNameA("C:\\TEMP", "KLS", 0, name);
    ASSERT_NE(n, 0u);
    ASSERT_TRUE(wellFormed(name)) << name;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", n);
    EXPECT_NE(std::strstr(name, hex), nullptr);
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(std::filesystem::file_size(HostPath(name)), 0u);
  }
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA("C:\\nofolder", "KLS", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(FilePath, TempFileNamesFromTwoProcessesAtOnce) {
  constexpr int kEach = 100;
  int up[2], go[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(go), 0);
  // After one call the child starts from the same number as this process, so the
  // two race for the same names.
  char first[MAX_PATH];
  // Seeds the process's number before the fork, so the child inherits a copy of it.
  ASSERT_NE(GetTempFileNameA("C:\\TEMP", "KLR", 0, first), 0u);
  // Removed so that the file count at the end covers only the names made after the fork.
  ASSERT_TRUE(DeleteFileA(first));
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    for (int i = 0; i < kEach; ++i) {
      char name[MAX_PATH] = {};
      if (GetTempFileNameA("C:\\TEMP", "KLR", 0, name) == 0) _exit(3);
      if (write(up[1], name, MAX_PATH) != MAX_PATH) _exit(4);
    }
    _exit(0);
  }
  // The read loop below ends at end of file, which comes only once the write end is closed in both
  // processes.
  close(up[1]);
  close(go[0]);
  std::set<std::string> names;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  for (int i = 0; i < kEach; ++i) {
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA("C:\\TEMP", "KLR", 0, name), 0u);
    names.insert(name);
  }
  char name[MAX_PATH];
  int fromChild = 0;
  while (read(up[0], name, MAX_PATH) == MAX_PATH) {
    names.insert(name);
    ++fromChild;
  }
  int status = 0;
  // Waits only after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fromChild, kEach);
  EXPECT_EQ(names.size(), 2u * kEach);  // no name handed out twice
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_ + "/c/TEMP")) ++files;
  EXPECT_EQ(files, 2u * kEach);
}

}  // namespace
