// The common controls on their own: the tab control's clicks and its display area,
// a tool tip's delays on the virtual clock and its texts, image lists' handles and
// sizes, and WinHelp's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klwin/wingdi.h"
#include "uitest.h"

namespace {

// OwnerProc is a plain callback with no pointer to the fixture, so it reaches the running test's
// log through this global. SetUp points it at log_ and TearDown clears it; while it is null,
// notifications go to DefWindowProcW unrecorded.
std::vector<std::string>* gLog;
// OwnerProc's answer to TCN_SELCHANGING: non-zero keeps the old tab. SetUp resets it, so a test
// may leave it TRUE.
BOOL gRefuse = FALSE;

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && gLog) {
    auto* nm = reinterpret_cast<NMHDR*>(lp);
    switch (nm->code) {
      case TCN_SELCHANGING:
        // The selection is read back from the control while the notification is still running, so
        // the entry proves the order: here it is still the old tab, in TCN_SELCHANGE already the
        // new one.
        gLog->push_back("selchanging " + std::to_string(SendMessageW(nm->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return gRefuse;
      case TCN_SELCHANGE:
        gLog->push_back("selchange " + std::to_string(SendMessageW(nm->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return 0;
      case TTN_NEEDTEXTW: {
        gLog->push_back("needtext");
        auto* tt = reinterpret_cast<TOOLTIPTEXTW*>(lp);
        // 15 is the 14 characters of the text plus the terminating zero.
        std::char_traits<char16_t>::copy(tt->szText, u"From the owner", 15);
        return 0;
      }
      case TTN_SHOW: gLog->push_back("show"); return 0;
      case TTN_POP: gLog->push_back("pop"); return 0;
      default: return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

class CommonControlsTest : public kltest::RootTest {
 protected:
  // A class name can be registered only once in a process, so this runs per suite and not per
  // test.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = u"KlCommonOwner";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    RootTest::SetUp();
    // Switched on before any control exists, so that delays run only as Wait moves the clock.
    KLTestSetVirtualClock(TRUE);
    owner_ = CreateWindowExW(0, u"KlCommonOwner", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    gLog = &log_;
    gRefuse = FALSE;
  }
  void TearDown() override {
    // Cleared before the owner goes: its children are destroyed with it and may still notify, and
    // log_ ends with the fixture.
    gLog = nullptr;
    DestroyWindow(owner_);
    Pump();
    KLTestSetVirtualClock(FALSE);
    RootTest::TearDown();
  }
  // Simulated input and timers take effect only when this runs. PeekMessageW does not block, so
  // the loop ends once the queue is empty.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // Moves the virtual clock on and handles the timers that fall due.
  static void Wait(DWORD ms) {
    KLTestAdvanceClock(ms);
    Pump();
  }
  HWND owner_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(CommonControlsTest, ATabClickAsksTheOwnerThenSelects) {
  HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 300, 200, owner_,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(tab, nullptr);
  for (const char16_t* t : {u"General", u"Quality", u"About"}) {
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<LPWSTR>(t);
    // The current count as the index appends, giving tabs 0, 1 and 2.
    SendMessageW(tab, TCM_INSERTITEMW, SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), reinterpret_cast<LPARAM>(&it));
  }
  // Inserting the first tab selected it, and silently: the log compared after the clicks holds no
  // entry for it.
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  // The display area and the window rectangle convert into each other.
  RECT area{0, 0, 300, 200};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  EXPECT_GT(area.top, 10) << "below the tabs";
  RECT back = area;
  const RECT whole{0, 0, 300, 200};
  SendMessageW(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&back));
  EXPECT_TRUE(EqualRect(&back, &whole));
  // Tabs lie side by side, each wide enough for its label.
  RECT r0, r1;
  ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0)));
  ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1)));
  EXPECT_LE(r0.right, r1.left);
  // Item rectangles are in the tab control's client coordinates while pointer input takes screen
  // coordinates, hence the conversion.
  auto click = [&](const RECT& r) {
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tab, &p);
    KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOWN);
    KLUiInputPointer(p.x, p.y, KLUI_POINTER_LUP);
    Pump();
  };
  click(r1);
  gRefuse = TRUE;
  click(r0);
  // The accepted click on tab 1 leaves two entries. The refused click on tab 0 leaves only its
  // question, with no selchange after it.
  EXPECT_EQ(log_, (std::vector<std::string>{"selchanging 0", "selchange 1", "selchanging 1"}));
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1) << "refused";
  // TCM_SETCURSEL selects without a word to the owner.
  log_.clear();
  // The result is the previous selection, 1. Index 3 is past the last tab, so the next call gives
  // -1.
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 2, 0), 1);
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 3, 0), -1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(CommonControlsTest, AToolTipShowsAfterTheDelayAndPopsAfterItsTime) {
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, owner_, nullptr, nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  HWND a = CreateWindowExW(0, u"Button", u"A", WS_CHILD | WS_VISIBLE, 10, 10, 80, 20, owner_, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"Button", u"B", WS_CHILD | WS_VISIBLE, 10, 50, 80, 20, owner_, nullptr, nullptr, nullptr);
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // uId then holds a window handle, and the whole window is the tool.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = owner_;
  ti.uId = reinterpret_cast<UINT_PTR>(a);
  // The tip has no text of its own for this tool and asks ti.hwnd for it with TTN_NEEDTEXTW.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  ti.uId = reinterpret_cast<UINT_PTR>(b);
  ti.lpszText = const_cast<LPWSTR>(u"Its own text");
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
  // Without TTF_SUBCLASS the tip does not see the tools' mouse messages by itself, so each is
  // handed over as a MSG, with the point both in client coordinates and on the screen.
  auto relay = [&](HWND w, UINT msg) {
    MSG m{w, msg, 0, MAKELPARAM(5, 5), 0, {}};
    RECT r;
    GetWindowRect(w, &r);
    m.pt = POINT{r.left + 5, r.top + 5};
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  };
  auto text = [&] {
    WCHAR buf[64] = {};
    GetWindowTextW(tip, buf, 64);
    return std::u16string(buf);
  };
  relay(a, WM_MOUSEMOVE);
  // One millisecond short of the delay, then the last one, pins the exact moment. The delay is
  // read from the control, so no default is assumed.
  Wait(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0) - 1);
  EXPECT_FALSE(IsWindowVisible(tip));
  Wait(1);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(text(), u"From the owner");
  Wait(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
  EXPECT_FALSE(IsWindowVisible(tip)) << "popped after its time";
  // To the other tool: its own text; a press ends it and the tool stays quiet.
  relay(b, WM_MOUSEMOVE);
  Wait(500);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(text(), u"Its own text");
  relay(b, WM_LBUTTONDOWN);
  EXPECT_FALSE(IsWindowVisible(tip));
  // A further move over the pressed tool must not start the delay again; the wait is twice the one
  // that was enough before.
  relay(b, WM_MOUSEMOVE);
  Wait(1000);
  EXPECT_FALSE(IsWindowVisible(tip));
  // Tool a gives needtext, show and a pop by time; tool b, having its own text, gives only show
  // and a pop by the press.
  EXPECT_EQ(log_, (std::vector<std::string>{"needtext", "show", "pop", "show", "pop"}));
  DestroyWindow(tip);
}

TEST_F(CommonControlsTest, ImageListsRefuseWhatTheyCannotHold) {
  // Counts are compared with this starting value, so lists that already exist do not matter.
  const DWORD before = KLTestImageListCount();
  // 106 and 4 only reserve room and growth; the image count still starts at 0.
  HIMAGELIST l = ImageList_Create(88, 88, ILC_COLOR24 | ILC_MASK, 106, 4);
  ASSERT_NE(l, nullptr);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(l, &cx, &cy));
  EXPECT_EQ(cx, 88);
  EXPECT_EQ(cy, 88);
  EXPECT_EQ(ImageList_GetImageCount(l), 0);
  EXPECT_EQ(ImageList_Add(l, nullptr, nullptr), -1) << "no bitmap";
  EXPECT_FALSE(ImageList_Draw(l, 0, nullptr, 0, 0, ILD_TRANSPARENT)) << "no image 0";
  // The result is the previous colour, and a new list has none.
  EXPECT_EQ(ImageList_SetBkColor(l, RGB(1, 2, 3)), CLR_NONE);
  EXPECT_EQ(ImageList_GetBkColor(l), RGB(1, 2, 3));
  EXPECT_EQ(KLTestImageListCount(), before + 1);
  EXPECT_TRUE(ImageList_Destroy(l));
  EXPECT_FALSE(ImageList_Destroy(l)) << "a handle destroyed is refused";
  EXPECT_EQ(KLTestImageListCount(), before);
  for (auto size : {std::pair{0, 10}, std::pair{10, -1}, std::pair{5000, 5000}})
    EXPECT_EQ(ImageList_Create(size.first, size.second, ILC_COLOR24, 1, 1), nullptr);
}

// A 32-bit top-down DIB section of w x h pixels (0x00RRGGBB), filled from px.
HBITMAP Dib(int w, int h, const std::vector<DWORD>& px, DWORD** bits = nullptr) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the first row of px the top one; a positive height would turn the
  // picture upside down.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* p = nullptr;
  // The bitmap owns the pixels, so the pointer handed out through bits is valid only until
  // DeleteObject.
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  if (b) std::copy(px.begin(), px.end(), static_cast<DWORD*>(p));
  if (bits) *bits = static_cast<DWORD*>(p);
  return b;
}

// Images added from a strip of two, masked by a colour or by a one-bit mask, drawn
// over what a DC holds: transparent pixels keep it, ILD_NORMAL paints the list's
// background there; every GDI object is freed.
TEST_F(CommonControlsTest, ImageListsDrawTheirImagesWithTheirMasks) {
  const DWORD gdi = KLTestGdiLiveObjects();
  // These are pixels as the DIB stores them, red in the high byte, whereas RGB() puts red in the
  // low byte. White is the same in both.
  constexpr DWORD R = 0xFF0000, B = 0x0000FF, W = 0xFFFFFF, G = 0x00FF00;
  HBITMAP strip = Dib(4, 2, {W, R, B, B, R, R, B, W});
  HIMAGELIST l = ImageList_Create(2, 2, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_TRUE(strip && l);
  // The strip is cut by the list's width, 4 / 2 = 2 images, and the index of the first is
  // returned. White makes the top-left pixel of image 0 and the bottom-right pixel of image 1
  // transparent.
  EXPECT_EQ(ImageList_AddMasked(l, strip, RGB(255, 255, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(l), 2);
  // The mask as the printer's pages make it, one bit a pixel (set: transparent),
  // rows of 16 bits: image 2 has its bottom-right pixel transparent.
  const BYTE maskRows[4] = {0x00, 0x00, 0x40, 0x00};
  // The second row's 0x40 is binary 01000000: its second bit from the left is set, which is x = 1,
  // y = 1.
  HBITMAP mask = CreateBitmap(2, 2, 1, 1, maskRows);
  HBITMAP solid = Dib(2, 2, {R, R, R, R});
  EXPECT_EQ(ImageList_Add(l, solid, mask), 2);
  DWORD* px = nullptr;
  HBITMAP target = Dib(6, 2, std::vector<DWORD>(12, G), &px);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, target);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ImageList_Draw(l, i, mem, 2 * i, 0, ILD_TRANSPARENT));
  // Green survives only at the transparent pixels: x = 0 in the top row, x = 3 and x = 5 in the
  // bottom row.
  EXPECT_EQ(std::vector<DWORD>(px, px + 12), (std::vector<DWORD>{G, R, B, B, R, R,  //
                                                                 R, R, B, G, R, G}));
  ImageList_SetBkColor(l, RGB(0, 0, 0));
  EXPECT_TRUE(ImageList_Draw(l, 0, mem, 0, 0, ILD_NORMAL));
  EXPECT_EQ(px[0], 0u) << "the background where the image is transparent";
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first;
  // otherwise the final count of live objects would not match.
  SelectObject(mem, old);
  DeleteDC(mem);
  for (HBITMAP b : {strip, mask, solid, target}) DeleteObject(b);
  EXPECT_TRUE(ImageList_Destroy(l));
  EXPECT_EQ(KLTestGdiLiveObjects(), gdi);
}

TEST_F(CommonControlsTest, WinHelpRecordsEachCall) {
  HWND ctl = CreateWindowExW(0, u"Button", u"A", WS_CHILD | WS_VISIBLE, 10, 10, 80, 20, owner_,
                             reinterpret_cast<HMENU>(6025), nullptr, nullptr);
  // Pairs of control id and topic, ended by a pair of zeros.
  const DWORD table[] = {18001, 18001, 6025, 6002, 0, 0};
  EXPECT_TRUE(WinHelpA(owner_, "C:\\help\\model.hlp", HELP_CONTEXT, 18001));
  // The control's id, 6025, is looked up in the table and gives topic 6002. The owner in the next
  // call has no id listed there, so control and topic are logged as 0.
  EXPECT_TRUE(WinHelpW(ctl, u"C:\\help\\model.hlp", HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(table)));
  EXPECT_TRUE(WinHelpW(owner_, u"C:\\help\\model.hlp", HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table)));
  EXPECT_TRUE(WinHelpW(owner_, u"C:\\help\\model.hlp", HELP_QUIT, 0));
  EXPECT_FALSE(WinHelpW(owner_, nullptr, HELP_CONTEXT, 1)) << "no file";
  // The whole file is compared, so this also shows that the call without a file name wrote no
  // line.
  EXPECT_EQ(ReadFile(HostPath("C:\\winhelp.log")),
            "file=C:\\help\\model.hlp command=0x0001 topic=18001\r\n"
            "file=C:\\help\\model.hlp command=0x000C control=6025 topic=6002\r\n"
            "file=C:\\help\\model.hlp command=0x000A control=0 topic=0\r\n"
            "file=C:\\help\\model.hlp command=0x0002 topic=none\r\n");
}

}  // namespace
