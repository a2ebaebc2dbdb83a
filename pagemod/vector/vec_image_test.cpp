// Blits through both vector modules loaded from the driver directory: every image's
// data read back from the stream and decoded by the test decoders equals the source
// rows; the compression choice, rectangle fills and the bodies that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dec_colour.h"
#include "dec_mono.h"
#include "kl/jobctx.h"
#include "kplread.h"
#include "pmtest.h"

namespace {

using kplread::Kind;

// A source body: header, colour table (blue, green, red, 0 per entry), rows.
struct Bitmap {
  // rowBytes is the step from one row to the next in bits, so it can exceed what the pixels need.
  // A pre-compressed source can leave it 0, because its bits go to the printer as one block and
  // are not walked row by row.
  int width = 0, height = 0, bpp = 0, rowBytes = 0;
  WORD compression = 0;
  // Stored in the header's reserved field. Bit 0 marks 24-bit pixels as red first; ExpectedGrey
  // tests the same bit, and the colour module announces such rows as format 102 instead of 101.
  DWORD flags = 0;
  std::vector<uint8_t> table;
  std::vector<uint8_t> bits;
  // The table and image sizes in the header come from the vectors as they stand at the call, so a
  // test that trims table or bits gets a header that agrees with the trimmed data. A table cut to
  // two entries, for example, is declared as 8 bytes.
  std::vector<uint8_t> Body() const {
    std::vector<uint8_t> b(sizeof(BitmapObj));
    BitmapObj h{};
    h.lWidth = width;
    h.lHeight = height;
    h.lRowBytes = rowBytes;
    h.lReserved = static_cast<LONG>(flags);
    h.wBitsPerPixel = static_cast<WORD>(bpp);
    h.wCompression = compression;
    h.lColorTableSize = static_cast<LONG>(table.size());
    h.lImageSize = static_cast<LONG>(bits.size());
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
  }
  // Pixel value (index, or byte0 | byte1 << 8 | byte2 << 16).
  uint32_t Pixel(int x, int y) const {
    // Rows are found by rowBytes, which makes this valid for uncompressed top-down bits only. The
    // default branch reads three bytes a pixel, so sources of 16 and 32 bits need literal
    // expectations instead of this function.
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * rowBytes;
    switch (bpp) {
      // The leftmost pixel is the top bit of its byte: x = 3 shifts by 4, and x = 8 starts the
      // next byte at shift 7.
      case 1: return row[x / 8] >> (7 - x % 8) & 1;
      // Two pixels share a byte, the even x in the high four bits: 0x5C holds index 5 and then
      // index 12.
      case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
      case 8: return row[x];
      default: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    }
  }
};

// The same arguments give the same bitmap on every run. repeat256 is the chance out of 256 that a
// byte copies the pixel before it, so 200 repeats about 78 percent of the bytes and 250 about 98
// percent. Indexed depths also get a full colour table, which a test may shorten afterwards.
Bitmap Make(int w, int h, int bpp, uint32_t seed, int extraRowBytes = 0, uint32_t repeat256 = 200) {
  Bitmap b;
  b.width = w, b.height = h, b.bpp = bpp;
  // Rows are rounded up to four bytes before the extra is added. At 43 pixels of 1 bit, (43 + 31)
  // / 32 is 2, giving 8 bytes; a nonzero extra then makes the step larger than the width implies,
  // so code that works the step out from the width reads the wrong rows.
  b.rowBytes = ((w * bpp + 31) / 32) * 4 + extraRowBytes;
  b.bits.resize(static_cast<size_t>(b.rowBytes) * h);
  // Runs of equal pixels, so the compressors have something to find.
  uint32_t s = seed;
  // The distance back to the same byte of the previous pixel: 3 at 24 bits, so blue repeats blue
  // and a run is made of equal pixels. Depths below 8 bits copy the whole previous byte.
  const size_t px = bpp >= 8 ? bpp / 8 : 1;
  for (size_t i = 0; i < b.bits.size(); ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, and the sequence depends on that wrap.
    s = s * 1103515245u + 12345u;
    // The top byte decides whether to repeat, and the byte below it supplies a new value. The test
    // on i keeps the first pixel from reading before the start of bits.
    const bool repeat = i >= px && (s >> 24) < repeat256;
    b.bits[i] = static_cast<uint8_t>(repeat ? b.bits[i - px] : s >> 16);
  }
  // Each channel climbs by its own step, so a module that swaps channels gets a different grey.
  // Values wrap at a byte: entry 1 is 7, 252, 13 and entry 100 is 188, 211, 20.
  if (bpp <= 8) {
    for (int i = 0; i < (1 << bpp); ++i) {
      b.table.push_back(static_cast<uint8_t>(i * 7));
      b.table.push_back(static_cast<uint8_t>(255 - i * 3));
      b.table.push_back(static_cast<uint8_t>(i * 13));
      b.table.push_back(0);
    }
  }
  return b;
}

// The grey of a colour from its blue, green and red bytes.
int Grey(int b, int g, int r) { return (r * 30 + g * 59 + b * 11) / 100; }

// Works out the module's grey rows separately, from Pixel and the source table. The result is sw *
// sh bytes with no row padding, the form in which the decoded stream is compared.
std::vector<uint8_t> ExpectedGrey(const Bitmap& b, int sx, int sy, int sw, int sh) {
  std::vector<uint8_t> out;
  for (int y = sy; y < sy + sh; ++y)
    for (int x = sx; x < sx + sw; ++x) {
      uint32_t p = b.Pixel(x, y);
      if (b.bpp == 24) {
        int c0 = p & 255, c1 = p >> 8 & 255, c2 = p >> 16 & 255;
        // With bit 0 set the first byte is red, so the outer two change places. Bytes 10, 20, 30
        // give 2190 / 100 = 21 when blue comes first and 1810 / 100 = 18 when red does; the
        // division drops the fraction, as in the module.
        out.push_back(static_cast<uint8_t>(b.flags & 1 ? Grey(c2, c1, c0) : Grey(c0, c1, c2)));
      } else if (b.table.empty()) {
        // Without a table the index is itself the grey value.
        out.push_back(static_cast<uint8_t>(p));
      } else if (p * 4 < b.table.size()) {
        // The bound compares bytes with bytes. A table of 5 entries is 20 bytes, so index 4 starts
        // at 16 and is read, while index 5 starts at 20 and falls through to white.
        const uint8_t* e = &b.table[p * 4];
        out.push_back(static_cast<uint8_t>(Grey(e[0], e[1], e[2])));
      } else {
        out.push_back(255);
      }
    }
  return out;
}

// Packed rows of the rectangle as the colour module sends them.
std::vector<uint8_t> ExpectedPacked(const Bitmap& b, int sx, int sy, int sw, int sh) {
  // Each row is repacked from bit 7 of its first byte whatever sx is, so a rectangle cut in the
  // middle of a byte must have been shifted by the module to match.
  std::vector<uint8_t> out;
  // Bytes that hold pixels, without the padding to four: 29 pixels take 4 bytes at 1 bit, 15 at 4
  // bits and 87 at 24 bits.
  const size_t rowBytes = (static_cast<size_t>(sw) * b.bpp + 7) / 8;
  for (int y = sy; y < sy + sh; ++y) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int x = 0; x < sw; ++x) {
      uint32_t p = b.Pixel(sx + x, y);
      switch (b.bpp) {
        case 1: row[x / 8] |= static_cast<uint8_t>(p << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<uint8_t>(x % 2 ? p : p << 4); break;
        case 8: row[x] = static_cast<uint8_t>(p); break;
        // The source's byte order is kept even for red-first pixels. The uncompressed block is
        // sent in that order, and the format number tells the printer which one it is.
        default: row[3 * x] = p & 255, row[3 * x + 1] = p >> 8 & 255, row[3 * x + 2] = p >> 16 & 255;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// rop holds two bytes: the low one is the raster operation, and a high one of 0xAA leaves the
// background transparent. Equal bytes such as 0xCCCC are the opaque form. Most tests pass a
// sourceSize of 0 and still expect the blit to succeed; the refusal test passes a size below what
// the header implies.
BitBltRecord Blit(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, WORD rop, LONG sourceSize) {
  BitBltRecord r{};
  r.wKind = 0x0501;
  r.lDestLeft = dx, r.lDestTop = dy, r.lDestWidth = dw, r.lDestHeight = dh;
  r.lSrcLeft = sx, r.lSrcTop = sy, r.lSrcWidth = sw, r.lSrcHeight = sh;
  r.lSourceSize = sourceSize;
  r.wRop4 = rop;
  return r;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Fixture that runs one job through a module and reads its stream back. Begin opens the job and a
// page, the test calls the module's operations, and End closes both and parses the bytes, so each
// Begin that returns operations needs its End. Settings are changed before Begin.
class VecImages : public pmtest::ModuleTest {
 public:
  // Starts a job and a page in the module of `row`.
  PageModuleOps* Begin(int row) {
    DsplStartDocProc start = StartProc(row);
    if (!start) return nullptr;
    // The channel is in place before the start call, so output has somewhere to go from the first
    // call into the module.
    job_->pChannel = OpenChannel();
    if (start(job_) != 1) return nullptr;
    // The operations are taken from the job after start has answered 1. A null table or a failed
    // StartPage gives null to the caller, which must stop there.
    PageModuleOps* ops = job_->apRow[row];
    BYTE zeros[8] = {};
    if (!ops || !ops->StartPage(job_, zeros)) return nullptr;
    return ops;
  }
  // Ends the page and the job; the items after the last page start.
  std::vector<kplread::Item> End(PageModuleOps* ops) {
    // The order is fixed: the page ends, then the document, and then Finish gives up the stream.
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_NE(ops->EndPage(job_), 0u);
    EXPECT_NE(ops->EndDoc(job_), 0u);
    std::string bytes = Finish();
    kplread::Result r = kplread::Read(bytes, text_);
    EXPECT_TRUE(r.ok) << r.error;
    // The reader must have used the whole stream. A data block whose announced count differs from
    // the bytes sent would throw off the commands after it or leave a remainder.
    EXPECT_EQ(r.consumed, bytes.size());
    std::vector<kplread::Item> page;
    bool in = false;
    for (const auto& it : r.items) {
      // Job setup before the page start is dropped, so a search finds what the page sent. The flag
      // is not cleared again, and the items of the page end and document end stay in the result.
      if (it.kind == Kind::Command && it.name == "lo" && it.group == 'E') in = true;  // the page start
      if (in) page.push_back(it);
    }
    return page;
  }
  // One blit of a source in its own job; the page's items.
  std::vector<kplread::Item> OneBlit(int row, const BitBltRecord& r, const Bitmap* b, DWORD* result = nullptr,
                                     const BrushObj* brush = nullptr) {
    PageModuleOps* ops = Begin(row);
    EXPECT_NE(ops, nullptr);
    if (!ops) return {};
    // The body is a local that lives until the blit has returned, and a null b passes a null
    // source, which makes the blit a rectangle fill.
    std::vector<uint8_t> body = b ? b->Body() : std::vector<uint8_t>{};
    DWORD got = ops->BitBlt(job_, &r, b ? body.data() : nullptr, nullptr, brush);
    // A caller that passes result judges the answer itself, as the refusal test does; without it a
    // 0 fails the test here.
    if (result) *result = got;
    else EXPECT_NE(got, 0u);
    return End(ops);
  }
  // Returns the first match or null. Commands that carry data have the brace in their name, so
  // "cr{" and "cr" differ, and compact commands such as rG are not looked at. The pointer refers
  // into items and is valid as long as that vector is unchanged.
  static const kplread::Item* Find(const std::vector<kplread::Item>& items, const std::string& name, char group) {
    for (const auto& it : items)
      if (it.kind == Kind::Command && it.name == name && it.group == group) return &it;
    return nullptr;
  }
  // The image header's parameters, empty when no image was sent. Monochrome sends ten with the
  // method at index 4; colour sends nine with the format at 1, the palette at 2 and the method at
  // 3.
  static std::vector<std::string> ScrParams(const std::vector<kplread::Item>& items) {
    const kplread::Item* it = Find(items, "scr", 'I');
    return it ? it->params : std::vector<std::string>{};
  }
  bool text_ = false;  // the stream carries character bytes
};

struct MonoCase {
  const char* name;
  int bpp;
  bool table;
  DWORD flags;
  int sx, sy, sw, sh;
  int extraRowBytes;
  int entries;  // colour-table entries kept (0: all)
};

TEST_F(VecImages, MonochromeGreyRowsDecodeToTheSource) {
  // Rectangles that start at x 3 of 1-bit rows or x 1 of 4-bit rows begin inside a byte, so the
  // pixel lookup is tested off a byte boundary. The cases with extra row bytes test the row step.
  const MonoCase cases[] = {
      {"1 bit cut at x 3", 1, true, 0, 3, 1, 37, 9, 0, 0},
      {"4 bit", 4, true, 0, 1, 0, 21, 7, 0, 0},
      {"4 bit, indices past a table of 5 print white", 4, true, 0, 2, 1, 21, 7, 0, 5},
      {"8 bit with table", 8, true, 0, 2, 2, 30, 10, 0, 0},
      {"8 bit, indices past a table of 16 print white", 8, true, 0, 1, 0, 27, 6, 0, 16},
      {"8 bit without table keeps x, y and the row step", 8, false, 0, 5, 3, 17, 6, 12, 0},
      {"24 bit blue first", 24, false, 0, 4, 1, 23, 8, 0, 0},
      {"24 bit red first", 24, false, 1, 0, 0, 19, 5, 0, 0},
      {"24 bit with wider rows", 24, false, 0, 1, 1, 20, 6, 8, 0},
  };
  uint32_t seed = 1;
  for (const MonoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bitmap is three columns and two rows larger than the rectangle needs, so a module that
    // took its size from the bitmap instead of the record would send other rows.
    Bitmap b = Make(c.sx + c.sw + 3, c.sy + c.sh + 2, c.bpp, seed++, c.extraRowBytes);
    if (!c.table) b.table.clear();
    if (c.entries) b.table.resize(4 * static_cast<size_t>(c.entries));
    b.flags = c.flags;
    BitBltRecord r = Blit(100, 200, c.sw, c.sh, c.sx, c.sy, c.sw, c.sh, 0xCCCC, static_cast<LONG>(b.Body().size()));
    auto items = OneBlit(KLJC_ROW_MONO, r, &b);
    // Source and destination sizes are equal here, so the scale is 10 tenths. That is above
    // neither threshold, and the method is 10 at 300 and at 600 dots per inch.
    ASSERT_EQ(ScrParams(items), (std::vector<std::string>{"1", "1", "1", "0", "10", std::to_string(c.sw),
                                                         std::to_string(c.sh), std::to_string(c.sw),
                                                         std::to_string(c.sh), "0"}));
    const kplread::Item* bct = Find(items, "bct{", 'I');
    ASSERT_NE(bct, nullptr);
    EXPECT_EQ(bct->params, (std::vector<std::string>{"2", "10"}));
    EXPECT_EQ(bct->data, std::string("\x01\x01", 2));
    const kplread::Item* cr = Find(items, "cr{", 'I');
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(cr->params[1], std::to_string(c.sh));
    auto data = Bytes(cr->data);
    // The module builds its grey rows with a step rounded up to four, so 37 pixels take 40 bytes.
    // Decoding with the true width must give the rows without that padding.
    EXPECT_EQ(kltest::DecodeLeftDiff(data.data(), data.size(), c.sw, c.sh), ExpectedGrey(b, c.sx, c.sy, c.sw, c.sh));
    EXPECT_NE(Find(items, "ecr", 'I'), nullptr);
    // 204 is 0xCC, the copy operation from the low byte of 0xCCCC, and 3 is the kind the
    // monochrome module uses when the blit has a source.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const kplread::Item& i) { return i.text == "3;204wfE"; }));
  }
}

// The larger of the two scales, in tenths, picks the method: above 10 at 300 dots per inch, or
// above 20 otherwise, gives 11. For a 24 x 16 source, width 36 is 15, which is 11 at 300 but 10 at
// 600. Width 48 is exactly 20 and stays 10, while 60 x 32 scales by 25 and 20 and gives 11.
TEST_F(VecImages, MonochromeMethodByScale) {
  struct Case {
    int res, dw, dh;
    const char* method;
  } cases[] = {{300, 24, 16, "10"}, {300, 36, 24, "11"}, {600, 36, 24, "10"}, {600, 48, 32, "10"}, {600, 60, 32, "11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.res) + " " + std::to_string(c.dw));
    // Reset for each case, since a case at 300 changes the resolution and the page sizes that the
    // next one would inherit.
    job_->Settings = SampleSettings();
    if (c.res == 300) {
      job_->Settings.Private.wXResolution = job_->Settings.Private.wYResolution = 300;
      job_->Settings.dwOutputWidth = job_->Settings.dwPrintableWidth = 2360;
      job_->Settings.dwOutputLength = job_->Settings.dwPrintableLength = 3388;
    }
    Bitmap b = Make(24, 16, 8, 7);
    auto items = OneBlit(KLJC_ROW_MONO, Blit(0, 0, c.dw, c.dh, 0, 0, 24, 16, 0xCCCC, 0), &b);
    auto p = ScrParams(items);
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[4], c.method);
    EXPECT_EQ(p[7], std::to_string(c.dw));
  }
}

TEST_F(VecImages, MonochromeRle8ExpandsToTopDownRows) {
  // 4 x 2 RLE8, bottom line first: bottom = 1 1 2 2, top = 3 3 3 3.
  Bitmap b;
  b.width = 4, b.height = 2, b.bpp = 8, b.rowBytes = 4, b.compression = KLJ_BMP_RLE8;
  // Blue, green and red are equal and the grey weights add up to 100, so index i prints as i * 60
  // with no rounding.
  for (int i = 0; i < 4; ++i) b.table.insert(b.table.end(), {static_cast<uint8_t>(i * 60), static_cast<uint8_t>(i * 60), static_cast<uint8_t>(i * 60), 0});
  // Pairs of count and index: two of 1, two of 2, then 0 0 ends the line, four of 3, and 0 1 ends
  // the bitmap. The first line decoded is the bottom one, so the sent rows must start with the
  // 180s of index 3.
  b.bits = {2, 1, 2, 2, 0, 0, 4, 3, 0, 1};
  auto items = OneBlit(KLJC_ROW_MONO, Blit(0, 0, 4, 2, 0, 0, 4, 2, 0xCCCC, 0), &b);
  const kplread::Item* cr = Find(items, "cr{", 'I');
  ASSERT_NE(cr, nullptr);
  auto data = Bytes(cr->data);
  EXPECT_EQ(kltest::DecodeLeftDiff(data.data(), data.size(), 4, 2),
            (std::vector<uint8_t>{180, 180, 180, 180, 60, 60, 120, 120}));
}

// The job's method applies to 24-bit pixels as it stands. Indexed depths take method 5 for any
// nonzero setting, and a setting of 0 sends every format uncompressed. The cases cover each of
// these paths, with the expected format and method beside the input.
TEST_F(VecImages, ColourImagesDecodeToTheSource) {
  struct Case {
    const char* name;
    int bpp;
    DWORD flags;
    WORD method;  // the job's
    const char* format;
    const char* sent;  // method in the header
    int sx;
  } cases[] = {
      {"24 bit method 20", 24, 0, 20, "101", "20", 2},
      {"24 bit red first", 24, 1, 20, "102", "20", 0},
      {"8 bit method 5", 8, 0, 20, "204", "5", 3},
      {"4 bit method 5", 4, 0, 20, "203", "5", 1},
      {"1 bit cut at x 5", 1, 0, 20, "201", "5", 5},
      {"24 bit uncompressed", 24, 0, 0, "101", "0", 1},
      {"1 bit uncompressed cut at x 3", 1, 0, 0, "201", "0", 3},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_->Settings = SampleSettings();
    job_->Settings.dmColor = 2;
    job_->Settings.Private.wColorProcess = c.method;
    const int sw = 29, sh = 9;
    // The width leaves four spare columns and the rows four spare bytes. The high repeat rate
    // gives the compressors long runs to work with.
    Bitmap b = Make(c.sx + sw + 4, sh + 3, c.bpp, seed++, 4, 250);
    b.flags = c.flags;
    auto items = OneBlit(KLJC_ROW_COLOR, Blit(10, 20, sw, sh, c.sx, 2, sw, sh, 0xCCCC, 0), &b);
    auto p = ScrParams(items);
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[1], c.format);
    // Indexed images name palette 2, the one their colour table was sent to; direct colours name
    // 0.
    EXPECT_EQ(p[2], c.bpp <= 8 ? "2" : "0");
    EXPECT_EQ(p[3], c.sent);
    std::vector<uint8_t> want = ExpectedPacked(b, c.sx, 2, sw, sh);
    if (std::string(c.sent) == "0") {
      const kplread::Item* cu = Find(items, "cu{", 'I');
      ASSERT_NE(cu, nullptr);
      // The count is of packed bytes without row padding: 87 * 9 = 783 for the 24-bit case and 4 *
      // 9 = 36 for the 1-bit one.
      EXPECT_EQ(cu->params[0], std::to_string(want.size()));
      EXPECT_EQ(Bytes(cu->data), want);
      continue;
    }
    const kplread::Item* cr = Find(items, "cr{", 'I');
    ASSERT_NE(cr, nullptr);
    auto data = Bytes(cr->data);
    if (c.bpp == 24) {
      if (c.flags & 1)  // red first: the decoder gives blue first
        for (size_t i = 0; i + 2 < want.size(); i += 3) std::swap(want[i], want[i + 2]);
      EXPECT_EQ(kltest::DecodeMethod20(data.data(), data.size(), sw, sh).pixels, want);
    } else {
      // Method 5 is decoded on bytes, not pixels, so the decoder gets the packed row length: 15
      // for 29 pixels of 4 bits.
      EXPECT_EQ(kltest::DecodeContext(data.data(), data.size(), (static_cast<size_t>(sw) * c.bpp + 7) / 8, sh), want);
      const kplread::Item* plr = Find(items, "plr{", 'E');
      ASSERT_NE(plr, nullptr);
      // The palette size follows from the depth: 2, 16 or 256 entries.
      EXPECT_EQ(plr->params, (std::vector<std::string>{"0", "2", "2", std::to_string(1 << c.bpp), "0"}));
    }
  }
}

TEST_F(VecImages, ColourPaletteIsTheHeldTableAndSixteenBitIsSentAsThreeBytes) {
  job_->Settings.dmColor = 2;
  // Method 0 leaves the samples uncompressed, so the three parts of this test can compare the sent
  // bytes directly.
  job_->Settings.Private.wColorProcess = 0;
  // A 4-bit source with only two colour-table entries: a palette of 16 announced, the
  // two entries the body holds sent.
  Bitmap b = Make(8, 2, 4, 3);
  // Eight bytes are two entries of four.
  b.table.resize(8);
  auto items = OneBlit(KLJC_ROW_COLOR, Blit(0, 0, 8, 2, 0, 0, 8, 2, 0xCCCC, 0), &b);
  std::vector<const kplread::Item*> plr;
  for (const auto& it : items)
    if (it.name == "plr{") plr.push_back(&it);
  // The palette takes two commands: the first has no data and gives the full size, and the second
  // carries the entries. Its 8 is the byte count and its final 2 the number of entries sent.
  ASSERT_EQ(plr.size(), 2u);
  EXPECT_EQ(plr[0]->params, (std::vector<std::string>{"0", "2", "2", "16", "0"}));
  EXPECT_EQ(plr[1]->params, (std::vector<std::string>{"8", "2", "2", "16", "2"}));
  EXPECT_EQ(plr[1]->data, std::string(b.table.begin(), b.table.end()));

  // 16 bits 5-5-5: three bytes a pixel, counted as such.
  Bitmap w;
  w.width = 2, w.height = 1, w.bpp = 16, w.rowBytes = 4;
  // Little-endian words 0x001F and 0x7C00. Each has one channel at its maximum of 31, which must
  // widen to 255, and blue comes first in the output: FF 00 00, then 00 00 FF.
  w.bits = {0x1F, 0x00, 0x00, 0x7C};  // pure blue, pure red
  items = OneBlit(KLJC_ROW_COLOR, Blit(0, 0, 2, 1, 0, 0, 2, 1, 0xCCCC, 0), &w);
  const kplread::Item* cu = Find(items, "cu{", 'I');
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->params[0], "6");
  // The length is given explicitly because the data contain zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(cu->data, std::string("\xFF\0\0\0\0\xFF", 6));

  // 32 bits: blue, green, red of each pixel, its fourth byte dropped.
  Bitmap q;
  q.width = 2, q.height = 1, q.bpp = 32, q.rowBytes = 8;
  q.bits = {1, 2, 3, 0xAA, 4, 5, 6, 0xBB};
  items = OneBlit(KLJC_ROW_COLOR, Blit(0, 0, 2, 1, 0, 0, 2, 1, 0xCCCC, 0), &q);
  cu = Find(items, "cu{", 'I');
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->params[0], "6");
  EXPECT_EQ(cu->data, std::string("\x01\x02\x03\x04\x05\x06", 6));
}

// A source marked 0x8000 is sent as it stands with method 30, whatever the scale or the job's
// colour method. Seven bytes are far fewer than 5 x 3 pixels of 24 bits would need, so the test
// also shows that the image size, not the dimensions, decides how much is written.
TEST_F(VecImages, PrecompressedSourcesPassThrough) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    Bitmap b;
    b.width = 5, b.height = 3, b.bpp = 24, b.compression = 0x8000;
    b.bits = {1, 2, 3, 4, 5, 6, 7};
    auto items = OneBlit(row, Blit(0, 0, 10, 6, 0, 0, 5, 3, 0xCCCC, 0), &b);
    const kplread::Item* cr = Find(items, "cr{", 'I');
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(cr->params, (std::vector<std::string>{"7", "3"}));
    EXPECT_EQ(Bytes(cr->data), b.bits);
    auto p = ScrParams(items);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[row == KLJC_ROW_MONO ? 4 : 3], "30");
  }
}

// Every allocation of one image's blit failing in turn. No room to compress (the
// output buffer or the work area) still sends the whole image, uncompressed: method
// 0, no compression table, the source rows counted. No room for the grey rows, the
// rectangle's rows or an RLE expansion fails the blit without an image. Any other
// run sends the image as the clean run does.
TEST_F(VecImages, NoRoomToCompressSendsTheImageUncompressed) {
  Bitmap rle;
  rle.width = 4, rle.height = 2, rle.bpp = 8, rle.rowBytes = 4, rle.compression = KLJ_BMP_RLE8;
  for (int i = 0; i < 4; ++i)
    rle.table.insert(rle.table.end(), {static_cast<uint8_t>(i * 60), static_cast<uint8_t>(i * 60),
                                       static_cast<uint8_t>(i * 60), 0});
  rle.bits = {2, 1, 2, 2, 0, 0, 4, 3, 0, 1};
  const Bitmap grey8 = Make(33, 12, 8, 71, 0, 240), colour24 = Make(31, 9, 24, 72, 4, 250),
               colour4 = Make(30, 8, 4, 73, 0, 250);
  struct Case {
    const char* name;
    int row;
    const Bitmap* b;
    WORD method;  // the job's (colour)
    int sx, sy, sw, sh;
    std::vector<uint8_t> rows;  // what the uncompressed block must hold
    int failing;  // blits that must fail: the rows, and the expansion of an RLE source
  } cases[] = {
      {"mono 8 bit", KLJC_ROW_MONO, &grey8, 0, 2, 1, 29, 10, ExpectedGrey(grey8, 2, 1, 29, 10), 1},
      {"mono RLE8", KLJC_ROW_MONO, &rle, 0, 0, 0, 4, 2, {180, 180, 180, 180, 60, 60, 120, 120}, 2},
      {"colour 24 bit method 20", KLJC_ROW_COLOR, &colour24, 20, 2, 1, 29, 8, ExpectedPacked(colour24, 2, 1, 29, 8), 1},
      {"colour 4 bit method 5", KLJC_ROW_COLOR, &colour4, 20, 1, 0, 29, 8, ExpectedPacked(colour4, 1, 0, 29, 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool mono = c.row == KLJC_ROW_MONO;
    const size_t methodAt = mono ? 4 : 3;
    const BitBltRecord r = Blit(10, 20, c.sw, c.sh, c.sx, c.sy, c.sw, c.sh, 0xCCCC, 0);
    const std::vector<uint8_t> body = c.b->Body();
    // Each run starts from the same settings, so a difference from the clean run can only come
    // from the failed allocation.
    auto setUp = [&] {
      job_->Settings = SampleSettings();
      if (!mono) {
        job_->Settings.dmColor = 2;
        job_->Settings.Private.wColorProcess = c.method;
      }
    };
    setUp();
    const std::vector<kplread::Item> clean = OneBlit(c.row, r, c.b);
    const auto cleanScr = ScrParams(clean);
    ASSERT_GT(cleanScr.size(), methodAt);
    // If the clean run were uncompressed as well, the fallback could not be told apart from a
    // normal run.
    ASSERT_NE(cleanScr[methodAt], "0") << "the clean run compresses";
    const kplread::Item* cleanCr = Find(clean, "cr{", 'I');
    ASSERT_NE(cleanCr, nullptr);

    int failed = 0, uncompressed = 0;
    bool reached = false;
    // Run n makes the nth allocation fail. The loop ends at the first n that the blit does not
    // reach, so new allocations in the module are covered without a change here; 200 merely bounds
    // the loop.
    for (ULONG n = 1; n < 200 && !reached; ++n) {
      SCOPED_TRACE(n);
      setUp();
      // Counted before the job begins and compared after it ends, so a block lost on a failure
      // path shows even if the blit itself returned normally.
      const LONG live = KLTestLiveBlocks();
      PageModuleOps* ops = Begin(c.row);
      ASSERT_NE(ops, nullptr);
      const ULONG before = KLTestAllocationCount();
      // Set after Begin, so the failure lands in the blit and not in the setup of the job or page.
      KLTestFailAllocation(n);
      const DWORD got = ops->BitBlt(job_, &r, body.data(), nullptr, nullptr);
      // A blit that made three allocations gives 3 < 4 at n = 4, which means that nothing failed
      // in that run. The count is read before End, whose own allocations would otherwise be
      // included.
      reached = KLTestAllocationCount() - before < n;
      // Switched off before End, because the page and document must still close for the stream to
      // be read.
      KLTestFailAllocation(0);
      const std::vector<kplread::Item> items = End(ops);
      EXPECT_EQ(KLTestLiveBlocks(), live);
      if (reached) {
        EXPECT_NE(got, 0u);
        break;
      }
      const auto scr = ScrParams(items);
      if (!got) {
        ++failed;
        EXPECT_TRUE(scr.empty()) << "a failed blit sent an image";
        continue;
      }
      ASSERT_EQ(scr.size(), cleanScr.size());
      // The failed allocation had no effect on the choice of method, so the compressed data must
      // equal the clean run's too, not just the header.
      if (scr == cleanScr) {
        const kplread::Item* cr = Find(items, "cr{", 'I');
        ASSERT_NE(cr, nullptr);
        EXPECT_EQ(cr->data, cleanCr->data);
        continue;
      }
      ++uncompressed;
      std::vector<std::string> want = cleanScr;
      // Only the method may differ from the clean header; the sizes, format and palette stay.
      want[methodAt] = "0";
      EXPECT_EQ(scr, want);
      EXPECT_EQ(Find(items, "bct{", 'I'), nullptr);
      EXPECT_EQ(Find(items, "cr{", 'I'), nullptr);
      const kplread::Item* cu = Find(items, "cu{", 'I');
      ASSERT_NE(cu, nullptr);
      // The byte count is that of the expected rows, and the row count is the one the compressed
      // block gave.
      EXPECT_EQ(cu->params, (std::vector<std::string>{std::to_string(c.rows.size()), cleanCr->params[1]}));
      EXPECT_EQ(Bytes(cu->data), c.rows);
      EXPECT_NE(Find(items, "ecr", 'I'), nullptr);
    }
    EXPECT_TRUE(reached);
    // An exact count, because these are the buffers the image cannot do without. The RLE case has
    // two, the expansion and then the grey rows; the others have one.
    EXPECT_EQ(failed, c.failing);
    EXPECT_GE(uncompressed, 2) << "the output buffer and the work area";
  }
}

TEST_F(VecImages, RectangleFills) {
  // Destination invert without a brush: grey 0 (already the printer's) and kind-1
  // operation 0x55 in monochrome, nothing in colour.
  auto mono = OneBlit(KLJC_ROW_MONO, Blit(10, 20, 30, 40, 0, 0, 0, 0, 0x5555, 0), nullptr);
  EXPECT_NE(Find(mono, "wf", 'E'), nullptr);
  // The operation is 0x55, so its command reads 1;85. The rectangle's far corner is the last dot
  // inside it: 10 + 30 - 1 = 39 and 20 + 40 - 1 = 59.
  bool rop = false, rect = false;
  for (const auto& it : mono) {
    rop = rop || it.text == "1;85wfE";
    if (it.kind == Kind::Compact && it.name == "rG")
      rect = it.params == std::vector<std::string>{"10", "20", "39", "59", "0"};
  }
  EXPECT_TRUE(rop);
  EXPECT_TRUE(rect);
  // Without a brush the colour module fills for 0x00 and 0xFF only, so 0x55 must draw no
  // rectangle.
  auto colour = OneBlit(KLJC_ROW_COLOR, Blit(10, 20, 30, 40, 0, 0, 0, 0, 0x5555, 0), nullptr);
  for (const auto& it : colour) EXPECT_NE(it.name, "rG");

  // A solid brush, and white for 0x00 and black for 0xFF without one: the colour
  // rectangle is the destination's corner and its corner plus the size.
  BrushObj brush{};
  // Red sits in the low byte of the colour value, so this is pure red, sent as 255;0;0.
  brush.dwColor = 0x000000FF;
  const std::pair<const BrushObj*, WORD> fills[] = {{&brush, 0xF0F0}, {nullptr, 0x0000}, {nullptr, 0xFFFF}};
  for (const auto& [b, rop4] : fills) {
    auto page = OneBlit(KLJC_ROW_COLOR, Blit(10, 20, 30, 40, 0, 0, 0, 0, rop4, 0), nullptr, nullptr, b);
    std::vector<std::vector<std::string>> rects;
    for (const auto& it : page)
      if (it.kind == Kind::Compact && it.name == "rG") rects.push_back(it.params);
    // The colour corner is one dot past the rectangle: 10 + 30 = 40 and 20 + 40 = 60, against 39
    // and 59 in monochrome.
    EXPECT_EQ(rects, (std::vector<std::vector<std::string>>{{"10", "20", "40", "60", "0"}})) << rop4;
    // Keeps the page of the brush fill for the colour check after the loop.
    if (b) colour = page;
  }
  EXPECT_NE(std::find_if(colour.begin(), colour.end(), [](const kplread::Item& i) { return i.text == "1;2;3;255;0;0fpE"; }),
            colour.end());
}

// The spellings of a page's text commands and the names of its compact ones.
std::vector<std::string> Spelled(const std::vector<kplread::Item>& items) {
  // Compact commands contribute their name alone, so rectangles can be counted and ordered here
  // but not compared by corner. Text, form feeds and job lines are left out.
  std::vector<std::string> out;
  for (const auto& it : items) {
    if (it.kind == Kind::Command) out.push_back(it.text);
    if (it.kind == Kind::Compact) out.push_back(it.name);
  }
  return out;
}

size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// The brush of a blit: hatch and pattern brushes through the brush selection, the
// monochrome hatch over an opaque background in two passes, the colour slot
// transparent when the background byte of the operation word is 0xAA.
TEST_F(VecImages, HatchAndPatternBrushesFillBlits) {
  BrushObj hatch{};
  hatch.wBrushKind = KLJ_BRUSH_HATCH;
  hatch.wHatchStyle = 2;
  hatch.dwColor = 0x000000;
  hatch.dwBackColor = 0xFFFFFF;

  // Monochrome, opaque: background in white, then the hatch with 0xA0 over it.
  auto page = OneBlit(KLJC_ROW_MONO, Blit(10, 20, 30, 40, 0, 0, 0, 0, 0xF0F0, 0), nullptr, nullptr, &hatch);
  const kplread::Item* sp = Find(page, "sp{", 'E');
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(sp->params.size(), 4u);
  EXPECT_EQ(sp->params[1], "2");  // the hatch's pattern number
  auto v = Spelled(page);
  // Starts after the pattern's definition, so the sequence begins with its first selection.
  std::vector<std::string> tail(std::find(v.begin(), v.end(), sp->text) + 1, v.end());
  // The brush is selected and 0xF0 (240) set before the two passes begin, hence the leading hatch
  // selection. The background pass then takes the solid pattern and white, and draws. The second
  // pass selects the hatch again in black with 0xA0 (160) and draws over it. Swapping the passes
  // would let the white background cover the lines.
  std::vector<std::string> want = {"0;1;2spE", "1;240wfE", "0;0;100spE", "1;0;255ccE", "rG",
                                   "0;1;2spE", "1;0;0ccE",  "1;160wfE",   "rG"};
  ASSERT_GE(tail.size(), want.size());
  // Draw mode and the like may sit between; the order of these is fixed.
  std::vector<std::string> seen;
  for (const auto& c : tail)
    if (std::find(want.begin(), want.end(), c) != want.end()) seen.push_back(c);
  // Later repeats of these spellings are cut off, so the comparison covers just the first nine.
  seen.resize(std::min(seen.size(), want.size()));
  EXPECT_EQ(seen, want);

  // Monochrome over a transparent background: one pass, no background.
  v = Spelled(OneBlit(KLJC_ROW_MONO, Blit(10, 20, 30, 40, 0, 0, 0, 0, 0xAAF0, 0), nullptr, nullptr, &hatch));
  EXPECT_EQ(CountOf(v, "rG"), 1u);
  EXPECT_EQ(CountOf(v, "0;1;2spE"), 1u);
  EXPECT_EQ(CountOf(v, "1;160wfE"), 0u);

  // Colour: slot 3 without a source, its low word 1 when transparent, 2 when opaque.
  for (WORD rop : {WORD(0xAAF0), WORD(0xF0F0)}) {
    SCOPED_TRACE(rop);
    job_->Settings.dmColor = 2;
    v = Spelled(OneBlit(KLJC_ROW_COLOR, Blit(10, 20, 30, 40, 0, 0, 0, 0, rop, 0), nullptr, nullptr, &hatch));
    // The last parameter tells the background apart: 1 when the high byte of the operation is
    // 0xAA, 2 otherwise.
    EXPECT_EQ(CountOf(v, rop == 0xAAF0 ? "3;2;2;2;1cpE" : "3;2;2;2;2cpE"), 1u);
    EXPECT_EQ(CountOf(v, "0;2;3;255;255;255bpE"), 1u);
    EXPECT_EQ(CountOf(v, "rG"), 1u);
  }

  // A pattern bitmap brush (8 x 8, 1 bit, two colours) in both modules.
  std::vector<uint8_t> pattern(sizeof(BrushObj) + sizeof(BitmapObj) + 8 + 32);
  BrushObj pb{};
  pb.lId = 3;
  pb.wBrushKind = KLJ_BRUSH_PATTERN;
  // Covers the header, two table entries of 4 bytes and eight rows of 4 bytes. The bitmap follows
  // the brush directly in one buffer, because the module reads it from the brush's address.
  pb.lBitmapSize = static_cast<LONG>(sizeof(BitmapObj) + 8 + 32);
  BitmapObj pbmp{};
  pbmp.lWidth = 8, pbmp.lHeight = 8, pbmp.lRowBytes = 4, pbmp.wBitsPerPixel = 1;
  pbmp.lColorTableSize = 8, pbmp.lImageSize = 32;
  std::memcpy(pattern.data(), &pb, sizeof pb);
  std::memcpy(pattern.data() + sizeof pb, &pbmp, sizeof pbmp);
  const uint8_t table[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(pattern.data() + sizeof pb + sizeof pbmp, table, 8);
  // Even rows are 0x81. Odd rows shift it to 0x102, of which the byte keeps 0x02. The other three
  // bytes of each row are padding and stay 0.
  for (int i = 0; i < 8; ++i) pattern[sizeof pb + sizeof pbmp + 8 + 4 * i] = static_cast<uint8_t>(0x81 << (i & 1));
  const auto* brush = reinterpret_cast<const BrushObj*>(pattern.data());
  v = Spelled(OneBlit(KLJC_ROW_MONO, Blit(0, 0, 8, 8, 0, 0, 0, 0, 0xF0F0, 0), nullptr, nullptr, brush));
  EXPECT_EQ(CountOf(v, "0;1;9spE"), 1u);  // pattern number 3 + 6
  EXPECT_EQ(CountOf(v, "rG"), 1u);
  job_->Settings.dmColor = 2;
  auto items = OneBlit(KLJC_ROW_COLOR, Blit(0, 0, 8, 8, 0, 0, 0, 0, 0xF0F0, 0), nullptr, nullptr, brush);
  v = Spelled(items);
  EXPECT_EQ(CountOf(v, "3;2;3;9;0cpE"), 1u);
  const kplread::Item* cp = Find(items, "cp{", 'E');
  ASSERT_NE(cp, nullptr);
  // The leading 8 fits eight rows of one byte each: the source's padding to four bytes is not
  // sent.
  EXPECT_EQ(cp->params, (std::vector<std::string>{"8", "9", "2", "8", "8", "10", "1"}));

  // With a source the colour brush goes to slot 5.
  Bitmap b = Make(8, 4, 24, 5);
  v = Spelled(OneBlit(KLJC_ROW_COLOR, Blit(0, 0, 8, 4, 0, 0, 8, 4, 0xE2E2, 0), &b, nullptr, &hatch));
  EXPECT_EQ(CountOf(v, "5;2;2;2;2cpE"), 1u);
}

TEST_F(VecImages, BadSourcesAreRefused) {
  // The blits below cover this bitmap completely, so moving the source by one column already runs
  // past the edge: 1 + 16 is more than 16.
  Bitmap good = Make(16, 8, 8, 9);
  struct Case {
    const char* name;
    // Works on a copy of the bitmap and a fresh record before the body is built, so the header
    // describes the changed bitmap. Each case alters one thing; the extreme values, such as a top
    // of 0x7FFFFFFF, would overflow if the sum with the height were taken in 32 bits.
    std::function<void(Bitmap&, BitBltRecord&)> change;
  } cases[] = {
      {"source width 0", [](Bitmap&, BitBltRecord& r) { r.lSrcWidth = 0; }},
      {"source height 0", [](Bitmap&, BitBltRecord& r) { r.lSrcHeight = 0; }},
      {"source past the right edge", [](Bitmap&, BitBltRecord& r) { r.lSrcLeft = 1; }},
      {"source past the bottom", [](Bitmap&, BitBltRecord& r) { r.lSrcTop = 0x7FFFFFFF; }},
      {"negative source x", [](Bitmap&, BitBltRecord& r) { r.lSrcLeft = INT32_MIN; }},
      {"rows longer than the image", [](Bitmap& b, BitBltRecord&) { b.bits.resize(b.bits.size() - 1); }},
      {"row bytes below the width", [](Bitmap& b, BitBltRecord&) { b.rowBytes = 8; }},
      {"RLE without a byte count", [](Bitmap& b, BitBltRecord&) { b.compression = KLJ_BMP_RLE8; b.bits.clear(); }},
      {"RLE4 on 8 bits", [](Bitmap& b, BitBltRecord&) { b.compression = KLJ_BMP_RLE4; }},
      {"depth 7", [](Bitmap& b, BitBltRecord&) { b.bpp = 7; }},
      {"body shorter than its header says", [](Bitmap&, BitBltRecord& r) { r.lSourceSize = 40; }},
  };
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (row == KLJC_ROW_MONO ? " mono" : " colour"));
      Bitmap b = good;
      BitBltRecord r = Blit(0, 0, 16, 8, 0, 0, 16, 8, 0xCCCC, 0);
      c.change(b, r);
      DWORD result = 1;
      auto items = OneBlit(row, r, &b, &result);
      EXPECT_EQ(result, 0u);
      // No image header may be sent, so the refusal must come before the image is begun. The page
      // still ends normally inside OneBlit, which shows that the job goes on after a refused blit.
      EXPECT_EQ(Find(items, "scr", 'I'), nullptr);
    }
}

// ---- glyphs ----

std::vector<uint8_t> GlyphBody(LONG id, LONG w, LONG h, const std::vector<uint8_t>& rows, DWORD bytes) {
  // bytes is separate from rows, so a test can declare a count that the rows do not have or
  // describe a held glyph without any.
  std::vector<uint8_t> b(sizeof(GlyphObj));
  GlyphObj g{id, w, h, bytes};
  std::memcpy(b.data(), &g, sizeof g);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

DrawGlyphBmpRecord GlyphAt(LONG x, LONG y, DWORD colour) {
  DrawGlyphBmpRecord r{};
  r.wKind = 0x0302;
  r.x = x, r.y = y, r.dwColor = colour;
  return r;
}

TEST_F(VecImages, GlyphsDefinedOnceThenDrawnBySlot) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    SCOPED_TRACE(row == KLJC_ROW_MONO ? "mono" : "colour");
    const std::string grp = row == KLJC_ROW_MONO ? "I" : "F";
    PageModuleOps* ops = Begin(row);
    ASSERT_NE(ops, nullptr);
    // 16 x 6, long runs: it compresses.
    std::vector<uint8_t> rows(12, 0xFF);
    // Breaks the run of 0xFF, so the decoded data must also match at one particular byte.
    rows[5] = 0x81;
    DrawGlyphBmpRecord r = GlyphAt(50, 60, 0);
    // Id 5 without the held bit defines the glyph and then draws it. The stream counts slots from
    // 0, so it appears as slot 4.
    auto define = GlyphBody(5, 16, 6, rows, 12);
    // With the held bit the body has no rows; the declared 12 bytes are not read.
    auto draw = GlyphBody(static_cast<LONG>(KLPM_SLOT_HELD | 5), 16, 6, {}, 12);
    // Pairs of equal bytes of 8 x 4: their run codes are longer than the rows.
    std::vector<uint8_t> noise = {0x13, 0x13, 0x5C, 0x5C};
    // Id 0 is no slot, so the glyph is sent with bi and drawn once.
    auto once = GlyphBody(0, 8, 4, noise, 4);
    EXPECT_NE(ops->DrawBitImage(job_, &r, define.data()), 0u);
    EXPECT_NE(ops->DrawBitImage(job_, &r, draw.data()), 0u);
    EXPECT_NE(ops->DrawBitImage(job_, &r, once.data()), 0u);
    // A missing glyph returns 0 and adds nothing to the stream, which the exact count of six
    // commands below confirms.
    EXPECT_EQ(ops->DrawBitImage(job_, &r, nullptr), 0u);
    auto items = End(ops);
    std::vector<std::string> glyphCmds;
    for (const auto& it : items)
      if (it.kind == Kind::Command && (it.name == "db{" || it.name == "db" || it.name == "bi{" || it.name == "bc"))
        glyphCmds.push_back(it.text);
    const kplread::Item* db = Find(items, "db{", grp[0]);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(glyphCmds.size(), 6u) << ::testing::PrintToString(glyphCmds);
    EXPECT_EQ(glyphCmds[0], "3bc" + grp);
    // The first parameter is the length of the compressed data, so it is taken from the block
    // instead of being written out.
    EXPECT_EQ(glyphCmds[1], std::to_string(db->data.size()) + ";4;16;6;0db{" + grp);
    EXPECT_EQ(glyphCmds[2], "4db" + grp);
    EXPECT_EQ(glyphCmds[3], "4db" + grp);  // the held slot: drawn only
    EXPECT_EQ(glyphCmds[4], "0bc" + grp);
    EXPECT_EQ(glyphCmds[5], "4;8;4;0bi{" + grp);
    auto data = Bytes(db->data);
    EXPECT_EQ(kltest::DecodeRunBytes(data.data(), data.size()), rows);
    EXPECT_EQ(Bytes(Find(items, "bi{", grp[0])->data), noise);
  }
}

TEST_F(VecImages, GlyphIdsAndBodiesOutOfRange) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  DrawGlyphBmpRecord r = GlyphAt(0, 0, 0);
  std::vector<uint8_t> rows(4, 0xF0);
  // Bit 31 with low part 0, and an id past the capacity: drawn once, no slot.
  auto minusOne = GlyphBody(static_cast<LONG>(KLPM_SLOT_HELD), 8, 4, rows, 4);
  // Bit 31 is clear, so this would define a glyph if its number were within the capacity.
  auto tooHigh = GlyphBody(0x7FFFFFFF, 8, 4, rows, 4);
  // Byte counts that disagree with the rows, sizes 0 and INT_MIN: skipped.
  auto wrongCount = GlyphBody(0, 8, 4, rows, 3);
  // Zero and negative widths are turned down by the sign test, before the row bytes are calculated
  // from them.
  auto zeroWide = GlyphBody(0, 0, 4, rows, 0);
  auto minWide = GlyphBody(0, INT32_MIN, 4, rows, 4);
  // A held slot past the capacity without rows: nothing to draw.
  auto heldHigh = GlyphBody(static_cast<LONG>(KLPM_SLOT_HELD | 0x7FFFFFF0), 8, 4, {}, 0);
  // A skipped glyph is not an error: each call must answer nonzero.
  for (auto* b : {&minusOne, &tooHigh, &wrongCount, &zeroWide, &minWide, &heldHigh})
    EXPECT_NE(ops->DrawBitImage(job_, &r, b->data()), 0u);
  auto items = End(ops);
  size_t once = 0;
  for (const auto& it : items) {
    EXPECT_NE(it.name, "db{");
    EXPECT_NE(it.name, "db");
    if (it.name == "bi{") ++once;
  }
  // The two well-formed glyphs without a usable slot; the other four leave no trace.
  EXPECT_EQ(once, 2u);
}

// ---- device-font text ----

struct TextCall {
  // The record gives the sizes of the two parts held beside it, so a test that changes a part must
  // update the record too, unless the mismatch is what it tests.
  TextOutRecord r{};
  std::vector<uint8_t> extra;  // empty: none
  std::vector<uint8_t> glyphs;
};

// Builds a call in which each glyph carries its own position. The extra part is added only for
// flags or an escapement; otherwise it stays empty and Send passes null for it.
TextCall Positioned(WORD font, LONG w, LONG h, LONG ox, LONG oy, std::vector<TextGlyph> g, WORD flags = 0,
                    WORD escapement = 0) {
  TextCall c;
  c.r.wKind = 0x0301;
  c.r.wFontNumber = font;
  c.r.lCharWidth = w;
  c.r.lEmHeight = h;
  // 12 bytes for the head of the part and 10 for each glyph: four glyphs make 52.
  c.r.lGlyphSize = static_cast<LONG>(12 + 10 * g.size());
  // A negative count announces glyphs with positions; a positive one announces a plain string of
  // that many bytes.
  TextGlyphPart gp{-static_cast<LONG>(g.size()), ox, oy};
  c.glyphs.resize(sizeof gp);
  std::memcpy(c.glyphs.data(), &gp, sizeof gp);
  for (const TextGlyph& one : g) {
    // An offset is kept rather than a pointer, since resize may move the storage.
    size_t at = c.glyphs.size();
    c.glyphs.resize(at + sizeof one);
    std::memcpy(c.glyphs.data() + at, &one, sizeof one);
  }
  if (flags || escapement) {
    TextExtraPart e{flags, 0, escapement, 0};
    c.extra.resize(sizeof e);
    std::memcpy(c.extra.data(), &e, sizeof e);
    c.r.lExtraSize = sizeof e;
  }
  return c;
}

class VecText : public VecImages {
 public:
  void SetUp() override {
    VecImages::SetUp();
    // The stream now holds character bytes between commands, and End passes this to the reader so
    // that it accepts them.
    text_ = true;
  }
  DWORD Send(PageModuleOps* ops, const TextCall& c, const void* opaque = nullptr) {
    return ops->TextOut(job_, &c.r, c.extra.empty() ? nullptr : c.extra.data(), nullptr, opaque,
                        c.glyphs.empty() ? nullptr : c.glyphs.data());
  }
  // The page as spellings: commands as written, character bytes as "<text>".
  static std::vector<std::string> Spell(const std::vector<kplread::Item>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) {
      if (it.kind == Kind::Command) out.push_back(it.text);
      if (it.kind == Kind::Text) out.push_back("<" + it.data + ">");
    }
    return out;
  }
  static size_t Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
  }
  // Empty when first does not occur, so callers check the size before they take a range from the
  // result.
  static std::vector<std::string> After(const std::vector<std::string>& v, const std::string& first) {
    auto at = std::find(v.begin(), v.end(), first);
    return {at, v.end()};
  }
};

TEST_F(VecText, SingleByteFontSelectedOnceThenOnlyGaps) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  // A and B are exactly one character width of 25 apart and go out as one string. C starts at 160
  // while B ends at 150, so a move of 10 comes between them. D is on another line and gets both
  // coordinates.
  TextCall c = Positioned(10, 25, 50, 100, 200, {{'A', 100, 200}, {'B', 125, 200}, {'C', 160, 200}, {'D', 50, 300}});
  EXPECT_NE(Send(ops, c), 0u);
  EXPECT_NE(Send(ops, c), 0u);
  auto v = Spell(End(ops));
  auto from = After(v, "1;2ssF");
  ASSERT_GE(from.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + 17),
            (std::vector<std::string>{"1;2ssF", "10;0fnF", "25wmF", "50hmF", "0slF", "0roF", "0;3mcF", "100;200coP",
                                      "100X", "200Y", "<AB>", "10H", "<C>", "50X", "300Y", "<D>", "100X"}));
  // Both calls use the same font, size and origin, so each of these is sent once. The second call
  // begins with its position, the final 100X in the list above.
  EXPECT_EQ(Count(v, "0;3mcF"), 1u);
  EXPECT_EQ(Count(v, "25wmF"), 1u);
  EXPECT_EQ(Count(v, "100;200coP"), 1u);
  EXPECT_EQ(Count(v, "4;184wfE"), 1u);
}

// The text origin is sent when it differs from the last one sent, the first time
// from the (0, 0) the job starts with.
TEST_F(VecText, TheOriginIsSentOnlyWhenItChanges) {
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR}) {
    SCOPED_TRACE(row);
    PageModuleOps* ops = Begin(row);
    ASSERT_NE(ops, nullptr);
    for (const POINT o : {POINT{0, 0}, POINT{0, 0}, POINT{5, 6}, POINT{5, 6}, POINT{0, 0}})
      EXPECT_NE(Send(ops, Positioned(10, 25, 50, o.x, o.y, {{'A', 100, 200}})), 0u);
    std::vector<std::string> origins;
    // The length test comes first, because size() - 3 on a shorter string would wrap to a huge
    // position.
    for (const std::string& c : Spell(End(ops)))
      if (c.size() > 3 && c.compare(c.size() - 3, 3, "coP") == 0) origins.push_back(c);
    EXPECT_EQ(origins, (std::vector<std::string>{"5;6coP", "0;0coP"}));
  }
}

TEST_F(VecText, BoldItalicIsSmallerSlantedAndStruckFourTimes) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  EXPECT_NE(Send(ops, Positioned(10, 12, 12, 0, 0, {{'x', 10, 10}}, KLJ_TEXT_BOLD | KLJ_TEXT_ITALIC)), 0u);
  // Sizes 1 and 0 stay as they are under bold.
  EXPECT_NE(Send(ops, Positioned(10, 1, 0, 0, 0, {{'y', 10, 10}}, KLJ_TEXT_BOLD)), 0u);
  auto v = Spell(End(ops));
  auto from = After(v, "11wmF");
  ASSERT_GE(from.size(), 16u);
  // The first sixteen spellings show the size reduced from 12 to 11, the slant, and three of the
  // strikes with the small moves between them.
  EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + 16),
            (std::vector<std::string>{"11wmF", "11hmF", "346slF", "0roF", "0;3mcF", "10X", "10Y", "1mP",
                                      "<x>", "2mP", "1;0cP", "-1V", "<x>", "1;0cP", "1H", "<x>"}));
  // A reduced size would have been 0 and -1 here.
  EXPECT_EQ(Count(v, "1wmF"), 1u);
  EXPECT_EQ(Count(v, "0hmF"), 1u);
}

TEST_F(VecText, DoubleByteFontHalvesAndShiftJis) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  // 0x81 0x40 and 0x82 0xA0 (lead byte in the low byte of the code), then 'A'.
  TextCall c = Positioned(30, 40, 40, 0, 0, {{0x4081, 10, 10}, {0xA082, 50, 10}, {'A', 90, 10}});
  EXPECT_NE(Send(ops, c), 0u);
  // A single-byte font, then the double-byte one again, then the single-byte one: the
  // printer's font is reselected each time it differs.
  EXPECT_NE(Send(ops, Positioned(10, 25, 50, 0, 0, {{'B', 10, 100}})), 0u);
  EXPECT_NE(Send(ops, Positioned(30, 40, 40, 0, 0, {{'C', 10, 200}})), 0u);
  EXPECT_NE(Send(ops, Positioned(10, 25, 50, 0, 0, {{'D', 10, 300}})), 0u);
  auto v = Spell(End(ops));
  auto from = After(v, "40wmF");
  // The module turns Shift-JIS into JIS: 0x81 0x40 becomes 0x21 0x21, printed as two exclamation
  // marks, and 0x82 0xA0 becomes 0x24 0x22. The font is set up in two halves, width 40 for
  // double-byte and 20 for single-byte characters, and the A switches to the second. No moves
  // appear, since the glyphs are 40 apart.
  ASSERT_GE(from.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + 15),
            (std::vector<std::string>{"40wmF", "40hmF", "0slF", "0roF", "0;1mcF", "20wmF", "40hmF", "0slF", "0roF",
                                      "0;2mcF", "10X", "10Y", "<!!$\">", "1;1mcF", "<A>"}));
  EXPECT_EQ(Count(v, "1;1mcF"), 2u);  // back to the first half, and back to the font
  EXPECT_EQ(Count(v, "1;3mcF"), 1u);  // the single-byte font after the double-byte one
}

TEST_F(VecText, PlainStringsAndCode255) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  // A plain string in the double-byte font whose lead byte is its last byte, in an
  // exact-size part so that reading past it shows.
  TextCall c;
  c.r.wFontNumber = 30;
  c.r.lCharWidth = c.r.lEmHeight = 40;
  // A plain string has no positions of its own, so it starts at the record's x and y.
  c.r.x = 5, c.r.y = 6;
  c.r.lGlyphSize = 12 + 3;
  // A positive count of 3: one whole double-byte character and a lone lead byte. The lone byte
  // must go out as a single byte after the switch to the single-byte half.
  TextGlyphPart gp{3, 0, 0};
  c.glyphs.resize(sizeof gp);
  std::memcpy(c.glyphs.data(), &gp, sizeof gp);
  c.glyphs.insert(c.glyphs.end(), {0x82, 0xA0, 0x82});
  EXPECT_NE(Send(ops, c), 0u);
  // Code 255 in a single-byte font is one byte.
  EXPECT_NE(Send(ops, Positioned(10, 25, 50, 0, 0, {{0xFF, 10, 10}})), 0u);
  auto v = Spell(End(ops));
  auto from = After(v, "5X");
  ASSERT_GE(from.size(), 5u);
  EXPECT_EQ(from[1], "6Y");
  EXPECT_EQ(from[2], "<$\">");
  EXPECT_EQ(from[3], "1;1mcF");
  EXPECT_EQ(from[4], "<\x82>");
  EXPECT_NE(std::find(v.begin(), v.end(), "<\xFF>"), v.end());
}

TEST_F(VecText, ClipArgumentComesFirst) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  TextCall c = Positioned(10, 25, 50, 0, 0, {{'A', 10, 10}});
  RECT clip{5, 6, 700, 800};
  EXPECT_NE(ops->TextOut(job_, &c.r, nullptr, &clip, nullptr, c.glyphs.data()), 0u);
  // Codes that change nothing leave the clip alone.
  EXPECT_NE(ops->TextOut(job_, &c.r, nullptr, reinterpret_cast<const RECT*>(uintptr_t{KLPM_CLIP_NONE}), nullptr,
                         c.glyphs.data()),
            0u);
  auto v = Spell(End(ops));
  // The rectangle must be set before the character is printed, and the second call, which passes a
  // code in place of an address, must not send it again.
  auto at = std::find(v.begin(), v.end(), "5;6;700;800caE");
  ASSERT_NE(at, v.end());
  EXPECT_EQ(Count(v, "5;6;700;800caE"), 1u);
  EXPECT_LT(at - v.begin(), std::find(v.begin(), v.end(), "<A>") - v.begin());
}

TEST_F(VecText, BoxesBarsAndBadParts) {
  PageModuleOps* ops = Begin(KLJC_ROW_MONO);
  ASSERT_NE(ops, nullptr);
  TextCall c = Positioned(10, 25, 50, 0, 0, {{'A', 10, 10}});
  // One bar, announced within the part's size.
  TextExtraPart e{0, 0, 0, 1};
  c.extra.resize(sizeof e);
  std::memcpy(c.extra.data(), &e, sizeof e);
  RECTL bar{10, 12, 40, 13};
  c.extra.resize(sizeof e + sizeof bar);
  std::memcpy(c.extra.data() + sizeof e, &bar, sizeof bar);
  c.r.lExtraSize = static_cast<LONG>(c.extra.size());
  TextOpaquePart box{{0, 0, 50, 60}, 0x00FFFFFF};
  EXPECT_NE(Send(ops, c, &box), 0u);
  // A bar count the part does not hold, a glyph count of INT_MIN, a count past the
  // part and no glyph part: nothing read past, no characters.
  TextCall bad = c;
  // Claims 65535 bars while the part has room for one. The following calls keep this part, so none
  // of them may draw a bar.
  e.wExtraRectCount = 0xFFFF;
  std::memcpy(bad.extra.data(), &e, sizeof e);
  // This value has no positive counterpart in 32 bits, so simply negating it would not give a
  // usable count.
  TextGlyphPart gp{INT32_MIN, 0, 0};
  std::memcpy(bad.glyphs.data(), &gp, sizeof gp);
  EXPECT_NE(Send(ops, bad), 0u);
  // Two glyphs announced in a part sized for one.
  gp.lMinusGlyphCount = -2;
  std::memcpy(bad.glyphs.data(), &gp, sizeof gp);
  EXPECT_NE(Send(ops, bad), 0u);
  // Send now passes a null glyph part although the record still gives its size.
  bad.glyphs.clear();
  EXPECT_NE(Send(ops, bad), 0u);
  // Missing metrics end the slot with 0.
  EXPECT_EQ(Send(ops, Positioned(999, 25, 50, 0, 0, {{'Z', 10, 10}})), 0u);
  auto items = End(ops);
  size_t rects = 0, texts = 0;
  for (const auto& it : items) {
    if (it.kind == Kind::Compact && it.name == "rG") ++rects;
    if (it.kind == Kind::Text) ++texts;
  }
  EXPECT_EQ(rects, 2u);  // the box and the bar of the first call
  EXPECT_EQ(texts, 1u);
  auto v = Spell(items);
  EXPECT_EQ(Count(v, "1;0;255ccE"), 1u);  // the white box
}

// ---- form overlays ----

class VecForms : public VecImages {
 public:
  // The form mode is turned on for these tests, and the zoom target equals the paper, so page and
  // form have the same size.
  void SetUp() override {
    VecImages::SetUp();
    job_->Settings.Private.wFormMode = 1;
    job_->Settings.Private.wZoomTarget = job_->Settings.dmPaperSize;
  }
  // The file steers the form search: layer picks the pass, form the form number, path the file,
  // and refuse makes the search fail. It must be written before Page runs.
  void Settings(const std::string& text) { WriteFile(HostPath("C:\\form3\\settings.txt"), text); }
  // A page of the job with both overlay passes; the whole stream's spellings.
  std::vector<std::string> Page(int row, DWORD* before = nullptr, DWORD* after = nullptr) {
    // Both passes are always requested, and the settings decide which one draws. The whole stream
    // is returned, from the job's start, so that the macro definition and the job lines are in it
    // as well.
    PageModuleOps* ops = Begin(row);
    EXPECT_NE(ops, nullptr);
    if (!ops) return {};
    POINT none{0, 0};
    DWORD b = ops->FormOverlay(job_, &none, KLPM_OVERLAY_BEFORE);
    DWORD a = ops->FormOverlay(job_, &none, KLPM_OVERLAY_AFTER);
    if (before) *before = b;
    if (after) *after = a;
    // The page is closed whatever the passes answered, so a job without an overlay must still end
    // properly.
    EXPECT_NE(ops->EndPage(job_), 0u);
    EXPECT_NE(ops->EndDoc(job_), 0u);
    std::string bytes = Finish();
    kplread::Result r = kplread::Read(bytes);
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    for (const auto& it : r.items) {
      if (it.kind == Kind::Command) out.push_back(it.text);
      if (it.kind == Kind::FormFeed) out.push_back("FF");
      if (it.kind == Kind::KjlLine) out.push_back(it.text);
    }
    return out;
  }
  static size_t Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
  }
  // The replay of macro 0 between the brackets.
  static size_t Replays(const std::vector<std::string>& v) { return Count(v, "0;0smM"); }
};

TEST_F(VecForms, HostFormCopiedOnceAndReplayedInItsPass) {
  // A form file of the VFP kind: its data start at the offset its first four bytes give.
  std::string vfp("\x08\0\0\0junk", 8);
  // The 0x1D bytes are separate literals because a hex escape takes in all hex digits that follow,
  // including the 1 and d of the command. The offset of 8 skips the first eight bytes, so "junk"
  // must not reach the stream.
  vfp += "\x1D" "1dmG" "\x1D" "2;3;4;5;0rG";
  WriteFile(HostPath("C:\\forms\\page.VfP"), vfp);
  struct Case {
    int layer;
    size_t replays;
    bool inBefore;
  } cases[] = {{2, 1, true}, {1, 1, false}, {3, 0, false}};
  for (int row : {KLJC_ROW_MONO, KLJC_ROW_COLOR})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.layer) + (row == KLJC_ROW_MONO ? " mono" : " colour"));
      Settings("layer=" + std::to_string(c.layer) + "\nform=65535\npath=C:\\forms\\page.VfP\n");
      DWORD before = 0, after = 0;
      auto v = Page(row, &before, &after);
      EXPECT_EQ(before, 1u);
      EXPECT_EQ(after, 1u);
      auto bm = std::find(v.begin(), v.end(), "0bmM");
      ASSERT_NE(bm, v.end());
      // Makes sure that the definition's four items exist before they are indexed: start, two
      // commands, end.
      ASSERT_GE(v.end() - bm, 4);
      EXPECT_EQ(bm[1], "1dmG");
      EXPECT_EQ(bm[2], "2;3;4;5;0rG");
      EXPECT_EQ(bm[3], "emM");
      EXPECT_EQ(Count(v, "0bmM"), 1u);
      EXPECT_EQ(Replays(v), c.replays);
      if (c.replays && row == KLJC_ROW_MONO) {
        // The replay sits between state changes that are undone after it: 0csE before and 1csE
        // after, 0sarG before and 2sarG after.
        auto at = std::find(v.begin(), v.end(), "0;0smM");
        EXPECT_EQ(at[-3], "0csE");
        EXPECT_EQ(at[-2], "0bcI");
        EXPECT_EQ(at[-1], "0sarG");
        EXPECT_EQ(at[1], "2sarG");
        EXPECT_EQ(at[2], "1csE");
      }
    }
  std::string calls = ReadFile(HostPath("C:\\form3\\calls.txt"));
  EXPECT_NE(calls.find("search paper=" + std::to_string(job_->Settings.dmPaperSize)), std::string::npos) << calls;
  EXPECT_NE(calls.find("res=600"), std::string::npos);
  // Each paper record of the search points at the paper's name.
  EXPECT_NE(calls.find("name=A4 output=A4"), std::string::npos) << calls;
}

TEST_F(VecForms, UserDefinedPaperIsNamedForTheSearch) {
  job_->Settings.dmPaperSize = 256;
  job_->Settings.Private.wZoomTarget = 256;
  job_->Settings.Private.wFreeUnit = 1;
  job_->Settings.Private.wFreeWidth = 2000;
  job_->Settings.Private.wFreeLength = 2800;
  Settings("layer=1\nform=7\npath=C:\\forms\\none.vfc\n");
  (void)Page(KLJC_ROW_MONO);
  std::string calls = ReadFile(HostPath("C:\\form3\\calls.txt"));
  EXPECT_NE(calls.find("search paper=256 "), std::string::npos) << calls;
  EXPECT_NE(calls.find("name=User-defined size output=User-defined size"), std::string::npos) << calls;
}

TEST_F(VecForms, VfpFileTooShortForItsOffsetIsCopiedFromItsStart) {
  // Three bytes cannot hold the four-byte offset, so none is read and the file is taken from its
  // first byte.
  WriteFile(HostPath("C:\\forms\\tiny.vfp"), "\x1D" "xG");
  Settings("layer=2\nform=65535\npath=C:\\forms\\tiny.vfp\n");
  auto v = Page(KLJC_ROW_MONO);
  auto bm = std::find(v.begin(), v.end(), "0bmM");
  ASSERT_NE(bm, v.end());
  ASSERT_GE(v.end() - bm, 3);
  EXPECT_EQ(bm[1], "xG");
  EXPECT_EQ(bm[2], "emM");
  EXPECT_EQ(Replays(v), 1u);
}

TEST_F(VecForms, PrinterFormHasOnlyItsSelectionAndThePageEndBracket) {
  // Form 7 is one the printer holds, so the path's file is not copied and no macro is defined or
  // replayed.
  Settings("layer=1\nform=7\npath=C:\\forms\\none.vfc\n");
  auto v = Page(KLJC_ROW_MONO);
  EXPECT_EQ(Count(v, "0bmM"), 0u);
  EXPECT_EQ(Replays(v), 0u);
  auto ff = std::find(v.begin(), v.end(), "FF");
  // The form feed must exist before the two items ahead of it are read.
  ASSERT_NE(ff, v.end());
  EXPECT_EQ(ff[-2], "0csE");
  EXPECT_EQ(ff[-1], "0bcI");
  bool selected = false;
  for (const auto& s : v) selected = selected || (s.rfind("@KJL", 0) == 0 && s.find("7") != std::string::npos);
  EXPECT_TRUE(selected);
}

TEST_F(VecForms, NoOverlayWithoutAFormOrAWholeFile) {
  WriteFile(HostPath("C:\\forms\\short.vfp"), std::string("\x40\0\0\0" "\x1D" "1dmG", 9));  // offset past the end
  // A complete file, so the cases that use it can only fail because the search refused or answered
  // 0.
  WriteFile(HostPath("C:\\forms\\ok.vfc"), "\x1D" "1dmG");
  struct Case {
    const char* name;
    std::string settings;
  } cases[] = {
      {"refused", "refuse=1\nlayer=2\nform=65535\npath=C:\\forms\\ok.vfc\n"},
      {"search answers 0", "layer=0\nform=65535\npath=C:\\forms\\ok.vfc\n"},
      {"missing file", "layer=2\nform=65535\npath=C:\\forms\\missing.vfc\n"},
      {"offset past the end", "layer=2\nform=65535\npath=C:\\forms\\short.vfp\n"},
      {"short path", "layer=2\nform=65535\npath=C:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.settings);
    auto v = Page(KLJC_ROW_MONO);
    // Neither a definition nor a replay may appear: a form that cannot be copied whole leaves no
    // partial macro behind, and the page still prints.
    EXPECT_EQ(Count(v, "0bmM"), 0u);
    EXPECT_EQ(Replays(v), 0u);
  }
}

}  // namespace
