// The test reader refuses what a receiver could not take: wrong lengths, chunks,
// sums, records that run past their section, unknown opcodes, ids drawn before
// their download, records after the end of a band.
#include "dlreader.h"

#include <gtest/gtest.h>

namespace {

using dlread::Call;

// Appends the byte sum, high byte first, as ParseSection expects it.
std::vector<uint8_t> WithSum(std::vector<uint8_t> body) {
  uint32_t sum = 0;
  for (uint8_t b : body) sum += b;
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(sum >> s));
  return body;
}

// A section as one 0x101 and one 0x102 call.
void Section(std::vector<Call>* calls, uint16_t band, const std::vector<uint8_t>& bytes) {
  // nullData keeps its default of true, which the reader demands of a 0x101.
  Call b;
  b.code = 0x101;
  b.band = band;
  b.length = static_cast<uint32_t>(bytes.size());
  calls->push_back(b);
  Call e;
  e.code = 0x102;
  // band stays 0 here, since the number belongs to the 0x101 call alone.
  e.length = b.length;
  e.nullData = false;
  e.data = bytes;
  calls->push_back(e);
}

// Pattern id 0 with width and height 0, so no data follows the 8 fixed bytes; with the sum the
// section is 12 bytes long.
const std::vector<uint8_t> kPatternDownload = WithSum({0xA2, 0, 0, 0, 0, 0, 0, 0});

// Returns an empty string on success. Each call uses a fresh reader, so no ids carry over, with
// limits of 16 rows and 101 columns that the cases below rely on.
std::string ReadError(const std::vector<Call>& calls) {
  dlread::Reader r({16, 101});
  return r.Read(calls) ? std::string() : r.error();
}

TEST(DisplayListReader, AcceptsAWellFormedPage) {
  std::vector<Call> calls;
  Section(&calls, 6, kPatternDownload);
  // Uses pattern 0, draws a rectangle at row 3, column 1, 4 wide and 5 high, then clears the
  // patterns and ends the band.
  Section(&calls, 6, WithSum({0xA3, 0, 0, 0, 0x85, 3, 0, 1, 0, 4, 5, 0, 0xA4, 0, 0, 0, 0x87, 0, 0, 0}));
  EXPECT_EQ(ReadError(calls), "");
}

struct BadCase {
  const char* what;
  std::vector<uint8_t> band;  // the band section after the pattern download
};

// GoogleTest finds this by argument type and prints the case's description instead of its raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class DisplayListReaderRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(DisplayListReaderRefuses, Record) {
  std::vector<Call> calls;
  Section(&calls, 0, kPatternDownload);
  Section(&calls, 0, WithSum(GetParam().band));
  // Any error passes, so a new case should be well formed except for the one fault it names.
  EXPECT_NE(ReadError(calls), "") << GetParam().what;
}

// The rectangle cases miss by one: 15 + 2 = 17 rows against 16, and 100 + 2 = 102 columns against
// 101. The span case announces two spans but holds one and the first two bytes of another.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayListReaderRefuses,
    ::testing::Values(BadCase{"pattern never downloaded", {0xA3, 0, 0, 5}},
                      BadCase{"cached bitmap never downloaded", {0xC1, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 1}},
                      BadCase{"palette never downloaded", {0xAB, 0, 0, 1}},
                      BadCase{"rectangle below the band", {0x85, 15, 0, 0, 0, 1, 2, 0}},
                      BadCase{"rectangle past the page", {0x85, 0, 0, 100, 0, 2, 1, 0}},
                      BadCase{"span count 0", {0x84, 0, 0, 0}},
                      BadCase{"span runs past the section", {0x84, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0}},
                      BadCase{"record after the end of the band", {0x87, 0, 0, 0, 0x85, 0, 0, 0, 0, 1, 1, 0}},
                      BadCase{"non-zero pad", {0x83, 0, 0, 0, 0, 1, 0, 8, 0xFF, 1, 0, 0}},
                      BadCase{"coded length not a multiple of 4", {0x82, 0, 0, 0, 0x42, 1, 0, 1, 0, 0, 0, 6, 1, 2}},
                      BadCase{"unknown opcode", {0x99, 0, 0, 0}},
                      BadCase{"download record in a band section", {0x85, 0, 0, 0, 0, 1, 1, 0, 0xA2, 0, 0, 0}}));

TEST(DisplayListReader, RefusesBrokenFraming) {
  std::vector<Call> good;
  Section(&good, 0, kPatternDownload);
  ASSERT_EQ(ReadError(good), "");

  auto wrongSum = good;
  // Changes the stored sum from 0xA2 to 0xA3 and leaves the body alone.
  wrongSum[1].data.back() ^= 1;
  EXPECT_NE(ReadError(wrongSum), "");

  auto longer = good;
  // Announces 16 bytes while 12 arrive, which shows when 0x102 closes the section.
  longer[0].length = 16;
  EXPECT_NE(ReadError(longer), "");

  auto unended = good;
  // All bytes arrive, but as a continuing chunk, so the section is still open when the calls run
  // out.
  unended[1].code = 0x100;
  EXPECT_NE(ReadError(unended), "");

  auto nested = good;
  nested.insert(nested.begin() + 1, good[0]);
  EXPECT_NE(ReadError(nested), "");

  std::vector<Call> big;
  std::vector<uint8_t> body(4096, 0);
  body[0] = 0xA2;  // w 0, h 0: the rest is not a record either way
  Section(&big, 0, WithSum(body));
  EXPECT_NE(ReadError(big), "");  // one chunk of 4100 bytes

  auto banded = good;
  banded[1].band = 3;
  EXPECT_NE(ReadError(banded), "");  // data calls carry band 0
}

TEST(DisplayListReader, DeletedIdsCannotBeUsedAgain) {
  std::vector<Call> calls;
  Section(&calls, 0, WithSum({0xA2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 4, 1, 2, 3, 0}));
  // The first 0xAB is valid and 0xAD deletes palette 4, so it is the second 0xAB that must be
  // refused.
  Section(&calls, 0, WithSum({0xAB, 0, 0, 4, 0xAD, 0, 0, 4, 0xAB, 0, 0, 4}));
  EXPECT_NE(ReadError(calls), "");
  std::vector<Call> pats;
  Section(&pats, 0, kPatternDownload);
  Section(&pats, 0, WithSum({0xA4, 0, 0, 0, 0xA3, 0, 0, 0}));
  EXPECT_NE(ReadError(pats), "");
}

}  // namespace

namespace {

// The fuzz target's seeds are streams the reader accepts, in the target's framing.
TEST(DisplayListReader, FuzzSeedsAreWellFormed) {
  for (const char* name : {"empty_page", "spans_and_rect", "images"}) {
    std::string path = std::string(KL_DLREAD_CORPUS) + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<uint8_t> in;
    // An int keeps EOF distinct from a data byte of 0xFF.
    int ch;
    while ((ch = fgetc(f)) != EOF) in.push_back(static_cast<uint8_t>(ch));
    fclose(f);
    std::vector<Call> calls;
    // Each call is stored as five bytes: the low byte of its code, then band and length as
    // big-endian 16-bit numbers. Code byte 1 gives 0x101.
    for (size_t at = 0; at + 5 <= in.size();) {
      Call c;
      c.code = 0x100u + in[at];
      c.band = uint32_t(in[at + 1]) << 8 | in[at + 2];
      c.length = uint32_t(in[at + 3]) << 8 | in[at + 4];
      at += 5;
      // A 0x101 has no data behind its header; its length is that of the section to come.
      if (c.code != 0x101) {
        c.nullData = false;
        c.data.assign(in.begin() + at, in.begin() + at + c.length);
        at += c.length;
      }
      calls.push_back(c);
    }
    dlread::Reader r({16, 101});
    EXPECT_TRUE(r.Read(calls)) << name << ": " << r.error();
  }
}

}  // namespace
