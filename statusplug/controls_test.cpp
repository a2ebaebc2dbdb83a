// The window's controls and helpers on their own: bar splits, gauge levels, the
// picture's frames on the virtual clock, the percentage label, the sounds' file
// checks and the setup tool's command line read back by the process start's rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "controls.h"
#include "klroot.h"
#include "klwin/uidisplay.h"
#include "klwin/wingdi.h"
#include "klwin/shell.h"
#include "objmem.h"
#include "regstate.h"
#include "statuswnd.h"

namespace monplug {
namespace {

// Checks the split and layout arithmetic on plain values, then the controls on real windows, and
// finally the sound, text and command-line helpers. Tests that need no window use TEST; the others
// use the Controls fixture, which puts timers on a virtual clock that moves when a test advances
// it. A window test creates a window, attaches the control with SubclassWindow, drives it and
// reads back its state, text or pixels. The sound test works through the shared App() state and
// the registry, so its order of setup matters.
TEST(Bars, SplitAsTheirOrientationSays) {
  struct Case {
    int orientation, value;
    RECT filled, empty;
    BOOL drawn;
  } cases[] = {
      {0, 50, {0, 0, 51, 10}, {51, 0, 101, 10}, TRUE},
      {2, 50, {50, 0, 101, 10}, {0, 0, 50, 10}, TRUE},
      {0, 0, {0, 0, 101, 10}, {0, 0, 101, 10}, FALSE},
      {0, 100, {0, 0, 101, 10}, {101, 0, 101, 10}, TRUE},
      {1, 50, {0, 0, 101, 5}, {0, 5, 101, 10}, TRUE},
      {3, 50, {0, 5, 101, 10}, {0, 0, 101, 5}, TRUE},
  };
  // The rectangle is 101 pixels wide, so 100 steps lie between its first and last column and a
  // percentage equals a column offset. Across its height of 10, 50 gives 50 * 9 / 100 = 4 from the
  // top, so the filled part ends at 5.
  for (const Case& c : cases) {
    RECT f, e;
    EXPECT_EQ(SplitBar(RECT{0, 0, 101, 10}, c.orientation, c.value, 0, 100, &f, &e), c.drawn);
    EXPECT_TRUE(EqualRect(&f, &c.filled) && EqualRect(&e, &c.empty))
        << c.orientation << "/" << c.value << ": filled " << f.left << ".." << f.right << "," << f.top << ".."
        << f.bottom << " empty " << e.left << ".." << e.right << "," << e.top << ".." << e.bottom;
  }
  RECT f, e;
  // With min and max both 7 there is nothing to divide by; the call has to return before the
  // division.
  EXPECT_FALSE(SplitBar(RECT{0, 0, 10, 10}, 0, 5, 7, 7, &f, &e)) << "an empty range is drawn empty";
  RemainElement full(0, RECT{6, 5, 58, 9});
  // Inclusive bounds 6..58 become 6..59 with an exclusive right edge. At 100 the last filled pixel
  // is 58, so the filled part ends at 59 and the empty part starts and ends there.
  full.SetValue(100);
  EXPECT_EQ(full.filledRect.left, 6);
  EXPECT_EQ(full.filledRect.right, 59);
  EXPECT_EQ(full.emptyRect.right - full.emptyRect.left, 0);
  // No setter is called here: the constructor's SetBounds already computes the split for the
  // initial value 0.
  RemainElement none(0, RECT{6, 5, 58, 9});
  EXPECT_EQ(none.filledRect.right, none.filledRect.left) << "value 0: nothing filled";
  EXPECT_STREQ(none.GetRuntimeClass()->m_lpszClassName, "RemainElement");
}

TEST(Pictures, TheBitsFollowTheHeaderAndItsColours) {
  // Writes just the fields LayoutOfDib reads: the header size, the bit count at its offset for
  // either header form, and the colour count where the header is long enough to hold one. The 2048
  // zero bytes behind it leave room for the largest table used here, 1024 bytes.
  auto header = [](DWORD size, WORD bits, DWORD used) {
    std::string h(size, '\0');
    std::memcpy(h.data(), &size, 4);
    std::memcpy(h.data() + (size == 12 ? 10 : 14), &bits, 2);
    if (size >= 36) std::memcpy(h.data() + 32, &used, 4);
    return h + std::string(2048, '\0');
  };
  struct Case {
    DWORD size;
    WORD bits;
    DWORD used;
    int displayBits;
    DWORD expectBits;
    BOOL palette;
  } cases[] = {
      {40, 8, 0, 8, 40 + 4 * 256, TRUE},    // 256 colours on a palette display
      {40, 8, 0, 16, 40 + 4 * 256, FALSE},  // a 16-bit display builds no palette
      {40, 8, 16, 8, 40 + 4 * 16, FALSE},   // the colours used
      {40, 24, 0, 8, 40, FALSE},            // no colour table
      {12, 4, 0, 8, 12 + 3 * 16, FALSE},    // the old header with 3-byte colours
      {12, 24, 0, 8, 12, FALSE},
  };
  for (const Case& c : cases) {
    const std::string dib = header(c.size, c.bits, c.used);
    DibLayout l{};
    ASSERT_TRUE(LayoutOfDib(reinterpret_cast<const BYTE*>(dib.data()), static_cast<DWORD>(dib.size()), c.displayBits,
                            TRUE, &l))
        << c.size << "/" << c.bits;
    EXPECT_EQ(l.bits, c.expectBits) << c.size << "/" << c.bits;
    EXPECT_EQ(l.palette, c.palette) << c.size << "/" << c.bits << "/" << c.displayBits;
  }
  // Cut to 500 bytes, the header is still complete, but 256 colours need 40 + 1024 = 1064 bytes,
  // so the final size check refuses it.
  const std::string shortOne = header(40, 8, 0).substr(0, 500);
  DibLayout l{};
  EXPECT_FALSE(LayoutOfDib(reinterpret_cast<const BYTE*>(shortOne.data()), 500, 8, TRUE, &l))
      << "a colour table past the resource's end";
  // 300 colours exceed the limit of 256. The data is long enough for such a table, 40 + 1200
  // bytes, so the refusal comes from the count and not from the size.
  const std::string many = header(40, 4, 300);
  EXPECT_FALSE(LayoutOfDib(reinterpret_cast<const BYTE*>(many.data()), static_cast<DWORD>(many.size()), 8, TRUE, &l));
}

TEST(Bars, AGaugeSpreadsAPercentageOverItsElements) {
  RemainGauge g;
  // No window is attached, so this covers the arithmetic alone; the elements' bounds play no part
  // in their values.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.AddElement(0, RECT{0, 0, 9, 9}));
  g.SetLevels(3, 50, FALSE);
  EXPECT_EQ(g.Element(0)->value, 100);
  EXPECT_EQ(g.Element(1)->value, 51) << "(50 - 33) * 100 / (66 - 33)";
  EXPECT_EQ(g.Element(2)->value, 0);
  g.SetLevels(3, 140, FALSE);
  EXPECT_EQ(g.Element(2)->value, 100) << "clamped to 100";
  g.RemoveElement(0);
  EXPECT_EQ(g.ElementCount(), 2);
}

// Timers must not depend on real time, so each test runs with the virtual clock on. It is switched
// on after the base class is set up and off before that is torn down.
class Controls : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetVirtualClock(TRUE);
  }
  void TearDown() override {
    KLTestSetVirtualClock(FALSE);
    RootTest::TearDown();
  }
  // Runs the thread's queue until nothing is left to do now.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
};

TEST_F(Controls, ThePictureCyclesItsFramesEveryHalfSecond) {
  HWND h = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 85, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  BMP256Ctrl picture;
  ASSERT_TRUE(picture.SubclassWindow(h));
  const int frames[3] = {519, 520, 521};
  EXPECT_EQ(picture.SetFrames(3, frames), 1);
  EXPECT_EQ(picture.Bitmap(), 519) << "the first at once";
  // 500 ms is one kFrameMs. Advancing the clock makes the timer due, but the frame changes when
  // Pump dispatches WM_TIMER to OnTimer.
  KLTestAdvanceClock(500);
  Pump();
  EXPECT_EQ(picture.Bitmap(), 520);
  // Each half second is pumped by itself, because Windows merges overdue WM_TIMER messages of one
  // timer into one, which would count as a single step.
  KLTestAdvanceClock(500);
  Pump();
  KLTestAdvanceClock(500);
  Pump();
  EXPECT_EQ(picture.Bitmap(), 519) << "after 1.5 s the first again";
  // frames + 2 points at 521, a list of one. SetFrames stops the running timer and shows that
  // picture without keeping a list.
  EXPECT_EQ(picture.SetFrames(1, frames + 2), 1);
  EXPECT_EQ(picture.Timer(), 0u) << "one frame is shown still";
  EXPECT_EQ(picture.SetFrames(0, frames), 0);
  picture.StopAnimation();
  DestroyWindow(h);
}

// A gauge of 60 x 15 over a grey picture with a magenta hole (x 6..58, y 5..9) that
// has one grey column (x 30) across it, the bar filling the hole from the left.
TEST_F(Controls, AGaugeShowsItsBarOnlyWhereThePictureIsTransparent) {
  // Counted before the picture exists. The picture is deleted at the end and the gauge is
  // destroyed with the inner block, so the count must come back to this number.
  const DWORD before = KLTestGdiLiveObjects();
  BITMAPINFO bi{};
  // The negative height makes the rows run from the top down, and 32-bit rows need no padding, so
  // pixel x, y is at y * 60 + x.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 60, -15, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(picture, nullptr);
  auto* rgb = static_cast<DWORD*>(bits);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool hole = x >= 6 && x <= 58 && y >= 5 && y <= 9 && x != 30;
      // The colours used here read the same with red and blue exchanged, so COLORREF values and
      // DIB pixels can be compared directly although their byte orders differ.
      rgb[y * 60 + x] = hole ? 0xFF00FF : 0x404040;
    }
  {
    HWND h = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 90, 40, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(h, nullptr);
    RemainGauge gauge;
    ASSERT_TRUE(gauge.SubclassWindow(h));
    ASSERT_TRUE(gauge.AddElement(0, RECT{6, 5, 58, 9}));
    RemainElement* bar = gauge.Element(0);
    bar->SetBackColour(0xFFFFFF);
    bar->SetForeColour(0x00FF00);
    EXPECT_EQ(gauge.Init(picture, 60, 15, 0xFF00FF), nullptr);
    RECT client;
    GetClientRect(h, &client);
    // The window was created at 90 x 40; Init has to bring it to the picture's size, which the
    // pixel reads below count on.
    ASSERT_EQ(client.right, 60);
    ASSERT_EQ(client.bottom, 15);
    const DWORD white = 0xFFFFFF, green = 0x00FF00, grey = 0x404040;
    struct Probe {
      int x, y;
      DWORD at0, at50, at100;
    } probes[] = {
        {2, 2, grey, grey, grey},        // the picture
        {6, 5, white, green, green},     // the bar's first pixel
        {30, 7, grey, grey, grey},       // the picture across the bar
        {32, 7, white, green, green},    // 50 %: the last filled column, 6 + 50 x 52 / 100
        {33, 7, white, white, green},
        {58, 9, white, white, green},    // the bar's last pixel
        {59, 9, grey, grey, grey},
        {20, 10, grey, grey, grey},
    };
    for (int percent : {0, 50, 100}) {
      bar->SetValue(percent);
      gauge.Redraw(TRUE);
      ASSERT_TRUE(KLUiSnapshot(h, kltest::ArtefactPath("gauge-" + std::to_string(percent) + ".png").c_str()));
      std::vector<DWORD> px(60 * 15);
      ASSERT_TRUE(KLUiWindowPixels(h, px.data(), 60, 15));
      for (const Probe& p : probes) {
        const DWORD want = percent == 0 ? p.at0 : percent == 50 ? p.at50 : p.at100;
        EXPECT_EQ(px[static_cast<size_t>(p.y * 60 + p.x)], want) << percent << "% at " << p.x << "," << p.y;
      }
      for (DWORD v : px) ASSERT_NE(v, 0xFF00FFu) << "the transparent colour never shows";
    }
    DestroyWindow(h);
  }
  ::DeleteObject(picture);
  EXPECT_EQ(KLTestGdiLiveObjects(), before) << "the gauge frees its surface, mask and work bitmap";
}

TEST_F(Controls, APercentLabelShowsNothingForZeroUnlessForced) {
  // The window starts with the text "x", so an empty result proves that SetPercent cleared it and
  // did not just leave it alone.
  HWND h = CreateWindowExW(0, u"Static", u"x", WS_POPUP, 0, 0, 40, 10, nullptr, nullptr, nullptr, nullptr);
  PercentLabel label;
  ASSERT_TRUE(label.SubclassWindow(h));
  char text[16];
  label.SetPercent(0, FALSE);
  GetWindowTextA(h, text, sizeof text);
  EXPECT_STREQ(text, "");
  label.SetPercent(5, FALSE);
  GetWindowTextA(h, text, sizeof text);
  EXPECT_STREQ(text, "  5%");
  label.SetPercent(0, TRUE);
  GetWindowTextA(h, text, sizeof text);
  EXPECT_STREQ(text, "  0%");
  DestroyWindow(h);
}

TEST_F(Controls, SoundsPlayOnlyWaveFilesInsideTheInstallDirectory) {
  std::filesystem::create_directories(HostPath("C:\\x"));
  WriteFile(HostPath("C:\\x\\alarm.WAV"), "RIFF");
  WriteFile(HostPath("C:\\x\\lang.dll"), "MZ");
  WriteFile(HostPath("C:\\other.wav"), "RIFF");
  WriteFile(HostPath("C:\\pwt\\m.ini"), "[Language]\r\nEnglish=9,1\r\n[English]\r\nResDll=lang.dll\r\n"
                                         "WVV012=alarm.WAV\r\nWVV013=alarm.mp3\r\nWVV014=..\\other.wav\r\n"
                                         "WVV015=missing.wav\r\n");
  {
    Registry p(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\Profile", TRUE, 0);
    p.WriteString("M", "C:\\pwt\\m.ini");
  }
  App().LanguageSection[0] = 0;
  // Must come before the registry write below, which uses the App().DriverKeyPath set here.
  ASSERT_TRUE(SetDriverKeyPath("D1"));
  {
    Registry d(HKEY_LOCAL_MACHINE, App().DriverKeyPath, TRUE, 0);
    d.WriteString("InstallPath", "C:\\x");
  }
  SoundNotifier* sound = NewObject<SoundNotifier>("M");
  ASSERT_TRUE(sound->IsAvailable());
  DWORD before = 0, after = 0;
  // The test compares counts before and after, so sounds played earlier in the process do not
  // matter.
  KLTestLastSound(&before, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(sound->Play(12), 1);
  char name[260];
  KLTestLastSound(&after, nullptr, name, sizeof name, nullptr);
  EXPECT_EQ(after, before + 1);
  EXPECT_STREQ(name, "C:\\x\\alarm.WAV");
  // 13 is no wave file, 14 leaves the install directory, 15 names a file that does not exist, and
  // 0, 1000 and 16 have no entry in the ini file.
  for (int item : {13, 14, 15, 0, 1000, 16}) EXPECT_EQ(sound->Play(item), 0) << item;
  KLTestLastSound(&after, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(after, before + 1) << "nothing else played, not even the default sound";
  DeleteObject(sound);
  {
    Registry d(HKEY_LOCAL_MACHINE, App().DriverKeyPath, TRUE, 0);
    d.WriteString("InstallPath", "");
  }
  sound = NewObject<SoundNotifier>("M");
  EXPECT_FALSE(sound->IsAvailable()) << "no install directory";
  DeleteObject(sound);
  // App() outlives this test, so its strings are emptied for the tests that follow.
  App().DriverKeyPath[0] = 0;
  App().LanguageSection[0] = 0;
}

// Stands in for real text measuring: a fixed 6 pixels per character makes the widths independent
// of fonts.
int SixPixels(HWND, const char* text) { return 6 * static_cast<int>(std::strlen(text)); }

TEST(Lines, ATextTooWideEndsInDots) {
  CString text("ABCDEFGHIJ");
  // "ABC..." measures 36 pixels and "ABCD..." 42, so three letters are the most that stay below
  // 40. In the last case the dots alone take 18 of 10 pixels and are kept all the same.
  ShortenToWidth(text, 40, &SixPixels, nullptr);
  EXPECT_STREQ(text, "ABC...") << "the widest shortening below 40 pixels";
  CString fits("ABCDEF");
  ShortenToWidth(fits, 40, &SixPixels, nullptr);
  EXPECT_STREQ(fits, "ABCDEF");
  CString none("ABCDEF");
  ShortenToWidth(none, 10, &SixPixels, nullptr);
  EXPECT_STREQ(none, "...") << "nothing of the text fits";
}

TEST(RepairTool, ItsArgumentsSurviveTheProcessStartsSplitting) {
  CString line;
  // The name holds the characters that Windows argument splitting treats specially: spaces,
  // quotes, and a backslash at the end, which would escape a closing quote placed right after it.
  ASSERT_TRUE(RepairCommandLine("C:\\Program Files\\KB\\kbapiset.exe", "KL \"C560\" x\\", reinterpret_cast<HWND>(0x1234),
                                &line));
  const std::string text = line.c_str();
  const std::string tail = " /Ret=WM:00001234;000004C8 /KBP=A:On";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  char* argv[8];
  char storage[512];
  // Five arguments mean that the spaces in the program path and in the name split neither.
  ASSERT_EQ(KLTestSplitCommandLine(line, argv, 8, storage, sizeof storage), 5) << text;
  EXPECT_STREQ(argv[0], "C:\\Program Files\\KB\\kbapiset.exe");
  EXPECT_STREQ(argv[1], "/Act=Ch");
  EXPECT_STREQ(argv[2], "/AN=KL \"C560\" x\\");
  EXPECT_STREQ(argv[3], "/Ret=WM:00001234;000004C8");
  EXPECT_STREQ(argv[4], "/KBP=A:On");
}

}  // namespace
}  // namespace monplug
