// Tests of the kernel module directory reader: section and key matching, value
// bounds and the values that would leave the data file's directory.
#include <gtest/gtest.h>

#include <string>

#include "modules.h"

namespace {

const char kHeader[] = "[Kernel Mode Printer Driver Information]";

// The reader's answer for role in text, or "<none>".
std::string Lookup(const std::string& text, ULONG role, ULONG cch = KL_KM_PATH_CCH) {
  std::string value(cch, '\x7f');
  if (!kgdi::GetModuleName(reinterpret_cast<const BYTE*>(text.data()), static_cast<ULONG>(text.size()), role,
                           value.data(), cch))
    return "<none>";
  EXPECT_LT(value.find('\0'), cch);
  return value.c_str();
}

struct Case {
  const char* name;
  std::string text;
  ULONG role;
  const char* expected;
};

std::string Kernel(const std::string& body) { return std::string(kHeader) + "\r\n" + body; }

TEST(KernelModuleDirectory, FindsTheWholeKeyInItsOwnSection) {
  const Case cases[] = {
      {"header on the first line", Kernel("OutputModule=klcchank.so\r\n"), KLKROLE_OUTPUT, "klcchank.so"},
      {"header after other lines", "; c\n[User Mode Printer Driver Information]\nX=1\n" + Kernel("JournalModule=j.so\n"),
       KLKROLE_JOURNAL, "j.so"},
      {"last line without a line end", Kernel("ResourceModule=KLC560RS.DLL"), KLKROLE_RESOURCE, "KLC560RS.DLL"},
      {"longer key first", Kernel("OutputModuleI=klcbands.so\r\nOutputModule=klcchank.so\r\n"), KLKROLE_OUTPUT,
       "klcchank.so"},
      {"only the longer key", Kernel("OutputModuleI=klcbands.so\r\n"), KLKROLE_OUTPUT, "<none>"},
      {"blanks around the equals sign", Kernel("CompressModule \t= klcpackk.so \r\n"), KLKROLE_COMPRESS,
       "klcpackk.so"},
      {"another separator byte", Kernel("OutputModule:klcchank.so\r\n"), KLKROLE_OUTPUT, "<none>"},
      {"first of two lines", Kernel("JournalModule=a.so\nJournalModule=b.so\n"), KLKROLE_JOURNAL, "a.so"},
      {"key only in the user-mode section",
       "[User Mode Printer Driver Information]\r\nOutputModule=klcchan.so\r\n" + Kernel("ResourceModule=R.DLL\r\n"),
       KLKROLE_OUTPUT, "<none>"},
      {"key only in a later section", Kernel("ResourceModule=R.DLL\r\n[Other]\r\nOutputModule=x.so\r\n"),
       KLKROLE_OUTPUT, "<none>"},
      {"user-mode section after the kernel one",
       Kernel("ResourceModule=R.DLL\r\n") + "[User Mode Printer Driver Information]\r\nOutputModule=klcchan.so\r\n",
       KLKROLE_OUTPUT, "<none>"},
      {"header inside a line", "x" + Kernel("OutputModule=a.so\n"), KLKROLE_OUTPUT, "<none>"},
      {"header with more text", std::string(kHeader) + "x\nOutputModule=a.so\n", KLKROLE_OUTPUT, "<none>"},
      {"key in other case", Kernel("outputmodule=a.so\n"), KLKROLE_OUTPUT, "<none>"},
      {"empty value", Kernel("OutputModule=\r\n"), KLKROLE_OUTPUT, "<none>"},
      {"no section", "OutputModule=a.so\n", KLKROLE_OUTPUT, "<none>"},
      {"role no type uses", Kernel("WatFileI=KLC560.WAT\n"), KLKROLE_WATFILE, "KLC560.WAT"},
      {"unknown role", Kernel("OutputModule=a.so\n"), 2, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.text, c.role), c.expected) << c.name;
}

// The sample model's own data file, as installed.
TEST(KernelModuleDirectory, ReadsTheSampleDataFile) {
  std::string text =
      "; comment\r\n[User Mode Printer Driver Information]\r\nOutputModule=klcchan.so\r\nCompressModule=klcpack.so\r\n"
      "OutputModuleI=klcbands.so\r\n" +
      Kernel("ResourceModule=KLC560RS.DLL\r\nImagePageModule=klcbitmap.so\r\nCompressModule=klcpackk.so\r\n"
             "OutputModule=klcchank.so\r\n");
  EXPECT_EQ(Lookup(text, KLKROLE_OUTPUT), "klcchank.so");
  EXPECT_EQ(Lookup(text, KLKROLE_COMPRESS), "klcpackk.so");
  EXPECT_EQ(Lookup(text, KLKROLE_IMAGE_PAGE), "klcbitmap.so");
  EXPECT_EQ(Lookup(text, KLKROLE_JOURNAL), "<none>");
}

// Values are refused, never cut, when they do not fit the buffer the caller has.
TEST(KernelModuleDirectory, BoundsTheValueByTheBuffer) {
  const std::string fifteen = "klcstubpage1.so";
  const std::string sixteen = "klcstubpage12.so";
  ASSERT_EQ(fifteen.size(), 15u);
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(Lookup(Kernel("JournalModule=" + fifteen + "\n"), KLKROLE_JOURNAL), fifteen);
  EXPECT_EQ(Lookup(Kernel("JournalModule=" + sixteen + "\n"), KLKROLE_JOURNAL), sixteen);
  // A 16-byte buffer holds 15 characters and the NUL; 16 do not fit.
  EXPECT_EQ(Lookup(Kernel("JournalModule=" + fifteen + "\n"), KLKROLE_JOURNAL, 16), fifteen);
  EXPECT_EQ(Lookup(Kernel("JournalModule=" + sixteen + "\n"), KLKROLE_JOURNAL, 16), "<none>");
  EXPECT_EQ(Lookup(Kernel("JournalModule=" + std::string(300, 'a') + "\n"), KLKROLE_JOURNAL), "<none>");
}

TEST(KernelModuleDirectory, RefusesTruncatedAndHostileInput) {
  std::string text = Kernel("OutputModule=klcchank.so\n");
  for (size_t n = 0; n < text.size(); ++n) {
    std::string cut = text.substr(0, n);
    std::string got = Lookup(cut, KLKROLE_OUTPUT);
    // A cut file gives nothing or a prefix of the value, never bytes beyond it.
    EXPECT_TRUE(got == "<none>" || std::string("klcchank.so").rfind(got, 0) == 0) << n;
  }
  std::string withNul = Kernel("OutputModule=klc") + std::string(1, '\0') + "chank.so\n";
  EXPECT_EQ(Lookup(withNul, KLKROLE_OUTPUT), "<none>");
  EXPECT_FALSE(kgdi::GetModuleName(nullptr, 10, KLKROLE_OUTPUT, nullptr, 0));
}

}  // namespace

namespace {

const std::u16string kDir = u"C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";

// The composed path, or u"<none>"; checks that nothing is written past the terminator.
std::u16string Compose(const std::u16string& dir, const std::string& value) {
  std::u16string path(KL_KM_PATH_CCH + 8, u'#');
  if (!kgdi::ComposeModulePath(dir.c_str(), value.c_str(), path.data())) {
    EXPECT_EQ(path, std::u16string(KL_KM_PATH_CCH + 8, u'#'));
    return u"<none>";
  }
  size_t end = path.find(u'\0');
  EXPECT_LT(end, static_cast<size_t>(KL_KM_PATH_CCH));
  EXPECT_EQ(path.substr(end + 1), std::u16string(KL_KM_PATH_CCH + 8 - end - 1, u'#'));
  return path.substr(0, end);
}

TEST(KernelModulePath, StaysInTheDataFileDirectory) {
  struct PathCase {
    const char* value;
    bool ok;
  } cases[] = {
      {"klcchank.so", true},   {"sub\\klcchank.so", true}, {"...so", true},        {"a..b.so", true},
      {"..\\klcchank.so", false}, {"sub\\..\\..\\x.so", false}, {"sub/../x.so", false}, {"..", false},
      {"C:klcchank.so", false}, {"C:\\x.so", false},       {"\\x.so", false},      {"/x.so", false},
      {"", false},              {"sub\\a:b.so", false},
  };
  for (const PathCase& c : cases) {
    std::u16string got = Compose(kDir, c.value);
    if (c.ok) {
      std::string v = c.value;
      EXPECT_EQ(got, kDir + std::u16string(v.begin(), v.end())) << c.value;
    } else {
      EXPECT_EQ(got, u"<none>") << c.value;
    }
  }
}

TEST(KernelModulePath, WholePathFitsTwoHundredSixtyCharacters) {
  const size_t room = KL_KM_PATH_CCH - 1 - kDir.size();  // characters left for the value
  EXPECT_EQ(Compose(kDir, std::string(room, 'a')).size(), static_cast<size_t>(KL_KM_PATH_CCH - 1));
  EXPECT_EQ(Compose(kDir, std::string(room + 1, 'a')), u"<none>");
  EXPECT_EQ(Compose(std::u16string(KL_KM_PATH_CCH, u'd'), "x.so"), u"<none>");
}

}  // namespace
