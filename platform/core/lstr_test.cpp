// lstr* copies and comparisons, and a table of wsprintf formats with their expected
// text and lengths.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace {

// The count passed to lstrcpyn includes the terminator, so 4 leaves room for "abc". The 'x' fill
// makes a write past the terminator visible: buf[4] must still be 'x'.
TEST(Lstr, CopynCopiesAtMostNMinusOneAndTerminates) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(lstrcpynA(buf, "abcdef", 4), buf);
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0x", 5));
  memset(buf, 'x', sizeof buf);
  lstrcpynA(buf, "ab", 8);
  EXPECT_STREQ(buf, "ab");
  // A count of 1 has room for the terminator alone, so the old text becomes an empty string.
  lstrcpynA(buf, "zz", 1);
  EXPECT_STREQ(buf, "");
  buf[0] = 'q';
  lstrcpynA(buf, "zz", 0);  // writes nothing at all
  EXPECT_EQ(buf[0], 'q');
  WCHAR w[4];
  lstrcpynW(w, u"wxyz", 4);
  EXPECT_EQ(std::u16string(w), u"wxy");
  EXPECT_EQ(lstrcpynA(nullptr, "a", 3), nullptr);
}

TEST(Lstr, LengthCopyAndConcatenation) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
  // The length is in UTF-16 units, not bytes: two characters give 2 although they take four bytes.
  EXPECT_EQ(lstrlenW(u"\u65E5\u672C"), 2);
  char buf[16];
  lstrcpyA(buf, "ab");
  lstrcatA(buf, "cd");
  EXPECT_STREQ(buf, "abcd");
  WCHAR w[16];
  lstrcpyW(w, u"x");
  lstrcatW(w, u"yz");
  EXPECT_EQ(std::u16string(w), u"xyz");
}

TEST(Lstr, ComparisonsFollowWordOrder) {
  // The expected values are exactly -1, 0 or 1, not just a sign. The loop also compares each pair
  // the other way round and expects -cmp, so a pair needs one row; cmpi is checked in one
  // direction.
  struct Case { const char* a; const char* b; int cmp; int cmpi; } cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "ABC", -1, 0},     // lower case first, equal without case
      {"a", "B", -1, -1},        // not the code order
      {"B", "a", 1, 1},
      {"ab", "abc", -1, -1},
      {"_x", "1", -1, -1},       // punctuation before digits
      {"9", "a", -1, -1},        // digits before letters
      {"cafe", "caf\xE9", -1, -1},
      {"caf\xE9", "cafz", -1, -1},  // the accent matters after the letters
      {"coop", "co-op", -1, -1},  // hyphens matter last
      {"", "a", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(lstrcmpA(c.a, c.b), c.cmp);
    EXPECT_EQ(lstrcmpA(c.b, c.a), -c.cmp);
    EXPECT_EQ(lstrcmpiA(c.a, c.b), c.cmpi);
  }
  // Case folding has to reach accented letters outside ASCII too.
  EXPECT_EQ(lstrcmpiW(u"Stra\u00C9", u"stra\u00E9"), 0);
  EXPECT_EQ(lstrcmpW(u"x", u"x"), 0);
  EXPECT_LT(lstrcmpA(nullptr, "a"), 0);
}

std::string FormatA(const char* fmt, ...) {
  char buf[1100];
  // The fill leaves no stray zero in the buffer, so a missing terminator would make strlen
  // disagree with the returned count. 1100 bytes hold the longest output, 1023 characters and the
  // terminator, with room to spare.
  memset(buf, 0x7F, sizeof buf);
  va_list ap;
  va_start(ap, fmt);
  int n = wvsprintfA(buf, fmt, ap);
  va_end(ap);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
  return buf;
}

TEST(Wsprintf, FormatTable) {
  EXPECT_EQ(FormatA("%d|%i|%u", -42, 7, -1), "-42|7|4294967295");
  EXPECT_EQ(FormatA("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042");
  EXPECT_EQ(FormatA("%x|%X|%#x|%#X|%08lx", 255, 255, 255, 255, 0xBEEFu), "ff|FF|0xff|0XFF|0000beef");
  EXPECT_EQ(FormatA("%ld|%lu|%lx", -5L, 5UL, 0x10UL), "-5|5|10");
  // The h prefix keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(FormatA("%hd|%hu", 70000, 70000), "4464|4464");
  EXPECT_EQ(FormatA("%.3d|%.3s|%-4s|%4s", 7, "abcdef", "ab", "ab"), "007|abc|ab  |  ab");
  EXPECT_EQ(FormatA("%c%c|%s", 'o', 'k', static_cast<const char*>(nullptr)), "ok|(null)");
  EXPECT_EQ(FormatA("%S|%ls|%hs", u"wide", u"w2", "n"), "wide|w2|n");
  EXPECT_EQ(FormatA("%C", static_cast<int>(u'\u00E9')), "\xE9");
  EXPECT_EQ(FormatA("%p", reinterpret_cast<void*>(0x12AB)), "000012AB");
  // An unknown conversion loses its percent sign, prints its letter and takes no argument, so the
  // 64-bit value still reaches %I64d.
  EXPECT_EQ(FormatA("100%%|%y|%I64d", 1LL << 40), "100%|y|1099511627776");
  EXPECT_EQ(FormatA("%04d-%02d", 2024, 3), "2024-03");
}

TEST(Wsprintf, OutputStopsAt1023Characters) {
  std::string big(2000, 'a');
  char buf[1100];
  memset(buf, 0x7F, sizeof buf);
  EXPECT_EQ(wsprintfA(buf, "%s", big.c_str()), 1023);
  EXPECT_EQ(buf[1023], 0);
  EXPECT_EQ(buf[1024], 0x7F);
  // Width 2000 asks for 1999 spaces before the digit, well beyond the limit of 1023.
  EXPECT_EQ(wsprintfA(buf, "%2000d", 1), 1023);
  EXPECT_EQ(buf[1022], ' ');  // the padding fills the limit; the digit is cut
}

TEST(Wsprintf, WideFormsSwapTheStringKinds) {
  WCHAR buf[64];
  // In the wide function %s takes wide text and %S narrow text, while %hs and %ls name their kind
  // outright. The result is five single characters, five bars and "-3", which makes 12.
  EXPECT_EQ(wsprintfW(buf, u"%s|%S|%hs|%ls|%c|%d", u"w", "n", "h", u"l", static_cast<int>(u'\u65E5'), -3), 12);
  EXPECT_EQ(std::u16string(buf), u"w|n|h|l|\u65E5|-3");
}

}  // namespace
