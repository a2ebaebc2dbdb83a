// The context of one use of the printer interface (FillUiData, FreeUiData), the
// working devmode it starts from, the default substitution table, and the look-ups
// of the printer's modules, names and folders.
#include <cstring>

#include "devconv.h"
#include "klstr.h"
#include "klwin/wingdi.h"
#include "pages.h"
#include "props.h"

// Gathers what one use of the printer interface needs from an open printer handle, and releases it
// again. FillUiData fills the context in dependency order: resource module, model description,
// paper and form tables, device property, devmode, substitution table, then the interface, tag and
// form modules as the mode asks. A failing step that it treats as fatal hands the half-filled
// context to FreeUiData, which therefore has to cope with any stage. The smaller functions find
// modules through roles in the printer's directory, or copy one name out of a spooler information
// block.
HINSTANCE g_hPropsInstance = nullptr;

namespace {

// The substitution page writes these same two printer data values, so both places must keep the
// same names.
const WCHAR kNumberTTS[] = u"KLNumberTTSTable";
const WCHAR kTTSTable[] = u"KLTTSTable";

// The order matters: FillUiData stores the addresses by index into consecutive members of UiData.
const char* const kTagEntries[11] = {"KLTAGGetSubID",   "KLTAGGetSubName",  "KLTAGGetSubstance", "KLTAGSubChange",
                                     "KLTAGSubDelete",  "KLTAGSubInsert",   "KLTAGOpenTag",      "KLTAGCloseTag",
                                     "KLTAGGetVersion", "KLTAGSetVersion",  "KLTAGMergeDat"};
// An entry's index here is also its index in formEntries, so reordering changes which function a
// caller gets.
const char* const kFormEntries[7] = {"KLGetFormListNum",   "KLGetFormList",       "KLFormDetailsDlg",
                                     "KLCreateFormDlg",    "KLEntryFormEditDlg",  "KLDriverFormService",
                                     "KLSetFormConfirm"};

// The module of a role, or NULL (a role the directory lacks loads nothing).
HMODULE LoadRole(HANDLE hPrinter, DWORD role) {
  CHAR path[MAX_PATH] = {};
  // The error code is set here because no LoadLibrary call has run that could set one.
  if (!KLGetModuleName(hPrinter, role, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryA(path);
}

// The printer's PRINTER_INFO_2W or DRIVER_INFO_2 in a new GlobalAlloc block, or NULL.
void* Info2(HANDLE hPrinter, bool driver, bool wide) {
  // The first call passes no buffer and only asks for the size. If it fails for another reason,
  // need stays 0 and NULL is returned.
  DWORD need = 0;
  if (driver) {
    wide ? GetPrinterDriverW(hPrinter, nullptr, 2, nullptr, 0, &need)
         : GetPrinterDriverA(hPrinter, nullptr, 2, nullptr, 0, &need);
  } else {
    GetPrinterW(hPrinter, 2, nullptr, 0, &need);
  }
  if (need == 0) return nullptr;
  BYTE* buf = static_cast<BYTE*>(GlobalAlloc(GPTR, need));
  if (!buf) return nullptr;
  // The strings of the structure lie in this same block, so callers copy what they need before the
  // single GlobalFree.
  BOOL ok = driver ? (wide ? GetPrinterDriverW(hPrinter, nullptr, 2, buf, need, &need)
                           : GetPrinterDriverA(hPrinter, nullptr, 2, buf, need, &need))
                   : GetPrinterW(hPrinter, 2, buf, need, &need);
  if (!ok) {
    GlobalFree(buf);
    return nullptr;
  }
  return buf;
}

}  // namespace

// All four fields must match before the private part can be read in the current layout. NULL
// counts as not current.
BOOL KLIsCurrentDevmode(const DEVMODEW* pdm) {
  const auto* d = reinterpret_cast<const KLDEVMODEW2*>(pdm);
  return d && d->dmSpecVersion == KLDM_SPEC_VERSION && d->dmDriverVersion == KLDM_DRIVER_VERSION &&
         d->dmSize == KLDM_PUBLIC_SIZE && d->dmDriverExtra == KLDM_PRIVATE_SIZE;
}

BOOL KLReadDeviceProperty(HANDLE hPrinter, HMODULE hResModule, WORD wModelId, KLDeviceProperty* out) {
  KLMemset(out, 0, sizeof *out);
  if (KLGetPrinterData(hPrinter, KLDP_VALUE_NAME, out) == 0) return TRUE;
  // Cleared a second time because the failed read may have left part of a value behind before the
  // model's default is loaded.
  KLMemset(out, 0, sizeof *out);
  return KLGetDefProperty(hResModule, out, wModelId);
}

// Builds in a local copy, so *out is untouched when FALSE is returned. The base is the printer's
// stored devmode, or the model's default when that cannot be read.
BOOL KLBuildDevmode(HANDLE hPrinter, HMODULE hResModule, const LogPrinter* pLogPrinter, const DEVMODEW* pdmIn,
                    const KLDeviceProperty* pProperty, FormBase* pFormBase, const PaperTable* pPaperTable,
                    PrivateDevmode* out) {
  PrivateDevmode base;
  KLMemset(&base, 0, sizeof base);
  if (!KLGetSplData(hPrinter, &base, KLSPL_DEVMODE) && !KLGetDefDevmode(hResModule, pLogPrinter->modelId, &base))
    return FALSE;
  if (pdmIn) {
    // A merge that fails for a current devmode is ignored and the base goes on. For a devmode of
    // another layout, failure ends the build.
    if (KLIsCurrentDevmode(pdmIn)) (void)KLMergeDevmode(&base, pdmIn, FALSE);
    else if (!KLMergeDevmode(&base, pdmIn, TRUE)) return FALSE;
  }
  // Validation comes last so that it also covers the values merged from the caller's devmode.
  KLValidateDevMode(hResModule, pLogPrinter, &base, pProperty, hPrinter, pFormBase, pPaperTable);
  KLMemcpy(out, &base, sizeof base);
  return TRUE;
}

// The caller frees the result with GlobalFree. *pCount is written only on success, so it must not
// be read after NULL.
KLSubstEntryW* KLGetDefaultSubstTable(HMODULE hResModule, const LogPrinter* pLogPrinter, WORD wModelCode,
                                      WORD* pCount) {
  (void)pLogPrinter;
  // Model codes 1 and 1026 share one table; every other code, 1027 or not, takes the second.
  const UINT id = wModelCode == 1 || wModelCode == 1026 ? KLRID_TTSUBST_1026 : KLRID_TTSUBST_1027;
  auto* table = static_cast<KLSubstTableW*>(KLGetResource(hResModule, id, KLRT_TTSUBST));
  if (!table) return nullptr;
  const WORD n = table->count;
  // At least one entry's room, so that an empty table is still a table.
  auto* out = static_cast<KLSubstEntryW*>(GlobalAlloc(GPTR, (n ? n : 1u) * sizeof(KLSubstEntryW)));
  if (out) {
    KLMemcpy(out, table->entries, n * static_cast<DWORD>(sizeof(KLSubstEntryW)));
    *pCount = n;
  }
  KLFreeResource(table);
  return out;
}

UiData* FillUiData(HANDLE hPrinter, const DEVMODEW* pdmIn, WORD mode) {
  // The heap does no locking, so the context and whatever is allocated from its heap must not be
  // used by two threads at once.
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
  if (!heap) return nullptr;
  // Zeroed memory is what lets FreeUiData tell the members already filled from those not reached
  // yet.
  auto* ui = static_cast<UiData*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(UiData)));
  if (!ui) {
    HeapDestroy(heap);
    return nullptr;
  }
  ui->heap = heap;
  auto fail = [ui] {
    FreeUiData(ui);
    return static_cast<UiData*>(nullptr);
  };
  ui->resModule = GetResModule(hPrinter);
  if (!ui->resModule) return fail();
  ui->logPrinter = GetLogPrinter(hPrinter, ui->resModule, ui->driverName);
  if (!ui->logPrinter) return fail();
  const LogPrinter* lp = ui->logPrinter;
  const DWORD cbLp = KLResourceSize(lp);
  ui->modelId = lp->modelId;
  ui->paperTable = static_cast<PaperTable*>(KLGetResource(ui->resModule, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  if (!ui->paperTable) return fail();
  (void)KLAddForms(ui->resModule, hPrinter, lp, ui->paperTable);
  ui->formBase = KLGetFormBase(ui->resModule, hPrinter, lp);
  if (!ui->formBase) return fail();
  ui->deviceProperty = static_cast<KLDeviceProperty*>(GlobalAlloc(GPTR, sizeof(KLDeviceProperty)));
  // The property, form base and paper table must be ready before the devmode, since KLBuildDevmode
  // validates against them.
  if (!ui->deviceProperty || !KLReadDeviceProperty(hPrinter, ui->resModule, ui->modelId, ui->deviceProperty))
    return fail();
  ui->devmode = static_cast<PrivateDevmode*>(GlobalAlloc(GPTR, sizeof(PrivateDevmode)));
  if (!ui->devmode) return fail();
  // In KLUI_DEVICE mode pdmIn is ignored and the devmode stays all zero.
  if (mode != KLUI_DEVICE && !KLBuildDevmode(hPrinter, ui->resModule, lp, pdmIn, ui->deviceProperty, ui->formBase,
                                             ui->paperTable, ui->devmode))
    return fail();

  // The substitution table: the printer's own when its count is usable, else the
  // model's default. The count must fit the 16 bits it is kept in, so that the
  // table's size cannot wrap either.
  DWORD count = 0, got = 0;
  if (KLGetPrinterDataSized(hPrinter, kNumberTTS, &count, sizeof count, &got) == 0 && got == sizeof count &&
      count != 0) {
    // A count over the limit fails the whole call; it does not fall back to the default table.
    if (count > KL_TTS_MAX_ENTRIES) return fail();
    const DWORD cbTable = count * static_cast<DWORD>(sizeof(KLSubstEntryW));
    ui->ttTable = static_cast<KLSubstEntryW*>(GlobalAlloc(GPTR, cbTable));
    if (!ui->ttTable) return fail();
    // The stored size must equal the count times the entry size exactly. This is why the
    // substitution page writes the entries before the count and restores them if the count fails.
    if (KLGetPrinterDataSized(hPrinter, kTTSTable, ui->ttTable, cbTable, &got) != 0 || got != cbTable)
      return fail();
    ui->ttCount = static_cast<WORD>(count);
  } else {
    ui->ttTable = KLGetDefaultSubstTable(ui->resModule, lp, lp->modelCode, &ui->ttCount);
    if (!ui->ttTable) return fail();
  }

  ui->hPrinter = hPrinter;
  ui->mode = mode;
  ui->motherLang = IsMotherLang(lp->langId);
  ui->uiFlags = KLUIF_FIT_CANCEL;
  // CheckPort only ever sets this to 1, so it must start at 0. A port that cannot be read
  // therefore counts as not a file.
  WORD isFile = 0;
  (void)CheckPort(hPrinter, &isFile);
  if (!isFile) ui->uiFlags |= KLUIF_NOT_FILE;
  // The mode decides how far the filling goes: KLUI_NOUI stops here, KLUI_DEVICE before the tag
  // and form modules, and other modes run to the end.
  if (mode == KLUI_NOUI) return ui;

  ui->uiResModule = GetUIResource(hPrinter);
  if (!ui->uiResModule) return fail();
  KLSpan<KLDwordEntry> memory;
  if (KLLpMemorySizes(lp, cbLp, &memory))
    for (const KLDwordEntry& m : memory)
      if (m.value > ui->maxMemory) ui->maxMemory = m.value;
  DWORD present = 0;
  if (IsExistVesper(hPrinter, nullptr, 0, &present, nullptr) && present) ui->uiFlags |= KLUIF_MONITOR;
  if (mode == KLUI_DEVICE) return ui;

  ui->tagModule = GetTagDll(hPrinter);
  if (!ui->tagModule) return fail();
  // Treats the members from pGetSubID on as an array of 11 pointers, so they must stay adjacent
  // and in the order of kTagEntries. Index 6, KLTAGOpenTag, has to land in pOpenTag.
  FARPROC* tag = reinterpret_cast<FARPROC*>(&ui->pGetSubID);
  for (int i = 0; i < 11; ++i)
    if (!(tag[i] = GetProcAddress(ui->tagModule, kTagEntries[i]))) return fail();
  LPSTR name = nullptr;
  if (!GetUserFriendlyName(hPrinter, &name)) return fail();
  WORD opened = ui->pOpenTag(&ui->tagHandle, name, static_cast<INT>(ui->motherLang));
  // Freed before the result is tested, so that both outcomes release the name.
  KLFreeResource(name);
  if (!opened) return fail();
  ui->formModule = GetFormDll(hPrinter);
  if (!ui->formModule) return fail();
  for (int i = 0; i < 7; ++i)
    if (!(ui->formEntries[i] = GetProcAddress(ui->formModule, kFormEntries[i]))) return fail();
  return ui;
}

// Accepts NULL or a context filled only in part. The printer handle is not closed here and stays
// the caller's.
void FreeUiData(UiData* ui) {
  if (!ui) return;
  // Must come before tagModule is freed, because the close function is code in that module.
  if (ui->pCloseTag && ui->tagHandle) ui->pCloseTag(ui->tagHandle);
  // The printer query's binding (kbapiModule) is released by the query itself.
  if (ui->kbapiModule) FreeLibrary(ui->kbapiModule);
  KLFreeResDLL(ui->resModule);
  if (ui->uiResModule) FreeLibrary(ui->uiResModule);
  if (ui->tagModule) FreeLibrary(ui->tagModule);
  if (ui->stampFontList) GlobalFree(ui->stampFontList);
  KLFreeImageLists(ui);
  if (ui->monitorBitmap) DeleteObject(ui->monitorBitmap);
  KLFreeResource(ui->paperTable);
  KLFreeResource(ui->logPrinter);
  KLFreeResource(ui->formBase);
  if (ui->deviceProperty) GlobalFree(ui->deviceProperty);
  if (ui->devmode) GlobalFree(ui->devmode);
  if (ui->helpPath) GlobalFree(ui->helpPath);
  if (ui->formModule) FreeLibrary(ui->formModule);
  // Both sources of the table, stored and default, use GlobalAlloc, so one call fits either.
  if (ui->ttTable) GlobalFree(ui->ttTable);
  // Must be last: ui itself is gone afterwards, along with any block still allocated from its
  // heap.
  HeapDestroy(ui->heap);  // the context itself lives in it
}

// Goes from the spooler's driver name through its ANSI form to a printer ID, which is also the
// resource ID of the model description. pName, when given, receives the driver name even if a
// later step fails.
LogPrinter* GetLogPrinter(HANDLE hPrinter, HMODULE hResModule, LPWSTR pName) {
  WCHAR driver[KL_SPLDATA_NAME_CCH] = {};
  if (!hResModule || !KLGetSplData(hPrinter, driver, KLSPL_DRIVERNAME)) return nullptr;
  if (pName) KLWStrcpy(pName, driver);
  LPSTR ansi = KLUnicodeToMultiByte(driver);
  if (!ansi) return nullptr;
  INT id = KLGetPrinterID(hResModule, ansi);
  KLFreeResource(ansi);
  return id > 0 ? static_cast<LogPrinter*>(KLGetResource(hResModule, static_cast<UINT>(id), KLRT_LOGPRINTER))
                : nullptr;
}

// Pairs with KLFreeResDLL in FreeUiData, while the modules loaded by role are released with
// FreeLibrary.
HMODULE GetResModule(HANDLE hPrinter) { return KLLoadResDLL(hPrinter); }
HMODULE GetUIResource(HANDLE hPrinter) { return LoadRole(hPrinter, KLROLE_UIRESOURCEMODULE); }
HMODULE GetTagDll(HANDLE hPrinter) { return LoadRole(hPrinter, KLROLE_TAGFILEMODULE); }
HMODULE GetFormDll(HANDLE hPrinter) { return LoadRole(hPrinter, KLROLE_FORM3MODULE); }

HMODULE GetKbapiDll() {
  CHAR path[MAX_PATH];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  // The sizeof counts the terminator, 11 in all, so a directory of up to 249 characters fits the
  // 260 of MAX_PATH. The test also catches a directory too long for the buffer, where n is the
  // size required.
  if (n == 0 || n + sizeof "\\KBAPI.DLL" > MAX_PATH) return nullptr;
  KLStrcpy(path + n, "\\KBAPI.DLL");
  return LoadLibraryA(path);
}

LPSTR GetDriverPath(HANDLE hPrinter) {
  auto* path = static_cast<LPSTR>(GlobalAlloc(GPTR, MAX_PATH));
  if (path && !KLGetModuleName(hPrinter, KLROLE_USERIFMODULE, path)) {
    GlobalFree(path);
    return nullptr;
  }
  return path;
}

// Unlike GetDriverPath, a failed look-up still returns the block, so NULL here means only that
// memory was short.
LPSTR GetKlcmsg(HANDLE hPrinter) {
  auto* path = static_cast<LPSTR>(GlobalAlloc(GPTR, MAX_PATH));
  if (path) (void)KLGetModuleName(hPrinter, KLROLE_DISPMSGMODULE, path);
  return path;
}

// Returns the driver's folder with its last backslash, so C:\a\b.dll gives C:\a\. A path without a
// backslash gives NULL. The caller owns the result.
void* GetDriverDirectory(HANDLE hPrinter, BOOL fWide) {
  auto* info = static_cast<DRIVER_INFO_2W*>(Info2(hPrinter, true, true));
  if (!info) return nullptr;
  void* out = nullptr;
  LPWSTR path = info->pDriverPath;
  LPWSTR cut = nullptr;
  for (LPWSTR c = path; c && *c; ++c)
    if (*c == u'\\') cut = c;
  if (cut) {
    // Cuts the path inside the information block, which is a private copy and is freed below.
    cut[1] = 0;
    if (fWide) {
      // KLWStrlen counts bytes, not characters, so only the 2 bytes of the terminator are added.
      DWORD cb = KLWStrlen(path) + 2;
      out = GlobalAlloc(GPTR, cb);
      if (out) KLMemcpy(out, path, cb);
    } else {
      out = KLUnicodeToMultiByte(path);
    }
  }
  GlobalFree(info);
  return out;
}

// pBuffer must hold KL_PORTNAME_BYTES bytes. A name the spooler leaves NULL, such as the server of
// a local printer, gives FALSE.
BOOL KLGetPrinterPortName(HANDLE hPrinter, LPWSTR pBuffer, DWORD kind) {
  if (!pBuffer || kind < KLSPL_DRIVERNAME || kind > KLSPL_SHARENAME) return FALSE;
  auto* info = static_cast<PRINTER_INFO_2W*>(Info2(hPrinter, false, true));
  if (!info) return FALSE;
  // The range check above leaves the share name as the only kind for the last branch.
  LPCWSTR s = kind == KLSPL_DRIVERNAME ? info->pDriverName
            : kind == KLSPL_PRINTERNAME ? info->pPrinterName
            : kind == KLSPL_PORTNAME ? info->pPortName
            : kind == KLSPL_SERVERNAME ? info->pServerName
                                       : info->pShareName;
  // The terminator must fit as well: a name of 520 bytes does not.
  BOOL ok = s && KLWStrlen(s) + sizeof(WCHAR) <= KL_PORTNAME_BYTES;
  if (ok) KLWStrcpy(pBuffer, s);
  GlobalFree(info);
  return ok;
}

// On success the caller frees *ppName with KLFreeResource, as FillUiData does.
BOOL GetUserFriendlyName(HANDLE hPrinter, LPSTR* ppName) {
  WCHAR name[KL_PORTNAME_BYTES / 2];
  if (!ppName || !KLGetPrinterPortName(hPrinter, name, KLSPL_PRINTERNAME)) return FALSE;
  *ppName = KLUnicodeToMultiByte(name);
  return *ppName != nullptr;
}

// Keeps what follows the last slash of either kind, so C:\a\b.dat gives b.dat; a path ending in a
// slash gives FALSE. pBuffer must hold MAX_PATH characters.
BOOL GetModuleDatName(HANDLE hPrinter, LPSTR pBuffer) {
  auto* info = static_cast<DRIVER_INFO_2A*>(Info2(hPrinter, true, false));
  if (!info) return FALSE;
  LPCSTR name = info->pDataFile;
  for (LPCSTR c = info->pDataFile; c && *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  BOOL ok = name && *name && KLStrlen(name) < MAX_PATH;
  if (ok) KLStrcpy(pBuffer, name);
  GlobalFree(info);
  return ok;
}

// *pFlag is set to 1 for the FILE: port and otherwise left alone, so the caller must clear it
// first. FALSE means the port name could not be read.
BOOL CheckPort(HANDLE hPrinter, WORD* pFlag) {
  WCHAR port[KL_PORTNAME_BYTES / 2];
  if (!KLGetPrinterPortName(hPrinter, port, KLSPL_PORTNAME)) return FALSE;
  if (KLWStrcmp(port, u"FILE:") == 0) *pFlag = 1;
  return TRUE;
}

// The printer is open only for the look-up. The module outlives the handle, and the caller
// releases it with FreeLibrary.
HMODULE LoadOurDll(LPCSTR pPrinterName, DWORD role) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!pPrinterName || !OpenPrinterA(const_cast<LPSTR>(pPrinterName), &h, &defaults)) return nullptr;
  HMODULE m = LoadRole(h, role);
  ClosePrinter(h);
  return m;
}
