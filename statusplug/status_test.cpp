// Status replies and records, the notification items, the consumable states, the
// tagged reply and the notification settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app.h"
#include "bidi.h"
#include "klroot.h"
#include "regstate.h"
#include "status.h"

namespace monplug {
namespace {

// 51 bytes as the printer sends them (16-bit fields big-endian), in hexadecimal.
std::string Hex(const BYTE (&raw)[51]) {
  // Two digits a byte, so 51 bytes make the 102 digits of kStatusDigits; two also has room for
  // snprintf's terminator.
  std::string out;
  char two[3];
  for (BYTE b : raw) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// A reply that decodes as it stands: 0x31 is the format mark the decoder accepts, and the cassette
// levels of 0xFF read as -1, absent, so that no test sees a near-end cassette by accident. Tests
// change single bytes before calling Reply().
struct Raw {
  BYTE b[51] = {};
  Raw() {
    b[0] = 0x31;
    b[1] = 7;
    b[2] = 0x03, b[3] = 0xE8;  // code 1000
    b[4] = 0x00, b[5] = 0x40;  // 64
    b[12] = 0x12, b[13] = 0x34;
    b[48] = 0xAB, b[49] = 0xCD;
    for (int at : kCassetteLevel) b[at] = 0xFF;
  }
  std::string Reply() const { return kStatusPrefix + Hex(b); }
};

// The printer sends the high byte first and StatusRecord reads the low byte first, so the decoder
// has to swap each 16-bit field: 03 E8 is stored as E8 03, and Code() gives 0xE8 | 0x03 << 8 =
// 1000.
TEST(StatusRecord, DecodesTheHexRecordAndSwapsItsWords) {
  Raw raw;
  // A single byte among the words, which must keep its place and not be swapped with a neighbour.
  raw.b[15] = 1;
  StatusRecord r;
  std::string reply = raw.Reply();
  // 17 characters of prefix and 102 digits.
  ASSERT_EQ(reply.size(), 119u);
  ASSERT_EQ(DecodeStatusReply(reply.data(), static_cast<DWORD>(reply.size()), &r), 0);
  EXPECT_EQ(r.Code(), 1000);
  EXPECT_EQ(r.U16(4), 64);
  EXPECT_EQ(r.U16(12), 0x1234);
  EXPECT_EQ(r.U16(48), 0xABCD);
  EXPECT_EQ(r.b[1], 7);
  EXPECT_EQ(r.b[15], 1);
  EXPECT_EQ(r.Signed(31), -1);
  // The reply carries 51 bytes, so the last byte of the record comes from the decoder. r starts
  // uninitialised, which means the 0xFF was really written.
  EXPECT_EQ(r.b[51], 0xFF);
}

TEST(StatusRecord, RejectsWhatIsNotARecordOfTheGivenLength) {
  Raw raw;
  const std::string good = raw.Reply();
  std::string lower = good;
  // tolower is undefined for negative values, hence the cast through unsigned char.
  for (size_t i = 0; i < 17; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  std::string lowHex = good;
  for (size_t i = 17; i < lowHex.size(); ++i)
    lowHex[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowHex[i])));
  std::string mark = good;
  // Index 17 is the first digit after the prefix, so index 18 is the low digit of byte 0: "31"
  // becomes "32".
  mark[18] = '2';  // first byte 0x32
  std::string bad = good;
  // Digit 60 is the high half of byte 30, far enough in that the bytes before it have already been
  // decoded.
  bad[17 + 60] = 'G';
  struct Case {
    const char* name;
    std::string reply;
    DWORD length;  // of the reply given
    int result;
  };
  // The length passed decides, not the text behind it: 118 leaves 101 digits, and 60 leaves 43
  // although the string goes on. A missing prefix gives -1, which callers can tell from the 1 of a
  // record that was recognised but rejected.
  const Case cases[] = {
      {"good", good, 119, 0},
      {"prefix in lower case", lower, 119, 0},
      {"digits in lower case", lowHex, 119, 0},
      {"format mark 0x32", mark, 119, 1},
      {"a non-hex digit", bad, 119, 1},
      {"one digit short", good, 118, 1},
      {"the length cuts the text", good + "00", 60, 1},
      {"no prefix", good.substr(1), 118, -1},
      {"empty", "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRecord r{};
    EXPECT_EQ(DecodeStatusReply(c.reply.data(), c.length, &r), c.result);
  }
}

TEST(StatusItems, MapCodesToTheReportedAndTheNotificationItem) {
  struct Case {
    int code, reported, notify;
  };
  // Where the two items differ, the notification falls back to 12: code 4009 is reported as 5 but
  // notified as 12, and code 1001 as 2 and 12. Codes 1002, 1009 and 1010 give 999 for both.
  const Case cases[] = {{0, 11, 11},     {10, 12, 12},     {100, 14, 14},    {4000, 8, 12},    {4070, 8, 12},
                        {4064, 12, 12},  {4009, 5, 12},    {4034, 6, 12},    {4013, 3, 12},    {4030, 12, 12},
                        {3000, 12, 12},  {2001, 7, 7},     {2025, 7, 7},     {2016, 13, 13},   {2032, 13, 13},
                        {1000, 1, 1},    {1005, 1, 1},     {1002, 999, 999}, {1009, 999, 999}, {1010, 999, 999},
                        {1001, 2, 12},   {1013, 12, 12},   {1016, 12, 12},   {999, 12, 12},    {65535, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int reported = -1, notify = -1;
    // With no record and no cassettes the paper check cannot step in, so the result depends on the
    // code alone.
    MapStatusToItem(c.code, &reported, &notify, nullptr, 0, 0);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(notify, c.notify);
  }
}

TEST(StatusItems, ACassetteNearItsEndTurnsAReadyPrinterIntoItemFour) {
  StatusRecord r{};
  for (int at : kCassetteLevel) r.b[at] = 0xFF;
  // With a mark of 10, level 50 is well filled and level 5 is near its end, so cassette 2 alone
  // decides the results below.
  r.b[31] = 50;  // cassette 1
  r.b[32] = 5;   // cassette 2
  int reported = 0, notify = 0;
  MapStatusToItem(1005, &reported, &notify, &r, 10, 2);
  EXPECT_EQ(reported, 4);
  EXPECT_EQ(notify, 4);
  MapStatusToItem(1005, &reported, &notify, &r, 10, 1);
  EXPECT_EQ(reported, 1) << "cassette 2 lies beyond MaxCaset 1";
  MapStatusToItem(1005, &reported, &notify, &r, 4, 2);
  EXPECT_EQ(reported, 1) << "level 5 is above the near-end mark 4";
  r.b[32] = 0;
  EXPECT_TRUE(NearEnd(r, 0, 2)) << "an empty cassette is at its end";
  r.b[32] = 0xFF;
  MapStatusToItem(1005, &reported, &notify, &r, 10, 2);
  EXPECT_EQ(reported, 1) << "an absent cassette (-1)";
  // The level is put back near its end, so that item 12 for code 4030 shows the error winning over
  // a real paper warning.
  r.b[32] = 5;
  MapStatusToItem(4030, &reported, &notify, &r, 10, 2);
  EXPECT_EQ(reported, 12) << "an error is not hidden by the paper";
}

TEST(StatusItems, ConsumableStatesFollowTheCodesLowBits) {
  struct Case {
    int code;
    int states[4];
  };
  // Code 2021 is 0x7E5 with low bits 0101, so bars one and three become 1. Code 4079 is 0xFEF with
  // low bits 1111, and all four become 0. Code 1000 also has a low bit set (0x3E8) but stays at
  // the default 2, so the bits count only for certain codes.
  const Case cases[] = {{2021, {1, 2, 1, 2}}, {4056, {2, -1, 2, 2}}, {4079, {0, 0, 0, 0}},
                        {4064, {2, 2, 2, 2}}, {2017, {1, 2, 2, 2}}, {1000, {2, 2, 2, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ConsumableState s(c.code);
    EXPECT_EQ(s.First(), c.states[0]);
    EXPECT_EQ(s.Second(), c.states[1]);
    EXPECT_EQ(s.Third(), c.states[2]);
    EXPECT_EQ(s.Fourth(), c.states[3]);
  }
}

TEST(TaggedReply, FindsTheRecordWithinTheReplyAndTheDestination) {
  // After the mark come records of tag, length and data: tag 1 with two bytes, tag 254 with three,
  // then the end mark 0xFF and a second tag 254 behind it that must not be reached. The 17 bytes
  // include the literal's terminator.
  const std::string reply("HBM\x01\x02\xAA\xBB\xFE\x03\x01\x02\x03\xFF\xFE\x01\x09", 17);
  const BYTE* r = reinterpret_cast<const BYTE*>(reply.data());
  // The last byte is a guard: with a destination size of 3 it must still be 0x77 after the copy.
  BYTE dest[4] = {0, 0, 0, 0x77};
  DWORD n = 0;
  EXPECT_EQ(FindTaggedField(r, 17, 254, dest, 3, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(dest[2], 3);
  EXPECT_EQ(dest[3], 0x77);
  EXPECT_EQ(FindTaggedField(r, 17, 254, dest, 2, &n), 0) << "copied no further than the destination";
  EXPECT_EQ(dest[2], 3);
  EXPECT_EQ(FindTaggedField(r, 17, 9, dest, 4), 1) << "not before the end mark";
  // The record of tag 254 starts at offset 7 and ends at 12 (two header bytes, three of data), one
  // byte past the length of 11.
  EXPECT_EQ(FindTaggedField(r, 11, 254, dest, 4), 1) << "a record running past the length";
  EXPECT_EQ(FindTaggedField(r, 2, 1, dest, 4), -1);
  EXPECT_EQ(FindTaggedField(reinterpret_cast<const BYTE*>("xbm\x01\x00"), 5, 1, dest, 4), -1);
}

class Notify : public kltest::RootTest {
 protected:
  // Creates the key under which a printer is found by its "Name" value. The tests use KLLTarget
  // for printer names and KLNTarget for network paths.
  void Target(const char* list, const char* sub, const char* name) {
    std::string key = std::string("software\\KOLVA\\PWT3\\PWTData\\") + list + "\\" + sub;
    Registry target(HKEY_CURRENT_USER, key.c_str(), TRUE, 0);
    target.WriteString("Name", name);
  }
  void Dword(const std::string& key, const char* name, DWORD v) {
    Registry r(HKEY_CURRENT_USER, key.c_str(), TRUE, 0);
    r.WriteDword(name, v);
  }
};

TEST_F(Notify, SoundNeedsThePopupOfTheItem) {
  const std::string key = "software\\KOLVA\\PWT3\\PWTData\\KLLTarget\\a";
  Target("KLLTarget", "a", "Printer One");
  int sound = -1, popup = -1;
  EXPECT_EQ(NotifyFlags("printer one", nullptr, 7, &sound, &popup), 1) << "no Notify key";
  Dword(key, "SoundNotifyEnable", 1);
  // The result is still 1 because the Notify key is missing, yet sound already carries
  // SoundNotifyEnable. The two outputs do not tell on their own whether settings were found.
  EXPECT_EQ(NotifyFlags("printer one", nullptr, 7, &sound, &popup), 1);
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(popup, 0);
  // The value name is the item number in three digits, so item 7 is "007".
  Dword(key + "\\Notify", "007", 1);
  EXPECT_EQ(NotifyFlags("PRINTER ONE", nullptr, 7, &sound, &popup), 0);
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(popup, 1);
  // There is no value "012", so item 12 has no popup and the enabled sound is suppressed with it.
  EXPECT_EQ(NotifyFlags("PRINTER ONE", nullptr, 12, &sound, &popup), 0);
  EXPECT_EQ(sound, 0) << "sound only with the popup";
  EXPECT_EQ(NotifyFlags("another", nullptr, 7, &sound, &popup), 1);
  EXPECT_EQ(popup, 0);
  // By network path when the name is empty.
  Target("KLNTarget", "n", "\\\\server\\p1");
  Dword("software\\KOLVA\\PWT3\\PWTData\\KLNTarget\\n\\Notify", "004", 1);
  EXPECT_EQ(NotifyFlags("", "\\\\SERVER\\P1", 4, &sound, &popup), 0);
  EXPECT_EQ(popup, 1);
}

// PrGetStatusB without a channel reads the debug reply of the registry.
class DebugPoll : public Notify {
 protected:
  void SetUp() override {
    Notify::SetUp();
    std::string system = HostPath("C:\\WINNT\\system32");
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(kltest::DriverDir() + "/KBAPI.DLL", system + "/KBAPI.DLL");
    Target("KLLTarget", "0", "P1");
  }
  int Poll(int enableErrors = 0) {
    // -1 is a value the tests never expect, so an output the poll leaves unwritten shows up.
    stNum = real = sound = popup = printing = -1;
    return GetStatusB(nullptr, 4, 0, &stNum, &real, &sound, &popup, "P1", "", enableErrors, "KL-C560", &printing);
  }
  int stNum, real, sound, popup, printing;
};

TEST_F(DebugPoll, TheDebugReplyStandsInForThePrinter) {
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(stNum, 11) << "no debug reply: the failure item";
  EXPECT_EQ(ReadComStatus(PrinterRef{"P1", ""}), 2u) << "ComStatus untouched";
  EXPECT_EQ(Poll(1), 1);
  EXPECT_EQ(stNum, 14);

  Raw raw;
  // 0x07E5 is 2021, which maps to item 7.
  raw.b[2] = 0x07, raw.b[3] = 0xE5;  // 2021
  raw.b[15] = 2;
  Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, TRUE, 0);
  debug.WriteString("Status", raw.Reply().c_str());
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(real, 2021);
  EXPECT_EQ(stNum, 7);
  EXPECT_EQ(printing, 2) << "a third printing state";
  EXPECT_EQ(ReadComStatus(PrinterRef{"P1", ""}), 1u);
  StatusRecord stored;
  EXPECT_EQ(ReadStoredStatus(PrinterRef{"P1", ""}, &stored), 1);
  EXPECT_EQ(stored.Code(), 2021);

  // The literal holds the prefix and the first two digits, 19 characters, so the rest of the good
  // reply is joined from index 19.
  debug.WriteString("Status", ("@KJL STATUS CODE=32" + raw.Reply().substr(19)).c_str());
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(stNum, 11) << "format mark 0x32";
  // ComStatus tells the outcomes apart: 2 before anything was stored, 1 after a decoded reply, 0
  // after a rejected one.
  EXPECT_EQ(ReadComStatus(PrinterRef{"P1", ""}), 0u);
  // Errors are enabled here, but the item is 11 and not the 14 that a missing reply gives with the
  // same setting.
  EXPECT_EQ(GetStatusB(nullptr, 0x12345, 0, &stNum, &real, &sound, &popup, "P1", "", 1, "", &printing), 1);
  EXPECT_EQ(stNum, 11) << "a channel type the plug-in does not read";
}

TEST_F(DebugPoll, WithoutATargetKeyAGoodReplyLeavesTheOutputsAtZero) {
  Raw raw;
  Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, TRUE, 0);
  debug.WriteString("Status", raw.Reply().c_str());
  // Code 1000 would give item 1. Starting from -1, the zeros below prove that the outputs were
  // cleared and then left alone.
  stNum = real = -1;
  EXPECT_EQ(GetStatusB(nullptr, 4, 0, &stNum, &real, &sound, &popup, "nobody", "", 0, "", &printing), 1);
  EXPECT_EQ(stNum, 0);
  EXPECT_EQ(real, 0);
}

TEST(Channels, ACountTooLargeForItsRecordsIsRefused) {
  ChannelRecord one = {4, 4, 0};
  // 0x20000001 * 8 is 0x100000008, which keeps just 8 in 32 bits, the size of the single record
  // behind the pointer. A check of the wrapped size would let the count through.
  ChannelList huge(&one, 0x20000001, kChanDefault);  // x 8 wraps in 32 bits
  EXPECT_EQ(huge.HasError(), 1);
  LONG type = 0;
  EXPECT_EQ(huge.SelectForStatus(&type, nullptr), 1);
  ChannelList none(&one, 0, kChanDefault);
  EXPECT_EQ(none.HasError(), 1);
}

// What a KBAPI answers is checked against what the plug-in allocated.
class LyingKbapi : public Notify {
 protected:
  void SetUp() override {
    Notify::SetUp();
    std::string system = HostPath("C:\\WINNT\\system32");
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(KL_LYING_KBAPI, system + "/KBAPI.DLL");
    Target("KLLTarget", "0", "P1");
  }
  // The mode is read from the registry by the substitute KBAPI, so a test can change its answers
  // between two calls.
  void Lie(DWORD mode) {
    Registry r(HKEY_LOCAL_MACHINE, "Software\\Kolva\\KBAPI\\Lying", TRUE, 0);
    r.WriteDword("Mode", mode);
  }
};

TEST_F(LyingKbapi, MoreRecordsThanTheSizeGivenAreRefused) {
  Lie(1);
  ChannelList list("P1", 1, kChanDefault);
  // -1 marks a refused answer of the KBAPI, where the count tests above get 1 for a bad argument.
  // No record of the answer is kept.
  EXPECT_EQ(list.HasError(), -1);
  EXPECT_EQ(list.RecordCount(), 0);
}

TEST_F(LyingKbapi, AReplyLengthPastTheBufferOrAnyReplyIsAFailure) {
  int stNum, real, sound, popup, printing;
  for (DWORD mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    Lie(mode);
    stNum = real = -1;
    // Channel 7 is not zero, so the poll asks the KBAPI and not the debug reply in the registry.
    EXPECT_EQ(GetStatusB(nullptr, 4, 7, &stNum, &real, &sound, &popup, "P1", "", 0, "", &printing), 1);
    EXPECT_EQ(stNum, 11);
    EXPECT_EQ(real, 0);
    EXPECT_EQ(ReadComStatus(PrinterRef{"P1", ""}), 0u);
  }
  // The control case: with mode 0 the same calls succeed, so the failures above come from the
  // reply length.
  Lie(0);
  EXPECT_EQ(GetStatusB(nullptr, 4, 7, &stNum, &real, &sound, &popup, "P1", "", 0, "", &printing), 1);
  EXPECT_EQ(real, 1000) << "the same reply with its true length decodes";
  StatusRecord record{};
  EXPECT_EQ(AcquireStatus(7, &record, "P1", 0, 1, 0, "", nullptr, 0, 1, 0), 1);
  Lie(2);
  // AcquireStatus reports the bad length as -1 to its caller, whereas GetStatusB returns 1 and
  // puts the failure into the item.
  EXPECT_EQ(AcquireStatus(7, &record, "P1", 0, 1, 0, "", nullptr, 0, 1, 0), -1);
}

}  // namespace
}  // namespace monplug
