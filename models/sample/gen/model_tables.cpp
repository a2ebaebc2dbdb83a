// The sample model KOLVA KL-C560 as readable tables: SampleModel. Its values are
// listed in models/sample/README.md, which the devmode record follows.
#include "model_tables.h"

namespace klsample {

namespace {

Model Build() {
  Model m{};
  m.modelId = 560;
  m.modelName = "KOLVA KL-C560";
  m.langId = 0x0411;
  m.baseResX = 600;
  m.baseResY = 600;
  m.margins[0] = m.margins[1] = m.margins[2] = m.margins[3] = 120;
  m.maxCopies = 999;
  m.maxBindingMargin = 300;
  m.defaultSource = 258;
  m.defaultDestination = 300;
  m.defaultPaper = 9;
  m.modelCode = 1;
  // Duplex built in and standard, stamp choices, manual feed, blank-page skipping.
  m.features = 0x0004 | 0x0008 | 0x0020 | 0x0100 | 0x0200;
  // Panel values, RI, toner save, paper types and kinds, print offsets.
  m.flags = 0x001F;
  m.formsWord = 1;
  m.optionSlots = 2;
  m.statusSheetProgram = "KLSTSHT.EXE";
  m.rasterOptions = 0;
  m.resolutionShifts = {0, 1};
  m.fontListIds = {560};
  m.fontOptions = {{1201, 420, 1}, {1202, 421, 2}};
  m.optionRoms = {{1301, 430, 3}};
  m.formOverlays = {1, 3};
  m.memorySizes = {65536, 131072, 262144, 524288};

  // id, printer code, paper value, name string, width, length (0.1 mm), KJL, KPL.
  m.papers = {
      {9, 2, 9, 100, 2100, 2970, "A4", "2"},
      {8, 1, 8, 101, 2970, 4200, "A3", "1"},
      {11, 3, 11, 102, 1480, 2100, "A5", "3"},
      {13, 5, 13, 103, 1820, 2570, "B5", "5"},
      {12, 4, 12, 104, 2570, 3640, "B4", "4"},
      {1, 10, 1, 105, 2159, 2794, "LETTER", "10"},
      {5, 11, 5, 106, 2159, 3556, "LEGAL", "11"},
      {7, 12, 7, 107, 1841, 2667, "EXECUTIVE", "12"},
      {20, 20, 20, 108, 1047, 2413, "COM10", "20"},
      {27, 21, 27, 109, 1100, 2200, "DL", "21"},
      {28, 22, 28, 110, 1620, 2290, "C5", "22"},
      {43, 30, 43, 111, 1000, 1480, "POSTCARD", "30"},
      {515, 40, 80, 112, 2100, 9000, "BANNER", "40"},
      {516, 41, 81, 113, 1270, 2032, "INDEX5X8", "41"},
      // Closing record: the user-defined size (never matched by a look-up).
      {256, 0, 256, 20, 2970, 9000, "CUSTOM", "0"},
  };
  // Free size: 90 x 148 mm up to 297 x 900 mm.
  m.freeSizeMm10[0] = 900;
  m.freeSizeMm10[1] = 1480;
  m.freeSizeMm10[2] = 2970;
  m.freeSizeMm10[3] = 9000;
  m.paperTypes = {{0, 400, nullptr}, {1, 401, nullptr}, {2, 402, nullptr}, {3, 403, nullptr}, {4, 404, nullptr}};
  m.paperKinds = {{0, 410, "PLAIN"}, {1, 411, "THICK"}, {2, 412, "THIN"}, {3, 413, "LABEL"},
                  {4, 414, "ENV"},   {5, 415, "POST"},  {6, 416, "OHP"},  {7, 417, "COAT"}};
  m.sources = {{258, 440, "TRAY1"}, {261, 441, "MPTRAY"}, {266, 442, "MPTRAY"}, {263, 443, "AUTO"}};
  m.optionUnits = {
      {351, 450, {{259, 444, "TRAY2"}, {260, 445, "TRAY3"}, {268, 446, "TRAY4"}}},
      {352, 451, {{259, 444, "TRAY2"}, {260, 445, "TRAY3"}}},
  };
  m.destinations = {{300, 460, "FACEDOWN"}, {301, 461, "FACEUP"}};
  const int16_t panel[6] = {-50, 50, -50, 50, 5, 5};
  for (int i = 0; i < 6; ++i) m.panelRanges[i] = panel[i];

  m.substTables = {
      {1026,
       {{"Arial", "Helvetica"},
        {"Times New Roman", "Times"},
        {"Courier New", "Courier"},
        {"Century", "Times"},
        {"MS Mincho", "Mincho"},
        {"MS Gothic", "Gothic"}}},
      {1027, {{"Arial", "Helvetica"}, {"Times New Roman", "Times"}, {"Courier New", "Courier"}}},
  };

  m.strings = {
      {0, "None", "なし"},
      // The form a tray of a newly fitted paper-source unit starts with (form 9).
      {7, "A4", "A4"},
      {20, "User-defined size", "ユーザー定義サイズ"},
      {100, "A4", "A4"},
      {101, "A3", "A3"},
      {102, "A5", "A5"},
      {103, "B5 (JIS)", "B5 (JIS)"},
      {104, "B4 (JIS)", "B4 (JIS)"},
      {105, "Letter", "レター"},
      {106, "Legal", "リーガル"},
      {107, "Executive", "エグゼクティブ"},
      {108, "Envelope #10", "封筒 #10"},
      {109, "Envelope DL", "封筒 DL"},
      {110, "Envelope C5", "封筒 C5"},
      {111, "Postcard", "はがき"},
      {112, "Banner", "長尺紙"},
      {113, "Index card 5x8", "インデックスカード 5x8"},
      {400, "Plain paper", "普通紙"},
      {401, "Thick paper", "厚紙"},
      {402, "Transparency", "OHPフィルム"},
      {403, "Labels", "ラベル紙"},
      {404, "Coated paper", "コート紙"},
      {410, "Plain", "普通紙"},
      {411, "Thick", "厚紙"},
      {412, "Thin", "薄紙"},
      {413, "Labels", "ラベル紙"},
      {414, "Envelope", "封筒"},
      {415, "Postcard", "はがき"},
      {416, "Transparency", "OHPフィルム"},
      {417, "Coated", "コート紙"},
      {420, "Barcode font card", "バーコードフォントカード"},
      {421, "Extended font card", "拡張フォントカード"},
      {430, "Macro ROM", "マクロROM"},
      {440, "Cassette 1", "カセット1"},
      {441, "MP tray", "MPトレイ"},
      {442, "Manual feed", "手差し"},
      {443, "Auto select", "自動選択"},
      {444, "Cassette 2", "カセット2"},
      {445, "Cassette 3", "カセット3"},
      {446, "Cassette 4", "カセット4"},
      {450, "Paper feeder PF-560 (3 cassettes)", "給紙ユニット PF-560 (3段)"},
      {451, "Paper feeder PF-561 (2 cassettes)", "給紙ユニット PF-561 (2段)"},
      {460, "Face-down tray", "フェイスダウントレイ"},
      {461, "Face-up tray", "フェイスアップトレイ"},
  };
  // Barcode faces 300..325: the same name in both sets, each the family name of its
  // face (KLBAR<id>.TTF).
  static const char* const kBarcodes[26] = {
      "KOLVA EAN-8",          "KOLVA EAN-8 S",          "KOLVA EAN-13",        "KOLVA EAN-13 S",
      "KOLVA Code39",         "KOLVA Code39 HR",        "KOLVA Code39 CD",     "KOLVA Code39 CD HR",
      "KOLVA Code128",        "KOLVA ITF",              "KOLVA ITF HR",        "KOLVA ITF CD",
      "KOLVA ITF CD HR",      "KOLVA NW-7",             "KOLVA NW-7 HR",       "KOLVA NW-7 CD",
      "KOLVA NW-7 CD HR",     "KOLVA Customer Barcode", "KOLVA UPC-A",         "KOLVA UPC-E",
      "KOLVA EAN-8 2",        "KOLVA EAN-13 2",         "KOLVA NW-7 2",        "KOLVA NW-7 HR 2",
      "KOLVA NW-7 CD 2",      "KOLVA NW-7 CD HR 2",
  };
  for (uint16_t i = 0; i < 26; ++i) m.strings.push_back({static_cast<uint16_t>(300 + i), kBarcodes[i], kBarcodes[i]});
  return m;
}

}  // namespace

const Model& SampleModel() {
  static const Model m = Build();
  return m;
}

}  // namespace klsample
