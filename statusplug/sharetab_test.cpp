// The shared table of the monitor programs, read back through a view of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "klroot.h"
#include "sharetab.h"

namespace monplug {
namespace {

// A named mapping lives as long as a handle or view to it is open. Closing table_ after each test
// therefore lets the next one start with a fresh table instead of old records.
class ShareTable : public kltest::RootTest {
 protected:
  void TearDown() override {
    if (table_) CloseHandle(table_);
    RootTest::TearDown();
  }
  // Record i of the short table as bytes.
  std::string Record(int i) {
    // Size 0 maps the whole table. A short record is 260 key bytes, a zero word and three 4-byte
    // slots, 274 in all; it is copied out so that the view can be closed at once.
    const BYTE* t = static_cast<const BYTE*>(MapViewOfFile(table_, FILE_MAP_READ, 0, 0, 0));
    std::string r(reinterpret_cast<const char*>(t) + i * 274, 274);
    UnmapViewOfFile(t);
    return r;
  }
  // In a short record the slot for types 1 and 2 is at 262, type 0 at 266 and type 3 at 270. None
  // of these need be aligned for a LONG, hence the memcpy.
  static LONG Slot(const std::string& record, int at) {
    LONG v;
    std::memcpy(&v, record.data() + at, 4);
    return v;
  }
  HANDLE table_ = nullptr;
};

TEST_F(ShareTable, ANewKeyTakesAFreeRecordAndMovesTheEndMark) {
  // The odd starting value shows that InsertOrSet sets existing to 0 even when nothing was held.
  LONG existing = -7;
  ASSERT_EQ(OpenOrCreateAndSet("P1", "", 1, 0x1234, &existing, &table_), kShareStored);
  EXPECT_EQ(existing, 0);
  std::string r0 = Record(0);
  EXPECT_STREQ(r0.c_str(), "P1");
  EXPECT_EQ(Slot(r0, 262), 0x1234);
  EXPECT_EQ(Slot(r0, 266), 0);
  EXPECT_EQ(static_cast<BYTE>(Record(1)[0]), 0xFF) << "the end mark moved on";

  // The key matches in any case; a used slot keeps its value and names it.
  EXPECT_EQ(InsertOrSet(table_, "p1", 1, 5, &existing), kShareSlotUsed);
  EXPECT_EQ(existing, 0x1234);
  EXPECT_EQ(InsertOrSet(table_, "P1", 3, 9, &existing), kShareStored);
  EXPECT_EQ(Slot(Record(0), 270), 9);
  // The result comes from finding P1's record first and only then seeing that the type has no
  // slot; the record is not changed.
  EXPECT_EQ(InsertOrSet(table_, "P1", 4, 9, &existing), kShareSlotUsed) << "type 4 has no slot";

  // Freed once its other slots are empty, and reused by the next new key.
  ClearSlot(table_, "P1", "", 1, 0);
  EXPECT_EQ(Record(0)[0], 'P') << "type 3 still holds the record";
  ClearSlot(table_, "P1", "", 3, 0);
  EXPECT_EQ(Record(0)[0], 0);
  // The search for the key skips the free record 0 and ends at the mark in record 1. The second
  // pass then takes record 0, and as that was not the end mark, the mark stays where it is.
  ASSERT_EQ(InsertOrSet(table_, "P2", 0, 77, &existing), kShareStored);
  EXPECT_STREQ(Record(0).c_str(), "P2");
  EXPECT_EQ(Slot(Record(0), 266), 77);
  EXPECT_EQ(static_cast<BYTE>(Record(1)[0]), 0xFF);
}

TEST_F(ShareTable, OpenAndSetNeedsAnotherProgramsTableAndItsRecord) {
  // OpenAndSet only opens a mapping that exists, so it never leaves an empty table behind.
  EXPECT_EQ(OpenAndSet("P1", "", 0x40, 1), -1) << "no table yet";
  LONG existing = 0;
  ASSERT_EQ(OpenOrCreateAndSet("", "\\\\srv\\P1", 0, 3, &existing, &table_), kShareStored) << "by path";
  // The walk meets the end mark before any matching key, which is -2; a result of 1 would need all
  // 500 records walked without a mark.
  EXPECT_EQ(OpenAndSet("P9", "", 0x40, 1), -2);
  EXPECT_EQ(OpenAndSet("", "\\\\SRV\\p1", 0x40, 1), 0);
  EXPECT_EQ(Slot(Record(0), 262), 0x40);
  // A closing window takes out only its own handle.
  EXPECT_FALSE(ReleaseSlot("", "\\\\srv\\P1", 1, 0x41));
  EXPECT_EQ(Slot(Record(0), 262), 0x40);
  EXPECT_TRUE(ReleaseSlot("", "\\\\srv\\P1", 1, 0x40));
  EXPECT_EQ(Slot(Record(0), 262), 0);
  EXPECT_EQ(Record(0)[0], '\\') << "type 0 still holds the record";
}

TEST_F(ShareTable, KeysLongerThan260GoToTheLongTable) {
  // The limit is inclusive: 260 characters fill the short key field exactly, and 261 need the long
  // table.
  EXPECT_STREQ(TableName(std::string(260, 'a').c_str(), "", 0), "PwtMapFile_03");
  EXPECT_STREQ(TableName(std::string(261, 'a').c_str(), "", 0), "PwtMapFile2_03");
  EXPECT_STREQ(TableName("short", std::string(261, 'a').c_str(), 1), "PwtMapFile2_03");
  EXPECT_EQ(RecordSize(std::string(261, 'a').c_str()), 534);
  HANDLE longTable = nullptr;
  LONG existing = 0;
  const std::string key(300, 'k');
  ASSERT_EQ(OpenOrCreateAndSet(key.c_str(), "", 1, 11, &existing, &longTable), kShareStored);
  const BYTE* t = static_cast<const BYTE*>(MapViewOfFile(longTable, FILE_MAP_READ, 0, 0, 0));
  LONG v;
  // 522 is the 520-byte key field plus the zero word. Three slots of 4 bytes end the record at
  // 534, where the next one starts with the end mark.
  std::memcpy(&v, t + 522, 4);
  EXPECT_EQ(v, 11) << "the long table's slots follow its 520-byte key";
  EXPECT_EQ(t[534], 0xFF);
  UnmapViewOfFile(t);
  CloseHandle(longTable);
}

TEST_F(ShareTable, AFullTableSaysNothingWasWritten) {
  table_ = CreateTable("x", "PwtMapFile_03");
  ASSERT_NE(table_, nullptr);
  BYTE* t = static_cast<BYTE*>(MapViewOfFile(table_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Writing K0 over record 0 also removes the end mark that CreateTable put there. All 500 records
  // are then used, with no mark anywhere.
  for (int i = 0; i < kShareRecords; ++i) std::snprintf(reinterpret_cast<char*>(t + i * 274), 260, "K%d", i);
  LONG existing = 0;
  EXPECT_EQ(InsertOrSet(table_, "new", 1, 5, &existing), kShareFull);
  // The last record's key is compared before the table is declared full, so K499 is still found,
  // and its empty slot takes the value.
  EXPECT_EQ(InsertOrSet(table_, "K499", 1, 5, &existing), kShareStored) << "the last record is still found";
  t[499 * 274] = 0;  // the last record free, no end mark anywhere: still nothing is taken
  EXPECT_EQ(InsertOrSet(table_, "new", 1, 5, &existing), kShareFull);
  t[499 * 274] = 0xFF;  // the end mark in the last record, all before it used: a new end mark has no room
  EXPECT_EQ(InsertOrSet(table_, "new", 1, 5, &existing), kShareNoView);
  UnmapViewOfFile(t);
  table_ = nullptr;  // InsertOrSet closed it
}

TEST_F(ShareTable, ProgramsAddingAtOnceNeverShareARecord) {
  LONG existing = 0;
  ASSERT_EQ(OpenOrCreateAndSet("first", "", 1, 1, &existing, &table_), kShareStored);
  // The stored value is i + 1 because 0 marks an empty slot; with a plain i the first key would
  // look unused.
  auto add = [this](char tag) {
    for (int i = 0; i < 100; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%c%d", tag, i);
      LONG e = 0;
      EXPECT_EQ(InsertOrSet(table_, key, 0, i + 1, &e), kShareStored);
    }
  };
  // The lock is taken only when its word is 0, whoever the holder is, so it also keeps apart two
  // threads of one process. Without it both could pick the same free record.
  std::thread a(add, 'a'), b(add, 'b');
  a.join();
  b.join();
  int records = 0;
  for (int i = 0; i < kShareRecords; ++i) {
    std::string r = Record(i);
    if (static_cast<BYTE>(r[0]) == 0xFF) break;
    ++records;
  }
  // The record of "first" and 100 from each thread make 201.
  EXPECT_EQ(records, 201) << "each key in a record of its own";
  for (char tag : {'a', 'b'})
    for (int i = 0; i < 100; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%c%d", tag, i);
      // Inserting a key again must find its slot used and hand back the value of its own thread,
      // which shows that neither thread wrote over the other's records.
      EXPECT_EQ(InsertOrSet(table_, key, 0, 999, &existing), kShareSlotUsed) << key;
      EXPECT_EQ(existing, i + 1) << key;
    }
}

}  // namespace
}  // namespace monplug
