// The model profile's line reader, the choice of the language section, the help
// file, the reader of a registered profile and the language library's loading.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app.h"
#include "klroot.h"
#include "profile.h"
#include "regstate.h"

namespace monplug {
namespace {

// Runs the profile code against a small file, m.ini, that each test writes for itself under the
// mapped C: drive. The fixture supplies the writing, a driver key with its InstallPath folder, and
// a shortcut to the chosen language section. The choice lives in App() and outlasts a single call,
// so the fixture clears it around each test, and a test that wants a second choice clears it in
// between. Install has to come before a language section is chosen, because the choice looks for
// the library in that folder.
class Profile : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    App().LanguageSection[0] = 0;
    App().DriverKeyPath[0] = 0;
  }
  void TearDown() override {
    // The language identifier is set for the whole process, so a test that changes it must not
    // pass it on to the next one.
    KLTestSetLangID(0x409);
    App().LanguageSection[0] = 0;
    RootTest::TearDown();
  }
  void Write(const std::string& text) { WriteFile(HostPath("C:\\pwt\\m.ini"), text); }
  int Int(const char* section, const char* key, int* v) { return ReadProfileInt("C:\\pwt\\m.ini", section, key, v); }
  // The monitor's folder with the language libraries that exist.
  void Install(std::initializer_list<const char*> dlls) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(SetDriverKeyPath("drv"));
    Registry driver(HKEY_LOCAL_MACHINE, App().DriverKeyPath, TRUE, 0);
    driver.WriteString("InstallPath", "C:\\mon");
    for (const char* dll : dlls) WriteFile(HostPath(std::string("C:\\mon\\") + dll), "x");
  }
  std::string Chosen() {
    char name[64];
    int size = sizeof name;
    EXPECT_GE(SelectLanguageSection(name, &size, "C:\\pwt\\m.ini"), 0);
    return name;
  }
};

TEST_F(Profile, TheLineReaderTakesAKeyOfItsSectionOnly) {
  // The value of "Cut" is written as two literals because "\x853" would be read as one longer
  // hexadecimal escape.
  Write("[Other]\r\nMaxCaset=9\r\nLater=1\r\n[kl-c560]\r\nMaxCaset=3 ; three cassettes\r\nmaxic = 2\r\n"
        "Quoted=\"a b\"\r\nNeg=-4x\r\nCut=12\x85" "3\r\n[Next]\r\nLater=5\r\n");
  int v = 0;
  EXPECT_EQ(Int("KL-C560", "MaxCaset", &v), 0);
  EXPECT_EQ(v, 3) << "the value ends at the blank";
  EXPECT_EQ(Int("KL-C560", "MAXCASET", &v), 0) << "keys in any case";
  EXPECT_EQ(Int("KL-C560", "MaxIC", &v), -1) << "a blank before '=' is no match";
  EXPECT_EQ(Int("KL-C560", "Later", &v), -1) << "only in another section";
  EXPECT_EQ(Int("KL-C560", "Neg", &v), 0);
  // The digits stop at the x, so "-4x" counts as -4.
  EXPECT_EQ(v, -4);
  EXPECT_EQ(Int("KL-C560", "Cut", &v), 0);
  EXPECT_EQ(v, 12) << "a byte with its top bit set ends the value";
  EXPECT_EQ(Int("Missing", "MaxCaset", &v), 1);
  // A missing file and a missing section give the same result, 1.
  EXPECT_EQ(ReadProfileInt("C:\\pwt\\none.ini", "KL-C560", "MaxCaset", &v), 1);
  char q[kValueSize];
  EXPECT_EQ(ReadProfileQuoted("C:\\pwt\\m.ini", "kl-c560", "Quoted", q), 0);
  EXPECT_STREQ(q, "a b");
}

TEST_F(Profile, ALongLinesTailIsNotReadAsALine) {
  // The reader looks at 309 characters of a line; a key hidden past them stays hidden.
  std::string filler(309 - 5, 'x');
  // "Note=" and 304 fillers make exactly 309 characters, so "MaxCaset=7" begins right behind the
  // part that is looked at. The "MaxIC" line is cut as well, yet leaves far more digits than an
  // int can hold.
  Write("[M]\r\nNote=" + filler + "MaxCaset=7\r\nMaxIC=" + std::string(400, '1') + "\r\n");
  int v = 0;
  EXPECT_EQ(Int("M", "MaxCaset", &v), -1);
  char value[kValueSize];
  EXPECT_EQ(ScanProfileText(nullptr, 0, "M", "K", false, value), 1);
  // This line has 302 characters, below the line limit, so it is the value's own limit that cuts
  // it.
  std::string text = "[M]\nK=" + std::string(300, '7') + "\n";
  EXPECT_EQ(ScanProfileText(text.data(), static_cast<DWORD>(text.size()), "M", "K", false, value), 0);
  EXPECT_EQ(std::string(value), std::string(259, '7')) << "at most 259 characters";
  EXPECT_EQ(Int("M", "MaxIC", &v), 0);
  EXPECT_EQ(v, 2147483647) << "a number too large saturates";
}

TEST_F(Profile, TheLanguageSuitsTheUserAndItsLibraryMustExist) {
  struct Case {
    const char* entries;
    LANGID user;
    const char* chosen;
  };
  // The user's 0x0407 means primary 7, sub 1. In the last case "7,2" comes first and is only
  // remembered; "7,1" then matches exactly, and the third field is not read.
  const Case cases[] = {
      {"German2=7,2\r\nEnglish=9,1\r\n", 0x0407, "German2"},        // same primary, other sub
      {"English=9,1\r\nFrench=0xC,1\r\n", 0x0407, "English"},       // primary 9 next
      {"French=c,1\r\n", 0x0407, "French"},                         // else the first
      {"German2=7,2\r\nGerman1=7,1,extra\r\n", 0x0407, "German1"},  // exact wins
  };
  Install({"lang.dll"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    char name[64];
    int size = sizeof name;
    std::string all = std::string("[Language]\r\n") + c.entries;
    for (const char* n : {"German2", "German1", "English", "French"}) all += std::string("[") + n + "]\r\nResDll=lang.dll\r\n";
    Write(all);
    ASSERT_EQ(PickLanguage(c.user, name, &size, "C:\\pwt\\m.ini"), 0);
    EXPECT_STREQ(name, c.chosen);
  }
  char small[4];
  int size = sizeof small;
  // The file still holds the last case. "German1" needs 8 bytes with its terminator, so 4 are too
  // few, and the size reported leaves the terminator out.
  EXPECT_EQ(PickLanguage(0x0407, small, &size, "C:\\pwt\\m.ini"), -4);
  EXPECT_EQ(size, 7) << "German1 needs seven characters";
}

TEST_F(Profile, AMissingLibraryFallsBackToEnglishThenToTheFirstThatExists) {
  Install({"en.dll", "fr.dll"});
  // ja.dll is left out of the folder. French stands before English in the list, so picking English
  // shows that 0x409 is tried before the list order.
  Write("[Language]\r\nJapanese=11,0\r\nFrench=c,1\r\nEnglish=9,1\r\n"
        "[Japanese]\r\nResDll=ja.dll\r\n[French]\r\nResDll=fr.dll\r\n[English]\r\nResDll=en.dll\r\n");
  // 0x0411 is primary 0x11, sub 1, so "11,0" matches by its primary language alone and is then
  // dropped for its missing library.
  KLTestSetLangID(0x0411);
  EXPECT_EQ(Chosen(), "English");
  EXPECT_STREQ(App().LanguageSection, "English");
  Write("[Language]\r\nOther=1f,0\r\n");
  EXPECT_EQ(Chosen(), "English") << "the choice is kept for any profile";

  // Without this the kept "English" would be returned and the new file never read.
  App().LanguageSection[0] = 0;
  Write("[Language]\r\nJapanese=11,0\r\nFrench=c,1\r\nEnglish=9,1\r\n"
        "[Japanese]\r\nResDll=ja.dll\r\n[French]\r\nResDll=fr.dll\r\n[English]\r\nResDll=..\\en.dll\r\n");
  EXPECT_EQ(Chosen(), "French") << "a library name with a folder part is not looked for";
  App().LanguageSection[0] = 0;
  Write("[Language]\r\nJapanese=11,0\r\n[Japanese]\r\nResDll=ja.dll\r\n");
  // Finding nothing is no error: the call returns 0 with an empty name, which Chosen accepts.
  EXPECT_EQ(Chosen(), "") << "none exists";
}

TEST_F(Profile, ALongLanguageListIsReadInFull) {
  Install({"last.dll"});
  std::string all = "[Language]\r\n";
  // The forty entries take about 500 bytes, more than the first buffer of 260, so the closing
  // "Last" entry is seen only if the list is read again with a larger one.
  for (int i = 0; i < 40; ++i) all += "Entry" + std::to_string(i) + "=1f,0\r\n";
  all += "Last=9,1\r\n[Last]\r\nResDll=last.dll\r\nHelpFile=guide.chm\r\nVolume=4\r\n";
  Write(all);
  ASSERT_GT(all.size(), 600u);
  EXPECT_EQ(Chosen(), "Last");
  char text[kValueSize];
  int size = sizeof text;
  EXPECT_EQ(ReadLanguageString("HelpFile", text, &size, "C:\\pwt\\m.ini"), 0);
  EXPECT_STREQ(text, "guide.chm");
  EXPECT_EQ(ReadLanguageString("Missing", text, &size, "C:\\pwt\\m.ini"), -1);
  EXPECT_EQ(ReadLanguageInt("Volume", 1, "C:\\pwt\\m.ini"), 4);
  // The key is absent from a section that was found, so the default 8 comes back rather than -1.
  EXPECT_EQ(ReadLanguageInt("Missing", 8, "C:\\pwt\\m.ini"), 8);

  Registry profiles(HKEY_LOCAL_MACHINE, kProfileKey, TRUE, 0);
  profiles.WriteString("KL-C560", "C:\\pwt\\m.ini");
  char path[kPathSize];
  HelpFilePath("KL-C560", path);
  // The folder comes from InstallPath and the name from "HelpFile" in the chosen section "Last".
  EXPECT_STREQ(path, "C:\\mon\\guide.chm");
  ProfileReader language("KL-C560", 1);
  EXPECT_TRUE(language.IsValid());
  EXPECT_EQ(language.ReadInt("Volume", 0), 4);
  ProfileReader none("absent", 0);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.ReadInt("Volume", 6), 6);
  EXPECT_EQ(FindProfileWithSection("KL-C560", path), 1) << "the profile has no section of that name";
  // The same file is now registered under a name that it does hold as a section.
  profiles.WriteString("Last", "C:\\pwt\\m.ini");
  EXPECT_EQ(FindProfileWithSection("Last", path), 0);
  EXPECT_STREQ(path, "C:\\pwt\\m.ini");
}

TEST_F(Profile, NamesJoinedToFoldersStayInThem) {
  char out[kPathSize];
  EXPECT_TRUE(JoinInFolder("C:\\mon", "help.chm", out, sizeof out));
  EXPECT_STREQ(out, "C:\\mon\\help.chm");
  // These cover both separators, the drive colon, the two dot names and the empty name.
  for (const char* bad : {"..\\x.dll", "a/b", "C:x", "\\\\srv\\share\\x", "..", ".", ""})
    EXPECT_FALSE(JoinInFolder("C:\\mon", bad, out, sizeof out)) << bad;
  EXPECT_FALSE(JoinInFolder("C:\\mon", std::string(300, 'a').c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST_F(Profile, TheLanguageLibraryIsMappedAsDataAndRunsNoCode) {
  ASSERT_TRUE(KLPlatformMapDrive('D', kltest::DriverDir().c_str()));
  HMODULE data = LoadLanguageLibrary("D:\\k_monplug.so");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(GetProcAddress(data, "PrEnumItem"), nullptr) << "no code of a data module is reachable";
  FreeLibrary(data);
  HMODULE strings = LoadLanguageLibrary("D:\\KMONLANG.DLL");
  ASSERT_NE(strings, nullptr);
  // ResString takes its module from here at each Load, so it must be set before the first one.
  App().ResourceModule = strings;
  ResString s;
  EXPECT_EQ(s.Load(1340), 1);
  EXPECT_STREQ(s.Text(), "10");
  EXPECT_EQ(s.Load(9999), 0);
  ResString tiny(3);
  EXPECT_EQ(tiny.Load(1001), 1);
  // A capacity of 3 leaves two characters and the terminator; a cut string still counts as found.
  EXPECT_STREQ(tiny.Text(), "Er");
  // Reset before the library is freed, as SetUp does not do it and a later test would otherwise
  // find a stale handle.
  App().ResourceModule = nullptr;
  FreeLibrary(strings);
}

}  // namespace
}  // namespace monplug
