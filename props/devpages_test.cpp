// The device pages as a person uses them: the printer (tray-form) page and the
// equipment page in a property sheet of the platform, the installed options dialog
// opened from the equipment page's button, played by a scripted user on the device
// context the device sheets start with; what they leave in the device property
// block and how a job prints with it; the installed-option summary; the rules of a
// paper-source unit at their bounds.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "klrun.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "pages.h"
#include "propexports.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

// The apply reports the pages make: (page handle, result).
std::vector<std::pair<LPARAM, LPARAM>> g_reports;
LONG_PTR Report(HANDLE, UINT fn, LPARAM page, LPARAM result) {
  if (fn == CPSFUNC_SET_RESULT) g_reports.emplace_back(page, result);
  return 1;
}

std::u16string FormOf(const KLTrayEntry& t) {
  WCHAR name[33] = {};
  std::memcpy(name, t.szFormName, sizeof t.szFormName);
  return name;
}

// The first job-language line of a job printed with the device property (none:
// the printer's own) and the settings.
std::string JobLine(const std::string& dir, const KLDeviceProperty* property, const std::vector<std::string>& sets) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> args;
  if (property) {
    const std::string file = dir + "/printer.dp";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(property), sizeof *property);
    args = {"--printer-data", "KLDeviceProperty=" + file};
  }
  for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
  kltest::PrintedJob job = kltest::PrintDocument(dir, "", "", args);
  EXPECT_EQ(job.run.status, 0) << job.run.err;
  const size_t at = job.port.find("@KJL SET");
  return at == std::string::npos ? "" : job.port.substr(at, job.port.find('\n', at) - at);
}

kltest::Script::StepFn Picture(const std::string& name) {
  return [name](Ctx& c) {
    std::filesystem::create_directories(KL_PAGES_PNG_DIR);
    const std::string file = std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png";
    return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
  };
}

class DevicePages : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    ui_ = FillUiData(Printer(), nullptr, KLUI_DEVICE);
    ASSERT_NE(ui_, nullptr);
    ui_->mayChange = 1;
    ui_->deviceApplyMask = 7;
    ui_->sheetCallback = reinterpret_cast<FARPROC>(&Report);
    ui_->printerPage = 1;
    ui_->equipmentPage = 2;
    g_reports.clear();
  }
  void TearDown() override {
    FreeUiData(ui_);
    PrinterTest::TearDown();
  }
  // The printer page, then the equipment page, in a sheet; > 0 for OK.
  INT_PTR Run(kltest::Script& s) {
    HPROPSHEETPAGE pages[2];
    int n = 0;
    for (int kind : {8, 6}) pages[n++] = CreatePropertySheetPageW(PrepareDataForCommonUi(ui_, kind));
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_NOAPPLYNOW | PSH_PROPTITLE;
    h.pszCaption = u"KOLVA KL-C560";
    h.nPages = 2;
    h.phpage = pages;
    kltest::Script::Play play(s);
    return PropertySheetW(&h);
  }
  // A model record whose one paper-source unit (399) has ten sources, the second of
  // them the automatic choice: more than the six source words and, after the three
  // standard trays, the ten tray entries hold.
  void GiveTheModelABigUnit() {
    const LogPrinter* lp = ui_->logPrinter;
    const DWORD cb = KLResourceSize(lp);
    constexpr WORD kSources = 10;
    const DWORD size = cb + sizeof(KLOptionUnitHeader) + 2 * kSources + sizeof(KLSource) * kSources;
    auto* big = static_cast<BYTE*>(KLAllocBlock(size));
    ASSERT_NE(big, nullptr);
    std::memcpy(big, lp, cb);
    KLOptionUnitHeader head{399, 450, kSources, static_cast<WORD>(cb + sizeof head + 2 * kSources)};
    std::memcpy(big + cb, &head, sizeof head);
    for (WORD i = 0; i < kSources; ++i) {
      const WORD id = i == 1 ? 263 : static_cast<WORD>(270 + i);
      std::memcpy(big + cb + sizeof head + 2 * i, &id, 2);
      KLSource s{id, 444, "TRAYX"};
      std::memcpy(big + head.offSourceEntries + sizeof s * i, &s, sizeof s);
    }
    auto* record = reinterpret_cast<LogPrinter*>(big);
    record->optionUnitCount = 1;
    record->offOptionUnits = static_cast<WORD>(cb);
    KLFreeResource(ui_->logPrinter);
    ui_->logPrinter = record;
  }
  UiData* ui_ = nullptr;
};

// A person fits the three-cassette feeder and more memory in the installed options
// dialog, loads A3 in cassette 3 on the printer page and presses OK: the block holds
// the unit, its trays after the standard ones and A3 in cassette 3, both pages
// reported their apply, and a job on A3 from cassette 1 takes its paper from
// cassette 3. On the way each page and the dialog is kept as a picture.
TEST_F(DevicePages, AFittedUnitsCassetteTakesA3AndTheJobFeedsFromIt) {
  // Without the status monitor the configuration is set by hand, whatever the block says.
  ui_->deviceProperty->bFlags |= KLDPF_FROM_PRINTER;
  // A tray without a form name shows, and from then on holds, the no-form string.
  std::memset(ui_->deviceProperty->Trays[2].szFormName, 0, sizeof ui_->deviceProperty->Trays[2].szFormName);
  std::vector<std::u16string> summary;
  kltest::Script s;
  s.Step("printer page picture", Picture("device-printer"))
      .Tab(1)
      .ExpectChecked(IDC_EQ_BY_HAND, BST_CHECKED)
      .ExpectEnabled(IDC_EQ_FROM_PRINTER, false)
      .ExpectEnabled(IDC_EQ_SET, true)
      .ExpectEnabled(IDC_EQ_PCSET, true)
      .Click(IDC_EQ_PCSET)
      .Step("the PC settings dialog",
            [](Ctx& c) { return c.modal && GetDlgItem(c.modal, IDC_PC_FOLDERS) ? Turn::Done : c.Fail("no PC settings"); })
      .Click(IDCANCEL)
      .Click(IDC_EQ_SET)
      .Pick(IDC_DS_UNITS, u"Paper feeder PF-560 (3 cassettes)")
      .Pick(IDC_DS_MEMORY, u"128")
      .Step("installed options picture", Picture("device-installed"))
      .Click(IDOK)
      .Step("equipment page picture", Picture("device-equipment"))
      .Step("summary", [&](Ctx& c) { summary = Lines(GetParent(c.Control(IDC_EQ_OPTIONS)), IDC_EQ_OPTIONS); return Turn::Done; })
      .Tab(0)
      .Pick(IDC_PR_TRAYS, u"Cassette 3\tA4")
      .ExpectText(IDC_PR_SOURCE, u"Cassette 3")
      .Pick(IDC_PR_FORMS, u"A3")
      .Step("printer page with the unit", Picture("device-printer-unit"))
      .Click(IDOK);
  EXPECT_GT(Run(s), 0);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_NE(std::find(summary.begin(), summary.end(), u"    Paper feeder PF-560 (3 cassettes)"), summary.end());
  EXPECT_NE(std::find(summary.begin(), summary.end(), u"    128 MB"), summary.end());

  const KLDeviceProperty& p = *ui_->deviceProperty;
  EXPECT_EQ(+p.wUnitCount, 1u);
  EXPECT_EQ(+p.wUnitIds[0], 351u);
  EXPECT_EQ(+p.dwMemory, 131072u);
  ASSERT_EQ(+p.wOptSourceCount, 3u);
  const WORD sources[6] = {259, 260, 268, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p.wOptSourceIds, sources, sizeof sources), 0);
  ASSERT_EQ(+p.wTrayCount, 6u);
  const struct {
    SHORT source, form;
    const char16_t* name;
  } trays[6] = {{258, 9, u"A4"}, {261, 9, u"A4"}, {266, 9, u"None"}, {259, 9, u"A4"}, {260, 8, u"A3"}, {268, 9, u"A4"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(+p.Trays[i].sSourceId, trays[i].source) << i;
    EXPECT_EQ(+p.Trays[i].sFormNumber, trays[i].form) << i;
    EXPECT_EQ(FormOf(p.Trays[i]), trays[i].name) << i;
  }
  EXPECT_EQ(ui_->deviceApplyMask, 7u);
  EXPECT_EQ(g_reports, (std::vector<std::pair<LPARAM, LPARAM>>{{1, CPSUI_OK}, {2, CPSUI_OK}}));

  // The printer's own block feeds A3 from the first tray that holds any form.
  EXPECT_NE(JobLine(root_ + "/before", nullptr, {"paper=A3"}).find(" PU=TRAY1 PS=A3"), std::string::npos);
  const std::string line = JobLine(root_ + "/after", ui_->deviceProperty, {"paper=A3"});
  EXPECT_NE(line.find(" PU=TRAY3 PS=A3"), std::string::npos) << line;
}

// The installed options dialog keeps to the model's two option slots, its none
// line removes every option, and Cancel puts the block back as it was; OK keeps
// what was chosen, the summary shows it once after the page is shown again, and a
// tray list shortened by the dialog shows the default source's entry.
TEST_F(DevicePages, InstalledOptionsKeepToTheSlotsAndCancelPutsTheBlockBack) {
  const KLDeviceProperty before = *ui_->deviceProperty;
  const KLDeviceProperty& p = *ui_->deviceProperty;
  HWND options = nullptr;
  auto selected = [&] { return SendMessageW(options, LB_GETSELCOUNT, 0, 0); };
  std::vector<std::u16string> summary;
  kltest::Script s;
  s.Tab(1)
      .Click(IDC_EQ_SET)
      .Step("the list", [&](Ctx& c) { return (options = c.Control(IDC_DS_OPTIONS)) ? Turn::Done : c.Fail("no list"); })
      .Pick(IDC_DS_OPTIONS, u"Barcode font card")
      .Pick(IDC_DS_OPTIONS, u"Extended font card")
      .Pick(IDC_DS_OPTIONS, u"Macro ROM")
      .Do("two slots",
          [&] {
            EXPECT_EQ(+p.wFontOptionCount, 2u);
            EXPECT_EQ(+p.wFontOptionIds[0], 1201u);
            EXPECT_EQ(+p.wFontOptionIds[1], 1202u);
            EXPECT_EQ(+p.wRomCount, 0u);
            EXPECT_EQ(selected(), 2);
          })
      .Pick(IDC_DS_OPTIONS, u"None")
      .Do("none",
          [&] {
            EXPECT_EQ(p.wFontOptionCount + p.wRomCount, 0);
            EXPECT_EQ(selected(), 1);
          })
      .Pick(IDC_DS_OPTIONS, u"Macro ROM")
      .Check(IDC_DS_DISK)
      .Pick(IDC_DS_UNITS, u"Paper feeder PF-561 (2 cassettes)")
      .Click(IDCANCEL)
      .Do("cancelled", [&] { EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0); })
      .Click(IDC_EQ_SET)
      .Pick(IDC_DS_OPTIONS, u"Macro ROM")
      .Check(IDC_DS_DISK)
      .Pick(IDC_DS_UNITS, u"Paper feeder PF-560 (3 cassettes)")
      .Click(IDOK)
      .Tab(0)
      .Pick(IDC_PR_TRAYS, u"Cassette 4\tA4")
      .Tab(1)
      .Step("summary once", [&](Ctx& c) { summary = Lines(GetParent(c.Control(IDC_EQ_OPTIONS)), IDC_EQ_OPTIONS); return Turn::Done; })
      .Click(IDC_EQ_SET)
      .Pick(IDC_DS_UNITS, u"None")
      .Click(IDOK)
      .Tab(0)
      .ExpectText(IDC_PR_SOURCE, u"Cassette 1")
      .Step("three trays", [&](Ctx& c) {
        const auto trays = Lines(GetParent(c.Control(IDC_PR_TRAYS)), IDC_PR_TRAYS);
        EXPECT_EQ(trays, (std::vector<std::u16string>{u"Cassette 1\tA4", u"MP tray\tA4", u"Manual feed\tA4"}));
        EXPECT_EQ(SendMessageW(c.Control(IDC_PR_TRAYS), LB_GETCURSEL, 0, 0), 0);
        return Turn::Done;
      })
      .Click(IDCANCEL);
  Run(s);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(summary, (std::vector<std::u16string>{u"Memory:", u"    64 MB", u"Paper-source units:",
                                                  u"    Paper feeder PF-560 (3 cassettes)", u"Hard disk:",
                                                  u"    Installed", u"Font options:", u"    None",
                                                  u"Other option ROMs:", u"    Macro ROM"}));
  EXPECT_EQ(+p.wRomCount, 1u);
  EXPECT_EQ(+p.wUnitCount, 0u);
  EXPECT_EQ(+p.wTrayCount, 3u);
  for (int i = 3; i < KLDP_MAX_TRAYS; ++i) EXPECT_EQ(+p.Trays[i].sSourceId, 0) << i;
  EXPECT_TRUE(g_reports.empty()) << "a cancelled sheet reports no apply";
}

// Without the right to change settings the form list and the PC settings are off;
// the tray list still shows each tray.
TEST_F(DevicePages, WithoutTheRightToChangeTheFormListIsOff) {
  ui_->mayChange = 0;
  kltest::Script s;
  s.ExpectEnabled(IDC_PR_FORMS, false)
      .Pick(IDC_PR_TRAYS, u"MP tray\tA4")
      .ExpectText(IDC_PR_SOURCE, u"MP tray")
      .Tab(1)
      .ExpectEnabled(IDC_EQ_PCSET_LABEL, false)
      .ExpectEnabled(IDC_EQ_PCSET, false)
      .Click(IDCANCEL);
  Run(s);
  EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
}

// The summary of what is installed, on the equipment page and the option page
// alike: the memory (the largest size marked), the units, the disk, the font
// options and other ROMs by name; an id no table names gives no line.
TEST_F(DevicePages, SummaryNamesWhatIsInstalled) {
  auto quiet = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; };
  HWND owner = CreateDialogParamW(ui_->uiResModule, MAKEINTRESOURCEW(KLDLG_ABOUT), nullptr, quiet, 0);
  ASSERT_NE(owner, nullptr);
  struct Case {
    const char* name;
    void (*set)(KLDeviceProperty&);
    std::vector<std::u16string> lines;
  } const cases[] = {
      {"default", [](KLDeviceProperty&) {},
       {u"Memory:", u"    64 MB", u"Paper-source units:", u"    None", u"Hard disk:", u"    None", u"Font options:",
        u"    None", u"Other option ROMs:", u"    None"}},
      {"everything",
       [](KLDeviceProperty& p) {
         p.dwMemory = 524288;
         p.wUnitCount = 1;
         p.wUnitIds[0] = 352;
         p.bFlags |= KLDPF_HARD_DISK;
         p.wFontOptionCount = 2;
         p.wFontOptionIds[0] = 4242;  // no such option
         p.wFontOptionIds[1] = 1202;
         p.wRomCount = 1;
         p.wRomIds[0] = 1301;
       },
       {u"Memory:", u"    512 MB (the most the printer takes)", u"Paper-source units:",
        u"    Paper feeder PF-561 (2 cassettes)", u"Hard disk:", u"    Installed", u"Font options:",
        u"    Extended font card", u"Other option ROMs:", u"    Macro ROM"}},
  };
  for (WORD tmpl : {WORD(KLDLG_EQUIPMENT), WORD(KLDLG_OPTION)})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KLDeviceProperty p = *ui_->deviceProperty;
      c.set(p);
      KLDeviceProperty* kept = ui_->deviceProperty;
      ui_->deviceProperty = &p;
      HWND d = CreateDialogParamW(ui_->uiResModule, MAKEINTRESOURCEW(tmpl), owner, quiet, 0);
      ASSERT_NE(d, nullptr);
      MakeOptionDeviceList(d, ui_);
      EXPECT_EQ(Lines(d, IDC_EQ_OPTIONS), c.lines) << tmpl;
      DestroyWindow(d);
      ui_->deviceProperty = kept;
    }
  DestroyWindow(owner);
}

// A unit with more sources than the block has room for: six source words and ten
// tray entries are written and nothing past them; its automatic-choice source gets
// no tray. Taking the unit away leaves the standard trays, and never counts below
// nought, also for a block whose count is already smaller.
TEST_F(DevicePages, UnitSourcesStayInsideTheBlock) {
  GiveTheModelABigUnit();
  KLDeviceProperty& p = *ui_->deviceProperty;
  p.bFlags = 0x05;
  std::memset(p.bReserved744, 0xAA, sizeof p.bReserved744);
  KLSetSourceUnit(ui_, 399);
  EXPECT_EQ(+p.wTrayCount, 10u);
  EXPECT_EQ(+p.wOptSourceCount, 6u);
  const WORD words[6] = {270, 263, 272, 273, 274, 275};
  EXPECT_EQ(std::memcmp(p.wOptSourceIds, words, sizeof words), 0);
  const SHORT trays[10] = {258, 261, 266, 270, 272, 273, 274, 275, 276, 277};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(+p.Trays[i].sSourceId, trays[i]) << i;
    EXPECT_EQ(+p.Trays[i].sFormNumber, 9) << i;
  }
  EXPECT_EQ(FormOf(p.Trays[9]), u"A4");
  EXPECT_EQ(+p.bFlags, 0x05u);
  EXPECT_EQ(p.bReserved744[0] & p.bReserved744[1] & p.bReserved744[2], 0xAA);
  EXPECT_EQ(ui_->devicePageRefresh & (KLDEVREFRESH_PRINTER | KLDEVREFRESH_EQUIP),
            KLDEVREFRESH_PRINTER | KLDEVREFRESH_EQUIP);

  KLSetSourceUnit(ui_, 0);
  EXPECT_EQ(+p.wTrayCount, 3u);
  EXPECT_EQ(p.wUnitCount + p.wOptSourceCount, 0);
  for (int i = 3; i < KLDP_MAX_TRAYS; ++i) EXPECT_EQ(+p.Trays[i].sSourceId, 0) << i;

  // A stored block with one tray but three unit sources recorded.
  p.wTrayCount = 1;
  p.wUnitCount = 1;
  p.wOptSourceCount = 3;
  KLSetSourceUnit(ui_, 0);
  EXPECT_EQ(+p.wTrayCount, 1u);
}

// The printer's properties as the printers folder opens them: the driver's older
// entry through the common property-sheet service (compstui.dll, found by name in
// the system directory) and the platform's property sheet.
class DeviceSheet : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    PlaceSheetService();
  }
  // The person's steps: the three-cassette feeder fitted in the installed options
  // dialog, A3 loaded in cassette 3 on the printer page.
  static void FitTheFeederAndLoadA3(kltest::Script& s) {
    s.Tab(1)
        .Click(IDC_EQ_SET)
        .Pick(IDC_DS_UNITS, u"Paper feeder PF-560 (3 cassettes)")
        .Click(IDOK)
        .Tab(0)
        .Pick(IDC_PR_TRAYS, u"Cassette 3\tA4")
        .Pick(IDC_PR_FORMS, u"A3");
  }
};

// OK stores the block as the printer's data "KLDeviceProperty", and the next job on
// A3 takes its paper from cassette 3.
TEST_F(DeviceSheet, OkStoresTheTraysAndTheNextJobFeedsA3FromCassette3) {
  kltest::Script s;
  FitTheFeederAndLoadA3(s);
  for (int i = 0; i < 4; ++i) s.Tab(i).Step("picture", Picture("device-sheet" + std::to_string(i)));
  s.Click(IDOK);
  EXPECT_TRUE(ShowPrinterProperties(s));
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  DWORD type = 0;
  const std::string block = PrinterData(u"KLDeviceProperty", &type);
  ASSERT_EQ(block.size(), sizeof(KLDeviceProperty));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  KLDeviceProperty p;
  std::memcpy(&p, block.data(), sizeof p);
  EXPECT_EQ(+p.wTrayCount, 6u);
  EXPECT_EQ(+p.Trays[4].sSourceId, 260);
  EXPECT_EQ(+p.Trays[4].sFormNumber, 8);
  const std::string line = JobLine(root_ + "/job", &p, {"paper=A3"});
  EXPECT_NE(line.find(" PU=TRAY3 PS=A3"), std::string::npos) << line;
}

// Cancel writes nothing, whatever the pages and the dialog changed.
TEST_F(DeviceSheet, CancelWritesNothing) {
  const std::string before = PrinterData(u"KLDeviceProperty");
  kltest::Script s;
  FitTheFeederAndLoadA3(s);
  s.Click(IDCANCEL);
  EXPECT_FALSE(ShowPrinterProperties(s));
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(PrinterData(u"KLDeviceProperty"), before);
}

}  // namespace
}  // namespace klprops
