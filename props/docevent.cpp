// Document events and the programs of the outside status monitor: DrvDocumentEvent,
// the start at a document's start (KLWCall, ReadMoniterMode), the launcher
// (KLBIDIExecute) with its program look-up through the monitor's query library
// (GetKLWName, IsExistVesper), the parameter file (KLGetTempFile) and the program
// start with an argument vector (ExecuteCmd, KLQuoteCommandLine).
#include <cstdio>

#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

constexpr char kMonitorKey[] = "SOFTWARE\\KOLVA\\PRINTER\\";
constexpr char kMonitorValue[] = "MONITER_CALL_MODE";
// The parameter texts: four lines for the monitor's own programs, the set-up file
// for its set-up program (a connection adds /NP).
constexpr char kFourLines[] = "/P \"%s\"\n/D \"%s\"\n/O \"%s\"\n/M \"%s\"\n";
constexpr char kSetupLine[] = "/I:\"%s\"\n";
constexpr char kConnectionLine[] = "/I:\"%s\"\n/NP";
constexpr DWORD kTextBytes = 4 * MAX_PATH + 64;

// Appends one argument, quoted so that the started program splits it back whole:
// 2n backslashes before a quote stand for n, 2n + 1 and a quote for n and a quote.
bool AppendQuoted(LPSTR out, DWORD cbOut, DWORD* at, LPCSTR arg) {
  auto put = [&](char c) {
    if (*at + 1 >= cbOut) return false;
    out[(*at)++] = c;
    return true;
  };
  if (!put('"')) return false;
  DWORD slashes = 0;
  for (LPCSTR c = arg; *c; ++c) {
    if (*c == '\\') {
      ++slashes;
      continue;
    }
    const DWORD n = *c == '"' ? 2 * slashes + 1 : slashes;
    for (DWORD i = 0; i < n; ++i)
      if (!put('\\')) return false;
    slashes = 0;
    if (!put(*c)) return false;
  }
  for (DWORD i = 0; i < 2 * slashes; ++i)
    if (!put('\\')) return false;
  if (!put('"')) return false;
  out[*at] = 0;
  return true;
}

// The model word: the part of the driver name after its first blank, up to the next.
void ModelWord(LPCSTR driver, LPSTR out, DWORD cbOut) {
  out[0] = 0;
  LPCSTR c = driver;
  while (*c && *c != ' ') ++c;
  if (!*c) return;
  ++c;
  DWORD n = 0;
  while (c[n] && c[n] != ' ' && n + 1 < cbOut) {
    out[n] = c[n];
    ++n;
  }
  out[n] = 0;
}

// The printer's name in ANSI: the given one, else the printer's own.
bool NameOf(HANDLE hPrinter, LPCSTR given, LPSTR out) {
  if (given) {
    if (KLStrlen(given) >= MAX_PATH) return false;
    KLStrcpy(out, given);
    return true;
  }
  LPSTR own = nullptr;
  if (!GetUserFriendlyName(hPrinter, &own)) return false;
  bool ok = KLStrlen(own) < MAX_PATH;
  if (ok) KLStrcpy(out, own);
  KLFreeResource(own);
  return ok;
}

// A string slot of the query's record: it must point into the record and end there.
LPCSTR RecordString(const BYTE* record, DWORD cb, DWORD slot) {
  ULONG_PTR p = 0;
  KLMemcpy(&p, record + slot * sizeof(ULONG_PTR), sizeof p);
  const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(record);
  const ULONG_PTR first = base + KL_MONQUERY_SLOTS * sizeof(ULONG_PTR);
  if (p < first || p >= base + cb) return nullptr;
  for (ULONG_PTR q = p; q < base + cb; ++q)
    if (*reinterpret_cast<const char*>(q) == 0) return reinterpret_cast<LPCSTR>(p);
  return nullptr;
}

// The record slot that names the program of a launch type.
DWORD SlotOf(WORD type) {
  switch (type) {
    case KLMON_MONITOR: return 1;
    case KLMON_PREFERENCES: return 2;
    case KLMON_DOCUMENT: return 3;
    case KLMON_SETUP:
    case KLMON_CONNECTION: return 4;
    default: return 0;  // the set-up file
  }
}

}  // namespace

BOOL KLQuoteCommandLine(LPCSTR pProgram, const LPCSTR* ppArgs, LPSTR pOut, DWORD cbOut) {
  if (!pProgram || !*pProgram || !pOut || cbOut == 0) return FALSE;
  // The program name is split without escapes: a quote in it cannot be expressed.
  for (LPCSTR c = pProgram; *c; ++c)
    if (*c == '"') return FALSE;
  DWORD at = 0;
  pOut[0] = 0;
  auto put = [&](char c) {
    if (at + 1 >= cbOut) return false;
    pOut[at++] = c;
    pOut[at] = 0;
    return true;
  };
  if (!put('"')) return FALSE;
  for (LPCSTR c = pProgram; *c; ++c)
    if (!put(*c)) return FALSE;
  if (!put('"')) return FALSE;
  for (const LPCSTR* a = ppArgs; a && *a; ++a)
    if (!put(' ') || !AppendQuoted(pOut, cbOut, &at, *a)) return FALSE;
  return TRUE;
}

BOOL ExecuteCmd(LPCSTR pProgram, const LPCSTR* ppArgs, WORD nShow) {
  CHAR line[4 * MAX_PATH];
  if (!KLQuoteCommandLine(pProgram, ppArgs, line, sizeof line)) return FALSE;
  STARTUPINFOA si;
  KLMemset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = nShow;
  PROCESS_INFORMATION pi;
  KLMemset(&pi, 0, sizeof pi);
  if (!CreateProcessA(pProgram, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return FALSE;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return TRUE;
}

BOOL KLGetTempFile(LPSTR pName, LPCSTR pPrefix, HANDLE* phFile) {
  CHAR folder[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH || !GetTempFileNameA(folder, pPrefix, 0, pName)) return FALSE;
  *phFile = CreateFileA(pName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (*phFile == INVALID_HANDLE_VALUE) {
    DeleteFileA(pName);
    return FALSE;
  }
  return TRUE;
}

BOOL IsExistVesper(HANDLE hPrinter, LPCSTR pPrinterName, DWORD slot, DWORD* pPresent, BYTE** ppRecord) {
  *pPresent = 0;
  if (ppRecord) *ppRecord = nullptr;
  auto* dir = static_cast<LPSTR>(GetDriverDirectory(hPrinter, FALSE));
  if (!dir) return FALSE;
  CHAR path[MAX_PATH];
  const bool fits = KLStrlen(dir) + sizeof KL_MONQUERY_LIBRARY <= MAX_PATH;
  if (fits) {
    KLStrcpy(path, dir);
    KLStrcpy(path + KLStrlen(dir), KL_MONQUERY_LIBRARY);
  }
  KLFreeResource(dir);
  CHAR name[MAX_PATH];
  if (!fits || !NameOf(hPrinter, pPrinterName, name)) return FALSE;
  HMODULE query = LoadLibraryA(path);
  auto info = query ? reinterpret_cast<PFN_KSMGetInfo>(GetProcAddress(query, KL_MONQUERY_ENTRY)) : nullptr;
  if (!info) {
    if (query) FreeLibrary(query);
    return FALSE;
  }
  DWORD need = 0;
  (void)info(name, slot, 1, nullptr, 0, &need);
  BYTE* record = need >= KL_MONQUERY_SLOTS * sizeof(ULONG_PTR) ? static_cast<BYTE*>(GlobalAlloc(GPTR, need)) : nullptr;
  if (!record) {
    FreeLibrary(query);
    return FALSE;
  }
  DWORD got = 0;
  bool present = info(name, slot, 1, record, need, &got) == 1;
  // The record's strings are the monitor's, but the pointers are checked before
  // anything follows them.
  for (DWORD s = 0; present && s < KL_MONQUERY_SLOTS; ++s) present = RecordString(record, need, s) != nullptr;
  *pPresent = present;
  if (ppRecord && present) {
    *ppRecord = record;
  } else {
    GlobalFree(record);
  }
  FreeLibrary(query);
  return TRUE;
}

BOOL GetKLWName(HANDLE hPrinter, LPCSTR pPrinterName, DWORD slot, LPSTR pOut, WORD type) {
  CHAR program[MAX_PATH];
  if (type == KLMON_UPDATE) {
    KLStrcpy(program, KL_UPDATE_PROGRAM);
  } else {
    DWORD present = 0;
    BYTE* record = nullptr;
    if (!IsExistVesper(hPrinter, pPrinterName, slot, &present, &record) || !present) return FALSE;
    LPCSTR s = RecordString(record, static_cast<DWORD>(GlobalSize(record)), SlotOf(type));
    bool ok = s && KLStrlen(s) < MAX_PATH;
    if (ok) KLStrcpy(program, s);
    GlobalFree(record);
    if (!ok) return FALSE;
  }
  if (type == KLMON_SETUP_FILE) {
    KLStrcpy(pOut, program);
    return TRUE;
  }
  // A program is a file of the driver folder: a name that leaves it is refused.
  if (!KLStaysInFolder(program)) return FALSE;
  auto* dir = static_cast<LPSTR>(GetDriverDirectory(hPrinter, FALSE));
  if (!dir) return FALSE;
  bool ok = KLStrlen(dir) + KLStrlen(program) < MAX_PATH;
  if (ok) {
    KLStrcpy(pOut, dir);
    KLStrcpy(pOut + KLStrlen(dir), program);
  }
  KLFreeResource(dir);
  return ok;
}

BOOL KLBIDIExecute(HANDLE hPrinter, LPCSTR pPrinterName, LPCSTR pDriverName, LPCSTR pOutput, WORD type) {
  if (type == 0 || type >= KLMON_SETUP_FILE) return FALSE;
  CHAR program[MAX_PATH];
  if (!GetKLWName(hPrinter, pPrinterName, 0, program, type)) return FALSE;
  if (type == KLMON_UPDATE) {
    CHAR name[MAX_PATH], arg[MAX_PATH + 2];
    if (!NameOf(hPrinter, nullptr, name)) return FALSE;
    std::snprintf(arg, sizeof arg, "/P%s", name);
    const LPCSTR args[] = {arg, "/S", nullptr};
    return ExecuteCmd(program, args, SW_SHOW);
  }
  CHAR text[kTextBytes];
  int n;
  if (type <= KLMON_DOCUMENT) {
    CHAR name[MAX_PATH], model[64];
    if (!pDriverName || !NameOf(hPrinter, pPrinterName, name)) return FALSE;
    ModelWord(pDriverName, model, sizeof model);
    n = std::snprintf(text, sizeof text, kFourLines, name, pDriverName, pOutput ? pOutput : "", model);
  } else {
    CHAR setup[MAX_PATH];
    if (!GetKLWName(hPrinter, pPrinterName, 0, setup, KLMON_SETUP_FILE)) return FALSE;
    n = std::snprintf(text, sizeof text, type == KLMON_SETUP ? kSetupLine : kConnectionLine, setup);
  }
  if (n < 0 || n >= static_cast<int>(sizeof text)) return FALSE;
  CHAR file[MAX_PATH];
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!KLGetTempFile(file, "KLA", &h)) return FALSE;
  DWORD put = 0;
  const DWORD cb = static_cast<DWORD>(n) + 1;  // the text and its terminating zero
  BOOL written = WriteFile(h, text, cb, &put, nullptr) && put == cb;
  written = CloseHandle(h) && written;
  BOOL started = FALSE;
  if (written) {
    CHAR arg[MAX_PATH + 4];
    if (type <= KLMON_DOCUMENT) {
      const LPCSTR args[] = {"/F", file, nullptr};
      started = ExecuteCmd(program, args, SW_SHOW);
    } else {
      std::snprintf(arg, sizeof arg, "/F:%s", file);
      const LPCSTR args[] = {arg, nullptr};
      started = ExecuteCmd(program, args, SW_SHOW);
    }
  }
  // The file is the started program's; only one that found no program goes.
  if (!started) DeleteFileA(file);
  return started;
}

void KLModelRegistryKey(const LogPrinter* pLogPrinter, LPSTR pKey) {
  KLStrcpy(pKey, kMonitorKey);
  const DWORD at = KLStrlen(kMonitorKey);
  DWORD n = 0;
  while (n + 1 < sizeof pLogPrinter->modelName && pLogPrinter->modelName[n]) {
    pKey[at + n] = pLogPrinter->modelName[n];
    ++n;
  }
  pKey[at + n] = 0;
}

DWORD ReadMoniterMode(const LogPrinter* pLogPrinter) {
  CHAR key[KL_MODEL_KEY_BYTES];
  KLModelRegistryKey(pLogPrinter, key);
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return 1;
  DWORD value = 1, cb = sizeof value, type = 0;
  LSTATUS r = RegQueryValueExA(h, kMonitorValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &cb);
  RegCloseKey(h);
  if (r != ERROR_SUCCESS || cb == 0) return 1;
  return value;
}

BOOL KLWCall(HANDLE hPrinter, LPCWSTR pOutput) {
  HMODULE res = GetResModule(hPrinter);
  LogPrinter* lp = GetLogPrinter(hPrinter, res, nullptr);
  const DWORD mode = lp ? ReadMoniterMode(lp) : 1;
  KLFreeResource(lp);
  KLFreeResDLL(res);
  if (!lp) return FALSE;
  if (mode == 0) return TRUE;
  WCHAR printer[KL_PORTNAME_BYTES / 2], driver[KL_PORTNAME_BYTES / 2], output[KL_PORTNAME_BYTES / 2];
  if (!KLGetPrinterPortName(hPrinter, printer, KLSPL_PRINTERNAME) ||
      !KLGetPrinterPortName(hPrinter, driver, KLSPL_DRIVERNAME))
    return FALSE;
  const DWORD len = pOutput ? KLWStrlen(pOutput) / 2 : 0;
  if (pOutput && (len == 0 || pOutput[len - 1] != u':' || KLWStrcmp(pOutput, u"FILE:") == 0)) {
    KLWStrcpy(output, u"FILE:");
  } else if (!KLGetPrinterPortName(hPrinter, output, KLSPL_PORTNAME)) {
    return FALSE;
  }
  LPSTR a = KLUnicodeToMultiByte(printer);
  LPSTR b = KLUnicodeToMultiByte(driver);
  LPSTR c = KLUnicodeToMultiByte(output);
  if (a && b && c) (void)KLBIDIExecute(hPrinter, a, b, c, KLMON_DOCUMENT);
  KLFreeResource(a);
  KLFreeResource(b);
  KLFreeResource(c);
  return TRUE;
}

extern "C" int DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                PVOID pvOut) {
  (void)hdc;
  (void)cbOut;
  (void)pvOut;
  if (iEsc == DOCUMENTEVENT_STARTDOC) {
    const DOCINFOW* info = nullptr;
    if (pvIn && cbIn >= sizeof info) KLMemcpy(&info, pvIn, sizeof info);
    // Printing never depends on the status monitor: its result is not reported.
    (void)KLWCall(hPrinter, info ? info->lpszOutput : nullptr);
  }
  return DOCUMENTEVENT_SUCCESS;
}
