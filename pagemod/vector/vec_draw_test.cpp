// Pens, brushes, patterns, shapes, paths and clips of one build of the vector module
// (this file is built once per build), driven slot by slot with journal bodies and
// object headers built here, the stream read back with the test stream reader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kl/journal.h"
#include "klwin/memory.h"
#include "kplread.h"
#include "pmtest.h"
#include "vec_bodies_test.h"
#include "vec_internal.h"
#include "vec_media.h"

namespace {

using namespace vec;
using namespace vectest;

class VecDraw : public pmtest::ContextTest<VectorContext, kContextSize, kRow> {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    V()->heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    V()->resX = V()->resY = 600;
    V()->baseResX = V()->baseResY = 600;
    V()->dataFile = Job()->Settings.szDataFile;
    (void)CodeTable(Job(), V());  // the reader decodes compact commands with it
  }
  void TearDown() override {
    HeapDestroy(V()->heap);
    ContextTest::TearDown();
  }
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
  std::string raw_;
  std::vector<std::string> data_;  // counted data of the '{' commands, in order
};

using Strings = std::vector<std::string>;

const RECT* kNoClip = KlpmClipCode(KLPM_CLIP_NONE);

[[maybe_unused]] DWORD Draw(JobContext* job, WORD type, const std::vector<LONG>& pts, const Body* pen, const Body* brush,
           WORD mix = 0x0D0D, const RECT* clip = kNoClip, DWORD count = 0xFFFFFFFF) {
  Body h = Header(type, count == 0xFFFFFFFF ? static_cast<DWORD>(pts.size() / 2) : count, mix);
  return DrawObject(job, h.p(), pts.data(), pen ? pen->p() : nullptr, brush ? brush->p() : nullptr, clip);
}

TEST(VecMix, BinaryToTernary) {
  struct Case {
    WORD mix;
    LONG mono, colour;
  };
  const Case cases[] = {
      {0x0D01, 0x00, 0x00}, {0x0D02, 0x05, 0x05}, {0x0D03, 0x0A, 0x0A}, {0x0D04, 0x0F, 0x0F}, {0x0D05, 0x50, 0x50},
      {0x0D06, 0x55, 0x55}, {0x0D07, 0x5A, 0x5A}, {0x0D08, 0x5F, 0x5F}, {0x0D09, 0xA0, 0xA0}, {0x0D0A, 0xA5, 0xA5},
      {0x0D0C, 0xAF, 0xAF}, {0x0D0E, 0xF5, 0xF5}, {0x0D0F, 0xFA, 0xFA}, {0x0D10, 0xFF, 0xFF},
      {0x0D0D, 0xF0, 0xF0},  // copy pen over an opaque background
      {0x0B0D, 0xA0, 0xF0},  // copy pen over a transparent one: the builds differ
      {0x0B0B, 0xA0, 0xA0}, {0x0D0B, 0xF0, 0xF0}, {0x0B00, 0xA0, 0xA0}, {0x0D11, 0xF0, 0xF0}, {0x0BFF, 0xA0, 0xA0},
  };
  for (const Case& c : cases) EXPECT_EQ(MixToRop3(c.mix), kColour ? c.colour : c.mono) << std::hex << c.mix;
}

TEST(VecBudget, HugePageGivesTheLowLimit) {
  JobSettings js{};
  js.dwOutputWidth = js.dwOutputLength = 0x7FFFFFF0;
  js.dwPrinterMemory = 65536;
  EXPECT_EQ(GlyphCapacity(js, 600, 600), 0x32000u / 512);
  EXPECT_EQ(GlyphCapacity(js, 300, 300), 51200u / 2048);
}

// A brush blit's record, or an image's with a source of w x h.
BitBltRecord BlitRecord(LONG w = 0, LONG h = 0) {
  BitBltRecord r{};
  r.wKind = KLJR_BITBLT;
  r.lDestLeft = 10, r.lDestTop = 20, r.lDestWidth = 30, r.lDestHeight = 40;
  r.lSrcWidth = w, r.lSrcHeight = h;
  r.wRop4 = 0xF0F0;
  return r;
}

// A 16-bit source of 2 x 2 pixels: the monochrome module makes no grey rows of it.
Body Source16() {
  Body b;
  b.u32(0), b.u32(2), b.u32(2), b.u32(4), b.u32(0), b.u16(16), b.u16(0), b.u32(0), b.u32(8);
  for (int i = 0; i < 8; ++i) b.b.push_back(0x5A);
  return b;
}

// A working buffer lost anywhere in a drawing call fails that call, whichever exit
// it leaves by, and no later one: with each allocation of the call failing in turn,
// the call that lost a buffer returns 0, no mark is left behind, and the next call
// (one that allocates nothing) draws.
TEST_F(VecDraw, ALostBufferFailsItsOwnCallAtEveryExit) {
  Job()->Settings.Private.wColorProcess = 0;  // images uncompressed: no library is bound here
  const Body hatch = Brush(2, 4, 0x000000), pen = Pen(0, 1, 0), solid = Brush(0, 0, 0);
  const std::vector<LONG> rect = Pts({0, 0, 10, 10});
  const BitBltRecord blit = BlitRecord(), image = BlitRecord(2, 2);
  const Body source = Source16();
  struct Case {
    const char* name;
    bool path;  // the call ends or extends an open path
    std::function<DWORD(JobContext*)> call;
  };
  const Case cases[] = {
      {"a piece of a path", true, [&](JobContext* j) { return Draw(j, 18, Pts({0, 0, 10, 10, 20, 0}), nullptr, nullptr); }},
      {"an object that draws nothing", false, [&](JobContext* j) { return Draw(j, 6, rect, &pen, &hatch, 0x0B0B); }},
      // Over a transparent background, so that the monochrome module selects the hatch.
      {"an object of an unknown type", false, [&](JobContext* j) { return Draw(j, 99, rect, nullptr, &hatch, 0x0B0D); }},
      {"a drawn object", false, [&](JobContext* j) { return Draw(j, 6, rect, &pen, &hatch); }},
      {"a path that only clips", true, [&](JobContext* j) { return EndPath(j, 0, 0x0D0D, nullptr, hatch.p()); }},
      {"a drawn path", true, [&](JobContext* j) { return EndPath(j, 0, 0x0D0D, pen.p(), hatch.p()); }},
      {"an image (monochrome: one it cannot convert)", false,
       [&](JobContext* j) { return BitBltSlot(j, &image, source.p(), nullptr, hatch.p()); }},
      {"a brush blit", false, [&](JobContext* j) { return BitBltSlot(j, &blit, nullptr, nullptr, hatch.p()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool reached = false;
    int failed = 0;
    for (ULONG n = 1; n < 400 && !reached; ++n) {
      SCOPED_TRACE(n);
      V()->draw.downloaded = 0;  // the hatch is downloaded again
      V()->pathDepth = 0;
      if (c.path) {
        (void)BeginPath(Job(), 1);
        if (std::string(c.name) != "a piece of a path") (void)Draw(Job(), 18, Pts({0, 0, 10, 10}), nullptr, nullptr);
      }
      const ULONG before = KLTestAllocationCount();
      KLTestFailAllocation(n);
      const DWORD r = c.call(Job());
      reached = KLTestAllocationCount() - before < n;
      KLTestFailAllocation(0);
      if (!reached && r == 0) ++failed;
      EXPECT_EQ(V()->lostBuffer, 0u);
      V()->pathDepth = 0;
      EXPECT_NE(Draw(Job(), 6, rect, nullptr, &solid), 0u) << "the next call";
    }
    EXPECT_TRUE(reached);
    EXPECT_GT(failed, 0);
  }
}

#if !defined(KL_VEC_COLOUR)

TEST_F(VecDraw, Shapes) {
  Body black = Brush(0, 0, 0);
  Body cross = Brush(2, 4, 0, 0xFFFFFF);
  Body hair = Pen(0, 1, 0);
  struct Case {
    const char* name;
    WORD type;
    std::vector<LONG> pts;
    const Body* pen;
    const Body* brush;
    WORD mix;
    DWORD result;
    Strings commands;
  };
  const Strings solidFill = {"0;0;100spE", "1dmG"};
  const Case cases[] = {
      {"an axis-parallel 4-point polygon has its far edges moved in", 20, Pts({0, 0, 10, 0, 10, 10, 0, 10}), nullptr,
       &black, 0x0D0D, 1, {"0;0;100spE", "1dmG", "1irG", "1;240wfE", "2;240wfE", "pG:1,4,0,0,9,0,0,9,-9,0"}},
      {"a repeated last point is not sent", 22, Pts({0, 0, 20, 0, 10, 10, 0, 0}), nullptr, &black, 0x0D0D, 1,
       {"0;0;100spE", "1dmG", "1;240wfE", "2;240wfE", "pG:1,3,0,0,20,0,-10,10"}},
      {"a scan object of one point draws no run", 4, Pts({0, 50}), nullptr, &black, 0x0D0D, 1,
       {"1;1;1lwG", "1;0;100spE", "1;240wfE", "2;240wfE"}},
      {"three points draw two runs, ends inside", 4, Pts({0, 50, 10, 20, 30, 41}), nullptr, &black, 0x0D0D, 1,
       {"1;1;1lwG", "1;0;100spE", "1;240wfE", "2;240wfE", "lG:10,50,9,0", "lG:30,50,10,0"}},
      {"a hatch over an opaque background: the background first", 6, Pts({0, 0, 100, 50}), nullptr, &cross,
       0x0D0D, 1,
       {"0;0;100spE", "1;0;255ccE", "1dmG", "1;240wfE", "2;240wfE", "rG:0,0,99,49,0", "72;4;24;24sp{E", "+72",
        "0;1;4spE", "1;0;0ccE", "1;160wfE", "2;160wfE", "rG:0,0,99,49,0"}},
      {"a mix that leaves everything draws nothing", 18, Pts({0, 0, 5, 5}), &hair, nullptr, 0x0B0B, 1,
       {"1;1;1lwG", "1;0;100spE"}},
      {"an unknown object: its state, no drawing, 0", 99, Pts({0, 0, 5, 5}), nullptr, &black, 0x0D0D, 0,
       {"0;0;100spE", "1dmG", "1;240wfE", "2;240wfE"}},
      {"a rounded rectangle's corner is the smaller half", 72, Pts({0, 0, 100, 40, 60, 30}), &hair, nullptr,
       0x0D0D, 1, {"1;1;1lwG", "1;0;100spE", "1;240wfE", "2;240wfE", "rG:0,0,100,40,15"}},
      {"an odd rectangle point is no rectangle", 6, Pts({0, 0, 10, 10, 7, 7}), nullptr, &black, 0x0D0D, 1,
       {"0;0;100spE", "1dmG", "1;240wfE", "2;240wfE", "rG:0,0,9,9,0"}},
  };
  (void)Finish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job()->pChannel = OpenChannel();
    (void)CodeTable(Job(), V());
    V()->state = StateCache{};
    V()->draw = DrawState{};
    EXPECT_EQ(Draw(Job(), c.type, c.pts, c.pen, c.brush, c.mix), c.result);
    EXPECT_EQ(Read(), c.commands);
  }
  (void)solidFill;
}

// Points of a figure read back from the stream: the text form's as written, the
// compact form's summed up from the differences.
std::vector<LONG> Points(const Strings& commands, size_t skip, bool compact) {
  std::vector<LONG> out;
  for (const std::string& c : commands) {
    std::vector<LONG> v;
    size_t colon = c.find(':');
    std::string body = compact ? c.substr(colon + 1) : c;
    size_t at = 0;
    while (at < body.size() && (body[at] == '-' || (body[at] >= '0' && body[at] <= '9'))) {
      size_t used;
      v.push_back(std::stol(body.substr(at), &used));
      at += used;
      if (at < body.size() && (body[at] == ';' || body[at] == ',')) ++at;
    }
    for (size_t i = skip; i + 1 < v.size(); i += 2) {
      LONG x = v[i], y = v[i + 1];
      if (compact && !out.empty() && i > skip) x += out[out.size() - 2], y += out.back();
      out.push_back(x), out.push_back(y);
    }
  }
  return out;
}

TEST_F(VecDraw, CompactAndTextFormsCarryTheSamePoints) {
  const std::vector<LONG> line = Pts({300, 500, 900, 800, 1500, 500, 2100, 800, 2700, 500, -40, 70000});
  const std::vector<LONG> near = Pts({300, 500, 900, 800, 1500, 500, 2100, 800, 2700, 500, -40, 60});
  // Steps too wide for a LONG: never a wrapped small step in the compact form.
  const std::vector<LONG> far = Pts({-2147483647 - 1, 0, 2147483647, 10, -2147483647 - 1, 20});
  Body hair = Pen(0, 1, 0);
  (void)Finish();
  for (const auto* pts : {&line, &near, &far}) {
    Strings forms[2];
    for (int text = 0; text < 2; ++text) {
      Job()->pChannel = OpenChannel();
      (void)CodeTable(Job(), V());
      V()->formMode = text ? kFormRegistration : 0;
      V()->state = StateCache{};
      (void)Draw(Job(), 18, *pts, &hair, nullptr);
      Strings all = Read();
      forms[text] = Strings{all.back()};
    }
    // A value beyond the compact range sends the whole command as text.
    bool compact = pts == &near;
    EXPECT_EQ(forms[0].back().find("lG:") == 0, compact) << forms[0].back();
    EXPECT_EQ(Points(forms[0], 0, compact), *pts);
    EXPECT_EQ(Points(forms[1], 0, false), *pts);
  }
}

TEST_F(VecDraw, Paths) {
  Body hair = Pen(0, 1, 0);
  // Nested brackets write one begin and one end; the first piece moves to its start.
  EXPECT_EQ(BeginPath(Job(), 1), 1u);
  EXPECT_EQ(BeginPath(Job(), 1), 1u);
  (void)Draw(Job(), 18, {}, nullptr, nullptr, 0x0D0D, kNoClip, 0);  // no points: nothing
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0, 10, 10}), nullptr, nullptr);
  (void)Draw(Job(), 7, Pts({100, 100, 200, 150}), nullptr, nullptr);  // moves to the arc's start
  EXPECT_NE(EndPath(Job(), 0, 0x0D0D, nullptr, nullptr), 0u);
  EXPECT_NE(EndPath(Job(), 2, 0x0D0D, hair.p(), nullptr), 0u);
  // Ended at depth 0: ignored, and the next shape is a shape.
  EXPECT_EQ(EndPath(Job(), 0, 0x0D0D, hair.p(), nullptr), 1u);
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0}), &hair, nullptr);
  // A path without pen or brush becomes the clip, restored by DsplSetClip(0).
  (void)BeginPath(Job(), 3);
  (void)Draw(Job(), 6, Pts({5, 5, 50, 50}), nullptr, nullptr);
  EXPECT_EQ(EndPath(Job(), 0x0100, 0x0D0D, nullptr, nullptr), 1u);
  EXPECT_EQ(SetClip(Job(), KlpmClipCode(KLPM_CLIP_RESTORE)), 1u);
  EXPECT_EQ(Read(), (Strings{"bgpG:1", "mvpG:0,0,0", "lnpG:1,2,10,0,0,10", "mvpG:0,200,125",
                             "eavpG:0,150,125,50,25,50,0,50,0,0", "clpG:", "enpG:", "1;1;1lwG", "1;0;100spE", "2cmE",
                             "1;240wfE", "2;240wfE", "drpG:1,0", "lG:0,0,10,0", "bgpG:3", "mvpG:0,5,5",
                             "rrpG:0,5,5,50,50,0,0", "enpG:", "capG:3,2"}));
}

// A polygon set in a path, read back with the path's current point: a move sets it
// and the figure's start, a close returns it to the start, compact points run on
// from it. Both forms carry the polygons' points.
TEST_F(VecDraw, PolygonSetPiecesCarryTheirPointsInBothForms) {
  const std::vector<LONG> data = {3, 3, 100, 100, 200, 100, 150, 200, 300, 300, 400, 300, 350, 400};
  const Strings want = {"move 100,100", "100,100", "200,100", "150,200", "close", "300,300", "400,300", "350,400"};
  Body hair = Pen(0, 1, 0);
  (void)Finish();
  for (int text = 0; text < 2; ++text) {
    SCOPED_TRACE(text ? "text" : "compact");
    Job()->pChannel = OpenChannel();
    (void)CodeTable(Job(), V());
    V()->formMode = text ? kFormRegistration : 0;
    V()->state = StateCache{};
    V()->draw = DrawState{};
    (void)BeginPath(Job(), 1);
    (void)Draw(Job(), 0x4014, data, nullptr, nullptr, 0x0D0D, kNoClip, 2);
    (void)EndPath(Job(), 0, 0x0D0D, hair.p(), nullptr);
    Strings got;
    LONG cx = 0, cy = 0, sx = 0, sy = 0;
    for (const std::string& c : Read()) {
      size_t colon = c.find(':');
      bool compact = colon != std::string::npos;
      std::string params = compact ? c.substr(colon + 1) : c;
      std::string name = compact ? c.substr(0, colon) : c.substr(c.find_first_not_of("-0123456789;"));
      std::vector<LONG> v;
      for (size_t at = 0; at < params.size() && (params[at] == '-' || std::isdigit(static_cast<unsigned char>(params[at])));) {
        size_t used;
        v.push_back(std::stol(params.substr(at), &used));
        at += used;
        if (at < params.size() && (params[at] == ';' || params[at] == ',')) ++at;
      }
      if (name == "mvpG" && v.size() == 3) {
        cx = sx = v[1], cy = sy = v[2];
        got.push_back("move " + std::to_string(cx) + "," + std::to_string(cy));
      } else if (name == "lnpG" && v.size() >= 2) {
        EXPECT_EQ(v[0], text ? 0 : 1);
        EXPECT_EQ(static_cast<size_t>(v[1]) * 2 + 2, v.size());
        for (size_t i = 2; i + 1 < v.size(); i += 2) {
          cx = compact ? cx + v[i] : v[i];
          cy = compact ? cy + v[i + 1] : v[i + 1];
          got.push_back(std::to_string(cx) + "," + std::to_string(cy));
        }
      } else if (name == "clpG") {
        cx = sx, cy = sy;
        got.push_back("close");
      }
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(VecDraw, ForcedDrawObjects) {
  Body grey = Brush(0, 0, 0x808080);
  // Type 80 with a brush: the brush becomes a one-dot pen, the flag is set, nothing
  // is drawn.
  EXPECT_EQ(Draw(Job(), 80, {}, nullptr, &grey), 1u);
  // With the flag set an object without pen or brush is drawn; its background byte
  // takes the foreground's (copy pen over a transparent background: 0xF0).
  EXPECT_EQ(Draw(Job(), 18, Pts({0, 0, 10, 0}), nullptr, nullptr, 0x0B0D), 1u);
  // Type 81 without a brush clears the flag: the next such object draws nothing.
  EXPECT_EQ(Draw(Job(), 81, {}, nullptr, nullptr), 1u);
  EXPECT_EQ(Draw(Job(), 18, Pts({0, 0, 20, 0}), nullptr, nullptr, 0x0B0D), 1u);
  // Inside a path they are no pieces and leave the flag alone.
  (void)BeginPath(Job(), 1);
  (void)Draw(Job(), 80, {}, nullptr, &grey);
  (void)EndPath(Job(), 0, 0x0D0D, nullptr, nullptr);
  EXPECT_EQ(Draw(Job(), 18, Pts({0, 0, 30, 0}), nullptr, nullptr, 0x0B0D), 1u);
  // Pen only is draw mode 0, as the cache starts; the path without pen or brush is
  // a clip.
  EXPECT_EQ(Read(), (Strings{"1;1;1lwG", "1;0;100spE", "1;1;128ccE", "1;240wfE", "2;240wfE", "lG:0,0,10,0", "bgpG:1",
                             "enpG:", "2cmE"}));
  EXPECT_EQ(V()->draw.forcedDraw, 0u);
}

TEST_F(VecDraw, PathsInTextForm) {
  // Form registration writes every path command as text with its absolute points; the
  // outermost begin answers the write's result.
  V()->formMode = kFormRegistration;
  Body hair = Pen(0, 1, 0);
  EXPECT_NE(BeginPath(Job(), 3), 0u);
  EXPECT_EQ(BeginPath(Job(), 1), 1u);
  (void)Draw(Job(), 18, Pts({100, 100, 150, 100, 150, 180}), nullptr, nullptr);
  (void)Draw(Job(), 1, Pts({150, 180, 160, 190, 170, 200, 180, 210}), nullptr, nullptr);
  (void)EndPath(Job(), 2, 0x0D0D, nullptr, nullptr);
  (void)EndPath(Job(), 0, 0x0D0D, hair.p(), nullptr);
  EXPECT_EQ(Read(), (Strings{"3bgpG", "0;100;100mvpG", "0;2;150;100;150;180lnpG", "0;3;160;190;170;200;180;210bzpG",
                             "clpG", "enpG", "1;1;1lwG", "1;0;100spE", "2cmE", "1;240wfE", "2;240wfE", "3;0drpG"}));
}

TEST_F(VecDraw, ClipRectangleBecomesAPathClip) {
  Body hair = Pen(0, 1, 0);
  const RECT clip{10, 20, 300, 400};
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0}), &hair, nullptr, 0x0D0D, &clip);
  (void)BeginPath(Job(), 1);
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0}), nullptr, nullptr);
  (void)EndPath(Job(), 0, 0x0D0D, hair.p(), nullptr);
  // Restoring after a replaced clip resends the saved clip arguments.
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0}), &hair, nullptr, 0x0D0D, KlpmClipCode(KLPM_CLIP_RESTORE));
  EXPECT_EQ(Read(), (Strings{"1cmE", "10;20;300;400caE", "1;1;1lwG", "1;0;100spE", "1;240wfE", "2;240wfE",
                             "lG:0,0,10,0", "bgpG:1", "mvpG:0,0,0", "lnpG:1,1,10,0", "enpG:", "bgpG:0",
                             "mvpG:0,10,20", "rrpG:0,10,20,300,400,0,0", "clpG:", "enpG:", "2cmE", "capG:0,2",
                             "drpG:1,0", "capG:0,0", "lG:0,0,10,0"}));
}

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
  // 8 x 1 at 4 bits (index 1 black) and at 24 bits (blue, green, red): left half dark.
  std::vector<BYTE> rows4 = {0x11, 0x11, 0x00, 0x00};
  std::vector<BYTE> rows24;
  for (int x = 0; x < 8; ++x) rows24.insert(rows24.end(), 3, static_cast<BYTE>(x < 4 ? 0x20 : 0xE0));
  Case cases[] = {
      {"4-bit 8 x 1 is cut at half grey and repeated to 8 x 8", PatternBrush(0, 8, 1, 4, {0xFFFFFF, 0}, rows4, 4),
       {"8;6;8;8sp{E", "+8", "0;1;6spE"}, std::string(8, '\xF0')},
      {"24-bit 8 x 1 is cut at half grey and repeated to 8 x 8", PatternBrush(0, 8, 1, 24, {}, rows24, 24),
       {"8;6;8;8sp{E", "+8", "0;1;6spE"}, std::string(8, '\xF0')},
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

TEST_F(VecDraw, ColourShapesAndPaths) {
  Body none = Pen(5, 1, 0);
  Body hair = Pen(0, 1, 0);
  Body red = Brush(0, 0, 0x0000FF);
  // A pen given as the null pen: the rectangle loses its right and bottom dot.
  EXPECT_EQ(Draw(Job(), 6, Pts({0, 0, 100, 50}), &none, &red), 1u);
  // With a pen it keeps them; the pen's colour goes to slot 2.
  EXPECT_EQ(Draw(Job(), 6, Pts({0, 0, 100, 50}), &hair, nullptr), 1u);
  // A path's operation is the mix as given (foreground 11 over an opaque background).
  (void)BeginPath(Job(), 1);
  (void)Draw(Job(), 18, Pts({0, 0, 10, 0}), nullptr, nullptr);
  (void)EndPath(Job(), 0, 0x0D0B, hair.p(), nullptr);
  EXPECT_EQ(Read(), (Strings{"1;2;3;255;0;0fpE", "3;2;1;0;0cpE", "1dmG", "2;240wfE", "rG:0,0,99,49,0", "1;1;1lwG",
                             "2;2;3;255;255;255fpE", "1;2;3;0;0;0fpE", "2;2;1;0;0cpE", "0dmG", "rG:0,0,100,50,0",
                             "bgpG:1", "mvpG:0,0,0", "lnpG:1,1,10,0", "enpG:", "2cmE", "drpG:1,0"}));
}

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
