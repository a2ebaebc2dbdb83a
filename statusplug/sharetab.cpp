// The MonitorShareTable's records: key, a zero word and the slots of types 1/2, 0
// and 3. A record's first byte 0 marks it free, 0xFF the end of the table.
//
// Every operation holds the table's lock, a word in a small mapping of its own
// beside the table (the table's layout is shared with the other monitor programs
// and has no room for one), so that two processes never take the same free record.
#include "sharetab.h"

#include <cstring>

#include "text.h"

namespace monplug {

namespace {

const char kShortTable[] = "PwtMapFile_03";
const char kLongTable[] = "PwtMapFile2_03";
constexpr BYTE kEndMark = 0xFF;

const char* Key(const char* name, const char* path, int byPath) {
  const char* k = byPath == 1 ? path : name;
  return k ? k : "";
}

int KeyField(int recordSize) { return recordSize == 274 ? kShortKey : 2 * kShortKey; }

// The slot offset of a type in a record, or -1.
int SlotOffset(int recordSize, int type) {
  const int base = KeyField(recordSize) + 2;
  switch (type) {
    case 1:
    case 2: return base;
    case 0: return base + 4;
    case 3: return base + 8;
    default: return -1;
  }
}

LONG ReadSlot(const BYTE* record, int at) {
  LONG v;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}
void WriteSlot(BYTE* record, int at, LONG v) { std::memcpy(record + at, &v, sizeof v); }

bool KeyMatches(const BYTE* record, int field, const char* key) {
  char stored[2 * kShortKey + 1];
  std::memcpy(stored, record, static_cast<size_t>(field));
  stored[field] = 0;
  return EqualNoCase(stored, key);
}

// The table's lock: a word in the mapping "<table>.lock", taken by compare and
// exchange. A holder that never lets go (a process that died holding it) is
// overruled after a long bounded wait rather than blocking every monitor program.
class TableLock {
 public:
  explicit TableLock(const char* tableName) {
    char name[64];
    if (!JoinName(name, tableName)) return;
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name);
    if (!mapping_) return;
    word_ = static_cast<LONG*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    if (!word_) return;
    const LONG me = static_cast<LONG>(GetCurrentProcessId());
    for (int tries = 0; tries < kTries; ++tries) {
      LONG expected = 0;
      if (__atomic_compare_exchange_n(word_, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
      Sleep(0);
    }
    __atomic_store_n(word_, me, __ATOMIC_RELEASE);
  }
  ~TableLock() {
    if (word_) {
      __atomic_store_n(word_, 0, __ATOMIC_RELEASE);
      UnmapViewOfFile(word_);
    }
    if (mapping_) CloseHandle(mapping_);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  static constexpr int kTries = 200000;
  static bool JoinName(char* out, const char* tableName) {
    const size_t n = std::strlen(tableName);
    if (n + 6 > 64) return false;
    std::memcpy(out, tableName, n);
    std::memcpy(out + n, ".lock", 6);
    return true;
  }
  HANDLE mapping_ = nullptr;
  LONG* word_ = nullptr;
};

const char* TableNameOfKey(const char* key) {
  return std::strlen(key) > static_cast<size_t>(kShortKey) ? kLongTable : kShortTable;
}

// The whole table mapped; NULL when no view can be made.
BYTE* MapTable(HANDLE table, int recordSize) {
  return static_cast<BYTE*>(
      MapViewOfFile(table, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(recordSize) * kShareRecords));
}

int InsertLocked(BYTE* t, int size, const char* key, int type, LONG value, LONG* existing) {
  const int field = KeyField(size);
  const int slot = SlotOffset(size, type);
  // The key's record, when it is there.
  for (int i = 0; i < kShareRecords; ++i) {
    BYTE* r = t + i * size;
    if (r[0] == kEndMark) break;
    if (r[0] == 0 || !KeyMatches(r, field, key)) {
      if (i == kShareRecords - 1) return kShareFull;
      continue;
    }
    if (slot < 0) return kShareSlotUsed;
    const LONG held = ReadSlot(r, slot);
    if (held == 0) {
      WriteSlot(r, slot, value);
      return kShareStored;
    }
    if (held != -1) *existing = held;
    return kShareSlotUsed;
  }
  // A new record: the first free one, or the end mark's.
  for (int i = 0; i < kShareRecords; ++i) {
    BYTE* r = t + i * size;
    if (r[0] != 0 && r[0] != kEndMark) continue;
    const bool wasEnd = r[0] == kEndMark;
    if (wasEnd && i == kShareRecords - 1) return kShareNoView;  // the new end mark would lie outside
    std::memset(r, 0, static_cast<size_t>(size));
    const size_t n = std::strlen(key);
    std::memcpy(r, key, n < static_cast<size_t>(field) ? n : static_cast<size_t>(field));
    if (wasEnd) t[(i + 1) * size] = kEndMark;
    if (slot >= 0) WriteSlot(r, slot, value);
    return kShareStored;
  }
  return kShareFull;
}

// Empties the slot of type in record r; frees the record when its other slots are empty.
void ClearInRecord(BYTE* r, int size, int type) {
  const int slot = SlotOffset(size, type);
  if (slot < 0) return;
  const int base = KeyField(size) + 2;
  const int others[3][2] = {{base, base + 8}, {base + 4, base + 8}, {base + 4, base}};
  const int* o = type == 0 ? others[0] : type == 3 ? others[2] : others[1];
  if (ReadSlot(r, o[0]) == 0 && ReadSlot(r, o[1]) == 0) std::memset(r, 0, static_cast<size_t>(size));
  WriteSlot(r, slot, 0);
}

BYTE* FindRecord(BYTE* t, int size, const char* key) {
  for (int i = 0; i < kShareRecords; ++i) {
    BYTE* r = t + i * size;
    if (r[0] == kEndMark) return nullptr;
    if (r[0] != 0 && KeyMatches(r, KeyField(size), key)) return r;
  }
  return nullptr;
}

}  // namespace

const char* TableName(const char* name, const char* path, int byPath) {
  return TableNameOfKey(Key(name, path, byPath));
}

int RecordSize(const char* key) { return std::strlen(key) > static_cast<size_t>(kShortKey) ? 534 : 274; }

HANDLE CreateTable(const char* key, const char* mappingName) {
  const DWORD bytes = static_cast<DWORD>(RecordSize(key)) * kShareRecords;
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, mappingName);
  if (!h) return nullptr;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    BYTE* t = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 1));
    if (!t) {
      CloseHandle(h);
      return nullptr;
    }
    t[0] = kEndMark;
    UnmapViewOfFile(t);
  }
  return h;
}

int InsertOrSet(HANDLE table, const char* key, int type, LONG value, LONG* existing) {
  LONG dummy = 0;
  if (!existing) existing = &dummy;
  *existing = 0;
  const int size = RecordSize(key);
  TableLock lock(TableNameOfKey(key));
  BYTE* t = MapTable(table, size);
  if (!t) {
    CloseHandle(table);
    return kShareNoView;
  }
  const int r = InsertLocked(t, size, key, type, value, existing);
  UnmapViewOfFile(t);
  return r;
}

void ClearSlot(HANDLE table, const char* name, const char* path, int type, int byPath) {
  const char* key = Key(name, path, byPath);
  const int size = RecordSize(key);
  TableLock lock(TableNameOfKey(key));
  BYTE* t = MapTable(table, size);
  if (!t) return;
  if (BYTE* r = FindRecord(t, size, key)) ClearInRecord(r, size, type);
  UnmapViewOfFile(t);
}

int OpenOrCreateAndSet(const char* name, const char* path, int type, LONG value, LONG* existing, HANDLE* table) {
  const int byPath = (!name || !*name) && path && *path ? 1 : 0;
  const char* key = Key(name, path, byPath);
  if (table) *table = nullptr;
  HANDLE h = CreateTable(key, TableNameOfKey(key));
  if (!h) return kShareNoView;
  const int r = InsertOrSet(h, key, type, value, existing);
  if (r == kShareNoView) return r;  // InsertOrSet closed the handle
  if (table) *table = h;
  else CloseHandle(h);
  return r;
}

int OpenAndSet(const char* name, const char* path, LONG value, int type) {
  const char* key = name && *name ? name : (path ? path : "");
  const int size = RecordSize(key);
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, TableNameOfKey(key));
  if (!h) return -1;
  int result = 1;
  {
    TableLock lock(TableNameOfKey(key));
    BYTE* t = MapTable(h, size);
    if (!t) {
      CloseHandle(h);
      return -1;
    }
    for (int i = 0; i < kShareRecords; ++i) {
      BYTE* r = t + i * size;
      if (r[0] == kEndMark) {
        result = -2;
        break;
      }
      if (r[0] != 0 && KeyMatches(r, KeyField(size), key)) {
        const int slot = SlotOffset(size, type);
        if (slot >= 0) WriteSlot(r, slot, value);
        result = 0;
        break;
      }
    }
    UnmapViewOfFile(t);
  }
  CloseHandle(h);
  return result;
}

BOOL ReleaseSlot(const char* name, const char* path, int type, LONG value) {
  const char* key = name && *name ? name : (path ? path : "");
  const int size = RecordSize(key);
  const int slot = SlotOffset(size, type);
  if (slot < 0 || value == 0) return FALSE;
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, TableNameOfKey(key));
  if (!h) return FALSE;
  BOOL cleared = FALSE;
  {
    TableLock lock(TableNameOfKey(key));
    if (BYTE* t = MapTable(h, size)) {
      BYTE* r = FindRecord(t, size, key);
      if (r && ReadSlot(r, slot) == value) {
        ClearInRecord(r, size, type);
        cleared = TRUE;
      }
      UnmapViewOfFile(t);
    }
  }
  CloseHandle(h);
  return cleared;
}

}  // namespace monplug
