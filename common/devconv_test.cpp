// Tests of devmode conversion and merging: versions, private sizes, ConvertDevmode,
// KLMergeDevmode and the 1.00 layout, with sources in exact-size heap blocks.
#include "devconv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devmode_test.h"
#include "klstr.h"

namespace {

using kltest::HeapBytes;

// A devmode of the given sizes and versions in an exact-size block: the public
// part from the sample default (cut or zero-padded), then private bytes 1, 2, 3, ...
struct SourceDevmode {
  HeapBytes block;
  SourceDevmode(const PrivateDevmode& base, WORD size, WORD extra, WORD driverVersion)
      : block(static_cast<size_t>(size) + extra) {
    std::memcpy(block.p, &base, size < KLDM_PUBLIC_SIZE ? size : KLDM_PUBLIC_SIZE);
    DEVMODEW* dm = block.as<DEVMODEW>();
    dm->dmSize = size;
    dm->dmDriverExtra = extra;
    dm->dmDriverVersion = driverVersion;
    for (WORD i = 0; i < extra; i++) block.p[size + i] = static_cast<BYTE>(i + 1);
  }
  DEVMODEW* dm() { return block.as<DEVMODEW>(); }
};

TEST(CheckDevmodeVersion, FollowsTheSizeOfThePublicPart) {
  struct Case {
    WORD size, spec, expected;
  } cases[] = {{188, 0x999, 0x320}, {212, 0x999, 0x400}, {220, 0x999, 0x401}, {156, 0x300, 0x300}, {224, 0, 0}};
  for (const Case& c : cases) {
    DEVMODEW dm = {};
    dm.dmSize = c.size;
    dm.dmSpecVersion = c.spec;
    EXPECT_EQ(CheckDevmodeVersion(&dm), c.expected) << c.size;
  }
  EXPECT_EQ(CheckDevmodeVersion(nullptr), 0);
}

// The known private sizes as ranges of dmDriverExtra, written out independently of
// the code's table.
WORD ExpectedPrivateSize(DWORD extra) {
  struct Range {
    DWORD lo, hi;
    WORD size;
  } ranges[] = {{466, 0xFFFF, 466}, {454, 465, 454}, {424, 453, 424}, {138, 423, 138}, {64, 137, 64},
                {54, 63, 54},       {52, 53, 52},    {50, 51, 50},    {28, 49, 28},    {6, 27, 6},
                {0, 5, 0}};
  for (const Range& r : ranges)
    if (extra >= r.lo && extra <= r.hi) return r.size;
  return 0xFFFF;
}

TEST(GetValidPrivateSize, EveryDriverExtraRoundsDownToAKnownSize) {
  DEVMODEW dm = {};
  for (DWORD extra = 0; extra <= 0xFFFF; extra++) {
    dm.dmDriverExtra = static_cast<WORD>(extra);
    ASSERT_EQ(GetValidPrivateSize(&dm), ExpectedPrivateSize(extra)) << extra;
  }
  EXPECT_EQ(GetValidPrivateSize(nullptr), 0);
}

// The rounding of the unit conversion, checked for every input against the
// definition of rounding half up (no shared formula): r is right when
// 2 x exact lies in [2r - 1, 2r + 1) in units of the divisor.
TEST(Convertmminch, EveryValueRoundsToTheNearestUnitHalfUp) {
  for (DWORD v = 0; v <= 0xFFFF; v++) {
    long long inch = Convertmminch(static_cast<WORD>(v), 1);  // 0.1 mm -> 0.01 inch: v x 100 / 254
    ASSERT_TRUE(2LL * v * 100 >= (2 * inch - 1) * 254 && 2LL * v * 100 < (2 * inch + 1) * 254) << v;
    long long mm = Convertmminch(static_cast<WORD>(v), 0);  // 0.01 inch -> 0.1 mm: v x 254 / 100
    ASSERT_TRUE(2LL * v * 254 >= (2 * mm - 1) * 100 && 2LL * v * 254 < (2 * mm + 1) * 100) << v;
  }
}

class DevconvTest : public kltest::SampleModelTest {};

TEST_F(DevconvTest, ConvertIntoAShortCallerDevmodeCopiesItsPublicPartOnly) {
  HeapBytes out(188);
  DEVMODEW* dst = out.as<DEVMODEW>();
  dst->dmSize = 188;
  dst->dmDriverExtra = 0;
  dst->dmDriverVersion = 0x0AB;
  EXPECT_EQ(ConvertDevmode(KLPublicPart(&def_), dst), 188);
  EXPECT_EQ(dst->dmSpecVersion, 0x320);
  EXPECT_EQ(dst->dmSize, 188);
  EXPECT_EQ(dst->dmDriverExtra, 0);
  EXPECT_EQ(dst->dmDriverVersion, 0x0AB);
  EXPECT_EQ(dst->dmPaperSize, def_.dm.dmPaperSize);
  EXPECT_EQ(std::memcmp(dst->dmDeviceName, def_.dm.dmDeviceName, sizeof dst->dmDeviceName), 0);
}

TEST_F(DevconvTest, ConvertCopiesTheSmallerPrivatePartToWhereEachSideKeepsIt) {
  // Source: 212-byte public part, 138 private bytes; destination: a whole PrivateDevmode.
  SourceDevmode src(def_, 212, 138, 0x110);
  PrivateDevmode dst = def_;
  EXPECT_EQ(ConvertDevmode(src.dm(), KLPublicPart(&dst)), 212 + 138);
  EXPECT_EQ(dst.dm.dmSize, 220);
  EXPECT_EQ(dst.dm.dmSpecVersion, 0x401);
  const BYTE* priv = reinterpret_cast<const BYTE*>(&dst.priv);
  for (int i = 0; i < 138; i++) ASSERT_EQ(priv[i], i + 1) << i;
  EXPECT_EQ(std::memcmp(priv + 138, reinterpret_cast<const BYTE*>(&def_.priv) + 138, 466 - 138), 0);

  // Back into a caller devmode with more private room than the source has.
  SourceDevmode back(def_, 220, 500, 0x110);
  EXPECT_EQ(ConvertDevmode(KLPublicPart(&def_), back.dm()), 220 + 466);
  EXPECT_EQ(std::memcmp(back.block.p + 220, &def_.priv, 466), 0);
  EXPECT_EQ(back.block.p[220 + 466], static_cast<BYTE>(467));  // beyond the copy: untouched
}

TEST_F(DevconvTest, ConvertRefusesAnUnknownVersion) {
  PrivateDevmode dst = def_;
  DEVMODEW src = {};
  src.dmSize = 100;  // no size of a known devmode version, and dmSpecVersion 0
  EXPECT_EQ(ConvertDevmode(&src, KLPublicPart(&dst)), -1);
  EXPECT_EQ(ConvertDevmode(KLPublicPart(&dst), nullptr), -1);
  EXPECT_EQ(std::memcmp(&dst, &def_, sizeof dst), 0);
}

// Public fields a caller's devmode of each size contributes (all dmFields bits set).
TEST_F(DevconvTest, MergeTakesOnlyThePublicFieldsTheSourceSizeCovers) {
  struct Case {
    WORD size;
    bool orientation, paperSize, widthLength, copies, source, color, duplex, collate;
  } cases[] = {
      {76, false, false, false, false, false, false, false, false},
      {88, true, true, true, true, false, false, false, false},
      {94, true, true, true, true, true, true, false, false},
      {102, true, true, true, true, true, true, true, true},
      {220, true, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    PrivateDevmode src = {};
    src.dm.dmFields = 0xFFFFFFFF;
    src.dm.dmOrientation = 2;
    src.dm.dmPaperSize = 8;
    src.dm.dmPaperLength = 4200;
    src.dm.dmPaperWidth = 2970;
    src.dm.dmScale = 75;
    src.dm.dmCopies = 5;
    src.dm.dmDefaultSource = 261;
    src.dm.dmPrintQuality = 300;
    src.dm.dmColor = 1;
    src.dm.dmDuplex = 2;
    src.dm.dmCollate = 1;
    SourceDevmode s(src, c.size, 0, 0x110);
    PrivateDevmode t = def_;
    ASSERT_EQ(KLMergeDevmode(&t, s.dm(), 0), 1);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(t.dm.dmOrientation, c.orientation ? 2 : def_.dm.dmOrientation);
    EXPECT_EQ(t.dm.dmPaperSize, c.paperSize ? 8 : def_.dm.dmPaperSize);
    EXPECT_EQ(t.dm.dmPaperWidth, c.widthLength ? 2970 : def_.dm.dmPaperWidth);
    EXPECT_EQ(t.dm.dmPaperLength, c.widthLength ? 4200 : def_.dm.dmPaperLength);
    EXPECT_EQ(t.dm.dmCopies, c.copies ? 5 : def_.dm.dmCopies);
    EXPECT_EQ(t.dm.dmDefaultSource, c.source ? 261 : def_.dm.dmDefaultSource);
    EXPECT_EQ(t.dm.dmColor, c.color ? 1 : def_.dm.dmColor);
    EXPECT_EQ(t.dm.dmDuplex, c.duplex ? 2 : def_.dm.dmDuplex);
    EXPECT_EQ(t.dm.dmCollate, c.collate ? 1 : def_.dm.dmCollate);
    // Never taken: scale, print quality, form name.
    EXPECT_EQ(t.dm.dmScale, def_.dm.dmScale);
    EXPECT_EQ(t.dm.dmPrintQuality, def_.dm.dmPrintQuality);
    EXPECT_EQ(std::memcmp(t.dm.dmFormName, def_.dm.dmFormName, sizeof t.dm.dmFormName), 0);
    EXPECT_EQ(t.dm.dmSize, 220);
    EXPECT_EQ(t.dm.dmDriverExtra, 466);
    EXPECT_EQ(t.dm.dmSpecVersion, 0x401);
    EXPECT_EQ(t.dm.dmDriverVersion, 0x110);
  }
}

TEST_F(DevconvTest, MergeCopiesThePrivatePartUpToTheLargestKnownSize) {
  struct Case {
    WORD extra, copied;
  } cases[] = {{470, 466}, {466, 466}, {300, 138}, {5, 0}};
  for (const Case& c : cases) {
    SourceDevmode s(def_, 220, c.extra, 0x110);
    PrivateDevmode t = def_;
    ASSERT_EQ(KLMergeDevmode(&t, s.dm(), 0), 1);
    const BYTE* priv = reinterpret_cast<const BYTE*>(&t.priv);
    for (int i = 0; i < c.copied; i++) ASSERT_EQ(priv[i], static_cast<BYTE>(i + 1)) << c.extra << " " << i;
    EXPECT_EQ(std::memcmp(priv + c.copied, reinterpret_cast<const BYTE*>(&def_.priv) + c.copied, 466 - c.copied), 0)
        << c.extra;
  }
}

// A caller that gives its paper by number, without a form name: the target's form
// name stops naming the paper, so that the validation takes the caller's number.
TEST_F(DevconvTest, MergeOfAPaperNumberDropsTheTargetsFormName) {
  struct Case {
    DWORD fields;
    bool nameStays;
  } cases[] = {{DM_PAPERSIZE, false}, {DM_PAPERSIZE | DM_FORMNAME, true}, {DM_COPIES, true}};
  for (const Case& c : cases) {
    SourceDevmode s(def_, 220, 0, 0x110);
    s.dm()->dmFields = c.fields;
    s.dm()->dmPaperSize = DMPAPER_A3;
    PrivateDevmode t = def_;
    ASSERT_TRUE(t.dm.dmFields & DM_FORMNAME);
    ASSERT_EQ(KLMergeDevmode(&t, s.dm(), 1), 1);
    EXPECT_EQ((t.dm.dmFields & DM_FORMNAME) != 0, c.nameStays) << c.fields;
  }
}

TEST_F(DevconvTest, PublicOnlyMergeLeavesThePrivatePartForEveryDriverVersion) {
  for (WORD version : {0x110, 0x100, 0x0F0}) {
    SourceDevmode s(def_, 220, version == 0x100 ? 454 : 466, version);
    s.dm()->dmCopies = 7;
    PrivateDevmode t = def_;
    ASSERT_EQ(KLMergeDevmode(&t, s.dm(), 1), 1);
    EXPECT_EQ(t.dm.dmCopies, 7) << version;
    EXPECT_EQ(std::memcmp(&t.priv, &def_.priv, sizeof t.priv), 0) << version;
    EXPECT_EQ(t.dm.dmDriverVersion, 0x110);
  }
}

TEST_F(DevconvTest, MergeOfAnOlderVersionChangesOnlySizesAndVersions) {
  SourceDevmode s(def_, 188, 28, 0x0F0);
  s.dm()->dmCopies = 9;
  PrivateDevmode t = def_;
  t.dm.dmSize = 0;
  t.dm.dmDriverExtra = 0;
  t.dm.dmSpecVersion = 0;
  t.dm.dmDriverVersion = 0;
  ASSERT_EQ(KLMergeDevmode(&t, s.dm(), 0), 1);
  PrivateDevmode expected = def_;
  EXPECT_EQ(std::memcmp(&t, &expected, sizeof t), 0);
  EXPECT_EQ(KLMergeDevmode(nullptr, s.dm(), 0), 0);
  EXPECT_EQ(KLMergeDevmode(&t, nullptr, 0), 0);
}

// A 1.00 devmode (674 bytes) made from the default: its private part up to 353 as
// it is, the StampMark at 354 and the carried bytes at 640.
HeapBytes Make100(const PrivateDevmode& def, WORD size = 220, WORD extra = 454) {
  HeapBytes b(static_cast<size_t>(size) + extra);
  std::memcpy(b.p, &def, size < 220 ? size : 220);
  DEVMODEW* dm = b.as<DEVMODEW>();
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  dm->dmDriverVersion = 0x100;
  BYTE full[454];
  std::memcpy(full, &def.priv, 134);
  std::memcpy(full + 134, &def.priv.Stamp, 286);
  for (int i = 0; i < 30; i++) full[420 + i] = static_cast<BYTE>(0xC0 + i);
  full[450] = full[451] = full[452] = full[453] = 0xEE;
  std::memcpy(b.p + size, full, extra < 454 ? extra : 454);
  return b;
}

TEST_F(DevconvTest, Version100MovesTheStampAndTheCarriedBytes) {
  PrivateDevmode src = def_;
  src.dm.dmCopies = 3;
  src.priv.wLayout = KLLAYOUT_STAMP;
  src.priv.Stamp.wPosition = 4;
  std::strcpy(src.priv.Stamp.szText, "DRAFT");
  HeapBytes old = Make100(src);
  PrivateDevmode t = def_;
  t.priv.Manual.wEnhanceKind = 2;
  t.priv.Manual.wEnhanceFlags = 7;
  t.priv.wPaperKind = 5;
  t.priv.Carried2[0] = 0x5A;
  ASSERT_EQ(KLMergeDevmode(&t, old.as<DEVMODEW>(), 0), 1);
  EXPECT_EQ(t.dm.dmCopies, 3);
  EXPECT_EQ(t.priv.wLayout, KLLAYOUT_STAMP);
  EXPECT_EQ(std::memcmp(&t.priv.Stamp, &src.priv.Stamp, sizeof t.priv.Stamp), 0);
  for (int i = 0; i < 30; i++) EXPECT_EQ(t.priv.Carried1[i], 0xC0 + i);
  EXPECT_EQ(t.priv.Manual.wEnhanceKind, 0);
  EXPECT_EQ(t.priv.Manual.wEnhanceFlags, 0);
  EXPECT_EQ(t.priv.wPaperKind, 0);
  EXPECT_EQ(t.priv.Carried2[0], 0x5A);  // the bytes new in 1.10 keep the target's values
  EXPECT_EQ(t.dm.dmDriverVersion, 0x110);
  EXPECT_EQ(t.dm.dmDriverExtra, 466);
}

TEST_F(DevconvTest, Version100FromShorterBuffersReadsOnlyWhatTheyHold) {
  // A 1.00 source whose private part stops inside the StampMark, and one with a
  // 188-byte public part: exact-size blocks, so any read past them fails under ASan.
  PrivateDevmode src = def_;
  src.priv.wDestination = 301;
  src.priv.Stamp.wTagId = 77;
  std::strcpy(src.priv.Stamp.szText, "COPY");
  {
    HeapBytes old = Make100(src, 220, 138);
    PrivateDevmode t = def_;
    std::strcpy(t.priv.Stamp.szText, "TARGET");
    ASSERT_EQ(KLMergeDevmode(&t, old.as<DEVMODEW>(), 0), 1);
    EXPECT_EQ(t.priv.wDestination, 301);
    EXPECT_EQ(t.priv.Stamp.wTagId, 77);           // the first 4 bytes of the stamp came
    EXPECT_STREQ(t.priv.Stamp.szText, "TARGET");  // the text did not
  }
  {
    HeapBytes old = Make100(src, 188, 454);
    PrivateDevmode t = def_;
    ASSERT_EQ(KLMergeDevmode(&t, old.as<DEVMODEW>(), 0), 1);
    EXPECT_EQ(t.priv.wDestination, 301);
    EXPECT_STREQ(t.priv.Stamp.szText, "COPY");
    EXPECT_EQ(t.dm.dmSize, 220);
    EXPECT_EQ(std::memcmp(t.dm.dmFormName, def_.dm.dmFormName, sizeof t.dm.dmFormName), 0);
  }
}

}  // namespace
