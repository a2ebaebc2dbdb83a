// INI reading against a table of cases (quotes, blanks, case, missing parts,
// defaults, lists, truncation results) and edits that keep the rest of the file.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

// Each test starts from t.ini written afresh with kText, so the tests may edit it freely. The code
// page is fixed because names are folded and UTF-16 files converted through it.
class Profile : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetACP(1252);
    WriteFile(HostPath("C:\\data\\t.ini"), kText);
  }
  void TearDown() override {
    KLTestSetACP(0);
    RootTest::TearDown();
  }
  static constexpr const char* kFile = "C:\\data\\t.ini";
  // The lines cover blanks around '=', matching and mismatched quotes, a commented-out key, an
  // empty value and a padded header. JobConModule stands in two sections to show that a lookup
  // stays within its own, and the one blank line shows where new keys are inserted.
  static constexpr const char* kText =
      "; leading comment\r\n"
      "[User Mode Printer Driver Information]\r\n"
      "ResourceModule = klres.dll  \r\n"
      "JobConModule=klcdirector.dll\r\n"
      "Quoted=\"  two blanks \"\r\n"
      "Single='x'\r\n"
      "Mismatch=\"x'\r\n"
      ";Commented=no\r\n"
      "Empty=\r\n"
      "Number=  -42abc\r\n"
      "\r\n"
      "[ Kernel Mode Printer Driver Information ]\r\n"
      "GraphicsDriver=klcgdi.dll\r\n"
      "[Second]\r\n"
      "JobConModule=shadowed-by-nothing\r\n";
};

// size is the nSize passed in, not the real buffer size, and result is the expected return value.
// For lists expect spells out both closing NULs; for single values it leaves the NUL out.
struct ReadCase {
  const char* section;
  const char* key;
  const char* def;
  DWORD size;
  std::string expect;  // may hold NULs (lists)
  DWORD result;
};

// Covers the three forms of the call: a value, the keys of a section (null key) and all sections
// (null section). The section list is 37 + 39 + 7 = 83 bytes with one NUL per name, and the
// closing NUL makes the 84 bytes compared.
TEST_F(Profile, ReadTable) {
  const char* um = "User Mode Printer Driver Information";
  const ReadCase cases[] = {
      {um, "ResourceModule", "Error", 260, "klres.dll", 9},
      {"user mode printer driver information", "JOBCONMODULE", "Error", 260, "klcdirector.dll", 15},
      {um, "Quoted", "", 260, "  two blanks ", 13},
      {um, "Single", "", 260, "x", 1},
      {um, "Mismatch", "", 260, "\"x'", 3},
      {um, "Commented", "Error", 260, "Error", 5},
      {um, "Empty", "Error", 260, "", 0},
      {um, "Missing", "Error  ", 260, "Error", 5},  // trailing blanks of the default go
      {um, "Missing", nullptr, 260, "", 0},
      {"No Such Section", "ResourceModule", "Error", 260, "Error", 5},
      {"Kernel Mode Printer Driver Information", "GraphicsDriver", "", 260, "klcgdi.dll", 10},
      {um, "ResourceModule", "", 5, "klre", 4},   // cut value: nSize - 1
      {um, "ResourceModule", "", 10, "klres.dll", 9},
      {um, "Missing", "Default", 4, "Def", 3},    // the default is cut the same way
      {nullptr, nullptr, "", 260,
       std::string("User Mode Printer Driver Information\0Kernel Mode Printer Driver Information\0Second\0\0", 84), 83},
      {nullptr, nullptr, "", 10, std::string("User Mod\0\0", 10), 8},  // cut list: nSize - 2
      {"Second", nullptr, "", 260, std::string("JobConModule\0\0", 14), 13},
      {"Second", nullptr, "", 6, std::string("JobC\0\0", 6), 4},
      {"No Such Section", nullptr, "Error", 260, std::string("\0\0", 2), 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.section ? c.section : "(null)") << " / " << (c.key ? c.key : "(null)")
                                    << " size " << c.size);
    char buf[300];
    // The filler makes untouched bytes recognisable. The largest size is 260, so buf[c.size] stays
    // inside the 300 bytes.
    memset(buf, 0x7F, sizeof buf);
    DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, c.size, kFile);
    EXPECT_EQ(n, c.result);
    // Single values are compared with one byte more, to prove the NUL is there: for nSize 5 that
    // is "klre" and its NUL.
    size_t check = (c.section && c.key) ? c.expect.size() + 1 : c.expect.size();
    EXPECT_EQ(std::string(buf, check), (c.section && c.key) ? c.expect + std::string(1, '\0') : c.expect);
    EXPECT_EQ(static_cast<BYTE>(buf[c.size]), 0x7F) << "wrote past nSize";
  }
}

// An unreadable file behaves like an empty one: strings and integers fall back to their defaults
// and the section list is empty.
TEST_F(Profile, MissingFileGivesTheDefault) {
  char buf[32];
  EXPECT_EQ(GetPrivateProfileStringA("a", "b", "Error", buf, sizeof buf, "C:\\nowhere\\x.ini"), 5u);
  EXPECT_STREQ(buf, "Error");
  EXPECT_EQ(GetPrivateProfileIntA("a", "b", 17, "C:\\nowhere\\x.ini"), 17u);
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "C:\\nowhere\\x.ini"), 0u);
}

TEST_F(Profile, IntegersAndSections) {
  const char* um = "User Mode Printer Driver Information";
  // The API returns UINT, so the negative number shows only after the cast; parsing stops at
  // "abc".
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA(um, "Number", 5, kFile)), -42);
  // An empty value yields the default 5, but "klres.dll" is present and has no leading digits, so
  // it yields 0.
  EXPECT_EQ(GetPrivateProfileIntA(um, "Empty", 5, kFile), 5u);
  EXPECT_EQ(GetPrivateProfileIntA(um, "ResourceModule", 5, kFile), 0u);
  EXPECT_EQ(GetPrivateProfileIntA(um, "Missing", 5, kFile), 5u);
  char buf[200];
  DWORD n = GetPrivateProfileSectionA("second", buf, sizeof buf, kFile);
  // The line has 32 characters, its NUL makes n 33, and n + 1 takes in the closing NUL as well.
  EXPECT_EQ(std::string(buf, n + 1), std::string("JobConModule=shadowed-by-nothing\0\0", 34));
  n = GetPrivateProfileSectionA("second", buf, 10, kFile);
  // Cut lists return nSize - 2, here 10 - 2, and the buffer still ends with two NULs.
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 10), std::string("JobConMo\0\0", 10));
}

// A name without a path is looked up under C:\WINNT, and the WIN.INI forms end up at win.ini in
// the same place.
TEST_F(Profile, BareNamesLiveInTheWindowsDirectory) {
  WriteFile(HostPath("C:\\WINNT\\klprint.ini"), "[s]\nk=v\n");
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buf, sizeof buf, "klprint.ini"), 1u);
  EXPECT_STREQ(buf, "v");
  ASSERT_TRUE(WriteProfileStringA("Windows", "Device", "P1,drv,FILE:"));
  // The lookup differs in case from what was written; 12 is the length of "P1,drv,FILE:".
  EXPECT_EQ(GetProfileStringA("windows", "device", "", buf, sizeof buf), 12u);
  EXPECT_NE(ReadFile(HostPath("C:\\WINNT\\win.ini")).find("Device=P1,drv,FILE:"), std::string::npos);
}

// expect goes through the same edits as the file, and the whole file is compared after each step.
// The steps build on one another, so their order matters.
TEST_F(Profile, WritesKeepEveryOtherLine) {
  const std::string path = HostPath(kFile);
  const char* um = "User Mode Printer Driver Information";
  ASSERT_TRUE(WritePrivateProfileStringA(um, "jobconmodule", "other.dll", kFile));
  std::string expect = kText;
  // 28 is the length of the old line without its line end. The file's spelling of the key survives
  // although the call used lower case.
  expect.replace(expect.find("JobConModule=klcdirector.dll"), 28, "JobConModule=other.dll");
  EXPECT_EQ(ReadFile(path), expect);

  ASSERT_TRUE(WritePrivateProfileStringA(um, "NewKey", "1", kFile));  // after the last key, before the blank line
  // The + 2 steps over the line end of the Number line, so the new key lands before the blank line
  // and that line keeps separating the sections.
  expect.insert(expect.find("\r\n\r\n[ Kernel") + 2, "NewKey=1\r\n");
  EXPECT_EQ(ReadFile(path), expect);

  ASSERT_TRUE(WritePrivateProfileStringA(um, "Quoted", nullptr, kFile));
  expect.erase(expect.find("Quoted="), strlen("Quoted=\"  two blanks \"\r\n"));
  EXPECT_EQ(ReadFile(path), expect);

  ASSERT_TRUE(WritePrivateProfileStringA("Kernel Mode Printer Driver Information", nullptr, nullptr, kFile));
  // The header goes with its only key, while the blank line above it belongs to the previous
  // section and stays.
  expect.erase(expect.find("[ Kernel"), strlen("[ Kernel Mode Printer Driver Information ]\r\nGraphicsDriver=klcgdi.dll\r\n"));
  EXPECT_EQ(ReadFile(path), expect);

  ASSERT_TRUE(WritePrivateProfileStringA("Brand New", "k", "v", kFile));
  // A new section is appended directly after the last line, with no blank line in between.
  expect += "[Brand New]\r\nk=v\r\n";
  EXPECT_EQ(ReadFile(path), expect);

  // Deleting what is not there changes nothing.
  ASSERT_TRUE(WritePrivateProfileStringA("Nope", nullptr, nullptr, kFile));
  ASSERT_TRUE(WritePrivateProfileStringA(um, "Nope", nullptr, kFile));
  EXPECT_EQ(ReadFile(path), expect);
}

TEST_F(Profile, WriteCreatesFilesAndRejectsBadNames) {
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "C:\\data\\new.ini"));
  // An empty file has no line ends to copy, so CRLF is used.
  EXPECT_EQ(ReadFile(HostPath("C:\\data\\new.ini")), "[s]\r\nk=v\r\n");
  WriteFile(HostPath("C:\\data\\lf.ini"), "[s]\na=1");  // no final line end, LF style
  ASSERT_TRUE(WritePrivateProfileStringA("s", "b", "2", "C:\\data\\lf.ini"));
  // The unfinished last line is closed with LF before the new key is added, following the LF
  // already in the file.
  EXPECT_EQ(ReadFile(HostPath("C:\\data\\lf.ini")), "[s]\na=1\nb=2\n");
  // The file would be created, but its directory would not, hence the path error.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", "C:\\no\\dir\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v\r\n[evil]", "C:\\data\\new.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A null section is accepted only when key and value are null too.
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "C:\\data\\new.ini"));
}

TEST_F(Profile, EditsKeepTheFileEncoding) {
  // The length is given because the text holds NULs: 2 mark bytes and 8 units. The digit is
  // written as \x31 since "\0" followed by a plain 1 would be read as one octal escape.
  const std::string utf16("\xFF\xFE[\0s\0]\0\n\0a\0=\0\x31\0\n\0", 18);
  WriteFile(HostPath("C:\\data\\w.ini"), utf16);
  char buf[8];
  EXPECT_EQ(GetPrivateProfileStringA("s", "a", "", buf, sizeof buf, "C:\\data\\w.ini"), 1u);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "b", "2", "C:\\data\\w.ini"));
  // The new line is four more UTF-16 units, 8 bytes, ending in LF like the rest; the mark is not
  // repeated.
  EXPECT_EQ(ReadFile(HostPath("C:\\data\\w.ini")), utf16 + std::string("b\0=\0\x32\0\n\0", 8));
  WriteFile(HostPath("C:\\data\\u.ini"), "\xEF\xBB\xBF[s]\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "C:\\data\\u.ini"));
  // Finding [s] requires the mark to be dropped first. Otherwise the line would not start with '['
  // and a second [s] would be appended.
  EXPECT_EQ(ReadFile(HostPath("C:\\data\\u.ini")), "\xEF\xBB\xBF[s]\r\nk=v\r\n");
}

TEST(ProfileHook, ParsesTextInMemory) {
  const char text[] = "[a]\nx=1\ny=2\n[b]\nz\n";
  // z has no '=' and still counts as a key, making three. The - 1 leaves out the literal's own
  // NUL.
  EXPECT_EQ(KLTestParseProfile(text, sizeof text - 1), 3u);
  // 0 rather than 0xFFFFFFFF also shows that the section added to empty text read back correctly.
  EXPECT_EQ(KLTestParseProfile("", 0), 0u);
}

}  // namespace
