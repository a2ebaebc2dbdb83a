// Tests of the repair of the device property block against the sample model:
// option units and the sources they bring (bounded by the six the block holds),
// option slots, memory, the total source count, tray entries and the duplex bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devmode_test.h"
#include "setup.h"

namespace {

// The first n ids of a list of the packed block (read through a copy: unaligned).
std::vector<WORD> IdsAt(const KLDeviceProperty& prop, size_t offset, UINT n) {
  std::vector<WORD> ids(n);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes. n is not checked against the length of the list, so the caller must stay within it.
  if (n) std::memcpy(ids.data(), reinterpret_cast<const BYTE*>(&prop) + offset, n * sizeof(WORD));
  return ids;
}
// Reads the fixture's own prop_, so it works only inside ValidateTest tests and not for a separate
// block.
#define IDS(field, n) IdsAt(prop_, offsetof(KLDeviceProperty, field), n)

class ValidateTest : public kltest::SampleModelTest {
 protected:
  void SetUp() override {
    SampleModelTest::SetUp();
    if (HasFatalFailure()) return;
    // The tests start from an empty property block rather than from the one the base fixture
    // prepared.
    prop_ = {};
    std::string path = kltest::DriverFileWin("KLC560RS.DLL");
    // Widens the path one char at a time, which is right only for ASCII paths.
    std::u16string wide(path.begin(), path.end());
    res_ = EngLoadModule(const_cast<LPWSTR>(wide.c_str()));
    ASSERT_NE(res_, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the module may not have been
    // loaded.
    if (res_) EngFreeModule(res_);
    SampleModelTest::TearDown();
  }
  // The count is passed apart from the ids so that a test can claim more units than it lists. The
  // ids are not bounded here: at most three fit.
  void Units(std::initializer_list<WORD> ids, WORD count) {
    prop_.wUnitCount = count;
    UINT i = 0;
    for (WORD id : ids) prop_.wUnitIds[i++] = id;
  }
  HANDLE res_ = nullptr;
};

TEST_F(ValidateTest, OptionUnitsBringTheirSources) {
  struct Case {
    const char* what;
    std::initializer_list<WORD> units;
    WORD count;
    std::vector<WORD> kept;
    std::vector<WORD> sources;
  };
  const Case cases[] = {
      {"one unit", {351}, 1, {351}, {259, 260, 268}},
      {"two units, in the property's order", {352, 351}, 2, {352, 351}, {259, 260, 259, 260, 268}},
      {"an unknown id is dropped", {999, 352}, 2, {352}, {259, 260}},
      {"more units than the model has", {351, 352, 351}, 3, {}, {}},
      {"more than the three the block holds", {351, 352, 351}, 4, {}, {}},
  };
  for (const Case& c : cases) {
    prop_ = {};
    prop_.wOptSourceCount = 6;
    // A stale count and a stale id in the last place show that the old list is wiped, also when
    // the units are rejected. No case brings six sources, so this place must end as 0.
    prop_.wOptSourceIds[5] = 4242;
    Units(c.units, c.count);
    KLValidateOPSList(lp_, &prop_);
    EXPECT_EQ(IDS(wUnitIds, +prop_.wUnitCount), c.kept) << c.what;
    EXPECT_EQ(IDS(wOptSourceIds, prop_.wOptSourceCount), c.sources) << c.what;
    EXPECT_EQ(IDS(wOptSourceIds, 6)[5], c.sources.size() == 6 ? c.sources[5] : 0) << c.what;
  }
}

// Three units of three sources each would bring nine: the list keeps six.
TEST_F(ValidateTest, OptionSourcesStopAtSix) {
  DWORD cb = KLResourceSize(lp_);
  // Layout of the enlarged record: the original, then three sources, then three unit groups. Each
  // group is a header followed by room for three WORDs, which stay zero.
  const DWORD groups = cb + 3 * sizeof(KLSource);
  const DWORD groupSize = sizeof(KLOptionUnitHeader) + 3 * sizeof(WORD);
  std::vector<BYTE> bytes(groups + 3 * groupSize);
  std::memcpy(bytes.data(), lp_, cb);
  for (WORD i = 0; i < 3; i++) {
    KLSource s = {};
    s.sourceId = static_cast<WORD>(500 + i);
    std::memcpy(bytes.data() + cb + i * sizeof s, &s, sizeof s);
    // All three units point to the same three sources at offset cb, so each brings 500, 501 and
    // 502.
    KLOptionUnitHeader h = {static_cast<WORD>(700 + i), 0, 3, static_cast<WORD>(cb)};
    std::memcpy(bytes.data() + groups + i * groupSize, &h, sizeof h);
  }
  // The validation takes its bounds from KLResourceSize, so the assembled bytes must move into a
  // block from KLAllocBlock.
  auto* lp = static_cast<LogPrinter*>(KLAllocBlock(bytes.size()));
  std::memcpy(lp, bytes.data(), bytes.size());
  lp->offOptionUnits = static_cast<WORD>(groups);
  lp->optionUnitCount = 3;
  Units({700, 701, 702}, 3);
  KLValidateOPSList(lp, &prop_);
  // Units 700 and 701 fill the six places. Unit 702 adds no source but still counts as installed.
  // The unary plus makes a copy, because gtest takes references and the packed field may be
  // unaligned.
  EXPECT_EQ(+prop_.wUnitCount, 3u);
  EXPECT_EQ(IDS(wOptSourceIds, prop_.wOptSourceCount), (std::vector<WORD>{500, 501, 502, 500, 501, 502}));
  EXPECT_EQ(+prop_.wSourceCount, 0u) << "nothing past the list was written";
  KLFreeResource(lp);
}

// Twelve standard sources and a source count of 50: the walks stop at the ten
// tray entries the block has (an exact-size copy turns a read past them into a
// sanitizer error).
TEST_F(ValidateTest, TrayWalksStopAtTheTenEntries) {
  DWORD cb = KLResourceSize(lp_);
  const WORD count = 12;
  std::vector<BYTE> bytes(cb + sizeof(KLSourceHeader) + count * sizeof(KLSource));
  std::memcpy(bytes.data(), lp_, cb);
  // The new source header sits right behind the original record, and its entries follow it
  // directly.
  KLSourceHeader h = {count, static_cast<WORD>(cb + sizeof(KLSourceHeader))};
  std::memcpy(bytes.data() + cb, &h, sizeof h);
  for (WORD i = 0; i < count; i++) {
    KLSource s = {};
    s.sourceId = static_cast<WORD>(600 + i);
    std::memcpy(bytes.data() + h.offSourceEntries + i * sizeof s, &s, sizeof s);
  }
  auto* lp = static_cast<LogPrinter*>(KLAllocBlock(bytes.size()));
  std::memcpy(lp, bytes.data(), bytes.size());
  lp->offSources = static_cast<WORD>(cb);

  kltest::HeapBytes exact(sizeof(KLDeviceProperty));
  auto* prop = exact.as<KLDeviceProperty>();
  // The ids 600 to 609 are the first ten standard sources of the enlarged model, so no tray is
  // dropped for an unknown source.
  for (WORD i = 0; i < KLDP_MAX_TRAYS; i++) prop->Trays[i].sSourceId = static_cast<SHORT>(600 + i);
  KLValidateProperty(res_, lp, prop, nullptr, nullptr);
  EXPECT_EQ(+prop->wTrayCount, 10u);
  // The total counts what the model can have, 12 standard sources plus 3 and 2 from its units, so
  // unlike the tray count it is not cut to ten.
  EXPECT_EQ(+prop->wSourceCount, 12u + 3u + 2u);

  PrivateDevmode dm = def_;
  dm.dm.dmDefaultSource = 258;
  // KLChangeSource has to limit the count to ten itself. With no form in any tray, it falls back
  // to dmDefaultSource.
  prop->wSourceCount = 50;
  EXPECT_EQ(KLChangeSource(prop, &dm, 9, lp), 258u) << "no tray holds a form";
  KLFreeResource(lp);
}

TEST_F(ValidateTest, OptionSlots) {
  struct Case {
    const char* what;
    WORD fontCount;
    std::vector<WORD> fonts;
    WORD romCount;
    std::vector<WORD> roms;
    WORD keptFonts;
    std::vector<WORD> fontsAfter;
    WORD keptRoms;
  };
  const Case cases[] = {
      {"one of each", 1, {1201}, 1, {1301}, 1, {1201, 0, 0, 0, 0}, 1},
      {"unknown ids are zeroed, the count follows", 1, {1201, 4444, 1202}, 0, {}, 2, {1201, 0, 1202, 0, 0}, 0},
      {"more than the two slots", 2, {1201, 1202}, 1, {1301}, 0, {0, 0, 0, 0, 0}, 0},
      {"both counts 0 clear the ids", 0, {1201}, 0, {1301}, 0, {0, 0, 0, 0, 0}, 0},
      {"nothing known left", 1, {5555}, 0, {}, 0, {0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    prop_ = {};
    prop_.wFontOptionCount = c.fontCount;
    for (size_t i = 0; i < c.fonts.size(); i++) prop_.wFontOptionIds[i] = c.fonts[i];
    prop_.wRomCount = c.romCount;
    for (size_t i = 0; i < c.roms.size(); i++) prop_.wRomIds[i] = c.roms[i];
    KLValidateOptionSlot(lp_, &prop_);
    EXPECT_EQ(+prop_.wOptionSlots, 2u) << c.what;
    EXPECT_EQ(+prop_.wFontOptionCount, c.keptFonts) << c.what;
    EXPECT_EQ(IDS(wFontOptionIds, 5), c.fontsAfter) << c.what;
    EXPECT_EQ(+prop_.wRomCount, c.keptRoms) << c.what;
    if (!c.keptRoms) {
      EXPECT_EQ(IDS(wRomIds, 5), (std::vector<WORD>(5, 0))) << c.what;
    }
  }
}

TEST_F(ValidateTest, MemorySizes) {
  // A size from the model's table is kept. Others, 0 included, become the first entry of the
  // table, 65536.
  for (auto [in, out] : {std::pair<DWORD, DWORD>{131072, 131072}, {12345, 65536}, {0, 65536}}) {
    prop_.dwMemory = in;
    KLValidateMemory(lp_, &prop_);
    EXPECT_EQ(+prop_.dwMemory, out) << in;
  }
}

TEST_F(ValidateTest, TraysAndSources) {
  // Forms 9 and 8 are in the table and inside the model's range.
  std::vector<BYTE> fbBytes(offsetof(FormBase, Entries) + 2 * sizeof(FormEntry));
  auto* fb = reinterpret_cast<FormBase*>(fbBytes.data());
  fb->wCount = fb->wCapacity = 2;
  fb->Entries[0] = {9, 9, 2100, 2970, {}, {}, KLFORM_INSIDE};
  fb->Entries[1] = {8, 8, 2970, 4200, {}, {}, KLFORM_INSIDE};

  prop_.dwCodePage = 1252;
  prop_.dwMemory = 65536;
  Units({351}, 1);
  // Pairs of source and form. 263 is auto select and 999 is unknown, so both entries go and the
  // later ones move up. 261 keeps its tray but loses the unknown form 777. 266 is the eighth
  // entry, beyond the seven that are walked.
  const SHORT trays[][2] = {{263, 9}, {258, 9}, {999, 9}, {259, 8}, {261, 777}, {268, 9}, {260, 9}, {266, 9}};
  for (size_t i = 0; i < 8; i++) {
    prop_.Trays[i].sSourceId = trays[i][0];
    prop_.Trays[i].sFormNumber = trays[i][1];
  }
  // The walk takes its length from the source counts, not from this value, which is overwritten
  // with 5.
  prop_.wTrayCount = 8;
  KLValidateProperty(res_, lp_, &prop_, nullptr, fb);
  EXPECT_EQ(+prop_.wSourceCount, 4u + 3u + 2u) << "standard sources and those of every unit";
  // 4 standard + 3 optional sources: seven entries walked, the eighth is not.
  const SHORT expect[][2] = {{258, 9}, {259, 8}, {261, 0}, {268, 9}, {260, 9}};
  ASSERT_EQ(+prop_.wTrayCount, 5u);
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(+prop_.Trays[i].sSourceId, expect[i][0]) << i;
    EXPECT_EQ(+prop_.Trays[i].sFormNumber, expect[i][1]) << i;
  }
  EXPECT_EQ(+prop_.Trays[5].sSourceId, 0);
  WCHAR none[32], got[32];
  ASSERT_GT(LoadStringW(module_, 0, none, 32), 0);
  // The name lies in a packed block and is copied out before it is used as a string.
  std::memcpy(got, prop_.Trays[2].szFormName, sizeof got);
  EXPECT_EQ(std::u16string(got), std::u16string(none));
  EXPECT_TRUE(prop_.bFlags & KLDPF_DUPLEX) << "the model's duplex unit is standard";

  // The model's own language when the code page is its and the names were made in it.
  KLTestSetACP(932);
  prop_.dwCodePage = 932;
  // The second run works on the block the first one repaired, where entry 2 is source 261. The
  // unknown form makes the validation write the name again, now from string 10000 instead of
  // string 0.
  prop_.Trays[2].sFormNumber = 777;
  KLValidateProperty(res_, lp_, &prop_, nullptr, fb);
  ASSERT_GT(LoadStringW(module_, 10000, none, 32), 0);
  std::memcpy(got, prop_.Trays[2].szFormName, sizeof got);
  EXPECT_EQ(std::u16string(got), std::u16string(none));
  // Ends the code page override, so that 932 does not last into later tests.
  KLTestSetACP(0);
}

}  // namespace
