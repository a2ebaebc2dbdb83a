// The status content tables; the first matching row wins throughout.
#include "tables.h"

#include "bidi.h"
#include "text.h"

namespace monplug {

// Turns a status code into the string and bitmap numbers the window shows. The functions are plain
// lookups that share no state, so callers may use them in any order. The one link is that the
// class from PictureClassOf is what FramesOf expands into bitmaps. The near-end flag matters only
// for codes 1000 to 1015, and a code that matches no row gets a default such as class 13 or topic
// 0.
int PictureClassOf(int code, bool nearEnd) {
  if (code == 10) return 13;
  if (code == 100) return 12;
  // 4064 sits between the two ranges: its low four bits are 0, so it names no consumable and ends
  // as class 13.
  if (InRange(code, 4049, 4063) || InRange(code, 4065, 4079)) return 11;
  switch (code) {
    case 4008: return 10;
    case 4009: return 8;
    case 4012: return 9;
    case 4002: return 3;
    case 4010: return 2;
    case 4025: return 5;
    case 4026: return 6;
    case 4027: return 4;
    case 4007: return 13;
    default: break;
  }
  // The flag is tested first, so 1001 gives 13 without it but 1 with it.
  if (InRange(code, 1000, 1015)) return nearEnd ? 1 : (code == 1001 || code == 1013) ? 13 : 1;
  if (InRange(code, 2000, 2999)) return 1;
  return 13;
}

int MessageStringOf(int code, bool nearEnd) {
  if (code == 0) return 2002;
  if (code == 10) return 2003;
  if (code == 100) return 2103;
  if (InRange(code, 1000, 1015)) return nearEnd ? 2100 : code + 2000;
  // These strings lie 2000 above their codes, so 4009 gives 6009. Codes in the gaps, such as 2014
  // and 3005, fall to kMessageUnknown.
  if (InRange(code, 2000, 2013) || InRange(code, 2017, 2031) || InRange(code, 2049, 2063) || code == 2560 || code == 2561 ||
      InRange(code, 3000, 3004) || InRange(code, 4000, 4079) || code == 4201 || code == 4202)
    return code + 2000;
  if (InRange(code, 6000, 6045)) return 8000;
  return kMessageUnknown;
}

int FramesOf(int pictureClass, int code, LONG channelType, int* frames, int* key) {
  static const int single[14][3] = {{0},          {510},         {511, 512, 513}, {514},           {515},
                                    {516},        {517},         {518},           {519, 520, 521}, {522, 523, 524},
                                    {525, 526, 527}, {528, 529}, {534, 535},      {536, 537}};
  // Says how many entries of each row in single are real; the rest are zero padding and must not
  // reach the caller.
  static const int count[14] = {0, 1, 3, 1, 1, 1, 1, 1, 3, 3, 3, 2, 2, 2};
  if (key) *key = 0;
  if (pictureClass < 1 || pictureClass > 13) return 0;
  int n = count[pictureClass];
  for (int i = 0; i < n; ++i) frames[i] = single[pictureClass][i];
  // Only class 11 goes on, adding at most four frames to its two, so frames needs room for
  // kMaxFrames.
  if (pictureClass != 11) return n;
  // One frame per consumable the code names, in the order of its bits 0, 1, 2, 3.
  const int bits = channelType == kChanTagged ? 0 : code & 15;
  if (key) *key = bits;
  static const int byBit[4] = {530, 533, 532, 531};
  for (int bit = 0; bit < 4; ++bit)
    if (bits & (1 << bit)) frames[n++] = byBit[bit];
  // Without bits the frame of bit 0 stands in, so class 11 never shows its two base frames alone.
  if (bits == 0) frames[n++] = 530;
  return n;
}

int TroubleTopicOf(int code) {
  if (code == 4009) return 1;
  if (code == 4008 || code == 4012) return 2;
  if (code == 4021) return 3;
  if (code == 2010 || code == 4022 || code == 4028 || code == 4032 || code == 4033) return 4;
  if (code == 2011 || code == 4023 || code == 4029) return 5;
  if (code == 2012 || code == 4024 || code == 4030) return 6;
  // Unlike the picture class, this range includes 4064.
  if (InRange(code, 2017, 2031) || InRange(code, 4049, 4079)) return 7;
  return 0;
}

int TopicTextString(int topic) { return topic >= 1 && topic <= 7 ? topic * 1000 + 10010 : 0; }

int PaperSizeStringOf(int code) {
  static const short table[][2] = {{0, 1520},  {13, 1501}, {14, 1502}, {15, 1503}, {16, 1504}, {24, 1505},
                                   {25, 1506}, {30, 1507}, {31, 1508}, {32, 1509}, {33, 1510}, {34, 1511},
                                   {35, 1512}, {36, 1513}, {37, 1514}, {38, 1515}, {72, 1523}, {75, 1524},
                                   {80, 1516}, {81, 1517}, {90, 1518}, {91, 1519}, {92, 1525}, {99, 1526},
                                   {255, 1521}};
  const int c = code & 0xFF;
  for (const auto& row : table)
    if (row[0] == c) return row[1];
  return 1522;
}

int MediaStringOf(int code) { return 1600 + (code & 0xFF); }

}  // namespace monplug
