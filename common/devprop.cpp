// Printer data and the device property: KLGetDefProperty, KLPrinterDataLimit,
// KLGetPrinterDataSized, KLGetPrinterData, KLSetPrinterData.
#include "devprop.h"

#include "devmode.h"
#include "klres.h"
#include "klstr.h"

BOOL KLGetDefProperty(HMODULE hModule, KLDeviceProperty* out, WORD wModelId) {
  if (!out) return 0;
  BYTE* res = static_cast<BYTE*>(KLGetResource(hModule, wModelId, KLRT_DEFDEVMODE));
  if (!res) return 0;
  // Some readers accept a shorter record than devmode + property; the property is
  // taken only when the resource really holds it.
  BOOL ok = KLResourceSize(res) >= KLDM_TOTAL_SIZE + KLDP_SIZE;
  if (ok) KLMemcpy(out, res + KLDM_TOTAL_SIZE, KLDP_SIZE);
  KLFreeResource(res);
  return ok;
}

DWORD KLPrinterDataLimit(LPCWSTR pValueName) {
  // The values the driver reads through this call, with their sizes; anything else
  // is read only as far as the first, 4-byte probe goes.
  static const struct {
    const char16_t* name;
    DWORD size;
  } kValues[] = {
      {KLDP_VALUE_NAME, KLDP_SIZE},
      {u"KLNumberTTSTable", 4},
  };
  if (pValueName)
    for (const auto& v : kValues)
      if (KLWStrcmp(pValueName, v.name) == 0) return v.size;
  return 4;
}

namespace {

// One read of a printer-data value: the engine's in kernel builds.
DWORD ReadValue(HANDLE hPrinter, LPWSTR name, DWORD* pType, BYTE* data, DWORD cb, DWORD* pNeeded) {
#if defined(KL_BUILD_KERNEL)
  return EngGetPrinterData(hPrinter, name, pType, data, cb, pNeeded);
#else
  return GetPrinterDataW(hPrinter, name, pType, data, cb, pNeeded);
#endif
}

}  // namespace

DWORD KLGetPrinterDataSized(HANDLE hPrinter, LPCWSTR pValueName, void* pBuffer, DWORD cbBuffer,
                            DWORD* pcbValue) {
  if (!pBuffer) return ERROR_INVALID_PARAMETER;
  LPWSTR name = const_cast<LPWSTR>(pValueName);
  BYTE probe[4] = {};
  DWORD type = 0, needed = 0;
  DWORD rc = ReadValue(hPrinter, name, &type, probe, sizeof probe, &needed);
  if (rc == ERROR_SUCCESS) {
    if (needed > sizeof probe) needed = sizeof probe;
    if (needed > cbBuffer) {
      if (pcbValue) *pcbValue = needed;
      return ERROR_MORE_DATA;
    }
    KLMemcpy(pBuffer, probe, needed);
    if (pcbValue) *pcbValue = needed;
    return 0;
  }
  if (rc != ERROR_MORE_DATA) return rc;
  if (needed > cbBuffer) {
    if (pcbValue) *pcbValue = needed;
    return ERROR_MORE_DATA;
  }
  BYTE* block = static_cast<BYTE*>(KLAllocBlock(needed));
  if (!block) return static_cast<DWORD>(-1);
  DWORD got = 0;
  rc = ReadValue(hPrinter, name, &type, block, needed, &got);
  if (rc == ERROR_SUCCESS) {
    if (got > needed) got = needed;
    KLMemcpy(pBuffer, block, got);
    if (pcbValue) *pcbValue = got;
  } else if (rc == ERROR_MORE_DATA && pcbValue) {
    *pcbValue = got;  // the value grew between the two reads
  }
  KLFreeResource(block);
  return rc;
}

DWORD KLGetPrinterData(HANDLE hPrinter, LPCWSTR pValueName, void* pBuffer) {
  return KLGetPrinterDataSized(hPrinter, pValueName, pBuffer, KLPrinterDataLimit(pValueName), nullptr);
}

#if !defined(KL_BUILD_KERNEL)
DWORD KLSetPrinterData(HANDLE hPrinter, LPCWSTR pValueName, const void* pData, DWORD cbData) {
  return SetPrinterDataW(hPrinter, const_cast<LPWSTR>(pValueName), REG_BINARY,
                         static_cast<LPBYTE>(const_cast<void*>(pData)), cbData);
}
#endif
