// Printer events and upgrade: DrvPrinterEvent (a printer initialised here, a client
// connected), DrvUpgradePrinter, and their work: the default device property and
// the hook library's name (UpgradePrinterProperties), fresh tag-data index files
// (DeleteTagDatFile, KLExtractFile) and the carrying over of the user's entries
// (TagDataMerge).
#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

// Both routes store the hook library's file name under this value: WriteConnectionValue through
// the registry, UpgradePrinterProperties through SetPrinterDataW.
const WCHAR kHookValue[] = u"SPLUserModePrinterDriver";
const WCHAR kConnectionKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\LanMan Print Services\\Servers\\";

// The system directory, short enough that a tag file name still fits after it.
bool SystemFolder(LPSTR out) {
  // GetSystemDirectoryA returns the size it needs when the buffer is too small, so the upper bound
  // rejects that case as well. The longest accepted folder, 246 characters, leaves 14 of the 260
  // bytes: a backslash, up to 12 name characters and the terminator.
  UINT n = GetSystemDirectoryA(out, MAX_PATH);
  return n != 0 && n < 247;
}

// The file name of role UMDModule (the spooler-side hook library), wide.
bool HookLibraryName(HANDLE hPrinter, LPWSTR out, DWORD cch) {
  CHAR path[MAX_PATH] = {};
  if (!KLGetModuleName(hPrinter, KLROLE_UMDMODULE, path)) return false;
  ParsePathName(path);
  LPWSTR wide = KLMultiByteToUnicode(path);
  // KLWStrlen counts bytes, hence the halving before the comparison with cch, which is in
  // characters. An empty name counts as failure, so no caller stores an empty value.
  bool ok = wide && wide[0] && KLWStrlen(wide) / 2 < cch;
  if (ok) KLWStrcpy(out, wide);
  KLFreeResource(wide);
  return ok;
}

// On success the caller owns the handle and must close it with ClosePrinter.
BOOL OpenNamed(LPWSTR pName, DWORD access, HANDLE* ph) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
  return pName && OpenPrinterW(pName, ph, &defaults);
}

// The connection's printer data key on the client: the server without its leading
// backslashes, the printer without its server part.
void WriteConnectionValue(HANDLE hPrinter) {
  WCHAR server[KL_SPLDATA_NAME_CCH] = {}, printer[KL_SPLDATA_NAME_CCH] = {}, hook[MAX_PATH];
  if (!KLGetSplData(hPrinter, server, KLSPL_SERVERNAME) || !KLGetSplData(hPrinter, printer, KLSPL_PRINTERNAME) ||
      !HookLibraryName(hPrinter, hook, MAX_PATH))
    return;
  LPCWSTR s = server;
  while (*s == u'\\') ++s;
  LPCWSTR p = printer;
  // Keeps what follows the last backslash: "\\SRV\Laser" gives "Laser", and a name without a
  // backslash stays whole.
  for (LPCWSTR c = printer; *c; ++c)
    if (*c == u'\\') p = c + 1;
  // The append lambda checks no bounds, so this size must cover the longest key: the prefix with
  // its terminator, two full name buffers, and 32 for the two literals, which take 10 and 18
  // characters. Enlarge it when a literal grows.
  WCHAR key[sizeof kConnectionKey / 2 + 2 * KL_SPLDATA_NAME_CCH + 32];
  DWORD at = 0;
  auto append = [&](LPCWSTR t) {
    for (; *t; ++t) key[at++] = *t;
    key[at] = 0;
  };
  append(kConnectionKey);
  append(s);
  append(u"\\Printers\\");
  append(p);
  append(u"\\PrinterDriverData");
  HKEY h = nullptr;
  // Opens an existing key and never creates one; without the connection's key nothing is written.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
  (void)RegSetValueExW(h, kHookValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(hook), KLWStrlen(hook));
  RegCloseKey(h);
}

}  // namespace

// Shortens the path in place to its file name: "C:\drv\x.dll" becomes "x.dll". A path ending in a
// separator becomes empty.
void ParsePathName(LPSTR pPath) {
  LPSTR name = pPath;
  for (LPSTR c = pPath; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  if (name == pPath) return;
  DWORD i = 0;
  // A forward copy works on the overlapping text because the source lies ahead of the destination.
  for (; name[i]; ++i) pPath[i] = name[i];
  pPath[i] = 0;
}

// The result tells only whether the default device property was stored; failing to store the hook
// name does not change it.
BOOL UpgradePrinterProperties(HANDLE hPrinter) {
  HMODULE res = GetResModule(hPrinter);
  LogPrinter* lp = GetLogPrinter(hPrinter, res, nullptr);
  BOOL written = FALSE;
  if (lp) {
    KLDeviceProperty prop;
    // The whole structure is written to the printer data, so it is cleared first to keep stray
    // stack bytes out of it.
    KLMemset(&prop, 0, sizeof prop);
    written = KLGetDefProperty(res, &prop, lp->modelId) &&
              KLSetPrinterData(hPrinter, KLDP_VALUE_NAME, &prop, sizeof prop) == ERROR_SUCCESS;
    WCHAR hook[MAX_PATH];
    // The spooler finds the hook library by this file name in the driver's folder.
    if (HookLibraryName(hPrinter, hook, MAX_PATH))
      (void)SetPrinterDataW(hPrinter, const_cast<LPWSTR>(kHookValue), REG_SZ, reinterpret_cast<LPBYTE>(hook),
                            KLWStrlen(hook));
  }
  KLFreeResource(lp);
  KLFreeResDLL(res);
  return written;
}

// FALSE means only that the system folder could not be used. A role without a module name, a
// refused name or a failed deletion is passed over.
BOOL DeleteTagDatFile(HANDLE hPrinter) {
  CHAR folder[MAX_PATH];
  if (!SystemFolder(folder)) return FALSE;
  const DWORD roles[] = {KLROLE_MANUALSETDATA, KLROLE_STAMPMARKDATA};
  for (DWORD role : roles) {
    CHAR path[MAX_PATH] = {};
    if (!KLGetModuleName(hPrinter, role, path)) continue;
    ParsePathName(path);
    // Only an index file of the system folder is deleted, never a name that
    // leaves it or the folder itself.
    if (!KLStaysInFolder(path) || KLStrcmp(path, ".") == 0 || KLStrlen(folder) + 1 + KLStrlen(path) >= MAX_PATH)
      continue;
    CHAR file[MAX_PATH];
    KLStrcpy(file, folder);
    KLStrcpy(file + KLStrlen(file), "\\");
    KLStrcpy(file + KLStrlen(file), path);
    (void)DeleteFileA(file);
  }
  return TRUE;
}

// TRUE means the program was started, not that it has finished, since ExecuteCmd does not wait.
BOOL KLExtractFile(HANDLE hPrinter) {
  CHAR folder[MAX_PATH], program[MAX_PATH] = {};
  if (!SystemFolder(folder) || !KLGetModuleName(hPrinter, KLROLE_TAGDATA, program)) return FALSE;
  const LPCSTR args[] = {"-n", "-c", folder, nullptr};
  return ExecuteCmd(program, args, SW_HIDE);
}

BOOL TagDataMerge(HANDLE hPrinter, LPCSTR pPrinterName) {
  HMODULE tag = GetTagDll(hPrinter);
  if (!tag) return FALSE;
  auto bind = [tag](const char* name) { return GetProcAddress(tag, name); };
  auto open = reinterpret_cast<PFN_KLTAGOpenTag>(bind("KLTAGOpenTag"));
  auto close = reinterpret_cast<PFN_KLTAGCloseTag>(bind("KLTAGCloseTag"));
  auto getVersion = reinterpret_cast<PFN_KLTAGGetVersion>(bind("KLTAGGetVersion"));
  auto setVersion = reinterpret_cast<PFN_KLTAGSetVersion>(bind("KLTAGSetVersion"));
  auto merge = reinterpret_cast<PFN_KLTAGMergeDat>(bind("KLTAGMergeDat"));
  auto getIds = reinterpret_cast<PFN_KLTAGGetSubID>(bind("KLTAGGetSubID"));
  auto getName = reinterpret_cast<PFN_KLTAGGetSubName>(bind("KLTAGGetSubName"));
  auto getData = reinterpret_cast<PFN_KLTAGGetSubstance>(bind("KLTAGGetSubstance"));
  auto change = reinterpret_cast<PFN_KLTAGSubChange>(bind("KLTAGSubChange"));
  // All nine entries are required before the store is opened, so the code below calls them without
  // further checks.
  if (!open || !close || !getVersion || !setVersion || !merge || !getIds || !getName || !getData || !change) {
    FreeLibrary(tag);
    return FALSE;
  }
  HMODULE res = GetResModule(hPrinter);
  LogPrinter* lp = GetLogPrinter(hPrinter, res, nullptr);
  TagHandle* th = nullptr;
  const bool opened = lp && open(&th, pPrinterName, IsMotherLang(lp->langId)) && th;
  KLFreeResource(lp);
  KLFreeResDLL(res);
  if (!opened) {
    FreeLibrary(tag);
    return FALSE;
  }
  (void)merge(th, KLTAG_KIND_MANUAL);
  (void)merge(th, KLTAG_KIND_STAMP);
  BOOL result = FALSE;
  // With no buffer the call returns the count, taken after the merges. A count of zero leaves ids
  // null, and the function then returns FALSE.
  const WORD n = getIds(th, nullptr, KLTAG_KIND_MANUAL);
  auto* ids = n ? static_cast<WORD*>(GlobalAlloc(GPTR, n * sizeof(WORD))) : nullptr;
  // The second call must report the same count, otherwise the list is not used.
  if (ids && getIds(th, ids, KLTAG_KIND_MANUAL) == n) {
    result = TRUE;
    for (WORD i = 0; i < n; ++i) {
      CHAR name[MAX_PATH];
      // The store answers 16-bit results: 0xFFFF is its "no such entry".
      const WORD flag = getName(th, ids[i], name, KLTAG_KIND_MANUAL);
      if (flag == KLTAG_NOT_FOUND) {
        // Entries converted before this point stay converted.
        result = FALSE;
        break;
      }
      if (flag == KLTAG_FLAG_BUILTIN) continue;
      BYTE version = 1;
      // Only version 0 entries are converted, so a repeated run leaves finished ones alone.
      if (!getVersion(th, ids[i], KLTAG_KIND_MANUAL, &version) || version != 0) continue;
      BYTE record[KLTAG_MANUAL_BYTES];
      // The old record fills only the first KLTAG_MANUAL_V0_BYTES; clearing makes the rest of the
      // larger new record zero.
      KLMemset(record, 0, sizeof record);
      if (!getData(th, ids[i], record, KLTAG_MANUAL_V0_BYTES, KLTAG_KIND_MANUAL)) continue;
      // The version is raised only after the new record was accepted, so a failed entry stays at 0
      // and is tried again next time.
      if (change(th, ids[i], record, KLTAG_MANUAL_BYTES, KLTAG_KIND_MANUAL))
        (void)setVersion(th, ids[i], KLTAG_KIND_MANUAL, 1);
    }
  }
  if (ids) GlobalFree(ids);
  // The store is closed before its library is unloaded, because close points into that library.
  close(th);
  FreeLibrary(tag);
  return result;
}

extern "C" BOOL DrvPrinterEvent(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam) {
  (void)Flags;
  (void)lParam;
  if (DriverEvent != PRINTER_EVENT_INITIALIZE && DriverEvent != PRINTER_EVENT_ADD_CONNECTION) return TRUE;
  const bool init = DriverEvent == PRINTER_EVENT_INITIALIZE;
  HANDLE h = nullptr;
  // A printer that cannot be opened is reported as handled.
  if (!OpenNamed(pPrinterName, init ? PRINTER_ALL_ACCESS : SERVER_ALL_ACCESS, &h)) return TRUE;
  if (init) (void)UpgradePrinterProperties(h);
  else WriteConnectionValue(h);
  // The one failure that makes the event fail; results of the later steps are ignored.
  if (!DeleteTagDatFile(h)) {
    ClosePrinter(h);
    return FALSE;
  }
  (void)KLExtractFile(h);
  if (init) {
    (void)KLBIDIExecute(h, nullptr, nullptr, nullptr, KLMON_SETUP);
    (void)KLBIDIExecute(h, nullptr, nullptr, nullptr, KLMON_UPDATE);
  } else {
    (void)KLBIDIExecute(h, nullptr, nullptr, nullptr, KLMON_CONNECTION);
  }
  // TagDataMerge takes an ANSI name, so the wide one is converted; if that fails, the merge is
  // skipped.
  LPSTR name = KLUnicodeToMultiByte(pPrinterName);
  if (name) (void)TagDataMerge(h, name);
  KLFreeResource(name);
  ClosePrinter(h);
  return TRUE;
}

extern "C" BOOL DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo) {
  HANDLE h = nullptr;
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  // Any refusal, including a printer that cannot be opened, is reported as
  // ERROR_INVALID_PARAMETER.
  if (dwLevel != 1 || !info || !OpenNamed(info->pPrinterName, PRINTER_ALL_ACCESS, &h)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL ok = UpgradePrinterProperties(h);
  ClosePrinter(h);
  return ok;
}
