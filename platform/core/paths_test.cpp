// Windows paths under the root: drives, separators, case-insensitive look-up.
#include <gtest/gtest.h>

#include <filesystem>

#include <windows.h>

#include "klroot.h"

// Checks the mapping in both directions against a root held in root_, comparing exact spellings.
// The cases go through the forms of a Windows path, a root given relative to the current folder, a
// mapped drive and an output buffer that is too small. Expected host names depend on what exists
// on disk, because look-up takes over the case it finds.
class Paths : public kltest::RootTest {};

TEST_F(Paths, DrivesAndSeparatorsMapUnderTheRoot) {
  EXPECT_EQ(HostPath("C:\\WINNT\\system32"), root_ + "/c/WINNT/system32");
  EXPECT_EQ(HostPath("c:/winnt/SYSTEM32/x.dll"), root_ + "/c/WINNT/system32/x.dll");
  EXPECT_EQ(HostPath("D:\\a\\..\\..\\b"), root_ + "/d/b");
  EXPECT_EQ(HostPath("\\TEMP\\f.txt"), root_ + "/c/TEMP/f.txt");
  EXPECT_EQ(HostPath("rel.txt"), root_ + "/c/rel.txt");
  EXPECT_EQ(HostPath("\\\\server\\share"), "");
}

TEST_F(Paths, RelativeRootIsTakenFromTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  ASSERT_TRUE(KLPlatformSetRoot("inner/"));
  std::filesystem::current_path(cwd);  // programs started later begin elsewhere
  EXPECT_EQ(HostPath("C:\\x"), root_ + "/inner/c/x");
}

TEST_F(Paths, MappedDriveAndReverseMapping) {
  std::filesystem::create_directories(root_ + "/elsewhere/Drv");
  ASSERT_TRUE(KLPlatformMapDrive('q', (root_ + "/elsewhere").c_str()));
  // "drv" takes the case of the folder made above, while the missing m.so keeps its spelling.
  EXPECT_EQ(HostPath("Q:\\drv\\m.so"), root_ + "/elsewhere/Drv/m.so");
  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows((root_ + "/c/TEMP/a").c_str(), win, sizeof win));
  EXPECT_STREQ(win, "C:\\TEMP\\a");
  ASSERT_TRUE(KLMapPathToWindows("/usr/lib", win, sizeof win));
  EXPECT_STREQ(win, "Z:\\usr\\lib");
  // The result has ten characters and a terminator, so four bytes cannot hold it.
  char tiny[4];
  EXPECT_FALSE(KLMapPathToWindows("/usr/lib", tiny, sizeof tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}
