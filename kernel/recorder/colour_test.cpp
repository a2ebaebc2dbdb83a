// Tests of the recorder's colour and image conversion: record colours, BitmapObj
// headers for every surface format and translation kind, translated and grey colour
// tables, grey copies, image rows (bottom-up sources and masks, RGB pixel order,
// run-length sources) and the rule that every part is exactly the size its header
// counts. Expected bytes are worked out by hand from the grey weights 38, 76, 14.
#include "colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "klwin/enghost.h"

namespace {

using Bytes = std::vector<BYTE>;

// Greys of the pure colours and white: (38 x 255) >> 7, (76 x 255) >> 7, (14 x 255) >> 7.
constexpr BYTE kRedGrey = 75, kGreenGrey = 151, kBlueGrey = 27, kWhiteGrey = 255;

Bytes U32s(std::initializer_list<ULONG> values) {
  Bytes b;
  for (ULONG v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A channel stand-in: the write operation appends to `out`; after `writesLeft`
// successful writes every further one fails.
struct FakeChannel {
  OutputChannel ch{};
  Bytes out;
  int writesLeft = -1;
  FakeChannel() { ch.handle = this; }
  static DWORD Write(OutputChannel* c, const BYTE* bytes, DWORD n) {
    auto* self = static_cast<FakeChannel*>(c->handle);
    if (self->writesLeft == 0) return 0;
    if (self->writesLeft > 0) --self->writesLeft;
    self->out.insert(self->out.end(), bytes, bytes + n);
    return 1;
  }
};

// A bitmap surface of rows given top down (each padded with 0xEE to the stride), laid
// out top-down or bottom-up in memory as the engine lays out such bitmaps.
struct TestSurface {
  Bytes mem;
  SURFOBJ so{};
  TestSurface(ULONG format, LONG cx, std::vector<Bytes> rows, ULONG stride, bool topDown) {
    LONG cy = static_cast<LONG>(rows.size());
    mem.assign(static_cast<size_t>(stride) * cy, 0xEE);
    for (LONG y = 0; y < cy; ++y) {
      LONG memRow = topDown ? y : cy - 1 - y;
      std::memcpy(&mem[static_cast<size_t>(memRow) * stride], rows[y].data(), rows[y].size());
    }
    so.sizlBitmap = {cx, cy};
    so.cjBits = static_cast<ULONG>(mem.size());
    so.pvBits = mem.data();
    so.pvScan0 = topDown ? mem.data() : mem.data() + static_cast<size_t>(cy - 1) * stride;
    so.lDelta = topDown ? static_cast<LONG>(stride) : -static_cast<LONG>(stride);
    so.iBitmapFormat = format;
    so.iType = STYPE_BITMAP;
    so.fjBitmap = topDown ? BMF_TOPDOWN : 0;
  }
  // A run-length surface: the encoded bytes, with a row step that need not cover them.
  TestSurface(ULONG format, LONG cx, LONG cy, Bytes encoded, LONG lDelta) : mem(std::move(encoded)) {
    so.sizlBitmap = {cx, cy};
    so.cjBits = static_cast<ULONG>(mem.size());
    so.pvBits = so.pvScan0 = mem.data();
    so.lDelta = lDelta;
    so.iBitmapFormat = format;
    so.fjBitmap = BMF_TOPDOWN;
  }
};

// A translation as plain fields (no engine services needed).
XLATEOBJ Xlate(FLONG fl, USHORT src, std::vector<ULONG>* table = nullptr) {
  XLATEOBJ x{};
  x.flXlate = fl;
  x.iSrcType = src;
  x.iDstType = PAL_BGR;
  if (table) {
    x.cEntries = static_cast<ULONG>(table->size());
    x.pulXlate = table->data();
  }
  return x;
}

struct EngXlate {
  XLATEOBJ* p;
  explicit EngXlate(const KL_XLATE_SPEC& s) : p(KLEngCreateXlate(&s)) {}
  ~EngXlate() { KLEngDeleteXlate(p); }
};

Bytes StreamColorTable(SURFOBJ* so, XLATEOBJ* x) {
  FakeChannel c;
  EXPECT_TRUE(TransColorTable(&c.ch, FakeChannel::Write, so, x));
  Bytes mem(static_cast<size_t>(BitmapObj_ColorTableSize(so, x)) + 1, 0xAB);
  EXPECT_TRUE(TransColorTable(mem.data(), static_cast<ULONG>(mem.size()), so, x));
  EXPECT_EQ(mem.back(), 0xAB);  // nothing past the part
  mem.pop_back();
  EXPECT_EQ(mem, c.out) << "memory and streaming forms differ";
  return c.out;
}
Bytes StreamGrayTable(const BitmapObj& h, XLATEOBJ* x) {
  FakeChannel c;
  EXPECT_TRUE(TransGrayTable(&c.ch, FakeChannel::Write, &h, x));
  Bytes mem(h.lColorTableSize > 0 ? h.lColorTableSize : 0);
  EXPECT_TRUE(TransGrayTable(mem.data(), static_cast<ULONG>(mem.size()), &h, x));
  EXPECT_EQ(mem, c.out) << "memory and streaming forms differ";
  return c.out;
}
Bytes StreamBits(SURFOBJ* so, XLATEOBJ* x) {
  FakeChannel c;
  EXPECT_TRUE(TransBits(&c.ch, FakeChannel::Write, so, x));
  Bytes mem(so->cjBits + 1, 0xAB);
  EXPECT_TRUE(TransBits(mem.data(), static_cast<ULONG>(mem.size()), so, x));
  EXPECT_EQ(mem.back(), 0xAB);
  mem.pop_back();
  EXPECT_EQ(mem, c.out) << "memory and streaming forms differ";
  return c.out;
}

std::unique_ptr<PDEV> MakePdev(ULONG driverMode) {
  auto p = std::make_unique<PDEV>();
  p->dwMagic = KLPDEV_MAGIC;
  p->dwDriverMode = driverMode;
  return p;
}

// ---------------------------------------------------------------------------
// Solid colours

TEST(RecordColour, EngineColoursOnBothDevices) {
  auto mono = MakePdev(KLDRVMODE_JOURNAL), colour = MakePdev(KLDRVMODE_JOURNAL | KLDRVMODE_COLOR);
  struct Case {
    ULONG engine, onColour, onMono;
  } cases[] = {
      {0x000000FFu, 0x00FF0000u, 0x1B1B1Bu},       // blue: (14 x 255) >> 7 = 27
      {0x00FF0000u, 0x000000FFu, kRedGrey * 0x010101u},
      {0x0000FF00u, 0x0000FF00u, kGreenGrey * 0x010101u},
      {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu},
      {0x00FEFEFEu, 0x00FEFEFEu, 0x00FEFEFEu},     // a grey stays itself
      {0x00123456u, 0x00563412u, ((38 * 0x12 + 76 * 0x34 + 14 * 0x56) >> 7) * 0x010101u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JnlRecordColor(colour.get(), c.engine), c.onColour) << std::hex << c.engine;
    EXPECT_EQ(JnlRecordColor(mono.get(), c.engine), c.onMono) << std::hex << c.engine;
  }
  EXPECT_EQ(BrushObj_TransColor(mono.get(), 0x00FF0000u), 0x1B1B1Bu);  // record colour: B = 255
  // Black and white: only exact white stays white.
  EXPECT_EQ(JnlBlackWhiteColor(0x00FEFEFEu), 0u);
  EXPECT_EQ(JnlBlackWhiteColor(0x00FFFFFFu), 0x00FFFFFFu);
  EXPECT_EQ(JnlBlackWhiteColor(0x000000FFu), 0u);
}

// ---------------------------------------------------------------------------
// Headers

struct HeaderCase {
  const char* name;
  ULONG format;
  FLONG fl;
  USHORT src;
  ULONG entries;  // table entries (0: no table)
  WORD bpp, compression;
  LONG tableBytes;
  bool makeable;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class BitmapHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BitmapHeader, FieldsAndFullSize) {
  const HeaderCase& c = GetParam();
  std::vector<ULONG> table(c.entries, 0x00808080u);
  XLATEOBJ x = Xlate(c.fl, c.src, c.entries ? &table : nullptr);
  // Bottom-up, 5 x 3, a stride of 20: the header takes |lDelta| and cjBits.
  TestSurface s(c.format, 5, {Bytes(20, 1), Bytes(20, 2), Bytes(20, 3)}, 20, false);
  BitmapObj h;
  std::memset(&h, 0x5A, sizeof h);
  ASSERT_EQ(BitmapObj_FillFix(&s.so, &x, &h), 32u);
  EXPECT_EQ(h.lId, 0);
  EXPECT_EQ(h.lWidth, 5);
  EXPECT_EQ(h.lHeight, 3);
  EXPECT_EQ(h.lRowBytes, 20);
  EXPECT_EQ(h.lReserved, 0);
  EXPECT_EQ(h.lImageSize, 60);
  EXPECT_EQ(h.wBitsPerPixel, c.bpp);
  EXPECT_EQ(h.wCompression, c.compression);
  EXPECT_EQ(h.lColorTableSize, c.tableBytes);
  EXPECT_EQ(BitmapObj_GetFullSize(&s.so, &x), c.makeable ? 32 + c.tableBytes + 60 : 0);
  if (c.makeable) {
    EXPECT_EQ(static_cast<LONG>(StreamColorTable(&s.so, &x).size()), c.tableBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapHeader,
    ::testing::Values(
        HeaderCase{"Bpp1Table", BMF_1BPP, XO_TABLE, PAL_INDEXED, 2, 1, 0, 8, true},
        HeaderCase{"Bpp1Trivial", BMF_1BPP, XO_TRIVIAL, PAL_INDEXED, 0, 1, 0, 8, true},
        HeaderCase{"Bpp1Neither", BMF_1BPP, 0, PAL_INDEXED, 0, 1, 0, 0, false},
        HeaderCase{"Bpp4Table", BMF_4BPP, XO_TABLE, PAL_INDEXED, 16, 4, 0, 64, true},
        HeaderCase{"Bpp4Trivial", BMF_4BPP, XO_TRIVIAL, PAL_INDEXED, 0, 4, 0, 0, false},
        HeaderCase{"Bpp8Table", BMF_8BPP, XO_TABLE, PAL_BGR, 256, 8, 0, 1024, true},
        HeaderCase{"Bpp8RgbTable", BMF_8BPP, XO_TABLE, PAL_RGB, 3, 8, 0, 12, true},
        HeaderCase{"Bpp16Bitfields", BMF_16BPP, 0, PAL_BITFIELDS, 3, 16, 3, 12, true},
        HeaderCase{"Bpp16Bgr", BMF_16BPP, XO_TRIVIAL, PAL_BGR, 0, 16, 0, 0, true},
        HeaderCase{"Bpp24", BMF_24BPP, XO_TRIVIAL, PAL_RGB, 0, 24, 0, 0, true},
        HeaderCase{"Bpp32Bitfields", BMF_32BPP, 0, PAL_BITFIELDS, 3, 32, 3, 12, true},
        HeaderCase{"Bpp32Bgr", BMF_32BPP, XO_TRIVIAL, PAL_BGR, 0, 32, 0, 0, true},
        HeaderCase{"Rle4Table", BMF_4RLE, XO_TABLE, PAL_INDEXED, 16, 4, 2, 64, true},
        HeaderCase{"Rle8Table", BMF_8RLE, XO_TABLE, PAL_INDEXED, 256, 8, 1, 1024, true},
        HeaderCase{"Rle8NoTable", BMF_8RLE, XO_TRIVIAL, PAL_INDEXED, 0, 8, 1, 0, false},
        HeaderCase{"Jpeg", BMF_JPEG, XO_TRIVIAL, PAL_BGR, 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapHeaderNoXlate, OneBitWithoutTranslationHasNoTable) {
  // The form of a mask object: 1 bit, no colour table.
  TestSurface s(BMF_1BPP, 9, {Bytes(4, 0xF0), Bytes(4, 0x0F)}, 4, true);
  BitmapObj h;
  ASSERT_EQ(BitmapObj_FillFix(&s.so, nullptr, &h), 32u);
  EXPECT_EQ(h.wBitsPerPixel, 1);
  EXPECT_EQ(h.lColorTableSize, 0);
  EXPECT_EQ(BitmapObj_GetFullSize(&s.so, nullptr), 32 + 8);
  // Palette formats need a table.
  s.so.iBitmapFormat = BMF_8BPP;
  EXPECT_EQ(BitmapObj_GetFullSize(&s.so, nullptr), 0);
}

TEST(BitmapHeaderAlloc, CreateAndFillFixFailsCleanly) {
  TestSurface s(BMF_24BPP, 2, {Bytes(8, 0)}, 8, true);
  BitmapObj* h = BitmapObj_CreateAndFillFix(&s.so, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->wBitsPerPixel, 24);
  EXPECT_EQ(h->lImageSize, 8);
  EngFreeMem(h);
  KLTestFailAllocation(1);
  EXPECT_EQ(BitmapObj_CreateAndFillFix(&s.so, nullptr), nullptr);
  KLTestFailAllocation(0);
}

// ---------------------------------------------------------------------------
// Colour tables (colour device)

TEST(ColourTable, EntriesByTranslationKind) {
  TestSurface s(BMF_8BPP, 1, {Bytes(4, 0)}, 4, true);
  // 0x00RRGGBB entries: red, green, blue, white.
  std::vector<ULONG> bgr = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu};
  Bytes asTheyAre = U32s({0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu});
  // Kinds 0, 8 and 1 as they are; so is any other kind, in the size the header counts.
  for (USHORT kind : {USHORT(0), USHORT(PAL_BGR), USHORT(PAL_INDEXED), USHORT(PAL_CMYK)}) {
    XLATEOBJ x = Xlate(XO_TABLE, kind, &bgr);
    EXPECT_EQ(StreamColorTable(&s.so, &x), asTheyAre) << "kind " << kind;
  }
  // An RGB source's entries are 0x00BBGGRR: red and blue exchanged on the way out.
  std::vector<ULONG> rgb = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00FFFFFFu};
  XLATEOBJ x = Xlate(XO_TABLE, PAL_RGB, &rgb);
  EXPECT_EQ(StreamColorTable(&s.so, &x), asTheyAre);
}

TEST(ColourTable, OneBitTrivialMasksAndNothingFor24) {
  TestSurface one(BMF_1BPP, 8, {Bytes(4, 0)}, 4, true);
  XLATEOBJ trivial = Xlate(XO_TRIVIAL, PAL_INDEXED);
  EXPECT_EQ(StreamColorTable(&one.so, &trivial), U32s({0x000000u, 0xFFFFFFu}));

  TestSurface s16(BMF_16BPP, 2, {Bytes(4, 0)}, 4, true);
  std::vector<ULONG> masks = {0x7C00u, 0x03E0u, 0x001Fu};
  XLATEOBJ bf = Xlate(0, PAL_BITFIELDS, &masks);
  EXPECT_EQ(StreamColorTable(&s16.so, &bf), U32s({0x7C00u, 0x03E0u, 0x001Fu}));
  XLATEOBJ bgr = Xlate(XO_TRIVIAL, PAL_BGR);
  EXPECT_TRUE(StreamColorTable(&s16.so, &bgr).empty());

  TestSurface s24(BMF_24BPP, 2, {Bytes(8, 0)}, 8, true);
  EXPECT_TRUE(StreamColorTable(&s24.so, &trivial).empty());
}

TEST(ColourTable, MemoryFormRefusesShortDestination) {
  TestSurface s(BMF_8BPP, 1, {Bytes(4, 0)}, 4, true);
  std::vector<ULONG> t = {1, 2, 3};
  XLATEOBJ x = Xlate(XO_TABLE, PAL_BGR, &t);
  Bytes dest(11, 0x77);
  EXPECT_FALSE(TransColorTable(dest.data(), 11, &s.so, &x));
  EXPECT_EQ(dest, Bytes(11, 0x77));
}

// ---------------------------------------------------------------------------
// Grey tables

BitmapObj Header(WORD bpp, LONG tableBytes) {
  BitmapObj h{};
  h.wBitsPerPixel = bpp;
  h.lColorTableSize = tableBytes;
  return h;
}

TEST(GreyTable, PureColoursGreyAlikeInEveryEntryOrder) {
  const Bytes greys = U32s({kRedGrey * 0x010101u, kGreenGrey * 0x010101u, kBlueGrey * 0x010101u,
                            kWhiteGrey * 0x010101u});
  std::vector<ULONG> bgr = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu};  // 0x00RRGGBB
  std::vector<ULONG> rgb = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00FFFFFFu};  // 0x00BBGGRR
  BitmapObj h = Header(8, 16);
  for (USHORT kind : {USHORT(0), USHORT(PAL_INDEXED), USHORT(PAL_BGR)}) {
    XLATEOBJ x = Xlate(XO_TABLE, kind, &bgr);
    EXPECT_EQ(StreamGrayTable(h, &x), greys) << "kind " << kind;
  }
  XLATEOBJ x = Xlate(XO_TABLE, PAL_RGB, &rgb);
  EXPECT_EQ(StreamGrayTable(h, &x), greys);
}

TEST(GreyTable, RampBlackWhiteAndMasks) {
  Bytes ramp = StreamGrayTable(Header(8, 1024), nullptr);
  ASSERT_EQ(ramp.size(), 1024u);
  for (ULONG i = 0; i < 256; ++i) EXPECT_EQ(Bytes(ramp.begin() + 4 * i, ramp.begin() + 4 * i + 4), U32s({i * 0x010101u}));

  XLATEOBJ trivial = Xlate(XO_TRIVIAL, PAL_INDEXED);
  EXPECT_EQ(StreamGrayTable(Header(1, 8), &trivial), U32s({0u, 0xFFFFFFu}));
  // A 1-bit source with a two-entry table of black and white.
  std::vector<ULONG> bw = {0x000000u, 0xFFFFFFu};
  XLATEOBJ table = Xlate(XO_TABLE, PAL_INDEXED, &bw);
  EXPECT_EQ(StreamGrayTable(Header(1, 8), &table), U32s({0u, 0xFFFFFFu}));
  // A bit-field image sent without a grey copy keeps its masks.
  std::vector<ULONG> masks = {0xF800u, 0x07E0u, 0x001Fu};
  XLATEOBJ bf = Xlate(0, PAL_BITFIELDS, &masks);
  EXPECT_EQ(StreamGrayTable(Header(16, 12), &bf), U32s({0xF800u, 0x07E0u, 0x001Fu}));
  // The header's count rules: entries the table lacks are 0.
  EXPECT_EQ(StreamGrayTable(Header(4, 16), &table), U32s({0u, 0xFFFFFFu, 0u, 0u}));
}

// ---------------------------------------------------------------------------
// Grey copies (monochrome device)

Bytes Row(std::initializer_list<std::initializer_list<BYTE>> pixels, size_t stride) {
  Bytes r;
  for (auto p : pixels) r.insert(r.end(), p.begin(), p.end());
  r.resize(stride, 0xEE);
  return r;
}

struct GreyCase {
  const char* name;
  ULONG format;
  USHORT src;
  Bytes row;  // red, green, blue, white, black
  Bytes greys;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class GreyCopy : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyCopy, PureColoursAndHeader) {
  const GreyCase& c = GetParam();
  // Two rows, bottom-up: the copy comes out top down (row 0 as given, row 1 all zero).
  Bytes zero(c.row.size(), 0);
  TestSurface s(c.format, 5, {c.row, zero}, static_cast<ULONG>(c.row.size()), false);
  std::vector<ULONG> masks = {0xF800u, 0x07E0u, 0x001Fu};
  XLATEOBJ x = Xlate(c.src == PAL_BITFIELDS ? 0 : XO_TRIVIAL, c.src, c.src == PAL_BITFIELDS ? &masks : nullptr);
  BitmapObj h;
  BitmapObj_FillFix(&s.so, &x, &h);
  WORD compression = h.wCompression;
  BYTE* g = ConvertColorImageToGrayScale(&s.so, &h, &x);
  ASSERT_NE(g, nullptr);
  Bytes got(g, g + 16);
  EngFreeMem(g);
  Bytes want = c.greys;
  want.resize(8, 0);
  want.resize(16, 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(h.wBitsPerPixel, 8);
  EXPECT_EQ(h.lColorTableSize, 1024);
  EXPECT_EQ(h.lRowBytes, 8);  // width 5 rounded up to 4
  EXPECT_EQ(h.lImageSize, 16);
  EXPECT_EQ(h.wCompression, compression);
}

const Bytes kGreys = {kRedGrey, kGreenGrey, kBlueGrey, kWhiteGrey, 0};

INSTANTIATE_TEST_SUITE_P(
    Formats, GreyCopy,
    ::testing::Values(
        // Blue, green, red in memory: red is byte 2.
        GreyCase{"Bgr24", BMF_24BPP, PAL_BGR,
                 Row({{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}}, 16), kGreys},
        GreyCase{"Bitfields24", BMF_24BPP, PAL_BITFIELDS,
                 Row({{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}}, 16), kGreys},
        // An RGB source holds red first.
        GreyCase{"Rgb24", BMF_24BPP, PAL_RGB,
                 Row({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}}, 16), kGreys},
        GreyCase{"Bgr32", BMF_32BPP, PAL_BGR,
                 Row({{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}}, 20),
                 kGreys},
        GreyCase{"Rgb32", BMF_32BPP, PAL_RGB,
                 Row({{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}}, 20),
                 kGreys},
        // 5-6-5 (the translation does not map 0x7FFF to 255): red 0xF800 gives R8 = 248,
        // grey (248 x 38) >> 7 = 73; green 0x07E0 G8 = 252, (504 x 38) >> 7 = 149; blue
        // 31 x 112 >> 7 = 27; white (752 x 38 + 3472) >> 7 = 250.
        GreyCase{"Rgb565", BMF_16BPP, PAL_BITFIELDS,
                 Row({{0x00, 0xF8}, {0xE0, 0x07}, {0x1F, 0x00}, {0xFF, 0xFF}, {0, 0}}, 12),
                 {73, 149, 27, 250, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GreyCopyRule, RedGreysAsTheColourConversionGreysIt) {
  auto mono = MakePdev(KLDRVMODE_JOURNAL);
  BYTE red = static_cast<BYTE>(JnlRecordColor(mono.get(), 0x00FF0000u) & 0xFF);
  ASSERT_EQ(red, kRedGrey);
  const BYTE bgr[3] = {0, 0, 255}, rgb[3] = {255, 0, 0};
  XLATEOBJ xb = Xlate(XO_TRIVIAL, PAL_BGR), xr = Xlate(XO_TRIVIAL, PAL_RGB);
  BYTE g = 0;
  ASSERT_TRUE(TransOneUnitsColor(24, 1, bgr, &g, &xb));
  EXPECT_EQ(g, red);
  ASSERT_TRUE(TransOneUnitsColor(24, 1, rgb, &g, &xr));
  EXPECT_EQ(g, red);
  ASSERT_TRUE(TransOneUnitsColor(24, 1, bgr, &g, nullptr));
  EXPECT_EQ(g, red);
  EXPECT_FALSE(TransOneUnitsColor(8, 1, bgr, &g, nullptr));
}

TEST(GreyCopyRule, OtherFormatsAndShortMemoryLeaveTheHeader) {
  TestSurface s8(BMF_8BPP, 4, {Bytes(4, 1)}, 4, true);
  BitmapObj h;
  BitmapObj_FillFix(&s8.so, nullptr, &h);
  BitmapObj before = h;
  EXPECT_EQ(ConvertColorImageToGrayScale(&s8.so, &h, nullptr), nullptr);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);

  TestSurface s24(BMF_24BPP, 5, {Bytes(16, 1)}, 16, true);
  BitmapObj_FillFix(&s24.so, nullptr, &h);
  before = h;
  KLTestFailAllocation(1);
  EXPECT_EQ(ConvertColorImageToGrayScale(&s24.so, &h, nullptr), nullptr);
  KLTestFailAllocation(0);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  // A row step shorter than a row of pixels is no image to read.
  s24.so.lDelta = 12;
  EXPECT_EQ(ConvertColorImageToGrayScale(&s24.so, &h, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Image rows

TEST(ImageRows, BottomUpSourcesComeOutTopDown) {
  Bytes r0 = {1, 2, 3, 4}, r1 = {5, 6, 7, 8}, r2 = {9, 10, 11, 12};
  for (ULONG format : {ULONG(BMF_1BPP), ULONG(BMF_8BPP), ULONG(BMF_16BPP)}) {
    TestSurface up(format, 2, {r0, r1, r2}, 4, false), down(format, 2, {r0, r1, r2}, 4, true);
    EXPECT_EQ(StreamBits(&up.so, nullptr), Cat({r0, r1, r2})) << "format " << format;
    EXPECT_EQ(StreamBits(&down.so, nullptr), Cat({r0, r1, r2})) << "format " << format;
  }
}

TEST(ImageRows, BottomUpMaskRowsMatchTheirSource) {
  // A source and its mask, both bottom-up: the mask object's rows must come out in the
  // same order as the source's, top row first.
  Bytes top = {0x80, 0, 0, 0}, bottom = {0x01, 0, 0, 0};
  TestSurface src(BMF_8BPP, 4, {Bytes{1, 1, 1, 1}, Bytes{2, 2, 2, 2}}, 4, false);
  TestSurface mask(BMF_1BPP, 4, {top, bottom}, 4, false);
  BitmapObj h;
  ASSERT_EQ(BitmapObj_FillMask(&mask.so, &h), 32u);
  EXPECT_EQ(h.wBitsPerPixel, 1);
  EXPECT_EQ(h.lColorTableSize, 0);
  EXPECT_EQ(h.lImageSize, 8);
  EXPECT_EQ(StreamBits(&src.so, nullptr), Cat({Bytes{1, 1, 1, 1}, Bytes{2, 2, 2, 2}}));
  FakeChannel c;
  ASSERT_TRUE(TransMaskBits(&c.ch, FakeChannel::Write, &mask.so));
  EXPECT_EQ(c.out, Cat({top, bottom}));
}

TEST(ImageRows, RgbPixelsTurnedToBlueGreenRedWithPadding) {
  // Width 3 with a row step of 12: three pixels reversed, then 3 padding bytes as they are.
  XLATEOBJ rgb = Xlate(XO_TRIVIAL, PAL_RGB), bgr = Xlate(XO_TRIVIAL, PAL_BGR);
  Bytes row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA1, 0xA2, 0xA3};
  TestSurface s(BMF_24BPP, 3, {row}, 12, false);
  BitmapObj h;
  BitmapObj_FillFix(&s.so, &rgb, &h);
  EXPECT_EQ(h.lRowBytes, 12);
  EXPECT_EQ(StreamBits(&s.so, &rgb), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(StreamBits(&s.so, &bgr), row);

  Bytes row32 = {1, 2, 3, 4, 5, 6, 7, 8};
  TestSurface s32(BMF_32BPP, 2, {row32}, 8, true);
  EXPECT_EQ(StreamBits(&s32.so, &rgb), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(StreamBits(&s32.so, &bgr), row32);
}

TEST(ImageRows, WideRgbRowsAcrossTheChunkBuffer) {
  const LONG width = 1001;  // 3003 bytes: several chunks and a last partial one
  const ULONG stride = 3004;
  Bytes row(stride);
  for (ULONG i = 0; i < stride; ++i) row[i] = static_cast<BYTE>(i * 7 + 3);
  TestSurface s(BMF_24BPP, width, {row, row}, stride, false);
  Bytes want = row;
  for (LONG p = 0; p < width; ++p) std::swap(want[3 * p], want[3 * p + 2]);
  XLATEOBJ rgb = Xlate(XO_TRIVIAL, PAL_RGB);
  EXPECT_EQ(StreamBits(&s.so, &rgb), Cat({want, want}));
}

TEST(ImageRows, RunLengthSourcesWriteExactlyTheirBytes) {
  // 8-bit runs: 3 x 0x05, end of line, 2 x 0x07, end of bitmap; 11 bytes, while the
  // surface's row step times its height says 12 (or 4).
  Bytes rle8 = {3, 5, 0, 0, 2, 7, 0, 0, 0, 1, 0};
  for (LONG delta : {4, 1, 8}) {
    TestSurface s(BMF_8RLE, 3, 3, rle8, delta);
    std::vector<ULONG> t(256, 0);
    XLATEOBJ x = Xlate(XO_TABLE, PAL_INDEXED, &t);
    EXPECT_EQ(BitmapObj_GetFullSize(&s.so, &x), 32 + 1024 + 11);
    EXPECT_EQ(StreamBits(&s.so, &x), rle8) << "row step " << delta;
  }
  Bytes rle4 = {4, 0x12, 0, 1, 0};
  TestSurface s4(BMF_4RLE, 4, 1, rle4, 4);
  EXPECT_EQ(StreamBits(&s4.so, nullptr), rle4);
}

TEST(ImageRows, FailedWriteAndShortDestination) {
  TestSurface s(BMF_8BPP, 4, {Bytes(4, 1), Bytes(4, 2)}, 4, true);
  FakeChannel c;
  c.writesLeft = 1;
  EXPECT_FALSE(TransBits(&c.ch, FakeChannel::Write, &s.so, nullptr));
  EXPECT_EQ(c.out, Bytes(4, 1));  // stopped at the failed write
  Bytes dest(7, 0x77);
  EXPECT_FALSE(TransBits(dest.data(), 7, &s.so, nullptr));
  EXPECT_EQ(dest, Bytes(7, 0x77));
}

// Every object streamed part by part is exactly the size BitmapObj_GetFullSize gave,
// so the walk of the journal can step over it.
TEST(WholeObject, PartsAddUpToTheFullSize) {
  std::vector<ULONG> t16(16, 0x00102030u), t256(256, 0x00405060u), masks = {0xF800u, 0x07E0u, 0x001Fu};
  struct Obj {
    ULONG format;
    XLATEOBJ x;
    bool mono;
  };
  Obj objs[] = {
      {BMF_1BPP, Xlate(XO_TRIVIAL, PAL_INDEXED), false}, {BMF_1BPP, Xlate(XO_TRIVIAL, PAL_INDEXED), true},
      {BMF_4BPP, Xlate(XO_TABLE, PAL_INDEXED, &t16), false}, {BMF_8BPP, Xlate(XO_TABLE, PAL_RGB, &t256), true},
      {BMF_16BPP, Xlate(0, PAL_BITFIELDS, &masks), false},   {BMF_16BPP, Xlate(0, PAL_BITFIELDS, &masks), true},
      {BMF_24BPP, Xlate(XO_TRIVIAL, PAL_RGB), false},        {BMF_24BPP, Xlate(XO_TRIVIAL, PAL_BGR), true},
      {BMF_32BPP, Xlate(0, PAL_BITFIELDS, &masks), true},    {BMF_4RLE, Xlate(XO_TABLE, PAL_INDEXED, &t16), false},
      {BMF_8RLE, Xlate(XO_TABLE, PAL_INDEXED, &t256), true},
  };
  for (Obj& o : objs) {
    SCOPED_TRACE(::testing::Message() << "format " << o.format << (o.mono ? " mono" : " colour"));
    std::unique_ptr<TestSurface> s;
    if (o.format == BMF_4RLE || o.format == BMF_8RLE)
      s = std::make_unique<TestSurface>(o.format, 7, 3, Bytes{2, 1, 0, 0, 2, 1, 0, 1, 0}, 4);
    else
      s = std::make_unique<TestSurface>(o.format, 7, std::vector<Bytes>{Bytes(28, 9), Bytes(28, 8), Bytes(28, 7)}, 28,
                                        false);
    LONG full = BitmapObj_GetFullSize(&s->so, &o.x);
    ASSERT_GT(full, 0);
    FakeChannel c;
    BitmapObj h;
    ASSERT_EQ(BitmapObj_FillFix(&s->so, &o.x, &h), 32u);
    BYTE* grey = o.mono ? ConvertColorImageToGrayScale(&s->so, &h, &o.x) : nullptr;
    c.out.assign(reinterpret_cast<BYTE*>(&h), reinterpret_cast<BYTE*>(&h) + 32);
    if (grey) {
      ASSERT_TRUE(TransGrayTable(&c.ch, FakeChannel::Write, &h, nullptr));
      c.out.insert(c.out.end(), grey, grey + h.lImageSize);
      EngFreeMem(grey);
    } else {
      ASSERT_TRUE(o.mono ? TransGrayTable(&c.ch, FakeChannel::Write, &h, &o.x)
                         : TransColorTable(&c.ch, FakeChannel::Write, &s->so, &o.x));
      ASSERT_TRUE(TransBits(&c.ch, FakeChannel::Write, &s->so, &o.x));
      EXPECT_EQ(static_cast<LONG>(c.out.size()), full);
    }
    EXPECT_EQ(static_cast<LONG>(c.out.size()), 32 + h.lColorTableSize + h.lImageSize);
  }
}

// ---------------------------------------------------------------------------
// Translations that need the engine: the vector of an indexed source, the masks of a
// bit-field palette, and the 5-5-5 test of 16-bit sources.

TEST(EngineXlate, IndexedSourceWithoutTableUsesTheEngineVector) {
  const ULONG pal[3] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u};  // 0x00BBGGRR: red, green, blue
  KL_XLATE_SPEC spec{};
  spec.flXlate = XO_TABLE;
  spec.iSrcType = PAL_INDEXED;
  spec.iDstType = PAL_BGR;
  spec.cEntries = 3;
  spec.cSrcPal = 3;
  spec.pulSrcPal = pal;
  EngXlate x(spec);
  ASSERT_NE(x.p, nullptr);
  ASSERT_EQ(x.p->pulXlate, nullptr);
  TestSurface s(BMF_8BPP, 3, {Bytes{0, 1, 2, 0}}, 4, true);
  EXPECT_EQ(BitmapObj_GetFullSize(&s.so, x.p), 32 + 12 + 4);
  const ULONG* v = XLATEOBJ_piVector(x.p);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(StreamColorTable(&s.so, x.p), U32s({v[0], v[1], v[2]}));
  BitmapObj h;
  BitmapObj_FillFix(&s.so, x.p, &h);
  Bytes grey = StreamGrayTable(h, x.p);
  ASSERT_EQ(grey.size(), 12u);
  EXPECT_EQ(grey, U32s({kRedGrey * 0x010101u, kGreenGrey * 0x010101u, kBlueGrey * 0x010101u}));
}

TEST(EngineXlate, BitfieldMasksFromTheSourcePalette) {
  const ULONG masks[3] = {0xFF0000u, 0x00FF00u, 0x0000FFu};
  KL_XLATE_SPEC spec{};
  spec.iSrcType = PAL_BITFIELDS;
  spec.iDstType = PAL_BGR;
  spec.cSrcPal = 3;
  spec.pulSrcPal = masks;
  EngXlate x(spec);
  ASSERT_NE(x.p, nullptr);
  TestSurface s(BMF_32BPP, 1, {Bytes(4, 0)}, 4, true);
  EXPECT_EQ(StreamColorTable(&s.so, x.p), U32s({0xFF0000u, 0x00FF00u, 0x0000FFu}));
}

TEST(EngineXlate, SixteenBitsAs555WhenTheTranslationMaps7FFFTo255) {
  // A table translation whose entry 0x7FFF is 255.
  std::vector<ULONG> table(0x8000, 0);
  table[0x7FFF] = 255;
  KL_XLATE_SPEC spec{};
  spec.flXlate = XO_TABLE;
  spec.iSrcType = PAL_BITFIELDS;
  spec.iDstType = PAL_BGR;
  spec.cEntries = static_cast<ULONG>(table.size());
  spec.pulXlate = table.data();
  const ULONG masks[3] = {0x7C00u, 0x03E0u, 0x001Fu};
  spec.cSrcPal = 3;
  spec.pulSrcPal = masks;
  EngXlate x(spec);
  ASSERT_NE(x.p, nullptr);
  ASSERT_EQ(XLATEOBJ_iXlate(x.p, 0x7FFF), 255u);
  // Red 0x7C00: R8 = 248, grey 73; green 0x03E0: G8 = 248, (496 x 38) >> 7 = 147;
  // blue 27; white 0x7FFF: (744 x 38 + 3472) >> 7 = 248.
  const BYTE px[8] = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F};
  BYTE g[4] = {};
  ASSERT_TRUE(TransOneUnitsColor(16, 4, px, g, x.p));
  EXPECT_EQ(Bytes(g, g + 4), (Bytes{73, 147, 27, 248}));
  ASSERT_TRUE(TransOneUnitsColor(16, 4, px, g, nullptr));  // no translation: 5-6-5
  // As 5-6-5: 0x7C00 R8 120, G8 128: (376 x 38) >> 7 = 111; 0x03E0 G8 124: 73; 0x7FFF
  // R8 120, G8 252: (624 x 38 + 3472) >> 7 = 212.
  EXPECT_EQ(Bytes(g, g + 4), (Bytes{111, 73, 27, 212}));
}

}  // namespace
