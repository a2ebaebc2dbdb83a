// The crash and failure table of the tag-data store: delete, insert, change, close
// and merge are stopped at each of their steps (a child process ends there), and
// made to fail at each write and each allocation. Afterwards each index and backup
// holds its old or its new content, every entry of the index has its data file
// with its old or new content, and no file is left that neither state names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tagtest_util.h"

namespace {

using tagtest::DataBytes;
using tagtest::Files;
using tagtest::IndexBytes;
using tagtest::Rec;

// Stops or fails each tag-store operation at one point after another and checks the files it
// leaves. The fixture lays out the files and keeps them as old_; MakeNewState runs the operation
// undisturbed and keeps the result as new_, which Check needs, so it must come first. Each test
// then raises n from 1, restores old_, disturbs step, write or allocation n, and has Check compare
// the files with both snapshots, until the operation completes and must give new_.
enum class Op { Delete, Insert, Change, Close, Merge };

const char* OpName(Op op) {
  switch (op) {
    case Op::Delete: return "Delete";
    case Op::Insert: return "Insert";
    case Op::Change: return "Change";
    case Op::Close: return "Close";
    case Op::Merge: return "Merge";
  }
  return "?";
}

// The child stops when its step counter reaches this.
int gKillAt = 0;
int gSteps = 0;
void KillAtStep() {
  // _exit runs no destructors or exit handlers, so the files stay as the step found them; 77
  // differs from the child's other exit codes, 0, 1 and 3.
  if (++gSteps == gKillAt) _exit(77);
}

class TagCrash : public tagtest::TagStoreTest, public ::testing::WithParamInterface<Op> {
 protected:
  void SetUp() override {
    TagStoreTest::SetUp();
    InstallPrinter();
    Rec builtin{1, 1, "TESTMS.001", "Std", "Std"};
    // Id 52 is left free between B and C; it is the id Insert must return.
    Rec a{0, 50, "TM050.MNL", "A", "A"}, b{0, 51, "TM051.MNL", "B", "B"}, c{0, 53, "TM053.MNL", "C", "C"};
    PutSys("TESTMS.001", DataBytes(1, 1, 74, '1'));
    PutSys("TM050.MNL", DataBytes(50, 1, 74, 'a'));
    PutSys("TM051.MNL", DataBytes(51, 1, 74, 'b'));
    PutSys("TM053.MNL", DataBytes(53, 1, 74, 'c'));
    PutSys(kStampIndex, IndexBytes({{1, 1, "TESTSM.001", "S", "S"}}));
    PutSys(kStampBackup, IndexBytes({{1, 1, "TESTSM.001", "S", "S"}}));
    PutSys("TESTSM.001", DataBytes(1, 0, 286, 's'));
    if (GetParam() == Op::Merge) {
      // The extractor's fresh index takes id 51, so B must be renumbered.
      PutSys(kManualIndex, IndexBytes({builtin, {1, 51, "TESTMS.051", "Fine", "Fine"}}));
      PutSys("TESTMS.051", DataBytes(51, 1, 74, 'f'));
      PutSys(kManualBackup, IndexBytes({builtin, a, b, c}));
    } else {
      PutSys(kManualIndex, IndexBytes({builtin, a, b, c}));
      // C is missing from the backup, so that closing, which refreshes the backups, has something
      // to change.
      PutSys(kManualBackup, IndexBytes({builtin, a, b}));
    }
    old_ = Snapshot();
  }

  static WORD Run(TagHandle* h) {
    BYTE rec[74];
    memset(rec, 'N', sizeof rec);
    switch (GetParam()) {
      case Op::Delete: return KLTAGSubDelete(h, 51, KLTAG_KIND_MANUAL);
      case Op::Insert: return KLTAGSubInsert(h, rec, "New", sizeof rec, KLTAG_KIND_MANUAL);
      case Op::Change: return KLTAGSubChange(h, 50, rec, sizeof rec, KLTAG_KIND_MANUAL);
      case Op::Close: return KLTAGCloseTag(h);
      case Op::Merge: return KLTAGMergeDat(h, KLTAG_KIND_MANUAL);
    }
    return 0;
  }
  // Ends a handle the operation did not end, without refreshing the backups.
  static void Drop(TagHandle* h) {
    // Close must free the handle itself even when it fails; the live-block counts below would show
    // a handle left over.
    if (GetParam() != Op::Close) GlobalFree(h);
  }

  static bool IsTemp(const std::string& name) {
    return name.size() > 4 && (name.ends_with(".TMP") || name.ends_with(".TMD"));
  }

  static bool OldOrNew(const Files& state, const Files& a, const Files& b, const std::string& name) {
    auto s = state.find(name), x = a.find(name), y = b.find(name);
    // A missing file is right when one of the two states lacks it too: after Delete of 51,
    // TM051.MNL may be there with its old bytes or gone.
    if (s == state.end()) return x == a.end() || y == b.end();
    return (x != a.end() && x->second == s->second) || (y != b.end() && y->second == s->second);
  }

  // The invariants after a stop or a failure.
  void Check(const Files& state, const std::string& where) {
    for (const char* f : {kManualIndex, kManualBackup, kStampIndex, kStampBackup})
      EXPECT_TRUE(OldOrNew(state, old_, new_, f)) << where << ": " << f;
    auto idx = state.find(kManualIndex);
    ASSERT_NE(idx, state.end()) << where;
    const std::string& bytes = idx->second;
    // The index is two bytes and then entries of 538, each with its file name 4 bytes in: the
    // second entry starts at 540, its name at 544.
    for (size_t at = 2; at + 538 <= bytes.size(); at += 538) {
      std::string file(bytes.c_str() + at + 4);
      EXPECT_TRUE(state.count(file)) << where << ": entry without data " << file;
      EXPECT_TRUE(OldOrNew(state, old_, new_, file)) << where << ": mixed data in " << file;
    }
    for (const auto& [name, content] : state)
      EXPECT_TRUE(IsTemp(name) || old_.count(name) || new_.count(name)) << where << ": orphan " << name;
    // The next opening removes what a stopped process left half-written.
    Restore(state);
    TagHandle* h = nullptr;
    ASSERT_EQ(KLTAGOpenTag(&h, "TAGTEST", 1), 1);
    GlobalFree(h);
    for (const auto& [name, content] : Snapshot()) EXPECT_FALSE(IsTemp(name)) << where << ": left " << name;
  }

  void MakeNewState() {
    Restore(old_);
    TagHandle* h = Open();
    ASSERT_EQ(Run(h), GetParam() == Op::Insert ? 52 : 1);
    Drop(h);
    new_ = Snapshot();
    // With equal snapshots the comparisons would pass even if the operation did nothing.
    ASSERT_NE(new_, old_);
  }

  Files old_, new_;
};

TEST_P(TagCrash, StoppedAtEachStep) {
  MakeNewState();
  int n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 40) << "the operation never ends";
    Restore(old_);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TagHandle* h = nullptr;
      if (KLTAGOpenTag(&h, "TAGTEST", 1) != 1) _exit(3);
      gSteps = 0;
      gKillAt = n;
      // Armed after the opening, so that only the operation's own steps are counted; the parent's
      // hook stays unset, as the child has its own memory.
      kltag::gStepHook = KillAtStep;
      _exit(Run(h) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    Files state = Snapshot();
    // Any code but 77 means that step n was not reached; with 0 the operation has n - 1 steps and
    // ran to its end.
    if (WEXITSTATUS(status) != 77) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(state, new_) << "completed after " << n - 1 << " steps";
      break;
    }
    Check(state, std::string(OpName(GetParam())) + " stopped before step " + std::to_string(n));
  }
  EXPECT_GT(n, 2) << "the operation should take several steps";
}

TEST_P(TagCrash, FailingEachWrite) {
  MakeNewState();
  LONG live = KLTestLiveBlocks();
  for (ULONG n = 1;; ++n) {
    ASSERT_LT(n, 40u);
    Restore(old_);
    TagHandle* h = Open();
    KLTestFailFileWrite(n, 100);
    WORD r = Run(h);
    // Switched off before the handle is dropped and the files are read, so the failure cannot
    // strike the test's own work.
    KLTestFailFileWrite(0, 0);
    Drop(h);
    Files state = Snapshot();
    std::string where = std::string(OpName(GetParam())) + " with write " + std::to_string(n) + " failing";
    EXPECT_EQ(KLTestLiveBlocks(), live) << where;
    if (r != 0) {
      EXPECT_GT(n, 1u) << where;
      EXPECT_EQ(state, new_) << where;
      break;
    }
    // Delete, Insert, Change and Merge must undo what they had written; Close is held only to
    // Check, where each file may be old or new on its own.
    if (GetParam() != Op::Close) {
      EXPECT_EQ(state, old_) << where;
    }
    Check(state, where);
  }
}

TEST_P(TagCrash, FailingEachAllocation) {
  MakeNewState();
  LONG live = KLTestLiveBlocks();
  for (ULONG n = 1;; ++n) {
    ASSERT_LT(n, 200u);
    Restore(old_);
    TagHandle* h = Open();
    // Set after Open, so allocation 1 is the first one inside the operation.
    KLTestFailAllocation(n);
    WORD r = Run(h);
    KLTestFailAllocation(0);
    Drop(h);
    Files state = Snapshot();
    std::string where = std::string(OpName(GetParam())) + " with allocation " + std::to_string(n) + " failing";
    EXPECT_EQ(KLTestLiveBlocks(), live) << where;
    if (r != 0) {
      EXPECT_EQ(state, new_) << where;
      break;
    }
    if (GetParam() != Op::Close) {
      EXPECT_EQ(state, old_) << where;
    }
    Check(state, where);
  }
}

// The names become the suffix of the test names, as in StoppedAtEachStep/Delete.
INSTANTIATE_TEST_SUITE_P(Ops, TagCrash, ::testing::Values(Op::Delete, Op::Insert, Op::Change, Op::Close, Op::Merge),
                         [](const ::testing::TestParamInfo<Op>& i) { return std::string(OpName(i.param)); });

}  // namespace
