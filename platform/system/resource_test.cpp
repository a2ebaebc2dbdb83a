// Tests of the resource functions on the PE32 DLL built from testres.rc: strings in
// both sets, a model-style record, names and languages, LoadString buffer edges, and
// the whole resource list checked against llvm-readobj's reading of the same DLL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "klreadobj.h"
#include "klroot.h"
#include "testres.h"

namespace {

// Checks the Win32 string and resource functions against one loaded library, using ids from
// testres.h and expected bytes written in the tests or read from disk. The fixture maps drive T:
// to the test data and loads the DLL before each test, and a small helper turns a found resource
// into a byte string for comparison. Several tests switch the process-wide code page or language
// and set it to 0 again at their end. Buffers are prefilled with a marker to show stray writes,
// and the last error is cleared before many calls whose error code is checked.
class ResourceTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // The mapping must come first, because the library is loaded through the T: path.
    ASSERT_TRUE(KLPlatformMapDrive('T', KL_TESTDATA_DIR));
    h_ = LoadLibraryA("T:\\testres.dll");
    ASSERT_NE(h_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, so the handle may still be null here.
    if (h_) {
      EXPECT_TRUE(FreeLibrary(h_));
    }
    RootTest::TearDown();
  }
  std::string Bytes(HRSRC r) {
    // The length comes from SizeofResource and not from a terminator, so zero bytes inside a
    // resource are kept. A null pointer becomes an empty string, which then fails the comparison
    // instead of crashing the test.
    auto* p = static_cast<const char*>(LockResource(LoadResource(h_, r)));
    return p ? std::string(p, SizeofResource(h_, r)) : std::string();
  }
  HMODULE h_ = nullptr;
};

// Widens each char by itself, which is right only for ASCII text such as the expected strings in
// the tables below.
std::u16string W(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST_F(ResourceTest, StringsOfBothSets) {
  WCHAR w[64];
  // The result counts characters without the terminator: "Letter" gives 6.
  EXPECT_EQ(LoadStringW(h_, IDS_LETTER, w, 64), 6);
  EXPECT_EQ(std::u16string(w), u"Letter");
  EXPECT_EQ(LoadStringW(h_, IDS_LETTER_MOTHER, w, 64), 15);
  EXPECT_EQ(std::u16string(w), u"Letter (mother)");
  EXPECT_EQ(LoadStringW(h_, IDS_LAST_OF_BUNDLE, w, 64), 4);
  EXPECT_EQ(std::u16string(w), u"last");
  EXPECT_EQ(LoadStringW(h_, IDS_ACCENT, w, 64), 6);
  EXPECT_EQ(std::u16string(w), u"Caf\u00e9 \u20ac");
  char a[64];
  EXPECT_EQ(LoadStringA(h_, IDS_LETTER_MOTHER, a, 64), 15);
  EXPECT_STREQ(a, "Letter (mother)");
  // In code page 1252 the euro sign is 0x80.
  KLTestSetACP(1252);
  EXPECT_EQ(LoadStringA(h_, IDS_ACCENT, a, 64), 6);
  EXPECT_STREQ(a, "Caf\xe9 \x80");
  // The checks above are EXPECTs, which do not leave the test, so this call runs even after a
  // mismatch.
  KLTestSetACP(0);
}

TEST_F(ResourceTest, LoadStringANeverSplitsADoubleByteCharacter) {
  // "a" and two hiragana: 1 + 2 + 2 bytes in code page 932.
  KLTestSetACP(932);
  // One byte of cch goes to the terminator. With cch 5, four bytes are left: "a" and one hiragana
  // take 3, and the second would need 5, so the result is 3. With cch 3, two bytes are left, but
  // "a" plus a hiragana needs 3, so only "a" is copied.
  struct Case {
    int cch, result;
    const char* text;
  } cases[] = {{6, 5, "a\x82\xa0\x82\xa2"}, {5, 3, "a\x82\xa0"}, {4, 3, "a\x82\xa0"}, {3, 1, "a"}, {2, 1, "a"}};
  for (const Case& c : cases) {
    char a[8];
    std::memset(a, 0x7F, sizeof a);
    EXPECT_EQ(LoadStringA(h_, IDS_JAPANESE, a, c.cch), c.result) << c.cch;
    EXPECT_STREQ(a, c.text) << c.cch;
    // Checks from index cch onward only; bytes between the terminator and cch may hold anything.
    for (size_t i = static_cast<size_t>(c.cch); i < sizeof a; ++i) ASSERT_EQ(a[i], 0x7F) << c.cch;
  }
  KLTestSetACP(0);
}

TEST_F(ResourceTest, LoadStringBufferEdges) {
  // String ids are stored in bundles of 16, so id / 16 tells which ids belong together. 103 / 16
  // and 101 / 16 are both 6, so 103 is an empty slot beside IDS_FOUR, while 5000 / 16 is 312, a
  // bundle the DLL does not have.
  struct Case {
    UINT id;
    int cch;
    int result;
    const char* text;
  } cases[] = {
      {IDS_FOUR, 5, 4, "abcd"},  // exact fit
      {IDS_FOUR, 4, 3, "abc"},   // one short: cut, still terminated
      {IDS_FOUR, 1, 0, ""},      // room for the terminator only
      {IDS_EMPTY, 10, 0, ""},    // an empty string
      {103, 10, 0, ""},          // absent from a present bundle
      {5000, 10, 0, ""},         // no such bundle
      {0x10000, 10, 0, ""},      // beyond any bundle
  };
  for (const Case& c : cases) {
    char a[16];
    WCHAR w[16];
    std::memset(a, 0x7F, sizeof a);
    std::fill(std::begin(w), std::end(w), u'\x7F');
    EXPECT_EQ(LoadStringA(h_, c.id, a, c.cch), c.result) << c.id << "/" << c.cch;
    EXPECT_STREQ(a, c.text) << c.id << "/" << c.cch;
    EXPECT_EQ(LoadStringW(h_, c.id, w, c.cch), c.result) << c.id << "/" << c.cch;
    EXPECT_EQ(std::u16string(w), W(c.text)) << c.id << "/" << c.cch;
    for (size_t i = static_cast<size_t>(c.cch); i < 16; ++i) {
      ASSERT_EQ(a[i], 0x7F) << "A wrote past the buffer " << c.id << "/" << c.cch;
      ASSERT_EQ(w[i], u'\x7F') << "W wrote past the buffer " << c.id << "/" << c.cch;
    }
  }
  SetLastError(0);
  // Nonzero start values make even a lone terminator written to a[0] visible.
  char a[4] = {1, 2, 3, 4};
  EXPECT_EQ(LoadStringA(h_, IDS_FOUR, a, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(a[0], 1) << "a zero-sized buffer was written";
}

TEST_F(ResourceTest, LoadStringWithoutBufferGivesThePointer) {
  const WCHAR* p = nullptr;
  // With a size of 0, LoadStringW treats the buffer argument as the address of a pointer and
  // stores there where the string lies in the resource.
  EXPECT_EQ(LoadStringW(h_, IDS_FOUR, reinterpret_cast<LPWSTR>(&p), 0), 4);
  ASSERT_NE(p, nullptr);
  // Strings in a resource carry a length and need not end in a zero, so the text is built from
  // exactly 4 characters.
  EXPECT_EQ(std::u16string(p, 4), u"abcd");
  p = nullptr;
  EXPECT_EQ(LoadStringW(h_, 5000, reinterpret_cast<LPWSTR>(&p), 0), 0);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ResourceTest, ModelRecordOfIntegerTypeByEveryKindOfKey) {
  std::string want = ReadFile(std::string(KL_TESTDATA_SRC) + "/record513.bin");
  ASSERT_EQ(want.size(), 20u);
  HRSRC r = FindResourceA(h_, MAKEINTRESOURCEA(IDR_RECORD), MAKEINTRESOURCEA(RT_MODEL_RECORD));
  ASSERT_NE(r, nullptr) << GetLastError();
  EXPECT_EQ(SizeofResource(h_, r), 20u);
  EXPECT_EQ(Bytes(r), want);
  // A name of the form "#1025" means the integer id 1025. Comparing with r shows that each way of
  // writing the key reaches the same resource entry.
  EXPECT_EQ(FindResourceA(h_, "#1025", "#513"), r);
  EXPECT_EQ(FindResourceW(h_, MAKEINTRESOURCEW(IDR_RECORD), u"#513"), r);
  // FindResourceEx takes the type before the name, the reverse of FindResource.
  EXPECT_EQ(FindResourceExA(h_, MAKEINTRESOURCEA(513), MAKEINTRESOURCEA(1025), LANG_NEUTRAL), r);
  EXPECT_EQ(LoadResource(nullptr, r), LoadResource(h_, r)) << "module found from the resource";
  EXPECT_FALSE(FreeResource(LoadResource(h_, r)));
}

TEST_F(ResourceTest, NamesMatchWithoutCaseAndMissingPartsAreNamed) {
  HRSRC named = FindResourceA(h_, "namedrec", "KlType");
  ASSERT_NE(named, nullptr) << GetLastError();
  // The explicit length keeps the final zero byte, which belongs to the resource data.
  EXPECT_EQ(Bytes(named), std::string("named\0", 6));
  EXPECT_EQ(FindResourceW(h_, u"NAMEDREC", u"kltype"), named);
  EXPECT_EQ(Bytes(FindResourceA(h_, MAKEINTRESOURCEA(42), "KLTYPE")), std::string("\x42\x00", 2));
  EXPECT_EQ(Bytes(FindResourceA(h_, "Sample", MAKEINTRESOURCEA(513))), std::string("\x11\x11\x22\x22", 4));
  EXPECT_EQ(Bytes(FindResourceA(h_, "blob", RT_RCDATA)), std::string("\x01\x00\x02\x00\x03\x00", 6));
  HRSRC dlg = FindResourceA(h_, MAKEINTRESOURCEA(IDD_TEST), RT_DIALOG);
  ASSERT_NE(dlg, nullptr);
  EXPECT_GT(SizeofResource(h_, dlg), 18u);

  // The type is looked up before the name. "SAMPLE" exists under type 513, yet asking for it under
  // "#514" must report the missing type and not the missing name.
  struct Case {
    LPCSTR name, type;
    DWORD error;
  } cases[] = {
      {"nosuch", "KLTYPE", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(1026), MAKEINTRESOURCEA(513), ERROR_RESOURCE_NAME_NOT_FOUND},
      {"#42x", "KLTYPE", ERROR_RESOURCE_NAME_NOT_FOUND},  // not a number: a name
      {MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(514), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"namedrec", "OTHERTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"SAMPLE", "#514", ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(h_, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Not a resource module: an ELF module has none.
  HMODULE elf = LoadLibraryA("T:\\kltestmod.so");
  ASSERT_NE(elf, nullptr);
  SetLastError(0);
  EXPECT_EQ(FindResourceA(elf, MAKEINTRESOURCEA(1), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(elf));
  SetLastError(0);
  // The address of a local array is not a resource handle, so the size must be 0 with an error
  // set.
  EXPECT_EQ(SizeofResource(h_, reinterpret_cast<HRSRC>(&cases)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ResourceTest, LanguagePreference) {
  // Each resource read here holds its own language id as two little-endian bytes: 0x11 0x04 gives
  // 0x0411. The casts to unsigned char stop sign extension, and -1 marks a wrong size, since 0 is
  // the valid neutral id.
  auto lang = [&](HRSRC r) {
    std::string b = Bytes(r);
    return b.size() == 2 ? static_cast<int>(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8)
                         : -1;
  };
  EXPECT_EQ(lang(FindResourceA(h_, MAKEINTRESOURCEA(IDR_MULTI), MAKEINTRESOURCEA(513))), 0) << "neutral first";
  EXPECT_EQ(lang(FindResourceExA(h_, MAKEINTRESOURCEA(513), MAKEINTRESOURCEA(IDR_MULTI), 0x0411)), 0x0411);
  EXPECT_EQ(lang(FindResourceExA(h_, MAKEINTRESOURCEA(513), MAKEINTRESOURCEA(IDR_MULTI), 0x0409)), 0x0409);
  SetLastError(0);
  // An explicitly requested language has no fallback here, although other languages of the same
  // resource exist.
  EXPECT_EQ(FindResourceExA(h_, MAKEINTRESOURCEA(513), MAKEINTRESOURCEA(IDR_MULTI), 0x0407), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  // Without a neutral one: the user's language, then one of the user's primary
  // language, else the first (US English sorts before Japanese).
  struct Case {
    // The low 10 bits of a language id are its primary language. 0x0809 and 0x0409 both give 0x09,
    // so the first falls back to the second; 0x0407 gives 0x07, which matches neither entry, so
    // the first one, 0x0409, is expected.
    LANGID user;
    int want;
  } cases[] = {{0x0411, 0x0411}, {0x0409, 0x0409}, {0x0011, 0x0411}, {0x0809, 0x0409}, {0x0407, 0x0409}};
  for (const Case& c : cases) {
    KLTestSetLangID(c.user);
    EXPECT_EQ(lang(FindResourceA(h_, MAKEINTRESOURCEA(IDR_NO_NEUTRAL), MAKEINTRESOURCEA(513))), c.want) << c.user;
  }
  KLTestSetLangID(0);
}

TEST_F(ResourceTest, EveryResourceMatchesLlvmReadobj) {
  // The LLVM tools that build the DLL come with llvm-readobj (scripts/setup installs
  // them): without it the independent check would silently not run.
  ASSERT_FALSE(kltest::ReadobjPath().empty()) << "llvm-readobj not found";
  // Starts at -1 so that a count never filled in cannot equal the size of the list.
  int total = -1;
  std::vector<kltest::ReadobjResource> list = kltest::ReadobjResources(std::string(KL_TESTDATA_DIR) + "/testres.dll", &total);
  ASSERT_FALSE(list.empty());
  // Guards the parser itself: an entry it skipped would otherwise go unchecked.
  EXPECT_EQ(static_cast<int>(list.size()), total);
  std::map<std::string, std::set<std::string>> namesByType;
  for (const kltest::ReadobjResource& r : list) {
    SCOPED_TRACE(r.type + "/" + r.name + "/" + std::to_string(r.lang));
    std::u16string t(r.type.begin(), r.type.end()), n(r.name.begin(), r.name.end());
    HRSRC h = FindResourceExW(h_, t.c_str(), n.c_str(), static_cast<WORD>(r.lang));
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(SizeofResource(h_, h), r.data.size());
    EXPECT_EQ(Bytes(h), r.data);
    // A set keeps a name once, even when it is listed in several languages, as IDR_MULTI is.
    namesByType[r.type].insert(r.name);
  }
  // Our enumeration of names gives the same set per type.
  for (const auto& [type, names] : namesByType) {
    std::set<std::string> ours;
    std::string typeArg = type;
    ASSERT_TRUE(EnumResourceNamesA(
        h_, typeArg.c_str(),
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR p) -> BOOL {
          auto* set = reinterpret_cast<std::set<std::string>*>(p);
          // An integer name arrives as the pointer value itself, so it must be recognised before
          // anything reads it as text. It is written as "#7" to match the form in the expected
          // list.
          set->insert(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ours)))
        << type;
    EXPECT_EQ(ours, names) << type;
  }
  // Stopping early is reported.
  SetLastError(0);
  // The callback stops at the first name, so the enumeration must return FALSE although names were
  // found.
  EXPECT_FALSE(EnumResourceNamesA(h_, MAKEINTRESOURCEA(513), [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return FALSE; }, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
}

}  // namespace
