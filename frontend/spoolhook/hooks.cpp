// The spooler's driver hooks and the steps of one job part: DrvSplStartDoc,
// DrvSplWritePrinter, DrvSplStartPage, DrvSplEndPage, DrvSplEndDoc, DrvSplAbort,
// DrvSplClose (as KlSpl* functions the export table wraps), InitMode, TermMode,
// StartPart, EndPart, OutPut, CreateTempFile, EndPageProc, DispMessage.
#include "spoolhooks.h"

#include <cstdio>
#include <cstring>

#include "formjob.h"
#include "kl/bytes.h"
#include "kl/error.h"
#include "kl/frmpinfo.h"
#include "klres.h"
#include "klstr.h"
#include "spooljob.h"

namespace klsh {
namespace {

// Copies a wide string into an ANSI buffer of cch bytes (CP_ACP), cut to fit.
void ToAnsi(LPCWSTR w, LPSTR out, int cch) {
  out[0] = 0;
  if (!w) return;
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, out, cch, nullptr, nullptr);
  if (n <= 0) out[0] = 0;
  out[cch - 1] = 0;
}

// A level-2 block of GetPrinterW or GetPrinterDriverA: size query, then the call.
// The caller frees the block.
BYTE* QueryLevel2(SpoolJob* job, bool driver) {
  DWORD needed = 0;
  BOOL ok = driver ? GetPrinterDriverA(job->hOutput, nullptr, 2, nullptr, 0, &needed)
                   : GetPrinterW(job->hOutput, 2, nullptr, 0, &needed);
  if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  auto* info = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  if (!info) return nullptr;
  ok = driver ? GetPrinterDriverA(job->hOutput, nullptr, 2, info, needed, &needed)
              : GetPrinterW(job->hOutput, 2, info, needed, &needed);
  if (!ok) {
    GlobalFree(info);
    return nullptr;
  }
  return info;
}

void FreeModule(HMODULE* m) {
  if (*m) FreeLibrary(*m);
  *m = nullptr;
}

// Loads the module of a role from the printer's data file: the module, or NULL with
// 505 shown.
HMODULE LoadRole(SpoolJob* job, DWORD role) {
  SpoolFront front(job);
  return klfj::LoadRole(front, role);
}

template <class T>
bool Bind(HMODULE m, int ordinal, T* out) {
  *out = reinterpret_cast<T>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)));
  return *out != nullptr;
}

}  // namespace

SpoolJob* Checked(void* p) {
  auto* job = static_cast<SpoolJob*>(p);
  return job && job->dwMagic == KLSJ_MAGIC ? job : nullptr;
}

void DispMessage(SpoolJob* job, WORD number) {
  // Every failure the hooks report passes the modules' one error path.
  KL_FAIL(number == KLSJ_MSG_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
          : number == KLSJ_MSG_FILE ? ERROR_WRITE_FAULT
                                    : ERROR_INVALID_FUNCTION);
  // One message per job: later failures of the same job stay quiet.
  if (job->dwFlags & KLSJ_MESSAGE_SHOWN) return;
  job->dwFlags |= KLSJ_MESSAGE_SHOWN;
  CHAR program[MAX_PATH];
  if (!KLGetModuleName(0, KLSROLE_DISPMSGMODULE, program, job->szDataFile)) return;
  LPCSTR file = job->szDataFile;
  for (LPCSTR c = job->szDataFile; *c; ++c)
    if (*c == '\\') file = c + 1;
  CHAR command[MAX_PATH];
  int n = std::snprintf(command, sizeof command, "%s CORVINA KOLVA/PrinterDriver %u 0 %s", program,
                        static_cast<unsigned>(number), file);
  if (n <= 0 || n >= static_cast<int>(sizeof command)) return;  // a longer line is not started
  WinExec(command, SW_SHOWNORMAL);
}

BOOL CreateTempFile(SpoolJob* job, HANDLE* handle, LPSTR name) {
  CHAR dir[MAX_PATH] = {};
  bool haveDir = false;
  CHAR keyName[MAX_PATH + 32];
  std::snprintf(keyName, sizeof keyName, "SOFTWARE\\KOLVA\\PRINTER\\%s", job->szDriverName);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, cb = MAX_PATH - 1;
    if (RegQueryValueExA(key, "TempFilePath", nullptr, &type, reinterpret_cast<BYTE*>(dir), &cb) == ERROR_SUCCESS &&
        type == REG_SZ && dir[0]) {
      dir[MAX_PATH - 1] = 0;
      CHAR probe[MAX_PATH];
      if (GetTempFileNameA(dir, "KLR", 0, probe)) {
        DeleteFileA(probe);
        haveDir = true;
      }
    }
    RegCloseKey(key);
  }
  if (!haveDir) {
    DWORD n = GetTempPathA(MAX_PATH, dir);
    if (n == 0 || n >= MAX_PATH) {
      UINT w = GetWindowsDirectoryA(dir, MAX_PATH);
      if (w == 0 || w >= MAX_PATH) {
        DispMessage(job, KLSJ_MSG_FILE);
        return FALSE;
      }
    }
  }
  if (!GetTempFileNameA(dir, "KLR", 0, name)) {
    name[0] = 0;
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);  // the name's file was made by GetTempFileNameA
    name[0] = 0;
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  *handle = h;
  return TRUE;
}

BOOL SetPartKind(SpoolJob* job, const JobSettings& s) {
  job->dwFlags &= ~(KLSJ_RAW_PART | KLSJ_JOURNAL_PART);
  bool journal = s.Private.wPrintMode != 0;
  job->dwFlags |= journal ? KLSJ_JOURNAL_PART : KLSJ_RAW_PART;
  SpoolFront front(job);
  if (!klfj::BindPartModule(front, journal)) return FALSE;
  job->dwPartBound = 1;
  return TRUE;
}

// The spooler's JOB_INFO_1 of the job (size query, then the call), a block the
// caller frees; NULL when it cannot be had.
static JOB_INFO_1W* JobInfo(SpoolJob* job) {
  DWORD needed = 0;
  if (!GetJobW(job->hOutput, job->dwJobId, 1, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return nullptr;
  if (needed < sizeof(JOB_INFO_1W)) return nullptr;
  auto* info = static_cast<JOB_INFO_1W*>(GlobalAlloc(GPTR, needed));
  if (info && !GetJobW(job->hOutput, job->dwJobId, 1, reinterpret_cast<BYTE*>(info), needed, &needed)) {
    GlobalFree(info);
    return nullptr;
  }
  return info;
}

// Puts the spooler's job in its error state: an end that failed leaves the job's last
// output incomplete, and DrvSplEndDoc returns nothing to say so.
static void MarkJobFailed(SpoolJob* job) {
  JOB_INFO_1W* info = JobInfo(job);
  JOB_INFO_1W none{};
  JOB_INFO_1W* set = info ? info : &none;
  set->Status |= JOB_STATUS_ERROR;
  (void)SetJobW(job->hOutput, job->dwJobId, 1, reinterpret_cast<BYTE*>(set), 0);
  if (info) GlobalFree(info);
}

// The spooler's document name of the job in ANSI; empty without one. A failed
// conversion leaves one character that tells why (1 buffer, 2 flags, 3 parameter).
static void DocumentName(SpoolJob* job, CHAR (&name)[MAX_PATH]) {
  name[0] = 0;
  JOB_INFO_1W* info = JobInfo(job);
  if (!info) return;
  LPCWSTR doc = info->pDocument;
  if (doc && WideCharToMultiByte(CP_ACP, 0, doc, -1, name, MAX_PATH, nullptr, nullptr) <= 0) {
    DWORD e = GetLastError();
    name[0] = static_cast<CHAR>(e == ERROR_INSUFFICIENT_BUFFER ? 1 : e == ERROR_INVALID_FLAGS ? 2
                                : e == ERROR_INVALID_PARAMETER  ? 3 : 0);
    name[1] = 0;
  }
  GlobalFree(info);
}

// Opens a form registration for the job: the form-overlay module names the file and
// the offset in it at which the job's output goes; the channel is bound on that file.
// 1, or 0 with the message shown (505, 508, or the paper step's).
static BOOL FormRegistration(SpoolJob* job) {
  const JobSettings& s = job->Settings;
  // The registration file takes the job's whole output: a channel already open on
  // the printer (an earlier ordinary part) cannot move there.
  if (job->dwFlags & KLSJ_CHANNEL_OPEN) {
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  CHAR document[MAX_PATH];
  DocumentName(job, document);
  HMODULE form = LoadRole(job, KLSROLE_FORM3MODULE);
  if (!form) return FALSE;
  FrmPInfo info;
  DWORD message = 0;
  if (!formjob::SetFrmPInfo(s, &info, &message)) {
    FreeModule(&form);
    DispMessage(job, static_cast<WORD>(message ? message : KLSJ_MSG_MODULE));
    return FALSE;
  }
  KLFormRegisterProc open = nullptr;
  if (!Bind(form, KLFORM_ORD_REGISTER, &open)) {
    FreeModule(&form);
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  std::memset(job->szFormOutput, 0, sizeof job->szFormOutput);
  DWORD opened = open(&info, document, static_cast<DWORD>(s.Private.lOverlayFormId), job->szFormOutput);
  job->szFormOutput[MAX_PATH - 1] = 0;  // the module's path is used only as far as the buffer holds it
  FreeModule(&form);
  // From here a failure is a registration to cancel (the form-job flag).
  job->dwFlags |= KLSJ_FORM_JOB;
  if (!opened) {
    DispMessage(job, KLSJ_MSG_FORM);
    return FALSE;
  }
  HANDLE file = CreateFileA(job->szFormOutput, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  BYTE head[4];
  DWORD got = 0;
  bool placed = false;
  if (file != INVALID_HANDLE_VALUE && ReadFile(file, head, 4, &got, nullptr) && got == 4) {
    // A seek that does not land on the stored offset would write over the file's own
    // header, and one past the file's end would grow the file to the offset first:
    // the registration fails instead.
    const DWORD offset = KLReadU32(head);
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file, &sizeHigh);
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
    placed = !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) && low == offset && high == 0 &&
             (sizeHigh != 0 || (size != INVALID_FILE_SIZE && offset <= size));
  }
  KLOUTStartPrinterProc start = nullptr;
  OutputTarget target = {KLOUT_TARGET_FILE, 0, 0, file};
  if (!placed || !Bind(job->hOutputModule, KLOUT_ORD_START_PRINTER, &start) || start(&target, &job->pChannel) < 0) {
    job->pChannel = nullptr;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  job->hOutput = file;
  job->dwOutputIsFile = 1;
  job->dwFlags |= KLSJ_CHANNEL_OPEN;
  return TRUE;
}

BOOL InitMode(SpoolJob* job, const BYTE* record, DWORD n) {
  // The hooks edit their own copy: the spooler's buffer stays as it came.
  std::memcpy(&job->Settings, record + 6, KLJS_SIZE);
  JobSettings& s = job->Settings;
  // The data-file path chooses which libraries this process loads: it is the
  // printer's, never the stream's.
  std::memcpy(s.szDataFile, job->szDataFile, sizeof s.szDataFile);
  const WORD stamps = KLJS_LAYOUT_STAMP | KLJS_LAYOUT_STAMP2;
  if ((s.Private.wLayout & stamps) == stamps && (job->dwFlags & KLSJ_PAGE_ENDED)) s.Private.wLayout &= ~stamps;

  if (!job->hOutputModule) {
    job->hOutputModule = LoadRole(job, KLSROLE_OUTPUTMODULE);
    if (!job->hOutputModule) return FALSE;
  }
  {
    SpoolFront front(job);
    klfj::DecideModes(front, &s);
  }

  // A form-registration part writes into the form module's file, not to the printer.
  const bool registration = s.Private.wFormMode == 2;
  if (!registration && !(job->dwFlags & KLSJ_CHANNEL_OPEN)) {
    KLOUTStartPrinterProc start = nullptr;
    if (!Bind(job->hOutputModule, KLOUT_ORD_START_PRINTER, &start)) {
      DispMessage(job, KLSJ_MSG_MODULE);
      return FALSE;
    }
    OutputTarget target = {KLOUT_TARGET_PRINTER, 0, 0, job->hOutput};
    SHORT r = start(&target, &job->pChannel);
    if (r < 0) {
      job->pChannel = nullptr;
      FreeModule(&job->hOutputModule);
      return FALSE;
    }
    job->dwFlags |= KLSJ_CHANNEL_OPEN;
  }
  if (registration && !(job->dwFlags & KLSJ_FORM_JOB) && !FormRegistration(job)) return FALSE;
  // A form is one copy of its first page, in page order.
  if (job->dwFlags & KLSJ_FORM_JOB) {
    job->dwFlags &= ~(KLSJ_COPIES | KLSJ_REVERSE);
    s.dmCopies = 1;
  }
  if (CopyModes(job) && !OpenIndexFile(job)) return FALSE;
  if (!SetPartKind(job, s)) return FALSE;
  DWORD extra = KLReadU32(record + 2);
  SpoolFront front(job);
  if (!klfj::KeepExtra(front, IsJournal(job) ? record + KLJR_STARTDOC_SIZE : nullptr, IsJournal(job) ? extra : 0) ||
      (CopyModes(job) && !AppendDevmodeRecord(job))) {
    TermMode(job);
    return FALSE;
  }
  return TRUE;
}

BOOL TermMode(SpoolJob* job) {
  klfj::UnbindPart(&job->Part);
  SpoolFront front(job);
  klfj::FreeExtra(front);
  job->dwPartBound = 0;
  return TRUE;
}

void StartPart(SpoolJob* job) {
  SpoolFront front(job);
  // The controller shows its own message; this one marks the job as failed.
  if (!klfj::StartConsumer(front) && IsJournal(job)) DispMessage(job, KLSJ_MSG_MODULE);
}

DWORD EndPart(SpoolJob* job, bool abort) {
  SpoolFront front(job);
  const DWORD r = klfj::EndPart(front, abort);
  if (!abort && !r) MarkJobFailed(job);
  return r;
}

// Appends to the page being collected: 1, or 0 with 504 shown.
static BOOL ToPageFile(SpoolJob* job, const BYTE* buffer, DWORD n) {
  DWORD written = 0;
  if (!WriteFile(job->hPageFile, buffer, n, &written, nullptr) || written != n) {
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  return TRUE;
}

// Writes to the channel: 1 and *taken = n, or 0 with 505 shown.
static BOOL ToChannel(SpoolJob* job, const BYTE* buffer, DWORD n, LPDWORD taken) {
  if (job->pChannel && job->pChannel->WriteBYTE(job->pChannel, buffer, n)) {
    *taken = n;
    return TRUE;
  }
  *taken = 0;
  DispMessage(job, KLSJ_MSG_MODULE);
  return FALSE;
}

BOOL OutPut(SpoolJob* job, const BYTE* buffer, DWORD n, LPDWORD taken) {
  *taken = 0;
  // The pages after a form's first one are taken and dropped (their raw bytes too):
  // refusing them would fail the despool and with it the registration written.
  if ((job->dwFlags & (KLSJ_FORM_JOB | KLSJ_FORM_DONE)) == (KLSJ_FORM_JOB | KLSJ_FORM_DONE)) {
    job->dwPassThroughLeft -= n < job->dwPassThroughLeft ? n : job->dwPassThroughLeft;
    *taken = n;
    return TRUE;
  }
  // The raw bytes a pass-through record announced, exactly as many as it said: in
  // their page's file when the page is collected in one, else straight out.
  if (job->dwPassThroughLeft) {
    DWORD part = n < job->dwPassThroughLeft ? n : job->dwPassThroughLeft;
    if (job->dwPassThroughToPage) {
      if (!ToPageFile(job, buffer, part)) return FALSE;
      *taken = part;
    } else if (!ToChannel(job, buffer, part, taken)) {
      return FALSE;
    }
    job->dwPassThroughLeft -= part;
    return TRUE;
  }
  if (!IsJournal(job) && (!CopyModes(job) || !job->hPageFile)) return ToChannel(job, buffer, n, taken);
  if (!job->hPageFile) {
    // Journal data belongs to a page: outside one there is nothing to take it.
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  if (!ToPageFile(job, buffer, n)) return FALSE;
  *taken = n;
  return TRUE;
}

BOOL PassThrough(SpoolJob* job, const BYTE* header, LPDWORD taken) {
  *taken = 0;
  // Inside a page that goes to a page file the raw bytes stay in the page: the
  // job controller sends them with it. A journal page keeps the whole record.
  const bool toPage = (job->dwFlags & KLSJ_IN_PAGE) && job->hPageFile;
  if (toPage && IsJournal(job) && !ToPageFile(job, header, KLJR_PASSTHROUGH_HEADER_SIZE)) return FALSE;
  if (!toPage) job->dwFlags |= KLSJ_PASSTHROUGH;
  job->dwPassThroughToPage = toPage ? 1 : 0;
  job->dwPassThroughLeft = KLReadU32(header + 2);
  *taken = KLJR_PASSTHROUGH_HEADER_SIZE;
  return TRUE;
}

// Closes and deletes the page being collected.
static void DropPageFile(SpoolJob* job) {
  CloseField(&job->hPageFile);
  if (job->szPageFile[0]) DeleteFileA(job->szPageFile);
  job->szPageFile[0] = 0;
}

BOOL EndPageProc(SpoolJob* job) {
  job->dwFlags &= ~(KLSJ_IN_PAGE | KLSJ_PAGE_OPEN);
  // Raw bytes cut short by the page's end: the page file holds what came, and the
  // next page's data is not taken for the rest of them.
  if (job->dwPassThroughToPage) job->dwPassThroughLeft = 0;
  job->dwPassThroughToPage = 0;
  if ((job->dwFlags & (KLSJ_FORM_JOB | KLSJ_FORM_DONE)) == (KLSJ_FORM_JOB | KLSJ_FORM_DONE)) {
    DropPageFile(job);
    return TRUE;
  }
  if (job->hPageFile) SetFilePointer(job->hPageFile, 0, nullptr, FILE_BEGIN);
  if (job->dwFlags & KLSJ_PASSTHROUGH) {
    SHORT e = job->pChannel ? job->pChannel->Enable(job->pChannel, 0) : 0;
    if (e <= 0) DispMessage(job, KLSJ_MSG_MODULE);
  }
  BOOL r;
  if (CopyModes(job)) {
    r = EndPageCopies(job);
  } else if (IsJournal(job)) {
    if (!job->Part.pJobContext || !job->Part.pfnJCSendPage || !job->hPageFile) {
      // No controller to hand the page to: the file is ours to delete.
      DropPageFile(job);
      DispMessage(job, KLSJ_MSG_MODULE);
      r = FALSE;
    } else {
      CloseField(&job->hPageFile);
      r = job->Part.pfnJCSendPage(job->Part.pJobContext, job->szPageFile, 1, 0) ? TRUE : FALSE;
      job->szPageFile[0] = 0;  // the controller deletes the file
    }
  } else {
    r = job->Part.pfnRawEndPage ? (job->Part.pfnRawEndPage(job->Part.pRawContext, 0) ? TRUE : FALSE) : FALSE;
  }
  if (job->dwFlags & KLSJ_FORM_JOB) job->dwFlags |= KLSJ_FORM_DONE;
  job->dwFlags |= KLSJ_PAGE_ENDED;
  return r;
}

}  // namespace klsh

using namespace klsh;

SpoolJob* KlSplStartDoc(HANDLE hPrinter, DWORD jobId) {
  auto* job = static_cast<SpoolJob*>(GlobalAlloc(GPTR, sizeof(SpoolJob)));
  if (!job) return nullptr;
  job->dwMagic = KLSJ_MAGIC;
  job->hOutput = hPrinter;
  job->dwJobId = jobId;
  if (BYTE* info = QueryLevel2(job, false)) {
    ToAnsi(reinterpret_cast<PRINTER_INFO_2W*>(info)->pDriverName, job->szDriverName, MAX_PATH);
    GlobalFree(info);
  }
  if (BYTE* info = QueryLevel2(job, true)) {
    LPCSTR file = reinterpret_cast<DRIVER_INFO_2A*>(info)->pDataFile;
    if (file && KLStrlen(file) < KLJS_DATAFILE_CCH) KLStrcpy(job->szDataFile, file);
    GlobalFree(info);
  }
  return job;
}

// The spool-type query: the datatype of the spooler's job (JOB_INFO_1).
static BOOL SpoolTypeQuery(SpoolJob* job, LPDWORD taken) {
  JOB_INFO_1W* info = JobInfo(job);
  if (!info) return FALSE;
  LPCWSTR dt = info->pDatatype;
  static const WCHAR kRaw[] = {'R', 'A', 'W', 0};
  bool raw = dt && std::memcmp(dt, kRaw, sizeof kRaw) == 0;
  *taken = raw ? KLSJ_SPOOL_TYPE_RAW : KLSJ_SPOOL_TYPE_OTHER;
  GlobalFree(info);
  return TRUE;
}

BOOL KlSplWritePrinter(SpoolJob* job, const BYTE* buffer, DWORD n, LPDWORD taken) {
  if (!taken) return FALSE;
  *taken = 0;
  if (!buffer && n) return FALSE;
  if (n == 16 && std::memcmp(buffer, KLSJ_SPOOL_TYPE_QUERY, 16) == 0) return SpoolTypeQuery(job, taken);
  WORD kind = n >= 2 ? KLReadU16(buffer) : 0;
  if (!(job->dwFlags & KLSJ_IN_PAGE) && !job->dwPassThroughLeft) {
    if (!IsJournal(job) && n >= 1 && buffer[0] == 0x1D) return OutPut(job, buffer, n, taken);
    if (kind == KLJR_STARTDOC || kind == KLJR_RESETPDEV) {
      // The record must be whole in this buffer, its extra bytes included.
      DWORD extra = n >= KLJR_STARTDOC_SIZE ? KLReadU32(buffer + 2) : 0;
      if (n < KLJR_STARTDOC_SIZE || extra > n - KLJR_STARTDOC_SIZE) {
        DispMessage(job, KLSJ_MSG_MODULE);
        return FALSE;
      }
      // A new part ends the one still bound (a reset, or a second start record).
      if (job->dwPartBound) {
        EndPart(job, false);
        TermMode(job);
      }
      if (!InitMode(job, buffer, n)) return FALSE;
      if (!(job->dwFlags & KLSJ_REVERSE)) StartPart(job);
      *taken = extra + KLJR_STARTDOC_SIZE;
      return TRUE;
    }
    if (!(job->dwFlags & (KLSJ_RAW_PART | KLSJ_JOURNAL_PART))) job->dwFlags |= KLSJ_JOURNAL_PART;
  }
  if (!job->dwPassThroughLeft && kind == KLJR_PASSTHROUGH && n == KLJR_PASSTHROUGH_HEADER_SIZE &&
      std::memcmp(buffer + 6, KLJR_PASSTHROUGH_TAG, 6) == 0)
    return PassThrough(job, buffer, taken);
  return OutPut(job, buffer, n, taken);
}

BOOL KlSplStartPage(SpoolJob* job) {
  job->dwFlags |= KLSJ_IN_PAGE;
  ++job->dwPages;
  if (!job->dwPartBound) {
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  job->dwFlags |= KLSJ_PAGE_OPEN;
  if (!IsJournal(job) && !CopyModes(job)) {
    if (!((job->dwFlags & KLSJ_FORM_JOB) && (job->dwFlags & KLSJ_FORM_DONE)))
      job->Part.pfnRawStartPage(job->Part.pRawContext, 0);
    return TRUE;
  }
  CloseField(&job->hPageFile);  // a page left by a failed end is not reused
  if (job->szPageFile[0]) DeleteFileA(job->szPageFile);
  job->szPageFile[0] = 0;
  return CreateTempFile(job, &job->hPageFile, job->szPageFile);
}

BOOL KlSplEndPage(SpoolJob* job) { return EndPageProc(job); }

// Cancels the job's form registration in the form-overlay module.
static void CancelForm(SpoolJob* job) {
  formjob::FormErrorHandler(job->Settings, static_cast<DWORD>(job->Settings.Private.lOverlayFormId),
                            job->szFormOutput);
}

void KlSplEndDoc(SpoolJob* job) {
  if (!job->dwFlags) return;
  if (job->dwFlags & KLSJ_PAGE_OPEN) EndPageProc(job);
  // The passes may stop early; the part is ended and the files go all the same.
  // After raw bytes went straight out, copies would lack them and are left out; in
  // reverse order no page has gone out yet, so one pass still prints the pages.
  if (CopyModes(job) && (job->dwFlags & KLSJ_PASSTHROUGH) && (job->dwFlags & KLSJ_REVERSE)) {
    job->dwFlags &= ~KLSJ_COPIES;
    job->dwCopies = 1;
  }
  if (CopyModes(job) && (!(job->dwFlags & KLSJ_PASSTHROUGH) || (job->dwFlags & KLSJ_REVERSE))) CopyPasses(job);
  if (job->dwPartBound) {
    EndPart(job, false);
    TermMode(job);
  }
  job->dwFlags &= ~KLSJ_CHANNEL_OPEN;
  if (job->pChannel) {
    SHORT r = job->pChannel->EndPrinter(job->pChannel);
    job->pChannel = nullptr;
    if (r < 0) {
      FreeModule(&job->hOutputModule);
      MarkJobFailed(job);  // the channel's last bytes did not go out
    }
  }
  if (job->dwOutputIsFile) CloseField(&job->hOutput);
  const DWORD failedForm = KLSJ_FORM_JOB | KLSJ_MESSAGE_SHOWN;
  if ((job->dwFlags & failedForm) == failedForm) CancelForm(job);
  CleanUpTmpFiles(job);
  job->dwFlags = 0;
}

void KlSplAbort(SpoolJob* job) {
  if (!job->dwFlags) return;
  job->dwFlags &= ~(KLSJ_CHANNEL_OPEN | KLSJ_PAGE_OPEN);
  if (job->dwPartBound) {
    EndPart(job, true);
    TermMode(job);
  }
  if (job->pChannel) {
    SHORT r = job->pChannel->AbortPrinter(job->pChannel);
    job->pChannel = nullptr;
    if (r < 0) FreeModule(&job->hOutputModule);
  }
  if (job->dwOutputIsFile) CloseField(&job->hOutput);
  if (job->dwFlags & KLSJ_FORM_JOB) CancelForm(job);
  CleanUpTmpFiles(job);
  job->dwFlags = 0;
}

void KlSplClose(SpoolJob* job) {
  // A job closed without its end or abort is abandoned first.
  KlSplAbort(job);
  FreeModule(&job->hOutputModule);
  job->dwMagic = 0;
  GlobalFree(job);
}
