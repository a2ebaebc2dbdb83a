// The spool side's module directory read by data-file path, and the resource module it names.
#include <gtest/gtest.h>
#include <klroot.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "klres.h"

namespace {

class SpoolDirTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    mkdir(HostPath("C:\\DRV").c_str(), 0755);
    WriteFile(HostPath("C:\\DRV\\M.DAT"),
              "[User Mode Printer Driver Information]\r\n"
              "ResourceModule=OTHER.DLL\r\n"
              "SplResourceModule=RES.DLL\r\n"
              "MonoModule=mono.so\r\n"
              "DrvPageModule=Error\r\n"
              "PrnPageModule=..\\up.so\r\n"
              "JobConModule=sub\\jc.so\r\n"
              "DispMsgModule=" + std::string(200, 'L') + "\r\n"
              "UMDModule=C:\\abs.so\r\n");
  }
  std::string Get(DWORD role, const char* data = "C:\\DRV\\M.DAT") {
    char out[MAX_PATH];
    std::strcpy(out, "untouched");
    const BOOL ok = KLGetModuleName(0, role, out, data);
    return ok ? std::string(out) : "0:" + std::string(out);
  }
};

TEST_F(SpoolDirTest, RolesResolveInsideTheDataFilesFolder) {
  EXPECT_EQ(Get(15), "C:\\DRV\\mono.so");
  EXPECT_EQ(Get(28), "C:\\DRV\\sub\\jc.so");
  // Role 1 is read under its user-mode key.
  EXPECT_EQ(Get(1), "C:\\DRV\\RES.DLL");
  EXPECT_STREQ(KLSpoolModuleRoleKey(1), "SplResourceModule");
  EXPECT_STREQ(KLSpoolModuleRoleKey(68), "KLWSRCV");
  int roles = 0;
  for (DWORD r = 0; r < 100; ++r) roles += KLSpoolModuleRoleKey(r) != nullptr;
  EXPECT_EQ(roles, 57);
}

TEST_F(SpoolDirTest, AbsentEscapingOrTooLongValuesGiveZeroAndLeaveTheOutput) {
  struct Case {
    DWORD role;
    const char* data;
  } cases[] = {
      {16, "C:\\DRV\\M.DAT"},   // "Error"
      {17, "C:\\DRV\\M.DAT"},   // leaves the folder
      {43, "C:\\DRV\\M.DAT"},   // absolute
      {2, "C:\\DRV\\M.DAT"},    // absent
      {3, "C:\\DRV\\M.DAT"},    // no key
      {64, "C:\\DRV\\M.DAT"},   // no key
      {15, "M.DAT"},             // no folder to put the value in
      {15, "C:\\NONE\\M.DAT"},  // no data file
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.role, c.data), "0:untouched") << c.role << " " << c.data;
  // Folder and value must fit 260 bytes together.
  const std::string deep = "C:\\DRV\\" + std::string(60, 'd');
  mkdir(HostPath(deep).c_str(), 0755);
  WriteFile(HostPath(deep + "\\M.DAT"), "[User Mode Printer Driver Information]\r\nDispMsgModule=" + std::string(200, 'L') + "\r\n");
  EXPECT_EQ(Get(39, (deep + "\\M.DAT").c_str()), "0:untouched");
  EXPECT_EQ(Get(39).size(), 7u + 200u);
  char out[4];
  EXPECT_FALSE(KLGetModuleName(0, 15, nullptr, "C:\\DRV\\M.DAT"));
  EXPECT_FALSE(KLGetModuleName(0, 15, out, nullptr));
  EXPECT_EQ(KLLoadResDLL("C:\\NONE\\M.DAT"), nullptr);
}

}  // namespace
