// The job controller's job loop: pages (make, map, decode, replay with band culling,
// the page frame), sheets (mode, placement, blank and mono tests, page modules, the
// band loop, the job's message), stamps, and the entries built on them.
#pragma once

#include "kl/jobctx.h"
#include "page.h"
#include "records.h"

// RecordList: the decoded records of a page in 4096-byte chunks (slot 0 links the
// next chunk, slots 1..1023 hold records).
#define KLRL_SLOTS 1023u
struct RecordList {
  void** first;
  DWORD cursor;
  DWORD count;
};

namespace jc {

// The JobStatus bits that report a failure.
#define KLJST_ERRORS (KLJST_MEMORY | KLJST_PLAY | KLJST_PAGE)

// The model's LogPrinter (a block to free with KLFreeResource), or NULL. A
// LogPrinter the module has but that cannot be copied is a memory failure.
void* JobLogPrinter(JobContext* job);

RecordList* RecordListCreate();
[[nodiscard]] bool RecordListAppend(RecordList* list, PlayRecord* record);
PlayRecord* RecordListSeek(RecordList* list, DWORD index);
PlayRecord* RecordListNext(RecordList* list);
void RecordListDestroy(RecordList* list);

// A page for the path (NULL is ""): NULL without memory (status 0x1). A path of
// MAX_PATH characters or more is refused (status 0x8): the page then plays nothing,
// and its file is still deleted when `del` is set.
JobPage* MakePage(JobContext* job, const char* path, DWORD del);
void ReleasePage(JobPage* page);
// Opens and maps the page once. A page file of 4 bytes or fewer is opened but not
// mapped (it plays nothing).
[[nodiscard]] bool MapPage(JobPage* page);
[[nodiscard]] bool DecodePage(JobPage* page);
[[nodiscard]] bool ReplayPage(JobPage* page);
bool Covers(const JobPage* page, const RECT& band, const RECT& bounds);
DWORD FormOverlay(JobPage* page, DWORD pass);
// Plays a clip record of clip kind 16 with `rect` built in memory.
DWORD PlayClip(JobPage* page, const RECT& rect);

// Sheets.
[[nodiscard]] bool ProcessSheet(JobContext* job, DWORD count);
[[nodiscard]] bool LoadPageModule(JobContext* job, int row);
// Ends (or aborts) and unloads every page module; false when a module's EndDoc failed.
bool UnloadPageModules(JobContext* job, bool end);
void PlacePage(JobContext* job, JobPage* page, DWORD index);
bool MonoTest(JobPage* page);
bool BlankTest(JobPage* page);
// A pass-through record that carries raw printer data.
bool HasRawData(PlayRecord* rec);
// Releases every page of the group and clears the slots.
void ReleaseGroup(JobContext* job);

// Messages: the message program's command line for the job's data file (false and
// empty when it cannot be built: no program, or longer than 259 characters), and the
// display.
bool MessageCommand(const JobContext* job, DWORD number, char (&cmd)[MAX_PATH]);
void ShowMessage(const JobContext* job, DWORD number);
// Shows the job's one message when its status asks for one.
void SheetMessage(JobContext* job);

// Stamps.
DWORD DrawStamp(JobPage* page);
DWORD GetStampTextSize(HMODULE module, WORD fontId, DWORD fitWidth, DWORD fitHeight, const char* text,
                       DWORD* charset, DWORD* sbcsWidth, DWORD* dbcsWidth);
// Lightens (and recolours) a BitmapObj in place: its palette entries, or its pixels
// when it has 24 bits per pixel. `bytes` is the whole body (header, table, image).
void StampDensity(BYTE* bitmap, DWORD bytes, DWORD density, DWORD color, bool recolour);
// Reads a stamp bitmap file's bytes into a BitBltRecord block (56-byte header, then
// the BitmapObj); NULL when the file is not a bitmap this reader takes.
BYTE* StampBitmapBlock(const BYTE* file, DWORD size, DWORD* blockSize, DWORD* tableBytes, DWORD* imageBytes);

}  // namespace jc
