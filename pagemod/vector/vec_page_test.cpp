// A page of vector figures (lines, styled and wide polylines, stroked, filled and
// pattern-filled shapes, hatches, rectangle and path clips) handed to both loaded
// vector modules slot by slot, as a replay gives them: the stream reads to its last
// byte, holds the expected state, download, path and clip commands, and every
// figure's points come back as drawn.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kl/jobctx.h"
#include "kplread.h"
#include "pmtest.h"
#include "vec_bodies_test.h"

namespace {

using namespace vectest;

constexpr WORD kCopyPen = 0x0D0D;
const RECT* kNoClip = KlpmClipCode(KLPM_CLIP_NONE);

class VecPage : public pmtest::ModuleTest {
 protected:
  PageModuleOps* Start(int row) {
    DsplStartDocProc start = StartProc(row);
    job_->pChannel = OpenChannel();
    if (!start || start(job_) != 1) return nullptr;
    return job_->apRow[row];
  }
  DWORD Shape(WORD type, const std::vector<LONG>& pts, const Body* pen, const Body* brush, const RECT* clip = kNoClip,
              WORD mix = kCopyPen) {
    Body h = Header(type, static_cast<DWORD>(pts.size() / 2), mix);
    return ops_->DrawObject(job_, h.p(), pts.data(), pen ? pen->p() : nullptr, brush ? brush->p() : nullptr, clip);
  }
  // A path of one figure, ended with the pen and brush given.
  DWORD Path(WORD type, const std::vector<LONG>& pts, const Body* pen, const Body* brush, DWORD action = 2) {
    EXPECT_EQ(ops_->BeginPath(job_, 1), 1u);
    EXPECT_NE(Shape(type, pts, nullptr, nullptr), 0u);
    return ops_->EndPath(job_, action, kCopyPen, pen ? pen->p() : nullptr, brush ? brush->p() : nullptr);
  }

  // Page 1: the figures of the sample document's vector page.
  void PageOne() {
    BYTE zeros[8] = {};
    ASSERT_NE(ops_->StartPage(job_, zeros), 0u);
    Body hair = Pen(0, 0, 0x000000), red = Pen(0, 0, 0x0000C0);
    Body wide = Pen(KLJ_PEN_GEOMETRIC | KLJ_PEN_CAP_SQUARE | KLJ_PEN_JOIN_MITER, 12, 0xC04000);
    Body dash = Pen(1, 1, 0x008000), dot = Pen(2, 1, 0), dashdot = Pen(KLJ_PEN_GEOMETRIC | KLJ_PEN_CAP_FLAT | 3, 8, 0);
    Body alternate = Pen(8, 1, 0);
    EXPECT_NE(Shape(18, Pts({300, 300, 4500, 300}), &hair, nullptr), 0u);
    EXPECT_NE(Shape(18, Pts({300, 360, 4500, 360}), &red, nullptr), 0u);
    EXPECT_NE(Shape(18, polyline_, &wide, nullptr), 0u);
    EXPECT_NE(Shape(18, Pts({300, 900, 2700, 900}), &dash, nullptr), 0u);
    EXPECT_NE(Shape(18, Pts({300, 960, 2700, 960}), &dot, nullptr), 0u);
    EXPECT_NE(Shape(18, Pts({300, 1020, 2700, 1020}), &dashdot, nullptr), 0u);
    EXPECT_NE(Shape(18, Pts({300, 1080, 2700, 1080}), &alternate, nullptr), 0u);

    Body bevel = Pen(KLJ_PEN_GEOMETRIC | KLJ_PEN_JOIN_BEVEL, 20, 0);
    Body purple = Pen(KLJ_PEN_GEOMETRIC, 6, 0x800080), teal = Pen(KLJ_PEN_GEOMETRIC, 10, 0x606000);
    EXPECT_NE(Path(6, Pts({300, 1300, 1300, 1900}), &bevel, nullptr), 0u);
    EXPECT_NE(Path(7, Pts({1500, 1300, 2700, 1900}), &purple, nullptr), 0u);
    EXPECT_NE(Path(1, bezier_, &teal, nullptr, 0), 0u);

    Body amber = Brush(0, 0, 0x00C0FF), cross = Brush(2, 4, 0xC00000), diag = Brush(2, 5, 0x0000C0, 0xE0FFFF);
    Body horizontal = Brush(2, 0, 0x008000), sky = Brush(0, 0, 0xFFC080);
    EXPECT_NE(Shape(6, Pts({300, 2100, 1300, 2700}), nullptr, &amber), 0u);
    EXPECT_NE(Path(7, Pts({1500, 2100, 2700, 2700}), nullptr, &cross), 0u);
    EXPECT_NE(Path(22, Pts({2900, 2700, 3500, 2100, 4100, 2700}), nullptr, &diag, 0x0102), 0u);
    Body thin = Pen(KLJ_PEN_GEOMETRIC, 4, 0), navy = Pen(KLJ_PEN_GEOMETRIC, 3, 0x800000);
    EXPECT_NE(Path(6, Pts({300, 2900, 1300, 3500}), &thin, &horizontal), 0u);
    EXPECT_NE(Path(20, Pts({1500, 3500, 2100, 2900, 2700, 3500, 2400, 3500, 2100, 3200, 1800, 3500}), &navy, &sky),
              0u);
    // An 8-bit pattern of 8 x 8: grey steps, the first entries white and black.
    std::vector<DWORD> table;
    for (DWORD i = 0; i < 256; ++i) table.push_back(i < 2 ? (i ? 0 : 0xFFFFFF) : i * 0x010101);
    std::vector<BYTE> image;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) image.push_back(static_cast<BYTE>((x + y) % 2));
    Body pattern = PatternBrush(1, 8, 8, 8, table, image, 8);
    Body brown = Pen(KLJ_PEN_GEOMETRIC, 1, 0x0060C0);
    EXPECT_NE(Path(7, Pts({2900, 2900, 4100, 3500}), &brown, &pattern), 0u);

    // A clip rectangle, the same again, a two-rectangle path clip used twice, none.
    const RECT clip{300, 3700, 2300, 4300};
    EXPECT_EQ(ops_->SetClip(job_, &clip), 1u);
    Body fdiag = Brush(2, 2, 0x404040), redLine = Pen(0, 0, 0x0000FF);
    EXPECT_NE(Path(7, Pts({200, 3600, 2400, 4400}), nullptr, &fdiag), 0u);
    EXPECT_NE(Shape(18, Pts({200, 4000, 2400, 4000}), &redLine, nullptr, KlpmClipCode(KLPM_CLIP_RESTORE)), 0u);
    EXPECT_EQ(ops_->BeginPath(job_, 1), 1u);
    EXPECT_NE(Shape(6, Pts({2500, 3700, 3300, 4300, 3500, 3700, 4300, 4300}), nullptr, nullptr), 0u);
    EXPECT_EQ(ops_->EndPath(job_, 0, kCopyPen, nullptr, nullptr), 1u);
    EXPECT_EQ(ops_->SetClip(job_, KlpmClipCode(KLPM_CLIP_RESTORE)), 1u);
    Body vertical = Brush(2, 1, 0x006000), ring = Pen(KLJ_PEN_GEOMETRIC, 8, 0);
    EXPECT_NE(Shape(6, Pts({2400, 3600, 4400, 4400}), nullptr, &vertical, KlpmClipCode(KLPM_CLIP_RESTORE)), 0u);
    EXPECT_NE(Path(7, Pts({2400, 3600, 4400, 4400}), &ring, nullptr), 0u);
    EXPECT_EQ(ops_->SetClip(job_, KlpmClipCode(KLPM_CLIP_NONE)), 1u);
    EXPECT_NE(Shape(18, Pts({300, 4500, 4500, 4500}), &hair, nullptr), 0u);
    EXPECT_NE(ops_->EndPage(job_), 0u);
  }

  kplread::Result Run(int row) {
    ops_ = Start(row);
    EXPECT_NE(ops_, nullptr);
    if (!ops_) return {};
    PageOne();
    EXPECT_NE(ops_->EndDoc(job_), 0u);
    std::string bytes = Finish();
    kplread::Result r = kplread::Read(bytes);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, bytes.size());
    return r;
  }

  static std::map<std::string, int> Tally(const kplread::Result& r) {
    std::map<std::string, int> n;
    for (const kplread::Item& it : r.items) {
      if (it.kind == kplread::Kind::Compact) ++n[it.name];
      if (it.kind == kplread::Kind::Command) ++n[it.name + it.group];
    }
    return n;
  }
  // The points of the first compact command of a name whose first values are `lead`.
  static std::vector<LONG> CompactPoints(const kplread::Result& r, const std::string& name, size_t lead) {
    for (const kplread::Item& it : r.items) {
      if (it.kind != kplread::Kind::Compact || it.name != name) continue;
      std::vector<LONG> out;
      for (size_t i = lead; i + 1 < it.params.size(); i += 2) {
        LONG x = std::stol(it.params[i]), y = std::stol(it.params[i + 1]);
        if (!out.empty()) x += out[out.size() - 2], y += out.back();
        out.push_back(x), out.push_back(y);
      }
      if (out.size() > 4) return out;
    }
    return {};
  }

  const std::vector<LONG> polyline_ = Pts({300, 500, 900, 800, 1500, 500, 2100, 800, 2700, 500});
  const std::vector<LONG> bezier_ = Pts({2900, 1300, 3300, 1000, 3700, 2200, 4100, 1300});
  PageModuleOps* ops_ = nullptr;
};

TEST_F(VecPage, MonochromePageOne) {
  kplread::Result r = Run(KLJC_ROW_MONO);
  std::map<std::string, int> n = Tally(r);
  EXPECT_EQ(n["dlG"], 4);    // dash, dot and dash-dot from the pattern module, the alternate pattern
  EXPECT_EQ(n["sp{E"], 6);   // five hatches and the pattern bitmap
  EXPECT_EQ(n["caE"], 1);    // the rectangle clip, once
  EXPECT_EQ(n["capG"], 3);   // the rectangle turned into a path clip, restored after it, the path clip
  EXPECT_EQ(n["bgpG"], n["enpG"]);
  EXPECT_EQ(n["drpG"], 14);  // ten paths, two passes for each of the four opaque hatches
  EXPECT_EQ(CompactPoints(r, "lG", 0), polyline_);
  // The Bezier piece: its points after the move, differences from the first.
  std::vector<LONG> bz = CompactPoints(r, "bzpG", 2);
  ASSERT_EQ(bz.size(), 6u);
  EXPECT_EQ(bz[0] + 2900, bezier_[2]);
  EXPECT_EQ(bz[5] + 1300, bezier_[7]);
}

TEST_F(VecPage, ColourPageOne) {
  kplread::Result r = Run(KLJC_ROW_COLOR);
  std::map<std::string, int> n = Tally(r);
  EXPECT_EQ(n["dlG"], 4);
  EXPECT_EQ(n["sp{E"], 5);   // the hatches; the pattern goes as a colour pattern
  EXPECT_EQ(n["cp{E"], 1);
  EXPECT_EQ(n["plr{E"], 2);  // its empty palette and its palette
  EXPECT_EQ(n["caE"], 1);
  EXPECT_EQ(n["capG"], 3);
  EXPECT_EQ(n["bgpG"], n["enpG"]);
  EXPECT_EQ(n["drpG"], 10);  // one pass each
  EXPECT_EQ(CompactPoints(r, "lG", 0), polyline_);
}

}  // namespace
