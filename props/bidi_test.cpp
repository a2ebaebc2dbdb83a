// The printer query of the device sheets against the simulated printer, with the
// message program's window shown while it runs; what the reply reader refuses.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kl/dspmsg.h"
#include "klrun.h"
#include "pages.h"
#include "proptest.h"
#include "props.h"
#include "simfixture.h"

extern "C" char** environ;

namespace klprops {
namespace {

class BidiTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    ASSERT_TRUE(Install(true));  // with the status monitor: the query may run
    ASSERT_TRUE(sim_.Start(kltest::DriverDir() + "/kbprinter")) << sim_.Error();
    kbsim::InstallKbapi(HostPath("C:\\WINNT\\system32"), KL_SAMPLE_PRINTER_NAME, sim_.DataPort(), 250);
    // The stored equipment says it is to be taken from the printer.
    KLDeviceProperty p = Stored();
    p.bFlags |= KLDPF_FROM_PRINTER;
    SetPrinterData(KLDP_VALUE_NAME, std::string(reinterpret_cast<const char*>(&p), sizeof p));
  }
  void TearDown() override {
    if (ui_) FreeUiData(ui_);
    sim_.Stop();
    PrinterTest::TearDown();
  }
  KLDeviceProperty Stored() {
    KLDeviceProperty p{};
    std::string bytes = PrinterData(KLDP_VALUE_NAME);
    if (bytes.size() != sizeof p) bytes = ModelRecord().substr(686, sizeof p);
    EXPECT_EQ(bytes.size(), sizeof p);
    std::memcpy(&p, bytes.data(), std::min(bytes.size(), sizeof p));
    return p;
  }
  UiData* Open() {
    ui_ = FillUiData(Printer(), nullptr, KLUI_DEVICE);
    EXPECT_TRUE(ui_);
    return ui_;
  }
  void Sim(const std::string& command) { EXPECT_EQ(sim_.Command(command).substr(0, 2), "ok") << command; }
  std::string Text(const std::string& winPath) {
    std::ifstream in(HostPath(winPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The message program's window as the test, another program of the root, finds it.
  static HWND MessageWindow() { return FindWindowA(KL_DSPMSG_CLASS, KL_DSPMSG_TITLE); }
  // The simulated printer's answer of the equipment tests: memory, the larger paper
  // unit (all three of its trays loaded), one font option and one other option ROM,
  // the hard disk.
  void GiveTheEquipment() {
    for (const char* c : {"memory 128", "size 1 1", "size 2 2", "size 3 5", "size 4 10", "size 5 1", "byte 43 2",
                          "byte 44 0", "byte 45 8"})
      Sim(c);
  }
  // The user closes the failure message once it shows (the query waits for that).
  bool CloseTheFailureMessage() {
    HWND shown = nullptr;
    for (int i = 0; i < 4000; ++i) {
      if (Text("C:\\kldspmsg.window.log").find("shown 502") != std::string::npos && (shown = MessageWindow())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return shown && IsWindow(shown) && PostMessageA(shown, WM_CLOSE, 0, 0);
  }
  // The message program's window log once the close request of message 501 is in it.
  std::string WindowLogAfterTheCloseRequest() {
    for (int i = 0; i < 2000 && Text("C:\\kldspmsg.window.log").find("close request") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Text("C:\\kldspmsg.window.log");
  }

  kbsim::SimPrinter sim_;
  UiData* ui_ = nullptr;
};

// The tray's name (the entry is packed: its name is read aside).
std::u16string Name(const KLTrayEntry& t) {
  char16_t name[32];
  std::memcpy(name, reinterpret_cast<const char*>(&t) + offsetof(KLTrayEntry, szFormName), sizeof name);
  name[31] = 0;
  return name;
}

TEST_F(BidiTest, TheAnswerFillsTheEquipmentWhileTheQueryMessageIsShown) {
  GiveTheEquipment();
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->uiFlags & KLUIF_MONITOR);
  EXPECT_EQ(KLBIDIModify(ui), 1);
  const KLDeviceProperty& p = *ui->deviceProperty;
  EXPECT_EQ(+p.dwMemory, 131072u);
  EXPECT_EQ(+p.wUnitCount, 1);
  EXPECT_EQ(+p.wUnitIds[0], 351);
  ASSERT_EQ(+p.wOptSourceCount, 3);
  EXPECT_EQ(+p.wOptSourceIds[0], 259);
  EXPECT_EQ(+p.wOptSourceIds[1], 260);
  EXPECT_EQ(+p.wOptSourceIds[2], 268);
  EXPECT_EQ(+p.wSourceCount, 4 + 3 - 1);
  EXPECT_EQ(+p.wTrayCount, 4 + 3 - 1);
  struct Tray {
    SHORT source, paper;
    const char16_t* name;
  };
  // The manual feed, of which the reply says nothing, keeps its stored paper.
  const Tray trays[] = {{258, 9, u"A4"},          {261, 8, u"A3"},     {266, 9, u"A4"},
                        {259, 13, u"B5 (JIS)"},   {260, 1, u"Letter"}, {268, 8, u"A3"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(+p.Trays[i].sSourceId, trays[i].source) << i;
    EXPECT_EQ(+p.Trays[i].sFormNumber, trays[i].paper) << i;
    EXPECT_EQ(Name(p.Trays[i]), trays[i].name) << i;
  }
  EXPECT_EQ(+p.Trays[6].sSourceId, 0);
  EXPECT_EQ(+p.wFontOptionCount, 1);
  EXPECT_EQ(+p.wFontOptionIds[0], 1202);
  EXPECT_EQ(+p.wRomCount, 1);
  EXPECT_EQ(+p.wRomIds[0], 1301);
  EXPECT_TRUE(+p.bFlags & KLDPF_HARD_DISK);
  EXPECT_TRUE(+p.bFlags & KLDPF_FROM_PRINTER);
  EXPECT_FALSE(ui->kbapiModule);
  EXPECT_FALSE(ui->bidiProperty);

  // Message 501 was started, its window shown and closed by the close request.
  EXPECT_EQ(Text("C:\\kldspmsg.log"), "CORVINA\tKOLVA\t501\t1\tKLC560.DAT\r\n");
  EXPECT_EQ(WindowLogAfterTheCloseRequest(), "shown 501 1\r\nclose request\r\n");
}

TEST_F(BidiTest, APrinterThatDoesNotAnswerShowsTheFailureAndKeepsTheEquipment) {
  Sim("refuse");
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  const KLDeviceProperty before = *ui->deviceProperty;
  WORD result = 0;
  std::thread query([&] { result = KLBIDIModify(ui); });
  // The failure stays until the user closes it: the query waits for that.
  EXPECT_TRUE(CloseTheFailureMessage()) << Text("C:\\kldspmsg.window.log");
  query.join();  // without the close, once the message has gone by itself
  EXPECT_EQ(result, 2);
  EXPECT_EQ(std::memcmp(&before, ui->deviceProperty, sizeof before), 0);
  EXPECT_EQ(Text("C:\\kldspmsg.window.log"), "shown 501 1\r\nclose request\r\nshown 502 0\r\nclosed by the user\r\n");
}

TEST_F(BidiTest, NoQueryUnlessTheEquipmentComesFromThePrinterAndTheMonitorIsThere) {
  for (int monitor = 0; monitor < 2; ++monitor) {
    UiData* ui = Open();
    ASSERT_TRUE(ui);
    if (monitor) ui->uiFlags &= ~KLUIF_MONITOR;
    else ui->deviceProperty->bFlags &= ~KLDPF_FROM_PRINTER;
    const KLDeviceProperty before = *ui->deviceProperty;
    EXPECT_EQ(KLBIDIModify(ui), 1);
    EXPECT_EQ(std::memcmp(&before, ui->deviceProperty, sizeof before), 0);
    FreeUiData(ui);
    ui_ = nullptr;
  }
  EXPECT_EQ(Text("C:\\kldspmsg.log"), "") << "no message without a query";
}

// The printer's properties as the printers folder opens them, with the equipment to
// be taken from the printer: the query runs before the pages show what it found.
class BidiSheet : public BidiTest {
 protected:
  using Ctx = kltest::Script::Context;
  using Turn = kltest::Script::Turn;
  void SetUp() override {
    BidiTest::SetUp();
    PlaceSheetService();
  }
  // The person's look: the equipment page (tab 1) set to take the equipment from
  // the printer, its summary, and the trays of the printer page (tab 0).
  void LookAtThePages(kltest::Script& s) {
    s.Tab(1)
        .ExpectChecked(IDC_EQ_FROM_PRINTER, BST_CHECKED)
        .ExpectEnabled(IDC_EQ_SET, false)
        .Step("summary",
              [this](Ctx& c) {
                summary_ = Lines(GetParent(c.Control(IDC_EQ_OPTIONS)), IDC_EQ_OPTIONS);
                return Turn::Done;
              })
        .Tab(0)
        .Step("trays", [this](Ctx& c) {
          trays_ = Lines(GetParent(c.Control(IDC_PR_TRAYS)), IDC_PR_TRAYS);
          return Turn::Done;
        });
  }
  std::vector<std::u16string> summary_, trays_;
};

TEST_F(BidiSheet, TheQueryFillsTheEquipmentPageWhileItsMessageIsShown) {
  GiveTheEquipment();
  kltest::Script s;
  LookAtThePages(s);
  s.Click(IDOK);
  EXPECT_TRUE(ShowPrinterProperties(s));
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(summary_, (std::vector<std::u16string>{u"Memory:", u"    128 MB", u"Paper-source units:",
                                                   u"    Paper feeder PF-560 (3 cassettes)", u"Hard disk:",
                                                   u"    Installed", u"Font options:", u"    Extended font card",
                                                   u"Other option ROMs:", u"    Macro ROM"}));
  EXPECT_EQ(trays_, (std::vector<std::u16string>{u"Cassette 1\tA4", u"MP tray\tA3", u"Manual feed\tA4",
                                                 u"Cassette 2\tB5 (JIS)", u"Cassette 3\tLetter", u"Cassette 4\tA3"}));
  EXPECT_EQ(WindowLogAfterTheCloseRequest(), "shown 501 1\r\nclose request\r\n");
  EXPECT_EQ(Text("C:\\kldspmsg.log"), "CORVINA\tKOLVA\t501\t1\tKLC560.DAT\r\n") << "no failure message";
  // OK stores what the printer answered.
  const KLDeviceProperty p = Stored();
  EXPECT_EQ(+p.dwMemory, 131072u);
  EXPECT_EQ(+p.wUnitIds[0], 351);
  EXPECT_TRUE(+p.bFlags & KLDPF_FROM_PRINTER);
}

// The failure message holds the sheet back until the user closes it; then the pages
// show the stored equipment, and neither Cancel nor OK changes the stored block.
TEST_F(BidiSheet, APrinterThatDoesNotAnswerLeavesTheStoredEquipment) {
  Sim("refuse");
  const std::string stored = PrinterData(KLDP_VALUE_NAME);
  ASSERT_EQ(stored.size(), sizeof(KLDeviceProperty));
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    std::filesystem::remove(HostPath("C:\\kldspmsg.window.log"));
    bool closed = false;
    std::thread user([&] { closed = CloseTheFailureMessage(); });
    kltest::Script s;
    LookAtThePages(s);
    s.Click(button);
    EXPECT_EQ(ShowPrinterProperties(s), button == IDOK);
    user.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    EXPECT_EQ(Text("C:\\kldspmsg.window.log"), "shown 501 1\r\nclose request\r\nshown 502 0\r\nclosed by the user\r\n");
    EXPECT_EQ(summary_, (std::vector<std::u16string>{u"Memory:", u"    64 MB", u"Paper-source units:", u"    None",
                                                     u"Hard disk:", u"    None", u"Font options:", u"    None",
                                                     u"Other option ROMs:", u"    None"}));
    EXPECT_EQ(trays_, (std::vector<std::u16string>{u"Cassette 1\tA4", u"MP tray\tA4", u"Manual feed\tA4"}));
    EXPECT_EQ(PrinterData(KLDP_VALUE_NAME), stored);
  }
}

TEST_F(BidiTest, OnlyADeviceIdOfExactlyThisModelIsAnswered) {
  struct Case {
    const char* id;
    bool answered;
  };
  const Case cases[] = {
      {"MFG:KOLVA;MDL:KL-C560;CLS:PRINTER;", true},
      {"MFG:KOLVA;CMD:KPL;MDL:KL-C560", true},  // the model text runs to the end
      {"MFG:KOLVA;MDL:;CLS:PRINTER;", false},   // an empty model is no model
      {"MFG:KOLVA;MDL:KL-C5;", false},          // a prefix is another model
      {"MFG:KOLVA;MDL:KL-C5600;", false},
      {"MFG:KOLVA;MODEL:KL-C560;", false},
  };
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  ASSERT_TRUE(InitializeKbapi(ui));
  for (const Case& c : cases) {
    Sim(std::string("devid ") + c.id);
    KLDeviceProperty out{};
    EXPECT_EQ(GetPrinterInfo(ui, &out), c.answered ? TRUE : FALSE) << c.id;
  }
}

// Another program's window that carries the message window's title is not the
// message program's: it is neither waited for nor sent the close request.
TEST_F(BidiTest, AWindowOfAnotherClassWithTheSameTitleIsLeftAlone) {
  static UINT closes = 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == KL_DSPMSG_CLOSE) ++closes;
    return DefWindowProcA(h, m, w, l);
  };
  wc.lpszClassName = "OtherProgramWindow";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND other = CreateWindowExA(0, wc.lpszClassName, KL_DSPMSG_TITLE, WS_OVERLAPPED, 0, 0, 100, 50, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(FindWindowA(nullptr, KL_DSPMSG_TITLE), other);
  EXPECT_FALSE(MessageWindow());
  EXPECT_FALSE(DeleteKLCMsg());
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(closes, 0u);
  DestroyWindow(other);
}

// The message program of another root is not this root's: its window is not found.
TEST_F(BidiTest, TheMessageWindowOfAnotherRootIsNotFound) {
  std::string other = (std::filesystem::temp_directory_path() / "klroot-XXXXXX").string();
  ASSERT_NE(mkdtemp(other.data()), nullptr);
  const std::string rootVar = "KL_ROOT=" + other;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KL_ROOT=", 8) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(rootVar.c_str()));
  env.push_back(nullptr);
  const std::string program = kltest::DriverDir() + "/kldspmsg";
  const char* argv[] = {program.c_str(), "CORVINA", KL_DSPMSG_TITLE, "501", "1", "KLC560.DAT", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), env.data()), 0);
  const std::string log = other + "/c/kldspmsg.window.log";
  for (int i = 0; i < 2000 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past its first look at its queue
  EXPECT_TRUE(std::filesystem::exists(log)) << "the other root's message is shown";
  EXPECT_FALSE(MessageWindow());
  EXPECT_FALSE(DeleteKLCMsg());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

// A reply of the simulated printer's form: "@KJL STATUS CODE=" and 51 bytes in hex.
std::string Reply() {
  std::string r = "@KJL STATUS CODE=" + std::string(102, '0');
  auto put = [&](size_t at, const char* hex) { r.replace(at, std::strlen(hex), hex); };
  put(25, "0040");                     // 64 MB
  put(95, "01");                       // source 261: A3
  put(97, "02");                       // source 258: A4
  put(103, "FF");
  put(105, "FF");
  return r;
}

TEST_F(BidiTest, RepliesCutShortOrLyingAreRefusedWhole) {
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  KLDeviceProperty p = *ui->deviceProperty;
  const std::string good = Reply();
  ASSERT_TRUE(SetPpropertyData(ui, &p, good.data(), static_cast<DWORD>(good.size())));
  EXPECT_EQ(+p.dwMemory, 65536u);
  EXPECT_EQ(+p.Trays[0].sFormNumber, 9);
  EXPECT_EQ(+p.wFontOptionCount, 0);
  EXPECT_EQ(+p.wUnitCount, 0);
  struct Case {
    const char* what;
    std::string reply;
    DWORD length;
  };
  auto with = [&](size_t at, const char* text) {
    std::string r = good;
    r.replace(at, std::strlen(text), text);
    return r;
  };
  const std::string cut = good.substr(0, 118);
  const Case refused[] = {
      {"one character short of the last field", cut, static_cast<DWORD>(cut.size())},
      {"a length shorter than the text", good, 100},
      {"empty", "", 0},
      {"not hexadecimal", with(25, "00G0"), static_cast<DWORD>(good.size())},
      {"a negative field", with(97, "-1"), static_cast<DWORD>(good.size())},
      {"a field of blanks", with(99, "  "), static_cast<DWORD>(good.size())},
      {"a sign and no digit", with(103, " +"), static_cast<DWORD>(good.size())},
  };
  for (const Case& c : refused) {
    KLDeviceProperty q = *ui->deviceProperty;
    EXPECT_FALSE(SetPpropertyData(ui, &q, c.reply.data(), c.length)) << c.what;
    EXPECT_EQ(std::memcmp(&q, ui->deviceProperty, sizeof q), 0) << c.what;
  }
  // Blanks and a sign before the digits are the number's own; the width still holds:
  // the digits after a field belong to the next one.
  DWORD v = 0;
  EXPECT_TRUE(KLReadReplyField(" +7", 3, 0, 3, &v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(KLReadReplyField("\t1fF", 4, 1, 2, &v));
  EXPECT_EQ(v, 0x1Fu);
  EXPECT_FALSE(KLReadReplyField("12", 2, 1, 2, &v));
}

// The block holds six optional sources: a unit of the model that brings more gives
// the first six, and the fields after them stay the block's own.
TEST_F(BidiTest, AUnitOfMoreThanSixSourcesFillsTheSixTheBlockHolds) {
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  LogPrinter* const original = ui->logPrinter;
  const DWORD cb = KLResourceSize(original);
  auto* copy = static_cast<BYTE*>(GlobalAlloc(GPTR, cb + 8 * sizeof(KLSource)));
  ASSERT_TRUE(copy);
  std::memcpy(copy, original, cb);
  auto* lp = reinterpret_cast<LogPrinter*>(copy);
  bool patched = false;
  for (UINT g = 0; g < lp->optionUnitCount && !patched; ++g) {
    KLOptionUnit u;
    if (!KLLpOptionUnit(lp, cb, g, &u) || u.header->unitId != 351) continue;
    auto* header = const_cast<KLOptionUnitHeader*>(u.header);
    header->sourceCount = 8;
    header->offSourceEntries = static_cast<WORD>(cb);
    auto* sources = reinterpret_cast<KLSource*>(copy + cb);
    for (int i = 0; i < 8; ++i) sources[i].sourceId = static_cast<WORD>(270 + i);
    patched = true;
  }
  ASSERT_TRUE(patched);
  ui->logPrinter = lp;
  std::string reply = Reply();
  reply.replace(99, 2, "05").replace(117, 2, "0A").replace(45, 2, "01");
  KLDeviceProperty p = *ui->deviceProperty;
  const BOOL read = SetPpropertyData(ui, &p, reply.data(), static_cast<DWORD>(reply.size()));
  ui->logPrinter = original;
  GlobalFree(copy);
  ASSERT_TRUE(read);
  ASSERT_EQ(+p.wOptSourceCount, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(+p.wOptSourceIds[i], 270 + i);
  EXPECT_EQ(+p.wSourceCount, 4 + 6 - 1);
}

TEST_F(BidiTest, AReplyCutShortOnTheWireFailsTheQuery) {
  Sim("fault short 4");
  UiData* ui = Open();
  ASSERT_TRUE(ui);
  ASSERT_TRUE(InitializeKbapi(ui));
  KLDeviceProperty out{};
  EXPECT_FALSE(GetPrinterInfo(ui, &out));
}

}  // namespace
}  // namespace klprops
