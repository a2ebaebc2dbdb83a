// Directory searches: wildcards and case, the dot entries, sizes and attributes,
// and the errors at the start and the end of a search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"

namespace {

// Checks searches against a small folder, C:\data, that SetUp fills with six files and a
// subfolder. Names runs a whole search, from the first call to the close, and returns the names in
// the order given, so a comparison with a list covers both the selection and the sorting. It also
// checks how a search ends, which lets the tests using it look only at the names or the starting
// error.
class FileFind : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    for (const char* name : {"Alpha.txt", "beta.TXT", "gamma.dat", "noext", "a1.txt", "ab.txt"}) {
      // Each file holds its own name, so its size is the length of the name.
      WriteFile(root_ + "/c/data/" + name, name);
    }
    std::filesystem::create_directories(root_ + "/c/data/Sub");
  }
  // Every name a search gives, in order; the error when it gives none.
  static std::vector<std::string> Names(const char* spec, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(spec, &fd);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    // Read before FindClose, which could change the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

using NameList = std::vector<std::string>;

TEST_F(FileFind, WildcardsMatchWithoutRegardToCase) {
  const NameList all = {".", "..", "a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "gamma.dat", "noext", "Sub"};
  struct {
    const char* spec;
    NameList expected;
  } cases[] = {
      {"C:\\data\\*.txt", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT"}},
      {"c:\\DATA\\*.TxT", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT"}},
      {"C:\\data\\A?.TXT", {"a1.txt", "ab.txt"}},
      {"C:\\data\\?????.*", {"Alpha.txt", "gamma.dat", "noext"}},
      {"C:\\data\\*", all},
      {"C:\\data\\*.*", all},  // also the names without a dot
      {"C:\\data\\*.", {"noext", "Sub"}},
      {"C:\\data\\ALPHA.TXT", {"Alpha.txt"}},
      {"C:\\data\\g*.d?t", {"gamma.dat"}},
      {"C:\\data\\*a*", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "gamma.dat"}},
      {"C:/data/sub", {"Sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(Names(c.spec), c.expected);
  }
}

TEST_F(FileFind, RelativeSearchAndDriveRoot) {
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\DATA"));
  EXPECT_EQ(Names("b*"), NameList{"beta.TXT"});
  // A drive's root has no dot entries.
  NameList root = Names("C:\\*");
  // Single names are counted because the root may hold other entries besides "data".
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), "data"), 1);
}

TEST_F(FileFind, ErrorsAtStartAndEnd) {
  DWORD error = 0;
  EXPECT_TRUE(Names("C:\\data\\zzz*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Names("C:\\nodir\\*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A trailing separator leaves an empty pattern, which counts as no match even though the folder
  // exists.
  EXPECT_TRUE(Names("C:\\data\\", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WIN32_FIND_DATAA fd;
  EXPECT_FALSE(FindNextFileA(reinterpret_cast<HANDLE>(0x7777), &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(FileFind, EntriesCarrySizeAndAttributes) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("C:\\data\\gamma.dat", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 9u);  // its own name
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  // The high half counts steps of 2^32 times 100 ns, about 429 seconds, from 1601, so a
  // present-day time cannot have it zero.
  EXPECT_NE(fd.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileA(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(h);
  h = FindFirstFileA("C:\\data\\sub", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  WIN32_FIND_DATAW wd;
  h = FindFirstFileW(u"C:\\data\\NOEXT", &wd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The stored spelling comes back, not that of the pattern.
  EXPECT_EQ(std::u16string(wd.cFileName), u"noext");
  EXPECT_EQ(wd.nFileSizeLow, 5u);
  FindClose(h);
}

}  // namespace
