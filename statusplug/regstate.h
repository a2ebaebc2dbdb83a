// The registry wrapper and the per-printer state the plug-in shares with the other
// programs of the status monitor: machine settings under HKLM "software\KOLVA\PWT3",
// a printer's TargetKey under HKCU "software\KOLVA\PWT3\PWTData", and the
// PrinterInfoRecord in the printer's data.
#pragma once

#include <windows.h>

#include "status.h"

namespace monplug {

extern const char kPwtKey[];       // "Software\Kolva\PWT3"
extern const char kProfileKey[];   // "software\KOLVA\PWT3\Profile"
extern const char kDebugKey[];     // "software\KOLVA\PWT3\Debug"

// One open key for the object's life.
class Registry {
 public:
  // access 0: all access when creating, read access otherwise.
  Registry(HKEY root, const char* subkey, BOOL create, REGSAM access);
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  virtual ~Registry();

  BOOL IsOpen() const { return isOpen_; }
  HKEY Key() const { return keyHandle_; }
  // Creates (or opens) the key; 1 only when it was newly created.
  int Create(HKEY root, const char* subkey, REGSAM access);
  // The name of the subkey (value) at index into out (256 bytes); empty at the end
  // or when the key is not open.
  void EnumKey(DWORD index, char* out, char* className = nullptr);
  void EnumValue(DWORD index, char* out);
  // Deletes the subkey and everything below it; 1 when deleted.
  int DeleteKeyTree(const char* subkey);
  int DeleteValue(const char* name);
  DWORD ValueType(const char* name);
  BOOL IsString(const char* name);
  BOOL IsDword(const char* name);
  BOOL IsBinary(const char* name);
  // The value (at most size bytes with its terminator), else def.
  void ReadString(const char* name, const char* def, char* out, DWORD size);
  int WriteString(const char* name, const char* text);
  DWORD ReadDword(const char* name, DWORD def);
  // The value, or -1 when absent.
  LONG ReadDwordOrMinus1(const char* name);
  int WriteDword(const char* name, DWORD value);
  DWORD ValueSize(const char* name);
  // A new buffer (FreeBytes) of ValueSize bytes holding the value; NULL when absent.
  BYTE* ReadBinary(const char* name, DWORD* size = nullptr);
  int WriteBinary(const char* name, const void* bytes, DWORD length);

 private:
  HKEY keyHandle_ = nullptr;
  BOOL isOpen_ = FALSE;
  REGSAM accessMask_ = 0;
};

// A printer as the monitor names it: by name, or by network path when the name is
// empty and a path is given.
struct PrinterRef {
  const char* name;
  const char* path;
  BOOL ByPath() const { return (!name || !*name) && path && *path; }
  const char* Designation() const { return ByPath() ? path : (name ? name : ""); }
};

// The TargetKey (an HKCU path, kPathSize bytes) of a printer: 0 found; 1 no
// subkey matches; 4 the list key cannot be opened; 5 byPath is neither 0 nor 1.
int FindTargetKey(const char* nameOrPath, int byPath, char* keyPath);
int FindTargetKey(const PrinterRef& printer, char* keyPath);

// 0 stored as "Status"; 1 no TargetKey; 2 the key cannot be written.
int StoreStatusReply(const PrinterRef& printer, const void* reply, DWORD length);
// 1 decoded; 0 no "Status" value; -1 no TargetKey, or the stored reply does not decode.
int ReadStoredStatus(const PrinterRef& printer, StatusRecord* record);
void DeleteStoredStatus(const PrinterRef& printer);
void WriteComStatus(const PrinterRef& printer, DWORD value);
// The value; 2 when absent, 1 when the printer has no TargetKey.
DWORD ReadComStatus(const PrinterRef& printer);
// 0 with the value of "Timer" (default 0), -1 when the key cannot be opened.
int ReadTimer(const char* keyPath, DWORD* value);
// A DWORD of the TargetKey; def when the key or the value is absent, and *present
// (may be NULL) tells which.
DWORD ReadTargetDword(const char* keyPath, const char* name, DWORD def, BOOL* present = nullptr);

// "CROS" of the driver key: 2 or 3 as stored, every other value 1.
int ReadCros();
// 0 with "InfoSelect" when it is non-zero, else -1.
int ReadInfoSelect(DWORD* value);

// The DEVMODE paper code of a status-record paper-size code.
int DevmodePaperOfSizeCode(int code);
// The PrinterInfoRecord of a decoded record: 0 once written (whatever the write
// gave), 1 out of memory, -1 for an empty name.
int BuildPrinterInfo(const char* printerName, const StatusRecord& record, int sourceCount, int optionCount,
                     const char* modelId, const char* optionReply, DWORD optionReplyLength);
// Writes the record into the printer's data by CrosMode: 0 written, 1 not.
int WritePrinterInfo(const char* printerName, const BYTE* bytes, DWORD size, const char* modelId);
// Seeds the printer's TargetKey (KeyPath under HKCU) from the model profile: 0, 1
// (no such key), 3 ("Notify" existed or cannot be made), 4 (no ITEMNUM) or 5 (fewer
// items found than ITEMNUM).
int SetRegDefaultValueImpl(const char* iniFile, const char* section, const char* keyPath);

// Copies src into dst (size bytes with the terminator); FALSE, with dst empty, when
// it does not fit.
BOOL CopyText(char* dst, DWORD size, const char* src);
// dst = a + b; FALSE, with dst empty, when it does not fit.
BOOL JoinText(char* dst, DWORD size, const char* a, const char* b);

}  // namespace monplug
