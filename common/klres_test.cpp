// Tests of the model-resource readers against the built sample model (KLC560RS.DLL)
// and the edge-case module (klmodeledge.dll): records, sub-tables, papers, strings,
// model ids and the checks that refuse malformed records.
#include "klres.h"

#include <gtest/gtest.h>
#include <klroot.h>

#include <cstring>
#include <string>
#include <vector>

#include "klstr.h"

namespace {

class ModelResources : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('D', kltest::DriverDir().c_str()));
    ASSERT_TRUE(KLPlatformMapDrive('E', (kltest::BinaryDir() + "/models/testdata").c_str()));
    sample_ = LoadLibraryA("D:\\KLC560RS.DLL");
    ASSERT_NE(sample_, nullptr) << "the sample model is built into the driver directory";
    edge_ = LoadLibraryA("E:\\klmodeledge.dll");
    ASSERT_NE(edge_, nullptr);
  }
  void TearDown() override {
    if (sample_) FreeLibrary(sample_);
    if (edge_) FreeLibrary(edge_);
    KLTestSetLangID(0);
    RootTest::TearDown();
  }
  // The sample's LogPrinter and its size; freed by the fixture.
  const LogPrinter* Model() {
    lpBlock_.p = KLGetResource(sample_, 560, KLRT_LOGPRINTER);
    return static_cast<const LogPrinter*>(lpBlock_.p);
  }
  struct Block {
    void* p = nullptr;
    ~Block() { KLFreeResource(p); }
  };
  HMODULE sample_ = nullptr;
  HMODULE edge_ = nullptr;
  Block lpBlock_;
};

TEST_F(ModelResources, LogPrinterFields) {
  const LogPrinter* lp = Model();
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(+lp->modelId, 560);
  EXPECT_STREQ(lp->modelName, "KOLVA KL-C560");
  EXPECT_EQ(+lp->langId, 0x0411);
  EXPECT_EQ(+lp->baseResX, 600);
  EXPECT_EQ(+lp->baseResY, 600);
  EXPECT_EQ(+lp->marginLeft, 120);
  EXPECT_EQ(+lp->maxCopies, 999);
  EXPECT_EQ(+lp->defaultSource, 258);
  EXPECT_EQ(+lp->defaultDestination, 300);
  EXPECT_EQ(+lp->defaultPaper, 9);
  EXPECT_EQ(+lp->modelCode, 1);
  EXPECT_EQ(+lp->features, 0x032C);
  EXPECT_EQ(+lp->flags, 0x001F);
  EXPECT_EQ(+lp->optionSlots, 2);
  EXPECT_STREQ(lp->statusSheetProgram, "KLSTSHT.EXE");
  // The same bytes read at the stated offsets.
  const BYTE* b = reinterpret_cast<const BYTE*>(lp);
  EXPECT_EQ(b[2] | b[3] << 8, 560);
  EXPECT_EQ(b[76] & 0x08, 0x08);       // duplex
  EXPECT_EQ(b[77] & 0x02, 0x02);       // blank-page skipping (word bit 9)
  EXPECT_EQ(b[128] | b[129] << 8, 15);  // 14 papers plus one
}

TEST_F(ModelResources, LogPrinterSubTables) {
  const LogPrinter* lp = Model();
  ASSERT_NE(lp, nullptr);
  DWORD cb = KLResourceSize(lp);
  ASSERT_GE(cb, sizeof(LogPrinter));

  KLSpan<KLShortEntry> res;
  ASSERT_TRUE(KLLpResolutions(lp, cb, &res));
  ASSERT_EQ(res.count, 2u);
  EXPECT_EQ(KLLpResolution(lp, cb, 0, lp->baseResX), 600);
  EXPECT_EQ(KLLpResolution(lp, cb, 1, lp->baseResX), 300);
  EXPECT_EQ(KLLpResolution(lp, cb, 2, lp->baseResX), 0);

  KLSpan<KLModelPaper> papers;
  ASSERT_TRUE(KLLpPapers(lp, cb, &papers));
  ASSERT_EQ(papers.count, 14u);
  EXPECT_EQ(+papers[0].paperId, 9);
  EXPECT_EQ(+papers[0].printerCode, 2);
  EXPECT_EQ(+papers[12].paperId, 515);

  const KLFreeSizeLimits* limits = KLLpFreeSize(lp, cb);
  ASSERT_NE(limits, nullptr);
  EXPECT_EQ(+limits->minWidth, 2126);
  EXPECT_EQ(+limits->minLength, 3496);
  EXPECT_EQ(+limits->maxWidth, 7016);
  EXPECT_EQ(+limits->maxLength, 21260);

  KLSpan<KLSource> sources;
  ASSERT_TRUE(KLLpSources(lp, cb, &sources));
  ASSERT_EQ(sources.count, 4u);
  EXPECT_EQ(+sources[0].sourceId, 258);
  EXPECT_STREQ(sources[0].kjlName, "TRAY1");
  EXPECT_EQ(+sources[2].sourceId, 266);
  EXPECT_EQ(+sources[3].sourceId, 263);
  // The header also reads as a source group: count at +4, records at +6.
  const BYTE* h = reinterpret_cast<const BYTE*>(lp) + lp->offSources;
  EXPECT_EQ(h[4] | h[5] << 8, 4);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(lp) + (h[6] | h[7] << 8),
            reinterpret_cast<const BYTE*>(sources.data));

  KLOptionUnit unit;
  ASSERT_TRUE(KLLpOptionUnit(lp, cb, 0, &unit));
  EXPECT_EQ(+unit.header->unitId, 351);
  ASSERT_EQ(unit.sources.count, 3u);
  EXPECT_EQ(+unit.sources[2].sourceId, 268);
  EXPECT_STREQ(unit.sources[2].kjlName, "TRAY4");
  ASSERT_EQ(unit.sourceIds.count, 3u);
  EXPECT_EQ(+unit.sourceIds[1].value, 260);
  ASSERT_TRUE(KLLpOptionUnit(lp, cb, 1, &unit));
  EXPECT_EQ(+unit.header->unitId, 352);
  EXPECT_EQ(unit.sources.count, 2u);
  EXPECT_FALSE(KLLpOptionUnit(lp, cb, 2, &unit));

  KLSpan<KLDestination> dests;
  ASSERT_TRUE(KLLpDestinations(lp, cb, &dests));
  ASSERT_EQ(dests.count, 2u);
  EXPECT_EQ(+dests[1].destinationId, 301);
  KLSpan<KLDwordEntry> memory;
  ASSERT_TRUE(KLLpMemorySizes(lp, cb, &memory));
  ASSERT_EQ(memory.count, 4u);
  EXPECT_EQ(+memory[3].value, 524288u);
  KLSpan<KLPaperKind> kinds;
  ASSERT_TRUE(KLLpPaperKinds(lp, cb, &kinds));
  ASSERT_EQ(kinds.count, 8u);
  EXPECT_STREQ(kinds[6].name, "OHP");
  KLSpan<KLFontOption> options;
  ASSERT_TRUE(KLLpFontOptions(lp, cb, &options));
  ASSERT_EQ(options.count, 2u);
  EXPECT_EQ(+options[1].id, 1202);
  EXPECT_EQ(+options[1].code, 2);
  const KLPanelRanges* panel = KLLpPanelRanges(lp, cb);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(+panel->min1, -50);
  EXPECT_EQ(+panel->step2, 5);
  KLSpan<KLWordEntry> overlays;
  ASSERT_TRUE(KLLpFormOverlays(lp, cb, &overlays));
  ASSERT_EQ(overlays.count, 2u);
  EXPECT_EQ(+overlays[1].value, 3);
}

// Each damaged copy of the sample's record must fail the check, and the table it
// damages must not be handed out.
TEST_F(ModelResources, DamagedLogPrinterIsRefused) {
  const LogPrinter* lp = Model();
  ASSERT_NE(lp, nullptr);
  const DWORD cb = KLResourceSize(lp);
  ASSERT_TRUE(KLCheckLogPrinter(lp, cb));
  struct Case {
    const char* what;
    size_t field;
    WORD value;
  } cases[] = {
      {"zero base x resolution", offsetof(LogPrinter, baseResX), 0},
      {"zero base y resolution", offsetof(LogPrinter, baseResY), 0},
      {"paper count past the end", offsetof(LogPrinter, paperCountPlusOne), 0x7FFF},
      {"paper offset past the end", offsetof(LogPrinter, offPapers), 0xFFF0},
      {"source header past the end", offsetof(LogPrinter, offSources), static_cast<WORD>(cb - 2)},
      {"option units past the end", offsetof(LogPrinter, optionUnitCount), 200},
      {"memory sizes past the end", offsetof(LogPrinter, memorySizeCount), 0x4000},
      {"free size past the end", offsetof(LogPrinter, offFreeSize), static_cast<WORD>(cb - 4)},
      {"panel ranges past the end", offsetof(LogPrinter, offPanelRanges), static_cast<WORD>(cb - 6)},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(lp), reinterpret_cast<const BYTE*>(lp) + cb);
    copy[c.field] = static_cast<BYTE>(c.value);
    copy[c.field + 1] = static_cast<BYTE>(c.value >> 8);
    EXPECT_FALSE(KLCheckLogPrinter(copy.data(), cb)) << c.what;
  }
  std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(lp), reinterpret_cast<const BYTE*>(lp) + cb);
  auto* bad = reinterpret_cast<LogPrinter*>(copy.data());
  bad->paperCountPlusOne = 0x7FFF;
  KLSpan<KLModelPaper> papers;
  EXPECT_FALSE(KLLpPapers(bad, cb, &papers));
  EXPECT_EQ(papers.count, 0u);
  bad->paperCountPlusOne = 0;  // no papers at all: nothing to search, not -1 entries
  EXPECT_TRUE(KLLpPapers(bad, cb, &papers));
  EXPECT_EQ(papers.count, 0u);
  EXPECT_FALSE(KLCheckLogPrinter(copy.data(), sizeof(LogPrinter) - 1));
}

TEST_F(ModelResources, MalformedRecordsAreNotHandedOut) {
  struct Case {
    const char* what;
    UINT id;
    UINT type;
  } cases[] = {
      {"LogPrinter with base resolution 0", 9, KLRT_LOGPRINTER},
      {"LogPrinter paper list past its end", 10, KLRT_LOGPRINTER},
      {"LogPrinter resolution shift 16", 11, KLRT_LOGPRINTER},
      {"LogPrinter option-unit group past its end", 12, KLRT_LOGPRINTER},
      {"PaperTable count beyond its records", 2, KLRT_PAPERTABLE},
      {"substitution table count beyond its entries", 1027, KLRT_TTSUBST},
      {"type 523 of 1432 bytes", 1, KLRT_DEFDEVMODE},
      {"empty resource", 2, KLRT_FONTTABLE},
      {"missing resource", 77, KLRT_LOGPRINTER},
  };
  for (const Case& c : cases) {
    void* p = KLGetResource(edge_, c.id, c.type);
    EXPECT_EQ(p, nullptr) << c.what;
    KLFreeResource(p);
  }
}

TEST_F(ModelResources, CopiesWholeRecordsOfAnySize) {
  Block dm{KLGetResource(edge_, 2, KLRT_DEFDEVMODE)};
  ASSERT_NE(dm.p, nullptr);
  EXPECT_EQ(KLResourceSize(dm.p), 1433u);
  // 70000 bytes: more than a 16-bit length could carry.
  Block big{KLGetResource(edge_, 1, KLRT_FONTTABLE)};
  ASSERT_NE(big.p, nullptr);
  ASSERT_EQ(KLResourceSize(big.p), 70000u);
  const BYTE* b = static_cast<const BYTE*>(big.p);
  for (size_t i : {size_t{0}, size_t{65535}, size_t{65536}, size_t{69999}})
    EXPECT_EQ(b[i], static_cast<BYTE>(i * 7 + i / 65536)) << i;
}

TEST_F(ModelResources, NoMemoryGivesNull) {
  KLTestFailAllocation(1);
  EXPECT_EQ(KLGetResource(sample_, 560, KLRT_LOGPRINTER), nullptr);
  KLTestFailAllocation(0);
}

TEST_F(ModelResources, SubstitutionTablesComeBackWide) {
  auto* t = static_cast<KLSubstTableW*>(KLGetResource(sample_, KLRID_TTSUBST_1026, KLRT_TTSUBST));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(+t->count, 6);
  EXPECT_EQ(KLResourceSize(t), 2u + 6u * 128u);
  EXPECT_EQ(std::u16string(t->entries[0].ttFace), u"Arial");
  EXPECT_EQ(std::u16string(t->entries[0].printerFont), u"Helvetica");
  EXPECT_EQ(std::u16string(t->entries[5].printerFont), u"Gothic");
  KLFreeResource(t);

  // Names that fill their 32 bytes are cut to 31 characters, never run on.
  t = static_cast<KLSubstTableW*>(KLGetResource(edge_, KLRID_TTSUBST_1026, KLRT_TTSUBST));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(+t->count, 2);
  EXPECT_EQ(std::u16string(t->entries[0].ttFace), std::u16string(31, u'A'));
  EXPECT_EQ(std::u16string(t->entries[0].printerFont), std::u16string(31, u'B'));
  EXPECT_EQ(std::u16string(t->entries[1].ttFace), u"Arial");
  KLFreeResource(t);
  EXPECT_EQ(KLConvertSubstTblRes(nullptr, 0), nullptr);
  const BYTE one[1] = {0};
  EXPECT_EQ(KLConvertSubstTblRes(one, 1), nullptr);
}

TEST_F(ModelResources, PaperInfoByKind) {
  Block t{KLGetResource(sample_, KLRID_PAPERTABLE, KLRT_PAPERTABLE)};
  ASSERT_NE(t.p, nullptr);
  auto* table = static_cast<const PaperTable*>(t.p);
  ASSERT_EQ(+table->recordCount, 15u);
  EXPECT_EQ(KLResourceSize(table), 6u + 15u * 34u);
  // A4 at 600 dpi: 4961 x 7016 dots, less 120 dots on each side.
  EXPECT_EQ(KLGetPaperInfo(table, 9, KLPI_SIZE), (2100u << 16) | 2970u);
  EXPECT_EQ(KLGetPaperInfo(table, 9, KLPI_NAMEID), 100u);
  EXPECT_EQ(KLGetPaperInfo(table, 9, KLPI_PRINTABLE), (4721u << 16) | 6776u);
  EXPECT_STREQ(reinterpret_cast<const char*>(KLGetPaperInfo(table, 1, KLPI_KJLNAME)), "LETTER");
  EXPECT_STREQ(reinterpret_cast<const char*>(KLGetPaperInfo(table, 1, KLPI_KPLNAME)), "10");
  auto* rec = reinterpret_cast<const KLPaperRecord*>(KLGetPaperInfo(table, 515, KLPI_RECORD));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(+rec->length, 9000);
  EXPECT_EQ(KLGetPaperInfo(table, 515, KLPI_VALUE), 80u);
  // The closing record is never matched; unknown ids, kinds above 6, no table: 0.
  EXPECT_EQ(KLGetPaperInfo(table, 256, KLPI_SIZE), 0u);
  EXPECT_EQ(KLGetPaperInfo(table, 4, KLPI_SIZE), 0u);
  EXPECT_EQ(KLGetPaperInfo(table, 9, 7), 0u);
  EXPECT_EQ(KLGetPaperInfo(nullptr, 9, KLPI_SIZE), 0u);
}

TEST_F(ModelResources, PaperTableOfOneRecordMatchesNothing) {
  Block t{KLGetResource(edge_, KLRID_PAPERTABLE, KLRT_PAPERTABLE)};
  ASSERT_NE(t.p, nullptr);
  auto* table = static_cast<const PaperTable*>(t.p);
  ASSERT_EQ(+table->recordCount, 1u);
  EXPECT_EQ(+table->records[0].paperId, 9);
  EXPECT_EQ(KLGetPaperInfo(table, 9, KLPI_RECORD), 0u);
  EXPECT_EQ(KLGetPaperID(edge_, table, u"", TRUE), 0);
}

TEST_F(ModelResources, PaperIdByName) {
  Block t{KLGetResource(sample_, KLRID_PAPERTABLE, KLRT_PAPERTABLE)};
  ASSERT_NE(t.p, nullptr);
  auto* table = static_cast<const PaperTable*>(t.p);
  struct Case {
    const char16_t* name;
    BOOL flag;
    WORD expected;
  } cases[] = {
      {u"A5", TRUE, 11},                    // third record
      {u"Letter", TRUE, 1},
      {u"\u30ec\u30bf\u30fc", FALSE, 1},   // the mother-language name of Letter
      {u"Letter", FALSE, 0},                // not in the mother-language set
      {u"Index card 5x8", TRUE, 516},       // last searched record
      {u"User-defined size", TRUE, 0},      // the closing record's name
      {u"letter", TRUE, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KLGetPaperID(sample_, table, c.name, c.flag), c.expected) << std::string(c.name, c.name + 3);
  EXPECT_EQ(KLGetPaperID(sample_, table, nullptr, TRUE), 0);
}

TEST_F(ModelResources, StringsByMotherLanguageFlag) {
  WCHAR buf[64];
  EXPECT_EQ(KLLoadString(sample_, 105, buf, 64, TRUE), 6);
  EXPECT_EQ(std::u16string(buf), u"Letter");
  EXPECT_EQ(KLLoadString(sample_, 105, buf, 64, FALSE), 3);
  EXPECT_EQ(std::u16string(buf), u"\u30ec\u30bf\u30fc");
  // Barcode faces sit at 10300..10325 too.
  EXPECT_GT(KLLoadString(sample_, 325, buf, 64, FALSE), 0);
  EXPECT_EQ(KLLoadString(sample_, 105, nullptr, 64, TRUE), 0);
  EXPECT_EQ(KLLoadString(sample_, 105, buf, 0, TRUE), 0);
  EXPECT_EQ(KLLoadString(sample_, 9999, buf, 64, TRUE), 0);
}

TEST(IsMotherLang, PrimaryLanguageAndForFullIdsTheSublanguage) {
  struct Case {
    LANGID model;
    LANGID user;
    BOOL expected;
  } cases[] = {
      {0x0011, 0x0411, 1}, {0x0011, 0x0811, 1}, {0x0009, 0x0409, 1}, {0x0009, 0x0809, 1},
      {0x0009, 0x0411, 0}, {0x0411, 0x0411, 1}, {0x0411, 0x0811, 0}, {0x0409, 0x0809, 0},
      {0x0409, 0x0009, 0},
  };
  for (const Case& c : cases) {
    KLTestSetLangID(c.user);
    EXPECT_EQ(IsMotherLang(c.model), c.expected) << std::hex << c.model << " " << c.user;
  }
  KLTestSetLangID(0);
}

TEST_F(ModelResources, PrinterIdByModelName) {
  EXPECT_EQ(KLGetPrinterID(sample_, "KOLVA KL-C560"), 560);
  EXPECT_EQ(KLGetPrinterID(sample_, "KOLVA KL-C561"), 0);
  EXPECT_EQ(KLGetPrinterID(sample_, "KOLVA KL-C56"), 0);
  // Range 1..3 without a LogPrinter 2: later ids are still tried, a miss is -1.
  EXPECT_EQ(KLGetPrinterID(edge_, "KOLVA EDGE 3"), 3);
  EXPECT_EQ(KLGetPrinterID(edge_, "KOLVA NOBODY"), -1);
  // A name that fills the whole 32-byte field.
  EXPECT_EQ(KLGetPrinterID(edge_, "KOLVA EDGE MODEL WITH A LONGNAME"), 1);
  EXPECT_EQ(KLGetPrinterID(edge_, "KOLVA EDGE MODEL WITH A LONGNAM"), -1);
  // No range record.
  EXPECT_EQ(KLGetPrinterID(nullptr, "KOLVA KL-C560"), -1);
}

TEST_F(ModelResources, DefaultDevmodeRecordIsComplete) {
  Block dm{KLGetResource(sample_, 560, KLRT_DEFDEVMODE)};
  ASSERT_NE(dm.p, nullptr) << "the sample model carries its default devmode record";
  EXPECT_GE(KLResourceSize(dm.p), static_cast<DWORD>(KL_DEFDEVMODE_MIN_SIZE));
}

TEST_F(ModelResources, GlyphSetsOfTheDeviceFonts) {
  // FD_GLYPHSET: cjThis, flAccel, cGlyphsSupported, cRuns, runs of 8 bytes, then the
  // glyph handles of every run in order right after the run table.
  for (UINT cp : {437u, 932u}) {
    Block g{KLGetResource(sample_, cp, KLRT_GLYPHSET)};
    ASSERT_NE(g.p, nullptr) << cp;
    const BYTE* b = static_cast<const BYTE*>(g.p);
    DWORD head[4];
    std::memcpy(head, b, sizeof head);
    EXPECT_EQ(head[0], KLResourceSize(g.p));
    DWORD glyphs = 0;
    for (DWORD r = 0; r < head[3]; ++r) glyphs += static_cast<DWORD>(b[16 + 8 * r + 2] | b[16 + 8 * r + 3] << 8);
    EXPECT_EQ(glyphs, head[2]);
    EXPECT_EQ(16 + 8 * head[3] + 4 * glyphs, head[0]);
    DWORD first;
    std::memcpy(&first, b + 16 + 8 * head[3], 4);
    EXPECT_EQ(first, 0x20u);  // the space is the printer's code 0x20
  }
}

TEST_F(ModelResources, FontListsAndMetrics) {
  Block list{KLGetResource(sample_, 560, KLRT_FONTLIST)};
  ASSERT_NE(list.p, nullptr);
  const BYTE* b = static_cast<const BYTE*>(list.p);
  ASSERT_EQ(b[0] | b[1] << 8, 5);
  auto* fonts = reinterpret_cast<const KLFontListEntry*>(b + 2);
  EXPECT_EQ(+fonts[3].fontId, 30);
  EXPECT_EQ(+fonts[3].charSet, 128);
  EXPECT_STREQ(fonts[3].fontName, "Mincho");
  // Metrics of every listed font: the width table follows when byte 26 bit 0 is set,
  // then the offsets of the height table (+4) and the driver information (+24).
  for (UINT i = 0; i < 5; ++i) {
    Block m{KLGetResource(sample_, fonts[i].fontId, KLRT_FONTMETRICS)};
    ASSERT_NE(m.p, nullptr) << fonts[i].fontId;
    const BYTE* r = static_cast<const BYTE*>(m.p);
    DWORD size = KLResourceSize(m.p);
    EXPECT_EQ(r[20], fonts[i].charSet);
    DWORD ext = 58 + ((r[26] & 1) ? 2u * (r[33] - r[32] + 2) : 0u);
    ASSERT_LE(ext + 32, size);
    DWORD info, heights;
    std::memcpy(&heights, r + ext + 4, 4);
    std::memcpy(&info, r + ext + 24, 4);
    ASSERT_LE(heights + 12, size);
    ASSERT_LE(info + 24, size);
    DWORD text;
    std::memcpy(&text, r + info + 20, 4);
    ASSERT_LE(text + 6, size);
    WORD len = static_cast<WORD>(r[text + 4] | r[text + 5] << 8);
    ASSERT_LE(text + 6 + len, size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + text + 6), 7), "\x1d" "1;2ssF");
  }
}

}  // namespace

namespace {

// The printer data file as the two readers see it: the user-mode section through the
// profile functions, the kernel section by the kernel reader's walk (the first line
// after the header, which itself must follow a line feed, that begins with the key).
class SampleDataFile : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('D', kltest::DriverDir().c_str()));
    text_ = ReadFile(kltest::DriverDir() + "/KLC560.DAT");
    ASSERT_FALSE(text_.empty());
  }
  std::string KernelValue(const std::string& key) const {
    const std::string header = KL_KM_SECTION_HEADER;
    size_t at = std::string::npos;
    for (size_t i = 0; i + 1 < text_.size(); ++i)
      if (text_[i] == '\n' && text_.compare(i + 1, header.size(), header) == 0) {
        at = i + 1;
        break;
      }
    if (at == std::string::npos) return "";
    for (size_t i = at; i + 1 < text_.size(); ++i)
      if (text_[i] == '\n' && text_.compare(i + 1, key.size(), key) == 0) {
        size_t v = i + 1 + key.size() + 1, end = text_.find_first_of("\r\n", v);
        return text_.substr(v, end - v);
      }
    return "";
  }
  std::string text_;
};

TEST_F(SampleDataFile, UserSectionNamesEveryRole) {
  const char* keys[] = {
      "ResourceModule", "SplResourceModule", "UserIFModule", "CompressModule", "OutputModule",
      "OutputModule95", "KjlGenModule", "PtnGenModule", "NameDBModuleP", "NameDBModuleI", "MonoModule",
      "DrvPageModule", "PrnPageModule", "CMTableData", "ColorTransModule", "UIResourceModule",
      "TagFileModule", "Form3Module", "HelpFile", "HelpFileS", "IMMDModule", "JobConModule", "CfgFileI",
      "DatFileI", "UcfFileI", "WatFileI", "ReplayModuleI", "OutputModuleI", "UIModuleI", "UIRESModuleI",
      "UIRES2ModuleI", "UtilModuleI", "DispMsgModule", "PrnInfoModuleI", "PrnInfo2ModuleI", "PrnModelIDI",
      "UMDModule", "LangIDI", "PWTModuleI", "PWT2ModuleI", "ModelNameI", "ICMCheckSumI", "ProgressMeterI",
      "ExeNameI", "ManualSetData", "StampMarkData", "MNLFile", "STMFile", "TagData", "RAWHandlerModule",
      "PrePrnI", "PreviewUII", "PrePrnJobConI", "PrePrnUMRI", "PrePrnIMMDI", "PrePrnOutputI",
      "StatusPrintModule", "KLWSRUN", "KLWSENV", "KLWSTMS", "KLWSRCV",
  };
  for (const char* key : keys) {
    char value[MAX_PATH];
    GetPrivateProfileStringA(KL_UM_SECTION, key, "Error", value, MAX_PATH, "D:\\KLC560.DAT");
    EXPECT_STRNE(value, "Error") << key;
  }
  for (DWORD role = 1; role <= 68; ++role)
    if (LPCSTR key = KLModuleRoleKey(role)) {
      char value[MAX_PATH];
      GetPrivateProfileStringA(KL_UM_SECTION, key, "Error", value, MAX_PATH, "D:\\KLC560.DAT");
      EXPECT_STRNE(value, "Error") << key;
    }
  char value[MAX_PATH];
  GetPrivateProfileStringA(KL_UM_SECTION, "JobConModule", "Error", value, MAX_PATH, "D:\\KLC560.DAT");
  EXPECT_STREQ(value, "klcdirector.so");
  GetPrivateProfileStringA(KL_UM_SECTION, "OutputModule", "Error", value, MAX_PATH, "D:\\KLC560.DAT");
  EXPECT_STREQ(value, "klcchan.so");
}

TEST_F(SampleDataFile, KernelSectionAsTheKernelReaderWalksIt) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"ResourceModule", "KLC560RS.DLL"}, {"ImagePageModule", "klcbitmap.so"},
      {"PrinterPageModule", "klcbitmap.so"}, {"JournalModule", "klcrecorder.so"},
      {"CompressModule", "klcpackk.so"}, {"ColorManageModule", "KLCOLMGK.DLL"},
      {"OutputModule", "klcchank.so"}, {"WatFileI", "KLC560.WAT"},
  };
  EXPECT_NE(text_.rfind(KL_KM_SECTION_HEADER, 0), 0u) << "the header must not open the file";
  for (const Case& c : cases) {
    std::string v = KernelValue(c.key);
    EXPECT_EQ(v, c.value) << c.key;
    EXPECT_LE(v.size(), 15u) << c.key;  // the kernel reader's value buffer
  }
}

}  // namespace
