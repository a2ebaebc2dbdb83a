// A KBAPI that answers what the real one never should, for the plug-in's tests: the
// DWORD "Mode" of HKLM "Software\Kolva\KBAPI\Lying" picks the lie. 1: more channel
// records than the size it gave; 2: a status reply whose length runs past the
// caller's buffer; 3: a status size far beyond any reply.
#include <windows.h>

#include <cstring>

#include "klwin/exports.h"

namespace {

DWORD Mode() {
  HKEY key;
  DWORD v = 0, cb = sizeof v;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kolva\\KBAPI\\Lying", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegQueryValueExA(key, "Mode", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(key);
  return v;
}

// A good reply of code 1000: 51 bytes in hexadecimal.
const char kReply[] =
    "@KJL STATUS CODE=310103E80040"
    "000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000";

}  // namespace

extern "C" {

int KBInitialize(void) { return 0; }
int KBRelease(void) { return 1; }
int KBGetDeviceID(int, const char*, char*, int*) { return -16; }
int KBGetAvailableChannel(int, const char*, void* buffer, int* size) {
  if (Mode() != 1) return -16;
  if (!buffer) {
    *size = 8;
    return -4;
  }
  std::memset(buffer, 0, 8);
  return 5;
}
int KBOpenChannel(int, const char*, int) { return 1; }
int KBCloseChannel(int) { return 1; }
int KBSetOption(int, int, void*) { return 1; }
int KBReceiveCancel(int) { return 1; }
int KBGetStatus(int, void* buffer, int* size) {
  const int n = static_cast<int>(sizeof kReply - 1);
  if (!buffer) {
    *size = Mode() == 3 ? 0x7FFFFFF0 : n;
    return -4;
  }
  if (*size < n) return -4;
  std::memcpy(buffer, kReply, static_cast<size_t>(n));
  *size = Mode() == 2 ? 100000 : n;
  return n;
}
int KBReceive(int, void*, int*, int) { return 0; }
int KBSend(int, const void*, int length) { return length; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, KBInitialize)
  KL_EXPORT(2, KBRelease)
  KL_EXPORT(3, KBGetDeviceID)
  KL_EXPORT(4, KBGetAvailableChannel)
  KL_EXPORT(5, KBOpenChannel)
  KL_EXPORT(6, KBCloseChannel)
  KL_EXPORT(7, KBSetOption)
  KL_EXPORT(8, KBReceiveCancel)
  KL_EXPORT(9, KBGetStatus)
  KL_EXPORT(10, KBReceive)
  KL_EXPORT(11, KBSend)
KL_EXPORT_TABLE_END
