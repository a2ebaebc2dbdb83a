// The spooler-side hooks' per-job object (SpoolJob), its flag word and message
// numbers, and the steps the hook files share: InitMode, TermMode, OutPut,
// CreateTempFile, EndPageProc, DispMessage and the page-file steps of copies and
// reverse order. Private to klcspoolhook.
#pragma once

#include <windows.h>

#include <cstddef>

#include "frontjob.h"

#define KLSJ_MAGIC 0x4453504Cu  // "LPSD"

// SpoolJob flag word.
#define KLSJ_CHANNEL_OPEN 0x1u
#define KLSJ_PAGE_OPEN 0x2u
#define KLSJ_RAW_PART 0x10u
#define KLSJ_JOURNAL_PART 0x40u
#define KLSJ_IN_PAGE 0x80u
#define KLSJ_HELD_RULE 0x100u   // not used: the held-page rule is not built
#define KLSJ_HELD_PAGE 0x200u   // not used
#define KLSJ_COPIES KLFJ_COPIES
#define KLSJ_REVERSE KLFJ_REVERSE
#define KLSJ_FORM_JOB KLFJ_FORM_JOB  // form-registration job
#define KLSJ_FORM_DONE KLFJ_FORM_DONE
#define KLSJ_PAGE_ENDED KLFJ_PAGE_ENDED
#define KLSJ_PASSTHROUGH 0x10000u  // raw bytes of a pass-through went straight to the channel
#define KLSJ_MESSAGE_SHOWN 0x40000000u

// MessageNumber values.
#define KLSJ_MSG_MEMORY KLFJ_MSG_MEMORY
#define KLSJ_MSG_FILE KLFJ_MSG_FILE
#define KLSJ_MSG_MODULE KLFJ_MSG_MODULE
#define KLSJ_MSG_FORM KLFJ_MSG_FORM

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
  klfj::PartModules Part;  // job controller or raw-data handler with their ordinals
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
static_assert(offsetof(SpoolJob, Part) == 1100 && offsetof(SpoolJob, pExtra) == 1152);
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
using klfj::CloseField;

// Page files, copies and reverse order (the steps both front ends share are klfj's).
// Opens the PageIndexFile when copy modes need it: 1/0 (504 shown).
BOOL OpenIndexFile(SpoolJob* job);
// Appends the part's DevmodeFile record, making the file first: 1/0 (504 shown).
BOOL AppendDevmodeRecord(SpoolJob* job);
// The page end of copy modes.
BOOL EndPageCopies(SpoolJob* job);
// The copy passes at DrvSplEndDoc: 1, or 0 when they could not run.
BOOL CopyPasses(SpoolJob* job);
void CleanUpTmpFiles(SpoolJob* job);

// A SpoolJob lent to the steps both front ends share; the PageIndexFile is the page
// list of its passes.
class SpoolFront : public klfj::FrontJob {
 public:
  explicit SpoolFront(SpoolJob* job);
  void Message(WORD number) override { DispMessage(job_, number); }
  bool Journal() const override { return IsJournal(job_); }
  BOOL SetPartKind(const JobSettings& s) override { return klsh::SetPartKind(job_, s); }
  bool OpenPage(DWORD p, DWORD* record) override;
  bool BeginPasses() override;

 private:
  SpoolJob* job_;
  klfj::FileView index_;
};

}  // namespace klsh
