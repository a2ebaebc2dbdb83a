// The three channel builds loaded from the driver directory: klcchan and klcchan9x
// bound by ordinal 1 writing to a printer port and to a file, klcchank bound through
// KlEnable writing engine chunks of at most its buffer size into the spool file, and
// the spooler's write faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "kl/klout.h"
#include "klroot.h"

namespace {

std::string ModulePath(const char* name) {
  std::string host = kltest::DriverDir() + "/" + name + ".so";
  char win[1024];
  if (!KLMapPathToWindows(host.c_str(), win, sizeof win)) return "";
  return win;
}

const char kPrinter[] = "KL Channel";

class ChanModules : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KL_PRINTER_SETUP setup{};
    setup.pPrinterName = kPrinter;
    setup.pDriverName = "KL Test Driver";
    setup.pPortName = "FILE:";
    ASSERT_TRUE(KLSpoolInstallPrinter(&setup)) << GetLastError();
  }
  void TearDown() override {
    KLTestSetPrinterWriteFault(kPrinter, KL_WRITEFAULT_NONE, 0);
    RootTest::TearDown();
  }
  // Opens the printer and starts a RAW job on it.
  HANDLE StartJob() {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr));
    DOC_INFO_1A doc{const_cast<LPSTR>("channel test"), nullptr, const_cast<LPSTR>("RAW")};
    EXPECT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    return h;
  }
  std::string PortBytes() {
    char path[MAX_PATH];
    EXPECT_TRUE(KLSpoolGetPortFile("FILE:", path, sizeof path));
    return ReadFile(HostPath(path));
  }
  // The data chunks of the handle's last job's spool file.
  std::vector<std::string> SpoolChunks(HANDLE h) {
    char path[MAX_PATH];
    EXPECT_TRUE(KLSpoolGetSpoolFile(h, path, sizeof path));
    std::string f = ReadFile(HostPath(path));
    std::vector<std::string> chunks;
    if (f.size() < 16) return chunks;
    for (size_t i = 16; i + 8 <= f.size();) {
      uint32_t tag, len;
      std::memcpy(&tag, f.data() + i, 4);
      std::memcpy(&len, f.data() + i + 4, 4);
      if (i + 8 + len > f.size()) break;
      if (tag == KL_SPOOL_CHUNK_DATA) chunks.push_back(f.substr(i + 8, len));
      i += 8 + len;
    }
    return chunks;
  }
};

// What every test job writes, through the channel's own operations.
std::string WriteJob(OutputChannel* ch, KLOUTWriteBYTEProc writeBytes, KLOUTWriteStrProc writeStr,
                     KLOUTWriteCharProc writeChar, KLOUTPrintfProc printf) {
  std::string want;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(printf(ch, "\x1B%l,%T;", i * 1000 - 3, i * 250), 1u);
    want += "\x1B" + std::to_string(i * 1000 - 3) + ",";
    int t = i * 250;
    std::string th = t == 0 ? "0" : (t >= 1000 ? std::to_string(t / 1000) : "");
    int f = (t % 1000 + 5) / 10;
    if (f) th += "." + std::to_string(f / 10) + (f % 10 ? std::to_string(f % 10) : "");
    want += th + ";";
  }
  std::string block(5000, 0);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  EXPECT_EQ(writeBytes(ch, reinterpret_cast<const BYTE*>(block.data()), 5000), 1u);
  want += block;
  EXPECT_EQ(writeStr(ch, "tail"), 1u);
  EXPECT_EQ(writeChar(ch, 0x10A), 1u);
  want += "tail\x0A";
  return want;
}

}  // namespace

TEST_F(ChanModules, UserBuildsByOrdinal) {
  for (const char* name : {"klcchan", "klcchan9x"}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA(ModulePath(name).c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto start = reinterpret_cast<KLOUTStartPrinterProc>(GetProcAddress(m, MAKEINTRESOURCE(1)));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "KLOUTStartPrinter")), reinterpret_cast<void*>(start));
    EXPECT_NE(GetProcAddress(m, MAKEINTRESOURCE(100)), nullptr);

    // A printer target.
    const std::string before = PortBytes();
    HANDLE h = StartJob();
    OutputTarget t{KLOUT_TARGET_PRINTER, 0, 0, h};
    OutputChannel* ch = nullptr;
    ASSERT_EQ(start(&t, &ch), 1);
    EXPECT_EQ(ch->bufferSize, 4096u);
    std::string want = WriteJob(ch, ch->WriteBYTE, ch->WriteStr, ch->WriteChar, ch->Printf);
    EXPECT_EQ(ch->Enable(ch, 0), 1);
    EXPECT_EQ(ch->AbortPrinter(ch), 1);
    EXPECT_TRUE(EndDocPrinter(h));
    EXPECT_TRUE(ClosePrinter(h));
    const std::string port = PortBytes();
    ASSERT_GE(port.size(), before.size());
    EXPECT_TRUE(port.substr(before.size()) == want) << port.size() - before.size() << " of " << want.size();

    // A file target.
    HANDLE f = CreateFileA("C:\\chan.out", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    OutputTarget ft{KLOUT_TARGET_FILE, 0, 0, f};
    ASSERT_EQ(start(&ft, &ch), 1);
    want = WriteJob(ch, ch->WriteBYTE, ch->WriteStr, ch->WriteChar, ch->Printf);
    EXPECT_EQ(ch->EndPrinter(ch), 1);
    CloseHandle(f);
    EXPECT_TRUE(ReadFile(HostPath("C:\\chan.out")) == want);
    FreeLibrary(m);
  }
}

// The spooler's faults: a printer that takes part of each write gets everything; one
// that takes nothing or fails ends the channel, and nothing follows the failure.
TEST_F(ChanModules, UserBuildWithPrinterFaults) {
  HMODULE m = LoadLibraryA(ModulePath("klcchan").c_str());
  ASSERT_NE(m, nullptr);
  auto start = reinterpret_cast<KLOUTStartPrinterProc>(GetProcAddress(m, MAKEINTRESOURCE(1)));
  ASSERT_NE(start, nullptr);
  struct Case {
    DWORD mode, n;
    bool ok;
  };
  for (Case c : {Case{KL_WRITEFAULT_PARTIAL, 100, true}, Case{KL_WRITEFAULT_ZERO, 1, false},
                 Case{KL_WRITEFAULT_FAIL, 1, false}}) {
    SCOPED_TRACE(c.mode);
    const std::string before = PortBytes();
    HANDLE h = StartJob();
    ASSERT_TRUE(KLTestSetPrinterWriteFault(kPrinter, c.mode, c.n));
    OutputTarget t{KLOUT_TARGET_PRINTER, 0, 0, h};
    OutputChannel* ch = nullptr;
    ASSERT_EQ(start(&t, &ch), 1);
    std::string first(3000, 'f'), big(9000, 'g');
    EXPECT_EQ(ch->WriteBYTE(ch, reinterpret_cast<const BYTE*>(first.data()), 3000), 1u);
    const DWORD r = ch->WriteBYTE(ch, reinterpret_cast<const BYTE*>(big.data()), 9000);
    EXPECT_EQ(r, c.ok ? 1u : 0u);
    EXPECT_EQ(ch->WriteStr(ch, "after"), c.ok ? 1u : 0u);
    EXPECT_EQ(ch->EndPrinter(ch), c.ok ? 1 : -1);
    KLTestSetPrinterWriteFault(kPrinter, KL_WRITEFAULT_NONE, 0);
    EndDocPrinter(h);
    ClosePrinter(h);
    const std::string got = PortBytes().substr(before.size());
    if (c.ok) {
      EXPECT_TRUE(got == first + big + "after") << got.size();
    } else {
      EXPECT_TRUE(got == first) << got.size();  // the first flush got through, nothing after
    }
  }
  FreeLibrary(m);
}

TEST_F(ChanModules, KernelBuildThroughKlEnable) {
  std::string path = ModulePath("klcchank");
  std::u16string wide(path.begin(), path.end());
  HANDLE image = EngLoadImage(reinterpret_cast<LPWSTR>(wide.data()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(EngFindImageProcAddress(image, const_cast<LPSTR>("KLOUTStartPrinter")), nullptr);
  typedef DWORD (*KlEnableProc)(void**);
  auto enable = reinterpret_cast<KlEnableProc>(EngFindImageProcAddress(image, const_cast<LPSTR>("KlEnable")));
  ASSERT_NE(enable, nullptr);
  void* slots[KLOUT_SLOT_COUNT] = {};
  EXPECT_EQ(enable(slots), 1u);
  for (int i = 0; i < KLOUT_SLOT_COUNT; ++i) {
    const bool listed = i <= 7 || i == 10;
    EXPECT_EQ(slots[i] != nullptr, listed) << "slot " << i;
  }
  EXPECT_EQ(slots[KLOUT_SLOT_ABORT_PRINTER], slots[KLOUT_SLOT_END_PRINTER]);
  auto start = reinterpret_cast<KLOUTStartPrinterProc>(slots[KLOUT_SLOT_START_PRINTER]);
  auto end = reinterpret_cast<KLOUTEndPrinterProc>(slots[KLOUT_SLOT_END_PRINTER]);
  auto writeBytes = reinterpret_cast<KLOUTWriteBYTEProc>(slots[KLOUT_SLOT_WRITE_BYTE]);
  auto writeStr = reinterpret_cast<KLOUTWriteStrProc>(slots[KLOUT_SLOT_WRITE_STR]);
  auto writeChar = reinterpret_cast<KLOUTWriteCharProc>(slots[KLOUT_SLOT_WRITE_CHAR]);
  auto flush = reinterpret_cast<KLOUTFlushPrinterProc>(slots[KLOUT_SLOT_FLUSH_PRINTER]);
  auto printf = reinterpret_cast<KLOUTPrintfProc>(slots[KLOUT_SLOT_PRINTF]);
  auto spoolType = reinterpret_cast<KLOUTSetSpoolTypeProc>(slots[KLOUT_SLOT_SET_SPOOL_TYPE]);
  EXPECT_EQ(spoolType(KLOUT_SPOOLTYPE_2), 1u);
  EXPECT_EQ(spoolType(12345), 1u);

  HANDLE h = StartJob();
  OutputTarget t{0, 0, 0, h};
  OutputChannel* ch = nullptr;
  ASSERT_EQ(start(&t, &ch), 1);
  EXPECT_EQ(ch->bufferSize, 1024u);
  EXPECT_EQ(ch->flags, KLOUT_FLAG_GOOD);
  EXPECT_EQ(KLTestLiveEngBlocks(KLOUT_POOL_TAG), 2);  // object and buffer
  std::string want = WriteJob(ch, writeBytes, writeStr, writeChar, printf);
  EXPECT_EQ(flush(ch), 1u);
  std::string more(2048, 'k');  // exactly two buffers
  EXPECT_EQ(writeBytes(ch, reinterpret_cast<const BYTE*>(more.data()), 2048), 1u);
  want += more;
  EXPECT_EQ(end(ch), 1);
  EXPECT_EQ(KLTestLiveEngBlocks(KLOUT_POOL_TAG), 0);
  EXPECT_TRUE(EndDocPrinter(h));
  std::string got;
  for (const std::string& c : SpoolChunks(h)) {
    EXPECT_LE(c.size(), 1024u);
    got += c;
  }
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size();

  // A printer that takes nothing ends the channel instead of hanging it.
  DOC_INFO_1A again{const_cast<LPSTR>("again"), nullptr, const_cast<LPSTR>("RAW")};
  ASSERT_TRUE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&again)));
  ASSERT_EQ(start(&t, &ch), 1);
  ASSERT_TRUE(KLTestSetPrinterWriteFault(kPrinter, KL_WRITEFAULT_ZERO, 0));
  EXPECT_EQ(writeBytes(ch, reinterpret_cast<const BYTE*>(more.data()), 2048), 0u);
  EXPECT_EQ(writeChar(ch, 'z'), 0u);
  EXPECT_EQ(end(ch), -1);
  EXPECT_EQ(KLTestLiveEngBlocks(KLOUT_POOL_TAG), 0);
  EndDocPrinter(h);
  ClosePrinter(h);
  EngUnloadImage(image);
}
