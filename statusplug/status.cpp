// Status replies and their records, the notification items, and the two polls.
// Every reply is taken with the length KBAPI reports and checked against it and
// against the buffer it was fetched into.
#include "status.h"

#include <cstdio>
#include <cstring>

#include "app.h"
#include "bidi.h"
#include "objmem.h"
#include "profile.h"
#include "regstate.h"
#include "text.h"
#include "trace.h"

namespace monplug {

namespace {

// No status reply comes near this; a larger size is a broken answer.
constexpr int kMaxReply = 65536;

// The names may be null, and a null pointer must not reach a %s in the trace format.
const char* Text(const char* s) { return s ? s : ""; }

// which is the number of the exit taken, so a trace tells the failures apart: 1 for a failed size
// query, 2 for a bad size or fetch, 3 for a missing prefix and 4 for a record that does not
// decode.
void TraceOut(int which, int realStatusNo, int stNum, int printing, int sound, int popup) {
  WriteTrace("            OUT%d:RealStatusNo=%d,StNum=%d,bPrinting=%d,pbSoundPlay=%d,pbPopup=%d\r\n", which,
             realStatusNo, stNum, printing, sound, popup);
  WriteTrace("            ----------\r\n");
}

}  // namespace

// Turns two hex digits into each of the first 51 bytes and returns 0, or 1 for null, short or
// malformed input. A bad digit late in the text leaves the record partly written, so callers must
// not use it after a 1.
int DecodeStatusRecord(const char* hex, DWORD length, StatusRecord* record) {
  if (!hex || !record || length < kStatusDigits) return 1;
  // The first byte must be 0x31. It is checked before anything is stored, so a reply of another
  // kind leaves the record untouched.
  int hi = HexDigit(hex[0]), lo = HexDigit(hex[1]);
  if (hi < 0 || lo < 0 || (hi << 4 | lo) != 0x31) return 1;
  for (int i = 0; i < 51; ++i) {
    hi = HexDigit(hex[2 * i]);
    lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return 1;
    record->b[i] = static_cast<BYTE>(hi << 4 | lo);
  }
  // These offsets start two-byte values sent high byte first. Swapping puts the low byte first, as
  // the host reads it: digits "0040" at offset 4 become 0x40, 0x00, which is 64.
  for (int at : {2, 4, 12, 33, 35, 37, 48}) {
    BYTE t = record->b[at];
    record->b[at] = record->b[at + 1];
    record->b[at + 1] = t;
  }
  // Byte 51 does not come from the reply; it gets the value that stands for an absent level
  // elsewhere in the record.
  record->b[51] = 0xFF;
  return 0;
}

// Returns -1 when the prefix is missing and otherwise the result of DecodeStatusRecord, so callers
// can tell a foreign reply from a damaged one. The prefix check must come first, because the
// subtraction would wrap on a shorter length.
int DecodeStatusReply(const void* reply, DWORD length, StatusRecord* record) {
  if (!StartsWithNoCase(reply, length, kStatusPrefix)) return -1;
  return DecodeStatusRecord(static_cast<const char*>(reply) + kStatusPrefixLength, length - kStatusPrefixLength,
                            record);
}

// Looks at the first maxCaset cassettes, four at most. An absent level, 0xFF, reads as -1 and is
// skipped. With a limit of 10 and maxCaset 2, levels 50 and 10 give true, while a third cassette
// at 5 would not count.
bool NearEnd(const StatusRecord& record, int paperNearEnd, int maxCaset) {
  for (int k = 1; k <= 4; ++k) {
    int level = record.Signed(kCassetteLevel[k - 1]);
    if (maxCaset >= k && level >= 0 && level <= paperNearEnd) return true;
  }
  return false;
}

// The reported item is what the caller shows; the notify item selects the sound and popup
// switches. They can differ: 4008 reports 5 but notifies as 12. The order of the tests matters,
// because the listed codes from 4000 up must be caught before the general test for 3000 and above.
void MapStatusToItem(int code, int* reportedItem, int* notifyItem, const StatusRecord* record, int paperNearEnd,
                     int maxCaset) {
  // Both start at 12, which also serves codes that no branch takes, such as 500 or 1016, and the
  // notify item of branches that set only the reported one.
  int reported = 12, notify = 12;
  if (code == 0) {
    reported = notify = 11;
  } else if (code == 10) {
    reported = notify = 12;
  } else if (code == 100) {
    reported = notify = 14;
  } else if (code == 4000 || code == 4001 || InRange(code, 4065, 4079)) {
    reported = 8;
  } else if (code == 4008 || code == 4009 || code == 4012 || code == 4017) {
    reported = 5;
  } else if (code == 4002 || code == 4025 || code == 4026 || code == 4027 || code == 4034) {
    reported = 6;
  } else if (code == 4007 || code == 4010 || code == 4013) {
    reported = 3;
  } else if (code >= 3000) {
    reported = notify = 12;
  } else if (code == 2001 || InRange(code, 2017, 2031)) {
    reported = notify = 7;
  } else if (InRange(code, 1000, 1015)) {
    // The lines that follow override this in turn, and the paper check comes last. Code 1002 gives
    // 999, but 4 when a cassette is near its end.
    reported = notify = 1;
    if (code == 1002 || code == 1009 || code == 1010) reported = notify = 999;
    if (code == 1001) reported = 2, notify = 12;
    if (code == 1013) reported = notify = 12;
    // A paper source near its end speaks for a printer that is otherwise ready.
    if (record && NearEnd(*record, paperNearEnd, maxCaset)) reported = notify = 4;
  } else if (code >= 2000) {
    reported = notify = 13;
  }
  if (reportedItem) *reportedItem = reported;
  if (notifyItem) *notifyItem = notify;
}

// Returns 0 only when the printer's target key and its Notify subkey both open. The outputs are
// set in every case: without a target key both are 0, and without Notify the popup is 0 while the
// sound keeps the target's general switch.
int NotifyFlags(const char* name, const char* path, int item, int* sound, int* popup) {
  int s = 0, p = 0;
  char key[kPathSize];
  int result = 1;
  if (FindTargetKey(PrinterRef{name, path}, key) == 0) {
    Registry target(HKEY_CURRENT_USER, key, FALSE, 0);
    if (target.IsOpen()) {
      s = static_cast<int>(target.ReadDword("SoundNotifyEnable", 0));
      char notifyKey[kPathSize];
      if (JoinText(notifyKey, sizeof notifyKey, key, "\\Notify")) {
        Registry notify(HKEY_CURRENT_USER, notifyKey, FALSE, 0);
        if (notify.IsOpen()) {
          char value[16];
          // The value names have three digits, so item 5 is looked up as "005", the same form in
          // which the profile's ITEM005 is seeded.
          std::snprintf(value, sizeof value, "%03d", item);
          p = static_cast<int>(notify.ReadDword(value, 0));
          // A sound needs both the printer's general switch and the item's own: 1 and 1 give 1,
          // while an item set to 0 silences it.
          s &= p;
          result = 0;
        }
      }
    }
  }
  if (sound) *sound = s;
  if (popup) *popup = p;
  return result;
}

// After "hbm" come entries of a tag byte, a length byte and the data, ended by tag 0xFF. Returns 0
// when found, 1 when absent or cut short, -1 for another kind of reply. In "hbm" 05 02 AA BB FE 01
// 07, tag 254 is found at 3 + 2 + 2 = 7 and yields the byte 07.
int FindTaggedField(const BYTE* reply, DWORD length, int tag, BYTE* dest, DWORD destSize, DWORD* dataLength) {
  if (!StartsWithNoCase(reply, length, "hbm")) return -1;
  for (DWORD at = 3; at < length;) {
    BYTE t = reply[at];
    // at is below length here, so the subtraction cannot wrap. The second test makes sure that the
    // length byte lies inside the reply.
    if (t == 0xFF || length - at < 2) return 1;
    DWORD n = reply[at + 1];
    if (n > length - at - 2) return 1;
    if (t == tag) {
      // The copy is cut to the buffer, but dataLength gets the full length, so a caller can see
      // that data was dropped.
      DWORD take = n < destSize ? n : destSize;
      if (dest && take) std::memcpy(dest, reply + at + 2, take);
      if (dataLength) *dataLength = n;
      return 0;
    }
    at += 2 + n;
  }
  return 1;
}

// A bar that the code does not name keeps 2, as do all four for codes outside the three ranges.
ConsumableState::ConsumableState(int code) : state_{2, 2, 2, 2} {
  int value;
  // Each range starts one past a multiple of 16, so the low four bits of the code are the set of
  // bars. 2025 is 2016 + 9, bits 0 and 3: the first and second bars become 1, the others stay 2.
  if (InRange(code, 2017, 2031)) value = 1;
  else if (InRange(code, 4049, 4063)) value = -1;
  else if (InRange(code, 4065, 4079)) value = 0;
  else return;
  // Bit 0 names the first bar, bit 3 the second, bit 2 the third, bit 1 the fourth.
  if (code & 1) state_[0] = value;
  if (code & 8) state_[1] = value;
  if (code & 4) state_[2] = value;
  if (code & 2) state_[3] = value;
}

// Returns 1 when the poll ended with a result, failures included, 0 when the monitor has nothing
// to give yet and -1 when it is busy or memory runs out. On 0 and -1 the outputs are all 0, and
// the communication status is not written.
int GetStatusB(HINSTANCE hRes, int chan, int hChan, int* stNum, int* realStatusNo, int* soundPlay, int* popup,
               const char* prnName, const char* prnPath, int enableGetStatusErr, const char* prnId, int* printing) {
  // Outputs the caller does not want are pointed at these, so the code below can write through
  // every pointer without checking.
  int spare[5];
  if (!stNum) stNum = &spare[0];
  if (!realStatusNo) realStatusNo = &spare[1];
  if (!soundPlay) soundPlay = &spare[2];
  if (!popup) popup = &spare[3];
  if (!printing) printing = &spare[4];
  const PrinterRef printer{prnName, prnPath};
  // The caller's flag decides how a failure looks: item 14 with status 4, or item 11 with status
  // 0.
  const int failItem = enableGetStatusErr ? 14 : 11;
  const DWORD failCom = enableGetStatusErr ? 4 : 0;

  BidiLibrary bidi;
  if (!bidi.IsReady()) {
    // Without the library nothing was learnt: say so, as for any failed poll.
    *stNum = failItem;
    *realStatusNo = *soundPlay = *popup = *printing = 0;
    WriteComStatus(printer, failCom);
    NotifyFlags(prnName, prnPath, failItem, soundPlay, popup);
    return 1;
  }
  *stNum = *realStatusNo = *soundPlay = *popup = *printing = 0;
  WriteTrace("%10.1f  ---PrGetStatusB()---\r\n", TraceSeconds());
  WriteTrace("            IN  :hRes=%x, Chan=%x, hChan=%x, PrnName=%s, PrnPath=%s, iEnableGetStatusErr=%d, "
             "PrnID=%s\r\n",
             static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(hRes)), static_cast<unsigned>(chan),
             static_cast<unsigned>(hChan), Text(prnName), Text(prnPath), enableGetStatusErr, Text(prnId));
  // Shared ending for failures once the outputs are cleared. It returns 1 because the failure
  // itself is the result of the poll; out only marks the exit in the trace.
  auto reportFailure = [&](int out) {
    *stNum = failItem;
    WriteComStatus(printer, failCom);
    NotifyFlags(prnName, prnPath, failItem, soundPlay, popup);
    TraceOut(out, *realStatusNo, *stNum, *printing, *soundPlay, *popup);
    return 1;
  };

  if (chan == kChanTagged) {
    // One fetch serves both the tag look-up and the stored reply.
    int size = 0;
    // With a null buffer this call only asks for the size. kKbMoreData is the expected answer, and
    // the second call fetches the reply.
    int r = bidi.KBGetStatus(hChan, nullptr, &size);
    if (r == 0) return 0;
    if (r == kKbBusy) return -1;
    if (r == kKbMoreData && size > 0 && size <= kMaxReply) {
      if (BYTE* reply = NewBytes(static_cast<DWORD>(size))) {
        int got = size;
        r = bidi.KBGetStatus(hChan, reply, &got);
        if (r > 0 && got > 0 && got <= size) {
          StoreStatusReply(printer, reply, static_cast<DWORD>(got));
          BYTE field[256];
          FindTaggedField(reply, static_cast<DWORD>(got), 254, field, sizeof field);
        }
        FreeBytes(reply);
        if (r == 0) return 0;
        if (r == kKbBusy) return -1;
      }
    }
    *realStatusNo = failItem;
    return reportFailure(5);
  }
  // An unknown channel gives item 11 whatever the error flag says, and the communication status
  // stays as it was.
  if (chan != kChanKjl && chan != kChanKjl2 && chan != kChanDefault) {
    *stNum = 11;
    NotifyFlags(prnName, prnPath, 11, soundPlay, popup);
    TraceOut(5, *realStatusNo, *stNum, *printing, *soundPlay, *popup);
    return 1;
  }

  char debugReply[257];
  BYTE* fetched = nullptr;
  const void* reply = nullptr;
  DWORD replyLength = 0;
  // Without a channel handle the reply is taken as text from a registry value and then runs
  // through the same decoding as a fetched one.
  if (hChan == 0) {
    Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, FALSE, 0);
    debug.ReadString("Status", "", debugReply, sizeof debugReply);
    if (!debugReply[0]) {
      *stNum = failItem;
      NotifyFlags(prnName, prnPath, failItem, soundPlay, popup);
      return 1;
    }
    reply = debugReply;
    replyLength = static_cast<DWORD>(std::strlen(debugReply));
  } else {
    int size = 0;
    int r = bidi.KBGetStatus(hChan, nullptr, &size);
    if (r == 0) {
      WriteTrace(kTraceMonitorLater, TraceSeconds());
      WriteTrace("            ----------\r\n");
      return 0;
    }
    if (r != kKbMoreData) WriteTrace(kTraceMonitorError, TraceSeconds(), static_cast<long>(r));
    if (r == kKbBusy) return -1;
    if (r != kKbMoreData) return reportFailure(1);
    // The size comes from the library, so it is bounded before it is used for an allocation.
    if (size <= 0 || size > kMaxReply) return reportFailure(2);
    fetched = NewBytes(static_cast<DWORD>(size));
    if (!fetched) return -1;
    int got = size;
    r = bidi.KBGetStatus(hChan, fetched, &got);
    // The second call may report another length than the first. Only a length within the allocated
    // size counts; decoding and storing then use got, not size.
    const bool whole = r > 0 && got > 0 && got <= size;
    WriteTraceReply(kTraceMonitorReply, fetched, whole ? static_cast<DWORD>(got) : 0);
    if (r == kKbBusy || r == 0) {
      FreeBytes(fetched);
      return r == 0 ? 0 : -1;
    }
    if (!whole) {
      FreeBytes(fetched);
      return reportFailure(2);
    }
    reply = fetched;
    replyLength = static_cast<DWORD>(got);
  }

  StatusRecord record{};
  int decoded = DecodeStatusReply(reply, replyLength, &record);
  if (decoded != 0) {
    // The record holds its own bytes by now, so the buffer can go before the failure is reported.
    FreeBytes(fetched);
    return reportFailure(decoded < 0 ? 3 : 4);
  }
  // This must come before FreeBytes, since reply may point into the fetched buffer.
  StoreStatusReply(printer, reply, replyLength);
  FreeBytes(fetched);
  WriteComStatus(printer, 1);
  char key[kPathSize];
  // A printer without a target key has no settings to judge by. The poll still counts as done,
  // with the outputs left at 0.
  if (FindTargetKey(printer, key) != 0) return 1;
  const int maxCaset = static_cast<int>(ReadTargetDword(key, "MaxCaset", 0));
  const int paperNearEnd = static_cast<int>(ReadTargetDword(key, "PaperNearEnd", 0));

  const int code = record.Code();
  *realStatusNo = code;
  int notifyItem = 0;
  // stNum gets the reported item, while the notify item is kept aside for the flags below. For
  // 4008 the caller sees 5, but the switches are those of item 012.
  MapStatusToItem(code, stNum, &notifyItem, &record, paperNearEnd, maxCaset);
  const BYTE state = record.b[15];
  *printing = state == 0 ? 0 : state == 1 ? 1 : 2;
  StatusPluginApp& app = App();
  // The flags are still 0 from the reset above, so returning here gives the item without sound or
  // popup. With state 1 and code 2005 twice running, only the first poll raises them; another code
  // in between, or another state, lets them through again.
  if (state == 1 && code == app.LastStatusCode && (InRange(code, 2000, 2999) || NearEnd(record, paperNearEnd, maxCaset)))
    return 1;  // told once already while this job prints
  app.LastStatusCode = code;
  NotifyFlags(prnName, prnPath, notifyItem, soundPlay, popup);
  TraceOut(5, *realStatusNo, *stNum, *printing, *soundPlay, *popup);
  return 1;
}

// Fetches and decodes one reply for the status window. Returns 1 with the record filled, 0 when
// nothing is ready, -1 for a bad argument or reply, -2 when the library is missing or the size
// query finds it busy, and 2 when memory runs out.
int AcquireStatus(int hChan, StatusRecord* record, const char* printerName, int reserved1, int byPath,
                  int reserved2, const char* modelId, const char* optionReply, DWORD optionReplyLength,
                  int sourceCount, int optionCount) {
  if (!record) return -1;
  BidiLibrary bidi;
  if (!bidi.IsReady()) return -2;
  int size = 0;
  int r = bidi.KBGetStatus(hChan, nullptr, &size);
  if (r == 0) {
    WriteTrace(kTraceWindowLater, TraceSeconds());
    return 0;
  }
  if (r != kKbMoreData) WriteTrace(kTraceWindowError, TraceSeconds(), static_cast<long>(r));
  if (r == kKbBusy) return -2;
  if (r != kKbMoreData) return -1;
  if (size <= 0 || size > kMaxReply) return -1;
  BYTE* reply = NewBytes(static_cast<DWORD>(size));
  if (!reply) return 2;
  int got = size;
  r = bidi.KBGetStatus(hChan, reply, &got);
  const bool whole = r > 0 && got > 0 && got <= size;
  // A length of 0 keeps bytes that were never filled out of the trace.
  WriteTraceReply(kTraceWindowReply, reply, whole ? static_cast<DWORD>(got) : 0);
  if (r == 0 || !whole) {
    FreeBytes(reply);
    return r == 0 ? 0 : -1;
  }
  int decoded = DecodeStatusReply(reply, static_cast<DWORD>(got), record);
  FreeBytes(reply);
  if (decoded != 0) return -1;
  StatusPluginApp& app = App();
  // Read anew on every poll and kept in App(), where the writing of the printer info looks for it,
  // so a changed setting takes effect without a restart.
  app.CrosMode = ReadCros();
  // Printers addressed by path are left out, and so is mode 2, in which nothing is written. The
  // result of BuildPrinterInfo is not looked at: the status was read even if the info could not be
  // stored.
  if (byPath == 0 && (app.CrosMode == 1 || app.CrosMode == 3))
    BuildPrinterInfo(printerName, *record, sourceCount, optionCount, modelId, optionReply, optionReplyLength);
  return 1;
}

// Tries the printer's target key, then the model profile, and falls back to 3. present tells a
// stored 0 from a missing value, so a 0 in the key is returned and does not fall through to the
// profile.
int WindowMaxCaset(const PrinterRef& printer, const char* iniFile, const char* section) {
  char key[kPathSize];
  BOOL present = FALSE;
  DWORD fromKey = 0;
  if (FindTargetKey(printer, key) == 0) fromKey = ReadTargetDword(key, "MaxCaset", 0, &present);
  if (present) return static_cast<int>(fromKey);
  int value = 0;
  return ReadProfileInt(iniFile, section, "MaxCaset", &value) == 0 ? value : 3;
}

}  // namespace monplug
