// Hand-made page files replayed by the job controller's entries into the vector
// modules it loads through the module directory: the controller sizes a record's
// point data from its counts before the module reads them, so polygon sets whose
// counts reach past the record and scan blocks whose sizes do never reach the
// module, and the data it is handed draws as recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entries.h"
#include "kplread.h"
#include "pmtest.h"
#include "testwriter.h"

namespace {

using kplread::Kind;
using Strings = std::vector<std::string>;

class VecReplay : public pmtest::PmTest {
 protected:
  // A one-page job of `page` (journal records without the page's start and end) in
  // the module of the colour mode, its settings changed by `edit`: the port stream
  // read to its last byte (with text) and the page entry's result.
  kplread::Result Print(const kljtest::Bytes& page, bool colour, BOOL* sent = nullptr,
                        const std::function<void(JobSettings*)>& edit = {}) {
    kljtest::JWriter w;
    w.startPage().raw(page).endPage();
    const kljtest::Bytes& bytes = w.bytes();
    WriteFile(HostPath("C:\\page.bin"), std::string(bytes.begin(), bytes.end()));
    JobSettings js = SampleSettings();
    js.dmColor = colour ? 2 : 1;
    if (edit) edit(&js);
    JobContext* job = jc::StartDoc(&js, nullptr, OpenChannel());
    EXPECT_NE(job, nullptr);
    const BOOL r = jc::SendPage(job, "C:\\page.bin", 1);
    if (sent) *sent = r;
    else EXPECT_TRUE(r);
    EXPECT_TRUE(jc::EndDoc(job));
    const std::string out = Finish();
    kplread::Result read = kplread::Read(out, true);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.consumed, out.size());
    return read;
  }

  // A one-page job of `page` (journal records without the page's start and end) in
  // the module of the colour mode; the page's drawing commands (compact ones as
  // "name:p,p") and the page entry's result.
  Strings Replay(const kljtest::Bytes& page, bool colour, BOOL* sent = nullptr) {
    const kplread::Result read = Print(page, colour, sent);
    // The page: after the band's clip to the printable area, up to the clip at its end.
    Strings commands;
    bool in = false;
    for (const kplread::Item& it : read.items) {
      if (it.kind == Kind::FormFeed) break;
      const bool frame = it.kind == Kind::Command && it.name == "ca" && it.group == 'E';
      if (frame) {
        if (in) break;
        in = true;
        continue;
      }
      if (!in) continue;
      if (it.kind == Kind::Compact) {
        std::string c = it.name + ":";
        for (size_t i = 0; i < it.params.size(); ++i) c += (i ? "," : "") + it.params[i];
        commands.push_back(c);
      } else if (it.kind == Kind::Command && it.name != "ec") {
        commands.push_back(it.text);
      }
    }
    return commands;
  }

  // A ShapeRecord of `type` with its point data as given, a solid black brush.
  static kljtest::Bytes Shape(WORD type, DWORD count, const kljtest::Bytes& data) {
    kljtest::JWriter w;
    w.begin(KLJR_SHAPE);
    w.builder().u16(type).u16(KLJ_SHAPE_POINTS32).u32(count).i32(0).i32(0).i32(sizeof(BrushObj)).u16(0x0D0D);
    w.builder().bytes(data);
    w.solidBrush(0);
    w.end();
    return w.bytes();
  }
  // Point data of a polygon set: its counts, then the points.
  static kljtest::Bytes Polygons(const std::vector<DWORD>& counts, const std::vector<LONG>& xy) {
    kljtest::Builder b;
    for (DWORD c : counts) b.u32(c);
    for (LONG v : xy) b.i32(v);
    return b.get();
  }
  // One scan block: k x values (declared; `xs` written), lines l0 to l1, its end word.
  static kljtest::Bytes Scan(WORD k, SHORT l0, SHORT l1, const std::vector<WORD>& xs) {
    kljtest::Builder b;
    b.u16(k).u16(static_cast<WORD>(l0)).u16(static_cast<WORD>(l1));
    for (WORD x : xs) b.u16(x);
    b.u16(0);
    return b.get();
  }
};

TEST_F(VecReplay, PolygonSetsDrawAsRecorded) {
  const kljtest::Bytes data = Polygons({3, 4}, {0, 0, 100, 0, 50, 80, 200, 200, 300, 200, 300, 300, 200, 300});
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "mono");
    Strings page = Replay(Shape(0x4014, 2, data), colour);
    ASSERT_FALSE(page.empty());
    // Compact differences run on across the polygons.
    EXPECT_EQ(page.back(), "pG:2,3,0,0,100,0,-50,80,4,150,120,100,0,0,100,-100,0");
  }
}

TEST_F(VecReplay, PolygonSetCountsPastTheRecordNeverReachTheModule) {
  struct Case {
    const char* name;
    std::vector<DWORD> counts;
  };
  const Case cases[] = {
      {"a count past the points", {3, 50}},
      {"counts whose 32-bit sum wraps to the points held", {0xFFFFFFFFu, 8}},
      {"more polygons than the record holds counts", {3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  const std::vector<LONG> xy = {0, 0, 100, 0, 50, 80, 200, 200, 300, 200, 300, 300, 200, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record declares its counts; its data holds two of them and seven points.
    kljtest::Bytes data = Polygons({c.counts[0], c.counts[1]}, xy);
    BOOL sent = TRUE;
    Strings page = Replay(Shape(0x4014, static_cast<DWORD>(c.counts.size()), data), false, &sent);
    EXPECT_FALSE(sent);
    for (const std::string& cmd : page) EXPECT_NE(cmd.rfind("pG:", 0), 0u) << cmd;
  }
}

TEST_F(VecReplay, ScanBlocksDrawAsRecorded) {
  kljtest::Bytes data = Scan(4, 12, 10, {5, 9, 20, 31});
  const kljtest::Bytes second = Scan(2, 40, 41, {7, 8});
  data.insert(data.end(), second.begin(), second.end());
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "mono");
    Strings page = Replay(Shape(5, 2, data), colour);
    Strings runs;
    for (const std::string& cmd : page)
      if (cmd.rfind("lG:", 0) == 0) runs.push_back(cmd);
    // From the smaller line on, as many lines as the two differ; ends inside.
    EXPECT_EQ(runs, (Strings{"lG:5,10,3,0", "lG:20,10,10,0", "lG:5,11,3,0", "lG:20,11,10,0", "lG:7,40,0,0"}));
  }
}

TEST_F(VecReplay, ScanBlockSizesPastTheRecordNeverReachTheModule) {
  struct Case {
    const char* name;
    kljtest::Bytes data;
    DWORD blocks;
  };
  const Case cases[] = {
      {"a block longer than the record", Scan(400, 0, 2, {5, 9, 20, 31}), 1},
      {"a size the module would read as 32768 values", Scan(0x8000, 0, 2, {5, 9, 20, 31}), 1},
      {"more blocks than the record holds", Scan(4, 0, 2, {5, 9, 20, 31}), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BOOL sent = TRUE;
    Strings page = Replay(Shape(5, c.blocks, c.data), false, &sent);
    EXPECT_FALSE(sent);
    for (const std::string& cmd : page) EXPECT_NE(cmd.rfind("lG:", 0), 0u) << cmd;
  }
}

// A text stamp is bold, and drawn before the page's content, when bit 0 of its flags
// is set; the style word beside it is not read. Each character of bold text is struck
// four times, three of them after a restore of the saved position; plain text once.
TEST_F(VecReplay, AStampsFlagsMakeItBoldAndDrawItFirst) {
  const kljtest::Bytes shape = Shape(0x4014, 1, Polygons({3}, {0, 0, 100, 0, 50, 80}));
  struct Case {
    WORD flags, style;
    bool bold;
  };
  for (const Case& c : {Case{0, 1, false}, Case{1, 0, true}}) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(std::to_string(c.flags) + (colour ? " colour" : " mono"));
      const kplread::Result r = Print(shape, colour, nullptr, [&](JobSettings* js) {
        js->Private.wLayout |= KLLAYOUT_STAMP;
        StampMark& st = js->Private.Stamp;
        st.wKind = 1;
        std::strcpy(st.szText, "DRAFT");
        st.wFontId = 10;
        st.wFlags = c.flags;
        st.wStyle = c.style;
        st.wSize = 50;
        st.wPosition = 1;
        st.dwColor = 0;
        st.wDensity = 100;
      });
      std::string text;
      size_t strikes = 0, restores = 0, shapeAt = 0, textAt = 0;
      for (size_t i = 0; i < r.items.size(); ++i) {
        const kplread::Item& it = r.items[i];
        if (it.kind == Kind::FormFeed) break;
        if (it.kind == Kind::Text) {
          text += it.data;
          if (!textAt) textAt = i;
        }
        if (it.kind == Kind::Compact && it.name == "pG") shapeAt = i;
        if (it.kind == Kind::Command && it.text == "1mP") ++strikes;
        if (it.kind == Kind::Command && it.text == "1;0cP") ++restores;
      }
      ASSERT_NE(shapeAt, 0u);
      ASSERT_NE(textAt, 0u);
      EXPECT_EQ(text, c.bold ? "DDDDRRRRAAAAFFFFTTTT" : "DRAFT");
      EXPECT_EQ(strikes, c.bold ? 5u : 0u);
      EXPECT_EQ(restores, c.bold ? 15u : 0u);
      EXPECT_EQ(textAt < shapeAt, c.bold);
    }
  }
}

}  // namespace
