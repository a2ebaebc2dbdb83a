// Fuzz target: the monitor programs' shared table as another process may have left
// it (the input is the table's first bytes): every operation stays within the table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "klfuzz.h"
#include "sharetab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (klfuzz::Root("klsharetab"), true);
  (void)ready;
  if (size < 1) return 0;
  // The first byte picks the key's length, so that both tables are reached.
  const bool longKey = data[0] & 1;
  char key[400];
  const size_t keyLength = longKey ? 300 : 1 + data[0] % 40;
  std::memset(key, 'K', keyLength);
  key[keyLength] = 0;
  const char* name = longKey ? "PwtMapFile2_03" : "PwtMapFile_03";
  HANDLE table = monplug::CreateTable(key, name);
  if (!table) return 0;
  const size_t bytes = static_cast<size_t>(monplug::RecordSize(key)) * monplug::kShareRecords;
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(table, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (view) {
    std::memset(view, 0, bytes);
    std::memcpy(view, data + 1, size - 1 < bytes ? size - 1 : bytes);
    UnmapViewOfFile(view);
  }
  LONG existing = 0;
  const int type = data[0] >> 4 & 3;
  if (monplug::InsertOrSet(table, key, type, 0x1234, &existing) == monplug::kShareNoView) return 0;
  monplug::OpenAndSet(key, "", 0x99, type);
  monplug::ReleaseSlot(key, "", 1, 0x1234);
  monplug::ClearSlot(table, key, "", type, 0);
  CloseHandle(table);
  return 0;
}
