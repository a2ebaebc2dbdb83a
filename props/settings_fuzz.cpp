// Fuzz target of the settings exports' readers of an outside tool's block and item
// records, on the sample printer. Input: u16 item code, one byte of the call
// (range, data, set by value or by record), a u32 value, then the devmode's 686
// bytes and the record's bytes. The block keeps the devmode's two parts at offsets
// of its own and the printer's name; list pointers of the range records point at
// storage of the harness.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzinit.h"
#include "propexports.h"
#include "props.h"

namespace {

constexpr size_t kPublicAt = 1001, kPrivateAt = 1301, kBlockSize = 2048, kRecordSize = 640;

void SamplePrinter() { klpropsfuzz::InstallOnce("klsettings-fuzz"); }

// The offset of the list pointer of an item's range record, or 0 for none.
DWORD ListOffset(DWORD item) {
  switch (item) {
    case 30: return 10;
    case 202: return 28;
    case 240: return 6;
    case 40: case 60: case 90: case 170: case 230: case 280: return 4;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7 + 686) return 0;
  SamplePrinter();
  WORD item;
  DWORD value;
  std::memcpy(&item, data, 2);
  const uint8_t call = data[2];
  std::memcpy(&value, data + 3, 4);
  std::vector<BYTE> block(kBlockSize, 0);
  const WORD pub = kPublicAt, priv = kPrivateAt;
  std::memcpy(&block[KLDD_OFF_PUBLIC], &pub, 2);
  std::memcpy(&block[KLDD_OFF_PRIVATE], &priv, 2);
  std::memcpy(&block[KLDD_OFF_TEXT], data + 7, 100);  // any text, of any length
  std::strcpy(reinterpret_cast<char*>(&block[KLDD_OFF_PRINTER]), KL_SAMPLE_PRINTER_NAME);
  std::memcpy(&block[kPublicAt], data + 7, 220);
  std::memcpy(&block[kPrivateAt], data + 7 + 220, 466);
  std::vector<BYTE> record(kRecordSize, 0);
  std::memcpy(record.data(), data + 7 + 686, size - 7 - 686 < kRecordSize ? size - 7 - 686 : kRecordSize);
  static std::vector<BYTE> storage(256 * 32);
  switch (call % 5) {
    case 0: {
      if (DWORD at = ListOffset(item)) {
        BYTE* p = (call & 0x80) ? nullptr : storage.data();
        std::memcpy(&record[at], &p, sizeof p);
      }
      (void)KLDD_GetRange(block.data(), item, record.data());
      break;
    }
    case 1: (void)KLDD_GetData(block.data(), item, record.data()); break;
    case 2:
      // A value stands for itself only for the items set by value; the others take
      // a record's address.
      switch (item) {
        case 10: case 20: case 40: case 50: case 60: case 170: case 180: case 210: case 220: case 280:
          (void)KLDD_SetData(block.data(), item, value);
          break;
        default: (void)KLDD_SetData(block.data(), item, reinterpret_cast<ULONG_PTR>(record.data()));
      }
      break;
    case 3: (void)KLDD_SetData(block.data(), item, reinterpret_cast<ULONG_PTR>(record.data())); break;
    default: {
      BYTE out[KLDD_DRIVINFO_SIZE];
      (void)KLDD_GetDrivInfo(block.data(), out);
      (void)KLDD_GetCmdLevel(0, item);
    }
  }
  return 0;
}
