// The trace log: off unless switched on, appended line by line, and a traced reply
// standing under its ruler.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "app.h"
#include "klroot.h"
#include "trace.h"

namespace monplug {
namespace {

// Drives the trace through the application's shared switch and reads the whole log back from the
// host file behind C:\VESPER.LOG. The tests set the switch before they write, and the tear-down
// clears it while the root still stands, so a later test starts with the trace off.
class Trace : public kltest::RootTest {
 protected:
  void TearDown() override {
    App().TraceEnabled = 0;
    RootTest::TearDown();
  }
  std::string Log() { return ReadFile(HostPath("C:\\VESPER.LOG")); }
};

TEST_F(Trace, NothingIsWrittenWhileTheSwitchIsOff) {
  App().TraceEnabled = 0;
  WriteTrace("%10.1f  ---PrGetStatusB()---\r\n", 1.0);
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\VESPER.LOG")));
}

TEST_F(Trace, LinesAreAppendedAndAReplyStandsUnderItsRuler) {
  App().TraceEnabled = 1;
  WriteTrace("%10.1f  ---PrGetStatusB()---\r\n", 12.34);
  std::string hex;
  // Byte 0 is 31, byte 50 is EE and the 49 between are 00: 17 characters of header and 51 times
  // two digits make the 119 below.
  for (int i = 0; i <= 50; ++i) hex += i == 0 ? "31" : (i == 50 ? "EE" : "00");
  std::string reply = "@KJL STATUS CODE=" + hex;
  ASSERT_EQ(reply.size(), 119u);
  WriteTraceReply(kTraceMonitorReply, reply.data(), 119);
  // Cut short: what was received is traced and nothing after it.
  WriteTraceReply(kTraceWindowReply, "@KJL STATUS CODE=31XX", 19);
  std::string log = Log();
  const std::string first = "      12.3  ---PrGetStatusB()---\r\n";
  ASSERT_EQ(log.substr(0, first.size()), first);
  size_t ruler = first.size();
  size_t rulerEnd = log.find('\n', ruler);
  std::string rulerLine = log.substr(ruler, rulerEnd - ruler);
  std::string line = log.substr(rulerEnd + 1, 28 + 119);
  // The digits of byte n start at column 28 + 17 + 2n, after the prefix and the header: 45 for
  // byte 0, 145 for byte 50.
  EXPECT_EQ(rulerLine.find("00"), 45u);
  EXPECT_EQ(rulerLine.find("50"), 145u);
  EXPECT_EQ(line.substr(45, 2), "31") << "byte 0 under 00";
  EXPECT_EQ(line.substr(145, 2), "EE") << "byte 50 under 50";
  EXPECT_EQ(line.substr(10, 2), "  ");
  EXPECT_EQ(log.substr(log.size() - 2), "31") << "the cut reply ends where it was cut";
  // The window's texts are 28 bytes too.
  EXPECT_EQ(log.find("@KJL STATUS CODE=31", log.rfind('\n') + 1) - (log.rfind('\n') + 1), 28u);

  std::string before = Log();
  WriteTrace("x\r\n");
  EXPECT_EQ(Log(), before + "x\r\n") << "never overwritten";
}

TEST_F(Trace, ALineIsDroppedWhileAnotherHoldsTheFile) {
  App().TraceEnabled = 1;
  WriteTrace("a");
  HANDLE other = CreateFileA("c:\\VESPER.LOG", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The other handle shares the file for reading only, so this open for writing fails and the text
  // is lost, not kept for later.
  WriteTrace("b");
  CloseHandle(other);
  WriteTrace("c");
  EXPECT_EQ(Log(), "ac");
}

}  // namespace
}  // namespace monplug
