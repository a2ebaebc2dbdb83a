// What the two job front ends share, the spooler-side hooks and the 95/98 replay
// program: the binding of a job part to the job controller or the raw-data handler,
// the mode decision of software copies and reverse order, the DevmodeFile, the
// replay of a kept page and the copy passes at the end of a job. Each front end keeps
// the state in its own job object and lends it to these steps through a FrontJob.
#pragma once

#include <windows.h>

#include "kl/jcapi.h"
#include "kl/jobsettings.h"
#include "kl/klout.h"
#include "kl/rawhandler.h"

// Job flag bits with the same meaning in both front ends' job objects.
#define KLFJ_COPIES 0x400u      // copies made in software
#define KLFJ_REVERSE 0x800u     // reverse page order
#define KLFJ_FORM_JOB 0x1000u   // form-registration job
#define KLFJ_FORM_DONE 0x2000u  // its form page has been produced
#define KLFJ_PAGE_ENDED 0x4000u // a page has ended (been sent)

// MessageNumber values of the front ends.
#define KLFJ_MSG_MEMORY 503
#define KLFJ_MSG_FILE 504
#define KLFJ_MSG_MODULE 505
#define KLFJ_MSG_PRINTER 506
#define KLFJ_MSG_FORM 508

// The JobSettings flag-word bits the front ends read (+394).
#define KLJS_LAYOUT_MERGE 0x0008u
#define KLJS_LAYOUT_STAMP 0x0100u
#define KLJS_LAYOUT_STAMP2 0x0200u
#define KLJS_LAYOUT_REVERSE 0x0800u
#define KLJS_LAYOUT_PRINTER_COPIES 0x4000u

namespace klfj {

// The consumer of a job part, bound by ordinal: the job controller for journal parts,
// the raw-data handler for raw parts. At most one of the two modules is loaded.
struct PartModules {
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
};
static_assert(sizeof(PartModules) == 52);

// The fields of a front end's job object that the shared steps read and write.
struct JobFields {
  DWORD* flags;           // KLFJ_* bits
  DWORD* pages;           // pages taken so far
  DWORD* copies;          // copies to make in software
  DWORD* devmodeRecords;  // records in the DevmodeFile
  DWORD* boundRecord;     // DevmodeFile record of the current binding, 0 = none
  DWORD* groupSize;       // 0, 2 or 4
  PartModules* part;
  OutputChannel** channel;
  JobSettings* settings;  // the bound part's JobSettings
  BYTE** extra;           // private copy of the bound part's extra bytes, or NULL
  DWORD* extraSize;
  LPSTR keptName;         // MAX_PATH: the kept page's file
  HANDLE* kept;           // its handle; INVALID_HANDLE_VALUE: the kept page is blank
  HANDLE* devmodeFile;
  LPCSTR dataFile;        // the printer data file, whose module directory names the modules
  bool replay;            // the 95/98 replay program's rules for messages in the passes
};

// A job of one front end as the shared steps see it.
class FrontJob {
 public:
  explicit FrontJob(const JobFields& fields) : f(fields) {}
  virtual ~FrontJob() = default;
  FrontJob(const FrontJob&) = delete;
  FrontJob& operator=(const FrontJob&) = delete;

  const JobFields f;

  // Shows a message (the front end shows one per job).
  virtual void Message(WORD number) = 0;
  // Whether the bound part is a journal part.
  virtual bool Journal() const = 0;
  // Sets the part kind from the settings' print mode and binds its module
  // (BindPartModule): 1, or 0 with the message shown.
  virtual BOOL SetPartKind(const JobSettings& s) = 0;
  // Opens page p (from 0, in page order) of the job for a pass as the kept page: its
  // handle in *f.kept, its path in f.keptName and its DevmodeFile record in *record.
  // false ends the pass.
  virtual bool OpenPage(DWORD p, DWORD* record) = 0;
  // Makes the page list of the passes ready: false when the passes cannot run.
  virtual bool BeginPasses() { return true; }
};

// Module binding of a job part.
// Loads the module of a role from the data file's module directory: the module, or
// NULL with 505 shown.
HMODULE LoadRole(FrontJob& job, DWORD role);
// Loads the module of the part's kind (journal: the job controller, role 28; raw: the
// raw-data handler, role 56) and binds its ordinals, unloading the other kind's.
// 1, or 0 with 505 shown and nothing bound.
BOOL BindPartModule(FrontJob& job, bool journal);
// Unloads both modules and clears every entry and context.
void UnbindPart(PartModules* part);
// Keeps a private copy of n extra bytes in place of the old one: 1, or 0 with 503.
BOOL KeepExtra(FrontJob& job, const BYTE* extra, DWORD n);
void FreeExtra(FrontJob& job);
// Starts the bound part's consumer (JCStartDoc or the raw handler's ordinal 1) on the
// job's settings, extra bytes and channel: whether it gave a context.
bool StartConsumer(FrontJob& job);
// Ends the bound part's consumer (JCEndDoc / ordinal 2, or the abort forms) and clears
// its context: the consumer's 1/0; 1 when nothing is bound.
DWORD EndPart(FrontJob& job, bool abort);

// Software copies, collation and reverse order.
// The mode decision on a record's JobSettings (its copies word may be set to 1).
void DecideModes(FrontJob& job, JobSettings* s);
// Appends the bound part's DevmodeFile record to the open DevmodeFile: 1, or 0 with
// 504 shown.
BOOL AppendDevmodeRecord(FrontJob& job);
// Sends the kept page once (last 1: for the last time, the file is then deleted).
DWORD ReplaySpooledPageFile(FrontJob& job, DWORD last);
// The copy passes at the end of the job: 1, or 0 when they could not run.
BOOL CopyPasses(FrontJob& job);

// A read-only view of a whole file; an empty file gives an empty view.
class FileView {
 public:
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { Close(); }
  // false: the file could not be examined (*msg stays 0), or *msg is the message of a
  // failing mapping (mapFailure) or view (503).
  bool Open(HANDLE file, WORD mapFailure, WORD* msg);
  void Close();
  const BYTE* data() const { return data_; }
  DWORD size() const { return size_; }

 private:
  HANDLE mapping_ = nullptr;
  const BYTE* data_ = nullptr;
  DWORD size_ = 0;
};

// Closes a handle field (NULL and INVALID_HANDLE_VALUE are left alone) and clears it.
void CloseField(HANDLE* h);
// Writes n bytes: whether all were written.
BOOL WriteAll(HANDLE h, const void* data, DWORD n);

}  // namespace klfj
