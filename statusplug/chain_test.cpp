// The whole status chain: the simulated printer on loopback, KBAPI, the plug-in
// k_monplug as the monitor host calls it, and the printer's registry state. The
// platform clock runs on the test scale 0 and the host waits for KBAPI's answers
// through its hook, so nothing here sleeps.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klrun.h"
#include "monhost.h"
#include "app.h"
#include "optcard.h"
#include "status.h"
#include "simfixture.h"

namespace {

// The start of a stored reply; the simulator's "record" supplies the rest in the comparisons.
const char kStatusHead[] = "@KJL STATUS CODE=";

class Chain : public kbsim::SimRoot {
 protected:
  // The order matters: drive D: must be mapped before the plug-in is loaded from it, and the log
  // switch must be in the registry by then.
  void SetUp() override {
    SimRoot::SetUp();
    // A fatal failure in the base SetUp ends just that function, so it has to be checked before
    // going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(KLPlatformMapDrive('D', kltest::DriverDir().c_str()));
    // The service trace is on for the chain: the plug-in reads the switch when loaded.
    HKEY pwt;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kolva\\PWT3", &pwt), ERROR_SUCCESS);
    DWORD on = 1;
    RegSetValueExA(pwt, "log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(pwt);
    ASSERT_TRUE(host_.Load("D:\\k_monplug.so")) << host_.Error();
    AddTarget(kPrinter);
  }

  // The model profile with the printer's notification defaults, seeded into its
  // TargetKey as the monitor does.
  void Seed(const std::string& lines) {
    // The text is appended as it stands beneath the section's header, so each setting needs its
    // own line end.
    WriteFile(HostPath("C:\\pwt\\model.ini"), "[KL-C560]\r\n" + lines);
    ASSERT_EQ(host_.SeedSettings("C:\\pwt\\model.ini", "KL-C560", TargetKey()), 0);
  }

  // A failed ASSERT in a helper leaves the helper, not the test that called it.
  void Attach() { ASSERT_TRUE(host_.Attach(kPrinter)) << host_.Error(); }

  // Asks for the size first, then reads that many bytes unchanged, so binary values keep their
  // zeros. A missing key or value gives an empty string; with a missing key, type is left
  // untouched.
  std::string TargetValue(const char* name, DWORD* type = nullptr) {
    HKEY key;
    std::string out;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, TargetKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD t = 0, cb = 0;
    if (RegQueryValueExA(key, name, nullptr, &t, nullptr, &cb) == ERROR_SUCCESS) {
      out.resize(cb);
      RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(out.data()), &cb);
    }
    RegCloseKey(key);
    if (type) *type = t;
    return out;
  }
  // A missing value, or one that is not four bytes long, gives 0xFFFFFFFF, so it cannot pass for a
  // stored 0.
  DWORD ComStatus() {
    std::string v = TargetValue("ComStatus");
    return v.size() == 4 ? *reinterpret_cast<const DWORD*>(v.data()) : 0xFFFFFFFFu;
  }

  monhost::MonitorHost host_;
};

TEST_F(Chain, TheStatusChannelIsChosenByTypeAndFlags) {
  Attach();
  // Type 4 is offered first but not usable (flags 0): the default type, usable, wins.
  EXPECT_EQ(host_.ChannelType(), 0x10010002);
  LONG type = -1;
  EXPECT_EQ(host_.SelectChannel({}, &type), 1) << "no records";
  EXPECT_EQ(type, 0) << "nothing written";
  // The search for type 4 stops at its first record, whose flags 0 lack the usable bit, though the
  // second would qualify. The default type is not in the list, so the third rule takes 0x10000003.
  EXPECT_EQ(host_.SelectChannel({{4, 0}, {4, 4}, {0x10000003, 4}}, &type), 0);
  EXPECT_EQ(type, 0x10000003) << "only the first record of a type counts";
}

TEST_F(Chain, AConsumableWarningPopsUpWithSoundAndTheRawReplyIsKept) {
  Seed("SoundNotifyEnable=1\r\nITEMNUM=1\r\nITEM007=1\r\n");
  Sim("code 2021");
  Attach();
  monhost::Poll p = host_.PollAnswered();
  EXPECT_EQ(p.result, 1);
  // realStatusNo is the printer's own code, stNum the item it is sorted into: 2021 becomes item 7,
  // which the seeded settings enable together with sound.
  EXPECT_EQ(p.realStatusNo, 2021);
  EXPECT_EQ(p.stNum, 7);
  EXPECT_EQ(p.popup, 1);
  EXPECT_EQ(p.sound, 1);
  EXPECT_EQ(p.printing, 0);
  DWORD type = 0;
  // The value is the complete reply, head included, and not just the code taken from it.
  EXPECT_EQ(TargetValue("Status", &type), kStatusHead + Sim("record"));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(ComStatus(), 1u);
  EXPECT_GE(host_.Posts(), 1) << "KBAPI told the window the answer was in";
  const std::string log = ReadFile(HostPath("C:\\VESPER.LOG"));
  EXPECT_NE(log.find("  ---PrGetStatusB()---\r\n            IN  :hRes=0, Chan=10010002, hChan=1, PrnName=P1,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OUT5:RealStatusNo=2021,StNum=7,bPrinting=0,pbSoundPlay=1,pbPopup=1\r\n"), std::string::npos);
  size_t reply = log.find(kStatusHead);
  ASSERT_NE(reply, std::string::npos);
  // rfind finds the line end before the reply, and adding 1 gives the start of the reply's line.
  // The difference is its column, which must be 28. Without a line end, npos + 1 wraps to 0, the
  // start of the log.
  EXPECT_EQ(reply - (log.rfind('\n', reply) + 1), 28u) << "the reply stands under the ruler";
}

TEST_F(Chain, TheWindowsPollKeepsThePrinterInfoWhereCrosSays) {
  Sim("code 4070");
  Sim("level 2 40");
  Attach();
  // Must come before the key is created, because it fills the App().DriverKeyPath used there.
  ASSERT_TRUE(monplug::SetDriverKeyPath("KL-C560"));
  HKEY driver;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, monplug::App().DriverKeyPath, &driver), ERROR_SUCCESS);
  DWORD cros = 3;
  RegSetValueExA(driver, "CROS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&cros), sizeof cros);
  RegCloseKey(driver);
  const std::string cards = "KPL mlS OPTIONCARD LOCATION=SLOTA CARD_NAME|1=41";
  monplug::StatusRecord record{};
  // A query takes two calls: the first sends it and returns 0, and the second, after WaitForKbapi,
  // collects the result. record and the card text are captured by reference and must outlive the
  // calls.
  auto acquire = [&] {
    return monplug::AcquireStatus(host_.Channel(), &record, kPrinter, 10, 0, 0, "KL-C560", cards.data(),
                                  static_cast<DWORD>(cards.size()), 3, 1);
  };
  EXPECT_EQ(acquire(), 0) << "asked; the answer comes later";
  ASSERT_TRUE(host_.WaitForKbapi());
  ASSERT_EQ(acquire(), 1);
  EXPECT_EQ(record.Code(), 4070);
  EXPECT_EQ(monplug::App().CrosMode, 3);
  HKEY data;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\KOLVA\\Printers\\P1\\PrinterDriverData", 0, KEY_READ, &data),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(data, "KLPrinterInfoSize", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  DWORD infoSize = 0, cb = sizeof infoSize;
  RegQueryValueExA(data, "KLPrinterInfoSize", nullptr, nullptr, reinterpret_cast<BYTE*>(&infoSize), &cb);
  RegCloseKey(data);
  // 48 + 4 x 2 + 36 = 92 bytes; another source would add 4 and another option 36.
  EXPECT_EQ(infoSize, 48u + 4 * 2 + 36) << "two sources (cassette 1 present), one option";
  // The previous answer has been collected, so the next call starts a new query. The fault is set
  // before that call in order to meet this query.
  Sim("fault busy");
  EXPECT_EQ(acquire(), 0);
  ASSERT_TRUE(host_.WaitForKbapi());
  EXPECT_EQ(acquire(), -2) << "busy";
  Sim("fault flip");
  EXPECT_EQ(acquire(), 0);
  ASSERT_TRUE(host_.WaitForKbapi());
  EXPECT_EQ(acquire(), -1) << "an unusable reply";
}

TEST_F(Chain, ARepeatedWarningWhilePrintingDoesNotPopUpAgain) {
  Seed("SoundNotifyEnable=1\r\nITEMNUM=1\r\nITEM007=1\r\n");
  Sim("code 2025");
  Sim("printing 1");
  Attach();
  // All three polls see the same code 2025 while printing. The item stays 7 in each, but popup and
  // sound belong to the first.
  std::vector<monhost::Poll> polls = host_.Run(3);
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].popup, 1);
  EXPECT_EQ(polls[0].printing, 1);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(polls[i].result, 1);
    EXPECT_EQ(polls[i].stNum, 7);
    EXPECT_EQ(polls[i].popup, 0);
    EXPECT_EQ(polls[i].sound, 0);
  }
  // The printer is still printing, so the changed code alone brings the popup back.
  Sim("code 2026");
  EXPECT_EQ(host_.PollAnswered().popup, 1) << "a new code is told";
}

TEST_F(Chain, ACassetteNearItsEndRaisesItemFour) {
  // The limit is 10. Cassette 2 at 5 falls below it and cassette 1 at 50 does not. With the sound
  // setting at 0, the popup comes without sound.
  Seed("SoundNotifyEnable=0\r\nMaxCaset=2\r\nPaperNearEnd=10\r\nITEMNUM=1\r\nITEM004=1\r\n");
  Sim("code 1000");
  Sim("level 2 50");  // cassette 1
  Sim("level 3 5");   // cassette 2
  Attach();
  monhost::Poll p = host_.PollAnswered();
  EXPECT_EQ(p.stNum, 4);
  EXPECT_EQ(p.popup, 1);
  EXPECT_EQ(p.sound, 0);
  // -1 is numerically below 10 as well, so an absent cassette has to be told apart from a low one.
  Sim("level 3 -1");
  EXPECT_EQ(host_.PollAnswered().stNum, 1) << "an absent cassette is not near its end";
  Sim("level 4 3");  // cassette 3 lies beyond MaxCaset 2
  EXPECT_EQ(host_.PollAnswered().stNum, 1);
}

// Every fault of the printer ends as the failure item (or the busy answer) without
// a crash, and the next poll reads the printer again.
TEST_F(Chain, EveryFaultGivesTheFailureItemAndTheNextPollRecovers) {
  struct Case {
    const char* setup;  // a fault, or "refuse"
    int result, stNum;
    DWORD comStatus;
  };
  // The broken answers and the refused connection give item 11 and ComStatus 0. Busy differs:
  // result -1, no item, and ComStatus 1 as after the good poll before it.
  const Case cases[] = {
      {"fault slow", 1, 11, 0},     {"fault short", 1, 11, 0},    {"fault flip", 1, 11, 0},
      {"fault overlength", 1, 11, 0}, {"fault badid", 1, 11, 0},  {"fault midclose", 1, 11, 0},
      {"refuse", 1, 11, 0},         {"fault busy", -1, 0, 1},
  };
  Seed("ITEMNUM=1\r\nITEM011=1\r\n");
  Sim("code 4030");
  Attach();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    Sim(c.setup);
    monhost::Poll p = host_.PollAnswered();
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.stNum, c.stNum);
    // Item 11 is the one item the seeded settings enable, so a popup is expected there and not for
    // busy.
    EXPECT_EQ(p.popup, c.stNum == 11 ? 1 : 0);
    EXPECT_EQ(ComStatus(), c.comStatus);
    // A refusal lasts until it is lifted, while a fault is not reset here and still does not reach
    // the following poll.
    if (std::string(c.setup) == "refuse") Sim("accept");
    // Code 4030 comes back as item 12, which shows that nothing of the failure is carried into
    // this poll.
    p = host_.PollAnswered();
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.realStatusNo, 4030);
    EXPECT_EQ(p.stNum, 12);
    EXPECT_EQ(ComStatus(), 1u);
  }
  Sim("fault midclose");
  // The argument 1 is the monitor asking for errors: the fault that gave item 11 and ComStatus 0
  // in the loop now gives 14 and 4.
  monhost::Poll p = host_.PollAnswered(1);
  EXPECT_EQ(p.stNum, 14) << "the monitor asked for errors";
  EXPECT_EQ(ComStatus(), 4u);
}

TEST_F(Chain, TheTaggedChannelKeepsItsReplyAndReportsTheFailureItem) {
  // The printer offers this single usable record, so the status selection reaches its last rule,
  // the tagged type.
  Sim("channels 0x02000001:4");
  Attach();
  ASSERT_EQ(host_.ChannelType(), 0x02000001);
  monhost::Poll p = host_.PollAnswered();
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.stNum, 11);
  // No code of the printer's is reported here; the field carries the item number itself.
  EXPECT_EQ(p.realStatusNo, 11);
  // The raw reply is stored although the poll ended in the failure item.
  EXPECT_EQ(TargetValue("Status"), std::string("hbm\xfe\x02\x03\xe8\xff", 8));
}

TEST_F(Chain, TheOptionCardQueryGoesOutOnceAndItsReplyIsHandedOver) {
  Sim("card B MEMORY 64");
  Attach();
  EXPECT_EQ(host_.SendOptionQuery(), 0);
  EXPECT_EQ(host_.Pending(), 1);
  // This call also returns 0, but sends nothing while the first query is pending; the request
  // count below proves it.
  EXPECT_EQ(host_.SendOptionQuery(), 0);
  std::string reply;
  EXPECT_EQ(host_.FetchOptionReply(&reply), 0);
  EXPECT_EQ(Sim("requests"), "2") << "the channel records and one query: a pending query is not sent again";
  // 26 hexadecimal digits, two for each byte sent.
  EXPECT_EQ(Sim("sent"), "1D31303B316C531D31326D6C53") << "the printer got the 13 bytes";
  EXPECT_EQ(host_.Pending(), 0);
  char a[260], b[260];
  ASSERT_EQ(monplug::ParseOptionCardReply(reply.c_str(), static_cast<DWORD>(reply.size()), a, b), 1) << reply;
  EXPECT_STREQ(a, "NETWORK CARD");
  EXPECT_STREQ(b, "MEMORY 64");
  // Nothing more to receive: the receive is cancelled, the reply kept, the flag cleared.
  std::string again;
  // The result is 0 again and the text is that of the first fetch, so a repeated fetch does not
  // lose the reply.
  EXPECT_EQ(host_.FetchOptionReply(&again), 0);
  EXPECT_EQ(again, reply);
  EXPECT_EQ(host_.Pending(), 0);
}

TEST_F(Chain, TheItemsComeFromTheMonitorsLanguageLibrary) {
  // The library has to stay loaded while Items reads from it, so it is freed at the end.
  HMODULE strings = LoadLibraryA("D:\\KMONLANG.DLL");
  ASSERT_NE(strings, nullptr);
  auto items = host_.Items(strings);
  // Each pair is an item's text and number. Vectors compare in order, so the sequence of the list
  // is checked too.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Error", 12}, {"No answer", 11}, {"Communication error", 14}, {"Paper near its end", 4},
      {"Consumable low", 7}, {"Other warning", 13}, {"Reserved", 0}};
  EXPECT_EQ(items, expected);
  FreeLibrary(strings);
}

TEST_F(Chain, WithoutKbapiAPollReportsTheFailureItem) {
  // Has to happen before Attach, which then finds no library to load and fails.
  std::filesystem::remove(HostPath("C:\\WINNT\\system32\\KBAPI.DLL"));
  EXPECT_FALSE(host_.Attach(kPrinter));
  // PollOnce instead of PollAnswered: without KBAPI there is no answer to wait for.
  monhost::Poll p = host_.PollOnce();
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.stNum, 11);
  EXPECT_EQ(ComStatus(), 0u);
  EXPECT_EQ(host_.FetchOptionReply(nullptr), 1) << "PrGetPrnData without KBAPI";
}

TEST_F(Chain, TheMonitorHostProgramPollsThePrinter) {
  Sim("code 4070");
  // The program is a process of its own, so it needs KL_ROOT to work on this test's root and the
  // scale 0 to run without real waits.
  kltest::ProgramRun run = kltest::RunProgram(kltest::DriverDir() + "/klmonhost",
                                              {"--printer", kPrinter, "--polls", "2"},
                                              {{"KL_ROOT", root_}, {"KL_SLEEP_SCALE", "0"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("channel type=0x10010002"), std::string::npos) << run.out;
  // Code 4070 is sorted into item 8, and by the second poll the answer is in.
  EXPECT_NE(run.out.find("poll 2: result=1 StNum=8 RealStatusNo=4070"), std::string::npos) << run.out;
  kltest::ProgramRun help = kltest::RunProgram(kltest::DriverDir() + "/klmonhost", {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: klmonhost"), std::string::npos);
  // Without arguments the program must end with a status other than 0.
  EXPECT_NE(kltest::RunProgram(kltest::DriverDir() + "/klmonhost", {}, {}).status, 0);
}

}  // namespace

// The monitor opens the status window through the plug-in's export and watches it.
TEST_F(Chain, TheMonitorOpensTheStatusWindowAndSeesThePrintersState) {
  // The braces zero every field that is not set below.
  KL_PRINTER_SETUP setup{};
  setup.pPrinterName = kPrinter;
  setup.pDriverName = "KOLVA KL-C560";
  ASSERT_TRUE(KLSpoolInstallPrinter(&setup));
  HKEY driver;
  // The key is created without values; it just has to exist under the driver's name.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "software\\KOLVA\\PWT3\\Driver\\KOLVA KL-C560", &driver), ERROR_SUCCESS);
  RegCloseKey(driver);
  WriteFile(HostPath("C:\\pwt\\model.ini"), "[KL-C560]\r\nMaxCaset=3\r\n");
  Sim("code 2021");
  Attach();
  std::vector<std::pair<int, std::string>> seen;
  // The lambda captures nothing, so it can serve as a plain callback; the vector reaches it
  // through p. Each call adds one window text with its second.
  auto collect = [](const std::string& text, int second, void* p) {
    static_cast<std::vector<std::pair<int, std::string>>*>(p)->emplace_back(second, text);
  };
  EXPECT_EQ(host_.WatchWindow(false, "KL-C560", "C:\\pwt\\model.ini", "D:\\KMONLANG.DLL", 3, collect, &seen), 0);
  // Two entries for the whole watch: the text shown at second 0, and the one that replaces it once
  // the printer has answered.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(0, std::string("Asking the printer...")));
  EXPECT_EQ(seen[1].second, "Ready. Black and magenta toner are running low.");
  EXPECT_LE(seen[1].first, 2) << "the first poll half a second after opening";
  EXPECT_EQ(host_.WatchWindow(true, "KL-C560", "C:\\pwt\\model.ini", "D:\\NOLANG.DLL", 3, collect, &seen), 1)
      << "no language library: no window";
}
