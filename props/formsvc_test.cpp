// The form-overlay services as the form-overlay module calls them: the supported
// models and fonts, the model's printer details, reduction ratios, the device-font
// look-up and the help file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmode.h"
#include "propexports.h"
#include "proptest.h"
#include "props.h"

namespace klprops {
namespace {

using FormServices = PrinterTest;

TEST(FormFit, RatiosBetweenPapers) {
  struct Case {
    const char* name;
    std::vector<WORD> first, second;
    WORD kind;
    SHORT zoom;
  } const cases[] = {
      {"A4 to A3", {2100, 2970}, {2970, 4200}, 0, 141},
      {"equal papers", {2100, 2970}, {2100, 2970}, 0, 100},
      {"A3 to A4", {2970, 4200}, {2100, 2970}, 0, 70},
      {"one side larger: the smaller ratio", {1000, 1000}, {1500, 800}, 0, 80},
      {"far larger: clamped", {100, 100}, {60000, 60000}, 0, 200},
      {"far smaller: clamped", {60000, 60000}, {100, 100}, 0, 50},
      {"a first width of 0 is refused", {0, 2970}, {2100, 2970}, 0, -1},
      {"a first length of 0 is refused", {2100, 0}, {2100, 2970}, 0, -1},
      {"kind 2", {2000, 3000, 1800, 2800}, {}, 2, 64},
      {"kind 4", {2000, 3000, 1800, 2800}, {}, 4, 44},
      {"kind 2 without a printable area", {2000, 3000, 0, 0}, {}, 2, -1},
      {"another kind", {2000, 3000, 1800, 2800}, {}, 7, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KLFormFitMagnification(c.first.data(), c.second.empty() ? nullptr : c.second.data(), c.kind), c.zoom)
        << c.name;
  const WORD a4[] = {2100, 2970};
  EXPECT_EQ(KLFormFitMagnification(nullptr, a4, 0), -1);
  EXPECT_EQ(KLFormFitMagnification(a4, nullptr, 0), -1);
  EXPECT_EQ(KLFormFitMagnification(nullptr, nullptr, 2), -1);
  EXPECT_EQ(KLCheckZoomRatio(141, 141), 141);
  EXPECT_EQ(KLCheckZoomRatio(150, 80), 80);
  EXPECT_EQ(KLCheckZoomRatio(20, 30), 50);
}

TEST_F(FormServices, ModelsFontsAndPrinterDetails) {
  WORD models = 0, fonts = 0;
  ASSERT_TRUE(KLFormDrvSupportCapabilities(KL_SAMPLE_PRINTER_NAME, 0, &models, &fonts));
  EXPECT_EQ(models, 1);
  EXPECT_EQ(fonts, 2);
  WORD modelIds[1] = {}, fontIds[2] = {};
  ASSERT_TRUE(KLFormDrvSupportCapabilities(KL_SAMPLE_PRINTER_NAME, 1, modelIds, fontIds));
  EXPECT_EQ(modelIds[0], 560);
  EXPECT_EQ(std::vector<WORD>(fontIds, fontIds + 2), (std::vector<WORD>{1, 3}));
  EXPECT_FALSE(KLFormDrvSupportCapabilities("No such printer", 0, &models, &fonts));

  KLFormSpecHeader h = {};
  ASSERT_TRUE(KLFormPrinterSpec(KL_SAMPLE_PRINTER_NAME, 0, 560, &h));
  // Paper names in the language set opposite to the pages': for a user of another
  // language than the model's, the model's own (the longest of 13 characters).
  EXPECT_EQ(std::vector<WORD>(h.w, h.w + 10), (std::vector<WORD>{2, 15, 26, 15, 26, 3, 2, 2, 32, 2}));
  EXPECT_FALSE(KLFormPrinterSpec(KL_SAMPLE_PRINTER_NAME, 0, 561, &h)) << "no such model";

  std::vector<KLFormPaperRecord> papers(15), again(15);
  std::vector<std::vector<char>> names(30, std::vector<char>(26, '#'));
  for (size_t i = 0; i < 15; ++i) {
    papers[i].pName = names[i].data();
    again[i].pName = names[15 + i].data();
  }
  WORD version[2], kind, maxZoom, minZoom, res[2], colours[2], ids[2];
  BYTE units[8];
  char model[32];
  KLFormSpecBlock b = {version, papers.data(), &kind, units, &maxZoom, &minZoom, again.data(), res, colours, model, ids};
  // The model's own papers become spooler forms once a devmode request added them.
  PrivateDevmode dm;
  WCHAR name[] = u"KOLVA KL-C560";
  ASSERT_EQ(DocumentPropertiesW(nullptr, Printer(), name, KLPublicPart(&dm), nullptr, DM_OUT_BUFFER), IDOK);
  ASSERT_TRUE(KLFormPrinterSpec(KL_SAMPLE_PRINTER_NAME, 1, 560, &b));
  EXPECT_EQ(papers[0].sWidth, 2100);
  EXPECT_EQ(papers[0].sPrintableWidth, 1998) << "(4960 - 240) dots x 254 / 600";
  EXPECT_EQ(papers[0].sPaperId, 9);
  EXPECT_STREQ(papers[0].pName, "A4");
  EXPECT_EQ(papers[14].sPaperId, 256);
  EXPECT_EQ(papers[14].sWidth, 0);
  HMODULE module = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
  WCHAR own[64] = {};
  ASSERT_GT(LoadStringW(module, 10020, own, 64), 0);
  FreeLibrary(module);
  char ownA[64] = {};
  WideCharToMultiByte(CP_ACP, 0, own, -1, ownA, sizeof ownA, nullptr, nullptr);
  EXPECT_STREQ(papers[14].pName, ownA);
  EXPECT_EQ(names[14][25], 0) << "cut to the longest name's bytes";
  EXPECT_GT(papers[12].sPaperId, 0);
  EXPECT_NE(papers[12].sPaperId, 515) << "a model paper above 256 gives its spooler form";
  EXPECT_EQ(again[1].sLength, 4200);
  EXPECT_EQ(std::vector<WORD>(res, res + 2), (std::vector<WORD>{600, 300}));
  EXPECT_STREQ(model, "KOLVA KL-C560");
  EXPECT_EQ(maxZoom, 200);
  EXPECT_EQ(minZoom, 50);
  EXPECT_EQ(std::vector<WORD>(ids, ids + 2), (std::vector<WORD>{1, 3}));
}

TEST_F(FormServices, DeviceFontLookUp) {
  EXPECT_EQ(KLFormService(0, KL_SAMPLE_PRINTER_NAME, nullptr), 2) << "the model's option slots";
  char font[KLFORM_FONTTEXT_BYTES] = "Courier";
  const WORD n = KLFormService(1, KL_SAMPLE_PRINTER_NAME, font);
  ASSERT_GT(n, 7);
  EXPECT_EQ(std::string(font, 7), "\x1d" "1;2ssF");
  // A font of a font option is found in the option's list.
  char garamond[KLFORM_FONTTEXT_BYTES] = "Garamond";
  EXPECT_GT(KLFormService(1, KL_SAMPLE_PRINTER_NAME, garamond), 0);
  // A name with the at sign needs the character set of the printer's code page (1252: 0).
  char at[KLFORM_FONTTEXT_BYTES] = "@Mincho";
  EXPECT_EQ(KLFormService(1, KL_SAMPLE_PRINTER_NAME, at), 0) << "Mincho's set is 128";
  char atCourier[KLFORM_FONTTEXT_BYTES] = "@Courier";
  ASSERT_GT(KLFormService(1, KL_SAMPLE_PRINTER_NAME, atCourier), 7);
  EXPECT_EQ(std::string(atCourier, 7), "\x1d" "2;2ssF");
  char none[KLFORM_FONTTEXT_BYTES] = "Nothing";
  EXPECT_EQ(KLFormService(1, KL_SAMPLE_PRINTER_NAME, none), 0);
  EXPECT_EQ(KLFormService(2, KL_SAMPLE_PRINTER_NAME, font), 0);
  // A printer whose name is not its model's is not found.
  KLSampleSetup setup;
  setup.printerName = "Office printer";
  ASSERT_TRUE(Install(false, &setup));
  char courier[KLFORM_FONTTEXT_BYTES] = "Courier";
  EXPECT_EQ(KLFormService(1, "Office printer", courier), 0);

  char path[MAX_PATH] = {};
  ASSERT_TRUE(KLFormHelpFile(KL_SAMPLE_PRINTER_NAME, FALSE, path));
  EXPECT_STREQ(path, KL_SAMPLE_DRIVER_DIR "\\KLC560.HLP");
  ASSERT_TRUE(KLFormHelpFile(KL_SAMPLE_PRINTER_NAME, TRUE, path));
  EXPECT_STREQ(path, KL_SAMPLE_DRIVER_DIR "\\KLC560S.HLP");
}

}  // namespace
}  // namespace klprops

namespace klprops {
namespace {

// A metrics record of codes 0x20..0x22 with a width table (4 words from 58), the
// extension at 66 whose entry at +24 names the driver information at 100, whose
// u32 at +20 names the text record at 128: 7 bytes from 134.
std::vector<BYTE> Metrics() {
  std::vector<BYTE> b(141, 0);
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(&b[at], &v, 4); };
  b[26] = 1;
  b[32] = 0x20;
  b[33] = 0x22;
  put32(66 + 24, 100);
  put32(100 + 20, 128);
  b[128 + 4] = 7;
  std::memcpy(&b[134], "\x1d" "1;2ssF", 7);
  return b;
}

TEST(FontSelectionText, OffsetsOutsideTheRecordAreRefused) {
  struct Case {
    const char* name;
    size_t at;                // where bytes are written (or the record cut when bytes is empty)
    std::vector<BYTE> bytes;
  } const cases[] = {
      {"shorter than the header", 57, {}},
      {"the text cut by a byte", 140, {}},
      {"the extension past the end", 93, {}},
      {"the driver information past the end", 90, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"the driver information wrapping", 90, {0xFC, 0xFF, 0xFF, 0xFF}},
      {"the text record past the end", 120, {140, 0, 0, 0}},
      {"the text's length past the end", 132, {8, 0}},
      {"a last code below the first", 33, {0x1F}},
  };
  DWORD n = 0;
  std::vector<BYTE> good = Metrics();
  const BYTE* t = KLFontSelectionText(good.data(), static_cast<DWORD>(good.size()), &n);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), n), "\x1d" "1;2ssF");
  for (const Case& c : cases) {
    std::vector<BYTE> b = Metrics();
    if (c.bytes.empty()) b.resize(c.at);
    else std::memcpy(&b[c.at], c.bytes.data(), c.bytes.size());
    EXPECT_EQ(KLFontSelectionText(b.data(), static_cast<DWORD>(b.size()), &n), nullptr) << c.name;
  }
}

// The context in every mode: the no-UI request needs neither the UI resource
// module nor the tag store nor the form-overlay module; the sheets' modes need the
// UI resource module, the document modes also the tag store and the seven entries
// of the form-overlay module.
TEST_F(FormServices, UiDataInEveryMode) {
  ASSERT_TRUE(Install(false, nullptr, {"UIResourceModule=NOSUCH.DLL"}));
  for (WORD mode : {KLUI_DEVICE, KLUI_DOCUMENT, KLUI_ADVANCED}) EXPECT_EQ(FillUiData(Printer(), nullptr, mode), nullptr);
  UiData* ui = FillUiData(Printer(), nullptr, KLUI_NOUI);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->modelId, 560);
  EXPECT_EQ(ui->uiFlags, static_cast<DWORD>(KLUIF_FIT_CANCEL)) << "the port is FILE:";
  EXPECT_EQ(ui->ttCount, 6) << "the model's default table 1026";
  EXPECT_EQ(ui->uiResModule, nullptr);
  EXPECT_EQ(ui->tagModule, nullptr);
  FreeUiData(ui);
  // The model's UI resource module and a port.
  KLSampleSetup setup;
  setup.portName = "LPT1:";
  ASSERT_TRUE(Install(true, &setup));
  ui = FillUiData(Printer(), nullptr, KLUI_DEVICE);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->uiFlags, static_cast<DWORD>(KLUIF_FIT_CANCEL | KLUIF_NOT_FILE | KLUIF_MONITOR));
  EXPECT_EQ(ui->maxMemory, 524288u);
  EXPECT_EQ(ui->devmode->dm.dmSize, 0) << "the device sheets have no devmode";
  EXPECT_EQ(ui->tagModule, nullptr);
  FreeUiData(ui);
  ui = FillUiData(Printer(), nullptr, KLUI_ADVANCED);
  ASSERT_NE(ui, nullptr);
  EXPECT_NE(ui->tagHandle, nullptr);
  for (FARPROC f : ui->formEntries) EXPECT_NE(f, nullptr);
  EXPECT_EQ(ui->devmode->dm.dmPaperSize, DMPAPER_A4);
  FreeUiData(ui);
}

}  // namespace
}  // namespace klprops
