// The document sheets as a person uses them: the UI resource module's templates,
// strings and pictures; the pages played by a scripted user on the real sheet
// (DocumentPropertiesW through the common property-sheet service), and where a test
// reads the sheet's side of the page protocol (page records, apply answers, set
// results) inside a stand-in of the service (it creates each page from its record
// when the page is first shown and sends the notifications a sheet sends: set
// active, kill active, apply to every page that was opened); what OK and Cancel hand
// back and how that devmode prints; and the shared page functions' faults.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "klscript.h"
#include "klrun.h"
#include "pages.h"
#include "propexports.h"
#include "proptest.h"

namespace klprops {
namespace {

// The service's records (its contract with a sheet function).
struct SheetInfo {
  WORD cbSize, Version, Flags, Reason;
  HANDLE hComPropSheet;
  LONG_PTR (*pfnComPropSheet)(HANDLE, UINT, LPARAM, LPARAM);
  LPARAM lParamInit;
  ULONG_PTR UserData, Result;
};
struct SetResultInfo {
  WORD cbSize, wReserved;
  HANDLE hSetResult;
  LRESULT Result;
};
struct PageNotify {
  NMHDR hdr;
  LPARAM lParam;
};

std::vector<WORD> FrameTemplate() { return SheetFrameTemplate(u"KOLVA KL-C560 Document Properties"); }

// The common property-sheet service as the document sheets meet it.
class Sheet {
 public:
  explicit Sheet(DOCUMENTPROPERTYHEADER* hdr) {
    info_.cbSize = sizeof info_;
    info_.hComPropSheet = reinterpret_cast<HANDLE>(this);
    info_.pfnComPropSheet = Service;
    info_.lParamInit = reinterpret_cast<LPARAM>(hdr);
    current_ = this;
  }
  ~Sheet() { current_ = nullptr; }
  LONG Init() { return Call(0, 0); }
  // Shows the sheet modally on the first page; IDOK or IDCANCEL.
  INT_PTR Run() {
    const std::vector<WORD> t = FrameTemplate();
    const INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, Frame,
                                              reinterpret_cast<LPARAM>(this));
    Call(2, 0);
    return r;
  }
  // A step that turns to page i as a click on its tab would.
  kltest::Script::StepFn Turn(size_t i) {
    return [this, i](kltest::Script::Context&) {
      Activate(i);
      return kltest::Script::Turn::Done;
    };
  }
  HWND Page(size_t i) const { return i < pages_.size() ? pages_[i] : nullptr; }
  const PROPSHEETPAGEW& Record(size_t i) const { return records_[i]; }
  size_t PageCount() const { return records_.size(); }
  UiData* Data() const { return reinterpret_cast<UiData*>(info_.UserData); }
  int SetResults() const { return setResults_; }
  std::vector<LONG_PTR> applyAnswers;

 private:
  LONG Call(WORD reason, LPARAM lParam) {
    info_.Reason = reason;
    return DrvDocumentPropertySheets(&info_, lParam);
  }
  static LONG_PTR Service(HANDLE h, UINT fn, LPARAM l1, LPARAM l2) {
    auto* s = reinterpret_cast<Sheet*>(h);
    if (fn == 1) {  // a page record: its handle is its place plus one
      s->records_.push_back(*reinterpret_cast<const PROPSHEETPAGEW*>(l1));
      return static_cast<LONG_PTR>(s->records_.size());
    }
    if (fn == 9) {  // a page's result reaches the sheet function at once
      ++s->setResults_;
      SetResultInfo r{sizeof r, 0, reinterpret_cast<HANDLE>(l1), l2};
      return s->Call(3, reinterpret_cast<LPARAM>(&r));
    }
    return 0;
  }
  LONG_PTR Notify(HWND page, int code) {
    PageNotify n{{frame_, 0, static_cast<UINT>(code)}, 0};
    SetWindowLongW(page, DWL_MSGRESULT, 0);
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    return GetWindowLongW(page, DWL_MSGRESULT);
  }
  void Activate(size_t i) {
    if (i >= records_.size()) return;
    if (shown_ < pages_.size() && pages_[shown_]) {
      if (Notify(pages_[shown_], PSN_KILLACTIVE) != 0) return;
      ShowWindow(pages_[shown_], SW_HIDE);
    }
    pages_.resize(records_.size());
    if (!pages_[i]) {
      PROPSHEETPAGEW& r = records_[i];
      pages_[i] = CreateDialogParamW(r.hInstance, r.pszTemplate, frame_, r.pfnDlgProc, reinterpret_cast<LPARAM>(&r));
      RECT at{7, 7, 0, 0};
      MapDialogRect(frame_, &at);
      SetWindowPos(pages_[i], nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    shown_ = i;
    Notify(pages_[i], PSN_SETACTIVE);
    ShowWindow(pages_[i], SW_SHOW);
  }
  // OK: every opened page applies; one that refuses keeps the sheet open.
  bool Apply() {
    applyAnswers.clear();
    if (Notify(pages_[shown_], PSN_KILLACTIVE) != 0) return false;
    for (HWND p : pages_)
      if (p) applyAnswers.push_back(Notify(p, PSN_APPLY));
    for (LONG_PTR a : applyAnswers)
      if (a != PSNRET_NOERROR) return false;
    return true;
  }
  static INT_PTR Frame(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<Sheet*>(GetWindowLongW(h, DWL_USER));
    if (msg == WM_INITDIALOG) {
      s = reinterpret_cast<Sheet*>(lParam);
      SetWindowLongW(h, DWL_USER, static_cast<LONG>(lParam));
      s->frame_ = h;
      s->Activate(0);
      return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK && s->Apply()) EndDialog(h, IDOK);
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      for (HWND p : s->pages_)
        if (p) s->Notify(p, PSN_QUERYCANCEL);
      EndDialog(h, IDCANCEL);
    }
    return FALSE;
  }

  static inline Sheet* current_ = nullptr;
  SheetInfo info_{};
  HWND frame_ = nullptr;
  std::vector<PROPSHEETPAGEW> records_;
  std::vector<HWND> pages_;
  size_t shown_ = ~size_t(0);
  int setResults_ = 0;
};

// The page order of the document sheets.
enum { kBase, kLayout, kOverlay, kOption, kUtility };

class Pages : public SheetTest {
 protected:
  // A document-properties request as an application's Print dialog makes it.
  DOCUMENTPROPERTYHEADER Header(PrivateDevmode* out, DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER) {
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.hPrinter = Printer();
    h.pszPrinterName = name_;
    h.pdmOut = KLPublicPart(out);
    h.cbOut = sizeof *out;
    h.fMode = mode;
    return h;
  }
};

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

// The sheet's working devmode where the script is (the shown page's UiData).
const PrivateDevmode* Working(const Ctx& c) {
  HWND page = reinterpret_cast<HWND>(SendMessageW(c.modal, PSM_GETCURRENTPAGEHWND, 0, 0));
  const UiData* ui = page ? KLPageData(page) : nullptr;
  return ui ? ui->devmode : nullptr;
}
// A step that checks the sheet's working devmode.
kltest::Script::StepFn OnWorking(std::function<void(const PrivateDevmode&)> check) {
  return [check](Ctx& c) {
    const PrivateDevmode* d = Working(c);
    if (!d) return c.Fail("no sheet");
    check(*d);
    return Turn::Done;
  };
}

// Every page's template in both sets: the controls the pages name, of their
// classes, inside the page, none over another (but inside its group box, and an
// up-down beside its buddy); the tool-tip strings and the pictures.
TEST_F(Pages, UiModuleHoldsReadablePagesStringsAndPictures) {
  HMODULE m = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560UI.DLL");
  ASSERT_NE(m, nullptr) << GetLastError();
  struct Want {
    int id;
    const char16_t* cls;
  };
  const Want base[] = {{IDC_BA_SIZE, u"ComboBox"},      {IDC_BA_SOURCE, u"ComboBox"},    {IDC_BA_KIND, u"ComboBox"},
                       {IDC_BA_DEST, u"ComboBox"},      {IDC_BA_MANUALSET, u"ComboBox"}, {IDC_BA_PORTRAIT, u"Button"},
                       {IDC_BA_LANDSCAPE, u"Button"},   {IDC_BA_COPIES, u"Edit"},
                       {IDC_BA_COPIES_SPIN, u"msctls_updown32"}, {IDC_BA_LEVEL, u"msctls_trackbar32"},
                       {IDC_PIC_SETTINGS, u"ListBox"},  {IDC_PIC_STATE, u"ListBox"},     {IDC_PIC_PAGE, u"Static"},
                       {IDC_ABOUT, u"Button"},          {IDC_BA_EXTENDED, u"Button"},    {IDC_BA_SAVE, u"Button"},
                       {IDC_BA_PAPER_HEAD, u"Button"},  {IDC_BA_SIZE_LABEL, u"Static"}};
  const Want layout[] = {{IDC_LA_ZOOM, u"Button"},     {IDC_LA_TARGET, u"ComboBox"}, {IDC_LA_RATIO, u"Edit"},
                         {IDC_LA_RATIO_SPIN, u"msctls_updown32"}, {IDC_LA_MERGE, u"Button"},
                         {IDC_LA_MERGE_SET, u"Button"}, {IDC_LA_STAMP, u"Button"}, {IDC_LA_REVORIENT, u"Button"},
                         {IDC_LA_PLACE_CENTRE, u"Button"}, {IDC_LA_PLACE_CORNER, u"Button"}};
  const Want overlay[] = {{IDC_OV_ON, u"Button"}, {IDC_OV_FORMS, u"ComboBox"}, {IDC_OV_MODE3, u"Button"},
                          {IDC_OV_EDIT, u"Button"}};
  const Want option[] = {{IDC_OP_OPTIONS, u"ListBox"}, {IDC_OP_SETTINGS, u"Button"}, {IDC_STATUS_SHEET, u"Button"}};
  const Want utility[] = {{IDC_UT_DISPLAY, u"Button"}, {IDC_UT_SETTINGS, u"Button"}, {IDC_UT_AUTOSTART, u"Button"}};
  const Want equipment[] = {{IDC_EQ_FROM_PRINTER, u"Button"}, {IDC_EQ_BY_HAND, u"Button"}, {IDC_EQ_SET, u"Button"},
                            {IDC_EQ_OPTIONS, u"ListBox"},     {IDC_STATUS_SHEET, u"Button"}, {IDC_EQ_PCSET, u"Button"},
                            {IDC_EQ_PCSET_LABEL, u"Static"}};
  const Want printer[] = {{IDC_PR_TRAYS, u"ListBox"}, {IDC_PR_FORMS, u"ComboBox"}, {IDC_PR_SOURCE, u"Static"},
                          {IDC_ABOUT, u"Button"}};
  const Want installed[] = {{IDC_DS_MEMORY, u"ComboBox"}, {IDC_DS_UNITS, u"ListBox"}, {IDC_DS_OPTIONS, u"ListBox"},
                            {IDC_DS_DISK, u"Button"},     {IDC_DS_HELP, u"Button"},  {IDOK, u"Button"},
                            {IDCANCEL, u"Button"}};
  const Want subst[] = {{IDC_FS_LIST, u"ListBox"}, {IDC_FS_FONTS, u"ComboBox"}, {IDC_FS_FACE, u"Static"},
                        {IDC_FS_DEFAULTS, u"Button"}, {IDC_ABOUT, u"Button"}};
  const Want substView[] = {{IDC_FSV_LIST, u"ListBox"}, {IDC_FSV_FONTS, u"ComboBox"}, {IDC_FSV_HELP, u"Button"},
                            {IDOK, u"Button"}, {IDCANCEL, u"Button"}};
  struct Page {
    WORD base, own;
    const Want* want;
    size_t n;
  } const pages[] = {{KLDLG_BASE, KLDLG_BASE_OWN, base, std::size(base)},
                     {KLDLG_LAYOUT, KLDLG_LAYOUT_OWN, layout, std::size(layout)},
                     {KLDLG_OVERLAY, KLDLG_OVERLAY_OWN, overlay, std::size(overlay)},
                     {KLDLG_OPTION, KLDLG_OPTION_OWN, option, std::size(option)},
                     {KLDLG_UTILITY_DOC, KLDLG_UTILITY_DOC_OWN, utility, std::size(utility)},
                     {KLDLG_UTILITY_PRN, KLDLG_UTILITY_PRN_OWN, utility, std::size(utility)},
                     {KLDLG_EQUIPMENT, KLDLG_EQUIPMENT_OWN, equipment, std::size(equipment)},
                     {KLDLG_PRINTER, KLDLG_PRINTER_OWN, printer, std::size(printer)},
                     {KLDLG_INSTALLED, KLDLG_INSTALLED_OWN, installed, std::size(installed)},
                     {KLDLG_SUBST, KLDLG_SUBST_OWN, subst, std::size(subst)},
                     {KLDLG_SUBSTVIEW, KLDLG_SUBSTVIEW_OWN, substView, std::size(substView)}};
  auto quiet = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; };
  // Pages are child dialogs: the about box holds them here.
  HWND owner = CreateDialogParamW(m, MAKEINTRESOURCEW(KLDLG_ABOUT), nullptr, quiet, 0);
  ASSERT_NE(owner, nullptr) << GetLastError();
  for (const Page& p : pages)
    for (WORD id : {p.base, p.own}) {
      SCOPED_TRACE(id);
      HWND d = CreateDialogParamW(m, MAKEINTRESOURCEW(id), owner, quiet, 0);
      ASSERT_NE(d, nullptr) << GetLastError();
      for (size_t i = 0; i < p.n; ++i) {
        HWND c = GetDlgItem(d, p.want[i].id);
        ASSERT_NE(c, nullptr) << p.want[i].id;
        WCHAR cls[32];
        GetClassNameW(c, cls, 32);
        EXPECT_EQ(lstrcmpiW(cls, p.want[i].cls), 0) << p.want[i].id;
      }
      RECT page;
      GetClientRect(d, &page);
      std::vector<std::pair<HWND, RECT>> kids;
      for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT r;
        GetWindowRect(c, &r);
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        ScreenToClient(d, &a), ScreenToClient(d, &b);
        kids.push_back({c, RECT{a.x, a.y, b.x, b.y}});
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && b.x <= page.right && b.y <= page.bottom) << GetDlgCtrlID(c);
      }
      auto group = [](HWND c) { return (GetWindowLongW(c, GWL_STYLE) & 0xF) == BS_GROUPBOX; };
      for (size_t i = 0; i < kids.size(); ++i)
        for (size_t j = i + 1; j < kids.size(); ++j) {
          const RECT &a = kids[i].second, &b = kids[j].second;
          const bool meet = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          if (!meet) continue;
          auto inside = [](const RECT& in, const RECT& out) {
            return in.left >= out.left && in.right <= out.right && in.top >= out.top && in.bottom <= out.bottom;
          };
          const bool contained = (group(kids[i].first) && inside(b, a)) || (group(kids[j].first) && inside(a, b));
          EXPECT_TRUE(contained) << GetDlgCtrlID(kids[i].first) << " meets " << GetDlgCtrlID(kids[j].first);
        }
      DestroyWindow(d);
    }
  DestroyWindow(owner);
  // The about box, a tool tip of every control that has one, in both sets.
  EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(KLDLG_ABOUT_OWN), MAKEINTRESOURCEW(5)), nullptr);
  int tips = 0;
  for (int id = 1; id <= 6464; ++id)
    if (UINT s = KLTooltipStringId(id)) {
      WCHAR text[200];
      EXPECT_GT(LoadStringW(m, s, text, 200), 10) << id;
      EXPECT_GT(LoadStringW(m, s + KLUI_MOTHERLANG_OFFSET, text, 200), 10) << id;
      ++tips;
    }
  EXPECT_EQ(KLTooltipStringId(IDC_BA_SIZE), 1000u);
  EXPECT_EQ(KLTooltipStringId(IDCANCEL), static_cast<UINT>(IDS_TT_CANCEL));
  EXPECT_EQ(KLTooltipStringId(IDC_BA_SIZE_LABEL), 0u);  // a static text has none
  EXPECT_GT(tips, 50);
  // The pictures: 106 settings pictures 88 x 88 and 4 output pictures 85 x 26.
  for (int id = KLBMP_SETTINGS_FIRST; id < KLBMP_OUTPUT_FIRST + KLBMP_OUTPUT_COUNT; ++id) {
    if (id == KLBMP_SETTINGS_FIRST + KLBMP_SETTINGS_COUNT) id = KLBMP_OUTPUT_FIRST;
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
    ASSERT_NE(r, nullptr) << id;
    auto* bih = static_cast<const BYTE*>(LockResource(LoadResource(m, r)));
    LONG w, h;
    std::memcpy(&w, bih + 4, 4), std::memcpy(&h, bih + 8, 4);
    const bool settings = id < KLBMP_OUTPUT_FIRST;
    EXPECT_EQ(w, settings ? 88 : 85) << id;
    EXPECT_EQ(h, settings ? 88 : 26) << id;
  }
  FreeLibrary(m);
}

// A person picks A3 on the base page, turns to the layout page, checks page merge
// and presses OK: the devmode handed back prints as an A3 2-up job.
TEST_F(Pages, A3TwoUpChosenOnThePagesPrintsAsA3TwoUp) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  DOCUMENTPROPERTYHEADER hdr = Header(&out, DM_IN_PROMPT | DM_OUT_BUFFER);
  Sheet sheet(&hdr);
  ASSERT_EQ(sheet.Init(), 1);
  ASSERT_EQ(sheet.PageCount(), 5u);
  kltest::Script s;
  // Page merge on the layout page (its settings button then on); back on the base
  // page the user-defined size, its dialog cancelled (the entry is chosen with the
  // sizes it has), and its longer name is not left behind the shorter one that
  // follows.
  s.Step("layout page", sheet.Turn(kLayout))
      .Check(IDC_LA_MERGE)
      .ExpectEnabled(IDC_LA_MERGE_SET, true)
      .Do("help of two pages", [&] { EXPECT_EQ(KLHelpCount(), 2); })
      .Step("base page", sheet.Turn(kBase))
      .Pick(IDC_BA_SIZE, u"User-defined size...")
      .Click(IDCANCEL)
      .Do("user-defined size", [&] {
        const PrivateDevmode* d = sheet.Data()->devmode;
        EXPECT_EQ(d->dm.dmPaperSize, KLFORM_USER);
        EXPECT_EQ(std::u16string(d->dm.dmFormName), u"User-defined size");
        const FormEntry* e = KLFindFormEntry(sheet.Data()->formBase, KLFORM_USER);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(d->dm.dmPaperWidth, static_cast<short>(e->lWidth));
      })
      .Pick(IDC_BA_SIZE, u"A3")
      .Click(IDOK);
  INT_PTR r;
  {
    kltest::Script::Play play(s);
    r = sheet.Run();
  }
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  ASSERT_EQ(r, IDOK);
  EXPECT_EQ(sheet.applyAnswers, (std::vector<LONG_PTR>{PSNRET_NOERROR, PSNRET_NOERROR}));
  EXPECT_EQ(sheet.SetResults(), 2);
  EXPECT_EQ(KLHelpCount(), 0) << "help starts again from nought after an apply";
  EXPECT_EQ(out.dm.dmPaperSize, DMPAPER_A3);
  EXPECT_EQ(std::u16string(out.dm.dmFormName), u"A3");
  EXPECT_NE(out.priv.wLayout & KLLAYOUT_MERGE, 0);

  ExpectPrintsA3TwoUp(root_ + "/job", &out, sizeof out);
}

// Cancel hands nothing back, whatever was changed on the pages; a sheet whose caller
// asked for no output writes none even when every page applied.
TEST_F(Pages, CancelAndNoOutputLeaveTheCallersDevmode) {
  PrivateDevmode out;
  std::memset(&out, 0x5A, sizeof out);
  const PrivateDevmode before = out;
  for (DWORD mode : {DWORD(DM_IN_PROMPT | DM_OUT_BUFFER), DWORD(DM_IN_PROMPT)}) {
    kltest::Script s;
    s.Pick(IDC_BA_SIZE, u"A3").Check(IDC_BA_LANDSCAPE).Tab(kLayout).Check(IDC_LA_MERGE);
    s.Click(mode & DM_OUT_BUFFER ? IDCANCEL : IDOK);
    EXPECT_EQ(Show(s, &out, mode), mode & DM_OUT_BUFFER ? IDCANCEL : IDOK);
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << mode;
  }
}

// The device sheets need every one of their pages: they open with the printer,
// equipment, substitution and utility pages, each page's handle kept and the device
// apply mask full; a page the service does not take keeps them shut, and leaves
// nothing behind.
TEST_F(Pages, DeviceSheetsOpenOnlyWithAllTheirPages) {
  struct {
    WORD cbSize, Flags;
    HANDLE hPrinter;
    LPWSTR name;
  } hdr{12, 0, Printer(), name_};
  struct Service {
    int added = 0, refuse = 0;  // refuse: the number of the page it does not take (0 none)
  };
  for (int refuse : {0, 3}) {
    SCOPED_TRACE(refuse);
    Service service{0, refuse};
    SheetInfo info{};
    info.cbSize = sizeof info;
    info.hComPropSheet = &service;
    info.pfnComPropSheet = [](HANDLE h, UINT fn, LPARAM, LPARAM) -> LONG_PTR {
      auto* sv = static_cast<Service*>(h);
      if (fn != 1) return 0;
      ++sv->added;
      return sv->added == sv->refuse ? 0 : 100 + sv->added;
    };
    info.lParamInit = reinterpret_cast<LPARAM>(&hdr);
    SetLastError(0);
    if (refuse) {
      EXPECT_EQ(DrvDevicePropertySheets(&info, 0), -1);
      EXPECT_EQ(service.added, 3);
      EXPECT_EQ(info.UserData, 0u);
      continue;
    }
    ASSERT_EQ(DrvDevicePropertySheets(&info, 0), 1);
    EXPECT_EQ(service.added, 4);
    auto* ui = reinterpret_cast<UiData*>(info.UserData);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->deviceApplyMask, 7u);
    EXPECT_EQ(std::vector<DWORD>({ui->printerPage, ui->equipmentPage, ui->substitutionPage, ui->utilityPrnPage}),
              (std::vector<DWORD>{101, 102, 103, 104}));
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    EXPECT_EQ(DrvDevicePropertySheets(&info, 0), 1);
  }
  SheetInfo none{};
  EXPECT_EQ(DrvDevicePropertySheets(&none, 0), -1);
}

// A form overlay the form-overlay module does not confirm: the pages refuse at
// apply (the sheet stays open on them) and nothing is handed back.
TEST_F(Pages, RefusedOverlayKeepsTheSheetOpen) {
  PrivateDevmode out;
  std::memset(&out, 0x5A, sizeof out);
  const PrivateDevmode before = out;
  DOCUMENTPROPERTYHEADER hdr = Header(&out);
  Sheet sheet(&hdr);
  ASSERT_EQ(sheet.Init(), 1);
  kltest::Script s;
  s.Step("overlay page", sheet.Turn(kOverlay))
      .Click(IDC_OV_ON)
      // The sample prints in colour: overlays switch it to a monochrome manual setting.
      .Answer(IDOK, u"Form overlays print in monochrome: the quality is set to a monochrome manual setting.")
      .ExpectChecked(IDC_OV_ON, BST_CHECKED)
      .Do("form mode set", [&] {
        const DevmodePrivate& p = sheet.Data()->devmode->priv;
        EXPECT_EQ(p.wFormMode, 1);
        EXPECT_EQ(p.wManual, 1);
        EXPECT_EQ(p.Manual.wVariant, 0);
      })
      .Click(IDOK)
      .Do("refused", [&] {
        EXPECT_EQ(sheet.applyAnswers.size(), 2u);
        for (LONG_PTR a : sheet.applyAnswers) EXPECT_EQ(a, PSNRET_INVALID_NOCHANGEPAGE);
      })
      .Click(IDCANCEL);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(sheet.Run(), IDCANCEL);
  }
  EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(sheet.SetResults(), 0);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

// What a person tries on the base and layout pages that the pages must not take
// as it stands: copies of 0, a free ratio out of its range, reverse order with a
// first-page-only stamp.
TEST_F(Pages, PagesMendWhatCannotStand) {
  PrivateDevmode in;
  {
    UiData* ui = FillUiData(Printer(), nullptr, KLUI_NOUI);
    ASSERT_NE(ui, nullptr);
    in = *ui->devmode;
    FreeUiData(ui);
  }
  in.priv.wLayout |= KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST;
  PrivateDevmode out{};
  kltest::Script s;
  s.Type(IDC_BA_COPIES, u"3")
      .Click(IDC_BA_COLLATE)  // the edit loses the focus
      .Step("three copies", OnWorking([](const PrivateDevmode& d) { EXPECT_EQ(d.dm.dmCopies, 3); }))
      .Type(IDC_BA_COPIES, u"0")
      .Click(IDC_BA_COLLATE)
      .ExpectText(IDC_BA_COPIES, u"1")
      .Click(IDC_BA_REVERSE)
      .Answer(IDOK, u"Pages print in reverse order: the stamp mark now goes on every page, not only the first.")
      .ExpectChecked(IDC_BA_REVERSE, BST_CHECKED)
      .Tab(kLayout)
      .Check(IDC_LA_ZOOM)
      .Check(IDC_LA_FREE)
      .ExpectEnabled(IDC_LA_RATIO, true)
      .Type(IDC_LA_RATIO, u"300")
      .Click(IDC_LA_MERGE)
      .ExpectText(IDC_LA_RATIO, u"200")
      .Step("ratio 200", OnWorking([](const PrivateDevmode& d) { EXPECT_EQ(d.priv.wZoomX, 200); }))
      .Type(IDC_LA_RATIO, u"20")
      .Click(IDC_LA_MERGE)
      .ExpectText(IDC_LA_RATIO, u"50")
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out, DM_IN_BUFFER | DM_OUT_BUFFER, &in), IDOK);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(out.dm.dmCopies, 1);
  EXPECT_EQ(out.dm.dmCollate, in.dm.dmCollate);  // clicked twice
  EXPECT_EQ(out.priv.wLayout & (KLLAYOUT_REVERSE_ORDER | KLLAYOUT_STAMP_FIRST), KLLAYOUT_REVERSE_ORDER);
  EXPECT_EQ(out.priv.wLayout & (KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO), KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO);
  EXPECT_EQ(out.priv.wZoomX, 50);
  EXPECT_EQ(out.priv.wZoomY, 50);
}

// The status sheet from the option page: each click leaves one 524-byte parameter
// file for the status-sheet program, named to it as one argument; when the program
// cannot be started the file goes again.
TEST_F(Pages, StatusSheetHandsItsParameterFileToTheProgram) {
  PrivateDevmode out{};
  kltest::Script s;
  s.Tab(kOption).Click(IDC_STATUS_SHEET).Click(IDC_STATUS_SHEET).Click(IDCANCEL);
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  const std::string log = WaitForFile("C:\\klstsht.log", 2);
  std::vector<std::string> files;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    const std::vector<std::string> f = Fields(log.substr(at, end - at));
    ASSERT_EQ(f.size(), 1u) << log;
    files.push_back(f[0]);
    at = end == std::string::npos ? log.size() : end + 2;
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  for (const std::string& f : files) {
    std::ifstream in(HostPath(f), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 524u) << f;
    const std::string dat(bytes.c_str()), printer(bytes.c_str() + 260);
    EXPECT_EQ(dat.substr(dat.size() - 11), "\\KLC560.DAT") << dat;
    EXPECT_EQ(printer, "KOLVA KL-C560");
    EXPECT_EQ(bytes.substr(520), std::string(4, '\0'));
  }
  EXPECT_EQ(ParameterFiles("KLS").size(), 2u);
  // A model whose program is not there: nothing is started and no file stays.
  UiData* ui = FillUiData(Printer(), nullptr, KLUI_DOCUMENT);
  ASSERT_NE(ui, nullptr);
  lstrcpynA(ui->logPrinter->statusSheetProgram, "NOSUCH.EXE", sizeof ui->logPrinter->statusSheetProgram);
  EXPECT_FALSE(OnPushStatusSheetBtn(nullptr, ui));
  FreeUiData(ui);
  EXPECT_EQ(ParameterFiles("KLS").size(), 2u);
}

// The document utility page's check box: applied, the model's registry value says
// whether the status monitor starts with a document; cancelled, it stays.
TEST_F(Pages, MonitorStartFollowsTheUtilityPageOnApplyOnly) {
  ASSERT_TRUE(Install(true));
  auto value = [] {
    HKEY h = nullptr;
    DWORD v = 0xEEEE, cb = sizeof v;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PRINTER\\KOLVA KL-C560", 0, KEY_READ, &h) != ERROR_SUCCESS)
      return v;
    RegQueryValueExA(h, "MONITER_CALL_MODE", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb);
    RegCloseKey(h);
    return v;
  };
  for (int ok = 1; ok >= 0; --ok) {
    PrivateDevmode out{};
    kltest::Script s;
    s.Tab(kUtility)
        .ExpectChecked(IDC_UT_AUTOSTART, BST_CHECKED)
        .Check(IDC_UT_AUTOSTART, BST_UNCHECKED)
        .Click(ok ? IDOK : IDCANCEL);
    EXPECT_EQ(Show(s, &out), ok ? IDOK : IDCANCEL);
    ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    if (ok) {
      EXPECT_NE(out.priv.wJobFlags & KLJOB_NO_MONITOR, 0);
      EXPECT_EQ(value(), 0u);
    } else {
      EXPECT_EQ(value(), 0u);  // what the applied sheet wrote stays
    }
  }
}

// A user of the model's own language gets the pages of its template set (the
// overlay page's is 18012) and the strings of its set.
TEST_F(Pages, OwnLanguageUsesItsTemplatesAndStrings) {
  KLTestSetLangID(0x0411);
  struct Back {
    ~Back() { KLTestSetLangID(0); }
  } back;
  PrivateDevmode out{};
  DOCUMENTPROPERTYHEADER hdr = Header(&out);
  {
    Sheet sheet(&hdr);
    ASSERT_EQ(sheet.Init(), 1);
    ASSERT_EQ(sheet.PageCount(), 5u);
    const WORD want[5] = {KLDLG_BASE_OWN, KLDLG_LAYOUT_OWN, 18012, KLDLG_OPTION_OWN, KLDLG_UTILITY_DOC_OWN};
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(reinterpret_cast<ULONG_PTR>(sheet.Record(i).pszTemplate), want[i]) << i;
    UINT tip = 0;
    kltest::Script s;
    s.Step("overlay page", sheet.Turn(kOverlay)).Do("tip", [&] {
      NMTTDISPINFOW tt{};
      tt.hdr.code = static_cast<UINT>(TTN_NEEDTEXTW);
      tt.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(sheet.Page(kOverlay), IDC_OV_ON));
      SendMessageW(sheet.Page(kOverlay), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tt));
      tip = LOWORD(reinterpret_cast<ULONG_PTR>(tt.lpszText));
    });
    s.Click(IDCANCEL);
    {
      kltest::Script::Play play(s);
      EXPECT_EQ(sheet.Run(), IDCANCEL);
    }
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    EXPECT_EQ(tip, 1050u + KLUI_MOTHERLANG_OFFSET);
  }
}

// A tool tip asks its page for its text: the control's string of the UI resource
// module, nothing for a control without one.
TEST_F(Pages, ToolTipTextComesFromTheTable) {
  PrivateDevmode out;
  std::u16string size, label;
  kltest::Script s;
  s.Step("ask", [&](Ctx& c) {
    HWND page = reinterpret_cast<HWND>(SendMessageW(c.modal, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (!page) return c.Fail("no page");
    for (auto [id, text] : {std::pair{IDC_BA_SIZE, &size}, std::pair{IDC_BA_SIZE_LABEL, &label}}) {
      NMTTDISPINFOW tt{};
      tt.hdr.code = static_cast<UINT>(TTN_NEEDTEXTW);
      tt.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(page, id));
      SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tt));
      WCHAR buf[200] = {};
      if (IS_INTRESOURCE(tt.lpszText)) LoadStringW(tt.hinst, LOWORD(reinterpret_cast<ULONG_PTR>(tt.lpszText)), buf, 200);
      else lstrcpynW(buf, tt.lpszText, 200);
      *text = buf;
    }
    return Turn::Done;
  });
  s.Click(IDCANCEL);
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  EXPECT_EQ(size, u"Choose the size of the document's paper.");
  EXPECT_EQ(label, u"");
}

// Sixteen threads hold the sixteen tool-tip slots; a seventeenth gets none, and a
// slot given back is taken again; a kind the table does not have claims nothing.
TEST_F(Pages, ToolTipSlotsAreOnePerThread) {
  std::vector<std::thread> threads;
  std::atomic<int> got{0}, refused{0}, ready{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 17; ++i)
    threads.emplace_back([&] {
      const int slot = GetTTInstanceIndex();
      (slot >= 0 ? got : refused)++;
      EXPECT_EQ(CheckTTInstanceIndex(), slot);
      ++ready;
      while (!release) std::this_thread::yield();
      SetTTInstanceIndex(-1);
    });
  while (ready < 17) std::this_thread::yield();
  EXPECT_EQ(got, 16);
  EXPECT_EQ(refused, 1);
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_GE(GetTTInstanceIndex(), 0);
  SetTTInstanceIndex(-1);
  EXPECT_EQ(CheckTTInstanceIndex(), -1);
  // A kind outside the table is refused before anything is written or claimed.
  EXPECT_FALSE(DoCreateDialogTooltip(nullptr, KLTT_KINDS));
  EXPECT_FALSE(DoCreateDialogTooltip(nullptr, 40));
  EXPECT_EQ(CheckTTInstanceIndex(), -1);
}

// The settings picture of a devmode: orientation, zoom, page-merge order, reverse
// orientation and colour pick one of the 106 pictures and the copies badge.
TEST_F(Pages, SettingsPictureFollowsTheLayout) {
  struct Case {
    short orientation, color;
    WORD layout, order;
    int index, badge;
  } const cases[] = {
      {DMORIENT_PORTRAIT, DMCOLOR_COLOR, 0, 0, 54, 1},
      {DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, KLLAYOUT_ZOOM, 0, 59, 1},
      {DMORIENT_PORTRAIT, DMCOLOR_COLOR, KLLAYOUT_MERGE, 3, 38, 1},
      {DMORIENT_PORTRAIT, DMCOLOR_COLOR, KLLAYOUT_MERGE | KLLAYOUT_ZOOM, 4, 82, 0},
      {DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, KLLAYOUT_MERGE | KLLAYOUT_REVERSE_ORIENT, 5, 37, 0},
      {DMORIENT_LANDSCAPE, DMCOLOR_COLOR, 0, 0, 22, 0},
      {DMORIENT_LANDSCAPE, DMCOLOR_COLOR, KLLAYOUT_MERGE, 6, 2, 1},
      {DMORIENT_LANDSCAPE, DMCOLOR_MONOCHROME, KLLAYOUT_MERGE | KLLAYOUT_ZOOM | KLLAYOUT_REVERSE_ORIENT, 6, 65, 1},
      {DMORIENT_LANDSCAPE, DMCOLOR_COLOR, KLLAYOUT_MERGE | KLLAYOUT_ZOOM, 1, 74, 0},
      {DMORIENT_LANDSCAPE, DMCOLOR_COLOR, KLLAYOUT_MERGE, 4, 22, 0},  // no such order: the plain sheet
  };
  for (const Case& c : cases) {
    PrivateDevmode dm{};
    dm.dm.dmOrientation = c.orientation;
    dm.dm.dmColor = c.color;
    dm.priv.wLayout = c.layout;
    dm.priv.wMergeOrder = c.order;
    int badge = -1;
    EXPECT_EQ(KLSettingsPictureIndex(&dm, &badge), c.index) << &c - cases;
    EXPECT_EQ(badge, c.badge) << &c - cases;
  }
}

// A built-in bitmap stamp is named from the system directory: a name that would
// not fit the 260-byte field is refused and the devmode keeps its mark.
WORD g_stampFlag = 1;
std::string g_stampName;
WORD StubName(TagHandle*, DWORD, LPSTR name, WORD) {
  lstrcpynA(name, "Mark", 64);
  return g_stampFlag;
}
WORD StubRecord(TagHandle*, DWORD, LPVOID rec, WORD cb, WORD) {
  StampMark m{};
  m.wKind = 0;
  lstrcpynA(m.szText, g_stampName.c_str(), sizeof m.szText);
  std::memcpy(rec, &m, cb < sizeof m ? cb : sizeof m);
  return 1;
}
TEST_F(Pages, StampPathIsBoundedByItsField) {
  PrivateDevmode dm{};
  UiData ui{};
  ui.devmode = &dm;
  ui.pGetSubName = StubName;
  ui.pGetSubstance = StubRecord;
  CHAR sys[MAX_PATH];
  const UINT n = GetSystemDirectoryA(sys, MAX_PATH);
  ASSERT_GT(n, 0u);
  g_stampName = "stamp.bmp";
  EXPECT_EQ(SetStampmark(60, &ui), 1);
  EXPECT_EQ(std::string(dm.priv.Stamp.szText), std::string(sys) + "\\stamp.bmp");
  // Exactly filling the field with its terminator still fits; one more does not.
  g_stampName = std::string(KL_STAMP_PATH_BYTES - n - 2, 'x');
  EXPECT_EQ(SetStampmark(60, &ui), 1);
  EXPECT_EQ(std::strlen(dm.priv.Stamp.szText), KL_STAMP_PATH_BYTES - 1u);
  const StampMark kept = dm.priv.Stamp;
  g_stampName += "y";
  EXPECT_EQ(SetStampmark(60, &ui), -1);
  EXPECT_EQ(std::memcmp(&dm.priv.Stamp, &kept, sizeof kept), 0);
  // A user entry keeps its name as it is.
  g_stampFlag = 0;
  g_stampName = "C:\\marks\\mine.bmp";
  EXPECT_EQ(SetStampmark(61, &ui), 0);
  EXPECT_STREQ(dm.priv.Stamp.szText, "C:\\marks\\mine.bmp");
  g_stampFlag = 1;
}

}  // namespace
}  // namespace klprops
