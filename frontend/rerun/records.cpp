// The replay program's records and pages: InitMode (a StartDocRecord or
// ResetPDEVRecord file), TermMode, form registration, the page step, and the job
// lent to the steps both front ends share (ReplayFront).
#include <cstring>

#include "formjob.h"
#include "kl/bytes.h"
#include "kl/frmpinfo.h"
#include "klres.h"
#include "klstr.h"
#include "rerun.h"

namespace klrr {

namespace {

constexpr DWORD kPageCopyBuffer = 4096;

bool CopyModes(const ReplayJob* job) { return (job->dwFlags & (KLFJ_COPIES | KLFJ_REVERSE)) != 0; }

// The printer's data file, from the spooler: the module directory that chooses the
// libraries this program loads is the printer's, never the page files'.
bool PrinterDataFile(ReplayApp* app) {
  if (app->szDataFile[0]) return true;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(app->pHeader->szPrinter, &printer, nullptr)) return false;
  DWORD needed = 0;
  GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
  auto* info = needed >= sizeof(DRIVER_INFO_2A) ? static_cast<BYTE*>(GlobalAlloc(GPTR, needed)) : nullptr;
  if (info && GetPrinterDriverA(printer, nullptr, 2, info, needed, &needed)) {
    LPCSTR file = reinterpret_cast<DRIVER_INFO_2A*>(info)->pDataFile;
    if (file && KLStrlen(file) < KLJS_DATAFILE_CCH) KLStrcpy(app->szDataFile, file);
  }
  if (info) GlobalFree(info);
  ClosePrinter(printer);
  return app->szDataFile[0] != 0;
}

// Opens the DevmodeFile in the temporary folder when copy modes first need it.
BOOL OpenDevmodeFile(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  if (job->hDevmodeFile) return TRUE;
  CHAR dir[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, dir);
  if (n == 0 || n >= MAX_PATH || !GetTempFileNameA(dir, "KLS", 0, job->szDevmodeFile)) {
    job->szDevmodeFile[0] = 0;
    Fail(app, KLFJ_MSG_FILE);
    return FALSE;
  }
  HANDLE h = CreateFileA(job->szDevmodeFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(job->szDevmodeFile);
    job->szDevmodeFile[0] = 0;
    Fail(app, KLFJ_MSG_FILE);
    return FALSE;
  }
  job->hDevmodeFile = h;
  return TRUE;
}

// Opens a form registration: the form-overlay module names the file (in the header's
// port field) and the offset in it at which the job's output goes. 1, or 0 with the
// error flag set.
BOOL FormRegistration(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  // The output opened so far goes; a file of it was this job's own.
  if (app->pChannel || app->hOutput) {
    const bool file = (app->dwFlags & KLRR_APP_FILE) != 0;
    EndOutPut(app);
    if (file) DeleteFileA(app->pHeader->szPort);
    app->dwFlags &= ~KLRR_APP_FILE;
  }
  ReplayFront front(app);
  HMODULE form = klfj::LoadRole(front, KLSROLE_FORM3MODULE);
  if (!form) {
    app->dwFlags |= KLRR_APP_ERROR;
    return FALSE;
  }
  FrmPInfo info;
  DWORD message = 0;
  DWORD opened = 0;
  bool called = false;
  if (formjob::SetFrmPInfo(job->Settings, &info, &message)) {
    auto open = reinterpret_cast<KLFormRegisterProc>(
        reinterpret_cast<void*>(GetProcAddress(form, MAKEINTRESOURCEA(KLFORM_ORD_REGISTER))));
    if (open) {
      app->dwFormNumber = static_cast<DWORD>(job->Settings.Private.lOverlayFormId);
      CHAR* port = app->pHeader->szPort;
      opened = open(&info, app->pHeader->szDocument, app->dwFormNumber, port);
      port[KLJH_FIELD_CCH - 1] = 0;  // the module's path is used only as far as the field holds it
      called = true;
      message = opened ? 0 : KLFJ_MSG_FORM;
    } else {
      message = KLFJ_MSG_MODULE;
    }
  } else if (!message) {
    message = KLFJ_MSG_MODULE;
  }
  FreeLibrary(form);
  // From here a failure is a registration to cancel (the form-job flag).
  if (called) job->dwFlags |= KLFJ_FORM_JOB;
  if (!opened) {
    Fail(app, static_cast<WORD>(message));
    return FALSE;
  }
  return StartOutPut(app, true);
}

}  // namespace

ReplayFront::ReplayFront(ReplayApp* app)
    : klfj::FrontJob({&app->pJob->dwFlags, &app->pJob->dwPages, &app->pJob->dwCopies, &app->pJob->dwDevmodeRecords,
                      &app->pJob->dwBoundRecord, &app->pJob->dwGroupSize, &app->pJob->Part, &app->pChannel,
                      &app->pJob->Settings, &app->pJob->pExtra, &app->pJob->dwExtraSize, app->pJob->szPageFile,
                      &app->pJob->hKept, &app->pJob->hDevmodeFile, app->szDataFile, true}),
      app_(app) {}

BOOL ReplayFront::SetPartKind(const JobSettings& s) {
  ReplayJob* job = app_->pJob;
  const bool journal = s.Private.wPrintMode == 2 || s.Private.wPrintMode == 3;
  job->dwMode = (job->dwMode & ~KLRR_MODE_JOURNAL) | (journal ? KLRR_MODE_JOURNAL : 0);
  if (!klfj::BindPartModule(*this, journal)) return FALSE;
  job->dwMode |= KLRR_MODE_BOUND;
  return TRUE;
}

bool ReplayFront::OpenPage(DWORD p, DWORD* record) {
  ReplayJob* job = app_->pJob;
  // Page p is the p-th entry not marked as a record, among those with a slot.
  DWORD pos = 0, page = 0;
  for (DWORD entry = 0; entry < job->dwEntries && entry < KLRR_RECORD_SLOTS; ++entry) {
    DWORD n = 0;
    bool unwritten = false;
    if (!EntryAt(app_, pos, &n, &unwritten)) return false;
    const CHAR* e = reinterpret_cast<const CHAR*>(app_->pPageList + pos);
    pos += n + 1;
    if (e[0] == KL_PAGELIST_TAKEN || page++ != p) continue;
    CHAR path[MAX_PATH];
    if (!EntryPath(job, e, n, path)) return false;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    job->hKept = h;
    KLStrcpy(job->szPageFile, path);
    *record = job->adwRecord[entry];
    return true;
  }
  return false;
}

BOOL InitMode(ReplayApp* app, HANDLE file) {
  ReplayJob* job = app->pJob;
  if (job->dwMode & KLRR_MODE_BOUND) return TRUE;  // a second start record is ignored
  ReplayFront front(app);
  // The record fills its file: the head, then exactly the extra bytes it announces.
  BYTE head[KLJR_STARTDOC_SIZE];
  DWORD got = 0, high = 0;
  const DWORD size = GetFileSize(file, &high);
  if (!ReadFile(file, head, sizeof head, &got, nullptr) || got != sizeof head || high != 0 ||
      KLReadU32(head + 2) != size - sizeof head) {
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  const DWORD extraSize = KLReadU32(head + 2);
  BYTE* extra = nullptr;
  if (extraSize) {
    extra = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, extraSize));
    if (!extra) {
      Fail(app, KLFJ_MSG_MEMORY);
      return FALSE;
    }
    if (!ReadFile(file, extra, extraSize, &got, nullptr) || got != extraSize) {
      GlobalFree(extra);
      Fail(app, KLFJ_MSG_MODULE);
      return FALSE;
    }
  }
  std::memcpy(&job->Settings, head + 6, KLJS_SIZE);
  JobSettings& s = job->Settings;
  if (!PrinterDataFile(app)) {
    if (extra) GlobalFree(extra);
    Fail(app, KLFJ_MSG_MODULE);
    return FALSE;
  }
  std::memcpy(s.szDataFile, app->szDataFile, sizeof s.szDataFile);
  klfj::DecideModes(front, &s);
  BOOL ok = s.Private.wFormMode == 2 && !(job->dwFlags & KLFJ_FORM_JOB) ? FormRegistration(app) : StartOutPut(app, false);
  if (ok && (job->dwFlags & KLFJ_FORM_JOB)) {
    // A form is one copy of its first page, in page order.
    job->dwFlags &= ~(KLFJ_COPIES | KLFJ_REVERSE);
    s.dmCopies = 1;
  }
  const WORD stamps = KLJS_LAYOUT_STAMP | KLJS_LAYOUT_STAMP2;
  if ((s.Private.wLayout & stamps) == stamps && (job->dwFlags & KLFJ_PAGE_ENDED)) s.Private.wLayout &= ~stamps;
  ok = ok && front.SetPartKind(s);
  const bool journal = front.Journal();
  ok = ok && klfj::KeepExtra(front, journal ? extra : nullptr, journal ? extraSize : 0);
  if (extra) GlobalFree(extra);
  if (ok && !(job->dwFlags & KLFJ_REVERSE) && !klfj::StartConsumer(front)) {
    // The consumer has shown its own message; the job stops here.
    app->dwFlags |= KLRR_APP_ERROR;
    ok = FALSE;
  }
  if (ok && CopyModes(job)) ok = OpenDevmodeFile(app) && klfj::AppendDevmodeRecord(front);
  if (!ok) app->dwFlags |= KLRR_APP_ERROR;
  return ok;
}

BOOL TermMode(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  if (!(job->dwMode & KLRR_MODE_BOUND)) return TRUE;
  ReplayFront front(app);
  DWORD r = 1;
  if (!(job->dwFlags & KLFJ_REVERSE)) r = klfj::EndPart(front, false);
  klfj::UnbindPart(&job->Part);
  klfj::FreeExtra(front);
  job->dwMode = 0;
  return r ? TRUE : FALSE;
}

BOOL PageStep(ReplayApp* app, HANDLE file, LPCSTR path, DWORD entry) {
  ReplayJob* job = app->pJob;
  const bool copies = CopyModes(job);
  ++job->dwPages;
  if (copies) {
    job->adwRecord[entry] = job->dwDevmodeRecords;
    if (job->dwFlags & KLFJ_REVERSE) {
      CloseHandle(file);  // kept for the passes
      return TRUE;
    }
  }
  if (!(job->dwMode & KLRR_MODE_BOUND)) {
    CloseHandle(file);  // no part to take it: left to the final sweep
    return TRUE;
  }
  if ((job->dwFlags & (KLFJ_FORM_JOB | KLFJ_FORM_DONE)) == (KLFJ_FORM_JOB | KLFJ_FORM_DONE)) {
    CloseHandle(file);
    DeleteFileA(path);
    return TRUE;
  }
  klfj::PartModules& part = job->Part;
  BOOL r;
  if (job->dwMode & KLRR_MODE_JOURNAL) {
    CloseHandle(file);
    r = part.pfnJCSendPage && part.pfnJCSendPage(part.pJobContext, path, copies ? 0 : 1, 0) ? TRUE : FALSE;
  } else {
    r = part.pfnRawStartPage && part.pfnRawStartPage(part.pRawContext, 0) ? TRUE : FALSE;
    if (r) {
      BYTE buffer[kPageCopyBuffer];
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
          Fail(app, KLFJ_MSG_MODULE);
          r = FALSE;
          break;
        }
        if (got == 0) break;
        if (!app->pChannel || !app->pChannel->WriteBYTE(app->pChannel, buffer, got)) {
          Fail(app, KLFJ_MSG_MODULE);
          r = FALSE;
          break;
        }
      }
      if (!part.pfnRawEndPage(part.pRawContext, 0)) r = FALSE;
    }
    CloseHandle(file);
    if (!copies) DeleteFileA(path);
  }
  if (copies) job->dwBoundRecord = job->dwDevmodeRecords;
  if (job->dwFlags & KLFJ_FORM_JOB) job->dwFlags |= KLFJ_FORM_DONE;
  job->dwFlags |= KLFJ_PAGE_ENDED;
  return r;
}

}  // namespace klrr
