// The registry wrapper and the per-printer state. Key paths are built in 260-byte
// buffers and a path that does not fit is refused, never cut.
#include "regstate.h"

#include <cstdio>
#include <cstring>

#include "app.h"
#include "objmem.h"
#include "optcard.h"
#include "profile.h"
#include "text.h"
#include "trace.h"

namespace monplug {

// Wraps an open registry key in an object and builds on it the state kept for each printer.
// FindTargetKey turns a PrinterRef into the HKCU path of the printer's key; the status and
// ComStatus functions then open that path for one access, and the Registry object closes it on
// return. BuildPrinterInfo lays a decoded status record out as a byte block, which
// WritePrinterInfo stores by CrosMode. SetRegDefaultValueImpl fills a printer's key from a profile
// file.
const char kPwtKey[] = "Software\\Kolva\\PWT3";
const char kProfileKey[] = "software\\KOLVA\\PWT3\\Profile";
const char kDebugKey[] = "software\\KOLVA\\PWT3\\Debug";

namespace {

const char kTargetByName[] = "software\\KOLVA\\PWT3\\PWTData\\KLLTarget";
const char kTargetByPath[] = "software\\KOLVA\\PWT3\\PWTData\\KLNTarget";
const char kNoCommonKey[] = "CommonKey\x82\xAA\x8E\xE6\x93\xBE\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x81I";
constexpr DWORD kNameSize = 256;
constexpr int kMaxTreeDepth = 32;

// Works depth first, since RegDeleteKeyA refuses a key that still has subkeys. Each round asks for
// index 0 again, because deleting a child moves the next one there. A child that cannot be deleted
// ends the whole run; going on would return the same name for ever. What was deleted before a
// failure stays deleted.
bool DeleteTree(HKEY parent, const char* subkey, int depth) {
  if (depth > kMaxTreeDepth) return false;
  HKEY key;
  if (RegOpenKeyExA(parent, subkey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  for (;;) {
    char child[kNameSize];
    DWORD n = sizeof child;
    if (RegEnumKeyExA(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!DeleteTree(key, child, depth + 1)) {
      RegCloseKey(key);
      return false;
    }
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, subkey) == ERROR_SUCCESS;
}

// The driver key's path, with the box the monitor's users know when it was never set.
const char* DriverKey() {
  StatusPluginApp& app = App();
  if (!app.DriverKeyPath[0]) MessageBoxA(nullptr, kNoCommonKey, nullptr, MB_OK);
  return app.DriverKeyPath;
}

DWORD SecondsSince1970() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601, and this is its value at the start of 1970. Dividing
  // the rest by 10000000 gives seconds, so epoch + 25000000 yields 2; an earlier clock yields 0
  // instead of wrapping.
  const unsigned long long epoch = 116444736000000000ull;
  return t > epoch ? static_cast<DWORD>((t - epoch) / 10000000ull) : 0;
}

}  // namespace

// A null src counts as empty text. The terminator needs its own byte: with size 4, "abc" fits and
// "abcd" is refused. memmove lets src overlap dst.
BOOL CopyText(char* dst, DWORD size, const char* src) {
  if (!dst || size == 0) return FALSE;
  size_t n = src ? std::strlen(src) : 0;
  if (n >= size) {
    dst[0] = 0;
    return FALSE;
  }
  std::memmove(dst, src ? src : "", n + 1);
  return TRUE;
}

// Both lengths are taken before anything is written, so a may be dst itself, which is how
// FindTargetKey appends in place. b has to lie outside dst, because the bytes of a go in first and
// could overwrite it.
BOOL JoinText(char* dst, DWORD size, const char* a, const char* b) {
  if (!dst || size == 0) return FALSE;
  size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
  if (na + nb >= size) {
    dst[0] = 0;
    return FALSE;
  }
  if (a != dst) std::memmove(dst, a ? a : "", na);
  std::memmove(dst + na, b ? b : "", nb);
  dst[na + nb] = 0;
  return TRUE;
}

Registry::Registry(HKEY root, const char* subkey, BOOL create, REGSAM access) {
  accessMask_ = access ? access : create ? KEY_ALL_ACCESS : KEY_READ;
  LSTATUS rc = create ? RegCreateKeyExA(root, subkey, 0, nullptr, 0, accessMask_, nullptr, &keyHandle_, nullptr)
                      : RegOpenKeyExA(root, subkey, 0, accessMask_, &keyHandle_);
  isOpen_ = rc == ERROR_SUCCESS;
  if (!isOpen_) keyHandle_ = nullptr;
}

Registry::~Registry() {
  if (isOpen_) RegCloseKey(keyHandle_);
}

// A key held from before is closed first, so the object can be used again. An existing key gives 0
// and yet is open afterwards; IsOpen tells that case from a failure.
int Registry::Create(HKEY root, const char* subkey, REGSAM access) {
  if (isOpen_) RegCloseKey(keyHandle_);
  accessMask_ = access ? access : KEY_ALL_ACCESS;
  DWORD disposition = 0;
  isOpen_ = RegCreateKeyExA(root, subkey, 0, nullptr, 0, accessMask_, nullptr, &keyHandle_, &disposition) ==
            ERROR_SUCCESS;
  if (!isOpen_) keyHandle_ = nullptr;
  return isOpen_ && disposition == REG_CREATED_NEW_KEY;
}

void Registry::EnumKey(DWORD index, char* out, char* className) {
  out[0] = 0;
  if (className) className[0] = 0;
  if (!isOpen_) return;
  DWORD n = kNameSize, nc = kNameSize;
  if (RegEnumKeyExA(keyHandle_, index, out, &n, nullptr, className, className ? &nc : nullptr, nullptr) !=
      ERROR_SUCCESS)
    out[0] = 0;
}

void Registry::EnumValue(DWORD index, char* out) {
  out[0] = 0;
  if (!isOpen_) return;
  DWORD n = kNameSize;
  if (RegEnumValueA(keyHandle_, index, out, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) out[0] = 0;
}

// An empty name is refused because opening it yields this key itself, and DeleteTree would then
// clear out the key the object holds.
int Registry::DeleteKeyTree(const char* subkey) {
  return isOpen_ && subkey && *subkey && DeleteTree(keyHandle_, subkey, 0);
}

int Registry::DeleteValue(const char* name) {
  return isOpen_ && RegDeleteValueA(keyHandle_, name) == ERROR_SUCCESS;
}

DWORD Registry::ValueType(const char* name) {
  DWORD type = 0;
  if (!isOpen_ || RegQueryValueExA(keyHandle_, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return 0;
  return type;
}

BOOL Registry::IsString(const char* name) {
  DWORD t = ValueType(name);
  return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ;
}
BOOL Registry::IsDword(const char* name) {
  DWORD t = ValueType(name);
  return t == REG_DWORD || t == REG_DWORD_BIG_ENDIAN;
}
BOOL Registry::IsBinary(const char* name) { return ValueType(name) == REG_BINARY; }

// Reads the whole value into a temporary buffer and then cuts it to size - 1 characters, where
// CopyText would refuse: a 10-character value with size 8 gives its first 7. A REG_MULTI_SZ gives
// just its first string, and a REG_EXPAND_SZ is not expanded. A value of another type counts as
// absent. A default that does not fit leaves out empty.
void Registry::ReadString(const char* name, const char* def, char* out, DWORD size) {
  if (!out || size == 0) return;
  DWORD cb = 0;
  if (IsString(name) && RegQueryValueExA(keyHandle_, name, nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS) {
    BYTE* all = NewBytes(cb + 1);
    DWORD got = cb;
    if (all && RegQueryValueExA(keyHandle_, name, nullptr, nullptr, all, &got) == ERROR_SUCCESS) {
      DWORD n = static_cast<DWORD>(std::strlen(reinterpret_cast<char*>(all)));
      if (n >= size) n = size - 1;
      std::memcpy(out, all, n);
      out[n] = 0;
      FreeBytes(all);
      return;
    }
    FreeBytes(all);
  }
  if (!CopyText(out, size, def)) out[0] = 0;
}

int Registry::WriteString(const char* name, const char* text) {
  if (!isOpen_ || !text) return 0;
  return RegSetValueExA(keyHandle_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

DWORD Registry::ReadDword(const char* name, DWORD def) {
  DWORD type = 0, v = 0, cb = sizeof v;
  if (!isOpen_ || RegQueryValueExA(keyHandle_, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) !=
                      ERROR_SUCCESS ||
      type != REG_DWORD || cb != sizeof v)
    return def;
  return v;
}

LONG Registry::ReadDwordOrMinus1(const char* name) {
  return IsDword(name) ? static_cast<LONG>(ReadDword(name, 0)) : -1;
}

int Registry::WriteDword(const char* name, DWORD value) {
  return isOpen_ && RegSetValueExA(keyHandle_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) == ERROR_SUCCESS;
}

DWORD Registry::ValueSize(const char* name) {
  DWORD cb = 0;
  if (!isOpen_ || RegQueryValueExA(keyHandle_, name, nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS) return 0;
  return cb;
}

// An empty value returns null like an absent one. If the value grows between the two queries, the
// second one fails and nothing is returned. *size gets the bytes really read, which may be fewer
// than were allocated.
BYTE* Registry::ReadBinary(const char* name, DWORD* size) {
  if (size) *size = 0;
  DWORD cb = ValueSize(name);
  if (cb == 0) return nullptr;
  BYTE* out = NewBytes(cb);
  DWORD got = cb;
  if (!out || RegQueryValueExA(keyHandle_, name, nullptr, nullptr, out, &got) != ERROR_SUCCESS || got > cb) {
    FreeBytes(out);
    return nullptr;
  }
  if (size) *size = got;
  return out;
}

int Registry::WriteBinary(const char* name, const void* bytes, DWORD length) {
  return isOpen_ && RegSetValueExA(keyHandle_, name, 0, REG_BINARY, static_cast<const BYTE*>(bytes), length) ==
                        ERROR_SUCCESS;
}

// Walks the subkeys of the list and compares the "Name" value inside each, not the subkey's own
// name, ignoring case; the first match wins. The argument is checked after the list key is opened,
// so an empty name gives 4 when there is no list and 1 otherwise. keyPath may be null when only
// the result matters.
int FindTargetKey(const char* nameOrPath, int byPath, char* keyPath) {
  if (keyPath) keyPath[0] = 0;
  if (byPath != 0 && byPath != 1) return 5;
  const char* listKey = byPath ? kTargetByPath : kTargetByName;
  Registry list(HKEY_CURRENT_USER, listKey, FALSE, 0);
  if (!list.IsOpen()) return 4;
  if (!nameOrPath || !*nameOrPath) return 1;
  for (DWORD i = 0;; ++i) {
    char sub[kNameSize];
    list.EnumKey(i, sub);
    if (!sub[0]) return 1;
    char path[kPathSize];
    // The second join appends to path in place. A path that does not fit skips this subkey, and
    // the search goes on.
    if (!JoinText(path, sizeof path, listKey, "\\") || !JoinText(path, sizeof path, path, sub)) continue;
    Registry target(HKEY_CURRENT_USER, path, FALSE, 0);
    char name[kNameSize];
    target.ReadString("Name", "", name, sizeof name);
    if (name[0] && EqualNoCase(name, nameOrPath)) {
      if (keyPath) CopyText(keyPath, kPathSize, path);
      return 0;
    }
  }
}

int FindTargetKey(const PrinterRef& printer, char* keyPath) {
  return FindTargetKey(printer.Designation(), printer.ByPath() ? 1 : 0, keyPath);
}

int StoreStatusReply(const PrinterRef& printer, const void* reply, DWORD length) {
  char key[kPathSize];
  if (FindTargetKey(printer, key) != 0) return 1;
  Registry target(HKEY_CURRENT_USER, key, FALSE, KEY_QUERY_VALUE | KEY_SET_VALUE);
  return target.WriteBinary("Status", reply, length) ? 0 : 2;
}

int ReadStoredStatus(const PrinterRef& printer, StatusRecord* record) {
  char key[kPathSize];
  if (FindTargetKey(printer, key) != 0) return -1;
  Registry target(HKEY_CURRENT_USER, key, FALSE, 0);
  DWORD size = 0;
  BYTE* reply = target.ReadBinary("Status", &size);
  if (!reply) return 0;
  WriteTraceReply(kTraceStoredReply, reply, size);
  int decoded = DecodeStatusReply(reply, size, record);
  FreeBytes(reply);
  return decoded == 0 ? 1 : -1;
}

void DeleteStoredStatus(const PrinterRef& printer) {
  char key[kPathSize];
  if (FindTargetKey(printer, key) != 0) return;
  Registry target(HKEY_CURRENT_USER, key, FALSE, KEY_ALL_ACCESS);
  target.DeleteValue("Status");
}

void WriteComStatus(const PrinterRef& printer, DWORD value) {
  char key[kPathSize];
  if (FindTargetKey(printer, key) != 0) return;
  Registry target(HKEY_CURRENT_USER, key, FALSE, KEY_QUERY_VALUE | KEY_SET_VALUE);
  target.WriteDword("ComStatus", value);
}

DWORD ReadComStatus(const PrinterRef& printer) {
  char key[kPathSize];
  if (FindTargetKey(printer, key) != 0) return 1;
  Registry target(HKEY_CURRENT_USER, key, FALSE, 0);
  return target.ReadDword("ComStatus", 2);
}

int ReadTimer(const char* keyPath, DWORD* value) {
  Registry target(HKEY_CURRENT_USER, keyPath, FALSE, 0);
  if (!target.IsOpen()) return -1;
  if (value) *value = target.ReadDword("Timer", 0);
  return 0;
}

DWORD ReadTargetDword(const char* keyPath, const char* name, DWORD def, BOOL* present) {
  if (present) *present = FALSE;
  Registry target(HKEY_CURRENT_USER, keyPath, FALSE, 0);
  if (!target.IsDword(name)) return def;
  if (present) *present = TRUE;
  return target.ReadDword(name, def);
}

int ReadCros() {
  Registry driver(HKEY_LOCAL_MACHINE, DriverKey(), FALSE, 0);
  DWORD v = driver.ReadDword("CROS", 1);
  return v == 2 || v == 3 ? static_cast<int>(v) : 1;
}

int ReadInfoSelect(DWORD* value) {
  Registry driver(HKEY_LOCAL_MACHINE, DriverKey(), FALSE, 0);
  DWORD v = driver.ReadDword("InfoSelect", 0);
  if (value) *value = v;
  return v ? 0 : -1;
}

// Searches the table row by row: 14 gives 9 (A4) and 30 gives 1 (Letter). A code without a row
// gives 256, which is DMPAPER_USER.
int DevmodePaperOfSizeCode(int code) {
  static const short table[][2] = {{0, 0},    {13, 8},  {14, 9},    {15, 11},  {24, 12}, {25, 13},
                                   {30, 1},   {31, 6},  {32, 5},    {33, 7},   {34, 14}, {35, 515},
                                   {36, 3},   {37, 516}, {38, 513}, {72, 517}, {80, 37}, {81, 20},
                                   {90, 27},  {91, 28}, {92, 31},   {99, 34}};
  for (const auto& row : table)
    if (row[0] == code) return row[1];
  return 256;
}

// The block is a 48-byte header, n source entries of 4 bytes and m option entries of 36 bytes,
// with numbers stored low byte first. With n = 3 and m = 2 it takes 48 + 12 + 72 = 132 bytes and
// the options begin at 60. The header holds the counts and offsets, so they must change together
// with the layout.
int BuildPrinterInfo(const char* printerName, const StatusRecord& record, int sourceCount, int optionCount,
                     const char* modelId, const char* optionReply, DWORD optionReplyLength) {
  if (!printerName || !*printerName) return -1;
  // Every accepted record carries the format mark 0x31 in byte 0, so the third
  // source counts whenever its level byte is valid.
  const BYTE* b = record.b;
  // Each level counts only if the one before it does: 0xFF in byte 32 ends the count at 2,
  // whatever bytes 47 and 11 hold.
  int n = 1;
  if (b[31] != 0xFF) {
    n = 2;
    if (b[32] != 0xFF) {
      n = 3;
      if (b[0] > 1 && b[47] != 0xFF) {
        n = 4;
        if (b[11] != 0xFF) n = 5;
      }
    }
  }
  // The record has room for n sources; a larger count from the caller is held to it.
  const int sources = sourceCount < 1 ? 1 : sourceCount > n ? n : sourceCount;
  // The cap bounds the size: at most 48 + 20 + 9216 = 9284 bytes, far from overflowing.
  const int m = optionCount < 0 ? 0 : optionCount > 256 ? 256 : optionCount;
  const DWORD size = static_cast<DWORD>(48 + 4 * n + 36 * m);
  BYTE* out = NewBytes(size);
  if (!out) return 1;
  auto put = [&](DWORD at, DWORD v) {
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
    out[at + 2] = static_cast<BYTE>(v >> 16);
    out[at + 3] = static_cast<BYTE>(v >> 24);
  };
  put(0, 48);
  put(4, 1);
  put(8, 300);
  put(12, SecondsSince1970());
  put(16, b[1]);
  put(20, static_cast<DWORD>(n));
  put(24, 48);
  put(28, static_cast<DWORD>(m));
  put(32, static_cast<DWORD>(48 + 4 * n));
  put(36, static_cast<DWORD>(record.U16(4)) << 10);
  put(40, 0);
  put(44, b[45] & 4u);
  // Five offsets match the largest n, and sources never exceeds n, so the loop stays inside both
  // this array and the source entries of the block.
  static const int sizeByte[5] = {39, 40, 41, 50, 14};
  for (int k = 0; k < sources; ++k) {
    int paper = DevmodePaperOfSizeCode(b[sizeByte[k]]);
    out[48 + 4 * k] = static_cast<BYTE>(paper);
    out[48 + 4 * k + 1] = static_cast<BYTE>(paper >> 8);
  }
  if (optionReply) {
    // The option entries are reserved, not filled; the reply is read all the same.
    char slotA[kPathSize], slotB[kPathSize];
    ParseOptionCardReply(optionReply, optionReplyLength, slotA, slotB);
  }
  WritePrinterInfo(printerName, out, size, modelId);
  FreeBytes(out);
  return 0;
}

// Mode 1 stores four values through the spooler, mode 3 the same four under HKCU; other modes, 2
// included, write nothing and return 1. The && chains stop at the first failure, and the values
// written before it stay. modelLength leaves out the terminator, so a reader needs the stored
// size.
int WritePrinterInfo(const char* printerName, const BYTE* bytes, DWORD size, const char* modelId) {
  const char* model = modelId ? modelId : "";
  DWORD modelLength = static_cast<DWORD>(std::strlen(model));
  const int cros = App().CrosMode;
  if (cros == 1) {
    // The printer's data values, which the spooler keeps for it.
    HANDLE printer = nullptr;
    char name[kPathSize];
    if (!CopyText(name, sizeof name, printerName) || !OpenPrinterA(name, &printer, nullptr)) return 1;
    DWORD dwSize = size, dwModel = modelLength;
    bool ok = SetPrinterDataA(printer, const_cast<char*>("KLPrinterInfo2"), REG_BINARY, const_cast<BYTE*>(bytes),
                              size) == ERROR_SUCCESS &&
              SetPrinterDataA(printer, const_cast<char*>("KLPrinterInfoSize"), REG_DWORD,
                              reinterpret_cast<BYTE*>(&dwSize), sizeof dwSize) == ERROR_SUCCESS &&
              SetPrinterDataA(printer, const_cast<char*>("KLDeviceID"), REG_BINARY,
                              reinterpret_cast<BYTE*>(const_cast<char*>(model)), modelLength) == ERROR_SUCCESS &&
              SetPrinterDataA(printer, const_cast<char*>("KLDeviceIDSize"), REG_DWORD,
                              reinterpret_cast<BYTE*>(&dwModel), sizeof dwModel) == ERROR_SUCCESS;
    ClosePrinter(printer);
    return ok ? 0 : 1;
  }
  if (cros != 3) return 1;
  char name[kPathSize];
  if (!CopyText(name, sizeof name, printerName)) return 1;
  // A backslash separates registry keys, so a network name is flattened to stay one key: \\srv\lp
  // becomes ,,srv,lp.
  for (char* p = name; *p; ++p)
    if (*p == '\\') *p = ',';
  char key[kPathSize];
  if (!JoinText(key, sizeof key, "Software\\KOLVA\\Printers\\", name) ||
      !JoinText(key, sizeof key, key, "\\PrinterDriverData"))
    return 1;
  Registry data(HKEY_CURRENT_USER, key, TRUE, KEY_ALL_ACCESS);
  bool ok = data.WriteBinary("KLPrinterInfo2", bytes, size) && data.WriteDword("KLPrinterInfoSize", size) &&
            data.WriteBinary("KLDeviceID", model, modelLength) && data.WriteDword("KLDeviceIDSize", modelLength);
  return ok ? 0 : 1;
}

// The three switches are written in any case, as 0 when the profile lacks them, while a number
// missing from the second group leaves the stored one alone. "Notify" must be new: a second run
// writes the values above again, then returns 3 and leaves the item list as it was. Steps done
// before a failure are not undone.
int SetRegDefaultValueImpl(const char* iniFile, const char* section, const char* keyPath) {
  Registry target(HKEY_CURRENT_USER, keyPath, FALSE, KEY_ALL_ACCESS);
  if (!keyPath || !*keyPath || !target.IsOpen()) return 1;
  int v = 0;
  for (const char* name : {"SoundNotifyEnable", "TrayIconEnable", "TrayIconSelected"})
    target.WriteDword(name, ReadProfileInt(iniFile, section, name, &v) == 0 ? static_cast<DWORD>(v) : 0);
  for (const char* name : {"InkNearEndB", "InkNearEndC", "SizeUnitH", "SlipMax", "MaxCaset", "MaxIC",
                           "PaperNearEnd"}) {
    if (ReadProfileInt(iniFile, section, name, &v) == 0) target.WriteDword(name, static_cast<DWORD>(v));
  }
  char notifyPath[kPathSize];
  if (!JoinText(notifyPath, sizeof notifyPath, keyPath, "\\Notify")) return 3;
  Registry notify;
  if (notify.Create(HKEY_CURRENT_USER, notifyPath, KEY_ALL_ACCESS) != 1) return 3;
  int itemCount = 0;
  // "Notify" exists by now, so after a 4 a later run ends with 3 unless that key is removed first.
  if (ReadProfileInt(iniFile, section, "ITEMNUM", &itemCount) != 0) return 4;
  int written = 0;
  // Gaps in the numbering are skipped: ITEMNUM = 2 with ITEM000 and ITEM005 writes "000" and
  // "005". The limit of 1000 keeps the names at three digits, and a count not reached by then
  // gives 5.
  for (int i = 0; written < itemCount && i < 1000; ++i) {
    char key[16], value[16];
    std::snprintf(key, sizeof key, "ITEM%03d", i);
    if (ReadProfileInt(iniFile, section, key, &v) != 0) continue;
    std::snprintf(value, sizeof value, "%03d", i);
    notify.WriteDword(value, static_cast<DWORD>(v));
    ++written;
  }
  return written == itemCount ? 0 : 5;
}

}  // namespace monplug
