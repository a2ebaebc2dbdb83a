// The test stream reader on hand-made streams: what it reads, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "kplread.h"

namespace {

const std::string kTable = std::string("\x1D" "54;1ec{E") + "lGbGpGmvpGlnpGbzpGclpGbgpGenpGrrpGcapGrGeavpGefvpGdrpG";

TEST(KplRead, ReadsEachItem) {
  std::string s = "\x1B\x01@KJL \n@KJL EN LA=KPL\n" + kTable + "\x1D" "1;1ecE" "\x51\x64\x1C\x8F\x40\xF9\xF0" +
                  "\x1D" "A4psE" "\x1D" "-12X" "\x1D" "34Y" "\x1D" "3;1ccr{Eab\x1D" "\x0C";
  kplread::Result r = kplread::Read(s);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.consumed, s.size());
  ASSERT_EQ(r.items.size(), 11u);
  EXPECT_EQ(r.items[1].text, "@KJL EN LA=KPL");
  EXPECT_EQ(r.items[4].name, "mvpG");
  EXPECT_EQ(r.items[4].params, (std::vector<std::string>{"0", "100", "200"}));
  EXPECT_EQ(r.items[5].name, "enpG");
  EXPECT_EQ(r.items[6].params, (std::vector<std::string>{"A4"}));
  EXPECT_EQ(r.items[6].name + r.items[6].group, "psE");
  EXPECT_EQ(r.items[7].group, 'X');
  EXPECT_EQ(r.items[9].data, std::string("ab\x1D", 3));
  EXPECT_EQ(r.items[10].kind, kplread::Kind::FormFeed);
  // Handed out one by one, the items are the same, text runs whole.
  for (const std::string& bytes : {s, std::string("\x1D" "1X" "ab" "\x1D" "2Ycd\x0C" "ef")}) {
    const kplread::Result kept = kplread::Read(bytes, true);
    std::vector<std::string> seen;
    const kplread::Result visited = kplread::Read(bytes, true, {}, [&](const kplread::Item& it) {
      seen.push_back(std::to_string(it.offset) + ":" + it.text + it.data);
    });
    EXPECT_TRUE(visited.ok && visited.items.empty());
    std::vector<std::string> want;
    for (const kplread::Item& it : kept.items) want.push_back(std::to_string(it.offset) + ":" + it.text + it.data);
    EXPECT_EQ(seen, want);
  }
}

// A position command ends at its letter: the characters of device-font text follow
// it directly. Without text they are stray bytes, found where they start; with text
// they are read as text. A parameter that holds the letter stays a parameter.
TEST(KplRead, APositionCommandEndsAtItsLetter) {
  const std::string s = "\x1D" "300X" "\x1D" "400YCourier, 12";
  kplread::Result r = kplread::Read(s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "stray byte at byte 10");
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1].params, (std::vector<std::string>{"400"}));
  EXPECT_EQ(r.items[1].group, 'Y');
  r = kplread::Read(s, true);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[2].kind, kplread::Kind::Text);
  EXPECT_EQ(r.items[2].data, "Courier, 12");
  for (bool text : {false, true}) {
    r = kplread::Read("\x1D" "11X17psE" "\x1D" "-5H", text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].params, (std::vector<std::string>{"11X17"}));
    EXPECT_EQ(r.items[0].name + r.items[0].group, "psE");
    EXPECT_EQ(r.items[1].group, 'H');
  }
}

// Job-language lines go on from one another; device text that holds the same bytes,
// even after a line feed of its own, stays text.
TEST(KplRead, JobLanguageBytesInsideTextAreText) {
  const std::string s = "\x1B\x01@KJL \n@KJL EN LA=KPL\n" "\x1D" "1X" "ab@KJL x\n@KJL y\n" "\x0C";
  kplread::Result r = kplread::Read(s, true);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.items.size(), 5u);
  EXPECT_EQ(r.items[1].text, "@KJL EN LA=KPL");
  EXPECT_EQ(r.items[3].kind, kplread::Kind::Text);
  EXPECT_EQ(r.items[3].data, "ab@KJL x\n@KJL y\n");
}

// Runs the caller names as raw data are read whole where an item may start, and
// refused inside a command or a compact segment.
TEST(KplRead, RawRunsStandBetweenItemsOnly) {
  const std::string raw = "\x1B%-1 raw \x0C";
  const std::string s = "\x1D" "rhE" + raw + "\x1D" "2tsE";
  kplread::Result r = kplread::Read(s, false, {{4, raw.size()}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[1].kind, kplread::Kind::Raw);
  EXPECT_EQ(r.items[1].data, raw);
  EXPECT_EQ(kplread::Count(r, kplread::Kind::FormFeed), 0u);
  EXPECT_EQ(kplread::Read(s, false, {{2, 4}}).error, "raw data inside an item at byte 4");
  EXPECT_EQ(kplread::Read("\x1D" "rhE", false, {{40, 1}}).error, "raw data past the end at byte 4");
  const std::string c = kTable + "\x1D" "1;1ecE" "\xF9" + raw + "\xF0";
  EXPECT_EQ(kplread::Read(c, false, {{c.size() - raw.size() - 1, raw.size()}}).error.rfind("raw data inside a compact", 0),
            0u);
}

TEST(KplRead, RefusesBrokenStreams) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"counted data past the end", "\x1D" "5;1ccr{Eab"},
      {"compact before the code table", "\x1D" "1;1ecE" "\xF9\xF0"},
      {"compact left open", kTable + "\x1D" "1;1ecE" "\xF9"},
      {"leave code after parameters", kTable + "\x1D" "1;1ecE" "\x5F\x00\xF0"},
      {"escape class", kTable + "\x1D" "1;1ecE" "\x41\x23\x45\xF1\xF0"},
      {"number in too long a class", kTable + "\x1D" "1;1ecE" "\x10\x5F\x10\xF0"},
      {"name not padded", kTable + "\x1D" "1;1ecE" "\x5F\x11\xF0"},
      {"stray byte", "\x1D" "rhE" "x"},
      {"line without its end", "@KJL EJ "},
      {"blank inside a command", "\x1D" "A 4psE"},
      {"unknown group", "\x1D" "1abZ"},
      {"command without a name", "\x1D" "12;3"},
      {"control byte in a line", "@KJL SET PU=A\x01\n"},
  };
  for (const Case& c : cases) {
    kplread::Result r = kplread::Read(c.bytes);
    EXPECT_FALSE(r.ok) << c.name;
  }
}

}  // namespace
