// The band output module's job, driven directly through a channel writing into a
// file; every stream is read back with the test stream reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bands_internal.h"
#include "kl/bytes.h"
#include "kplread.h"
#include "pmtest.h"

namespace {

// Checks the module by the exact commands it writes for a known set of settings. A test edits the
// sample settings, by field or by byte offset, and passes Run a body that makes the page and band
// calls on a live job. Run surrounds the body with InitJob and DestroyJob and returns the commands
// in stream order, from which After cuts the stretch to compare. Tests of failing jobs call
// InitJob themselves, since Run expects success.
class BandsTest : public pmtest::PmTest {
 public:
  void SetUp() override {
    PmTest::SetUp();
    js_ = SampleSettings();
  }
  // Starts a job on js_, runs body, ends it and returns the commands after the job
  // language's opening lines (KJL lines left out).
  std::vector<std::string> Run(const std::function<void(OutputJob*)>& body, std::string* data = nullptr) {
    OutputChannel* ch = OpenChannel();
    OutputJob* job = nullptr;
    EXPECT_EQ(InitJob(&job, &js_, ch), KLBAND_OK);
    // EXPECT_EQ does not stop the function, so a failed start has to leave here before body gets a
    // null job.
    if (!job) return {};
    body(job);
    EXPECT_EQ(DestroyJob(job), KLBAND_OK);
    // Read only after DestroyJob, whose closing lines and flush belong to the stream.
    const kplread::Result r = kplread::Read(Finish());
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    for (const kplread::Item& it : r.items) {
      if (it.kind == kplread::Kind::Command) out.push_back(it.text);
      if (it.kind == kplread::Kind::FormFeed) out.push_back("FF");
      // Bytes of all items run together, so a test can look for data that arrived in several
      // writes.
      if (data) *data += it.data;
    }
    return out;
  }
  // Goes by byte offset as the module's own reads do, so the tests pin the layout as well as the
  // values.
  void Set(DWORD offset, WORD value) { std::memcpy(reinterpret_cast<BYTE*>(&js_) + offset, &value, 2); }
  JobSettings js_{};
};

// Returns at most n commands starting at the first match. A stream that ends early gives a shorter
// list and an absent command an empty one, so the comparison fails instead of reading past the
// end.
std::vector<std::string> After(const std::vector<std::string>& v, const std::string& first, size_t n) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == first) return std::vector<std::string>(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(std::min(v.size(), i + n)));
  return {};
}

TEST_F(BandsTest, JobSetupNamesPaperOrientationKindAndUnits) {
  // An empty body leaves the job setup as the only source of commands. The colour commands between
  // the ninth and the last three vary with the settings and have their own test.
  const std::vector<std::string> c = Run([](OutputJob*) {});
  const std::vector<std::string> head(c.begin(), c.begin() + 9);
  EXPECT_EQ(head, (std::vector<std::string>{"10pmE", "rhE", "0pddO", "1;10mmE", "0;.12muE", "2psE", "0poE",
                                            "PLAINptE", "2csE"}));
  EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()), (std::vector<std::string>{"1cmmE", "0lbdI", "1lbmI"}));
}

TEST_F(BandsTest, ColourModeFollowsAdjustmentModeAndIntent) {
  // The cases cover, in turn: intent 0 forcing the single form on unequal words, intent 3 forcing
  // the long form on equal ones, mode 2 overriding intent 1, and mode 3 keeping the single form
  // because the words agree. In the third case the words 1, 2, 1 put the 2 on object 2.
  const struct {
    WORD mode;
    SHORT intent;
    WORD words[3];  // the colour records' words at +468, +484, +500
    std::vector<std::string> want;
  } cases[] = {
      {1, 0, {2, 5, 7}, {"0;1cmmE", "0;2;2ccmE", "7;0;2;3cam{E", "0;2raE"}},
      {0, 3, {1, 1, 1}, {"0;0cmmE", "1;2;3ccmE", "2;2;3ccmE", "3;2;4ccmE", "7;0;2;3cam{E", "1;1raE", "2;1raE", "3;1raE"}},
      {2, 1, {1, 2, 1}, {"0;0cmmE", "1;2;3ccmE", "2;2;4ccmE", "3;2;4ccmE", "7;0;2;3cam{E", "1;1raE", "2;2raE", "3;1raE"}},
      {3, 0, {1, 1, 1}, {"0;1cmmE", "0;2;4ccmE", "7;0;2;3cam{E", "0;1raE"}},
  };
  for (const auto& k : cases) {
    // Set changes js_ in place, so each case starts from the sample again.
    js_ = SampleSettings();
    Set(504, k.mode);
    Set(454, static_cast<WORD>(k.intent));
    Set(468, k.words[0]), Set(484, k.words[1]), Set(500, k.words[2]);
    Set(456, 0x0101);  // the first adjustment word: sent as the second data byte when the mode takes it
    std::string data;
    const std::vector<std::string> c = Run([](OutputJob*) {}, &data);
    EXPECT_EQ(After(c, k.want[0], k.want.size()), k.want) << "mode " << k.mode << " intent " << k.intent;
    // An ASSERT, because the next checks index into data.
    ASSERT_EQ(data.size(), 7u);
    EXPECT_EQ(data[0], 0x0A);
    EXPECT_EQ(data[1], k.mode == 2 || k.mode == 3 ? 0 : 1);
  }
}

TEST_F(BandsTest, UserSizeAddsMarginsScaledToTheResolution) {
  js_.dmPaperSize = 256;
  js_.Private.wXResolution = 300;
  // Divides the summed margins once, while the module divides each margin alone. The two agree as
  // long as the dropped fractions do not add up to a whole dot: margins of 101 and 101 at 300 over
  // 600 would give 101 here and 100 there.
  const LONG x = static_cast<LONG>(js_.dwOutputWidth) + (lp_->marginLeft + lp_->marginRight) * 300 / lp_->baseResX;
  const LONG y = static_cast<LONG>(js_.dwOutputLength) + (lp_->marginTop + lp_->marginRight) * 300 / lp_->baseResX;
  std::vector<std::string> c = Run([](OutputJob*) {});
  EXPECT_EQ(After(c, "0;.24muE", 2)[1], "-1;" + std::to_string(x) + ";" + std::to_string(y) + "psE");
  // A resolution of 0 has no margins (and divides nothing).
  js_ = SampleSettings();
  js_.dmPaperSize = 256;
  // Only 300 selects the .24 unit, so a resolution of 0 is looked up behind .12 below.
  js_.Private.wXResolution = 0;
  c = Run([](OutputJob*) {});
  EXPECT_EQ(After(c, "0;.12muE", 2)[1], "-1;" + std::to_string(js_.dwOutputWidth) + ";" +
                                            std::to_string(js_.dwOutputLength) + "psE");
}

TEST_F(BandsTest, BandsAndDisplayListBlocks) {
  std::string data;
  const std::vector<std::string> c = Run(
      [](OutputJob* job) {
        // Two rows of 16 pixels at 4 bytes each. The fourth byte stays 0 and must not show up in
        // the stream.
        std::vector<BYTE> pixels(16 * 4 * 2, 0);
        for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 0x11, pixels[i + 1] = 0x22, pixels[i + 2] = 0x33;
        const BandBuffer buf{16 * 4, pixels.data()};
        // A raw band whose drawn part is empty, then one of 2 x 2 pixels.
        BandHeader h{7, 0x200, static_cast<DWORD>(pixels.size()), 1};
        // The first rectangle is 0 wide and 1 high, so it announces 0 bytes but still 1 row. The
        // second is 2 by 2 and announces 2 * 2 * 3 = 12 bytes.
        const RECT empty{3, 1, 3, 2}, two{1, 0, 3, 2};
        EXPECT_EQ(BandOut(job, &empty, &buf, 0, nullptr, &h), 0);
        EXPECT_EQ(BandOut(job, &two, &buf, 0, nullptr, &h), 0);
        // A display-list block of three pieces (the start announces the block's 5 bytes,
        // the middle and last pieces bring 2 and 3), and a piece of length 0.
        const BYTE bytes[5] = {1, 2, 3, 4, 5};
        const BandBuffer list{0, bytes};
        // The code's high byte is the kind and its low byte the piece: 1 starts a block, 0
        // continues it and 2 ends it.
        BandHeader first{2, 0x101, 5, 0}, middle{2, 0x100, 2, 0}, last{2, 0x102, 3, 0}, none{2, 0x101, 0, 0};
        EXPECT_EQ(BandOut(job, nullptr, &list, 0, nullptr, &first), 0);
        EXPECT_EQ(BandOut(job, nullptr, &list, 0, nullptr, &middle), 0);
        EXPECT_EQ(BandOut(job, nullptr, &list, 0, nullptr, &last), 0);
        EXPECT_EQ(BandOut(job, nullptr, &list, 0, nullptr, &none), 0);
        EXPECT_EQ(NextPage(job), 0);
      },
      &data);
  // The list block adds only its two opening commands, however many pieces follow, and the piece
  // of length 0 adds none.
  const std::vector<std::string> want = {"0;7;1;1lbaI", "2;102;0;0;3;1;0;1dcrI", "0;1cu{I",      "ecrI",
                                         "0;7;1;1lbaI", "2;102;0;0;1;0;2;2dcrI", "12;2cu{I",     "ecrI",
                                         "0;2;1;1lbaI", "5;0;0cdb{I"};
  EXPECT_EQ(After(c, "0;7;1;1lbaI", want.size()), want);
  EXPECT_EQ(std::count(c.begin(), c.end(), "FF"), 1);
  // The pixels' colour bytes, then the middle and last pieces' bytes as they came.
  const std::string px = "\x11\x22\x33\x11\x22\x33\x11\x22\x33\x11\x22\x33";
  EXPECT_NE(data.find(px), std::string::npos);
  // Middle and last both point at the start of bytes, so their 2 and 3 bytes read 1, 2, 1, 2, 3.
  // The first piece's own bytes are not sent.
  EXPECT_NE(data.find(std::string("\x01\x02\x01\x02\x03", 5)), std::string::npos);
}

TEST_F(BandsTest, PageMarksOnTheFirstTwoPages) {
  // Sets bits 12 and 13 together; the second page's mark needs both.
  Set(428, 0x3000);
  const std::vector<std::string> c = Run([](OutputJob* job) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(InitPage(job, nullptr), 0);
  });
  EXPECT_EQ(After(c, "1mfO", 2), (std::vector<std::string>{"1mfO", "0mfO"}));
  // Exactly two marks in all shows that the third page wrote none.
  EXPECT_EQ(std::count(c.begin(), c.end(), "1mfO") + std::count(c.begin(), c.end(), "0mfO"), 2);
}

TEST_F(BandsTest, AFailedPortWriteFailsTheEndOfTheJob) {
  OutputChannel* ch = OpenChannel();
  OutputJob* job = nullptr;
  ASSERT_EQ(InitJob(&job, &js_, ch), KLBAND_OK);
  ch->flags &= ~KLOUT_FLAG_GOOD;  // as the first failed write leaves it
  // DestroyJob releases the job on failure too, so the test must not use it afterwards.
  EXPECT_EQ(DestroyJob(job), KLBAND_ERR_END);
}

TEST_F(BandsTest, AJobWithoutItsModulesStartsNothing) {
  std::strcpy(js_.szDataFile, "C:\\nowhere\\KLC560.DAT");
  OutputJob* job = nullptr;
  EXPECT_EQ(InitJob(&job, &js_, OpenChannel()), KLBAND_ERR_LOAD);
  // InitJob stores the job only once everything has succeeded, so the caller's pointer is still
  // null.
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(Finish(), "");
}

TEST_F(BandsTest, ModuleNamesOfTheDataFile) {
  const std::string data = SampleSettings().szDataFile;
  char buf[32];
  // The sizeof of a literal counts its terminator, as the returned length does: 14 here.
  EXPECT_EQ(CopyModuleName(1, 5, buf, sizeof buf, data.c_str()), sizeof "klcbands0.DLL");
  EXPECT_STREQ(buf, "klcbands0.DLL");
  // One byte too small for name and terminator.
  EXPECT_EQ(CopyModuleName(1, 5, buf, sizeof "klcbands0.DLL" - 1, data.c_str()), 0u);
  EXPECT_EQ(CopyModuleName(1, 3, buf, sizeof buf, data.c_str()), sizeof "KLPTNGEN.DLL");
  EXPECT_STREQ(buf, "KLPTNGEN.DLL");
  // Type 7 names no module. The lookup itself succeeds, so the 0 comes from the switch.
  EXPECT_EQ(CopyModuleName(1, 7, buf, sizeof buf, data.c_str()), 0u);
  EXPECT_EQ(CreateStruct(KLBAND_STRUCT_RESOLUTION, nullptr, nullptr, 0, 0, nullptr), 600u << 16 | 600u);
}

}  // namespace
