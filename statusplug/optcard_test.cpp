// The option-card reply reader.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app.h"
#include "optcard.h"

namespace monplug {
namespace {

// Builds one record: the slot "SLOTA " (with its trailing space) and the name "NET" give
// LOCATION=SLOTA CARD_NAME|3=4E4554 and a line end; an empty slot gives a record that names none.
std::string Record(const char* slot, const std::string& name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : name) hex += {digits[c >> 4], digits[c & 15]};
  return std::string("LOCATION=") + slot + "CARD_NAME|" + std::to_string(name.size()) + "=" + hex + "\r\n";
}

TEST(OptionCard, TheQueryIsTwoCommandsInThirteenBytes) {
  // The literals are split after \x1d because a hex escape takes in all hex digits that follow,
  // here the 1 and the 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kOptionCardQuery), 13),
            std::string("\x1d" "10;1lS" "\x1d" "12mlS"));
}

TEST(OptionCard, RepliesAreReadWithinTheirLength) {
  const std::string head = "KPL mlS OPTIONCARD\r\n";
  struct Case {
    const char* name;
    std::string reply;
    int result;
    const char* a;
    const char* b;
  };
  // The results follow the reader's bounds. The "shorter than 18" reply has 28 bytes; 10 remain
  // after the 18-byte prefix, so the loop is not entered and the result is 1. A count of 40 needs
  // 80 digits but 10 are there; the overflowing count saturates and fails the same test.
  const Case cases[] = {
      {"both slots", head + Record("SLOTA ", "NET") + Record("SLOTB ", "FONT ROM"), 1, "NET", "FONT ROM"},
      {"only slot B", head + Record("SLOTB ", "MEMORY 64"), 1, "", "MEMORY 64"},
      {"any case", "kpl MLS optioncard " + std::string("location slotb card_name 2 = 4142  "), 1, "", "AB"},
      {"shorter than 18 after the prefix", head + "LOCATION", 1, "", ""},
      {"not the prefix", "KPL mlS OPTION" + Record("SLOTA ", "NET") + "        ", -1, "", ""},
      {"another slot", head + Record("SLOTC ", "NET"), -1, "", ""},
      {"a record that names no slot", head + Record("", "GHOST") + Record("SLOTB ", "REAL"), 1, "", "REAL"},
      {"a length past the reply", head + "LOCATION=SLOTA CARD_NAME|40=4E45540000", -1, "", ""},
      {"a length that overflows", head + "LOCATION=SLOTA CARD_NAME|99999999999999999999=4E", -1, "", ""},
      {"no digit pairs", head + "LOCATION=SLOTA CARD_NAME|2=4G45      ", -1, "", ""},
      {"a name decoded before a bad record stays", head + Record("SLOTA ", "OK") + "LOCATION=SLOTX CARD_NAME", -1,
       "OK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is given with its length only: no terminator after it.
    std::string buf = c.reply;
    // Both buffers start as "old", so an expected empty name proves that the reader clears them,
    // on -1 as well.
    char a[kPathSize] = "old", b[kPathSize] = "old";
    EXPECT_EQ(ParseOptionCardReply(buf.data(), static_cast<DWORD>(buf.size()), a, b), c.result);
    EXPECT_STREQ(a, c.a);
    EXPECT_STREQ(b, c.b);
  }
}

TEST(OptionCard, TheScanResumesAfterTheNamesDigits) {
  // The digits of the first name hold the word LOCATION: read as the name, never as a record.
  std::string name = "LOCATION=SLOTB CARD_NAME|1=41";
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  for (unsigned char c : name) hex += {digits[c >> 4], digits[c & 15]};
  // The first name is 29 bytes long, 58 digits. Slot B must come out as B from the second record;
  // A would mean that the record spelled inside the name had been read.
  std::string reply = "KPL mlS OPTIONCARD LOCATION=SLOTA CARD_NAME|" + std::to_string(name.size()) + "=" + hex +
                      " " + Record("SLOTB ", "B");
  char a[kPathSize], b[kPathSize];
  ASSERT_EQ(ParseOptionCardReply(reply.data(), static_cast<DWORD>(reply.size()), a, b), 1);
  EXPECT_EQ(std::string(a), name);
  EXPECT_STREQ(b, "B");
}

TEST(OptionCard, LongNamesAreCutAtTheBuffer) {
  std::string reply = "KPL mlS OPTIONCARD " + Record("SLOTA ", std::string(300, 'N'));
  char a[kPathSize], b[kPathSize];
  ASSERT_EQ(ParseOptionCardReply(reply.data(), static_cast<DWORD>(reply.size()), a, b), 1);
  // 300 bytes are sent and 259 kept, which is kPathSize - 1; the result 1 shows that the cut is no
  // error.
  EXPECT_EQ(std::string(a), std::string(259, 'N'));
  DWORD digits = 0;
  EXPECT_EQ(ParseDecimal("123x", 4, &digits), 123u);
  EXPECT_EQ(digits, 3u);
  EXPECT_EQ(ParseDecimal("12", 1, &digits), 1u) << "within the length";
  // Eleven nines exceed 32 bits and give the saturated value; no digit at all gives 0.
  EXPECT_EQ(ParseDecimal("99999999999", 11, &digits), 0xFFFFFFFFu);
  EXPECT_EQ(ParseDecimal("x", 1, &digits), 0u);
}

}  // namespace
}  // namespace monplug
