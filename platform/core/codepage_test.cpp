// Code-page conversions against hand-made tables: 1252 specials, 932 double-byte
// text, lead bytes, size queries, default characters, UTF-8 errors, case mapping.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace {

// Runs every test with a known ANSI code page and puts the setting back.
class CodePages : public ::testing::Test {
 protected:
  // The fixed code page keeps results independent of the machine's environment. TearDown passes 0
  // to both hooks, which removes the overrides, so a test may change either one without restoring
  // it.
  void SetUp() override { KLTestSetACP(1252); }
  void TearDown() override {
    KLTestSetACP(0);
    KLTestSetLangID(0);
  }
};

// Asks for the size first and converts on the second call, so each use also checks that both calls
// agree on the count. The length is passed explicitly, so no terminator is counted and embedded
// zeros survive. An empty string makes the query return 0 and comes back empty.
std::u16string ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
  }
  return out;
}

// The flag pointer goes to both calls, so what the caller sees is the answer of the last one. It
// must stay null for CP_UTF8, which rejects a non-null pointer.
std::string ToMulti(UINT cp, const std::u16string& s, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, used), n);
  }
  return out;
}

// One row is checked in both directions, so it has to be a pair that round-trips exactly; lossy
// input belongs in the default-character and invalid-input tests.
struct ByteCase {
  UINT cp;
  std::string bytes;
  std::u16string text;
};

TEST_F(CodePages, BytesDecodeAndEncodeAsTheCodePageDefines) {
  // A literal is split after a hex escape when the next character is itself a hex digit: without
  // the break, "\xA0" followed by B would be read as one longer escape.
  const ByteCase cases[] = {
      {1252, "\x80", u"\u20AC"},
      {1252, "\x8A\x9A\x9F", u"\u0160\u0161\u0178"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined bytes
      {1252, "caf\xE9", u"caf\u00E9"},
      {437, "\x82\xB0\xE1", u"\u00E9\u2591\u00DF"},
      {932, "\x93\xfa\x96\x7b", u"\u65E5\u672C"},              // 日本
      {932, "A\x82\xA0" "B", u"A\u3042B"},                     // あ between ASCII
      {932, "\xB1\xB2", u"\uFF71\uFF72"},                      // half-width katakana
      {932, "\\", u"\\"},                                      // backslash stays a backslash
      {932, "\x81\x5C", u"\u2015"},                            // trail byte 0x5C
      {932, "\x87\x40", u"\u2460"},                            // NEC row 13: circled 1
      {CP_UTF8, "\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "cp " << c.cp << " bytes " << testing::PrintToString(c.bytes));
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
    EXPECT_EQ(ToMulti(c.cp, c.text), c.bytes);
  }
}

TEST_F(CodePages, LeadByteRanges) {
  for (int b = 0; b < 256; ++b) {
    // The gap from 0xA0 to 0xDF holds single-byte characters, such as the katakana 0xB1 in the
    // table above, so treating it as lead bytes would swallow the byte that follows.
    bool lead932 = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(IsDBCSLeadByteEx(932, static_cast<BYTE>(b)) != 0, lead932) << b;
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, static_cast<BYTE>(b))) << b;
  }
  // This variant takes no code page and follows the ANSI setting, so the same byte 0x82 changes
  // its answer once 932 is set.
  EXPECT_FALSE(IsDBCSLeadByte(0x82));
  KLTestSetACP(932);
  EXPECT_TRUE(IsDBCSLeadByte(0x82));
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 932u);
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // The ranges are inclusive first and last pairs, and a pair of zeros ends the list.
  const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  EXPECT_EQ(0, memcmp(info.LeadByte, ranges, sizeof ranges));
}

TEST_F(CodePages, SizeQueriesTerminatorAndShortBuffers) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  // Length -1 counts the terminator too: one double-byte character, the letter and the zero make 3
  // units out of 4 bytes.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x93\xfa" "a", -1, nullptr, 0), 3);
  WCHAR w[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 4), 4);
  EXPECT_EQ(w[3], 0);
  // Clears the code first, so that the value read after the failure must come from the failing
  // call.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A source length of 0 is a bad parameter, not an empty conversion, although both would return
  // 0; only the last error tells them apart.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  const WCHAR nihon[] = u"\u65E5\u672C";
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, nullptr, 0, nullptr, nullptr), 5);
  char m[8];
  // Four bytes would hold both characters but not the terminator that -1 asks for, so the call
  // fails instead of dropping it.
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, m, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, m, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(m, "\x93\xfa\x96\x7b");
}

TEST_F(CodePages, DefaultCharacterIsReported) {
  BOOL used = TRUE;
  EXPECT_EQ(ToMulti(1252, u"a\u65E5b", &used), "a?b");
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call before, so this shows that a lossless conversion clears
  // it rather than leaving it alone.
  EXPECT_EQ(ToMulti(1252, u"abc", &used), "abc");
  EXPECT_FALSE(used);
  char m[8] = {};
  used = FALSE;
  // U+0100 is replaced and not approximated by a plain A. The length of 2 leaves out a terminator,
  // so the zero-filled buffer supplies the one the string comparison needs.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u0100x", 2, m, sizeof m, "#", &used), 2);
  EXPECT_STREQ(m, "#x");
  EXPECT_TRUE(used);
  // UTF-8 has no default character.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, m, sizeof m, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CodePages, InvalidInputWithAndWithoutTheStrictFlag) {
  WCHAR w[16];
  // The number of replacements depends on how far a sequence was valid. C0 cannot start one and ED
  // cannot be followed by A0, so those bytes are replaced singly, while E2 82 is a proper
  // beginning and is replaced as a unit. Code page 932 substitutes U+30FB instead of U+FFFD.
  struct Bad { UINT cp; const char* bytes; int len; std::u16string lenient; } bad[] = {
      {CP_UTF8, "a\xC0\xAF" "b", 4, u"a\uFFFD\uFFFDb"},  // overlong
      {CP_UTF8, "\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
      {CP_UTF8, "\xE2\x82" "A", 3, u"\uFFFDA"},            // truncated: one replacement
      {932, "\x85\x40", 2, u"\u30FB"},                     // unmapped pair
      {932, "a\x82", 2, u"a\u30FB"},                       // lead byte at the end
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.bytes);
    EXPECT_EQ(ToWide(b.cp, std::string(b.bytes, static_cast<size_t>(b.len))), b.lenient);
    // All rows expect the same code, so without this reset an earlier row could satisfy the check
    // for a later one.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.cp, MB_ERR_INVALID_CHARS, b.bytes, b.len, w, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  char m[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, m, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xD800", 1, m, 8, nullptr, nullptr), 3);
}

TEST_F(CodePages, SettingsFromHooksAndDefaults) {
  // SetUp has forced 1252, and a forced value takes precedence over the environment, so it must be
  // removed before KL_ACP can show.
  KLTestSetACP(0);
  unsetenv("KL_ACP");
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  // The variable changes between two calls, which requires GetACP to look at it again instead of
  // keeping its first answer.
  setenv("KL_ACP", "932", 1);
  EXPECT_EQ(GetACP(), 932u);
  unsetenv("KL_ACP");
  unsetenv("KL_LANGID");
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  setenv("KL_LANGID", "0x0411", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  unsetenv("KL_LANGID");
  KLTestSetLangID(0x0407);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
  USHORT oem = 0, ansi = 0;
  KLTestSetACP(932);
  EngGetCurrentCodePage(&oem, &ansi);
  EXPECT_EQ(oem, 932);
  EXPECT_EQ(ansi, 932);
}

TEST_F(CodePages, CharNextPrevKeepDoubleByteCharactersWhole) {
  KLTestSetACP(932);
  // Offsets: a at 0, the first pair at 1 and 2, the second at 3 and 4, b at 5, the terminator at
  // 6.
  const char s[] = "a\x82\xa0\x81\x5c" "b";  // a, あ, ―(trail 0x5C), b
  EXPECT_EQ(CharNextA(s), s + 1);
  EXPECT_EQ(CharNextA(s + 1), s + 3);
  EXPECT_EQ(CharNextA(s + 3), s + 5);
  EXPECT_EQ(CharNextA(s + 6), s + 6);  // stays on the terminator
  // The byte just before b is 0x5C, which alone would be a backslash. Stepping back therefore has
  // to recognise the whole pair and land on 3, not 4.
  EXPECT_EQ(CharPrevA(s, s + 5), s + 3);
  EXPECT_EQ(CharPrevA(s, s + 3), s + 1);
  EXPECT_EQ(CharPrevA(s, s), s);
  const char cut[] = "\x82";  // lead byte before the terminator
  // Moves one byte although 0x82 announces two; a step of two would jump over the terminator and
  // out of the string.
  EXPECT_EQ(CharNextA(cut), cut + 1);
}

TEST_F(CodePages, CaseMapping) {
  // The last accented byte shows that case pairs go through the character and not a fixed byte
  // offset: 0xE9 becomes 0xC9, but 0xFF becomes 0x9F.
  char s[] = "abc\xE9\x9A\xFF-z";
  CharUpperA(s);
  EXPECT_STREQ(s, "ABC\xC9\x8A\x9F-Z");
  CharLowerA(s);
  EXPECT_STREQ(s, "abc\xE9\x9A\xFF-z");
  // A pointer whose value is just a character code is taken as that character, and the result
  // comes back the same way, with no memory read.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>('q')))), ULONG_PTR{'Q'});
  char b[] = "ab\0cd";
  // The buffer variant works by count, so it goes on past the embedded zero that would stop
  // CharUpperA.
  EXPECT_EQ(CharUpperBuffA(b, 5), 5u);
  EXPECT_EQ(std::string(b, 5), std::string("AB\0CD", 5));
  KLTestSetACP(932);
  char j[] = "a\x82\x61z";  // the trail byte 0x61 is not an 'a'
  CharUpperA(j);
  EXPECT_STREQ(j, "A\x82\x61Z");
  // Mapping is one unit to one unit, so U+00DF, whose usual capital form is two letters, stays as
  // it is.
  WCHAR w[] = u"stra\u00DFe \u0434";
  CharUpperW(w);
  EXPECT_EQ(std::u16string(w), u"STRA\u00DFE \u0414");
}

TEST_F(CodePages, EngineConversionsTruncateInBytes) {
  WCHAR w[4];
  ULONG got = 99;
  char in[] = "abcdef";
  // Sizes are in bytes: the 8-byte buffer takes four of the six characters, and running out of
  // room shortens the result instead of failing.
  EngMultiByteToUnicodeN(w, sizeof w, &got, in, 6);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::u16string(w, 4), u"abcd");
  char out[8] = {};
  WCHAR src[] = u"xyz";
  EngUnicodeToMultiByteN(out, 2, &got, src, 6);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(out, 2), "xy");
  WCHAR nihon[] = u"\u65E5\u672C";
  // Of the 3 bytes offered, the first character takes 2 and the second does not fit in the
  // remaining one, so the result is 2.
  EXPECT_EQ(EngWideCharToMultiByte(932, nihon, 4, out, 3), 2);  // no half character
  EXPECT_EQ(std::string(out, 2), "\x93\xfa");
  char jp[] = "\x93\xfa\x96\x7b";
  // The return value is in bytes as well: 4 means two wide characters. An unknown code page gives
  // -1, which cannot be confused with an empty result.
  EXPECT_EQ(EngMultiByteToWideChar(932, w, 8, jp, 4), 4);
  EXPECT_EQ(w[1], u'\u672C');
  EXPECT_EQ(EngMultiByteToWideChar(4242, w, 8, jp, 4), -1);
}

}  // namespace
