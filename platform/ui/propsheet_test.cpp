// The two-page test sheet as a person uses it, shown the way the printer's sheets
// are: through the common property-sheet service (compstui.dll, loaded by name from
// the system directory) with pages that add tool tips to their controls from a
// message hook and answer help with WinHelp. Then the sheet itself: pages made when
// first shown, refused applies and cancels, the Apply button, PSM_SETCURSEL, a
// modeless sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "klwin/wingdi.h"
#include "uitest.h"

namespace {

using Turn = kltest::Script::Turn;
using Ctx = kltest::Script::Context;

std::vector<std::string>* gLog;
void Log(const std::string& s) {
  if (gLog) gLog->push_back(s);
}

// A page of the test sheet and what it answers.
struct Page {
  const char* name;
  int templateId;
  LRESULT applyAnswer = PSNRET_NOERROR;
  BOOL killAnswer = FALSE;  // TRUE: the page may not be left
  BOOL cancelAnswer = FALSE;  // TRUE: the sheet may not be cancelled
  HANDLE service = nullptr;
  PFNCOMPROPSHEET report = nullptr;
  LONG_PTR handle = 0;
  HWND hwnd = nullptr, tip = nullptr;
  HHOOK hook = nullptr;
};

HMODULE gModule;
std::vector<Page*> gPages;  // the pages whose windows are open

const std::map<int, UINT> kTips = {{IDC_PG_NAME, IDS_TIP_NAME},   {IDC_PG_DUPLEX, IDS_TIP_DUPLEX},
                                   {IDC_PG_TRAY, IDS_TIP_TRAY},   {IDC_PQ_DRAFT, IDS_TIP_DRAFT},
                                   {IDC_PQ_FINE, IDS_TIP_FINE},   {IDC_PQ_DENSITY, IDS_TIP_DENSITY}};
const DWORD kHelpIds[] = {IDC_PQ_DRAFT, 7511, IDC_PQ_FINE, 7512, IDC_PQ_DENSITY, 7513, IDC_PG_NAME, 7501, 0, 0};

// Mouse messages of a page's controls go to its tool tip, as the printer's pages relay them.
LRESULT CALLBACK RelayHook(int code, WPARAM wp, LPARAM lp) {
  auto* m = reinterpret_cast<MSG*>(lp);
  HHOOK next = nullptr;
  for (Page* p : gPages) {
    if (!next) next = p->hook;
    if (code >= 0 && m && (m->message == WM_MOUSEMOVE || m->message == WM_LBUTTONDOWN || m->message == WM_LBUTTONUP) &&
        IsChild(p->hwnd, m->hwnd))
      SendMessageW(p->tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(m));
  }
  return CallNextHookEx(next, code, wp, lp);
}

BOOL CALLBACK AddTool(HWND child, LPARAM lp) {
  auto* p = reinterpret_cast<Page*>(lp);
  WCHAR cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, u"Static") == 0) return TRUE;
  TOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V1_SIZE;
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = p->hwnd;
  ti.uId = reinterpret_cast<UINT_PTR>(child);
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(p->tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  return TRUE;
}

BOOL Answer(HWND h, LRESULT v) {
  SetWindowLongW(h, DWL_MSGRESULT, static_cast<LONG>(v));
  return TRUE;
}

INT_PTR CALLBACK PageProc(HWND h, UINT m, WPARAM, LPARAM lp) {
  Page* p = reinterpret_cast<Page*>(GetWindowLongW(h, DWL_USER));
  if (m == WM_INITDIALOG) {
    p = reinterpret_cast<Page*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    SetWindowLongW(h, DWL_USER, static_cast<LONG>(reinterpret_cast<LONG_PTR>(p)));
    p->hwnd = h;
    p->tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, h, nullptr, gModule, nullptr);
    EnumChildWindows(h, AddTool, reinterpret_cast<LPARAM>(p));
    p->hook = SetWindowsHookExW(WH_GETMESSAGE, RelayHook, gModule, GetCurrentThreadId());
    gPages.push_back(p);
    Log(std::string(p->name) + " init");
    return TRUE;
  }
  if (!p) return FALSE;
  switch (m) {
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      const std::string name = p->name;
      switch (nm->code) {
        case TTN_NEEDTEXTW: {
          auto* tt = reinterpret_cast<TOOLTIPTEXTW*>(lp);
          const int id = GetDlgCtrlID(reinterpret_cast<HWND>(nm->idFrom));
          Log(name + " needtext " + std::to_string(id));
          auto it = kTips.find(id);
          tt->hinst = gModule;
          tt->lpszText = it == kTips.end() ? nullptr : MAKEINTRESOURCEW(it->second);
          return TRUE;
        }
        case PSN_SETACTIVE: Log(name + " setactive"); return Answer(h, 0);
        case PSN_KILLACTIVE: Log(name + " killactive"); return Answer(h, p->killAnswer);
        case PSN_APPLY:
          Log(name + " apply" + (reinterpret_cast<PSHNOTIFY*>(lp)->lParam ? "" : " (apply now)"));
          if (p->applyAnswer == PSNRET_NOERROR && p->report)
            p->report(p->service, CPSFUNC_SET_RESULT, p->handle, CPSUI_OK);
          return Answer(h, p->applyAnswer);
        case PSN_QUERYCANCEL: Log(name + " querycancel"); return Answer(h, p->cancelAnswer);
        case PSN_RESET: Log(name + " reset"); return Answer(h, 0);
        case PSN_HELP: Log(name + " help button"); return Answer(h, 0);
        default: return FALSE;
      }
    }
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      Log(std::string(p->name) + " help " + std::to_string(hi->iCtrlId));
      WinHelpW(static_cast<HWND>(hi->hItemHandle), u"C:\\help\\test.hlp", HELP_WM_HELP,
               reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_DESTROY:
      Log(std::string(p->name) + " destroy");
      UnhookWindowsHookEx(p->hook);
      DestroyWindow(p->tip);
      std::erase(gPages, p);
      return FALSE;
    default:
      return FALSE;
  }
}

PROPSHEETPAGEW Record(Page& p) {
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.dwFlags = PSP_HASHELP;
  psp.hInstance = gModule;
  psp.pszTemplate = MAKEINTRESOURCEW(p.templateId);
  psp.pfnDlgProc = PageProc;
  psp.lParam = reinterpret_cast<LPARAM>(&p);
  return psp;
}

// The caller's sheet function: two pages, a title, the results it hears.
struct Caller {
  Page* pages[2];
  LONG Handle(PPROPSHEETUI_INFO info, LPARAM lp) {
    switch (info->Reason) {
      case PROPSHEETUI_REASON_INIT:
        Log("service init");
        for (Page* p : pages) {
          PROPSHEETPAGEW psp = Record(*p);
          p->service = info->hComPropSheet;
          p->report = info->pfnComPropSheet;
          p->handle = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                            reinterpret_cast<LPARAM>(&psp), 0);
          if (!p->handle) return -1;
        }
        info->Result = 0;
        return 1;
      case PROPSHEETUI_REASON_GET_INFO_HEADER: {
        Log("service header");
        auto* hdr = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lp);
        hdr->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
        hdr->pTitle = const_cast<LPWSTR>(u"Test printer");
        return 1;
      }
      case PROPSHEETUI_REASON_SET_RESULT: {
        auto* r = reinterpret_cast<PSETRESULT_INFO>(lp);
        const char* who = "?";
        for (Page* p : pages)
          if (reinterpret_cast<LONG_PTR>(r->hSetResult) == p->handle) who = p->name;
        Log(std::string("service result ") + who + " " + std::to_string(r->Result));
        info->Result = static_cast<ULONG_PTR>(r->Result);
        return 1;
      }
      case PROPSHEETUI_REASON_DESTROY: Log("service destroy " + std::to_string(lp)); return 1;
      default: return -1;
    }
  }
};
Caller* gCaller;
LONG SheetFunction(PPROPSHEETUI_INFO info, LPARAM lp) { return gCaller->Handle(info, lp); }

class SheetTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetVirtualClock(TRUE);
    ASSERT_TRUE(KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR));
    gModule = LoadLibraryA("U:\\uitest.dll");
    ASSERT_NE(gModule, nullptr);
    gLog = &log_;
    gCaller = &caller_;
    // The service where a module loaded by name is found: the system directory.
    char sys[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
    std::filesystem::create_directories(HostPath(sys));
    std::filesystem::create_symlink(KL_COMPSTUI_PATH, HostPath(std::string(sys) + "\\compstui.dll"));
    pages_ = KLTestPropSheetPageCount();
  }
  void TearDown() override {
    EXPECT_EQ(KLTestPropSheetPageCount(), pages_) << "every page is freed";
    EXPECT_TRUE(gPages.empty());
    gLog = nullptr;
    gCaller = nullptr;
    KLTestSetVirtualClock(FALSE);
    if (gModule) FreeLibrary(gModule);
    RootTest::TearDown();
  }
  // The sheet through the service, as the printer's sheets are shown: the service's
  // result, and the caller's result in *result.
  LONG ShowThroughService(kltest::Script& s, DWORD* result) {
    HMODULE compstui = LoadLibraryA("compstui.dll");
    EXPECT_NE(compstui, nullptr);
    if (!compstui) return -100;
    auto entry = reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(
        reinterpret_cast<void*>(GetProcAddress(compstui, "CommonPropertySheetUIW")));
    EXPECT_NE(entry, nullptr);
    LONG r = -100;
    if (entry) {
      kltest::Script::Play play(s);
      r = entry(nullptr, SheetFunction, 0, result);
    }
    FreeLibrary(compstui);
    return r;
  }
  static std::string Text(HWND h) {
    WCHAR buf[128] = {};
    GetWindowTextW(h, buf, 128);
    return std::string(buf, buf + std::char_traits<char16_t>::length(buf));
  }
  std::string HelpLog() {
    return std::filesystem::exists(HostPath("C:\\winhelp.log")) ? ReadFile(HostPath("C:\\winhelp.log")) : "";
  }
  std::vector<std::string> log_;
  Page general_{"General", IDD_PAGE_GENERAL}, quality_{"Quality", IDD_PAGE_QUALITY};
  Caller caller_{{&general_, &quality_}};
  DWORD pages_ = 0;
};

// The sheet opened and closed leaves no GDI object behind: every DC, pen, brush,
// bitmap and font its painting made (tabs, pages, buttons, the tool tip) is freed.
TEST_F(SheetTest, APersonChangesPageReadsATipAsksForHelpAndPressesOk) {
  const DWORD gdi = KLTestGdiLiveObjects();
  std::string tipText;
  bool tipEarly = true;
  kltest::Script s;
  s.Step("the sheet",
         [](Ctx& c) {
           if (Text(c.modal) != "Test printer Properties") return c.Fail("the title is \"" + Text(c.modal) + "\"");
           UpdateWindow(c.modal);
           return Turn::Done;
         })
      .ExpectFocus(IDC_PG_NAME)
      .Tab(1)
      .Click(IDC_PQ_DRAFT)
      .Step("the pointer rests on Fine",
            [](Ctx& c) {
              HWND fine = c.Control(IDC_PQ_FINE);
              if (!fine) return c.Fail("no Fine");
              const POINT p = Ctx::Centre(fine);
              KLUiInputPointer(p.x, p.y, KLUI_POINTER_MOVE);
              return Turn::Done;
            })
      .Advance(400)
      .Do("no tip yet", [&] { tipEarly = quality_.tip && IsWindowVisible(quality_.tip); })
      .Advance(200)
      .Do("the tip", [&] {
        if (quality_.tip && IsWindowVisible(quality_.tip)) tipText = Text(quality_.tip);
        // For a person to look at: the Quality page and the tip over it.
        KLUiSnapshot(GetParent(quality_.hwnd), KL_UI_SHEET_TIP_PNG);
        KLUiSnapshot(quality_.tip, KL_UI_TIP_PNG);
      })
      .Key(VK_F1)
      .ContextHelp(IDC_PQ_DENSITY)  // the caption's help button, then the control
      .Click(IDOK);
  DWORD result = 99;
  EXPECT_EQ(ShowThroughService(s, &result), CPSUI_OK);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
  EXPECT_FALSE(tipEarly) << "the tip waits for the initial delay";
  EXPECT_EQ(tipText, "Prints slowly, at the finest resolution");
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "service init", "service header",
                      "General init", "General setactive",
                      "General killactive", "Quality init", "Quality setactive",
                      "Quality needtext 512", "Quality help 511", "Quality help 513",
                      // OK: the page shown checks, then every page made applies and reports
                      "Quality killactive", "General apply", "service result General 1", "Quality apply",
                      "service result Quality 1",
                      "General destroy", "Quality destroy", "service destroy 1"}));
  EXPECT_EQ(HelpLog(),
            "file=C:\\help\\test.hlp command=0x000C control=511 topic=7511\r\n"
            "file=C:\\help\\test.hlp command=0x000C control=513 topic=7513\r\n");
  EXPECT_EQ(KLTestGdiLiveObjects(), gdi) << "GDI objects left by the sheet";
}

// OK with a page that refuses its apply: PSNRET_INVALID_NOCHANGEPAGE keeps the sheet
// on the page it shows, PSNRET_INVALID shows the page that refused; the pages after
// it are not asked, and a second OK, accepted, closes the sheet.
TEST_F(SheetTest, APageThatRefusesItsApplyKeepsTheSheetOpen) {
  struct Case {
    LRESULT refusal;
    const char* shownAfter;
  } cases[] = {{PSNRET_INVALID_NOCHANGEPAGE, "Quality"}, {PSNRET_INVALID, "General"}};
  for (const Case& k : cases) {
    log_.clear();
    general_.applyAnswer = k.refusal;
    std::string shown;
    kltest::Script s;
    s.Tab(1)
        .Click(IDOK)
        .Step("still open",
              [&](Ctx& c) {
                HWND page = reinterpret_cast<HWND>(SendMessageW(c.modal, PSM_GETCURRENTPAGEHWND, 0, 0));
                shown = page == general_.hwnd ? "General" : page == quality_.hwnd ? "Quality" : "none";
                general_.applyAnswer = PSNRET_NOERROR;
                return Turn::Done;
              })
        .Click(IDOK);
    DWORD result = 99;
    EXPECT_EQ(ShowThroughService(s, &result), CPSUI_OK) << k.refusal;
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(shown, k.shownAfter) << k.refusal;
    const std::vector<std::string> refused = {"Quality killactive", "General apply"};
    std::vector<std::string> want = {"service init", "service header", "General init", "General setactive",
                                     "General killactive", "Quality init", "Quality setactive"};
    want.insert(want.end(), refused.begin(), refused.end());
    // PSNRET_INVALID shows the page that refused (the page shown has had its PSN_KILLACTIVE).
    if (k.refusal == PSNRET_INVALID) want.insert(want.end(), {"General setactive", "General killactive"});
    else want.push_back("Quality killactive");
    want.insert(want.end(), {"General apply", "service result General 1", "Quality apply", "service result Quality 1",
                             "General destroy", "Quality destroy", "service destroy 1"});
    EXPECT_EQ(log_, want) << k.refusal;
  }
}

// Cancel: the page shown may refuse (PSN_QUERYCANCEL); then every page made hears
// PSN_RESET, nothing is reported and the caller's result stays what INIT left.
TEST_F(SheetTest, CancelAsksThePageShownAndResetsEveryPageMade) {
  quality_.cancelAnswer = TRUE;
  kltest::Script s;
  s.Tab(1)
      .Key(VK_ESCAPE)
      .Do("the page lets it go", [&] { quality_.cancelAnswer = FALSE; })
      .Click(IDCANCEL);
  DWORD result = 99;
  EXPECT_EQ(ShowThroughService(s, &result), CPSUI_CANCEL);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(log_, (std::vector<std::string>{"service init", "service header", "General init", "General setactive",
                                            "General killactive", "Quality init", "Quality setactive",
                                            "Quality querycancel", "Quality querycancel", "General reset",
                                            "Quality reset", "General destroy", "Quality destroy",
                                            "service destroy 0"}));
}

// A sheet function that fails at INIT, or a page that cannot be made, shows nothing
// and frees what was added.
TEST_F(SheetTest, TheServiceRefusesWhatCannotBeShown) {
  Page missing{"Missing", 9999};
  caller_.pages[1] = &missing;
  kltest::Script s;
  DWORD result = 99;
  EXPECT_LT(ShowThroughService(s, &result), 0);
  EXPECT_EQ(result, 0u) << "what INIT left";
  EXPECT_EQ(log_, (std::vector<std::string>{"service init", "service header", "service destroy 0"}));
  caller_.pages[1] = &quality_;

  HMODULE compstui = LoadLibraryA("compstui.dll");
  ASSERT_NE(compstui, nullptr);
  auto entry = reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(
      reinterpret_cast<void*>(GetProcAddress(compstui, "CommonPropertySheetUIW")));
  EXPECT_LT(entry(nullptr, nullptr, 0, &result), 0);
  FreeLibrary(compstui);
}

class PlainSheetTest : public SheetTest {
 protected:
  PROPSHEETHEADERW Header(DWORD flags, PROPSHEETPAGEW* records) {
    records[0] = Record(general_);
    records[1] = Record(quality_);
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | flags;
    h.pszCaption = u"Plain";
    h.nPages = 2;
    h.ppsp = records;
    return h;
  }
};

// A page never shown is never made and never asked; the Apply button follows
// PSM_CHANGED and PSM_UNCHANGED, applies without closing (lParam FALSE), and the
// sheet answers 1 once something was applied.
TEST_F(PlainSheetTest, PagesAreMadeWhenShownAndApplyFollowsTheirChanges) {
  PROPSHEETPAGEW records[2];
  PROPSHEETHEADERW h = Header(0, records);
  kltest::Script s;
  s.ExpectEnabled(ID_APPLY_NOW, false)
      .Do("a change", [&] { SendMessageW(GetParent(general_.hwnd), PSM_CHANGED, reinterpret_cast<WPARAM>(general_.hwnd), 0); })
      .ExpectEnabled(ID_APPLY_NOW, true)
      .Do("undone", [&] { SendMessageW(GetParent(general_.hwnd), PSM_UNCHANGED, reinterpret_cast<WPARAM>(general_.hwnd), 0); })
      .ExpectEnabled(ID_APPLY_NOW, false)
      .Do("changed again", [&] { SendMessageW(GetParent(general_.hwnd), PSM_CHANGED, reinterpret_cast<WPARAM>(general_.hwnd), 0); })
      .Click(ID_APPLY_NOW)
      .ExpectEnabled(ID_APPLY_NOW, false)
      .Click(IDHELP)
      .Click(IDCANCEL);
  kltest::Script::Play play(s);
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(log_, (std::vector<std::string>{"General init", "General setactive", "General killactive",
                                            "General apply (apply now)", "General help button",
                                            "General querycancel", "General reset", "General destroy"}));
}

// PSM_SETCURSEL moves as a person does (the page left may refuse), by index or by
// page handle; the start page is the one asked for.
TEST_F(PlainSheetTest, SetCurSelChangesPageUnlessThePageLeftRefuses) {
  PROPSHEETPAGEW records[2];
  PROPSHEETHEADERW h = Header(0, records);
  h.nStartPage = 1;
  general_.killAnswer = TRUE;
  LRESULT toGeneral = -1, back = -1;
  kltest::Script s;
  s.Do("to General", [&] {
     HWND sheet = GetParent(quality_.hwnd);
     toGeneral = SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
     back = SendMessageW(sheet, PSM_SETCURSEL, 1, 0);  // General refuses to be left
   })
      .Key(VK_ESCAPE);
  kltest::Script::Play play(s);
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(toGeneral, TRUE);
  EXPECT_EQ(back, FALSE);
  EXPECT_EQ(log_, (std::vector<std::string>{"Quality init", "Quality setactive", "Quality killactive", "General init",
                                            "General setactive", "General killactive", "General querycancel",
                                            "General reset", "Quality reset", "General destroy", "Quality destroy"}));
}

// A modeless sheet runs in the caller's loop, which feeds it through
// PSM_ISDIALOGMESSAGE and destroys it once it has no current page.
TEST_F(PlainSheetTest, AModelessSheetEndsInTheCallersLoop) {
  PROPSHEETPAGEW records[2];
  PROPSHEETHEADERW h = Header(PSH_MODELESS, records);
  kltest::Script s;
  s.Key(VK_TAB, kltest::Script::kCtrl).ExpectFocus(IDC_PQ_DRAFT).Click(IDOK);
  kltest::Script::Play play(s);
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_TRUE(IsWindow(sheet));
  MSG m;
  while (SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0) && GetMessageW(&m, nullptr, 0, 0)) {
    if (SendMessageW(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m))) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  EXPECT_TRUE(s.Finished());
  DestroyWindow(sheet);
  EXPECT_EQ(log_, (std::vector<std::string>{"General init", "General setactive", "General killactive", "Quality init",
                                            "Quality setactive", "Quality killactive", "General apply", "Quality apply",
                                            "General destroy", "Quality destroy"}));
}

}  // namespace
