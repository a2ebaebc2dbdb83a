// Page 2 of the sample document through the whole print road (klprint, the spool
// file, the despooler, the spooler-side hooks, the job controller, the colour vector
// module, the port file): its device text in three faces, its TrueType glyphs defined
// once per slot and then drawn by slot, its 1-, 8- and 24-bit images and stretches as
// image commands, and every image's data, decoded by the test decoders, equal to the
// rows of the BMP file it came from (read here from the format's own description).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dec_colour.h"
#include "dec_mono.h"
#include "dec_rle.h"
#include "klroot.h"
#include "klrun.h"
#include "kplread.h"
#include "spoolwalk.h"

namespace {

using kplread::Item;
using kplread::Kind;

// The raw printer data the sample document sends inside page 1 (not the module's): a
// run the reader is told of.
const std::string kPassThrough = "\x1d" "300;4600;4500;4620;0rG";

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// An uncompressed BMP file: its colour table as stored and its rows top-down, each
// cut to (width x bits + 7) / 8 bytes.
struct Bmp {
  int width = 0, height = 0, bpp = 0;
  std::string table;
  std::vector<uint8_t> rows;
  size_t RowBytes() const { return (static_cast<size_t>(width) * bpp + 7) / 8; }
};

Bmp ReadBmp(const std::string& path) {
  Bmp b;
  const std::string f = Slurp(path);
  if (f.size() < 54 || f.compare(0, 2, "BM") != 0) return b;
  const uint32_t dataAt = U32(f, 10), infoSize = U32(f, 14);
  const int32_t w = static_cast<int32_t>(U32(f, 18)), h = static_cast<int32_t>(U32(f, 22));
  b.bpp = U16(f, 28);
  if (U32(f, 30) != 0) return Bmp{};  // compressed files are not used here
  uint32_t colours = U32(f, 46);
  if (colours == 0 && b.bpp <= 8) colours = 1u << b.bpp;
  b.table = f.substr(14 + infoSize, 4 * static_cast<size_t>(colours));
  b.width = w;
  b.height = h < 0 ? -h : h;
  const size_t stride = (static_cast<size_t>(w) * b.bpp + 31) / 32 * 4;
  for (int y = 0; y < b.height; ++y) {
    const int fileRow = h < 0 ? y : b.height - 1 - y;  // bottom-up unless the height is negative
    const size_t at = dataAt + stride * static_cast<size_t>(fileRow);
    b.rows.insert(b.rows.end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + b.RowBytes()));
  }
  return b;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

long Num(const std::string& s) { return std::stol(s); }

class SampleRoad : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    kltest::PrintedJob job = kltest::PrintDocument(root_);
    ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
    const std::string& port = job.port;
    ASSERT_FALSE(port.empty()) << job.run.out;
    const size_t raw = port.find(kPassThrough);
    ASSERT_NE(raw, std::string::npos);
    kplread::Result r = kplread::Read(port, true, {{raw, kPassThrough.size()}});
    ASSERT_TRUE(r.ok) << r.error << " at " << r.consumed;
    ASSERT_EQ(r.consumed, port.size());
    // Page 2: between the first and the second form feed.
    int feeds = 0;
    for (const Item& it : r.items) {
      if (it.kind == Kind::FormFeed) {
        ++feeds;
        continue;
      }
      if (feeds == 1) page_.push_back(it);
    }
    ASSERT_GE(feeds, 3);
    ASSERT_FALSE(page_.empty());
    spoolCopy_ = root_ + "/copy.spl";
  }
  // The rows of every glyph record of page 2 of the spool file, in record order (a
  // reference to the glyph cache gives the rows of the body it names).
  std::vector<std::vector<uint8_t>> SpoolGlyphs() {
    std::vector<std::vector<uint8_t>> glyphs;
    char win[MAX_PATH];
    if (!KLMapPathToWindows(spoolCopy_.c_str(), win, sizeof win)) return glyphs;
    klj::SpoolStream spool;
    klj::Error error;
    if (!klj::ReadSpoolFile(win, &spool, &error)) return glyphs;
    klj::Reader reader;
    std::map<DWORD, std::vector<uint8_t>> cache;
    bool ok = klj::WalkSpoolStream(spool, reader, [&](const klj::Record& rec) {
      if (rec.kind != KLJR_DRAWGLYPHBMP) return true;
      for (const klj::Body& b : rec.bodies) {
        if (b.kind != klj::BodyKind::Glyph) continue;
        if (b.data && b.bytes >= sizeof(GlyphObj)) {
          GlyphObj g;
          std::memcpy(&g, b.data, sizeof g);
          cache[b.id] = std::vector<uint8_t>(b.data + sizeof g, b.data + sizeof g + g.dwBitmapBytes);
        }
        if (rec.page == 1) glyphs.push_back(cache[b.id]);
      }
      return true;
    }, &error);
    EXPECT_TRUE(ok) << error.message;
    return glyphs;
  }
  static bool Is(const Item& it, const char* name, char group) {
    return it.kind == Kind::Command && it.name == name && it.group == group;
  }
  std::string images_ = kltest::SourceDir() + "/tools/klprint/images/";
  std::string spoolCopy_;
  std::vector<Item> page_;
};

TEST_F(SampleRoad, DeviceTextInThreeFaces) {
  // The strings, each after the selection of its own face and size.
  const char* strings[] = {"Courier, a device font at 12 points", "Helvetica at 18 points, proportional",
                           "Times on an opaque yellow ground"};
  std::vector<std::string> faces, heights, texts;
  std::string lastHeight;
  for (const Item& it : page_) {
    if (Is(it, "fn", 'F')) faces.push_back(it.text);
    if (Is(it, "hm", 'F')) lastHeight = it.params[0];
    if (it.kind == Kind::Text) {
      texts.push_back(it.data);
      heights.push_back(lastHeight);
    }
  }
  ASSERT_EQ(texts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i], strings[i]);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_NE(faces[0], faces[1]);
  EXPECT_NE(faces[1], faces[2]);
  EXPECT_NE(faces[0], faces[2]);
  // 12 and 18 points at 600 dots per inch.
  EXPECT_EQ(heights[0], "100");
  EXPECT_EQ(heights[1], "150");
  // The text colour of the second line, then the yellow box of the third.
  size_t blue = 0, yellow = 0, box = 0;
  for (size_t i = 0; i < page_.size(); ++i) {
    if (page_[i].text == "1;2;3;0;0;160fpE" && !blue) blue = i;
    if (page_[i].text == "1;2;3;255;255;128fpE") yellow = i;
    if (yellow && !box && page_[i].kind == Kind::Compact && page_[i].name == "rG") box = i;
  }
  EXPECT_GT(blue, 0u);
  ASSERT_GT(yellow, 0u);
  ASSERT_GT(box, yellow);
  EXPECT_EQ(page_[box].params[0], "300");
}

TEST_F(SampleRoad, GlyphsAreDefinedOncePerSlotThenDrawnBySlot) {
  // The three TrueType lines in the order of their glyph records; the first two share
  // a face and size.
  const std::string sans = std::string("DejaVu Sans: TrueType glyphs as bitmaps") +
                           "the same glyphs again come from the cache";
  const std::string serif = "Serif at 24 points";
  std::vector<long> draws;  // slot, or -1 for a glyph drawn once
  std::vector<std::vector<uint8_t>> sent;  // per draw: the rows sent with it (defines and once)
  std::vector<uint8_t> pending;            // the rows of the last define, until its draw
  std::map<long, int> defined;
  bool compressed = false;
  size_t bodies = 0;
  for (const Item& it : page_) {
    if (Is(it, "bc", 'F')) compressed = it.params[0] == "3";
    const bool define = Is(it, "db{", 'F'), once = Is(it, "bi{", 'F');
    if (define || once) {
      // (length, [slot,] width, height, 0) and the rows, run-coded when so announced.
      const size_t w = static_cast<size_t>(Num(it.params[define ? 2 : 1]));
      const int h = static_cast<int>(Num(it.params[define ? 3 : 2]));
      std::vector<uint8_t> data = Bytes(it.data);
      EXPECT_EQ(data.size(), static_cast<size_t>(Num(it.params[0])));
      std::vector<uint8_t> rows = data;
      if (compressed) {
        ASSERT_NO_THROW(rows = kltest::DecodeRunBytes(data.data(), data.size()));
      }
      EXPECT_EQ(rows.size(), (w + 7) / 8 * static_cast<size_t>(h)) << it.text;
      ++bodies;
      if (define) {
        ++defined[Num(it.params[1])];
        pending = rows;
      }
      if (once) {
        draws.push_back(-1);
        sent.push_back(rows);
      }
    }
    if (Is(it, "db", 'F')) {
      const long slot = Num(it.params[0]);
      EXPECT_TRUE(defined.count(slot)) << "slot " << slot << " drawn before it was defined";
      draws.push_back(slot);
      sent.push_back(pending);
      pending.clear();
    }
  }
  // The rows sent for each glyph are the rows the recorder wrote for it.
  std::vector<std::vector<uint8_t>> recorded = SpoolGlyphs();
  ASSERT_EQ(recorded.size(), draws.size());
  size_t compared = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].empty()) continue;  // drawn from its slot
    EXPECT_EQ(sent[i], recorded[i]) << "glyph " << i;
    ++compared;
  }
  EXPECT_EQ(compared, bodies);
  ASSERT_EQ(draws.size(), sans.size() + serif.size());
  for (const auto& [slot, times] : defined) EXPECT_EQ(times, 1) << "slot " << slot;
  // One slot per character of the shared face, the same each time it comes again.
  std::map<char, long> slotOf;
  std::map<long, char> charOf;
  for (size_t i = 0; i < sans.size(); ++i) {
    ASSERT_GE(draws[i], 0) << "glyph " << i;
    auto [at, fresh] = slotOf.emplace(sans[i], draws[i]);
    EXPECT_EQ(at->second, draws[i]) << "character '" << sans[i] << "'";
    auto [back, first] = charOf.emplace(draws[i], sans[i]);
    EXPECT_EQ(back->second, sans[i]) << "slot " << draws[i];
  }
  // Fewer bodies than glyphs: the repeated ones came from their slots.
  EXPECT_LT(bodies, draws.size());
  EXPECT_GE(defined.size(), slotOf.size());
}

struct ImageCase {
  const char* file;
  long x, y;
  const char* format;
  long dw, dh;      // destination size
  bool mirrored;    // stretched left to right into its own bitmap first
};

TEST_F(SampleRoad, ImagesAndStretchesDecodeToTheirSourceRows) {
  const ImageCase cases[] = {
      {"mono1.bmp", 300, 2200, "201", 40, 30, false},     {"logo8.bmp", 800, 2200, "204", 64, 48, false},
      {"photo24.bmp", 1300, 2200, "101", 96, 64, false},  {"logo8.bmp", 2000, 2200, "204", 64, 48, false},
      {"photo24.bmp", 2600, 2200, "101", 96, 64, false},  {"photo24.bmp", 300, 2600, "101", 960, 640, false},
      {"logo8.bmp", 2200, 2600, "204", 400, 300, true},   {"mono1.bmp", 3000, 2600, "201", 400, 300, false},
  };
  // Each image: its position, palette, header and data, in page order.
  struct Seen {
    long x = -1, y = -1;
    std::string palette;
    std::vector<std::string> header;
    const Item* data = nullptr;
  };
  std::vector<Seen> seen;
  Seen cur;
  for (const Item& it : page_) {
    if (it.kind == Kind::Command && it.group == 'X' && it.name.empty()) cur.x = Num(it.params[0]);
    if (it.kind == Kind::Command && it.group == 'Y' && it.name.empty()) cur.y = Num(it.params[0]);
    if (Is(it, "plr{", 'E') && it.params[0] != "0") cur.palette = it.data;
    if (Is(it, "scr", 'I')) cur.header = it.params;
    if (Is(it, "cr{", 'I') || Is(it, "cu{", 'I')) cur.data = &it;
    if (Is(it, "ecr", 'I')) {
      seen.push_back(cur);
      cur = Seen{};
    }
  }
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ImageCase& c = cases[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    Bmp b = ReadBmp(images_ + c.file);
    ASSERT_GT(b.width, 0);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    ASSERT_EQ(s.header.size(), 9u);
    ASSERT_NE(s.data, nullptr);
    const int sw = static_cast<int>(Num(s.header[4])), sh = static_cast<int>(Num(s.header[5]));
    EXPECT_EQ(s.header[0], "2");
    EXPECT_EQ(s.header[1], c.format);
    EXPECT_EQ(s.header[2], b.bpp <= 8 ? "2" : "0");
    EXPECT_EQ(Num(s.header[6]), c.dw);
    EXPECT_EQ(Num(s.header[7]), c.dh);
    if (b.bpp <= 8) {
      EXPECT_EQ(s.palette, b.table);
    }
    const size_t rowBytes = (static_cast<size_t>(sw) * b.bpp + 7) / 8;
    std::vector<uint8_t> got, data = Bytes(s.data->data);
    const std::string method = s.header[3];
    if (s.data->name == "cu{") {
      EXPECT_EQ(method, "0");
      got = data;
    } else if (method == "5") {
      ASSERT_NO_THROW(got = kltest::DecodeContext(data.data(), data.size(), rowBytes, sh));
    } else if (method == "30") {
      ASSERT_NO_THROW(got = kltest::DecodeMethod30(data.data(), data.size(), sw, sh));
    } else if (method == "20") {
      ASSERT_NO_THROW(got = kltest::DecodeMethod20(data.data(), data.size(), sw, sh).pixels);
    } else {
      ADD_FAILURE() << "method " << method;
      continue;
    }
    ASSERT_EQ(got.size(), rowBytes * static_cast<size_t>(sh));
    if (!c.mirrored) {
      EXPECT_EQ(sw, b.width);
      EXPECT_EQ(sh, b.height);
      EXPECT_EQ(got, b.rows);
      continue;
    }
    // Stretched into a bitmap of the destination size, mirrored: every row is one of
    // the source's rows read right to left, each source pixel repeated to its share.
    EXPECT_EQ(sw, c.dw);
    EXPECT_EQ(sh, c.dh);
    for (int y = 0; y < sh; ++y) {
      const uint8_t* row = got.data() + rowBytes * static_cast<size_t>(y);
      const uint8_t* src = b.rows.data() + b.RowBytes() * static_cast<size_t>(y * b.height / sh);
      for (int x = 0; x < sw; ++x) {
        const long from = static_cast<long>(b.width) - 1 - static_cast<long>(x) * b.width / sw;
        const long near = static_cast<long>(b.width) - 1 - (static_cast<long>(x) * b.width + b.width - 1) / sw;
        ASSERT_TRUE(row[x] == src[from] || row[x] == src[near]) << "pixel " << x << "," << y;
      }
    }
  }
}

TEST_F(SampleRoad, BrushBlitsFillTheirRectangles) {
  // patblt with a hatch (slot 3, mode 2, opaque), with a pattern bitmap (mode 3) and
  // solid grey; each "rG" runs from the document's corner to its other corner (the
  // corner plus the size).
  std::vector<std::vector<std::string>> rects;
  std::vector<std::string> slots;
  bool hatch = false, pattern = false;
  for (const Item& it : page_) {
    if (Is(it, "sp{", 'E')) hatch = true;
    if (Is(it, "cp{", 'E')) pattern = true;
    if (Is(it, "cp", 'E') && it.params[0] == "3") slots.push_back(it.text);
    if (it.kind == Kind::Compact && it.name == "rG") rects.push_back(it.params);
  }
  EXPECT_TRUE(hatch);
  EXPECT_TRUE(pattern);
  ASSERT_GE(rects.size(), 3u);
  const std::vector<std::vector<std::string>> want = {{"300", "3500", "2300", "3900", "0"},
                                                      {"2500", "3500", "4300", "3900", "0"},
                                                      {"300", "4000", "4300", "4100", "0"}};
  EXPECT_EQ(std::vector<std::vector<std::string>>(rects.end() - 3, rects.end()), want);
  ASSERT_GE(slots.size(), 3u);
  EXPECT_EQ(slots[slots.size() - 3].substr(0, 6), "3;2;2;");
  const std::string& hatchSlot = slots[slots.size() - 3];
  EXPECT_EQ(hatchSlot.substr(hatchSlot.size() - 5), ";2cpE") << "opaque hatch";
  EXPECT_EQ(slots[slots.size() - 2].substr(0, 6), "3;2;3;");
  EXPECT_EQ(slots[slots.size() - 1], "3;2;1;0;0cpE");
}

}  // namespace
