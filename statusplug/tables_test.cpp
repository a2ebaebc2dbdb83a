// The status window's content tables.
#include <gtest/gtest.h>

#include <vector>

#include "bidi.h"
#include "tables.h"

namespace monplug {
namespace {

// Checks the content tables by comparing lookups with literal string and bitmap numbers. Frames
// wraps FramesOf: it supplies a buffer of kMaxFrames and returns just the filled part as a vector,
// so one comparison covers both the count and the order. Its local key starts at -1, which would
// show up if FramesOf left the key unwritten.
std::vector<int> Frames(int cls, int code, LONG type = kChanDefault, int* key = nullptr) {
  int frames[kMaxFrames];
  int k = -1;
  int n = FramesOf(cls, code, type, frames, &k);
  if (key) *key = k;
  return std::vector<int>(frames, frames + n);
}

TEST(ContentTables, CodesGiveClassMessageAndTopic) {
  struct Case {
    int code;
    bool nearEnd;
    int cls, message, topic;
  };
  // The rows favour edges: the near-end flag on and off for 1001, 4064 between the class 11
  // ranges, and 2014 and 3005 just past a message range.
  const Case cases[] = {
      {1001, false, 13, 3001, 0}, {1001, true, 1, 2100, 0},  {1013, false, 13, 3013, 0}, {1000, false, 1, 3000, 0},
      {4064, false, 13, 6064, 7}, {4070, false, 11, 6070, 7}, {6020, false, 13, 8000, 0}, {5000, false, 13, 2101, 0},
      {10, false, 13, 2003, 0},   {100, false, 12, 2103, 0},  {0, false, 13, 2002, 0},    {4009, false, 8, 6009, 1},
      {4012, false, 9, 6012, 2},  {4021, false, 13, 6021, 3}, {2010, false, 1, 4010, 4},  {2014, false, 1, 2101, 0},
      {2561, false, 1, 4561, 0},  {3004, false, 13, 5004, 0}, {3005, false, 13, 2101, 0}, {4202, false, 13, 6202, 0},
      {4027, false, 4, 6027, 0},  {4007, false, 13, 6007, 0},
  };
  for (const Case& c : cases) {
    // Names the code in a failure, since all rows share the same three checks.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(PictureClassOf(c.code, c.nearEnd), c.cls);
    EXPECT_EQ(MessageStringOf(c.code, c.nearEnd), c.message);
    EXPECT_EQ(TroubleTopicOf(c.code), c.topic);
  }
}

TEST(ContentTables, ClassElevenShowsAFramePerConsumableNamed) {
  int key = -1;
  // 4070 is 4064 + 6, so bits 1 and 2 add 533 and then 532 after the two base frames.
  EXPECT_EQ(Frames(11, 4070, kChanDefault, &key), (std::vector<int>{528, 529, 533, 532}));
  EXPECT_EQ(key, 6);
  EXPECT_EQ(Frames(11, 4054, kChanDefault, &key), (std::vector<int>{528, 529, 533, 532}));
  EXPECT_EQ(key, 6) << "the same bits: the same frames";
  EXPECT_EQ(Frames(11, 4079), (std::vector<int>{528, 529, 530, 533, 532, 531}));
  EXPECT_EQ(Frames(11, 4064), (std::vector<int>{528, 529, 530}));
  // On a tagged channel the code's bits are ignored, so 4079 gives the same frames as 4064 and key
  // 0.
  EXPECT_EQ(Frames(11, 4079, kChanTagged, &key), (std::vector<int>{528, 529, 530}));
  EXPECT_EQ(key, 0);
  EXPECT_EQ(Frames(2, 0), (std::vector<int>{511, 512, 513}));
  EXPECT_EQ(Frames(13, 0), (std::vector<int>{536, 537}));
  EXPECT_EQ(Frames(7, 0), (std::vector<int>{518}));
  // Classes just outside 1 to 13 yield no frames.
  EXPECT_TRUE(Frames(14, 0).empty());
  EXPECT_TRUE(Frames(0, 0).empty());
}

TEST(ContentTables, PaperMediaAndHelpStrings) {
  EXPECT_EQ(PaperSizeStringOf(14), 1502);
  EXPECT_EQ(PaperSizeStringOf(1), 1522);
  EXPECT_EQ(PaperSizeStringOf(0x100 + 14), 1502) << "the low eight bits";
  EXPECT_EQ(PaperSizeStringOf(255), 1521);
  EXPECT_EQ(PaperSizeStringOf(92), 1525);
  EXPECT_EQ(MediaStringOf(3), 1603);
  // 0x1FF is masked to 255, giving 1600 + 255.
  EXPECT_EQ(MediaStringOf(0x1FF), 1855);
  EXPECT_EQ(TopicTextString(1), 11010);
  EXPECT_EQ(TopicTextString(7), 17010);
  EXPECT_EQ(TopicTextString(0), 0);
}

}  // namespace
}  // namespace monplug
