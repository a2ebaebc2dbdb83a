// Records of the per-model resource module (resource types, LogPrinter and its
// sub-tables, PaperTable, substitution table, model-id range) with checked access
// to the LogPrinter's sub-tables, and the roles of the printer interface's module
// directory. Functions: klmodel.cpp.
#pragma once

#include <windows.h>

// Integer resource types of the per-model resource module.
enum KLModelResourceType : WORD {
  KLRT_PAPERTABLE = 513,   // PaperTable, id KLRID_PAPERTABLE
  KLRT_LOGPRINTER = 514,   // LogPrinter, id = model id
  KLRT_TTSUBST = 515,      // default TrueType substitution table, id 1026 or 1027
  KLRT_FONTLIST = 516,     // font list, id = font-list id (the model's own list: model id)
  KLRT_FONTMETRICS = 517,  // font metrics, id = font id (both entries of a double-byte font)
  KLRT_FONTTABLE = 518,    // per-font code table (page modules)
  KLRT_IFIMETRICS = 519,   // prebuilt IFIMETRICS, id = font id (vertical entry: font id + 2000)
  KLRT_GLYPHSET = 520,     // glyph tables by code page (kernel driver)
  KLRT_MODELRANGE = 521,   // model-id range, id KLRID_MODELRANGE
  KLRT_DEFDEVMODE = 523,   // default PrivateDevmode + default KLDeviceProperty, id = model id
};
#define KLRID_PAPERTABLE 1025
#define KLRID_TTSUBST_1026 1026  // LogPrinter modelCode 1 or 1026
#define KLRID_TTSUBST_1027 1027  // every other model code
#define KLRID_MODELRANGE 1028
// Strings of the model's own language sit at the base id + this.
#define KL_MOTHERLANG_STRING_BASE 10000
// The vertical entry of a double-byte device font has its prebuilt IFIMETRICS at font id + this.
#define KL_VERTICAL_FONT_METRICS_BASE 2000

// Type 523: the default PrivateDevmode followed by the default KLDeviceProperty.
#define KL_PRIVATEDEVMODE_SIZE 686
#define KL_DEVICEPROPERTY_SIZE 747
#define KL_DEFDEVMODE_MIN_SIZE (KL_PRIVATEDEVMODE_SIZE + KL_DEVICEPROPERTY_SIZE)  // 1433
#define KL_DEFDEVMODE_MIN_SIZE_SPOOL 1369  // the spool-side reader's minimum

#pragma pack(push, 1)

// The model record (type 514). Little-endian; "off..." fields are byte offsets from
// the start of the record to a sub-table, read through the KLLp* accessors below.
struct LogPrinter {
  WORD reserved0;               // 0
  WORD modelId;                 // 2
  WORD rasterOptions;           // 4: options word handed to the rasteriser
  BYTE reserved6[4];            // 6
  CHAR modelName[32];           // 10: ANSI, NUL-terminated; the printer driver name ("KOLVA ...")
  LANGID langId;                // 42: the model's mother language
  WORD baseResX;                // 44: dpi
  WORD baseResY;                // 46: dpi
  WORD marginLeft;              // 48: unprintable margins in dots at the base resolution
  WORD marginTop;               // 50
  WORD marginRight;             // 52
  WORD marginBottom;            // 54
  WORD maxCopies;               // 56
  BYTE reserved58[4];           // 58
  WORD maxBindingMargin;        // 62
  WORD reserved64;              // 64
  WORD defaultSource;           // 66
  WORD defaultDestination;      // 68
  WORD defaultPaper;            // 70
  WORD reserved72;              // 72
  WORD modelCode;               // 74: selects the default substitution table
  WORD features;                // 76: KLLPF_* bits
  BYTE reserved78[4];           // 78
  WORD flags;                   // 82: KLLPFL_* bits
  WORD formsWord;               // 84: non-zero when form overlays are offered
  BYTE optionSlots;             // 86
  BYTE reserved87[19];          // 87
  CHAR statusSheetProgram[16];  // 106: ANSI file name in the driver directory
  WORD resolutionCount;         // 122
  WORD fontListCount;           // 124
  WORD fontOptionCount;         // 126
  WORD paperCountPlusOne;       // 128: number of papers plus one (lookups use one less)
  WORD reserved130;             // 130
  WORD paperTypeCount;          // 132
  WORD sourceGroupCount;        // 134
  WORD optionUnitCount;         // 136
  WORD destinationCount;        // 138
  WORD reserved140;             // 140
  WORD memorySizeCount;         // 142
  WORD optionRomCount;          // 144
  WORD formOverlayCount;        // 146
  WORD paperKindCount;          // 148
  WORD offResolutions;          // 150: SHORT right shift per resolution (resolution = base >> shift)
  WORD offFontLists;            // 152: WORD font-list ids
  WORD offFontOptions;          // 154: KLFontOption entries
  WORD offPapers;               // 156: KLModelPaper entries
  WORD offFreeSize;             // 158: KLFreeSizeLimits
  WORD offPaperTypes;           // 160: KLPaperType entries
  WORD offSources;              // 162: KLSourceHeader
  WORD offOptionUnits;          // 164: first KLOptionUnitHeader
  WORD offDestinations;         // 166: KLDestination entries
  WORD offPanelRanges;          // 168: KLPanelRanges
  WORD offMemorySizes;          // 170: DWORD sizes in kilobytes
  WORD offOptionRoms;           // 172: KLFontOption entries (other option ROMs)
  WORD offFormOverlays;         // 174: WORD form-overlay values (0 monochrome, 1 colour)
  WORD offPaperKinds;           // 176: KLPaperKind entries
};

// LogPrinter.features (word at 76).
#define KLLPF_DUPLEX_BUILTIN 0x0004u     // byte 76 bit 2: the duplex unit is built in
#define KLLPF_DUPLEX_STANDARD 0x0008u    // byte 76 bit 3: a duplex unit is standard (duplex possible)
#define KLLPF_STAMP_CHOICES 0x0020u      // byte 76 bit 5: stamp type and under/over choices offered
#define KLLPF_KJL_OFFSET_NO_UNIT 0x0080u // byte 76 bit 7: KJL offset options carry no unit
#define KLLPF_MANUAL_FEED 0x0100u        // byte 77 bit 0: manual feed offered
#define KLLPF_BLANK_PAGE_SKIP 0x0200u    // byte 77 bit 1: blank-page skipping supported
#define KLLPF_FORCE_PRINT_MODE2 0x0400u  // byte 77 bit 2: print mode 2 is forced

// LogPrinter.flags (word at 82).
#define KLLPFL_PANEL 0x0001u        // operator-panel values (size-free switch / print offsets)
#define KLLPFL_RI 0x0002u           // RI switch offered
#define KLLPFL_TONER_SAVE 0x0004u   // toner save offered
#define KLLPFL_PAPER_TYPES 0x0008u  // paper types and paper kinds offered
#define KLLPFL_OFFSETS 0x0010u      // print offsets offered

// Sub-table entries (packed: tables may start at any offset).
struct KLWordEntry { WORD value; };
struct KLShortEntry { SHORT value; };
struct KLDwordEntry { DWORD value; };
// Paper list: the model's papers.
struct KLModelPaper {
  WORD paperId;
  WORD printerCode;
};
// Free (user-defined) size limits, in dots at the base resolution.
struct KLFreeSizeLimits {
  WORD minWidth;
  WORD minLength;
  WORD maxWidth;
  WORD maxLength;
};
struct KLPaperType {
  WORD type;
  WORD nameStringId;
};
// The source header the record's offSources points at.
struct KLSourceHeader {
  WORD sourceCount;
  WORD offSourceEntries;  // from the start of the LogPrinter: KLSource entries
};
// A paper-source record (standard sources and those an option unit brings).
struct KLSource {
  WORD sourceId;
  WORD nameStringId;
  CHAR kjlName[12];  // zero-terminated source name of the job language
};
// Option-unit group: this header, then sourceCount WORD source ids; the next group
// starts 8 + 2 x sourceCount bytes later.
struct KLOptionUnitHeader {
  WORD unitId;
  WORD nameStringId;
  WORD sourceCount;
  WORD offSourceEntries;  // from the start of the LogPrinter: KLSource entries
};
struct KLDestination {
  WORD destinationId;
  WORD nameStringId;
  CHAR kjlName[12];
};
// Operator-panel value ranges (print offsets): minimum and maximum of value 1 (top)
// and value 2 (left), then the step of each.
struct KLPanelRanges {
  SHORT min1;
  SHORT max1;
  SHORT min2;
  SHORT max2;
  SHORT step1;
  SHORT step2;
};
// Font options and other option ROMs.
struct KLFontOption {
  WORD id;  // font options: a font-list id (type 516)
  WORD reserved2;
  WORD nameStringId;
  BYTE code;  // the printer's code of the option
  BYTE reserved7;
};
struct KLPaperKind {
  WORD kind;
  WORD nameStringId;
  CHAR name[6];  // zero-terminated name of the job language
};

// One paper record of the PaperTable (sizes in 0.1 mm, printable size in dots).
struct KLPaperRecord {
  WORD paperId;          // 0
  WORD paperValue;       // 2: returned by KLGetPaperInfo kind 6
  WORD nameStringId;     // 4
  WORD width;            // 6
  WORD length;           // 8
  WORD printableWidth;   // 10: dots at the base resolution
  WORD printableLength;  // 12
  CHAR kjlName[10];      // 14: size name in the job language (kind 3)
  CHAR kplName[10];      // 24: size name in page commands, a decimal number (kind 4)
};
// The paper table (type 513, id 1025): recordCount records; the last one closes the
// table and is never matched.
struct PaperTable {
  DWORD recordCount;
  WORD reserved4;
  KLPaperRecord records[1];
};
#define KL_PAPERTABLE_HEADER_SIZE 6

// Default TrueType substitution table as stored (type 515): count, then pairs of
// 32-byte ANSI names; and as KLGetResource returns it: count, then wide pairs.
struct KLSubstEntryA {
  CHAR ttFace[32];
  CHAR printerFont[32];
};
struct KLSubstEntryW {
  WCHAR ttFace[32];
  WCHAR printerFont[32];
};
struct KLSubstTableW {
  WORD count;
  KLSubstEntryW entries[1];
};

// Model-id range (type 521, id 1028).
struct KLModelRange {
  WORD firstModelId;
  WORD lastModelId;
  WORD modelCount;    // read by the printer interface's form services
  WORD formModelId;   // the model whose LogPrinter the form services read
};

// Font list (type 516): WORD count, then these entries.
struct KLFontListEntry {
  WORD fontId;
  WORD styleCode;  // 1 bold, 2 italic, 3 bold italic, else regular
  BYTE charSet;    // 128: offered only in the model's own language
  CHAR fontName[27];
};

#pragma pack(pop)

static_assert(sizeof(LogPrinter) == 178);
static_assert(offsetof(LogPrinter, modelId) == 2 && offsetof(LogPrinter, rasterOptions) == 4);
static_assert(offsetof(LogPrinter, modelName) == 10 && offsetof(LogPrinter, langId) == 42);
static_assert(offsetof(LogPrinter, baseResX) == 44 && offsetof(LogPrinter, baseResY) == 46);
static_assert(offsetof(LogPrinter, marginLeft) == 48 && offsetof(LogPrinter, marginBottom) == 54);
static_assert(offsetof(LogPrinter, maxCopies) == 56 && offsetof(LogPrinter, maxBindingMargin) == 62);
static_assert(offsetof(LogPrinter, defaultSource) == 66 && offsetof(LogPrinter, defaultDestination) == 68);
static_assert(offsetof(LogPrinter, defaultPaper) == 70 && offsetof(LogPrinter, modelCode) == 74);
static_assert(offsetof(LogPrinter, features) == 76 && offsetof(LogPrinter, flags) == 82);
static_assert(offsetof(LogPrinter, formsWord) == 84 && offsetof(LogPrinter, optionSlots) == 86);
static_assert(offsetof(LogPrinter, statusSheetProgram) == 106);
static_assert(offsetof(LogPrinter, resolutionCount) == 122 && offsetof(LogPrinter, fontListCount) == 124);
static_assert(offsetof(LogPrinter, fontOptionCount) == 126 && offsetof(LogPrinter, paperCountPlusOne) == 128);
static_assert(offsetof(LogPrinter, paperTypeCount) == 132 && offsetof(LogPrinter, sourceGroupCount) == 134);
static_assert(offsetof(LogPrinter, optionUnitCount) == 136 && offsetof(LogPrinter, destinationCount) == 138);
static_assert(offsetof(LogPrinter, memorySizeCount) == 142 && offsetof(LogPrinter, optionRomCount) == 144);
static_assert(offsetof(LogPrinter, formOverlayCount) == 146 && offsetof(LogPrinter, paperKindCount) == 148);
static_assert(offsetof(LogPrinter, offResolutions) == 150 && offsetof(LogPrinter, offFontLists) == 152);
static_assert(offsetof(LogPrinter, offFontOptions) == 154 && offsetof(LogPrinter, offPapers) == 156);
static_assert(offsetof(LogPrinter, offFreeSize) == 158 && offsetof(LogPrinter, offPaperTypes) == 160);
static_assert(offsetof(LogPrinter, offSources) == 162 && offsetof(LogPrinter, offOptionUnits) == 164);
static_assert(offsetof(LogPrinter, offDestinations) == 166 && offsetof(LogPrinter, offPanelRanges) == 168);
static_assert(offsetof(LogPrinter, offMemorySizes) == 170 && offsetof(LogPrinter, offOptionRoms) == 172);
static_assert(offsetof(LogPrinter, offFormOverlays) == 174 && offsetof(LogPrinter, offPaperKinds) == 176);
static_assert(sizeof(KLModelPaper) == 4 && sizeof(KLFreeSizeLimits) == 8 && sizeof(KLPaperType) == 4);
static_assert(sizeof(KLSourceHeader) == 4 && sizeof(KLSource) == 16 && sizeof(KLOptionUnitHeader) == 8);
static_assert(sizeof(KLDestination) == 16 && sizeof(KLPanelRanges) == 12 && sizeof(KLFontOption) == 8);
static_assert(offsetof(KLFontOption, code) == 6 && sizeof(KLPaperKind) == 10);
static_assert(offsetof(KLSource, kjlName) == 4 && offsetof(KLPaperKind, name) == 4);
static_assert(sizeof(KLPaperRecord) == 34 && offsetof(KLPaperRecord, width) == 6);
static_assert(offsetof(KLPaperRecord, printableWidth) == 10 && offsetof(KLPaperRecord, kjlName) == 14);
static_assert(offsetof(KLPaperRecord, kplName) == 24 && offsetof(PaperTable, records) == 6);
static_assert(sizeof(KLSubstEntryA) == 64 && sizeof(KLSubstEntryW) == 128 && offsetof(KLSubstTableW, entries) == 2);
static_assert(sizeof(KLModelRange) == 8 && sizeof(KLFontListEntry) == 32 && offsetof(KLFontListEntry, charSet) == 4);

// A checked view of a sub-table: count entries of T from data. Empty when absent.
template <class T>
struct KLSpan {
  const T* data = nullptr;
  UINT count = 0;
  const T& operator[](UINT i) const { return data[i]; }
  const T* begin() const { return data; }
  const T* end() const { return data + count; }
};

// An option-unit group: its header, its source records and its source ids.
struct KLOptionUnit {
  const KLOptionUnitHeader* header = nullptr;
  KLSpan<KLSource> sources;  // header->sourceCount records at header->offSourceEntries
  KLSpan<KLWordEntry> sourceIds;  // the ids that follow the header
};

// Accessors of the LogPrinter's sub-tables. lp is the record and cbLp the bytes it
// holds (KLResourceSize of a KLGetResource block). Each returns 1 and the table
// when its count and offset lie inside the record, else 0 and an empty table; a
// count of 0 gives 1 and an empty table. Records from KLGetResource have passed
// KLCheckLogPrinter, so every table of theirs is in range.
BOOL KLLpResolutions(const LogPrinter* lp, DWORD cbLp, KLSpan<KLShortEntry>* out);
BOOL KLLpFontLists(const LogPrinter* lp, DWORD cbLp, KLSpan<KLWordEntry>* out);
BOOL KLLpFontOptions(const LogPrinter* lp, DWORD cbLp, KLSpan<KLFontOption>* out);
// The paper list: paperCountPlusOne - 1 entries (the lookups' count).
BOOL KLLpPapers(const LogPrinter* lp, DWORD cbLp, KLSpan<KLModelPaper>* out);
const KLFreeSizeLimits* KLLpFreeSize(const LogPrinter* lp, DWORD cbLp);
BOOL KLLpPaperTypes(const LogPrinter* lp, DWORD cbLp, KLSpan<KLPaperType>* out);
// The standard paper sources (the records of the source header).
BOOL KLLpSources(const LogPrinter* lp, DWORD cbLp, KLSpan<KLSource>* out);
// Option-unit group index (0 .. optionUnitCount - 1), walking the groups in order.
BOOL KLLpOptionUnit(const LogPrinter* lp, DWORD cbLp, UINT index, KLOptionUnit* out);
// Paper-source group index (0 .. sourceGroupCount - 1): the groups from offSources
// laid out as the option-unit groups (an 8-byte header with the count at +4 and the
// records' offset at +6, then the source ids), walked in order. The sample model
// writes its one group so that it also reads as the 4-byte KLSourceHeader.
BOOL KLLpSourceGroup(const LogPrinter* lp, DWORD cbLp, UINT index, KLOptionUnit* out);
// The whole paper list: paperCountPlusOne entries, the closing user-defined size
// (paper 256) included, as the printer interface's form and settings services list
// the papers.
BOOL KLLpPaperList(const LogPrinter* lp, DWORD cbLp, KLSpan<KLModelPaper>* out);
BOOL KLLpDestinations(const LogPrinter* lp, DWORD cbLp, KLSpan<KLDestination>* out);
const KLPanelRanges* KLLpPanelRanges(const LogPrinter* lp, DWORD cbLp);
BOOL KLLpMemorySizes(const LogPrinter* lp, DWORD cbLp, KLSpan<KLDwordEntry>* out);
BOOL KLLpOptionRoms(const LogPrinter* lp, DWORD cbLp, KLSpan<KLFontOption>* out);
BOOL KLLpFormOverlays(const LogPrinter* lp, DWORD cbLp, KLSpan<KLWordEntry>* out);
BOOL KLLpPaperKinds(const LogPrinter* lp, DWORD cbLp, KLSpan<KLPaperKind>* out);
// Resolution of entry index for a base resolution (base >> shift), 0 when out of range.
WORD KLLpResolution(const LogPrinter* lp, DWORD cbLp, UINT index, WORD base);

// Whole-record checks applied by KLGetResource (and by any other reader of these
// resource types): 1 when the record is sound, else 0.
// LogPrinter: at least 178 bytes, non-zero base resolutions, every sub-table (and
// every option-unit group with its sources) inside the record, shifts 0..15.
BOOL KLCheckLogPrinter(const void* data, DWORD cb);
// PaperTable: at least one record and recordCount records inside the resource.
BOOL KLCheckPaperTable(const void* data, DWORD cb);
// Model range: 4 bytes at least (first and last model id).
BOOL KLCheckModelRange(const void* data, DWORD cb);

// Module roles of the printer interface's module directory (section "User Mode
// Printer Driver Information"); the key of each is in KLModuleRoleKey.
enum KLModuleRole : DWORD {
  KLROLE_RESOURCEMODULE = 1,
  KLROLE_USERIFMODULE = 2,
  KLROLE_OUTPUTMODULE = 7,
  KLROLE_UIRESOURCEMODULE = 22,
  KLROLE_TAGFILEMODULE = 23,
  KLROLE_FORM3MODULE = 24,
  KLROLE_HELPFILE = 25,
  KLROLE_HELPFILES = 26,
  KLROLE_DISPMSGMODULE = 39,
  KLROLE_UMDMODULE = 43,
  KLROLE_MANUALSETDATA = 51,
  KLROLE_STAMPMARKDATA = 52,
  KLROLE_MNLFILE = 53,
  KLROLE_STMFILE = 54,
  KLROLE_TAGDATA = 55,
  KLROLE_STATUSPRINTMODULE = 63,
  KLROLE_KLWSRUN = 65,
  KLROLE_KLWSENV = 66,
  KLROLE_KLWSTMS = 67,
  KLROLE_KLWSRCV = 68,
};
// Roles of the spool side's reader that this system's modules look up (every key of
// that reader is in KLSpoolModuleRoleKey).
enum KLSpoolModuleRole : DWORD {
  KLSROLE_SPLRESOURCEMODULE = 1,
  KLSROLE_COMPRESSMODULE = 6,
  KLSROLE_OUTPUTMODULE = 7,
  KLSROLE_OUTPUTMODULE95 = 10,
  KLSROLE_KJLGENMODULE = 11,
  KLSROLE_PTNGENMODULE = 12,
  KLSROLE_CMTABLEDATA = 19,
  KLSROLE_COLORTRANSMODULE = 20,
  KLSROLE_MONOMODULE = 15,
  KLSROLE_DRVPAGEMODULE = 16,
  KLSROLE_PRNPAGEMODULE = 17,
  KLSROLE_FORM3MODULE = 24,
  KLSROLE_IMMDMODULE = 27,
  KLSROLE_JOBCONMODULE = 28,
  KLSROLE_OUTPUTMODULEI = 34,
  KLSROLE_UIMODULEI = 35,
  KLSROLE_DISPMSGMODULE = 39,
};
#define KL_UM_SECTION "User Mode Printer Driver Information"
#define KL_KM_SECTION_HEADER "[Kernel Mode Printer Driver Information]"
// The key of a role of the printer interface's reader, or NULL for any other role.
LPCSTR KLModuleRoleKey(DWORD role);
// The key of a role of the spool side's reader (57 roles), or NULL.
LPCSTR KLSpoolModuleRoleKey(DWORD role);
