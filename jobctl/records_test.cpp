// Record classes and factory: every kind made, decoded and played into the recording
// page module; sizes against the writer's; the play rules of paths, clips and text;
// moves by the placement; and pages whose size fields lie, which make no record and
// touch no byte outside the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "jctest.h"
#include "testwriter.h"

namespace {

using jctest::Field;
using jctest::Lines;
using jctest::SlotLines;
using kljtest::JWriter;

// Fixture for the tests of the factory and the record classes. GoogleTest builds a new fixture
// object for each test, so a test that changes the job's status, the page's placement or its band
// does not have to put it back.
class RecordTest : public jctest::JobTest {
 protected:
  // GoogleTest calls just the most derived SetUp, so the base one has to be called here, and
  // before StartJob, which works on what it set up.
  void SetUp() override {
    JobTest::SetUp();
    StartJob();
  }
};

// Old-style path records, which no writer of the system produces.
void OldPath(JWriter& w) {
  // The group is opened by 0x0201, filled by 0x0402 with the points (1,2) and (3,4), and closed by
  // 0x0202. The closing record's mode 3 comes back as the action of EndPath. Its 32 and 20 are the
  // byte sizes of the pen and brush bodies behind it and have to agree with them, or the record is
  // bad.
  w.begin(0x0201);
  w.builder().u32(7);
  w.end();
  w.begin(0x0402);
  w.builder().u16(18).u16(1).u32(2).i32(1).i32(2).i32(3).i32(4);
  w.end();
  w.begin(0x0202);
  w.builder().u16(3).u16(0x0D0D).i32(32).i32(20);
  w.pen(0, false);
  w.solidBrush(0x123456);
  w.end();
}

// The order matters to the expectations built on this page: glyph brings id 1 before glyphRef
// names it, since an unresolved reference makes no DrawBitImage call, and the records between the
// drawing ones add no call to the log.
JWriter EveryKind() {
  JWriter w;
  w.startDoc(3, 2000, 5);
  w.begin(0x0102).end();
  w.begin(0x0103).end();
  w.startPage();
  w.passThrough("raw");
  w.clipRect(10, 20, 300, 400);
  // A pen with two style entries, a brush, and two batches of 3 and 2 points. Two batches are
  // needed to show the last point carried from one to the next.
  w.path(3, 2, true, {3, 2});
  w.textOut(2, true, 3);
  w.glyph(1, 12, 10);
  w.glyphRef(1);
  w.rects(2);
  w.line();
  w.bitblt(3, 2, true, true);
  OldPath(w);
  w.clipPath();
  w.clipNone();
  w.startDoc(3, 2000, 0, 0x0106);
  w.endPage(1);
  return w;
}

// Goes over the same page twice: first the factory alone, comparing offset, size and kind with
// what the writer noted, then a full play whose log is compared call by call. A wrong size shows
// up at its own record, as the next offset is the sum of the sizes so far.
TEST_F(RecordTest, EveryKindIsMadeWithTheWritersSizeAndPlaysIntoTheModule) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w = EveryKind();
  SetPage(w.bytes());
  // The factory's sizes are the writer's, record by record.
  DWORD off = 0;
  for (const kljtest::Written& r : w.records()) {
    ASSERT_EQ(off, r.offset);
    jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, off);
    ASSERT_NE(rec, nullptr) << std::hex << r.kind;
    EXPECT_EQ(rec->size(), r.size) << std::hex << r.kind;
    EXPECT_EQ(rec->kind(), r.kind);
    off += rec->size();
    jc::DestroyRecord(rec);
  }
  // Making the records already ran their constructors, which follow the open path in the job. The
  // state is set back and the log emptied so that the play below starts as on a fresh page.
  jc::ResetPathState(job_);
  log_.clear();
  size_t played = 0;
  ASSERT_TRUE(PlayPage(w.bytes(), &played)) << log_;
  // Counts records, not module calls, so the ones that draw nothing are included.
  EXPECT_EQ(played, w.records().size());
  // The path groups of the page are balanced, so the depth is back at 0 and no new-style path is
  // left open.
  EXPECT_EQ(job_->dwStatus, 0u);
  EXPECT_EQ(job_->dwPathDepth, 0u);
  EXPECT_EQ(job_->pOpenPath, nullptr);

  // One call per drawing record, in page order.
  std::vector<std::string> slots;
  // Cuts the slot's name out of a log line: the first 5 characters are skipped and the name runs
  // up to the next space.
  for (const std::string& l : Lines(log_)) slots.push_back(l.substr(5, l.find(' ', 5) - 5));
  const std::vector<std::string> want = {
      "SetClip",                                              // clip rectangle
      "BeginPath", "BeginPath", "DrawObject", "DrawObject", "EndPath", "EndPath",  // path group
      "TextOut", "DrawBitImage", "DrawBitImage", "DrawObject", "DrawObject", "BitBlt",
      "BeginPath", "DrawObject", "EndPath",                   // old-style path
      "SetClip", "SetClip"};
  EXPECT_EQ(slots, want) << log_;

  std::vector<std::string> clips = SlotLines(log_, "SetClip");
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(Field(clips[0], "clip"), "(10,20,300,400)");
  EXPECT_EQ(Field(clips[1], "clip"), "code0");          // kind -4: back to the previous clip
  EXPECT_EQ(Field(clips[2], "clip"), "(0,0,4800,6800)");  // kind 0: the page

  std::vector<std::string> ends = SlotLines(log_, "EndPath");
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(Field(ends[0], "action"), "0x1");  // the last batch ends its open sub-path
  // The group's end: fill mode 2 x 256, the mix, its pen (2 entries) and brush.
  EXPECT_EQ(Field(ends[2 - 1], "action"), "0x200") << ends[1];
  EXPECT_EQ(Field(ends[1], "mix"), "0x0D0D");
  EXPECT_NE(Field(ends[1], "pen").find("40B"), std::string::npos) << ends[1];
  EXPECT_NE(Field(ends[1], "brush").find("20B"), std::string::npos) << ends[1];
  EXPECT_EQ(Field(ends[2], "action"), "0x3");  // old-style: the end mode

  // The second batch goes on from the first batch's last point (12, 22).
  std::vector<std::string> draws = SlotLines(log_, "DrawObject");
  // Two path batches, the rectangles, the line and the old-style piece, in that order; the indexes
  // below rely on it.
  ASSERT_EQ(draws.size(), 5u);
  EXPECT_EQ(Field(draws[0], "pts"), "(10,20)(11,21)(12,22)");
  // The second batch holds 2 points of its own; the carried one in front makes 3.
  EXPECT_EQ(Field(draws[1], "n"), "3");
  EXPECT_EQ(Field(draws[1], "pts"), "(12,22)(10,20)(11,21)");
  EXPECT_EQ(Field(draws[2], "type"), "6");
  EXPECT_EQ(Field(draws[2], "clip"), "code2");
  EXPECT_EQ(Field(draws[4], "kind"), "0x0402");

  std::vector<std::string> texts = SlotLines(log_, "TextOut");
  ASSERT_EQ(texts.size(), 1u);
  // Parts are logged as hex, two digits a byte, hence the factor 2. The extra part is 8 bytes of
  // header and two rectangles of 16 bytes. The opaque part's 40 digits are 20 bytes, and the glyph
  // part is 12 bytes of header and 10 for each of its three glyphs.
  EXPECT_EQ(Field(texts[0], "extra").size(), 2u * (8 + 16 * 2));
  EXPECT_EQ(Field(texts[0], "opaque").size(), 40u);
  EXPECT_EQ(Field(texts[0], "glyphs").size(), 2u * (12 + 10 * 3));
  EXPECT_EQ(Field(texts[0], "clip"), "code2");

  // The glyph of id 1 goes to slot 1 and its reference finds it there.
  std::vector<std::string> glyphs = SlotLines(log_, "DrawBitImage");
  ASSERT_EQ(glyphs.size(), 2u);
  // The first 14 characters are the bracket and the id. The call that brings the body shows the
  // plain slot number 1, the one that refers to it shows the same number with the high bit set.
  EXPECT_EQ(Field(glyphs[0], "glyph").substr(0, 14), "[id=0x00000001");
  EXPECT_EQ(Field(glyphs[1], "glyph").substr(0, 14), "[id=0x80000001");

  std::vector<std::string> blts = SlotLines(log_, "BitBlt");
  ASSERT_EQ(blts.size(), 1u);
  EXPECT_NE(Field(blts[0], "source").find("3x2 bpp=24"), std::string::npos) << blts[0];
  EXPECT_NE(Field(blts[0], "mask").find("bpp=1"), std::string::npos) << blts[0];
  EXPECT_NE(Field(blts[0], "brush").find("92B"), std::string::npos) << blts[0];
}

// A page whose one record lies in its size fields makes no record: the factory
// checks every part against the bytes left before reading or moving it.
struct BadPage {
  // Serves as the failure message and, stripped to letters and digits, as the test's name.
  const char* what;
  // The lambdas of the table capture nothing, so they convert to a plain function pointer, and a
  // page is built when its test runs, not when the table is.
  kljtest::Bytes (*make)();
};

// Overwrites `width` bytes at offset `at` with v, low byte first: Patched(w, 2, 100) puts 64 00 00
// 00 at offsets 2 to 5. The page keeps its length, so a size field can be made to disagree with
// the bytes that are there. The caller keeps at + width within the page.
kljtest::Bytes Patched(JWriter w, size_t at, uint32_t v, int width = 4) {
  kljtest::Bytes b = w.bytes();
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// A region shape of one scan whose x count field holds xCount.
kljtest::Bytes RegionScan(uint16_t xCount) {
  // The shape header takes 24 bytes, and the scan behind it has room for no x values, just its
  // count, top, bottom and four zero bytes. A count of 0x7FFF would need 65534 bytes more; 0xFFFF
  // is -1 as a signed 16-bit number.
  JWriter w;
  w.begin(0x0401);
  w.builder().u16(5).u16(0).i32(1).i32(0).i32(0).i32(0).u16(0);
  w.builder().u16(xCount).u16(0).u16(1).zeros(4);
  w.end();
  return w.bytes();
}

// The patch offsets follow the record layouts. A shape has its point count at 6, clip size at 10,
// pen size at 14 and points from 24; a text has part sizes at 40, 48 and 52 and its parts from 56.
// Counts are picked to wrap: 0x20000000 points of 8 bytes are 2^32 bytes, which is 0 in 32 bits,
// so a 32-bit product would find room for them. 0x40000000 path points wrap to 0 as well.
const BadPage kBadPages[] = {
    {"a truncated header", [] { JWriter w; w.line(); kljtest::Bytes b = w.bytes(); b.resize(20); return b; }},
    {"an unknown kind", [] { return kljtest::Bytes{0x99, 0x09, 0, 0}; }},
    {"a start-document record of another private size",
     [] { JWriter w; w.startDoc(3, 2000, 0, 0x0101, 382); return w.bytes(); }},
    {"extra bytes past the end", [] { JWriter w; w.startDoc(); return Patched(w, 2, 100); }},
    {"pass-through data past the end", [] { JWriter w; w.passThrough("abc"); return Patched(w, 2, 0xFFFFFFF0u); }},
    {"a pass-through without its tag", [] { JWriter w; w.passThrough("abc"); return Patched(w, 6, 'X', 1); }},
    {"a point count whose bytes wrap 32 bits", [] { JWriter w; w.line(); return Patched(w, 6, 0x20000000u); }},
    {"a negative point count", [] { JWriter w; w.line(); return Patched(w, 6, 0xFFFFFFFFu); }},
    {"path points past the end", [] { JWriter w; w.path(1, 0, false, {2}); return Patched(w, 36 + 32 + 6, 0x40000000u); }},
    {"a clip part of 17 bytes", [] { JWriter w; w.line(); return Patched(w, 10, 17); }},
    {"a clip rectangle past the end", [] { JWriter w; w.clipRect(0, 0, 1, 1); kljtest::Bytes b = w.bytes(); b.resize(12); return b; }},
    {"a clip kind of 20", [] { JWriter w; w.clipRect(0, 0, 1, 1); return Patched(w, 2, 20); }},
    {"a clip kind of -5", [] { JWriter w; w.clipPath(); return Patched(w, 2, 0xFFFFFFFBu); }},
    {"a reversed clip rectangle", [] { JWriter w; w.clipRect(5, 0, 1, 1); return w.bytes(); }},
    {"a negative extra part", [] { JWriter w; w.textOut(1, false, 1); return Patched(w, 40, 0xFFFFFFF8u); }},
    {"a negative glyph part", [] { JWriter w; w.textOut(1, false, 1); return Patched(w, 52, 0x80000000u); }},
    {"an extra-rectangle count beyond its part", [] { JWriter w; w.textOut(1, false, 1); return Patched(w, 56 + 6, 900, 2); }},
    {"a glyph count beyond its part", [] { JWriter w; w.textOut(0, false, 2); return Patched(w, 56 + 8, 0xFFFFFF00u); }},
    {"an opaque part of 24 bytes", [] { JWriter w; w.textOut(0, true, 1); return Patched(w, 48, 24); }},
    {"a pen size its style count disagrees with", [] { JWriter w; w.line(); return Patched(w, 14, 36); }},
    {"a pen style count past the record", [] { JWriter w; w.line(); return Patched(w, 24 + 16 + 24, 0x40000000u); }},
    {"a glyph bit count its size disagrees with", [] { JWriter w; w.glyph(0, 12, 10); return Patched(w, 18 + 12, 21); }},
    {"a glyph size past the end", [] { JWriter w; w.glyph(0, 12, 10); return Patched(w, 14, 0x7FFFFFF0u); }},
    {"a bitmap image size its ObjectRef disagrees with",
     [] { JWriter w; w.bitblt(3, 2, false, false); return Patched(w, 56 + 28, 8); }},
    {"bitmap rows beyond its image", [] { JWriter w; w.bitblt(3, 2, false, false); return Patched(w, 56 + 12, 400); }},
    {"a brush bitmap size past the brush", [] { JWriter w; w.bitblt(2, 2, false, true); return Patched(w, 56 + 32 + 16 + 16, 9999); }},
    {"a side-file name without its NUL", [] {
       // The page ends with the last letter of the name, so the search for the NUL has to stop at
       // the page's end. The guard bytes that follow in the test are 0xEE and would not stop it
       // either.
       JWriter w;
       w.begin(0x0501);
       w.builder().i32(0).i32(0).i32(1).i32(1).i32(1).i32(0).i32(0).zeros(26).str("C:\\TEMP\\A.BMP");
       w.end();
       return w.bytes();
     }},
    {"region scans whose x counts pass the end", [] { return RegionScan(0x7FFF); }},
    {"a negative region x count", [] { return RegionScan(0xFFFF); }},
    {"poly-figure counts whose sum wraps 32 bits", [] {
       // The two figure counts add up to 0x100000001, which is 1 in 32 bits, and exactly one point
       // follows them. A 32-bit sum would therefore match the data; the sum has to be made in a
       // wider type.
       JWriter w;
       w.begin(0x0401);
       w.builder().u16(0x4014).u16(1).i32(2).i32(0).i32(0).i32(0).u16(0);
       w.builder().u32(0x80000000u).u32(0x80000001u).i32(1).i32(1);
       w.end();
       return w.bytes();
     }},
    {"a path kind of 5", [] { JWriter w; w.path(1, 0, false, {1}); return Patched(w, 2, 5); }},
};

// RecordTest already derives from the GoogleTest base class, so just the parameter interface is
// added; TestWithParam would bring that base in a second time.
class BadPageTest : public RecordTest, public ::testing::WithParamInterface<BadPage> {};

// Walks a page until the factory refuses a record. Some pages begin with good ones: the path page
// opens with a valid 0x0203 record and the bad count sits in the second, so the refusal may come
// later than offset 0.
TEST_P(BadPageTest, MakesNoRecordAndPlaysNothing) {
  LoadModule(KLJC_ROW_MONO);
  // Guard bytes behind the page catch any write past it.
  kljtest::Bytes page = GetParam().make();
  const size_t n = page.size();
  page.resize(n + 64, 0xEE);
  SetPage(page);
  // The page ends at n, so the 64 guard bytes lie outside the limit the factory is given.
  page_.dwFileSize = static_cast<DWORD>(n);
  // A placement other than (0,0) is needed here: without one the constructors move no coordinates,
  // and a write past the page could not show in the guard.
  page_.ptOffset = POINTL{100, 200};
  bool refused = false;
  for (DWORD off = 0; off < n;) {
    jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, off);
    if (!rec) {
      refused = true;
      break;
    }
    off += rec->size();
    jc::DestroyRecord(rec);
  }
  // If the factory took the whole page, the loop ends with off at or past n and this stays false.
  EXPECT_TRUE(refused) << GetParam().what;
  const kljtest::Bytes& held = bytes_.back();
  EXPECT_TRUE(std::all_of(held.begin() + static_cast<long>(n), held.end(), [](uint8_t b) { return b == 0xEE; }));
  // Making records calls no module slot; that is left to Play.
  EXPECT_EQ(log_, "");
}

// GoogleTest wants parameter names of letters, digits and underscores, without duplicates.
// Descriptions must therefore still differ once signs and spaces are gone: a clip kind of 5 would
// collide with the one of -5.
INSTANTIATE_TEST_SUITE_P(Pages, BadPageTest, ::testing::ValuesIn(kBadPages), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

TEST_F(RecordTest, APageStopsAtItsBadRecordWithStatus8) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.line().clipNone();
  kljtest::Bytes b = w.bytes();
  // The two bytes read as kind 0x0777, low byte first, for which the factory has no class. The
  // records before it have been played by then, hence the one DrawObject call.
  b.push_back(0x77);
  b.push_back(0x07);
  w.line();
  EXPECT_FALSE(PlayPage(b));
  EXPECT_EQ(job_->dwStatus, KLJST_PAGE);
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 1u);
}

// Neither record is bad, so the page is accepted. The data has no open path to add to and the end
// has none to close, and both have to play as nothing instead of failing the page.
TEST_F(RecordTest, PathDataOutsideAPathAndAStrayPathEndPlayNothing) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.begin(0x0403);
  w.builder().u32(3).u32(1).zeros(8).i32(5).i32(6);
  w.end();
  w.begin(0x0204).end();
  ASSERT_TRUE(PlayPage(w.bytes()));
  EXPECT_EQ(log_, "");
}

TEST_F(RecordTest, SixteenBitPathDataGoesOnFromThePackedLastPoint) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.begin(0x0203);
  w.builder().i32(1).rect(0, 0, 9, 9).i32(1).u16(0x0D0D).i32(0).i32(0);
  w.end();
  w.begin(0x0403);
  // The high bit of the flags says that the points are packed in 16 bits. Bit 0 begins the
  // sub-path here and bit 1 ends it in the next record.
  w.builder().u32(0x80000001u).u32(2).zeros(8).u16(1).u16(2).u16(3).u16(4);
  w.end();
  w.begin(0x0403);
  w.builder().u32(0x80000002u).u32(1).zeros(8).u16(7).u16(8);
  w.end();
  w.begin(0x0204).end();
  ASSERT_TRUE(PlayPage(w.bytes())) << log_;
  std::vector<std::string> draws = SlotLines(log_, "DrawObject");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(Field(draws[0], "p32"), "0");
  // The carried point (3,4) comes from the packed batch before and has to be unpacked properly:
  // read as 32-bit values, the same bytes would give other coordinates.
  EXPECT_EQ(Field(draws[1], "pts"), "(3,4)(7,8)");
  // No pen, no brush: the clip is reset first.
  EXPECT_EQ(Field(SlotLines(log_, "SetClip")[0], "clip"), "code1");
}

TEST_F(RecordTest, AnUnbalancedPathIsForgottenAtTheNextPage) {
  LoadModule(KLJC_ROW_MONO);
  JWriter open;
  open.begin(0x0201);
  open.builder().u32(1);
  open.end();
  ASSERT_TRUE(PlayPage(open.bytes()));
  // The depth outlives the page that left the path open; it is cleared when the next page starts.
  EXPECT_EQ(job_->dwPathDepth, 1u);
  JWriter next;
  next.line();
  ASSERT_TRUE(PlayPage(next.bytes()));
  // The pen is taken as a body again, not passed over as inside a path.
  EXPECT_NE(Field(SlotLines(log_, "DrawObject")[0], "pen"), "-");
}

// Plays clip records one at a time, as the result is in the flags of the record and the page. A
// clip that misses is no failure: Play returns 1, marks the miss and does not call SetClip, which
// is why the log stays empty.
TEST_F(RecordTest, ClipKindsAgainstPageAndBand) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.clipRect(5000, 0, 6000, 10);  // right of the page
  SetPage(w.bytes());
  jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->flags(), KLRC_CLIP_SET);
  EXPECT_EQ(rec->Play(), 1u);
  EXPECT_EQ(rec->flags(), KLRC_CLIP_SET | KLRC_CLIP_MISS);  // not banded: the switch goes off
  jc::DestroyRecord(rec);
  EXPECT_EQ(log_, "");

  // Banded: a clip that meets the page but misses the band.
  job_->dwOptions |= KLJO_BANDED;
  page_.rcBand = RECT{0, 1000, 4800, 2000};
  JWriter v;
  v.clipRect(0, 0, 100, 100);
  SetPage(v.bytes());
  rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Play(), 1u);
  EXPECT_TRUE(rec->flags() & KLRC_CLIP_MISS);
  EXPECT_TRUE(page_.dwFlags & KLJP_OUTSIDE_BAND);
  jc::DestroyRecord(rec);
  EXPECT_EQ(log_, "");

  // Kind -4 keeps its flags and passes the code 0.
  JWriter u;
  u.clipPath();
  SetPage(u.bytes());
  rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->flags(), 0u);
  EXPECT_EQ(rec->Play(), 1u);
  EXPECT_EQ(rec->flags(), 0u);
  jc::DestroyRecord(rec);
  EXPECT_EQ(Field(SlotLines(log_, "SetClip")[0], "clip"), "code0");
}

// Offsets are expected as little-endian hex: 100 is 64000000 and 1000 is E8030000. A coordinate
// moved twice would show 200 or 2000 more than its start value.
TEST_F(RecordTest, ThePlacementMovesEveryCoordinateOnce) {
  LoadModule(KLJC_ROW_MONO);
  page_.ptOffset = POINTL{100, 1000};
  JWriter w;
  w.line().textOut(1, true, 2).glyph(0, 8, 8).bitblt(1, 1, false, false);
  ASSERT_TRUE(PlayPage(w.bytes())) << log_;
  EXPECT_EQ(Field(SlotLines(log_, "DrawObject")[0], "pts"), "(100,1000)(150,1060)");
  // TextOutRecord: the first point, the extra rectangle, the opaque rectangle and
  // the glyph positions (10, 18) and (20, 18) moved.
  const std::string text = SlotLines(log_, "TextOut")[0];
  // substr counts hex digits: 4 skips the two bytes of the kind and 16 takes one point of two
  // 32-bit values.
  EXPECT_EQ(Field(text, "rec").substr(4, 16), "64000000E8030000");
  EXPECT_EQ(Field(text, "extra").substr(16, 32), "64000000FA030000C8000000FB030000");
  EXPECT_EQ(Field(text, "opaque").substr(0, 32), "64000000E8030000C8000000FC030000");
  // 24 digits skip the part's 12-byte header and 4 the glyph's 16-bit code; the next glyph is 20
  // digits on. FA030000 is 1018, or 18 + 1000, and the second x, 6E000000, is 110, or 10 + 100.
  EXPECT_EQ(Field(text, "glyphs").substr(24 + 4, 16), "64000000FA030000");
  EXPECT_EQ(Field(text, "glyphs").substr(24 + 20 + 4, 16), "6E000000FA030000");
  EXPECT_EQ(Field(SlotLines(log_, "DrawBitImage")[0], "rec").substr(4, 16), "69000000EE030000");
  EXPECT_EQ(Field(SlotLines(log_, "BitBlt")[0], "rec").substr(4, 16), "6E000000FC030000");
}

// The clip of a text or a shape lies in page coordinates like its points: it is cut
// to the page first and then moved with them, or the module clips off the moved text.
TEST_F(RecordTest, ThePlacementMovesTheClipOfTextAndShapesAfterCuttingItToThePage) {
  LoadModule(KLJC_ROW_MONO);
  // Small enough to cut both clips. The text's (10,5,60,30) becomes (10,5,40,30) and then moves to
  // (110,1005,140,1030); the shape's (-5,20,30,70) becomes (0,20,30,50) and then
  // (100,1020,130,1050). Moved first, both would lie wholly outside the page and be cut to
  // nothing.
  page_.rcPage = RECT{0, 0, 40, 50};
  page_.ptOffset = POINTL{100, 1000};
  JWriter w;
  // TextOutRecord: a clip part and one positioned glyph.
  w.begin(0x0301);
  w.builder().i32(2).i32(3).rect(0, 0, 30, 20).u16(3).i32(12).i32(24).u32(0);
  // Sizes of the four parts in order: no extra rectangles, a clip of 16 bytes, no opaque part, and
  // 22 bytes of glyphs, which is the 12-byte header and one glyph of 10.
  w.builder().i32(0).i32(16).i32(0).i32(22);
  w.builder().rect(10, 5, 60, 30);
  w.builder().i32(-1).i32(0).i32(5).u16(0x41).i32(4).i32(18);
  w.end();
  // ShapeRecord: a line with a clip rectangle and a cosmetic pen.
  w.begin(0x0401);
  w.builder().u16(18).u16(1).i32(2).i32(16).i32(32).i32(0).u16(0x0D0D);
  w.builder().i32(0).i32(0).i32(20).i32(20);
  w.builder().rect(-5, 20, 30, 70);
  w.pen(0, false);
  w.end();
  ASSERT_TRUE(PlayPage(w.bytes())) << log_;
  EXPECT_EQ(Field(SlotLines(log_, "TextOut")[0], "clip"), "(110,1005,140,1030)");
  EXPECT_EQ(Field(SlotLines(log_, "DrawObject")[0], "clip"), "(100,1020,130,1050)");
}

// The line's end (50,60) is pulled back to the page's corner (40,50) and then moved by 1000. The
// rectangle pair (45,55)-(60,70) is just moved: pulling back its corners separately would put both
// on (40,50) and leave an empty rectangle.
TEST_F(RecordTest, NupZoomPullsPolylinePointsBackButNotRectanglePairs) {
  LoadModule(KLJC_ROW_MONO);
  job_->Settings.Private.wLayout = 0x0009;  // N-up and zoom
  page_.rcPage = RECT{0, 0, 40, 50};
  page_.ptOffset = POINTL{1000, 0};
  JWriter w;
  w.line();  // (0,0)-(50,60): both beyond the page's right and bottom
  w.begin(0x0401);
  w.builder().u16(7).u16(1).i32(2).i32(0).i32(0).i32(0).u16(0).i32(45).i32(55).i32(60).i32(70);
  w.end();
  ASSERT_TRUE(PlayPage(w.bytes())) << log_;
  std::vector<std::string> draws = SlotLines(log_, "DrawObject");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(Field(draws[0], "pts"), "(1000,0)(1040,50)");
  EXPECT_EQ(Field(draws[1], "pts"), "(1045,55)(1060,70)");
}

TEST_F(RecordTest, BoundsOfScansPointsAndRegions) {
  struct Case {
    uint16_t type;
    kljtest::Bytes points;
    uint32_t count;
    RECT bounds;
  };
  kljtest::Builder scan, point, region, figures;
  // Row 40 with the x values 5, 9, 2 and 3 gives x from 2 to 9 and y from 40 to 41. The leading
  // 999 has no part in the bounds.
  scan.i32(999).i32(40).i32(5).i32(9).i32(2).i32(3);
  // For type 256 the point (7,8) gives a box of one pixel, (7,8,8,9), so that it is not empty.
  // Type 2 with the same point reports the zero rectangle.
  point.i32(7).i32(8);
  // Two scans: rows 10 to 12 with x values 30 and 20, and rows 1 to 5 with none. The x values are
  // not in order, so the box takes their smallest and largest, and the scan without x values still
  // widens it upwards: (20,1,30,12).
  region.u16(2).u16(10).u16(12).u16(30).u16(20).u16(0).u16(0).u16(1).u16(5).u16(0);
  // Figures of 1 and 2 points, their counts first and the three points behind. The box runs over
  // the points of both figures: x from -1 to 5, y from 3 to 9.
  figures.u32(1).u32(2).i32(5).i32(6).i32(-1).i32(9).i32(3).i32(3);
  const Case cases[] = {
      {4, scan.get(), 3, RECT{2, 40, 9, 41}},
      {256, point.get(), 1, RECT{7, 8, 8, 9}},
      {5, region.get(), 2, RECT{20, 1, 30, 12}},
      {0x4014, figures.get(), 2, RECT{-1, 3, 5, 9}},
      {2, point.get(), 1, RECT{0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    JWriter w;
    w.begin(0x0401);
    // The field after the type is 0 for the region, whose data is 16-bit, and 1 for the others,
    // whose data is 32-bit.
    w.builder().u16(c.type).u16(c.type == 5 ? 0 : 1).u32(c.count).i32(0).i32(0).i32(0).u16(0).bytes(c.points);
    w.end();
    SetPage(w.bytes());
    jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, 0);
    ASSERT_NE(rec, nullptr) << c.type;
    EXPECT_EQ(rec->size(), w.size()) << c.type;
    ASSERT_TRUE(rec->Decode());
    const RECT b = rec->bounds();
    EXPECT_EQ(std::memcmp(&b, &c.bounds, sizeof b), 0)
        << c.type << ": " << b.left << "," << b.top << "," << b.right << "," << b.bottom;
    jc::DestroyRecord(rec);
  }
}

// The scan reads a page that will be decoded again for printing. A move made now would be applied
// a second time then, so the bytes have to stay as they were in spite of the placement, while the
// size is still worked out to find the next record.
TEST_F(RecordTest, TheBlankPageScanTakesNoBodiesAndMovesNothing) {
  job_->dwStatus = KLJST_BLANK_SCAN;
  page_.ptOffset = POINTL{5, 5};
  JWriter w;
  w.glyph(3, 8, 8);
  kljtest::Bytes before = w.bytes();
  SetPage(w.bytes());
  jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->size(), KLJR_DRAWGLYPHBMP_SIZE);
  jc::DestroyRecord(rec);
  EXPECT_EQ(jc::ObjectTableGet(job_->apTable[jc::kGlyph], 3), nullptr);
  EXPECT_EQ(bytes_.back(), before);
}

// No record brings id 9. The reference is not an error of the page: its own call is dropped and
// the line behind it is still drawn.
TEST_F(RecordTest, AnUnresolvedGlyphIsLeftOutAndThePageGoesOn) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.glyphRef(9).line();
  ASSERT_TRUE(PlayPage(w.bytes()));
  EXPECT_TRUE(SlotLines(log_, "DrawBitImage").empty());
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 1u);
}

TEST_F(RecordTest, AGlyphAboveTheLimitIsDrawnOnceAndStaysInItsTable) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.glyph(5, 200, 4).glyphRef(5).glyphRef(5);
  ASSERT_TRUE(PlayPage(w.bytes()));
  std::vector<std::string> g = SlotLines(log_, "DrawBitImage");
  ASSERT_EQ(g.size(), 3u);
  // Id 0 means that the body is handed over without a slot, for the references too, which find it
  // in the job's table and not in the module's cache.
  for (const std::string& l : g) EXPECT_EQ(Field(l, "glyph").substr(0, 14), "[id=0x00000000") << l;
  EXPECT_NE(jc::ObjectTableGet(job_->apTable[jc::kGlyph], 5), nullptr);
}

// The first SetClip is logged, the line fails, and the second clipNone is not reached, so the
// count is 1. The status is KLJST_PLAY, as opposed to KLJST_PAGE for a record that cannot be made.
TEST_F(RecordTest, AFailingSlotFailsThePlay) {
  LoadModule(KLJC_ROW_MONO, "fail=DrawObject");
  JWriter w;
  w.clipNone().line().clipNone();
  EXPECT_FALSE(PlayPage(w.bytes()));
  EXPECT_EQ(job_->dwStatus, KLJST_PLAY);
  EXPECT_EQ(SlotLines(log_, "SetClip").size(), 1u);
}

// A path piece the module refuses fails its record, though the sub-path's end that
// the same record asks for succeeds.
TEST_F(RecordTest, AFailingPathPieceFailsItsRecordThoughItsSubPathEnds) {
  LoadModule(KLJC_ROW_MONO, "fail=DrawObject");
  JWriter w;
  w.begin(0x0203);
  w.builder().i32(1).rect(0, 0, 9, 9).i32(1).u16(0x0D0D).i32(0).i32(0);
  w.end();
  w.begin(0x0403);
  w.builder().u32(3).u32(2).zeros(8).i32(1).i32(2).i32(3).i32(4);  // begins and ends a sub-path
  w.end();
  w.begin(0x0204).end();
  EXPECT_FALSE(PlayPage(w.bytes()));
  EXPECT_EQ(job_->dwStatus, KLJST_PLAY);
  EXPECT_EQ(SlotLines(log_, "DrawObject").size(), 1u) << log_;
  EXPECT_FALSE(SlotLines(log_, "EndPath").empty()) << log_;
}

TEST_F(RecordTest, OnlyTheControllersOwnRecordsAreMarkedAsItsOwn) {
  // Kind 0x0601, low byte first, a clip part of 16 bytes, and zeros for the rest. An empty
  // rectangle is accepted, unlike a reversed one.
  BYTE clip[KLJR_CLIP_RECT_SIZE] = {0x01, 0x06, 16};
  jc::PlayRecord* rec = jc::MakeOwnRecord(job_, &page_, clip, sizeof clip);
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->own());
  jc::DestroyRecord(rec);
  // The same bytes through MakeRecord give a record that is not marked: the mark depends on the
  // function that made it, not on its contents.
  SetPage(kljtest::Bytes(clip, clip + sizeof clip));
  rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->own());
  jc::DestroyRecord(rec);
}

}  // namespace
