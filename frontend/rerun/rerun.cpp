// The replay program's run (InitInstance of the program): the JobHeaderFile, the
// PageList and its hand-over, the entry loop, the output (StartOutPut, EndOutPut),
// EndDocProc, DispMessage. Every wait for the 16-bit side is bounded.
#include <cstdio>
#include <cstring>

#include "formjob.h"
#include "klres.h"
#include "klstr.h"
#include "rerun.h"

namespace klrr {

namespace {

constexpr DWORD kOutputModuleRole = KLSROLE_OUTPUTMODULE95;
constexpr DWORD kDeleteAttempts = 16;
constexpr DWORD kDeletePauseMs = 256;

// Waits until the 16-bit side has taken offset 0 of the PageList over (the job id is
// no longer there): false when it has not within the limit.
bool WaitForTakeOver(ReplayApp* app) {
  const CHAR* id = app->pHeader->szJobId;
  const DWORD n = KLStrlen(id) + 1;
  const DWORD start = GetTickCount();
  for (;;) {
    if (std::memcmp(app->pPageList, id, n) != 0) {
      app->dwFlags |= KLRR_APP_TAKEN_OVER;
      return true;
    }
    if (GetTickCount() - start >= KLRR_IDLE_LIMIT_MS) return false;
    Sleep(KLRR_POLL_MS);
  }
}

// Takes the entries until "END", an error, or the 16-bit side stays idle too long.
void TakeEntries(ReplayApp* app) {
  DWORD idleSince = GetTickCount();
  while (!(app->dwFlags & KLRR_APP_ERROR)) {
    int r = GetNextPageFile(app);
    if (r == 0) return;
    if (r > 0) {
      idleSince = GetTickCount();
      Sleep(0);
      continue;
    }
    if (GetTickCount() - idleSince >= KLRR_IDLE_LIMIT_MS) {
      Fail(app, KLFJ_MSG_MODULE);
      return;
    }
    Sleep(KLRR_POLL_MS);
  }
}

void DeleteHeader(ReplayApp* app) {
  CloseHeader(app);
  for (DWORD i = 0; i < kDeleteAttempts; ++i) {
    if (DeleteFileA(app->szHeaderPath) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
    Sleep(kDeletePauseMs);
  }
}

void ClosePageList(ReplayApp* app) {
  if (app->pPageList) UnmapViewOfFile(app->pPageList);
  if (app->hPageList) CloseHandle(app->hPageList);
  app->pPageList = nullptr;
  app->hPageList = nullptr;
}

void CloseDevmodeFile(ReplayJob* job) {
  klfj::CloseField(&job->hDevmodeFile);
  if (job->szDevmodeFile[0]) DeleteFileA(job->szDevmodeFile);
  job->szDevmodeFile[0] = 0;
}

// Opens the output file named by the port text (form: the registration file, at
// the offset it stores): 1, or 0 with the error flag set.
BOOL OpenOutputFile(ReplayApp* app, bool form, OutputTarget* target) {
  app->dwFlags |= KLRR_APP_FILE;
  HANDLE h = CreateFileA(app->pHeader->szPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         form ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(app, KLFJ_MSG_FILE);
    return FALSE;
  }
  app->hOutput = h;
  if (form) {
    DWORD offset = 0, got = 0;
    if (!ReadFile(h, &offset, 4, &got, nullptr) || got != 4) {
      Fail(app, KLFJ_MSG_MODULE);
      return FALSE;
    }
    // A seek that does not land on the stored offset would write over the file's
    // own header.
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN);
    if ((low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) || low != offset || high != 0) {
      Fail(app, KLFJ_MSG_MODULE);
      return FALSE;
    }
  }
  *target = OutputTarget{KLOUT_TARGET_FILE, 0, 0, h};
  return TRUE;
}

// Opens the printer and starts its RAW document: 1, or 0 (506, error flag).
BOOL OpenOutputPrinter(ReplayApp* app, OutputTarget* target) {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(app->pHeader->szPrinter, &printer, nullptr)) {
    Fail(app, KLFJ_MSG_PRINTER);
    return FALSE;
  }
  app->hOutput = printer;
  CHAR raw[] = "RAW";
  DOC_INFO_2A info = {app->pHeader->szDocument, app->pHeader->szPort, raw, app->dwDocInfoMode, 0};
  if (!StartDocPrinterA(printer, 2, reinterpret_cast<LPBYTE>(&info))) {
    ClosePrinter(printer);
    app->hOutput = nullptr;
    Fail(app, KLFJ_MSG_PRINTER);
    return FALSE;
  }
  *target = OutputTarget{KLOUT_TARGET_PRINTER, 0, 0, printer};
  return TRUE;
}

}  // namespace

void DispMessage(ReplayApp* app, WORD number) {
  // One message per job: later failures of the same job stay quiet.
  if (app->dwFlags & KLRR_APP_MESSAGE_SHOWN) return;
  app->dwFlags |= KLRR_APP_MESSAGE_SHOWN;
  CHAR program[MAX_PATH];
  CHAR command[2 * MAX_PATH + 64];
  int n = -1;
  if (app->szDataFile[0] && KLGetModuleName(0, KLSROLE_DISPMSGMODULE, program, app->szDataFile)) {
    LPCSTR file = app->szDataFile;
    for (LPCSTR c = app->szDataFile; *c; ++c)
      if (*c == '\\') file = c + 1;
    n = std::snprintf(command, sizeof command, "%s CORVINA KOLVA/PrinterDriver %u 0 %s", program,
                      static_cast<unsigned>(number), file);
  }
  if (n <= 0 || n >= static_cast<int>(sizeof command)) {
    MessageBoxA(nullptr, "Fatal error", "KOLVA/PrinterDriver", MB_OK);
    return;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(program, command, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void Fail(ReplayApp* app, WORD number) {
  app->dwFlags |= KLRR_APP_ERROR;
  DispMessage(app, number);
}

BOOL OpenHeader(ReplayApp* app, LPCSTR path) {
  ReplayJob* job = app->pJob;
  if (!path || KLStrlen(path) >= MAX_PATH) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  KLStrcpy(app->szHeaderPath, path);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  app->hHeaderFile = h;
  // The header is 1044 bytes exactly, its strings terminated, its job id a token.
  DWORD high = 0;
  if (GetFileSize(h, &high) != sizeof(JobHeaderFile) || high != 0) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  app->hHeaderMapping = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (app->hHeaderMapping)
    app->pHeader = static_cast<JobHeaderFile*>(MapViewOfFile(app->hHeaderMapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!app->pHeader) {
    Fail(app, KLFJ_MSG_MEMORY);
    return FALSE;
  }
  const CHAR* slash = std::strrchr(path, '\\');
  if (!KLJhValid(*app->pHeader) || !slash) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  const DWORD dir = static_cast<DWORD>(slash + 1 - path);
  std::memcpy(job->szDir, path, dir);
  job->szDir[dir] = 0;
  app->dwDocInfoMode = (app->pHeader->dwFlags & KLJH_FLAG_DOCINFO_MODE) ? 2 : 0;
  return TRUE;
}

void CloseHeader(ReplayApp* app) {
  if (app->pHeader) UnmapViewOfFile(app->pHeader);
  if (app->hHeaderMapping) CloseHandle(app->hHeaderMapping);
  if (app->hHeaderFile) CloseHandle(app->hHeaderFile);
  app->pHeader = nullptr;
  app->hHeaderMapping = nullptr;
  app->hHeaderFile = nullptr;
}

BOOL CreatePageList(ReplayApp* app) {
  CHAR name[sizeof KL_PAGELIST_PREFIX + KLJH_FIELD_CCH];
  std::snprintf(name, sizeof name, "%s %s", KL_PAGELIST_PREFIX, app->pHeader->szJobId);
  app->hPageList = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KL_PAGELIST_SIZE, name);
  // A PageList of that name that exists already belongs to another run of the job:
  // writing the job id into it would mix the two.
  if (app->hPageList && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(app->hPageList);
    app->hPageList = nullptr;
  }
  if (app->hPageList) app->pPageList = static_cast<BYTE*>(MapViewOfFile(app->hPageList, FILE_MAP_WRITE, 0, 0, 0));
  if (!app->pPageList) {
    ClosePageList(app);
    Fail(app, KLFJ_MSG_MEMORY);
    return FALSE;
  }
  // A new mapping is zero-filled: filling it again could wipe an entry the 16-bit side
  // has written since it opened it. The job id tells it the program is ready.
  std::memcpy(app->pPageList, app->pHeader->szJobId, KLStrlen(app->pHeader->szJobId) + 1);
  return TRUE;
}

BOOL StartOutPut(ReplayApp* app, bool form) {
  if (app->pChannel) return TRUE;
  OutputTarget target = {};
  const CHAR* port = app->pHeader->szPort;
  BOOL opened = form || (port[0] && port[1] == ':') ? OpenOutputFile(app, form, &target)
                                                    : OpenOutputPrinter(app, &target);
  if (!opened) return FALSE;
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(0, kOutputModuleRole, path, app->szDataFile) ||
      !(app->hOutputModule = LoadLibraryA(path))) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  auto start = reinterpret_cast<KLOUTStartPrinterProc>(
      reinterpret_cast<void*>(GetProcAddress(app->hOutputModule, MAKEINTRESOURCEA(KLOUT_ORD_START_PRINTER))));
  if (!start || start(&target, &app->pChannel) < 0) {
    app->pChannel = nullptr;
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  return TRUE;
}

void EndOutPut(ReplayApp* app) {
  if (app->pChannel) app->pChannel->EndPrinter(app->pChannel);
  app->pChannel = nullptr;
  if (app->hOutputModule) FreeLibrary(app->hOutputModule);
  app->hOutputModule = nullptr;
  if (!app->hOutput) return;
  if (app->dwFlags & KLRR_APP_FILE) {
    CloseHandle(app->hOutput);
  } else {
    for (DWORD i = 0; i < kDeleteAttempts && !EndDocPrinter(app->hOutput); ++i) Sleep(kDeletePauseMs);
    ClosePrinter(app->hOutput);
  }
  app->hOutput = nullptr;
}

BOOL EndDocProc(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  if (app->dwFlags & KLRR_APP_ERROR) {
    // A failed job is abandoned: its part aborted, its files deleted.
    if (job->dwMode & KLRR_MODE_BOUND) {
      ReplayFront front(app);
      klfj::EndPart(front, true);
      klfj::UnbindPart(&job->Part);
      klfj::FreeExtra(front);
      job->dwMode = 0;
    }
    klfj::CloseField(&job->hKept);
    CloseDevmodeFile(job);
    return FALSE;
  }
  if (job->dwFlags & (KLFJ_COPIES | KLFJ_REVERSE)) {
    ReplayFront front(app);
    klfj::CopyPasses(front);
  }
  CloseDevmodeFile(job);
  job->dwFlags &= ~KLFJ_REVERSE;
  return TermMode(app);
}

int Run(LPCSTR headerPath) {
  ReplayApp app = {};
  app.pJob = static_cast<ReplayJob*>(GlobalAlloc(GPTR, sizeof(ReplayJob)));
  if (!app.pJob) {
    MessageBoxA(nullptr, "Fatal error", "KOLVA/PrinterDriver", MB_OK);
    return 1;
  }
  ReplayJob* job = app.pJob;
  if (!OpenHeader(&app, headerPath)) {
    CloseHeader(&app);
    GlobalFree(job);
    return 1;
  }
  if (!CreatePageList(&app)) {
    CloseHeader(&app);
    GlobalFree(job);
    return 1;
  }
  if (WaitForTakeOver(&app)) TakeEntries(&app);
  else Fail(&app, KLFJ_MSG_MODULE);
  BOOL ended = EndDocProc(&app);
  EndOutPut(&app);
  // A form registration that failed is cancelled.
  if ((job->dwFlags & KLFJ_FORM_JOB) && (app.dwFlags & KLRR_APP_MESSAGE_SHOWN)) {
    JobSettings s = job->Settings;
    KLStrcpy(s.szDataFile, app.szDataFile);
    formjob::FormErrorHandler(s, app.dwFormNumber, app.pHeader->szPort);
  }
  DeleteHeader(&app);
  Sweep(&app);
  ClosePageList(&app);
  GlobalFree(job);
  return ended && !(app.dwFlags & KLRR_APP_ERROR) ? 0 : 1;
}

}  // namespace klrr
