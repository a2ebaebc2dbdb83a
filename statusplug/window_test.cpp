// The status window against the simulated printer, played by a scripted user on the
// virtual clock: what it shows as the printer changes, how often it asks, its
// sounds, its error reports and the start of KBAPI's setup tool, its place in the
// shared table. KBAPI's answers come on its socket thread; the script waits for them
// through KBAPI's idle hook, so nothing sleeps.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "klscript.h"
#include "klxvfb.h"
#include "klwin/uidisplay.h"
#include "klwin/wingdi.h"
#include "klwin/shell.h"
#include "objmem.h"
#include "profile.h"
#include "regstate.h"
#include "sharetab.h"
#include "simfixture.h"
#include "statuswnd.h"
#include "tables.h"

namespace monplug {
namespace {

using kltest::Script;
// Plays sessions of the status dialog and compares its fields, controls and pixels with what the
// simulated printer was told to report. A scripted test first queues its steps and then calls Run,
// which creates the dialog, opens it modally and lets the steps act while it is open; the lambdas
// therefore run late and share the test's locals by reference. A usual round changes the
// simulator, advances the virtual clock to the next poll, waits for KBAPI's answer, gives the
// window a turn, and checks. The application object and the clock are shared state, prepared by
// the fixture before each test.
typedef int (*KBTestWaitIdleFn)(DWORD);

const char kIni[] = "C:\\pwt\\model.ini";

class StatusWindow : public kbsim::SimRoot {
 protected:
  void SetUp() override {
    SimRoot::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so it has to be asked
    // for here before more is built on it.
    if (HasFatalFailure()) return;
    AddTarget(kPrinter);
    KL_PRINTER_SETUP setup{};
    setup.pPrinterName = kPrinter;
    setup.pDriverName = "KOLVA KL-C560";
    setup.pPortName = "LPT1:";
    ASSERT_TRUE(KLSpoolInstallPrinter(&setup));
    std::filesystem::create_directories(HostPath("C:\\pwt"));
    std::filesystem::copy_file(kltest::DriverDir() + "/KMONLANG.DLL", HostPath("C:\\pwt\\KMONLANG.DLL"));
    WriteFile(HostPath("C:\\pwt\\alarm.wav"), "RIFF");
    Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\Driver\\KOLVA KL-C560", "InstallPath", "C:\\pwt");
    Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\Profile", "KL-C560", kIni);
    std::string sounds;
    // Numbers are padded to three digits, WVV009 and then WVV010, and name the same file, so a
    // test can expect alarm.wav whatever number a state uses.
    for (int i = 1; i <= 20; ++i) sounds += "WVV" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "=alarm.wav\r\n";
    WriteFile(HostPath(kIni), "[Language]\r\nEnglish=9,1\r\n[English]\r\nResDll=KMONLANG.DLL\r\nTSS001=1\r\n" + sounds +
                                  "[KL-C560]\r\nMaxCaset=2\r\nMaxLight=1\r\nPaperNearEnd=5\r\nSoundNotifyEnable=1\r\n"
                                  "ITEMNUM=6\r\nITEM004=1\r\nITEM007=1\r\nITEM011=1\r\nITEM012=1\r\nITEM013=1\r\n"
                                  "ITEM014=1\r\n");
    ASSERT_EQ(SetRegDefaultValueImpl(kIni, "KL-C560", TargetKey().c_str()), 0);
    StatusPluginApp& app = App();
    app.DriverKeyPath[0] = app.LanguageSection[0] = 0;
    // Ten seconds between polls is what the scripts count on: nine ticks without a request, the
    // tenth with one.
    app.PollInterval = 10;
    language_ = LoadLanguageLibrary("C:\\pwt\\KMONLANG.DLL");
    ASSERT_NE(language_, nullptr);
    app.ResourceModule = language_;
    AfxSetResourceHandle(language_);
    kbapi_ = LoadLibraryA("C:\\WINNT\\system32\\KBAPI.DLL");
    ASSERT_NE(kbapi_, nullptr);
    waitIdle_ = reinterpret_cast<KBTestWaitIdleFn>(GetProcAddress(kbapi_, "KBTestWaitIdle"));
    // Switched on last, once the libraries are loaded; from here a timer comes due only when a
    // step advances the clock.
    KLTestSetVirtualClock(TRUE);
  }
  void TearDown() override {
    KLTestSetVirtualClock(FALSE);
    KLTestSetAdministrator(TRUE);
    // The two references to the language library are dropped before it is freed, so neither keeps
    // the handle of an unloaded module.
    App().ResourceModule = nullptr;
    AfxSetResourceHandle(nullptr);
    if (language_) FreeLibrary(language_);
    if (kbapi_) FreeLibrary(kbapi_);
    SimRoot::TearDown();
  }
  static void Key(HKEY root, const char* path, const char* name, const char* text) {
    Registry k(root, path, TRUE, 0);
    k.WriteString(name, text);
  }
  static void Dword(HKEY root, const char* path, const char* name, DWORD v) {
    Registry k(root, path, TRUE, 0);
    k.WriteDword(name, v);
  }
  int Requests() { return std::stoi(Sim("requests")); }

  // The window's tick of a second, n times.
  static Script& Seconds(Script& s, int n) {
    for (int i = 0; i < n; ++i) s.Advance(1000);
    return s;
  }
  // KBAPI's answer is in and its message 0x402 has been handled.
  Script& Answered(Script& s) {
    // Waiting comes first because the answer arrives on another thread; the next step then returns
    // Again once, which hands control back to the message loop so that the posted message is
    // handled before any check.
    s.Do("KBAPI answers", [this] { ASSERT_EQ(waitIdle_(3000), 1); });
    return s.Step("the window takes the news", [](Script::Context& c) {
      return c.turn == 0 ? Script::Turn::Again : Script::Turn::Done;
    });
  }
  std::u16string Text(UINT id) {
    char16_t buffer[512];
    int n = LoadStringW(language_, id, reinterpret_cast<LPWSTR>(buffer), 512);
    // LoadStringW counts without the terminator and gives 0 for an id it does not find, which
    // becomes an empty text here.
    return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }
  bool Visible(int id) { return IsWindowVisible(GetDlgItem(dlg_->m_hWnd, id)) != 0; }
  // Keeps a PNG of the window for a person to look at, and gives the colour of the
  // status picture's lamp (the picture's pixel 77, 45).
  DWORD Snapshot(const char* name) {
    HWND w = dlg_->m_hWnd;
    EXPECT_TRUE(KLUiSnapshot(w, kltest::ArtefactPath(std::string("statuswindow-") + name + ".png").c_str()));
    RECT wr, pic;
    GetWindowRect(w, &wr);
    GetWindowRect(GetDlgItem(w, 210), &pic);
    const LONG cx = wr.right - wr.left, cy = wr.bottom - wr.top;
    std::vector<DWORD> px(static_cast<size_t>(cx * cy));
    if (!KLUiWindowPixels(w, px.data(), cx, cy)) return 0xFFFFFFFF;
    // The pixels cover the whole window with its frame, row by row, so the picture's place is
    // taken relative to the window's corner. In a window 400 wide with the picture at 20, 60 the
    // lamp is at (60 + 45) * 400 + 20 + 77 = 42097.
    return px[static_cast<size_t>((pic.top - wr.top + 45) * cx + (pic.left - wr.left + 77))];
  }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(dlg_->m_hWnd, id)) != 0; }

  // closesItself: the window may end itself inside the script's last step.
  INT_PTR Run(Script& s, int compact, bool closesItself = false) {
    // The dialog holds a pointer to this local, so it must be deleted before the function returns.
    BidiLibrary bidi;
    dlg_ = NewObject<StatusDialog>();
    dlg_->bidi = &bidi;
    dlg_->compact = compact;
    dlg_->languageModule = language_;
    INT_PTR r;
    {
      Script::Play play(s);
      r = dlg_->Run(kPrinter, "", "KL-C560", kIni, 0);
    }
    // A window that ends itself leaves the last step undone, so Finished would be false; then only
    // recorded failures count.
    if (closesItself) EXPECT_TRUE(s.Failures().empty()) << s.Failures()[0];
    else EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "steps left" : s.Failures()[0]);
    DeleteObject(dlg_);
    dlg_ = nullptr;
    return r;
  }

  HMODULE language_ = nullptr, kbapi_ = nullptr;
  KBTestWaitIdleFn waitIdle_ = nullptr;
  // Set by Run before the script starts and null again after it; steps may use it, code around Run
  // may not.
  StatusDialog* dlg_ = nullptr;
};

TEST_F(StatusWindow, FollowsThePrinterFromReadyToAJamToNoAnswer) {
  // The count of drawing objects runs on between tests, so it is taken now and compared after Run
  // has deleted the dialog.
  const DWORD gdiBefore = KLTestGdiLiveObjects();
  Sim("code 1000");
  // The other monitor programs' table, where the window puts its handle.
  HANDLE table = nullptr;
  LONG existing = 0;
  // Holding this handle keeps the table alive after the window closes, so its slot can still be
  // examined at the end. Slot 0 is taken by 0x77; the window's handle goes to slot 1.
  ASSERT_EQ(OpenOrCreateAndSet(kPrinter, "", 0, 0x77, &existing, &table), kShareStored);
  // What the other programs recorded about KBAPI, its setup tool and its port list.
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "RST_FREPLACE", 1);
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "KBAPIRECOVER", 1);
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBPrinter\\KBRequestRouter", "KBP00", "LPT1");
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBPrinter\\KBRequestRouter", "KBP01", "KBPIP:10.0.0.9");
  ASSERT_TRUE(KLPlatformMapDrive('M', (kltest::BinaryDir() + "/testmodules/monitor").c_str()));
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBAPIInfo", "InstallDir", "M:");
  int requests = 0;
  DWORD plays = 0;
  KLTestLastSound(&plays, nullptr, nullptr, 0, nullptr);
  const DWORD playsBefore = plays;

  Script s;
  s.ExpectText(212, Text(2001));
  s.Advance(500);
  Answered(s);
  // The text's number is the printer's code plus 2000: 1000 gives 3000, 2021 gives 4021 and 4009
  // gives 6009.
  s.ExpectText(212, Text(3000)).Do("ready", [&] {
    EXPECT_EQ(dlg_->currentCode, 1000);
    EXPECT_EQ(dlg_->pictureClass, 1);
    EXPECT_EQ(dlg_->picture.Bitmap(), 510);
    EXPECT_EQ(dlg_->troubleTopic, 0);
    EXPECT_FALSE(Visible(215));
    EXPECT_TRUE(Visible(313)) << "cassette 1 of MaxCaset 2";
    EXPECT_FALSE(Visible(315)) << "cassette 3 is beyond the model";
    LONG slot = 0;
    // A used slot answers with the value it holds, so offering 5 serves to read the window's
    // handle.
    EXPECT_EQ(InsertOrSet(table, kPrinter, 1, 5, &slot), kShareSlotUsed);
    EXPECT_EQ(slot, static_cast<LONG>(reinterpret_cast<UINT_PTR>(dlg_->m_hWnd))) << "the window's handle is shared";
    EXPECT_EQ(Snapshot("idle"), 0x00AA00u) << "the ready picture's green lamp";
    requests = Requests();
    Sim("code 2021");
  });
  // Idle: the next request ten seconds on.
  Seconds(s, 9).Do("nine seconds: no request", [&] { EXPECT_EQ(Requests(), requests); });
  Seconds(s, 1);
  Answered(s);
  s.ExpectText(212, Text(4021)).Do("toner low", [&] {
    EXPECT_EQ(Requests(), requests + 1);
    EXPECT_EQ(dlg_->pictureClass, 1);
    EXPECT_EQ(dlg_->blinkTimer, kBlinkTimer);
    // Entries 0 and 2 belong to the icons 331 and 333, which the next steps see go and come; 332
    // between them stays.
    EXPECT_TRUE(dlg_->blink[0] && !dlg_->blink[1] && dlg_->blink[2] && !dlg_->blink[3]);
  });
  // The consumable icons of the code blink every half second.
  s.Advance(500).Do("blink off", [&] {
    EXPECT_FALSE(Visible(331));
    EXPECT_TRUE(Visible(332));
    EXPECT_FALSE(Visible(333));
  });
  s.Advance(500).Do("blink on", [&] {
    EXPECT_TRUE(Visible(331));
    EXPECT_TRUE(Visible(333));
    Sim("code 4009");
  });
  // The two half seconds of blinking already count: 0.5 + 0.5 + 9 make the ten to the next
  // request.
  Seconds(s, 9);
  Answered(s);
  s.ExpectText(212, Text(6009)).Do("jam", [&] {
    EXPECT_EQ(dlg_->pictureClass, 8);
    EXPECT_EQ(dlg_->picture.FrameCount(), 3);
    EXPECT_EQ(dlg_->picture.Frames()[2], 521);
    EXPECT_EQ(dlg_->troubleTopic, 1);
    EXPECT_TRUE(Visible(215)) << "the topic has a text help";
    EXPECT_EQ(dlg_->blinkTimer, 0u) << "no consumable named: the blinking stops";
    // Stopping must leave the icons shown, not caught in the dark half of a blink.
    EXPECT_TRUE(Visible(331) && Visible(333));
    EXPECT_EQ(Snapshot("jam"), 0xDC0000u) << "the jam picture's red lamp";
  });
  // The jam's text help, page by page.
  s.Click(215)
      .ExpectText(242, u"1/2")
      .ExpectText(231, u"Open the front cover of the printer.")
      .ExpectEnabled(232, false)
      .Click(233)
      .ExpectText(242, u"2/2")
      .ExpectEnabled(233, false)
      .Click(IDOK);
  // The printer goes away: no answer and the setup tool; the recorded errors are not
  // reported once the printer has answered.
  s.Do("disconnect", [&] { Sim("refuse"); });
  Seconds(s, 10);
  Answered(s);
  s.ExpectText(212, Text(2002)).Do("no answer", [&] {
    EXPECT_EQ(dlg_->pictureClass, 12);
    EXPECT_FALSE(Visible(312)) << "the details are blank";
    Snapshot("disconnected");
    // 2 means the recorded errors were passed over because the printer had answered before; 1, in
    // the test where it never answers, means they were shown.
    EXPECT_EQ(dlg_->commonErrorsShown, 2);
    ASSERT_EQ(dlg_->recoveryState, 1) << "the setup tool was started";
    // The tool is a process of its own, so this waits for it, at most ten seconds; its log is read
    // only after it has ended.
    ASSERT_EQ(WaitForSingleObject(dlg_->repairProcess, 10000), WAIT_OBJECT_0);
    const std::string args = ReadFile(HostPath("C:\\kbapiset.log"));
    char tail[64];
    std::snprintf(tail, sizeof tail, "\t/Ret=WM:%08lX;000004C8\t/KBP=A:On\r\n",
                  static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(dlg_->m_hWnd)));
    EXPECT_EQ(args, std::string("/Act=Ch\t/AN=KOLVA KL-C560") + tail);
    requests = Requests();
  });
  // The tool runs: the window polls no more and reports nothing again.
  Seconds(s, 20).Do("no polls while the tool runs", [&] { EXPECT_EQ(Requests(), requests); });
  // The script answers in the tool's place. The bits are in lParam: 0x1 brings box 1229, and 0x400
  // added to it box 1234.
  s.Do("the tool repaired", [&] { PostMessageW(dlg_->m_hWnd, kRecoveryMessage, 0, 0x1); });
  s.Answer(IDOK, Text(1229));
  s.Do("the tool failed", [&] { PostMessageW(dlg_->m_hWnd, kRecoveryMessage, 0, 0x400 | 0x1); });
  s.Answer(IDOK, Text(1234));
  s.Do("a late answer", [&] {
    EXPECT_EQ(dlg_->recoveryState, 3);
    PostMessageW(dlg_->m_hWnd, kRecoveryMessage, 0, 0x200000);
  });
  // The posted message has to be handled first; checked at once, the absence of a box would prove
  // nothing.
  s.Step("settle", [](Script::Context& c) { return c.turn == 0 ? Script::Turn::Again : Script::Turn::Done; });
  s.Do("no box for it", [&] { EXPECT_EQ(KLUiModalWindow(), dlg_->m_hWnd); });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);
  LONG slot = 0;
  EXPECT_EQ(InsertOrSet(table, kPrinter, 1, 0x99, &slot), kShareStored) << "the slot was cleared on close";
  CloseHandle(table);
  KLTestLastSound(&plays, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(plays, playsBefore) << "no job printed: no sound";
  EXPECT_EQ(KLTestGdiLiveObjects(), gdiBefore) << "every drawing object went with the window";
}

// On a real X display the window shows as an X window; a person's OK closes it.
TEST_F(StatusWindow, ShowsOnARealDisplay) {
  kltest::XServer server;
  if (!server.Start()) GTEST_SKIP() << server.Why();
  Sim("code 1000");
  BidiLibrary bidi;
  dlg_ = NewObject<StatusDialog>();
  dlg_->bidi = &bidi;
  dlg_->languageModule = language_;
  std::atomic<bool> done{false}, shown{false};
  std::thread person([&] {
    // Once the window is an X window, OK; a window never shown is cancelled after
    // ten seconds, so the test cannot hang.
    for (int i = 0; i < 400 && !done; ++i) {
      HWND w = dlg_->m_hWnd;
      if (w && KLUiDisplayWindow(w)) {
        shown = true;
        PostMessageW(w, WM_COMMAND, IDOK, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (HWND w = dlg_->m_hWnd) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  });
  const INT_PTR r = dlg_->Run(kPrinter, "", "KL-C560", kIni, 0);
  done = true;
  // The thread reads dlg_, so it must have ended before the dialog is deleted.
  person.join();
  DeleteObject(dlg_);
  dlg_ = nullptr;
  EXPECT_TRUE(shown);
  EXPECT_EQ(r, IDOK);
}

TEST_F(StatusWindow, TheRecordedErrorsAreReportedOnceWhenThePrinterNeverAnswered) {
  Sim("refuse");
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "RST_FREPLACE", 1);
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "ERR_KBAPIINUSE", 0);
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "ERR_OTHERS", 1);
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBPrinter\\KBRequestRouter", "KBP00", "LPT1");
  KLTestSetAdministrator(FALSE);
  DWORD boxes = 0;
  Script s;
  s.Advance(500);
  s.Answer(IDOK, Text(1233)).Answer(IDOK, Text(1235));
  s.Do("tool", [&] {
    EXPECT_EQ(dlg_->commonErrorsShown, 1);
    EXPECT_EQ(dlg_->recoveryState, 3) << "recovery is not allowed";
    EXPECT_EQ(dlg_->currentCode, 0);
    KLTestLastMessageBox(&boxes, nullptr, 0, nullptr, 0, nullptr);
    // Allowing the repair now would bring another box 1235 for this user without administrator
    // rights if the window decided anew; the unchanged count ten seconds later shows that it does
    // not.
    Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "KBAPIRECOVER", 1);
  });
  Seconds(s, 10).Do("once", [&] {
    DWORD now = 0;
    KLTestLastMessageBox(&now, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(now, boxes) << "no box again";
  });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);

  // Allowed, but the user is no administrator: message 1235 and no tool.
  dlg_ = nullptr;
  Script t;
  t.Advance(500).Answer(IDOK, Text(1233)).Answer(IDOK, Text(1235)).Answer(IDOK, Text(1235));
  t.Do("no tool", [&] { EXPECT_EQ(dlg_->recoveryState, 3); }).Click(IDOK);
  EXPECT_EQ(Run(t, 0), IDOK);
}

TEST_F(StatusWindow, ACompactPopupThatCannotReachThePrinterSaysSoOnceAndStartsNoTool) {
  Sim("refuse");
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBPrinter\\KBRequestRouter", "KBP00", "LPT1");
  Dword(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\PWTCommon", "KBAPIRECOVER", 1);
  Script s;
  s.Advance(500).Answer(IDOK, Text(1228)).Do("no tool", [&] {
    EXPECT_EQ(dlg_->recoveryState, 3);
    EXPECT_EQ(dlg_->repairProcess, nullptr);
  });
  // The status window being the topmost modal one means that no message box lies over it.
  Seconds(s, 10).Do("once", [&] { EXPECT_EQ(KLUiModalWindow(), dlg_->m_hWnd) << "no second box"; });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 1), IDOK);
}

TEST_F(StatusWindow, WhilePrintingItShowsTheStoredStatusEverySecondAndSoundsOnce) {
  Sim("code 4009");
  const std::string stored = std::string("@KJL STATUS CODE=") + Sim("record");
  auto store = [&](const std::string& reply) {
    Registry k(HKEY_CURRENT_USER, TargetKey().c_str(), FALSE, KEY_ALL_ACCESS);
    k.WriteBinary("Status", reply.data(), static_cast<DWORD>(reply.size()));
    // Written after the status itself, so the flag does not announce data that is not there yet.
    k.WriteDword("ComStatus", 1);  // the monitor has a new status
  };
  store(stored);
  // A mapping of this name, ending in the printer's, tells the window that a job is printing; it
  // must stay open until Run returns.
  HANDLE job = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "K_PWTS_P1");
  ASSERT_NE(job, nullptr);
  DWORD plays = 0, stops = 0;
  KLTestLastSound(&plays, &stops, nullptr, 0, nullptr);
  const DWORD playsBefore = plays, stopsBefore = stops;

  Script s;
  // No Answered is needed: the status is read from the registry, not asked from the printer. The
  // same jam is stored again to show that a new report of an old state stays silent.
  s.Advance(500).ExpectText(212, Text(6009)).Do("a second later", [&] { store(stored); });
  s.Advance(1000).Do("again", [&] {
    EXPECT_EQ(dlg_->printing, 1);
    Sim("code 1000");
    store(std::string("@KJL STATUS CODE=") + Sim("record"));
  });
  s.Advance(1000).ExpectText(212, Text(3000)).Do("sounds", [&] {
    char name[260];
    DWORD flags = 0;
    KLTestLastSound(&plays, nullptr, name, sizeof name, &flags);
    EXPECT_EQ(plays, playsBefore + 1) << "the jam sounded once, over two polls; the ready state has no sound";
    EXPECT_STREQ(name, "C:\\pwt\\alarm.wav");
    EXPECT_EQ(flags, 0x22003u);
  });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);
  KLTestLastSound(&plays, &stops, nullptr, 0, nullptr);
  EXPECT_EQ(stops, stopsBefore + 1) << "closing stops every sound";
  CloseHandle(job);
}

TEST_F(StatusWindow, HtmlHelpOpensWithTheShellFromTheInstallDirectoryOnly) {
  Sim("code 4009");
  Key(HKEY_CLASSES_ROOT, ".HTM", "", "htmlfile");
  WriteFile(HostPath("C:\\pwt\\jam.htm"), "<html></html>");
  std::string ini = ReadFile(HostPath(kIni));
  // Placed before TSS001 it falls in the same [English] section; with both present the button
  // opens the HTML file, not the text help.
  ini.insert(ini.find("TSS001=1"), "TSF001=jam.htm\r\n");
  WriteFile(HostPath(kIni), ini);
  DWORD opened = 0;
  KLTestLastShellExecute(&opened, nullptr, 0);
  const DWORD before = opened;
  Script s;
  s.Advance(500);
  Answered(s);
  s.ExpectText(212, Text(6009)).Click(215).Do("opened", [&] {
    char file[260];
    KLTestLastShellExecute(&opened, file, sizeof file);
    EXPECT_EQ(opened, before + 1);
    EXPECT_STREQ(file, "C:\\pwt\\jam.htm");
    EXPECT_STREQ(dlg_->TroubleFilePath(1), "C:\\pwt\\jam.htm");
    std::string outside = ReadFile(HostPath(kIni));
    // 14 is the length of TSF001=jam.htm. TroubleFilePath has to go by the ini as it is now, so
    // the changed line counts while the window is open.
    outside.replace(outside.find("TSF001=jam.htm"), 14, "TSF001=..\\x.htm");
    WriteFile(HostPath(kIni), outside);
    // The file exists, so an empty path can only come from its place outside C:\pwt.
    WriteFile(HostPath("C:\\x.htm"), "<html></html>");
    EXPECT_TRUE(dlg_->TroubleFilePath(1).IsEmpty()) << "a help file outside the install directory is refused";
  });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);
}

TEST_F(StatusWindow, AReplyThatFindsNoMemoryIsNoFreshStatus) {
  Sim("code 1000");
  Script s;
  s.Advance(500);
  Answered(s);
  s.ExpectText(212, Text(3000)).Do("jam", [&] { Sim("code 4009"); });
  // Armed after the ninth second, so that the failure falls on the poll in the tenth and not on
  // earlier work.
  Seconds(s, 9).Do("no memory for the next reply", [] { KLTestFailAllocation(1); });
  Seconds(s, 1);
  Answered(s).Do("not the old state", [&] {
    KLTestFailAllocation(0);
    EXPECT_EQ(dlg_->currentCode, 0) << "the record of the last poll is not shown as current";
    EXPECT_EQ(dlg_->pictureClass, 12);
  });
  s.ExpectText(212, Text(2002)).Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);
}

TEST_F(StatusWindow, TheModelIsAskedUntilItMatchesExactly) {
  struct Case {
    const char* deviceId;
    UINT message;
    int code;
  } cases[] = {
      {"MFG:KOLVA;MDL:KL-C560X;", 2003, 10},  // a longer model is another model
      {"MFG:KOLVA;CMD:KJL;", 2002, 0},        // no model at all: no answer
      {"MFG:KOLVA;MDL:KL-C560", 2002, 0},     // no ";" after the model
  };
  for (const Case& c : cases) {
    Sim(std::string("devid ") + c.deviceId);
    Script s;
    s.Advance(500).ExpectText(212, Text(c.message)).Do("state", [&] {
      EXPECT_EQ(dlg_->currentCode, c.code) << c.deviceId;
      EXPECT_EQ(dlg_->modelVerified, 0);
      EXPECT_EQ(dlg_->channel, 0) << "no channel for a printer that is not the model";
    });
    s.Do("the right printer", [&] { Sim("devid MFG:KOLVA;MDL:KL-C560;"); });
    Seconds(s, 10);
    Answered(s);
    s.Do("verified", [&] {
      EXPECT_EQ(dlg_->modelVerified, 1);
      EXPECT_NE(dlg_->channel, 0);
    });
    s.Click(IDOK);
    EXPECT_EQ(Run(s, 0), IDOK);
  }
}

TEST_F(StatusWindow, InDebugModeTheStatusComesFromTheRegistry) {
  Sim("code 4009");
  // The header is in small letters here, so the test also holds the parser to ignoring case.
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\Debug", "Status", ("@kjl status code=" + Sim("record")).c_str());
  std::string ini = ReadFile(HostPath(kIni));
  // [KL-C560] is the last section of the ini, so a line added at the end belongs to it.
  ini += "Debug=1\r\n";
  WriteFile(HostPath(kIni), ini);
  const int before = Requests();
  Script s;
  s.Advance(500).ExpectText(212, Text(6009)).Do("no printer asked", [&] {
    EXPECT_EQ(dlg_->channel, 0);
    EXPECT_EQ(dlg_->channelType, 0x10010002);
    EXPECT_EQ(Requests(), before);
  });
  s.Click(IDOK);
  EXPECT_EQ(Run(s, 0), IDOK);
}

TEST_F(StatusWindow, AFirstChannelWithFlag8000TriplesThePollInterval) {
  Sim("code 1000");
  Sim("channels 4:0x8000,268500994:4");  // the chosen record (the default type) is the second
  int requests = 0;
  Script s;
  s.Advance(500);
  Answered(s);
  s.Do("first", [&] {
    // Three times the 10 set in the fixture; the flag stands in the first record although the
    // second is the one chosen.
    EXPECT_EQ(dlg_->pollInterval, 30);
    requests = Requests();
  });
  Seconds(s, 29).Do("29 s", [&] { EXPECT_EQ(Requests(), requests); });
  Seconds(s, 1);
  Answered(s).Do("30 s", [&] { EXPECT_EQ(Requests(), requests + 1); });
  s.Key(VK_ESCAPE);
  EXPECT_EQ(Run(s, 0), IDCANCEL);
}

TEST_F(StatusWindow, ThePopupIsCentredOnceAndEnterOnItsArrowExpandsIt) {
  Sim("code 1000");
  Script s;
  s.Do("compact", [&] {
    EXPECT_EQ(dlg_->compact, 1);
    EXPECT_FALSE(Visible(312));
    EXPECT_TRUE(Visible(214));
    RECT r;
    GetWindowRect(dlg_->m_hWnd, &r);
    EXPECT_EQ(r.left, (1024 - (r.right - r.left)) / 2);
    Registry k(HKEY_CURRENT_USER, TargetKey().c_str(), FALSE, 0);
    EXPECT_EQ(k.ReadDword("PopupPOSX", 0), static_cast<DWORD>(r.left)) << "the centred place is kept";
    // Vertically the height of the full rectangle counts, not that of the compact window: a full
    // height of 400 would give (768 - 400) / 2 = 184.
    EXPECT_EQ(k.ReadDword("PopupPOSY", 0), static_cast<DWORD>((768 - (dlg_->fullRect.bottom - dlg_->fullRect.top)) / 2));
    SetWindowPos(dlg_->m_hWnd, nullptr, 100, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(k.ReadDword("PopupPOSX", 0), 100u) << "a moved popup keeps its place";
    EXPECT_EQ(k.ReadDword("PopupPOSY", 0), 120u);
    SetFocus(GetDlgItem(dlg_->m_hWnd, 214));
  });
  s.Step("the arrow draws its focus", [](Script::Context& c) {
    return c.turn == 0 ? Script::Turn::Again : Script::Turn::Done;
  });
  s.Do("focus seen", [&] {
    EXPECT_EQ(dlg_->arrowHasFocus, 1);
    char caption[64];
    GetWindowTextA(dlg_->m_hWnd, caption, sizeof caption);
    EXPECT_STREQ(caption, "Printer status : P1");
  });
  s.Key(VK_RETURN).Do("expanded", [&] {
    EXPECT_EQ(dlg_->compact, 0);
    EXPECT_FALSE(Visible(214));
    EXPECT_TRUE(Visible(303) && Visible(304));
    EXPECT_FALSE(Visible(305)) << "MaxCaset 2: the third cassette stays hidden";
    EXPECT_FALSE(Visible(312)) << "no answer yet: the levels are blank";
    // Windows keeps the low four bits of a WM_SYSCOMMAND for itself, so they must be masked off:
    // 0x391 & 0xFFF0 = 0x390 = 912.
    PostMessageW(dlg_->m_hWnd, WM_SYSCOMMAND, 0x391, 0);  // 912 with low bits set
  });
  s.ExpectText(292, u"Ver. 3.10").Click(IDOK);
  s.Click(IDOK);
  // Written after the steps are queued but before Run plays them, which is early enough for the
  // version box.
  Key(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBAPIInfo", "Version", "3.10");
  EXPECT_EQ(Run(s, 1), IDOK);
}

TEST_F(StatusWindow, ThePopupClosesItselfForAStateTheUserDoesNotWantToSee) {
  Sim("code 4009");  // item 12: the user wants a popup
  Script s;
  s.Advance(500);
  Answered(s);
  s.ExpectText(212, Text(6009)).Do("ready", [&] { Sim("code 1000"); });  // item 1: no popup wanted
  Seconds(s, 9).Step("the tenth second and its answer", [&](Script::Context& c) {
    // The clock moves once, on the first turn; later turns wait for KBAPI and yield until the
    // dialog ends and takes the script with it.
    if (c.turn == 0) {
      KLTestAdvanceClock(1000);
      return Script::Turn::Again;
    }
    waitIdle_(3000);
    return Script::Turn::Again;  // until the window has closed itself
  });
  EXPECT_EQ(Run(s, 1, true), IDCANCEL) << "closed by its own WM_CLOSE";
  // One step for the half second, two for the answer and two for the text and the new code come
  // before the nine seconds, so 11 shows that the popup stayed open well past the jam.
  EXPECT_GE(s.StepsTaken(), 11u);
}

TEST_F(StatusWindow, EveryPictureTheTablesNameIsInTheLanguageLibrary) {
  // False when the bitmap is missing or its layout is refused; the resource memory belongs to the
  // library and is not freed.
  auto layout = [&](int id, DibLayout* l) {
    HRSRC r = FindResourceA(language_, MAKEINTRESOURCEA(id), RT_BITMAP);
    if (!r) return false;
    const BYTE* dib = static_cast<const BYTE*>(LockResource(LoadResource(language_, r)));
    return dib && LayoutOfDib(dib, SizeofResource(language_, r), 8, TRUE, l) == TRUE;
  };
  for (int cls = 1; cls <= 13; ++cls)
    for (int code : {0, 4049, 4063, 4070}) {
      int frames[kMaxFrames], key = 0;
      const int n = FramesOf(cls, code, 0x10010002, frames, &key);
      for (int i = 0; i < n; ++i) {
        DibLayout l{};
        ASSERT_TRUE(layout(frames[i], &l)) << frames[i];
        EXPECT_TRUE(l.palette) << frames[i] << ": 256 colours";
      }
    }
  for (int id : {584, 585}) {
    DibLayout l{};
    ASSERT_TRUE(layout(id, &l)) << id;
    // Without a colour table the pixels follow the 40-byte BITMAPINFOHEADER directly; 256 colours
    // of four bytes would put them at 1064.
    EXPECT_EQ(l.bits, 40u) << "24 bits: no colour table";
  }
}

TEST_F(StatusWindow, APrinterWithoutADriverGetsAMessageAndNoWindow) {
  Script s;
  s.Answer(IDOK, Text(1223));
  BidiLibrary bidi;
  StatusDialog* dlg = NewObject<StatusDialog>();
  dlg->bidi = &bidi;
  INT_PTR r;
  {
    Script::Play play(s);
    // P9 was not installed in the set-up. The fixture's Run always names kPrinter, so the dialog
    // is built by hand here.
    r = dlg->Run("P9", "", "KL-C560", kIni, 0);
  }
  EXPECT_EQ(r, 2);
  EXPECT_TRUE(s.Finished());
  DeleteObject(dlg);
}

}  // namespace
}  // namespace monplug
