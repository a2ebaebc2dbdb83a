// KBAPI against the simulated printer: the size protocol, the asynchronous status
// with its news posts, the printer's faults as the callers see them, and bytes sent
// and received on a channel. Nothing here sleeps: KBTestWaitIdle waits for the
// socket thread, which the reply deadline bounds.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "klrun.h"
#include "simfixture.h"

namespace {

// The exports are looked up by name and cast, so the compiler can't check these types against the
// library. A changed parameter list there must be changed here too.
typedef int (*Fn0)(void);
typedef int (*SizedFn)(int, const char*, void*, int*);
typedef int (*OpenFn)(int, const char*, int);
typedef int (*HandleFn)(int);
typedef int (*SetOptionFn)(int, int, void*);
typedef int (*StatusFn)(int, void*, int*);
typedef int (*ReceiveFn)(int, void*, int*, int);
typedef int (*SendFn)(int, const void*, int);
typedef int (*WaitIdleFn)(DWORD);
typedef BOOL (*LastPostFn)(HWND*, UINT*, LPARAM*);

// Each test loads KBAPI afresh, initializes it and releases it again. Loading comes after
// SimRoot::SetUp and unloading before SimRoot::TearDown, so the library is in use only while the
// base fixture is up.
class Kbapi : public kbsim::SimRoot {
 protected:
  void SetUp() override {
    SimRoot::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it is checked here. lib_
    // then stays null and TearDown skips the library.
    if (HasFatalFailure()) return;
    lib_ = LoadLibraryA("C:\\WINNT\\system32\\KBAPI.DLL");
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(Get<Fn0>("KBInitialize")(), 0);
  }
  void TearDown() override {
    if (lib_) {
      // The release that brings the count to 0 stops and joins the socket thread, so it goes
      // before FreeLibrary. After a failed KBInitialize it returns -1 and adds a second failure.
      EXPECT_GT(Get<Fn0>("KBRelease")(), 0);
      FreeLibrary(lib_);
    }
    SimRoot::TearDown();
  }
  template <typename T>
  T Get(const char* name) {
    T f = reinterpret_cast<T>(GetProcAddress(lib_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The default type is the value that the second channel record below holds as the bytes 02 00 01
  // 10.
  int Open(int type = 0x10010002) { return Get<OpenFn>("KBOpenChannel")(1, kPrinter, type); }
  // The worker clears its busy flag and delivers the answer under one lock, so on a result of 1
  // the answer is already in its channel. The 5000 ms is only an upper bound.
  void WaitIdle() { ASSERT_EQ(Get<WaitIdleFn>("KBTestWaitIdle")(5000), 1); }
  // A status reply as the callers fetch it: ask, wait for the answer, size, bytes.
  // Returns the last result and the bytes.
  int FetchStatus(int h, std::string* bytes) {
    auto status = Get<StatusFn>("KBGetStatus");
    int size = 0;
    int r = status(h, nullptr, &size);
    if (r != 0) return r;
    WaitIdle();
    // A printer error surfaces here. It is handed out once and empties the slot, so the next
    // FetchStatus starts with a new request. An empty reply gives 0 and also ends here, with bytes
    // untouched.
    r = status(h, nullptr, &size);
    if (r != -4) return r;
    std::string buf(static_cast<size_t>(size), '\0');
    int got = size;
    r = status(h, buf.data(), &got);
    if (r > 0) *bytes = buf.substr(0, static_cast<size_t>(got));
    return r;
  }
  HMODULE lib_ = nullptr;
};

TEST_F(Kbapi, DeviceIdAndChannelsFollowTheSizeProtocol) {
  auto deviceId = Get<SizedFn>("KBGetDeviceID");
  int size = 0;
  ASSERT_EQ(deviceId(1, kPrinter, nullptr, &size), -4);
  const std::string expected = "MFG:KOLVA;CMD:KJL,KPL;MDL:KL-C560;CLS:PRINTER;";
  EXPECT_EQ(size, static_cast<int>(expected.size() + 1));
  std::string buf(static_cast<size_t>(size), 'x');
  // The refused call writes the needed size back and keeps the answer, so the call after it is
  // served without asking the printer again.
  int small = size - 1;
  EXPECT_EQ(deviceId(1, kPrinter, buf.data(), &small), -4) << "a buffer one byte short is refused";
  EXPECT_EQ(small, size);
  EXPECT_EQ(deviceId(1, kPrinter, buf.data(), &size), 0);
  EXPECT_STREQ(buf.c_str(), expected.c_str());

  auto channels = Get<SizedFn>("KBGetAvailableChannel");
  size = 0;
  ASSERT_EQ(channels(1, kPrinter, nullptr, &size), -4);
  ASSERT_EQ(size, 16);
  BYTE records[16];
  // The result is the record count, not 0: 16 bytes at 8 per record give 2.
  EXPECT_EQ(channels(1, kPrinter, records, &size), 2);
  const BYTE want[16] = {4, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x10, 7, 0, 0, 0};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records), 16), std::string(reinterpret_cast<const char*>(want), 16));

  // The successful call above dropped the kept answer, so the next one asks the printer again and
  // sees this change.
  Sim("channels -");
  size = 0;
  EXPECT_EQ(channels(1, kPrinter, nullptr, &size), -3) << "a printer without channels";
  EXPECT_EQ(deviceId(1, "nobody", nullptr, &size), -16) << "a printer KBAPI has no port for";
  EXPECT_EQ(Get<OpenFn>("KBOpenChannel")(1, "nobody", 4), 0) << "a failed open is 0";
}

TEST_F(Kbapi, StatusArrivesLaterAndIsPostedToTheWindow) {
  int h = Open();
  ASSERT_GT(h, 0);
  // The handle is made up. The library records each post itself, and the test reads that record
  // rather than a window's queue.
  HWND window = reinterpret_cast<HWND>(0x1234);
  ASSERT_GT(Get<SetOptionFn>("KBSetOption")(h, 4, &window), 0);
  auto status = Get<StatusFn>("KBGetStatus");
  int size = 0;
  EXPECT_EQ(status(h, nullptr, &size), 0) << "the first call only asks";
  WaitIdle();
  EXPECT_EQ(Get<HandleFn>("KBTestPostCount")(h), 1);
  HWND w = nullptr;
  UINT message = 0;
  LPARAM param = 0;
  ASSERT_TRUE(Get<LastPostFn>("KBTestLastPost")(&w, &message, &param));
  EXPECT_EQ(w, window);
  EXPECT_EQ(message, 0x402u);
  EXPECT_EQ(param, static_cast<LPARAM>(h));
  ASSERT_EQ(status(h, nullptr, &size), -4);
  // 17 characters of "@KJL STATUS CODE=" and a record of 102 make 119.
  EXPECT_EQ(size, 119);
  std::string buf(119, '\0');
  int got = 119;
  ASSERT_EQ(status(h, buf.data(), &got), 119);
  EXPECT_EQ(got, 119);
  EXPECT_EQ(buf.substr(0, 17 + 6), "@KJL STATUS CODE=3101" "03");
  EXPECT_EQ(buf.substr(17), Sim("record"));
  // This call also puts a new request in flight. Its answer finds no open channel after the close
  // and is dropped.
  EXPECT_EQ(status(h, nullptr, &size), 0) << "taken once; the next call asks again";
  EXPECT_GT(Get<HandleFn>("KBCloseChannel")(h), 0);
  EXPECT_EQ(status(h, nullptr, &size), -16) << "a closed channel";
}

// Each fault of the printer, and what the caller of KBGetStatus is given.
TEST_F(Kbapi, FaultsGiveChannelErrorsOrBrokenRepliesAndTheNextAskRecovers) {
  struct Case {
    const char* fault;
    int result;  // -16/-17, or 1 for a reply whose bytes differ from the record
  };
  // KBAPI checks the reply's header but not the content of its payload, so "short" and "flip" come
  // back as positive results and only the comparison with the record reveals them.
  const Case cases[] = {{"slow", -16},     {"overlength", -16}, {"badid", -16}, {"midclose", -16},
                        {"busy", -17},     {"short", 1},        {"flip", 1}};
  int h = Open(4);
  ASSERT_GT(h, 0);
  const std::string good = "@KJL STATUS CODE=" + Sim("record");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Sim(std::string("fault ") + c.fault);
    std::string bytes;
    int r = FetchStatus(h, &bytes);
    if (c.result < 0) {
      EXPECT_EQ(r, c.result);
    } else {
      EXPECT_GT(r, 0);
      EXPECT_NE(bytes, good);
    }
    bytes.clear();
    // No command clears the fault first, so this relies on a fault spoiling a single reply.
    EXPECT_EQ(FetchStatus(h, &bytes), 119);
    EXPECT_EQ(bytes, good);
  }
  Sim("refuse");
  std::string bytes;
  EXPECT_EQ(FetchStatus(h, &bytes), -16) << "a refused connection";
  // The same handle works again because every request opens its own connection.
  Sim("accept");
  EXPECT_EQ(FetchStatus(h, &bytes), 119);
}

TEST_F(Kbapi, BytesSentAreAnsweredOnTheReceiveSide) {
  int h = Open(4);
  ASSERT_GT(h, 0);
  // The literals are split because a hex escape takes in all hex digits that follow it. The 13
  // bytes are 1 + 6 + 1 + 5, without the closing null.
  const char query[] = "\x1d" "10;1lS" "\x1d" "12mlS";
  // KBSend returns the length once the bytes are queued, so what arrived can be checked only after
  // WaitIdle.
  EXPECT_EQ(Get<SendFn>("KBSend")(h, query, 13), 13);
  WaitIdle();
  EXPECT_EQ(Sim("sent"), "1D31303B316C531D31326D6C53");
  auto receive = Get<ReceiveFn>("KBReceive");
  int size = 0;
  // The reply to the sent bytes already fills the receive slot, so this first call gives -4
  // instead of asking.
  ASSERT_EQ(receive(h, nullptr, &size, 0), -4);
  std::string buf(static_cast<size_t>(size), '\0');
  ASSERT_EQ(receive(h, buf.data(), &size, 0), size);
  EXPECT_EQ(buf.substr(0, 18), "KPL mlS OPTIONCARD");
  EXPECT_NE(buf.find("SLOTA CARD_NAME|12=4E4554574F524B2043415244"), std::string::npos);

  // Nothing unasked: the receive asks, the printer has nothing, and a cancel drops it.
  EXPECT_EQ(receive(h, nullptr, &size, 0), 0);
  WaitIdle();
  // This 0 is an empty answer being taken, which sends no new request. The cancel below therefore
  // meets an idle slot and still succeeds, as it does for any open channel.
  EXPECT_EQ(receive(h, nullptr, &size, 0), 0);
  EXPECT_GT(Get<HandleFn>("KBReceiveCancel")(h), 0);
  EXPECT_EQ(Get<HandleFn>("KBCloseChannel")(h), 1);
}

TEST(KbPrinter, EndsByItselfAndExplainsItsUse) {
  kltest::ProgramRun run = kltest::RunProgram(kltest::DriverDir() + "/kbprinter", {"--idle", "1"}, {});
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 matches only at the start, so the output must begin with this text.
  EXPECT_EQ(run.out.rfind("kbprinter data=", 0), 0u) << run.out;
  kltest::ProgramRun help = kltest::RunProgram(kltest::DriverDir() + "/kbprinter", {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("fault KIND"), std::string::npos);
  kltest::ProgramRun bad = kltest::RunProgram(kltest::DriverDir() + "/kbprinter", {"--idle", "x"}, {});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("bad argument"), std::string::npos);
}

}  // namespace
