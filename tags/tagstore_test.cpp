// Tests of the tag-data store: the handle and its paths, backups, ids, inserts,
// deletes, reads and changes, versions, data-file names from outside, the merge
// after a reinstallation, the module's exports, and the extractor stand-in with
// the sample model.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "install.h"
#include "tagtest_util.h"

namespace {

using tagtest::DataBytes;
using tagtest::IndexBytes;
using tagtest::Rec;

// Each test starts with a printer, a stamp index of one built-in entry and that entry's data file,
// but with no manual index. A test that needs manual entries writes them itself. The stamp index
// matters even to tests of the manual kind, because KLTAGCloseTag returns 0 when it is missing.
class TagStore : public tagtest::TagStoreTest {
 protected:
  void SetUp() override {
    TagStoreTest::SetUp();
    InstallPrinter();
    PutSys(kStampIndex, IndexBytes({{1, 1, "TESTSM.001", "Stamp", "StampO"}}));
    PutSys("TESTSM.001", DataBytes(1, 0, 286, 's'));
  }
  // A manual index with built-in entry 1 and user entries; data files beside it.
  void ManualIndex(const std::vector<Rec>& recs) {
    PutSys(kManualIndex, IndexBytes(recs));
    // A data file that already exists is left alone, so a test can put its own content first. The
    // filler letter follows from the id: entry 1 gets 'b', and entry 50 gets 'y' since 50 % 26 is
    // 24. Checks further down rely on these letters.
    for (const Rec& r : recs)
      if (!HasSys(r.file)) PutSys(r.file, DataBytes(static_cast<BYTE>(r.id), 1, 74, static_cast<char>('a' + r.id % 26)));
  }
  // The first call passes no buffer and returns the count that sizes the vector, and the second
  // fills it. The ids come in the order of the records, not sorted. An index that cannot be loaded
  // gives an empty vector, just as an index without entries does.
  std::vector<WORD> Ids(TagHandle* h, WORD kind = KLTAG_KIND_MANUAL) {
    std::vector<WORD> ids(KLTAGGetSubID(h, nullptr, kind));
    if (!ids.empty()) KLTAGGetSubID(h, ids.data(), kind);
    return ids;
  }
};

TEST_F(TagStore, OpenBuildsPathsInTheSystemDirectory) {
  TagHandle* h = Open(0);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->szManualIndex, "C:\\WINNT\\system32\\TESTMS.DAT");
  EXPECT_STREQ(h->szStampIndex, "C:\\WINNT\\system32\\TESTSM.DAT");
  EXPECT_STREQ(h->szManualBackup, "C:\\WINNT\\system32\\TESTMS.TOD");
  EXPECT_STREQ(h->szStampBackup, "C:\\WINNT\\system32\\TESTSM.TOD");
  EXPECT_STREQ(h->szManualPattern, "TM%03d.MNL");
  EXPECT_EQ(h->nLangFlag, 0);
  // The format byte of an index or of its backup; a file shorter than its header has none.
  PutSys(kStampBackup, std::string("\0\0", 2));
  // 9 is neither of the two formats expected below, so the checks pass only if the call really
  // writes its result. TRUE asks for the index and FALSE for the backup.
  BYTE format = 9;
  EXPECT_TRUE(KLTAGGetDatVersion(h, KLTAG_KIND_STAMP, TRUE, &format));
  EXPECT_EQ(format, 1);
  EXPECT_TRUE(KLTAGGetDatVersion(h, KLTAG_KIND_STAMP, FALSE, &format));
  EXPECT_EQ(format, 0);
  PutSys(kStampBackup, std::string("\0", 1));
  EXPECT_FALSE(KLTAGGetDatVersion(h, KLTAG_KIND_STAMP, FALSE, &format));
  EXPECT_FALSE(KLTAGGetDatVersion(h, KLTAG_KIND_MANUAL, TRUE, &format));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, IndexOnAnotherDriveUsesTheSystemFoldersPathThere) {
  ASSERT_TRUE(KLPlatformMapDrive('D', (root_ + "/d").c_str()));
  InstallPrinter("D:\\drv\\TEST.DAT");
  TagHandle* h = Open();
  // Only the drive letter comes from the printer's data file. The folder part stays that of the
  // system directory, and the backup follows the index to the same drive.
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->szManualIndex, "D:\\WINNT\\system32\\TESTMS.DAT");
  EXPECT_STREQ(h->szManualBackup, "D:\\WINNT\\system32\\TESTMS.TOD");
  KLTAGCloseTag(h);
}

TEST_F(TagStore, OpenFailures) {
  // The count of live blocks is compared after all the opens below, so an open that fails partway
  // must free whatever it had allocated. The handle starts as a non-NULL value to show that a
  // failed open sets it to NULL.
  LONG live = KLTestLiveBlocks();
  TagHandle* h = reinterpret_cast<TagHandle*>(1);
  EXPECT_EQ(KLTAGOpenTag(&h, "NO SUCH PRINTER", 1), 0);
  EXPECT_EQ(h, nullptr);
  // A system directory of 247 characters leaves no room for the names.
  tagtest::SetSystemDirectoryOverride("C:\\" + std::string(244, 'x'));
  EXPECT_EQ(KLTAGOpenTag(&h, "TAGTEST", 1), 0);
  // One character fewer, 246 in all, is the longest directory that still opens.
  tagtest::SetSystemDirectoryOverride("C:\\" + std::string(243, 'x'));
  EXPECT_EQ(KLTAGOpenTag(&h, "TAGTEST", 1), 1);
  KLTAGCloseTag(h);
  tagtest::SetSystemDirectoryOverride("");
  // A role missing from the data file.
  InstallPrinter("C:\\drv\\TEST.DAT", "TM%03d.MNL", "", false);
  EXPECT_EQ(KLTAGOpenTag(&h, "TAGTEST", 1), 0);
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

TEST_F(TagStore, FullPathLeavesRoomForTheTerminator) {
  // 246 characters, "\" and a 13-character name are 260 characters: one too many.
  tagtest::SetSystemDirectoryOverride("C:\\" + std::string(243, 'x'));
  EXPECT_EQ(KLTAGGetFullPath("ABCDEFGHI.JKL"), nullptr);
  // 246 characters, the separator and a 12-character name make 259, and the terminator fills the
  // last of the 260 bytes of MAX_PATH. The caller owns the returned string and frees it with
  // GlobalFree.
  LPSTR p = KLTAGGetFullPath("ABCDEFGH.JKL");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(strlen(p), 259u);
  GlobalFree(p);
  tagtest::SetSystemDirectoryOverride("");
  // The long system directory is gone by now, so these short names are refused for what they
  // contain and not for their length.
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:x", "*.DAT"}) EXPECT_EQ(KLTAGGetFullPath(bad), nullptr) << bad;
}

TEST_F(TagStore, CloseCopiesBothIndexesIntoBackups) {
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}, {0, 50, "TM050.MNL", "Mine", "Mine"}});
  LONG live = KLTestLiveBlocks();
  TagHandle* h = Open();
  EXPECT_EQ(KLTAGCloseTag(h), 1);
  EXPECT_EQ(GetSys(kManualBackup), GetSys(kManualIndex));
  EXPECT_EQ(GetSys(kStampBackup), GetSys(kStampIndex));
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

TEST_F(TagStore, CloseWithoutAStampIndexWritesNoBackup) {
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}});
  PutSys(kManualBackup, "old");
  std::filesystem::remove(SysHost(kStampIndex));
  LONG live = KLTestLiveBlocks();
  TagHandle* h = Open();
  EXPECT_EQ(KLTAGCloseTag(h), 0);
  // The manual index is sound here, yet its backup is not renewed either: a close replaces both
  // backups or neither. The handle is freed all the same, as the block count shows.
  EXPECT_EQ(GetSys(kManualBackup), "old");
  EXPECT_FALSE(HasSys(kStampBackup));
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

TEST_F(TagStore, CloseKeepsTheLastGoodBackupOverADamagedIndex) {
  std::string good = IndexBytes({{1, 1, "TESTMS.001", "Std", "StdO"}});
  PutSys(kManualBackup, good);
  // Three kinds of damage: a file shorter than the two-byte header, a whole index of 540 bytes
  // with four stray bytes after its last record, and a file name that fills its 14-byte field and
  // so has no terminator.
  for (std::string damaged : {std::string("\0", 1), good + "torn", IndexBytes({{0, 50, std::string(14, 'F'), "n", "n"}})}) {
    PutSys(kManualIndex, damaged);
    EXPECT_EQ(KLTAGCloseTag(Open()), 0);
    EXPECT_EQ(GetSys(kManualBackup), good);
  }
}

TEST_F(TagStore, NewIdsAreTheLowestFreeFromFifty) {
  struct Case {
    std::vector<WORD> ids;
    WORD expected;
  } cases[] = {
      {{1, 2, 50, 52}, 51}, {{1, 2, 3}, 50}, {{50, 51, 52, 53, 54, 55}, 56}, {{}, 50}, {{200, 60}, 50},
  };
  // With ids 1, 2, 50 and 52 the search starts at 50, finds it used and stops at 51. Ids below 50
  // have no effect on the result, and the case with 200 before 60 shows that the order of the
  // records has none either.
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (WORD id : c.ids) recs.push_back({0, id, "X" + std::to_string(id), "n" + std::to_string(id), ""});
    // The data files are not created because neither call below reads them. The file names start
    // with X, so none of them equals a name made from the pattern and the ids alone decide the
    // result.
    PutSys(kManualIndex, IndexBytes(recs));
    TagHandle* h = Open();
    EXPECT_EQ(KLTAGGetMinID(h, KLTAG_KIND_MANUAL), c.expected);
    BYTE rec[74] = {};
    // KLTAGGetMinID changes nothing, so the insert sees the same index and must reach the same id.
    // It also stores that id in the first byte of the caller's record.
    EXPECT_EQ(KLTAGSubInsert(h, rec, "new", sizeof rec, KLTAG_KIND_MANUAL), c.expected);
    EXPECT_EQ(rec[0], c.expected);
    KLTAGCloseTag(h);
  }
}

TEST_F(TagStore, InsertRefusesIdsPastTheLastAndSkipsFilesOthersOwn) {
  std::vector<Rec> recs;
  // The counter is a WORD because a BYTE could never exceed 255 and the loop would not end. Ids 50
  // to 255 make 206 records, which leaves no id for the insert.
  for (WORD id = 50; id <= 255; ++id) recs.push_back({0, id, "X" + std::to_string(id), "n", ""});
  PutSys(kManualIndex, IndexBytes(recs));
  TagHandle* h = Open();
  BYTE rec[74] = {};
  EXPECT_EQ(KLTAGSubInsert(h, rec, "full", sizeof rec, KLTAG_KIND_MANUAL), 0);
  EXPECT_EQ(KLTAGGetSubID(h, nullptr, KLTAG_KIND_MANUAL), 206);
  // A built-in entry that already owns the file id 50 would get.
  ManualIndex({{1, 1, "TM050.MNL", "Std", "StdO"}});
  // Id 50 is free, but its file name TM050.MNL is already named by entry 1, so KLTAGGetMinID moves
  // on to 51. Taking 50 would have written over the built-in entry's data.
  EXPECT_EQ(KLTAGSubInsert(h, rec, "mine", sizeof rec, KLTAG_KIND_MANUAL), 51);
  EXPECT_EQ(GetSys("TM050.MNL"), DataBytes(1, 1, 74, 'b'));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, InsertWritesTheDataFileAndOneWholeRecord) {
  PutSys(kManualIndex, IndexBytes({{1, 1, "TESTMS.001", "Std", "StdO"}}));
  PutSys("TESTMS.001", DataBytes(1, 1, 74, 'q'));
  TagHandle* h = Open();
  EXPECT_EQ(KLTAGGetSubID(h, nullptr, KLTAG_KIND_MANUAL), 1);
  BYTE rec[74];
  // The second byte is set to 0 after the fill because the insert passes it to StoredVersion as
  // the entry's version. Left at 'r', it would not stand for a new record of version 0.
  memset(rec, 'r', sizeof rec);
  rec[1] = 0;
  ASSERT_EQ(KLTAGSubInsert(h, rec, "Mine", sizeof rec, KLTAG_KIND_MANUAL), 50);
  std::string index = GetSys(kManualIndex);
  ASSERT_EQ(index.size(), 2 + 2 * 538u);
  // Skipping the header and the first record leaves the appended one, which is compared with a
  // one-record index without its header. Both name fields hold "Mine", because KLTAGMakeSubIndex
  // copies the given name into each.
  EXPECT_EQ(index.substr(2 + 538), IndexBytes({{0, 50, "TM050.MNL", "Mine", "Mine"}}).substr(2));
  // A 74-byte manual setting is of entry version 1.
  EXPECT_EQ(GetSys("TM050.MNL"), DataBytes(50, 1, 74, 'r'));
  BYTE stamp[286] = {};
  ASSERT_EQ(KLTAGSubInsert(h, stamp, "Mark", sizeof stamp, KLTAG_KIND_STAMP), 50);
  EXPECT_EQ(GetSys("TS050.STM"), DataBytes(50, 0, 286, '\0'));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, DataFilePatternsNeedOneIntegerConversion) {
  struct Case {
    const char* pattern;
    const char* file;  // NULL: the insert fails and writes nothing
  } cases[] = {
      {"TM%03d.MNL", "TM050.MNL"}, {"T%u.M", "T50.M"},     {"T%X.M", "T32.M"},     {"%%%d.M", "%50.M"},
      {"KLC560.MNL", nullptr},     {"%s.MNL", nullptr},    {"%d%d.MNL", nullptr},  {"ABCDEFGHIJ%03d.M", nullptr},
      {"T%n.M", nullptr},          {"T%100d.M", nullptr},  {"T%d", "T50"},
  };
  // With id 50, %X gives 32, and the doubled percent sign in "%%%d.M" gives one literal character.
  // A pattern with no conversion would give every id the same file. "ABCDEFGHIJ%03d.M" would need
  // 15 characters where the field holds 13 and a terminator, and a width of 100 goes far beyond
  // that.
  for (const Case& c : cases) {
    InstallPrinter("C:\\drv\\TEST.DAT", c.pattern);
    PutSys(kManualIndex, IndexBytes({}));
    // Taken after the index is written and before the insert, so a refused pattern must leave both
    // the index and the set of files as they were.
    tagtest::Files before = Snapshot();
    TagHandle* h = Open();
    BYTE rec[74] = {};
    WORD id = KLTAGSubInsert(h, rec, "x", sizeof rec, KLTAG_KIND_MANUAL);
    if (c.file) {
      EXPECT_EQ(id, 50) << c.pattern;
      EXPECT_TRUE(HasSys(c.file)) << c.pattern;
      std::filesystem::remove(SysHost(c.file));
    } else {
      EXPECT_EQ(id, 0) << c.pattern;
      EXPECT_EQ(Snapshot(), before) << c.pattern;
    }
    KLTAGCloseTag(h);
    // Closing the handle has just written this backup. Removing it keeps one case's entries from
    // reaching the next.
    std::filesystem::remove(SysHost(kManualBackup));
  }
}

TEST_F(TagStore, DeleteDropsOneUserEntryAndItsFile) {
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}, {0, 50, "TM050.MNL", "A", "A"}, {0, 51, "TM051.MNL", "B", "B"}});
  TagHandle* h = Open();
  tagtest::Files before = Snapshot();
  // Built-in entries stay, unknown ids delete nothing, the word at offset 2 must match.
  EXPECT_EQ(KLTAGSubDelete(h, 1, KLTAG_KIND_MANUAL), 0);
  // A delete that matches no record returns 0 before it writes anything, so the index is not even
  // rewritten with equal content.
  EXPECT_EQ(KLTAGSubDelete(h, 77, KLTAG_KIND_MANUAL), 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(KLTAGSubDelete(h, 50, KLTAG_KIND_MANUAL), 1);
  EXPECT_FALSE(HasSys("TM050.MNL"));
  EXPECT_EQ(GetSys(kManualIndex), IndexBytes({{1, 1, "TESTMS.001", "Std", "StdO"}, {0, 51, "TM051.MNL", "B", "B"}}));
  EXPECT_EQ(Ids(h), (std::vector<WORD>{1, 51}));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, DeleteInALargeIndexKeepsEveryOtherRecord) {
  std::vector<Rec> recs;
  // The first 150 records get ids 50 to 199 and the last 50 get ids 1 to 50. Id 60 therefore
  // belongs to one record, the one at position 10, which is the one erased from the expected list
  // below.
  for (WORD i = 0; i < 200; ++i) recs.push_back({0, static_cast<WORD>(i < 150 ? 50 + i : 1 + i - 150), "D" + std::to_string(i), "n" + std::to_string(i), "o"});
  ManualIndex(recs);
  // 200 records of 538 bytes and the header make 107602 bytes. Sizes and offsets held in 16 bits
  // would wrap here and lose records.
  ASSERT_GT(GetSys(kManualIndex).size(), 65535u);
  TagHandle* h = Open();
  EXPECT_EQ(KLTAGSubDelete(h, 60, KLTAG_KIND_MANUAL), 1);
  recs.erase(recs.begin() + 10);
  EXPECT_EQ(GetSys(kManualIndex), IndexBytes(recs));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, NamesFollowTheLanguageFlag) {
  ManualIndex({{1, 1, "TESTMS.001", "Eigen", "Other"}, {0, 50, "TM050.MNL", "", "OnlyOther"}});
  for (INT lang : {1, 0}) {
    TagHandle* h = Open(lang);
    CHAR name[260] = "junk";
    EXPECT_EQ(KLTAGGetSubName(h, 1, name, KLTAG_KIND_MANUAL), 1);
    EXPECT_STREQ(name, lang ? "Eigen" : "Other");
    // The result on success is the entry's flag, so 0 is a good result for a user entry and only
    // KLTAG_NOT_FOUND means failure. With language 1 the first name field is used, and as it is
    // empty here the entry counts as not found.
    EXPECT_EQ(KLTAGGetSubName(h, 50, name, KLTAG_KIND_MANUAL), lang ? KLTAG_NOT_FOUND : 0);
    // The buffer is emptied before the search starts, so a failed lookup leaves an empty string
    // and not the name from an earlier call.
    EXPECT_EQ(KLTAGGetSubName(h, 9, name, KLTAG_KIND_MANUAL), KLTAG_NOT_FOUND);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(KLTAGGetIDFromName(h, lang ? "Eigen" : "Other", KLTAG_KIND_MANUAL), 1);
    // Names are compared with their case, so this spelling finds nothing in either language.
    EXPECT_EQ(KLTAGGetIDFromName(h, "eigen", KLTAG_KIND_MANUAL), KLTAG_NOT_FOUND);
    KLTAGCloseTag(h);
  }
}

TEST_F(TagStore, ReadingTakesWhatTheDataFileHolds) {
  ManualIndex({{0, 50, "TM050.MNL", "A", "A"}, {0, 51, "TM051.MNL", "B", "B"}, {0, 52, "TM052.MNL", "C", "C"}});
  PutSys("TM050.MNL", DataBytes(50, 0, 70, 'v'));
  PutSys("TM051.MNL", "");
  std::filesystem::remove(SysHost("TM052.MNL"));
  TagHandle* h = Open();
  BYTE rec[74];
  memset(rec, 0xEE, sizeof rec);
  ASSERT_EQ(KLTAGGetSubstance(h, 50, rec, sizeof rec, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 2, 68), std::string(68, 'v'));
  EXPECT_EQ(rec[0], 50);
  EXPECT_EQ(rec[1], 0);
  // The file holds 70 bytes and the caller asked for 74. The last four bytes stay as the caller
  // filled them, so a caller who needs defined values there must set them before the call.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 70, 4), std::string(4, '\xEE'));
  // An empty data file is an error, not the buffer's old bytes; a missing one too.
  EXPECT_EQ(KLTAGGetSubstance(h, 51, rec, sizeof rec, KLTAG_KIND_MANUAL), 0);
  EXPECT_EQ(KLTAGGetSubstance(h, 52, rec, sizeof rec, KLTAG_KIND_MANUAL), 0);
  // Without a buffer the call only asks whether the data file exists and does not open it. An
  // empty file such as that of entry 51 would therefore also give 1, though reading it fails.
  EXPECT_EQ(KLTAGGetSubstance(h, 50, nullptr, 0, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(KLTAGGetSubstance(h, 52, nullptr, 0, KLTAG_KIND_MANUAL), 0);
  KLTAGCloseTag(h);
}

TEST_F(TagStore, VersionsAreSetReadAndKeptByChanges) {
  ManualIndex({{0, 50, "TM050.MNL", "A", "A"}});
  PutSys("TM050.MNL", DataBytes(50, 0, 70, 'v'));
  TagHandle* h = Open();
  BYTE v = 9;
  ASSERT_EQ(KLTAGGetVersion(h, 50, KLTAG_KIND_MANUAL, &v), 1);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(KLTAGSetVersion(h, 50, KLTAG_KIND_MANUAL, 1), 1);
  EXPECT_EQ(GetSys("TM050.MNL")[1], 1);
  ASSERT_EQ(KLTAGGetVersion(h, 50, KLTAG_KIND_MANUAL, &v), 1);
  EXPECT_EQ(v, 1);
  BYTE rec[74];
  ASSERT_EQ(KLTAGGetSubstance(h, 50, rec, 70, KLTAG_KIND_MANUAL), 1);
  // The file holds version 1 at this point, but the reader gets 0, because the caller's record
  // begins with the id as a 16-bit word. The version has to be asked for with KLTAGGetVersion.
  EXPECT_EQ(rec[1], 0);
  // A change keeps the stored version and what lies beyond the bytes written.
  memset(rec, 'w', sizeof rec);
  ASSERT_EQ(KLTAGSubChange(h, 50, rec, 60, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(rec[0], 50);
  EXPECT_EQ(rec[1], 0);
  std::string data = GetSys("TM050.MNL");
  // The old file has 70 bytes and the change brings 60, so the result keeps the larger size: id 50
  // (hex 32), version 1, 58 new bytes and the last 10 old ones. The caller's own second byte was
  // set to 0 and does not reach the file.
  EXPECT_EQ(data, std::string("\x32\x01", 2) + std::string(58, 'w') + std::string(10, 'v'));
  // A version-0 entry that now holds 74 bytes is of version 1.
  PutSys("TM050.MNL", DataBytes(50, 0, 70, 'v'));
  ASSERT_EQ(KLTAGSubChange(h, 50, rec, 74, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(GetSys("TM050.MNL")[1], 1);
  // Fewer than two bytes in the data file is an error for every version call.
  PutSys("TM050.MNL", "x");
  EXPECT_EQ(KLTAGGetVersion(h, 50, KLTAG_KIND_MANUAL, &v), 0);
  EXPECT_EQ(KLTAGSetVersion(h, 50, KLTAG_KIND_MANUAL, 1), 0);
  EXPECT_EQ(KLTAGSubChange(h, 50, rec, 74, KLTAG_KIND_MANUAL), 0);
  EXPECT_EQ(GetSys("TM050.MNL"), "x");
  KLTAGCloseTag(h);
}

TEST_F(TagStore, DataFileNamesFromTheIndexStayInTheSystemDirectory) {
  WriteFile(HostPath("C:\\WINNT\\victim"), "keep");
  WriteFile(HostPath("C:\\victim"), "keep");
  // Each such record makes the index one the store refuses: nothing is read,
  // written or deleted through it.
  for (const std::string& file : {std::string("..\\victim"), std::string("C:\\victim"), std::string(".."),
                                  std::string("/victim"), std::string(14, 'L')}) {
    ManualIndex({{0, 50, "TM050.MNL", "A", "A"}, {0, 51, file, "B", "B"}});
    tagtest::Files before = Snapshot();
    TagHandle* h = Open();
    BYTE rec[74] = {};
    // Entry 50 is sound by itself, but it is refused together with its bad neighbour because the
    // index is accepted or rejected as a whole.
    for (WORD id : {50, 51}) {
      EXPECT_EQ(KLTAGGetSubstance(h, id, rec, sizeof rec, KLTAG_KIND_MANUAL), 0) << file;
      EXPECT_EQ(KLTAGSubChange(h, id, rec, sizeof rec, KLTAG_KIND_MANUAL), 0) << file;
      EXPECT_EQ(KLTAGSubDelete(h, id, KLTAG_KIND_MANUAL), 0) << file;
    }
    KLTAGCloseTag(h);
    EXPECT_EQ(Snapshot(), before) << file;
  }
  EXPECT_EQ(ReadFile(HostPath("C:\\WINNT\\victim")), "keep");
  EXPECT_EQ(ReadFile(HostPath("C:\\victim")), "keep");
}

TEST_F(TagStore, AnIndexCutShortIsRestoredFromItsBackupOrRefused) {
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}, {0, 50, "TM050.MNL", "Mine", "Mine"}, {0, 51, "TM051.MNL", "Lost", "Lost"}});
  const std::string whole = GetSys(kManualIndex);
  ASSERT_EQ(KLTAGCloseTag(Open()), 1);
  const tagtest::Files closed = Snapshot();
  BYTE rec[74] = {};
  // The whole index has 2 + 3 * 538 = 1616 bytes. The cuts leave 1615 bytes, less than one record,
  // half a header and nothing at all. Each is an exact beginning of the backup, which is what
  // allows the restore.
  for (size_t cut : {whole.size() - 1, size_t{100}, size_t{1}, size_t{0}}) {
    // The round before added entry 52 and its close renewed the backup, so each cut has to start
    // again from the state after the first close.
    Restore(closed);
    PutSys(kManualIndex, whole.substr(0, cut));
    TagHandle* h = Open();
    EXPECT_EQ(Ids(h), (std::vector<WORD>{1, 50, 51})) << cut;
    EXPECT_EQ(KLTAGSubInsert(h, rec, "New", sizeof rec, KLTAG_KIND_MANUAL), 52) << cut;
    EXPECT_EQ(GetSys(kManualIndex), whole + IndexBytes({{0, 52, "TM052.MNL", "New", "New"}}).substr(2)) << cut;
    EXPECT_EQ(KLTAGCloseTag(h), 1);
    EXPECT_EQ(GetSys(kManualBackup), GetSys(kManualIndex)) << cut;
    EXPECT_EQ(GetSys("TM051.MNL"), closed.at("TM051.MNL")) << cut;
  }
  // Damage the backup cannot mend: a cut index with no backup, or with one that is
  // not where it was cut from, and a record whose name has no end. Every operation
  // fails and both files stay as they are.
  std::string unterminated = whole;
  // The second record starts at 540 and its first name at 558. All 260 bytes of that field become
  // 'x', which leaves no terminator inside it.
  unterminated.replace(2 + 538 + 18, 260, std::string(260, 'x'));
  struct Case {
    std::string index;
    bool keepBackup;
  } cases[] = {{whole.substr(0, whole.size() - 1), false}, {unterminated.substr(0, 1000), true}, {unterminated, true}};
  // In the second case the cut at 1000 falls inside the changed name, so the remaining bytes
  // differ from the backup and the file is not a beginning of it. In the third the length is right
  // and only the content is bad.
  for (const Case& c : cases) {
    Restore(closed);
    PutSys(kManualIndex, c.index);
    if (!c.keepBackup) std::filesystem::remove(SysHost(kManualBackup));
    const tagtest::Files before = Snapshot();
    TagHandle* h = Open();
    CHAR name[260];
    EXPECT_EQ(KLTAGGetSubID(h, nullptr, KLTAG_KIND_MANUAL), 0);
    EXPECT_EQ(KLTAGGetSubName(h, 1, name, KLTAG_KIND_MANUAL), KLTAG_NOT_FOUND);
    EXPECT_EQ(KLTAGSubInsert(h, rec, "New", sizeof rec, KLTAG_KIND_MANUAL), 0);
    // This has to come straight after the insert, since a later call may set another error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(KLTAGSubChange(h, 50, rec, sizeof rec, KLTAG_KIND_MANUAL), 0);
    EXPECT_EQ(KLTAGSubDelete(h, 50, KLTAG_KIND_MANUAL), 0);
    EXPECT_EQ(KLTAGCloseTag(h), 0);
    EXPECT_EQ(Snapshot(), before);
  }
}

// A fresh index as the extractor leaves it: only built-in entries.
std::string FreshIndex() { return IndexBytes({{1, 1, "TESTMS.001", "Std", "StdO"}, {1, 2, "TESTMS.002", "Fine", "FineO"}}); }

TEST_F(TagStore, MergeAfterRenumberingKeepsEveryEntrysOwnData) {
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}});
  TagHandle* h = Open(0);
  std::map<std::string, std::string> data;
  for (const char* name : {"A", "B", "C"}) {
    BYTE rec[74];
    memset(rec, name[0], sizeof rec);
    rec[1] = 0;
    ASSERT_NE(KLTAGSubInsert(h, rec, name, sizeof rec, KLTAG_KIND_MANUAL), 0);
  }
  // A, B and C received 50, 51 and 52. Deleting B frees 51, which D then takes, so the records
  // stand in the order A, C, D while the ids run 50, 52, 51. A merge that renumbered by position
  // would mix up the data of C and D.
  ASSERT_EQ(KLTAGSubDelete(h, KLTAGGetIDFromName(h, "B", KLTAG_KIND_MANUAL), KLTAG_KIND_MANUAL), 1);
  BYTE d[74];
  memset(d, 'D', sizeof d);
  d[1] = 0;
  ASSERT_EQ(KLTAGSubInsert(h, d, "D", sizeof d, KLTAG_KIND_MANUAL), 51);
  ASSERT_EQ(KLTAGCloseTag(h), 1);
  // Reinstallation: the old index goes, the extractor writes a fresh one.
  PutSys(kManualIndex, FreshIndex());
  PutSys("TESTMS.002", DataBytes(2, 1, 74, 'f'));
  h = Open(0);
  ASSERT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  // The fresh records come first and the carried ones follow in the order of the backup. Each
  // keeps its own id because the fresh index uses only 1 and 2.
  EXPECT_EQ(Ids(h), (std::vector<WORD>{1, 2, 50, 52, 51}));
  for (const char* name : {"A", "C", "D"}) {
    WORD id = KLTAGGetIDFromName(h, name, KLTAG_KIND_MANUAL);
    ASSERT_NE(id, KLTAG_NOT_FOUND) << name;
    BYTE rec[74];
    ASSERT_EQ(KLTAGGetSubstance(h, id, rec, sizeof rec, KLTAG_KIND_MANUAL), 1) << name;
    EXPECT_EQ(rec[0], id);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 2, 72), std::string(72, name[0])) << name;
    BYTE v = 0;
    ASSERT_EQ(KLTAGGetVersion(h, id, KLTAG_KIND_MANUAL, &v), 1);
    EXPECT_EQ(v, 1) << name;
  }
  // A second merge finds every name and changes nothing.
  tagtest::Files after = Snapshot();
  EXPECT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(Snapshot(), after);
  KLTAGCloseTag(h);
}

TEST_F(TagStore, MergeRenumbersWithoutWritingOverOldData) {
  // The fresh index takes id 50. R's old data file is the name id 52 would get.
  PutSys(kManualIndex, IndexBytes({{1, 50, "TESTMS.050", "Std", "Std"}}));
  // P cannot keep 50, which the fresh index uses, while Q keeps 51 and R keeps 70 in the first
  // pass. In the second pass P finds 50 and 51 taken and skips 52, because R's old file has that
  // name, so it gets 53. Keeping ids first is what stops P from taking an id another entry still
  // owns.
  PutSys(kManualBackup, IndexBytes({{0, 50, "TM050.MNL", "P", "P"}, {0, 51, "TM051.MNL", "Q", "Q"},
                                    {0, 70, "TM052.MNL", "R", "R"}}));
  PutSys("TESTMS.050", DataBytes(50, 1, 74, 's'));
  PutSys("TM050.MNL", DataBytes(50, 1, 74, 'p'));
  PutSys("TM051.MNL", DataBytes(51, 1, 74, 'q'));
  PutSys("TM052.MNL", DataBytes(70, 1, 74, 'r'));
  TagHandle* h = Open();
  ASSERT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(GetSys(kManualIndex), IndexBytes({{1, 50, "TESTMS.050", "Std", "Std"}, {0, 53, "TM053.MNL", "P", "P"},
                                              {0, 51, "TM051.MNL", "Q", "Q"}, {0, 70, "TM070.MNL", "R", "R"}}));
  tagtest::Files files = Snapshot();
  EXPECT_EQ(files["TESTMS.050"], DataBytes(50, 1, 74, 's'));
  EXPECT_EQ(files["TM053.MNL"], DataBytes(53, 1, 74, 'p'));
  EXPECT_EQ(files["TM051.MNL"], DataBytes(51, 1, 74, 'q'));
  EXPECT_EQ(files["TM070.MNL"], DataBytes(70, 1, 74, 'r'));
  // The old files go only after the merged index is in place, and only if no record in it names
  // them. R kept its id but changed its file name, so its old file goes as well.
  EXPECT_FALSE(files.count("TM050.MNL"));
  EXPECT_FALSE(files.count("TM052.MNL"));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, MergeTakesOnlyNewUserEntries) {
  PutSys(kManualIndex, FreshIndex());
  // The backup's built-in entry and the user entry named like a fresh one stay out;
  // an entry with an unreadable data file is skipped.
  PutSys(kManualBackup, IndexBytes({{1, 9, "OLD.009", "Builtin", "BuiltinO"},
                                    {0, 50, "TM050.MNL", "Fine", "FineO"},
                                    {0, 51, "TM051.MNL", "Gone", "GoneO"},
                                    {0, 60, "TM060.MNL", "Kept", "KeptO"}}));
  PutSys("OLD.009", DataBytes(9, 1, 74, 'b'));
  PutSys("TM050.MNL", DataBytes(50, 1, 74, 'f'));
  PutSys("TM060.MNL", DataBytes(60, 0, 70, 'k'));
  TagHandle* h = Open(1);
  ASSERT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  // The new record has "Kept" in both name fields. The merge takes the first name from the backup
  // and KLTAGMakeSubIndex writes it twice, so "KeptO" is not carried over. The skipped entry does
  // not turn the result into a failure.
  EXPECT_EQ(GetSys(kManualIndex), FreshIndex() + IndexBytes({{0, 60, "TM060.MNL", "Kept", "Kept"}}).substr(2));
  // Its own id was free: the data file stays as it was, of version 0.
  EXPECT_EQ(GetSys("TM060.MNL"), DataBytes(60, 0, 70, 'k'));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, MergeReadsOldFormatBackups) {
  PutSys(kManualIndex, FreshIndex());
  PutSys(kManualBackup, IndexBytes({{0, 3, "OLD3.MNL", "Mine", ""}, {0, 4, "OLD4.MNL", "Std", ""}}, 0));
  PutSys("OLD3.MNL", DataBytes(3, 0, 70, 'm'));
  PutSys("OLD4.MNL", DataBytes(4, 0, 70, 'n'));
  TagHandle* h = Open(1);
  // In a backup of format 0 names are read from the first name field whatever the language. Ids 3
  // and 4 lie below the first user id, so a carried entry cannot keep its number.
  ASSERT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  // "Std" is already there; "Mine" gets id 50 and a data file named by the pattern.
  EXPECT_EQ(GetSys(kManualIndex), FreshIndex() + IndexBytes({{0, 50, "TM050.MNL", "Mine", "Mine"}}).substr(2));
  EXPECT_EQ(GetSys("TM050.MNL"), DataBytes(50, 0, 70, 'm'));
  EXPECT_FALSE(HasSys("OLD3.MNL"));
  // An entry that is not carried over keeps its data file, since the merge removes only the old
  // files of entries it has placed under another name.
  EXPECT_TRUE(HasSys("OLD4.MNL"));
  KLTAGCloseTag(h);
}

TEST_F(TagStore, MergeWaitsForTheExtractorsIndex) {
  TagHandle* h = Open();
  // No backup: nothing to carry once the index is there.
  KLTestSetSleepScale(0);
  // SetUp writes no manual index, so the merge reaches its 30-second limit. It waits for the index
  // before it looks for a backup, which is why the result is 0 here and 1 below, although there is
  // no backup either time.
  EXPECT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 0);  // the index never came
  KLTestSetSleepScale(1);
  // The index is still being written (held without sharing) and appears later.
  HANDLE w = CreateFileA("C:\\WINNT\\system32\\TESTMS.DAT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  // The thread holds the only handle. Until it closes it, the merge cannot open the file and goes
  // on polling, so a half-written index is not read.
  std::thread writer([w] {
    Sleep(300);
    std::string bytes = FreshIndex();
    DWORD n = 0;
    ::WriteFile(w, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(w);
  });
  DWORD start = GetTickCount();
  EXPECT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  // The thread may begin its 300 ms sleep shortly before the start time is taken, so the limit is
  // set a little lower.
  EXPECT_GE(GetTickCount() - start, 250u);
  writer.join();
  KLTAGCloseTag(h);
}

TEST_F(TagStore, ModuleExportsByNameAndOrdinal) {
  HMODULE m = LoadLibraryA((kltest::DriverDir() + "/klclabels.so").c_str());
  if (!m) {
    char win[MAX_PATH];
    ASSERT_TRUE(KLMapPathToWindows((kltest::DriverDir() + "/klclabels.so").c_str(), win, sizeof win));
    m = LoadLibraryA(win);
  }
  ASSERT_NE(m, nullptr);
  // The order matters: the loop expects ordinal 101 for the first name and 112 for the last. A new
  // export belongs at the end, or the ordinals after it would shift.
  const char* names[] = {"KLTAGGetSubID",  "KLTAGGetSubName",     "KLTAGGetSubstance", "KLTAGSubChange",
                         "KLTAGSubDelete", "KLTAGSubInsert",      "KLTAGGetIDFromName", "KLTAGOpenTag",
                         "KLTAGCloseTag",  "KLTAGGetVersion",     "KLTAGSetVersion",    "KLTAGMergeDat"};
  for (WORD i = 0; i < 12; ++i) {
    FARPROC byName = GetProcAddress(m, names[i]);
    // This check is needed beside the comparison below, which would also hold if both lookups
    // returned NULL.
    EXPECT_NE(byName, nullptr) << names[i];
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(101 + i))), reinterpret_cast<void*>(byName))
        << names[i];
  }
  auto open = reinterpret_cast<PFN_KLTAGOpenTag>(GetProcAddress(m, "KLTAGOpenTag"));
  auto close = reinterpret_cast<PFN_KLTAGCloseTag>(GetProcAddress(m, "KLTAGCloseTag"));
  TagHandle* h = nullptr;
  ASSERT_EQ(open(&h, "TAGTEST", 1), 1);
  // The manual index can be written after the open, but it must exist before the close, which
  // needs both indexes to return 1.
  ManualIndex({{1, 1, "TESTMS.001", "Std", "StdO"}});
  EXPECT_EQ(close(h), 1);
  FreeLibrary(m);
}

// The sample printer: the extractor writes the built-in entries, the user adds
// one, a reinstallation deletes the index files, the extractor runs again and the
// merge carries the user's entry over.
class SampleModel : public kltest::RootTest {};

bool RunExtractor() {
  // The command line is a string of its own because CreateProcessA takes a pointer to writable
  // characters.
  std::string cmd = std::string(KL_SAMPLE_DRIVER_DIR "\\KLTAGEXT.EXE -n -c C:\\WINNT\\system32");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // The exit code is final only once the process has ended; asked for earlier, it would be
  // STILL_ACTIVE. The code starts as 1, so a failed query also counts as a failed run.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code == 0;
}

TEST_F(SampleModel, ExtractorAndMergeKeepTheUsersEntries) {
  ASSERT_TRUE(KLSampleInstallPrinter(nullptr));
  ASSERT_TRUE(RunExtractor());
  TagHandle* h = nullptr;
  ASSERT_EQ(KLTAGOpenTag(&h, KL_SAMPLE_PRINTER_NAME, 0), 1);
  EXPECT_EQ(KLTAGGetSubID(h, nullptr, KLTAG_KIND_MANUAL), 3);
  EXPECT_EQ(KLTAGGetSubID(h, nullptr, KLTAG_KIND_STAMP), 3);
  EXPECT_EQ(KLTAGGetIDFromName(h, "Photo", KLTAG_KIND_MANUAL), 2);
  BYTE v = 0;
  EXPECT_EQ(KLTAGGetVersion(h, 2, KLTAG_KIND_MANUAL, &v), 1);
  EXPECT_EQ(v, 1);
  BYTE stamp[286];
  ASSERT_EQ(KLTAGGetSubstance(h, 2, stamp, sizeof stamp, KLTAG_KIND_STAMP), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(stamp) + 6, "DRAFT");
  BYTE mine[74];
  ASSERT_EQ(KLTAGGetSubstance(h, 2, mine, sizeof mine, KLTAG_KIND_MANUAL), 1);
  mine[72] = 2;  // the correction tone
  // The record was read from entry 2 and still carries that id in its first byte. The insert
  // replaces it with 50, so a copied record needs no preparation.
  ASSERT_EQ(KLTAGSubInsert(h, mine, "My photos", sizeof mine, KLTAG_KIND_MANUAL), 50);
  // The close must come before the index files are deleted, because it writes the backups from
  // which the merges below take the user's entry.
  ASSERT_EQ(KLTAGCloseTag(h), 1);

  // Reinstallation: the index files go and the extractor writes fresh ones.
  ASSERT_TRUE(DeleteFileA("C:\\WINNT\\system32\\KLC560MS.DAT"));
  ASSERT_TRUE(DeleteFileA("C:\\WINNT\\system32\\KLC560SM.DAT"));
  ASSERT_TRUE(RunExtractor());
  ASSERT_EQ(KLTAGOpenTag(&h, KL_SAMPLE_PRINTER_NAME, 0), 1);
  EXPECT_EQ(KLTAGMergeDat(h, KLTAG_KIND_MANUAL), 1);
  // No user stamp was added, so there is nothing to carry and the merge returns 1 without writing.
  EXPECT_EQ(KLTAGMergeDat(h, KLTAG_KIND_STAMP), 1);
  WORD id = KLTAGGetIDFromName(h, "My photos", KLTAG_KIND_MANUAL);
  ASSERT_EQ(id, 50);
  BYTE back[74];
  ASSERT_EQ(KLTAGGetSubstance(h, id, back, sizeof back, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(back[72], 2);
  EXPECT_EQ(KLTAGGetVersion(h, id, KLTAG_KIND_MANUAL, &v), 1);
  EXPECT_EQ(v, 1);  // so the upgrade of version-0 entries leaves bytes 70-73 alone
  EXPECT_EQ(KLTAGCloseTag(h), 1);
}

}  // namespace
