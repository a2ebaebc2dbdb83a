// Tests of the output channel: buffering and chunking against a scripted target,
// the formatter, the sticky good bit, targets that fail, take part or take nothing,
// and the three builds loaded from the driver directory writing to the spooler and
// to files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "chan_internal.h"
#include "kl/klout.h"
#include "klroot.h"
#include "klseed.h"

namespace {

// A scripted target behind the channel's write seam: records every write and takes
// what the script says (all, at most `limit` bytes, nothing, or fails after
// `failAfter` writes).
struct Target {
  std::vector<std::string> writes;  // the bytes each write took
  std::string taken;                // everything taken, in order
  int failAfter = -1;               // writes that succeed before every write fails
  DWORD limit = 0;                  // 0: take everything
  bool takeNothing = false;
  int calls = 0;
};
Target* g_target = nullptr;

BOOL ScriptedWrite(OutputChannel*, const BYTE* p, DWORD n, DWORD* written) {
  Target& t = *g_target;
  ++t.calls;
  if (t.calls > 10000) return FALSE;  // a loop that never ends is a failure too
  if (t.failAfter >= 0 && static_cast<int>(t.writes.size()) >= t.failAfter) return FALSE;
  DWORD take = t.takeNothing ? 0 : (t.limit && n > t.limit ? t.limit : n);
  t.writes.emplace_back(reinterpret_cast<const char*>(p), take);
  t.taken.append(reinterpret_cast<const char*>(p), take);
  *written = take;
  return TRUE;
}

class ChanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_target = &target_;
    KLChanTestSetTargetWriter(ScriptedWrite);
    live_ = KLTestLiveBlocks();
    OutputTarget t{KLOUT_TARGET_PRINTER, 0, 0, reinterpret_cast<HANDLE>(0x1234)};
    ASSERT_EQ(KLOUTStartPrinter(&t, &ch_), 1);
  }
  void TearDown() override {
    if (ch_) (void)ch_->EndPrinter(ch_);
    KLChanTestSetTargetWriter(nullptr);
    g_target = nullptr;
    EXPECT_EQ(KLTestLiveBlocks(), live_) << "channel memory not freed";
  }
  // Ends the channel and returns EndPrinter's result.
  SHORT End() {
    SHORT r = ch_->EndPrinter(ch_);
    ch_ = nullptr;
    return r;
  }

  Target target_;
  OutputChannel* ch_ = nullptr;
  LONG live_ = 0;
};

const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

}  // namespace

TEST_F(ChanTest, ObjectAndOperations) {
  EXPECT_EQ(ch_->bufferSize, 4096u);
  EXPECT_EQ(ch_->count, 0u);
  EXPECT_EQ(ch_->flags, KLOUT_FLAG_GOOD);
  EXPECT_EQ(ch_->handle, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(ch_->StartPrinter, &KLOUTStartPrinter);
  EXPECT_EQ(ch_->EndPrinter, ch_->AbortPrinter);
  EXPECT_EQ(ch_->spare, nullptr);
  EXPECT_NE(ch_->Enable, nullptr);
  // Kind bit 0 marks a file target.
  OutputChannel* file = nullptr;
  OutputTarget t{KLOUT_TARGET_FILE, 0, 0, reinterpret_cast<HANDLE>(7)};
  ASSERT_EQ(KLOUTStartPrinter(&t, &file), 1);
  EXPECT_EQ(file->flags, KLOUT_FLAG_GOOD | KLOUT_FLAG_FILE);
  EXPECT_EQ(file->EndPrinter(file), 1);
}

TEST_F(ChanTest, BuffersUntilABlockWouldFillTheBuffer) {
  const std::string a(4000, 'a'), b(96, 'b'), c(95, 'c');
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(a), 4000), 1u);
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(c), 95), 1u);  // 4095: still buffered
  EXPECT_TRUE(target_.writes.empty());
  ASSERT_EQ(ch_->WriteChar(ch_, 'x'), 1u);       // WriteChar may fill the last byte
  EXPECT_TRUE(target_.writes.empty());
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(b), 96), 1u);  // flushes the full buffer first
  ASSERT_EQ(target_.writes.size(), 1u);
  EXPECT_TRUE(target_.writes[0] == a + c + "x");
  EXPECT_EQ(ch_->count, 96u);
  // With 4000 buffered, 96 more flush first; 95 more do not.
  ASSERT_EQ(ch_->FlushPrinter(ch_), 1u);
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(a), 4000), 1u);
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(b), 96), 1u);
  EXPECT_TRUE(target_.writes.back() == a);
  EXPECT_EQ(ch_->count, 96u);
  EXPECT_EQ(End(), 1);
  EXPECT_TRUE(target_.taken == a + c + "x" + b + a + b) << target_.taken.size();
}

TEST_F(ChanTest, LargeBlocksGoStraightToTheTarget) {
  const std::string big(4096, 'B'), bigger(10000, 'C');
  ASSERT_EQ(ch_->WriteStr(ch_, "head"), 1u);
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(big), 4096), 1u);
  ASSERT_EQ(target_.writes.size(), 2u);
  EXPECT_EQ(target_.writes[0], "head");
  EXPECT_TRUE(target_.writes[1] == big);
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(bigger), 10000), 1u);
  EXPECT_TRUE(target_.writes.back() == bigger);
  EXPECT_EQ(ch_->WriteBYTE(ch_, nullptr, 0), 1u);
  EXPECT_EQ(ch_->WriteStr(ch_, ""), 1u);
  EXPECT_EQ(ch_->WriteStr(ch_, nullptr), 0u);
  EXPECT_EQ(End(), 1);
}

namespace {
std::string Printed(OutputChannel* ch, Target& t) {
  EXPECT_EQ(ch->FlushPrinter(ch), 1u);
  std::string s = t.taken;
  t.taken.clear();
  t.writes.clear();
  return s;
}
}  // namespace

TEST_F(ChanTest, PrintfConversions) {
  ch_->Printf(ch_, "%u;", 70000);
  EXPECT_EQ(Printed(ch_, target_), "4464;");
  ch_->Printf(ch_, "%ul;", 70000);
  EXPECT_EQ(Printed(ch_, target_), "70000;");
  ch_->Printf(ch_, "%ul", 0xFFFFFFFFu);
  EXPECT_EQ(Printed(ch_, target_), "4294967295");
  ch_->Printf(ch_, "%d %d %d", -32768, 0x18000, 65535);
  EXPECT_EQ(Printed(ch_, target_), "-32768 -32768 -1");
  ch_->Printf(ch_, "%l %l %l", INT_MIN, INT_MAX, 0);
  EXPECT_EQ(Printed(ch_, target_), "-2147483648 2147483647 0");
  ch_->Printf(ch_, "[%s][%s]%l", "ab", static_cast<const char*>(nullptr), 5);
  EXPECT_EQ(Printed(ch_, target_), "[ab][]5");
  ch_->Printf(ch_, "%c%c%%%q|", 0x141, 'z');
  EXPECT_EQ(Printed(ch_, target_), "Az%|");
  ch_->Printf(ch_, "%u%l", 7, 8);  // the byte after %u is ordinary text, here a '%'
  EXPECT_EQ(Printed(ch_, target_), "78");
  ch_->Printf(ch_, "end%");
  EXPECT_EQ(Printed(ch_, target_), "end");
  const struct {
    int v;
    const char* want;
  } thousandths[] = {{1500, "1.5"}, {1250, "1.25"}, {1005, "1.01"}, {1004, "1"},   {500, ".5"},
                     {-500, "-.5"}, {2000, "2"},    {1995, "2"},    {1994, "1.99"}, {3, "0"},
                     {-3, "0"},     {0, "0"},       {-5, "-.01"},   {-1995, "-2"},  {INT_MIN, "-2147483.65"},
                     {INT_MAX, "2147483.65"}};
  for (const auto& t : thousandths) {
    EXPECT_EQ(ch_->Printf(ch_, "%T", t.v), 1u);
    EXPECT_EQ(Printed(ch_, target_), t.want) << t.v;
  }
  EXPECT_EQ(End(), 1);
}

// After one failed write every operation fails without writing; EndPrinter frees.
TEST_F(ChanTest, FailureIsForGood) {
  target_.failAfter = 0;
  ASSERT_EQ(ch_->WriteStr(ch_, "lost"), 1u);
  EXPECT_EQ(ch_->FlushPrinter(ch_), 0u);
  EXPECT_EQ(ch_->flags & KLOUT_FLAG_GOOD, 0u);
  target_.failAfter = -1;  // the target recovers; the channel does not
  const std::string big(5000, 'x');
  EXPECT_EQ(ch_->WriteChar(ch_, 'a'), 0u);
  EXPECT_EQ(ch_->WriteStr(ch_, "abc"), 0u);
  EXPECT_EQ(ch_->WriteBYTE(ch_, B(big), 5000), 0u);
  EXPECT_EQ(ch_->WriteBYTE(ch_, B(big), 0), 0u);
  EXPECT_EQ(ch_->Printf(ch_, "x"), 0u);
  EXPECT_EQ(ch_->FlushPrinter(ch_), 0u);
  EXPECT_EQ(ch_->Enable(ch_, 1), -1);
  EXPECT_EQ(End(), -1);
  EXPECT_TRUE(target_.taken.empty());
}

// Printf reports a write that failed inside it.
TEST_F(ChanTest, PrintfReportsAFailedWrite) {
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(std::string(4090, 'p')), 4090), 1u);
  target_.failAfter = 0;
  EXPECT_EQ(ch_->Printf(ch_, "%s and more", "a string that does not fit"), 0u);
  EXPECT_EQ(End(), -1);
}

// A target that takes part of each write gets everything in order; one that
// reports success but takes nothing ends the channel instead of looping.
TEST_F(ChanTest, PartialAndEmptyTakes) {
  target_.limit = 7;
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string s = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(ch_->WriteStr(ch_, s.c_str()), 1u);
    all += s;
  }
  const std::string big(9000, 'q');
  ASSERT_EQ(ch_->WriteBYTE(ch_, B(big), 9000), 1u);
  all += big;
  ASSERT_EQ(ch_->FlushPrinter(ch_), 1u);
  EXPECT_TRUE(target_.taken == all) << target_.taken.size() << " of " << all.size();
  for (const std::string& w : target_.writes) EXPECT_LE(w.size(), 7u);

  target_.takeNothing = true;
  ASSERT_EQ(ch_->WriteStr(ch_, "stuck"), 1u);
  EXPECT_EQ(ch_->FlushPrinter(ch_), 0u);
  EXPECT_LT(target_.calls, 10000);
  EXPECT_EQ(ch_->WriteBYTE(ch_, B(big), 9000), 0u);
  EXPECT_EQ(End(), -1);
}

TEST_F(ChanTest, ZeroTakeOnADirectBlock) {
  target_.takeNothing = true;
  const std::string big(9000, 'q');
  EXPECT_EQ(ch_->WriteBYTE(ch_, B(big), 9000), 0u);
  EXPECT_LT(target_.calls, 10000);
  EXPECT_EQ(End(), -1);
}

// Seeded random operation sequences against targets that take random parts and may
// fail: what the target holds is exactly the accepted bytes in order up to the first
// failure, nothing after it, and buffered writes never exceed the buffer.
TEST_F(ChanTest, RandomSequences) {
  (void)End();
  // Forty sequences from the scope's seed on.
  KL_TEST_SEED_SCOPE(first, 1);
  for (uint32_t seed = first; seed < first + 40u; ++seed) {
    SCOPED_TRACE("sequence seed " + std::to_string(seed));
    uint32_t s = seed * 2654435761u;
    auto next = [&s](uint32_t n) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      return s % n;
    };
    target_ = Target{};
    target_.limit = next(3) ? 0 : 1 + next(5000);
    target_.failAfter = next(2) ? -1 : static_cast<int>(next(6));
    OutputTarget t{KLOUT_TARGET_PRINTER, 0, 0, reinterpret_cast<HANDLE>(1)};
    ASSERT_EQ(KLOUTStartPrinter(&t, &ch_), 1);
    std::string accepted, offered;  // offered: also the bytes of the call that failed
    bool failed = false;
    for (int op = 0; op < 200; ++op) {
      std::string data;
      DWORD r = 0;
      size_t before = target_.writes.size();
      switch (next(5)) {
        case 0: {
          data.assign(next(9000), static_cast<char>('a' + next(26)));
          r = ch_->WriteBYTE(ch_, B(data), static_cast<DWORD>(data.size()));
          break;
        }
        case 1:
          data = std::string(1, static_cast<char>(next(256)));
          r = ch_->WriteChar(ch_, static_cast<unsigned char>(data[0]));
          break;
        case 2: {
          int v = static_cast<int>(next(2000000)) - 1000000;
          data = "N" + std::to_string(v) + ";";
          r = ch_->Printf(ch_, "N%l;", v);
          break;
        }
        case 3:
          data = "str" + std::to_string(op);
          r = ch_->WriteStr(ch_, data.c_str());
          break;
        default:
          r = ch_->FlushPrinter(ch_);
          break;
      }
      // Writes that carried the buffer's bytes are at most one buffer long; only a
      // block of at least the buffer size goes out in one larger write.
      for (size_t i = before; i < target_.writes.size(); ++i) {
        if (target_.writes[i].size() > 4096) {
          EXPECT_GE(data.size(), 4096u);
        }
      }
      if (failed) {
        EXPECT_EQ(r, 0u);
      } else if (r) {
        accepted += data;
      } else {
        failed = true;
        offered = accepted + data;
        EXPECT_EQ(ch_->flags & KLOUT_FLAG_GOOD, 0u);
      }
    }
    const size_t writesBefore = target_.writes.size();
    SHORT end = End();
    EXPECT_EQ(end, failed ? -1 : 1);
    if (failed) {
      EXPECT_EQ(target_.writes.size(), writesBefore);  // nothing after the failure
      EXPECT_LE(target_.taken.size(), offered.size());
      EXPECT_EQ(offered.compare(0, target_.taken.size(), target_.taken), 0);
    } else {
      EXPECT_TRUE(target_.taken == accepted) << target_.taken.size() << " of " << accepted.size();
    }
  }
}

TEST(ChanStart, Refusals) {
  OutputChannel* ch = reinterpret_cast<OutputChannel*>(0x55);
  OutputTarget zero{KLOUT_TARGET_PRINTER, 0, 0, nullptr};
  EXPECT_EQ(KLOUTStartPrinter(&zero, &ch), -1);
  EXPECT_EQ(ch, reinterpret_cast<OutputChannel*>(0x55));
  const LONG live = KLTestLiveBlocks();
  OutputTarget t{KLOUT_TARGET_PRINTER, 0, 0, reinterpret_cast<HANDLE>(9)};
  for (ULONG nth : {1u, 2u}) {
    KLTestFailAllocation(nth);
    EXPECT_EQ(KLOUTStartPrinter(&t, &ch), -5) << nth;
    KLTestFailAllocation(0);
    EXPECT_EQ(KLTestLiveBlocks(), live) << nth;
    EXPECT_EQ(ch, reinterpret_cast<OutputChannel*>(0x55));
  }
  EXPECT_EQ(KLOUTEndPrinter(nullptr), -1);
  EXPECT_EQ(KLOUTAbortPrinter(nullptr), -1);
  EXPECT_EQ(KLOUTEnable(nullptr, 0), 0);
  EXPECT_EQ(KLOUTWriteChar(nullptr, 'a'), 0u);
  EXPECT_EQ(KLOUTPrintf(nullptr, "a"), 0u);
  EXPECT_EQ(KLOUTFlushPrinter(nullptr), 0u);
}
