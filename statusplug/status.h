// The printer's status: the "@KJL STATUS CODE=" reply and its 52-byte StatusRecord,
// the tagged ("hbm") reply, the notification item of a status code and the
// decision to pop up and sound, the consumable states, and the two status polls
// (the monitor's PrGetStatusB and the status window's AcquireStatus).
#pragma once

#include <windows.h>

namespace monplug {

struct PrinterRef;

constexpr char kStatusPrefix[] = "@KJL STATUS CODE=";
constexpr DWORD kStatusPrefixLength = 17;
constexpr DWORD kStatusDigits = 102;

// The decoded status; 16-bit fields in host order.
struct StatusRecord {
  BYTE b[52];
  int Code() const { return b[2] | b[3] << 8; }
  int U16(int at) const { return b[at] | b[at + 1] << 8; }
  int Signed(int at) const { return static_cast<signed char>(b[at]); }
};
static_assert(sizeof(StatusRecord) == 52);

// Level bytes of the cassettes 1..4 (paper sources 2..5).
constexpr int kCassetteLevel[4] = {31, 32, 47, 11};

// Decodes length bytes of hexadecimal text (what follows the prefix) into record:
// 0 decoded, 1 rejected. Bytes decoded before a bad pair stay in the record.
int DecodeStatusRecord(const char* hex, DWORD length, StatusRecord* record);
// A reply of length bytes: 0 decoded, 1 the record is rejected, -1 the reply does
// not begin with the prefix (any case).
int DecodeStatusReply(const void* reply, DWORD length, StatusRecord* record);
// A cassette k (1..4, k <= maxCaset) whose level lies in 0..paperNearEnd.
bool NearEnd(const StatusRecord& record, int paperNearEnd, int maxCaset);
void MapStatusToItem(int code, int* reportedItem, int* notifyItem, const StatusRecord* record, int paperNearEnd,
                     int maxCaset);
// The printer's sound and popup settings for an item: 0 found, 1 no settings.
int NotifyFlags(const char* name, const char* path, int item, int* sound, int* popup);

// The tagged reply's record with the tag: 0 found (at most destSize bytes copied,
// *dataLength the record's own length), 1 not found, -1 not a tagged reply.
int FindTaggedField(const BYTE* reply, DWORD length, int tag, BYTE* dest, DWORD destSize,
                    DWORD* dataLength = nullptr);

// The four consumable bars' states of a status code, in bar order: 2 (the
// default), 1, 0 or -1.
class ConsumableState {
 public:
  explicit ConsumableState(int code);
  virtual ~ConsumableState() = default;
  int First() const { return state_[0]; }
  int Second() const { return state_[1]; }
  int Third() const { return state_[2]; }
  int Fourth() const { return state_[3]; }
  int Bar(int index) const { return index >= 0 && index < 4 ? state_[index] : 2; }

 private:
  int state_[4];
};

// One poll for the monitor (the export's arguments).
int GetStatusB(HINSTANCE hRes, int chan, int hChan, int* stNum, int* realStatusNo, int* soundPlay, int* popup,
               const char* prnName, const char* prnPath, int enableGetStatusErr, const char* prnId, int* printing);

// One poll for the status window: 1 decoded into record, 0 nothing new, -1 error or
// unusable reply, -2 KBAPI missing or busy, 2 out of memory.
int AcquireStatus(int hChan, StatusRecord* record, const char* printerName, int reserved1, int byPath,
                  int reserved2, const char* modelId, const char* optionReply, DWORD optionReplyLength,
                  int sourceCount, int optionCount);

// The MaxCaset the status window uses: the TargetKey's value when present, else the
// model profile's (default 3).
int WindowMaxCaset(const PrinterRef& printer, const char* iniFile, const char* section);

}  // namespace monplug
