// The reader of the printer's spooler data (PRINTER_INFO_2): KLGetSplData.
#include "klstr.h"

namespace {

// Copies a name with its terminator when it fits the 32-WCHAR output.
bool CopyName(LPCWSTR name, void* out) {
  // A local printer has no server or share name: nothing to copy, not a crash.
  if (!name) return false;
  if (KLWStrlen(name) > (KL_SPLDATA_NAME_CCH - 1) * sizeof(WCHAR)) return false;
  KLWStrcpy(static_cast<LPWSTR>(out), name);
  return true;
}

}  // namespace

BOOL KLGetSplData(HANDLE hPrinter, void* out, DWORD kind) {
  if (!out || kind < KLSPL_DEVMODE || kind > KLSPL_SHARENAME) return FALSE;
  DWORD needed = 0;
  if (GetPrinterW(hPrinter, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return FALSE;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  if (!block) return FALSE;
  bool ok = false;
  if (GetPrinterW(hPrinter, 2, block, needed, &needed)) {
    const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(block);
    switch (kind) {
      case KLSPL_DEVMODE: {
        const DEVMODEW* dm = info->pDevMode;
        if (dm && static_cast<DWORD>(dm->dmSize) + dm->dmDriverExtra == KL_SPLDATA_DEVMODE_SIZE) {
          KLMemcpy(out, dm, KL_SPLDATA_DEVMODE_SIZE);
          ok = true;
        }
        break;
      }
      case KLSPL_DRIVERNAME: ok = CopyName(info->pDriverName, out); break;
      case KLSPL_PRINTERNAME: ok = CopyName(info->pPrinterName, out); break;
      case KLSPL_PORTNAME: ok = CopyName(info->pPortName, out); break;
      case KLSPL_SERVERNAME: ok = CopyName(info->pServerName, out); break;
      case KLSPL_SHARENAME: ok = CopyName(info->pShareName, out); break;
    }
  }
  GlobalFree(block);
  return ok;
}
