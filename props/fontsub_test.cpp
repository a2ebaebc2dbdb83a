// The font substitution page and its read-only view as a person uses them: the page
// alone in a sheet frame (OK applies it, Cancel leaves), played by a scripted user;
// what it stores, what the next UiData and the next job read back, and what a
// failed write leaves.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "klrun.h"
#include "klwin/uidisplay.h"
#include "klscript.h"
#include "kplread.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

const WCHAR kCount[] = u"KLNumberTTSTable";
const WCHAR kTable[] = u"KLTTSTable";
const char16_t kAsItIs[] = u"(TrueType font as it is)";

std::u16string Line(const char16_t* face, const char16_t* font) { return std::u16string(face) + u"\t" + font; }

std::string Entries(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs) {
  std::string out;
  for (const auto& [face, font] : pairs) {
    KLSubstEntryW e{};
    std::memcpy(e.ttFace, face, std::char_traits<char16_t>::length(face) * 2);
    std::memcpy(e.printerFont, font, std::char_traits<char16_t>::length(font) * 2);
    out.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  return out;
}
std::string Count(DWORD n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

class SubstPage : public PrinterTest {
 protected:
  void TearDown() override {
    for (UiData* ui : made_) FreeUiData(ui);
    PrinterTest::TearDown();
  }
  // The context the device sheets start with.
  UiData* DeviceData(bool mayChange = true) {
    UiData* ui = FillUiData(Printer(), nullptr, KLUI_DEVICE);
    if (!ui) return nullptr;
    made_.push_back(ui);
    ui->mayChange = mayChange;
    ui->deviceApplyMask = 7;
    ui->substitutionPage = 3;
    ui->sheetHandle = reinterpret_cast<HANDLE>(this);
    ui->sheetCallback = reinterpret_cast<FARPROC>(&Service);
    return ui;
  }
  // The page alone in a sheet's frame, played by the script: OK sends the page
  // kill-active and apply and closes when it accepts; Cancel closes.
  INT_PTR Run(UiData* ui, kltest::Script& s) {
    ui_ = ui;
    const std::vector<WORD> t = SheetFrameTemplate(u"KOLVA KL-C560 Properties");
    kltest::Script::Play play(s);
    const INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, Frame,
                                              reinterpret_cast<LPARAM>(this));
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    return r;
  }
  // A step that saves a PNG of the frame (or the innermost modal window) as name.
  kltest::Script::StepFn Snapshot(const std::string& name) {
    return [name](kltest::Script::Context& c) {
      mkdir(KL_PAGES_PNG_DIR, 0755);
      HWND h = c.modal ? c.modal : c.target;
      if (!KLUiSnapshot(h, (std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png").c_str())) return c.Fail("no PNG");
      return kltest::Script::Turn::Done;
    };
  }
  std::u16string LineText(int i) const {
    WCHAR text[80] = {};
    SendDlgItemMessageW(page_, IDC_FS_LIST, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
  }
  int Lines() const { return static_cast<int>(SendDlgItemMessageW(page_, IDC_FS_LIST, LB_GETCOUNT, 0, 0)); }

  LONG_PTR Notify(int code) {
    struct {
      NMHDR hdr;
      LPARAM lParam;
    } n{{GetParent(page_), 0, static_cast<UINT>(code)}, 0};
    SetWindowLongW(page_, DWL_MSGRESULT, 0);
    SendMessageW(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    return GetWindowLongW(page_, DWL_MSGRESULT);
  }
  std::u16string Fonts() const {
    std::u16string fonts;
    WCHAR text[32];
    const int n = static_cast<int>(SendDlgItemMessageW(page_, IDC_FS_FONTS, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      SendDlgItemMessageW(page_, IDC_FS_FONTS, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      fonts += std::u16string(text) + u";";
    }
    return fonts;
  }

  HWND page_ = nullptr;
  LONG_PTR applyAnswer_ = -1;
  int setResults_ = 0;

 private:
  static LONG_PTR Service(HANDLE h, UINT fn, LPARAM page, LPARAM result) {
    auto* self = reinterpret_cast<SubstPage*>(h);
    if (fn == CPSFUNC_SET_RESULT && page == 3 && result == CPSUI_OK) ++self->setResults_;
    return 1;
  }
  static INT_PTR Frame(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SubstPage*>(GetWindowLongW(h, DWL_USER));
    if (msg == WM_INITDIALOG) {
      self = reinterpret_cast<SubstPage*>(lParam);
      SetWindowLongW(h, DWL_USER, static_cast<LONG>(lParam));
      PROPSHEETPAGEW* r = PrepareDataForCommonUi(self->ui_, 7);
      if (!r) return EndDialog(h, -1), TRUE;
      self->page_ = CreateDialogParamW(r->hInstance, r->pszTemplate, h, r->pfnDlgProc, reinterpret_cast<LPARAM>(r));
      RECT at{7, 7, 0, 0};
      MapDialogRect(h, &at);
      SetWindowPos(self->page_, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      self->Notify(PSN_SETACTIVE);
      ShowWindow(self->page_, SW_SHOW);
      return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDOK && self->Notify(PSN_KILLACTIVE) == 0) {
      self->applyAnswer_ = self->Notify(PSN_APPLY);
      if (self->applyAnswer_ == PSNRET_NOERROR) EndDialog(h, IDOK);
    } else if (LOWORD(wParam) == IDCANCEL) {
      self->Notify(PSN_QUERYCANCEL);
      EndDialog(h, IDCANCEL);
    }
    return FALSE;
  }

  UiData* ui_ = nullptr;
  std::vector<UiData*> made_;
};

// Prints a page of TrueType text in DejaVu Sans through klprint with the printer
// data given, and returns the printer stream's items.
kplread::Result PrintDejaVuLine(const std::string& dir, const std::string& count, const std::string& table) {
  mkdir(dir.c_str(), 0755);
  const std::string doc = dir + "/subst.kld", cf = dir + "/count.bin", tf = dir + "/table.bin";
  std::ofstream(doc) << "page\ntext truetype DejaVuSans.ttf 14 300 300 \"Substituted\"\n";
  std::vector<std::string> args;
  if (!count.empty()) {
    std::ofstream(cf, std::ios::binary) << count;
    std::ofstream(tf, std::ios::binary) << table;
    args = {"--printer-data", "KLNumberTTSTable=" + cf, "--printer-data", "KLTTSTable=" + tf};
  }
  kltest::PrintedJob job = kltest::PrintDocument(dir, doc, "", args);
  EXPECT_EQ(job.run.status, 0) << job.run.err;
  kplread::Result r = kplread::Read(job.port, true);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

// The font selected for the text "Substituted" ("" when it went as glyph images).
// Device text comes a character at a time between the moves that place them.
std::string FontOfTheLine(const kplread::Result& r) {
  std::string font, text;
  for (const kplread::Item& it : r.items) {
    if (it.kind == kplread::Kind::Command && it.name == "fn" && it.group == 'F' && !it.params.empty()) {
      font = it.params[0];
      text.clear();
    }
    if (it.kind == kplread::Kind::Text) text += it.data;
    if (text.find("Substituted") != std::string::npos) return font;
  }
  return "";
}

// A printer with no table of its own shows the model's: none of its faces is one of
// the screen's, so every face prints as it is — and the job sends DejaVu Sans as
// glyph images. A person gives DejaVu Sans the printer's Helvetica and presses OK:
// the table is stored, the next UiData holds it, the page shows it when it opens
// again, and the next job prints that line in Helvetica (font 11 of the sample).
TEST_F(SubstPage, SubstitutionSavedIsReadByTheNextUiDataAndJob) {
  EXPECT_EQ(PrinterData(kCount), "");
  EXPECT_EQ(FontOfTheLine(PrintDejaVuLine(root_ + "/before", "", "")), "");
  UiData* ui = DeviceData();
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->ttCount, 6);  // the sample model's default table
  EXPECT_EQ(std::u16string(ui->ttTable[0].ttFace), u"Arial");

  kltest::Script s;
  s.Do("the screen's faces, none substituted",
       [&] {
         ASSERT_EQ(Lines(), 3);
         for (const char16_t* face : {u"DejaVu Sans", u"DejaVu Serif", u"DejaVu Sans Mono"})
           EXPECT_GE(SendDlgItemMessageW(page_, IDC_FS_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(Line(face, kAsItIs).c_str())),
                     0);
         // The printer fonts: the model's list without its character-set-128
         // fonts (the user's language is not the model's); no font card.
         EXPECT_EQ(Fonts(), u"(TrueType font as it is);Courier;Helvetica;Times;");
       })
      .Pick(IDC_FS_LIST, Line(u"DejaVu Sans", kAsItIs))
      .ExpectText(IDC_FS_FACE, u"DejaVu Sans")
      .ExpectEnabled(IDC_FS_FONTS, true)
      .Pick(IDC_FS_FONTS, u"Helvetica")
      .Do("the line says so", [&] { EXPECT_EQ(LineText(0), Line(u"DejaVu Sans", u"Helvetica")); })
      .Do("nothing stored before OK", [&] { EXPECT_EQ(PrinterData(kCount), ""); })
      .Step("PNG", Snapshot("fontsub-page"))
      .Click(IDOK);
  ASSERT_EQ(Run(ui, s), IDOK);
  EXPECT_EQ(applyAnswer_, PSNRET_NOERROR);
  EXPECT_EQ(setResults_, 1);
  EXPECT_EQ(ui->deviceApplyMask, 7u);

  DWORD type = 0;
  EXPECT_EQ(PrinterData(kCount, &type), Count(1));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  const std::string table = PrinterData(kTable, &type);
  EXPECT_EQ(table, Entries({{u"DejaVu Sans", u"Helvetica"}}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

  UiData* next = DeviceData();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->ttCount, 1);
  EXPECT_EQ(std::u16string(next->ttTable[0].printerFont), u"Helvetica");
  kltest::Script again;
  again.Do("read back", [&] {
         EXPECT_EQ(LineText(0), Line(u"DejaVu Sans", u"Helvetica"));
         EXPECT_EQ(LineText(1), Line(u"DejaVu Serif", kAsItIs));
       })
      .Click(IDCANCEL);
  EXPECT_EQ(Run(next, again), IDCANCEL);

  EXPECT_EQ(FontOfTheLine(PrintDejaVuLine(root_ + "/after", Count(1), table)), "11");
}

// The printer fonts follow the language and the installed font cards: the model's
// own-language fonts only in its language; a card installed while the sheet is
// open (the equipment page says so through the refresh bit) adds its fonts when
// the page is shown again — a name that an earlier entry begins with only once —
// and the lines keep what they say.
TEST_F(SubstPage, PrinterFontsFollowLanguageAndFontCards) {
  SetPrinterData(kCount, Count(1), REG_DWORD);
  SetPrinterData(kTable, Entries({{u"DejaVu Sans", u"Helvetica"}}));
  UiData* own = DeviceData();
  ASSERT_NE(own, nullptr);
  own->motherLang = 1;
  kltest::Script s;
  s.Do("own language", [&] {
     EXPECT_EQ(Fonts(), u"(TrueType font as it is);Courier;Helvetica;Times;Mincho;Gothic;");
   }).Click(IDCANCEL);
  EXPECT_EQ(Run(own, s), IDCANCEL);

  UiData* ui = DeviceData();
  ASSERT_NE(ui, nullptr);
  kltest::Script card;
  card.Do("a card installed",
          [&] {
            ui->deviceProperty->wFontOptionCount = 1;
            ui->deviceProperty->wFontOptionIds[0] = 1202;  // two Garamond faces
            ui->devicePageRefresh |= KLDEVREFRESH_FONTS;
            Notify(PSN_SETACTIVE);
            EXPECT_EQ(Fonts(), u"(TrueType font as it is);Courier;Helvetica;Times;Garamond;");
            EXPECT_EQ(ui->devicePageRefresh & KLDEVREFRESH_FONTS, 0);
            EXPECT_EQ(LineText(0), Line(u"DejaVu Sans", u"Helvetica"));
          })
      .Pick(IDC_FS_LIST, Line(u"DejaVu Serif", kAsItIs))
      .Pick(IDC_FS_FONTS, u"Garamond")
      .Click(IDOK);
  ASSERT_EQ(Run(ui, card), IDOK);
  EXPECT_EQ(PrinterData(kTable), Entries({{u"DejaVu Sans", u"Helvetica"}, {u"DejaVu Serif", u"Garamond"}}));
  EXPECT_EQ(PrinterData(kCount), Count(2));
}

// Defaults puts the model's table back on the page only; OK then stores a count of
// 0 (no line is substituted), and the next UiData takes the model's table again.
// Without the right to change, the font list and Defaults are disabled.
TEST_F(SubstPage, DefaultsStoreNoTableAndTheModelsComesBack) {
  SetPrinterData(kCount, Count(1), REG_DWORD);
  SetPrinterData(kTable, Entries({{u"DejaVu Sans", u"Helvetica"}}));
  {
    kltest::Script s;
    s.ExpectEnabled(IDC_FS_FONTS, false).ExpectEnabled(IDC_FS_DEFAULTS, false).Click(IDCANCEL);
    EXPECT_EQ(Run(DeviceData(false), s), IDCANCEL);
  }
  UiData* ui = DeviceData();
  ASSERT_NE(ui, nullptr);
  kltest::Script s;
  s.Click(IDC_FS_DEFAULTS)
      .Do("every face as it is, nothing stored yet",
          [&] {
            for (int i = 0; i < Lines(); ++i) EXPECT_NE(LineText(i).find(kAsItIs), std::u16string::npos) << i;
            EXPECT_EQ(PrinterData(kCount), Count(1));
          })
      .ExpectText(IDC_FS_FACE, u"DejaVu Sans")
      .Click(IDOK);
  ASSERT_EQ(Run(ui, s), IDOK);
  EXPECT_EQ(PrinterData(kCount), Count(0));
  EXPECT_EQ(PrinterData(kTable), "");
  UiData* next = DeviceData();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->ttCount, 6);
}

// A write of the table or of its count fails: the person is told, the page keeps
// the sheet open, and the printer keeps the table it had — the count never names a
// table of another size, so the next UiData (and the sheets) still build.
TEST_F(SubstPage, FailedWriteKeepsTheStoredTable) {
  const std::string before = Entries({{u"DejaVu Sans", u"Helvetica"}});
  for (const WCHAR* failing : {kTable, kCount}) {
    SCOPED_TRACE(std::string(failing == kTable ? "table" : "count") + " write fails");
    SetPrinterData(kCount, Count(1), REG_DWORD);
    SetPrinterData(kTable, before);
    UiData* ui = DeviceData();
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(KLTestSetPrinterDataFault(KL_SAMPLE_PRINTER_NAME, failing, TRUE));
    kltest::Script s;
    s.Pick(IDC_FS_LIST, Line(u"DejaVu Serif", kAsItIs))
        .Pick(IDC_FS_FONTS, u"Times")
        .Click(IDOK)
        .Answer(IDOK, u"The font substitutions could not be stored for this printer. The table it had is kept.")
        .Do("the sheet stays open", [&] { EXPECT_EQ(applyAnswer_, PSNRET_INVALID_NOCHANGEPAGE); })
        .Click(IDCANCEL);
    EXPECT_EQ(Run(ui, s), IDCANCEL);
    ASSERT_TRUE(KLTestSetPrinterDataFault(KL_SAMPLE_PRINTER_NAME, failing, FALSE));
    EXPECT_EQ(setResults_, 0);
    EXPECT_EQ(ui->deviceApplyMask & KLDEVPAGE_SUBST, 0u);
    EXPECT_EQ(PrinterData(kCount), Count(1));
    EXPECT_EQ(PrinterData(kTable), before);
    UiData* next = DeviceData();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->ttCount, 1);
  }
}

// The view shows the table as it is and changes nothing: the editing controls and
// Cancel are hidden, and Escape ends it with IDOK as OK does.
TEST_F(SubstPage, ViewShowsTheTableReadOnly) {
  const std::string table = Entries({{u"DejaVu Serif", u"Times"}});
  SetPrinterData(kCount, Count(1), REG_DWORD);
  SetPrinterData(kTable, table);
  UiData* ui = DeviceData();
  ASSERT_NE(ui, nullptr);
  for (bool escape : {true, false}) {
    kltest::Script s;
    s.Step("the view",
           [&](kltest::Script::Context& c) {
             HWND v = c.modal;
             if (!v || !GetDlgItem(v, IDC_FSV_LIST)) return c.Fail("the view is not open");
             for (int id : {IDC_FSV_FACE_LABEL, IDC_FSV_FONTS_LABEL, IDC_FSV_FONTS, IDC_FSV_FACE, IDC_FSV_DEFAULTS,
                            IDCANCEL})
               EXPECT_FALSE(IsWindowVisible(GetDlgItem(v, id))) << id;
             EXPECT_TRUE(IsWindowVisible(GetDlgItem(v, IDC_FSV_HELP)));
             EXPECT_NE(GetWindowLongW(v, GWL_EXSTYLE) & WS_EX_CONTEXTHELP, 0);
             WCHAR text[80] = {};
             const LRESULT i = SendDlgItemMessageW(v, IDC_FSV_LIST, LB_GETCURSEL, 0, 0);
             EXPECT_EQ(i, 0);
             SendDlgItemMessageW(v, IDC_FSV_LIST, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
             EXPECT_EQ(std::u16string(text), Line(u"DejaVu Serif", u"Times"));
             return kltest::Script::Turn::Done;
           })
        .Step("PNG", Snapshot("fontsub-view"))
        ;
    if (escape) s.Key(VK_ESCAPE);
    else s.Click(IDOK);
    INT_PTR r;
    {
      kltest::Script::Play play(s);
      r = KLShowSubstTable(nullptr, ui);
    }
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    EXPECT_EQ(r, IDOK);
  }
  EXPECT_EQ(PrinterData(kTable), table);
  EXPECT_EQ(PrinterData(kCount), Count(1));
}

}  // namespace
}  // namespace klprops
