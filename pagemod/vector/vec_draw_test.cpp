// Pens, brushes, patterns, shapes, paths and clips of one build of the vector module
// (this file is built once per build), driven slot by slot with journal bodies and
// object headers built here, the stream read back with the test stream reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kplread.h"
#include "pmtest.h"
#include "vec_internal.h"

namespace {

using namespace vec;

class VecDraw : public pmtest::PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    job_.assign(sizeof(JobContext), 0);
    ctx_.assign(kContextSize, 0);
    Job()->Settings = SampleSettings();
    Job()->pChannel = OpenChannel();
    Job()->apRow[kRow] = reinterpret_cast<PageModuleOps*>(ctx_.data());
    V()->heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    V()->resX = V()->resY = 600;
    V()->baseResX = V()->baseResY = 600;
    V()->dataFile = Job()->Settings.szDataFile;
    (void)CodeTable(Job(), V());  // the reader decodes compact commands with it
  }
  void TearDown() override {
    HeapDestroy(V()->heap);
    PmTest::TearDown();
  }
  JobContext* Job() { return reinterpret_cast<JobContext*>(job_.data()); }
  VectorContext* V() { return reinterpret_cast<VectorContext*>(ctx_.data()); }
  // The commands after the code table, text ones as spelled ("1;1;1lwG"), compact
  // ones as "name:p,p,p", data after a '{' command as "+N" bytes.
  std::vector<std::string> Read() {
    Compact(Job(), V(), false);
    raw_ = Finish();
    kplread::Result r = kplread::Read(raw_);
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    for (const kplread::Item& it : r.items) {
      if (it.kind == kplread::Kind::Command) {
        if (it.name == "ec{") continue;
        if (it.name == "ec" && it.group == 'E') continue;
        out.push_back(it.text);
        if (!it.data.empty() || it.name.find('{') != std::string::npos) {
          out.push_back("+" + std::to_string(it.data.size()));
          data_.push_back(it.data);
        }
      } else if (it.kind == kplread::Kind::Compact) {
        std::string s = it.name + ":";
        for (size_t i = 0; i < it.params.size(); ++i) s += (i ? "," : "") + it.params[i];
        out.push_back(s);
      }
    }
    return out;
  }
  std::vector<BYTE> job_, ctx_;
  std::string raw_;
  std::vector<std::string> data_;  // counted data of the '{' commands, in order
};

using Strings = std::vector<std::string>;

// Journal bodies and objects, built field by field.
struct Body {
  std::vector<BYTE> b;
  void u32(DWORD x) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(x >> 8 * i)); }
  void u16(WORD x) { b.push_back(static_cast<BYTE>(x)), b.push_back(static_cast<BYTE>(x >> 8)); }
  const void* p() const { return b.data(); }
};

Body Pen(DWORD style, LONG width, DWORD colour, std::vector<LONG> dashes = {}) {
  Body x;
  x.u32(0), x.u32(style), x.u32(0), x.u32(static_cast<DWORD>(width)), x.u32(colour), x.u32(0);
  x.u32(static_cast<DWORD>(dashes.size())), x.u32(0);
  for (LONG d : dashes) x.u32(static_cast<DWORD>(d));
  return x;
}

Body Brush(WORD kind, WORD hatch, DWORD colour, DWORD back = 0xFFFFFF) {
  Body x;
  x.u32(0), x.u16(kind), x.u16(hatch), x.u32(colour), x.u32(back), x.u32(0);
  return x;
}

// A pattern brush: its BitmapObj of w x h at bpp with the given table and rows.
Body PatternBrush(DWORD slot, LONG w, LONG h, WORD bpp, std::vector<DWORD> table, std::vector<BYTE> image,
                  LONG rowBytes, LONG declaredSize = -1) {
  Body x;
  LONG size = 32 + 4 * static_cast<LONG>(table.size()) + static_cast<LONG>(image.size());
  x.u32(slot), x.u16(3), x.u16(0), x.u32(0), x.u32(0), x.u32(static_cast<DWORD>(declaredSize >= 0 ? declaredSize : size));
  x.u32(0), x.u32(static_cast<DWORD>(w)), x.u32(static_cast<DWORD>(h)), x.u32(static_cast<DWORD>(rowBytes)), x.u32(0);
  x.u16(bpp), x.u16(0), x.u32(4 * static_cast<DWORD>(table.size())), x.u32(static_cast<DWORD>(image.size()));
  for (DWORD e : table) x.u32(e);
  x.b.insert(x.b.end(), image.begin(), image.end());
  return x;
}

// A ShapeRecord-shaped header of an object with i32 points.
[[maybe_unused]] Body Header(WORD type, DWORD count, WORD mix = 0x0D0D, bool wide = true) {
  Body x;
  x.u16(0x0401), x.u16(type), x.u16(wide ? 1 : 0), x.u32(count), x.u32(0), x.u32(0), x.u32(0), x.u16(mix);
  return x;
}
[[maybe_unused]] std::vector<LONG> Pts(std::initializer_list<LONG> v) { return std::vector<LONG>(v); }

#if !defined(KL_VEC_COLOUR)

TEST_F(VecDraw, PenSelection) {
  Body hair = Pen(0, 0, 0);
  EXPECT_EQ(SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(hair.p()), true), 1u);
  Body none = Pen(5, 1, 0);
  EXPECT_EQ(SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(none.p()), true), 0u);
  // Geometric, square caps, mitre joins, 12 wide, blue-ish: its grey is sent.
  Body wide = Pen(KLJ_PEN_GEOMETRIC | KLJ_PEN_CAP_SQUARE | KLJ_PEN_JOIN_MITER, 12, 0xC04000);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(wide.p()), true);
  // A cosmetic user style at 600 dpi: 2, 1 become 16, 8; the same lengths are not sent again.
  Body user = Pen(7, 1, 0, {2, 1});
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(user.p()), true);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(user.p()), true);
  // The alternate pattern replaces it; a user style without dashes is a solid line.
  Body alt = Pen(8, 1, 0);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(alt.p()), true);
  Body empty = Pen(7, 1, 0);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(empty.p()), true);
  // Dash from the pattern module, defined once for its width and resolution.
  Body dash = Pen(1, 1, 0);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(dash.p()), true);
  (void)SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(dash.p()), true);
  // grey of 0xC04000: R 0, G 0x40, B 0xC0: (0 + 64 * 59 + 192 * 11) / 100 = 58
  EXPECT_EQ(Read(), (Strings{"1;1;1lwG", "1;0;100spE", "12;2;3lwG", "1;1;58ccE", "5;16;8dlG", "1;1;1lwG",
                             "1;5lpG", "1;1;0ccE", "5;1;1dlG", "0;0lpG", "1;36;12dlG", "1;1lpG"}));
}

TEST_F(VecDraw, HatchDownloadRowsAreWholeBytes) {
  V()->resX = V()->resY = 300;  // the stand-in's hatch is 12 x 12 here: rows of 2 bytes
  Body cross = Brush(2, 4, 0x000000);
  EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(cross.p()), 0, 0), 1u);
  EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(cross.p()), 0, 0), 1u);
  // Another colour: downloaded again. An index above 5 fills with its colour.
  Body red = Brush(2, 4, 0x0000FF);
  (void)SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(red.p()), 0, 0);
  Body odd = Brush(2, 9, 0x000000);
  (void)SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(odd.p()), 0, 0);
  EXPECT_EQ(Read(), (Strings{"24;4;12;12sp{E", "+24", "0;1;4spE", "24;4;12;12sp{E", "+24", "1;0;76ccE",
                             "0;0;100spE", "1;0;0ccE"}));
  ASSERT_FALSE(data_.empty());
  // Cross hatch: a line every 4 dots both ways, bits most significant first.
  std::string expect;
  for (int y = 0; y < 12; ++y) {
    BYTE row[2] = {0, 0};
    for (int x = 0; x < 12; ++x)
      if (y % 4 == 0 || x % 4 == 0) row[x / 8] |= static_cast<BYTE>(0x80 >> x % 8);
    expect += static_cast<char>(row[0]);
    expect += static_cast<char>(row[1]);
  }
  EXPECT_EQ(data_[0], expect);
}

TEST_F(VecDraw, PatternBitmapsBecomeSquareTiles) {
  struct Case {
    const char* name;
    Body brush;
    Strings commands;
    std::string firstRows;  // the first bytes of the tile
  };
  // 8 x 8, 1 bit, rows 0x81 and 0x7E alternating, colour 1 the darker: kept as is.
  std::vector<BYTE> rows1;
  for (int y = 0; y < 8; ++y) rows1.insert(rows1.end(), {static_cast<BYTE>(y % 2 ? 0x7E : 0x81), 0, 0, 0});
  // 8 x 2 at 8 bits: left half black (index 1), right half white (index 0).
  std::vector<BYTE> rows8;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) rows8.push_back(x < 4 ? 1 : 0);
  Case cases[] = {
      {"1-bit 8 x 8 at 600 dpi tiles 4 x 4 to 32 x 32", PatternBrush(3, 8, 8, 1, {0xFFFFFF, 0}, rows1, 4),
       {"128;9;32;32sp{E", "+128", "0;1;9spE"}, std::string("\x81\x81\x81\x81\x7E\x7E\x7E\x7E", 8)},
      {"colours the other way round: inverted", PatternBrush(3, 8, 8, 1, {0, 0xFFFFFF}, rows1, 4),
       {"128;9;32;32sp{E", "+128", "0;1;9spE"}, std::string("\x7E\x7E\x7E\x7E\x81\x81\x81\x81", 8)},
      {"8-bit 8 x 2 is cut at half grey and repeated to 8 x 8", PatternBrush(0, 8, 2, 8, {0xFFFFFF, 0}, rows8, 8),
       {"8;6;8;8sp{E", "+8", "0;1;6spE"}, std::string("\xF0\xF0\xF0", 3)},
      {"already in the printer: selected, not sent", PatternBrush(0x80000003u, 8, 8, 1, {0xFFFFFF, 0}, rows1, 4),
       {"0;1;9spE"}, ""},
      {"image beyond the body: selected, not sent", PatternBrush(3, 8, 8, 1, {0xFFFFFF, 0}, rows1, 4, 50),
       {"0;1;9spE"}, ""},
  };
  (void)Finish();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job()->pChannel = OpenChannel();
    (void)CodeTable(Job(), V());
    V()->state = StateCache{};
    data_.clear();
    EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(c.brush.p()), 0, 0), 1u);
    EXPECT_EQ(Read(), c.commands);
    if (!c.firstRows.empty()) {
      ASSERT_EQ(data_.size(), 1u);
      EXPECT_EQ(data_[0].substr(0, c.firstRows.size()), c.firstRows);
    }
  }
}

#else

TEST_F(VecDraw, ColourBrushSlots) {
  Body solid = Brush(0, 0, 0x112233);
  EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(solid.p()), 3, 0), 1u);
  EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(solid.p()), 3, 0), 1u);
  // A hatch over a transparent background ends with 1, over an opaque one with 2; the
  // pattern is downloaded once (24 x 24 at 600 dpi: rows of 3 bytes).
  Body hatch = Brush(2, 0, 0x0000FF, 0xFFFFFF);
  (void)SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(hatch.p()), 3, 1);
  (void)SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(hatch.p()), 3, 0);
  EXPECT_EQ(Read(), (Strings{"1;2;3;51;34;17fpE", "3;2;1;0;0cpE", "72;0;0;24;24sp{E", "+72", "1;2;3;255;0;0fpE",
                             "0;2;3;255;255;255bpE", "3;2;2;0;1cpE", "1;2;3;255;0;0fpE", "0;2;3;255;255;255bpE",
                             "3;2;2;0;2cpE"}));
}

TEST_F(VecDraw, ColourPatternCountsWhatIsSent) {
  // 4 x 2 at 4 bits: 2 bytes a row sent from rows of 4 bytes, a 16-entry palette.
  std::vector<DWORD> table;
  for (DWORD i = 0; i < 16; ++i) table.push_back(i * 0x111111);
  Body brush = PatternBrush(1, 4, 2, 4, table, {0x01, 0x23, 0xEE, 0xEE, 0x45, 0x67, 0xEE, 0xEE}, 4);
  EXPECT_EQ(SelectBrush(Job(), V(), reinterpret_cast<const BrushObj*>(brush.p()), 3, 0), 1u);
  EXPECT_EQ(Read(), (Strings{"0;1;2;16;0plr{E", "+0", "64;1;2;16;16plr{E", "+64", "4;7;2;4;2;12;1cp{E", "+4",
                             "3;2;3;7;0cpE"}));
  ASSERT_EQ(data_.size(), 3u);
  EXPECT_EQ(data_[2], std::string("\x01\x23\x45\x67", 4));
  // A table longer than the body holds is cut to the body.
  Job()->pChannel = OpenChannel();
  auto* bmp = reinterpret_cast<const BitmapObj*>(static_cast<const BYTE*>(brush.p()) + sizeof(BrushObj));
  EXPECT_EQ(Palette(Job(), V(), bmp, 32 + 40, true), 1u);
  data_.clear();
  EXPECT_EQ(Read(), (Strings{"0;1;2;16;0plr{E", "+0", "40;1;2;16;10plr{E", "+40"}));
}

TEST_F(VecDraw, FirstBlackPenAfterTheSetupIsSent) {
  MarkSetupUnknown(V());
  Body black = Pen(0x80000000u, 1, 0);
  EXPECT_EQ(SelectPen(Job(), V(), reinterpret_cast<const PenObj*>(black.p()), true), 1u);
  EXPECT_EQ(Read(), (Strings{"1;1;1lwG", "0;0lpG", "2;2;3;0;0;0fpE", "1;2;3;255;255;255fpE", "2;2;1;0;0cpE"}));
}

#endif

}  // namespace
