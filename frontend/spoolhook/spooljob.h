// The spooler-side hooks' per-job object (SpoolJob), its flag word and message
// numbers, and the steps the hook files share: InitMode, TermMode, OutPut,
// CreateTempFile, EndPageProc, DispMessage and the page-file steps of copies and
// reverse order. Private to klcspoolhook.
#pragma once

#include <windows.h>

#include <cstddef>

#include "kl/jcapi.h"
#include "kl/jobsettings.h"
#include "kl/klout.h"
#include "kl/rawhandler.h"

#define KLSJ_MAGIC 0x4453504Cu  // "LPSD"

// SpoolJob flag word.
#define KLSJ_CHANNEL_OPEN 0x1u
#define KLSJ_PAGE_OPEN 0x2u
#define KLSJ_RAW_PART 0x10u
#define KLSJ_JOURNAL_PART 0x40u
#define KLSJ_IN_PAGE 0x80u
#define KLSJ_HELD_RULE 0x100u   // not used: the held-page rule is not built
#define KLSJ_HELD_PAGE 0x200u   // not used
#define KLSJ_COPIES 0x400u
#define KLSJ_REVERSE 0x800u
#define KLSJ_FORM_JOB 0x1000u   // form-registration job
#define KLSJ_FORM_DONE 0x2000u
#define KLSJ_PAGE_ENDED 0x4000u
#define KLSJ_PASSTHROUGH 0x10000u  // raw bytes of a pass-through went straight to the channel
#define KLSJ_MESSAGE_SHOWN 0x40000000u

// MessageNumber values.
#define KLSJ_MSG_MEMORY 503
#define KLSJ_MSG_FILE 504
#define KLSJ_MSG_MODULE 505
#define KLSJ_MSG_FORM 508

// The JobSettings flag-word bits the hooks read (+394).
#define KLJS_LAYOUT_MERGE 0x0008u
#define KLJS_LAYOUT_STAMP 0x0100u
#define KLJS_LAYOUT_STAMP2 0x0200u
#define KLJS_LAYOUT_REVERSE 0x0800u
#define KLJS_LAYOUT_PRINTER_COPIES 0x4000u

#define KLSJ_SPOOL_TYPE_QUERY "KLSpoolTypeQuery"
#define KLSJ_SPOOL_TYPE_RAW 0xF0000001u
#define KLSJ_SPOOL_TYPE_OTHER 0xF0000002u

// The per-job object, zero-filled from GlobalAlloc, from DrvSplStartDoc to
// DrvSplClose. The fields after szDriverName are this implementation's own.
struct SpoolJob {
  DWORD dwMagic;
  HANDLE hOutput;          // the spooler's printer handle
  DWORD dwOutputIsFile;
  DWORD dwJobId;
  DWORD dwFlags;
  DWORD dwPages;
  DWORD dwCopies;
  DWORD dwDevmodeRecords;
  DWORD dwBoundRecord;
  OutputChannel* pChannel;
  HMODULE hOutputModule;
  CHAR szPageFile[MAX_PATH];
  HANDLE hPageFile;
  CHAR szKeptPage[MAX_PATH];
  HANDLE hKeptPage;        // INVALID_HANDLE_VALUE: the kept page is blank
  CHAR szIndexFile[MAX_PATH];
  HANDLE hIndexFile;
  CHAR szDevmodeFile[MAX_PATH];
  HANDLE hDevmodeFile;
  HMODULE hJobConModule;
  JobContext* pJobContext;
  JCStartDocProc pfnJCStartDoc;
  JCEndDocProc pfnJCEndDoc;
  JCAbortDocProc pfnJCAbortDoc;
  JCSendPageProc pfnJCSendPage;
  HMODULE hRawModule;
  void* pRawContext;
  KLRawStartDocProc pfnRawStartDoc;
  KLRawEndDocProc pfnRawEndDoc;
  KLRawAbortDocProc pfnRawAbortDoc;
  KLRawStartPageProc pfnRawStartPage;
  KLRawEndPageProc pfnRawEndPage;
  BYTE* pExtra;            // private copy of the current record's extra bytes
  JobSettings Settings;
  DWORD dwGroupSize;
  CHAR szFormOutput[MAX_PATH];
  CHAR szDriverName[MAX_PATH];
  // Own fields.
  DWORD dwExtraSize;                  // bytes at pExtra
  CHAR szDataFile[KLJS_DATAFILE_CCH];  // the printer's data file (GetPrinterDriver)
  DWORD dwPassThroughLeft;            // raw bytes of the last pass-through still to come
  DWORD dwPassThroughToPage;          // they go to the page file, not the channel
  DWORD dwPartBound;                  // a part is bound (InitMode done, TermMode not yet)
};
static_assert(offsetof(SpoolJob, pChannel) == 36 && offsetof(SpoolJob, szPageFile) == 44);
static_assert(offsetof(SpoolJob, hJobConModule) == 1100 && offsetof(SpoolJob, pExtra) == 1152);
static_assert(offsetof(SpoolJob, Settings) == 1156 && offsetof(SpoolJob, dwGroupSize) == 2000);
static_assert(offsetof(SpoolJob, szDriverName) == 2264 && offsetof(SpoolJob, dwExtraSize) == 2524);
static_assert(sizeof(SpoolJob) == 2800);

namespace klsh {

inline bool IsJournal(const SpoolJob* job) { return (job->dwFlags & KLSJ_JOURNAL_PART) != 0; }
// Software copies or reverse order: pages go to page files and an index.
inline bool CopyModes(const SpoolJob* job) { return (job->dwFlags & (KLSJ_COPIES | KLSJ_REVERSE)) != 0; }

// A SpoolJob of this library (magic checked), or nullptr.
SpoolJob* Checked(void* job);

// Binds a job part to a record of n bytes (a StartDocRecord or ResetPDEVRecord that
// has been checked against n): 1, or 0 with its message shown.
BOOL InitMode(SpoolJob* job, const BYTE* record, DWORD n);
// Sets the part kind (journal or raw) from the settings' print mode and binds the
// kind's module, unloading the other kind's: 1, or 0 with 505 shown.
BOOL SetPartKind(SpoolJob* job, const JobSettings& s);
// Keeps a private copy of n extra bytes in place of the old one: 1, or 0 with 503.
BOOL KeepExtra(SpoolJob* job, const BYTE* extra, DWORD n);
// Unbinds the current part: unloads its module, frees the extra bytes.
BOOL TermMode(SpoolJob* job);
// Starts the bound part's consumer (JCStartDoc or the raw handler's ordinal 1).
void StartPart(SpoolJob* job);
// Ends the bound part's consumer when started (JCEndDoc / ordinal 2, or the abort
// forms) and clears its context; 1/0 the consumer's result.
DWORD EndPart(SpoolJob* job, bool abort);
BOOL OutPut(SpoolJob* job, const BYTE* buffer, DWORD n, LPDWORD taken);
// A pass-through record's header: where its raw bytes go (1, or 0 with 504 shown).
BOOL PassThrough(SpoolJob* job, const BYTE* header, LPDWORD taken);
BOOL CreateTempFile(SpoolJob* job, HANDLE* handle, LPSTR name);
BOOL EndPageProc(SpoolJob* job);
void DispMessage(SpoolJob* job, WORD number);
// Closes a handle field and clears it.
void CloseField(HANDLE* h);

// Page files, copies and reverse order.
// The mode decision on a record's JobSettings (copies word may be set to 1).
void DecideModes(SpoolJob* job, JobSettings* settings);
// Opens the PageIndexFile when copy modes need it: 1/0 (504 shown).
BOOL OpenIndexFile(SpoolJob* job);
// Appends the part's DevmodeFile record: 1/0 (504 shown).
BOOL AppendDevmodeRecord(SpoolJob* job);
// The page end of copy modes.
BOOL EndPageCopies(SpoolJob* job);
DWORD ReplaySpooledPageFile(SpoolJob* job, DWORD last);
// The copy passes at DrvSplEndDoc: 1, or 0 when they could not run.
BOOL CopyPasses(SpoolJob* job);
void CleanUpTmpFiles(SpoolJob* job);

}  // namespace klsh
