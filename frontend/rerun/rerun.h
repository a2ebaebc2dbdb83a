// The 95/98 replay program klcrerun: its application state (ReplayApp) and job object
// (ReplayJob), and the steps the program's files share. Private to klcrerun; the
// tests and the fuzz target call the steps through the static twin klrerun_internal.
#pragma once

#include <windows.h>

#include "frontjob.h"
#include "kl/jobheader.h"

// ReplayApp flag word.
#define KLRR_APP_FILE 0x1u                // the output is a file
#define KLRR_APP_TAKEN_OVER 0x2u          // the 16-bit side has taken the PageList over
#define KLRR_APP_MESSAGE_SHOWN 0x40000000u
#define KLRR_APP_ERROR 0x80000000u        // stop: nothing more is replayed

// ReplayJob mode word.
#define KLRR_MODE_BOUND 0x100u    // a part is bound
#define KLRR_MODE_JOURNAL 0x200u  // the part is journal

#define KLRR_RECORD_SLOTS 16384u  // PageList entries with a record slot

// How long the program waits for the 16-bit side to do anything (take the PageList
// over, write an entry, finish writing a page file, write "END") before it gives the
// job up, and the pause between two looks.
#define KLRR_IDLE_LIMIT_MS 600000u
#define KLRR_POLL_MS 500u

struct ReplayJob {
  klfj::PartModules Part;
  BYTE* pExtra;            // private copy of the bound part's extra bytes
  DWORD dwExtraSize;
  DWORD dwMode;            // KLRR_MODE_*
  DWORD dwEntries;         // entries taken from the PageList
  DWORD dwNonPages;        // of them records and unreadable files
  DWORD dwFlags;           // KLFJ_* job flags
  DWORD dwCopies;
  DWORD dwDevmodeRecords;
  DWORD dwBoundRecord;
  DWORD adwRecord[KLRR_RECORD_SLOTS];  // DevmodeFile record of each entry's page
  DWORD dwGroupSize;
  CHAR szPageFile[MAX_PATH];  // the kept page of the passes
  HANDLE hKept;               // INVALID_HANDLE_VALUE: a blank page
  CHAR szDevmodeFile[MAX_PATH];
  HANDLE hDevmodeFile;
  CHAR szDir[MAX_PATH];    // the JobHeaderFile's folder with its trailing backslash
  // Own fields.
  DWORD dwPages;           // entries that reached the page step
  DWORD dwNext;            // PageList offset of the next entry to take
  JobSettings Settings;    // the bound part's settings
};

struct ReplayApp {
  CHAR szHeaderPath[MAX_PATH];
  HANDLE hHeaderFile;
  HANDLE hHeaderMapping;
  JobHeaderFile* pHeader;  // the mapped JobHeaderFile (its port is the output's name)
  DWORD dwDocInfoMode;     // 2 when the header's flag bit 16 is set
  HMODULE hOutputModule;
  OutputChannel* pChannel;
  HANDLE hOutput;          // file or printer
  DWORD dwFlags;           // KLRR_APP_*
  HANDLE hPageList;
  BYTE* pPageList;         // KL_PAGELIST_SIZE bytes
  CHAR szDataFile[MAX_PATH];  // the printer's data file, known from the first record on
  DWORD dwFormNumber;      // of a form-registration job, for the cancel call
  ReplayJob* pJob;
};

namespace klrr {

// The whole run for one JobHeaderFile path: 0 when the job was printed, 1 otherwise.
int Run(LPCSTR headerPath);

// Steps of the run (rerun.cpp).
// Opens, checks and maps the JobHeaderFile: 1, or 0 with its message shown.
BOOL OpenHeader(ReplayApp* app, LPCSTR path);
void CloseHeader(ReplayApp* app);
// Creates the PageList, writes the job id at offset 0: 1, or 0 (503 shown).
BOOL CreatePageList(ReplayApp* app);
BOOL StartOutPut(ReplayApp* app, bool form);
void EndOutPut(ReplayApp* app);
// The end of the job: the copy passes and the end of the part, or after an error
// the abort of the part. 1, or 0 when the job failed.
BOOL EndDocProc(ReplayApp* app);
void DispMessage(ReplayApp* app, WORD number);
// Marks the job as failed with a message.
void Fail(ReplayApp* app, WORD number);

// The PageList (pagelist.cpp).
// The entry at offset pos: its length in *n (without the NUL); false when the
// position is not written yet or the list holds no terminated entry there.
bool EntryAt(const ReplayApp* app, DWORD pos, DWORD* n, bool* unwritten);
// The page file of an entry of n characters: its path in path[MAX_PATH], false when
// the entry is not a plain base name or the path would not fit.
bool EntryPath(const ReplayJob* job, const CHAR* entry, DWORD n, CHAR (&path)[MAX_PATH]);
// Takes the next entry: 1 go on, -1 wait, 0 stop ("END", or a failure: then the
// error flag is set).
int GetNextPageFile(ReplayApp* app);
// Deletes the announced page files not yet taken, and their bitmap side files,
// until "END" (waiting at most KLRR_IDLE_LIMIT_MS for the 16-bit side).
void Sweep(ReplayApp* app);
// Deletes one page file and the bitmap side files in the job folder it names.
void SweepPageFile(const ReplayJob* job, LPCSTR path);

// Records and pages (records.cpp).
BOOL InitMode(ReplayApp* app, HANDLE file);
BOOL TermMode(ReplayApp* app);
BOOL PageStep(ReplayApp* app, HANDLE file, LPCSTR path, DWORD entry);

// The job lent to the steps both front ends share.
class ReplayFront : public klfj::FrontJob {
 public:
  explicit ReplayFront(ReplayApp* app);
  void Message(WORD number) override { DispMessage(app_, number); }
  bool Journal() const override { return (app_->pJob->dwMode & KLRR_MODE_JOURNAL) != 0; }
  BOOL SetPartKind(const JobSettings& s) override;
  bool OpenPage(DWORD p, DWORD* record) override;

 private:
  ReplayApp* app_;
};

}  // namespace klrr
