// Tests of the memory, string, code-page and unit helpers.
#include "klstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CmpCase {
  const char* a;
  const char* b;
  INT expected;
};

TEST(KLStrcmp, EqualGivesZeroDifferentGivesOneInEitherOrder) {
  const CmpCase cases[] = {
      {"abc", "abd", 1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"", "", 0},
      {"abc", "ab", 1},  {"ab", "abc", 1},  {"", "a", 1},
  };
  for (const CmpCase& c : cases) {
    EXPECT_EQ(KLStrcmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
    std::u16string wa(c.a, c.a + std::strlen(c.a)), wb(c.b, c.b + std::strlen(c.b));
    EXPECT_EQ(KLWStrcmp(wa.c_str(), wb.c_str()), c.expected) << c.a << " / " << c.b;
  }
}

TEST(KLStrcmpn, ComparesTheFirstNCharactersWhenBothHaveThem) {
  struct Case {
    const char* a;
    const char* b;
    DWORD n;
    bool equal;
  } cases[] = {
      {"abcdef", "abcxyz", 3, true}, {"ab", "abc", 3, false}, {"abc", "ab", 3, false},
      {"abc", "abc", 3, true},       {"abc", "abd", 3, false}, {"ab", "ab", 3, false},
      {"x", "y", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(KLStrcmpn(c.a, c.b, c.n) == 0, c.equal) << c.a << " / " << c.b << " " << c.n;
}

TEST(KLStrings, LengthsAndCopies) {
  EXPECT_EQ(KLWStrlen(u"abcde"), 10u);
  EXPECT_EQ(KLWStrlen(u""), 0u);
  EXPECT_EQ(KLStrlen("abcde"), 5u);
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(KLStrcpy(buf, "abc"), 4u);  // the terminator counts
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');
  WCHAR wbuf[8];
  EXPECT_EQ(KLWStrcpy(wbuf, u"ab"), 3u);
  EXPECT_EQ(std::u16string(wbuf), u"ab");
}

TEST(KLMem, CopyAndFillTouchOnlyTheCount) {
  BYTE a[6] = {1, 2, 3, 4, 5, 6};
  BYTE b[6] = {};
  KLMemcpy(b, a, 4);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[4], 0);
  KLMemset(a + 1, 0xEE, 3);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[3], 0xEE);
  EXPECT_EQ(a[4], 5);
}

TEST(Convertmminch, RoundsBothWays) {
  struct Case {
    WORD v;
    BOOL toInch;
    DWORD expected;
  } cases[] = {
      {2100, 1, 827},  // 210.0 mm is 8.27 inch
      {827, 0, 2101},
      {2970, 1, 1169},
      {0, 0, 0},
      {65535, 0, 166459},  // not cut to 16 bits
      {65535, 1, 25801},
  };
  for (const Case& c : cases) EXPECT_EQ(Convertmminch(c.v, c.toInch), c.expected) << c.v << " " << c.toInch;
}

class CodePage : public ::testing::Test {
 protected:
  void TearDown() override { KLTestSetACP(0); }
};

TEST_F(CodePage, ConvertsIntoZeroFilledBlocksOfTheRightSize) {
  LPSTR a = KLUnicodeToMultiByte(u"Caf\u00e9");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "Caf\xe9");  // code page 1252
  EXPECT_EQ(GlobalSize(a), 6u);  // 5 bytes with the terminator, plus one
  EXPECT_EQ(a[5], 0);
  LPWSTR w = KLMultiByteToUnicode("Caf\xe9");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"Caf\u00e9");
  EXPECT_EQ(GlobalSize(w), 12u);  // 5 WCHARs with the terminator, plus 2 bytes
  GlobalFree(a);
  GlobalFree(w);
  EXPECT_EQ(KLUnicodeToMultiByte(nullptr), nullptr);
  EXPECT_EQ(KLMultiByteToUnicode(nullptr), nullptr);
}

TEST_F(CodePage, DoubleByteCodePage) {
  KLTestSetACP(932);
  // U+7528 U+7D19 ("paper") is 0x97 0x70 0x8E 0x86 in code page 932.
  LPSTR a = KLUnicodeToMultiByte(u"\u7528\u7d19");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "\x97\x70\x8e\x86");
  LPWSTR w = KLMultiByteToUnicode(a);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"\u7528\u7d19");
  GlobalFree(a);
  GlobalFree(w);
}

TEST_F(CodePage, NoMemoryGivesNull) {
  KLTestFailAllocation(1);
  EXPECT_EQ(KLMultiByteToUnicode("abc"), nullptr);
  KLTestFailAllocation(0);
}

}  // namespace
