// The MonitorShareTable: a named shared table with one record per printer, through
// which the programs of the status monitor find each other's windows. The status
// window writes its handle into its printer's record (type 1) while it is open.
#pragma once

#include <windows.h>

namespace monplug {

constexpr int kShareRecords = 500;
constexpr int kShortKey = 260;

// Results of InsertOrSet (and OpenOrCreateAndSet).
constexpr int kShareStored = 0;
constexpr int kShareSlotUsed = 1;  // the slot held another value, or the type has none
constexpr int kShareNoView = 2;
constexpr int kShareFull = 3;      // 500 records walked without the key or a free one: nothing written

// "PwtMapFile_03" for a key of at most 260 characters, else "PwtMapFile2_03"; the
// key is the path when byPath is 1, else the name.
const char* TableName(const char* name, const char* path, int byPath);
int RecordSize(const char* key);
// The mapping for the key's table, created (with its end mark) or opened; NULL on failure.
HANDLE CreateTable(const char* key, const char* mappingName);
// Sets the type's slot of the key's record, taking a free record (or the end mark)
// for a new key. *existing = the slot's value when it was already used (unless -1).
int InsertOrSet(HANDLE table, const char* key, int type, LONG value, LONG* existing);
// Empties the type's slot of the key's record; a record whose slots are then all
// empty becomes free.
void ClearSlot(HANDLE table, const char* name, const char* path, int type, int byPath);
// The key is the path when the name is empty and the path is not; the table's
// handle is returned for the caller to keep (NULL and kShareNoView when it cannot
// be made).
int OpenOrCreateAndSet(const char* name, const char* path, int type, LONG value, LONG* existing, HANDLE* table);
// Into a table another program made: 0 stored, -1 no table or no view, -2 no record
// for the key, 1 the key is not among the 500 records.
int OpenAndSet(const char* name, const char* path, LONG value, int type);
// Empties the type's slot of the printer's record in the existing table when it
// still holds value (a window that closes takes its handle out); TRUE when cleared.
BOOL ReleaseSlot(const char* name, const char* path, int type, LONG value);

}  // namespace monplug
