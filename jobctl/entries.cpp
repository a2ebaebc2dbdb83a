// The job controller's entries: JCStartDoc builds the JobContext (settings copy,
// heaps, resource module, object tables, JobOption), JCSendPage fills the N-up
// group and processes full sheets, JCEndDoc and JCAbortDoc flush the last group and
// end the page modules, JCService.
#include "entries.h"

#include "director.h"
#include "jobcore.h"
#include "klres.h"
#include "klstr.h"

namespace jc {

namespace {

WORD TurnOrientation(WORD o) { return o == 1 ? 2 : 1; }

void DeriveOptions(JobContext* job) {
  JobSettings& s = job->Settings;
  DevmodePrivate& p = s.Private;
  DWORD o = 0;
  if (p.wLayout & KLLAYOUT_MERGE) {
    if (p.wMergeKind != 3) {
      const DWORD w = s.dwOutputWidth;
      s.dwOutputWidth = s.dwOutputLength;
      s.dwOutputLength = w;
      s.dmOrientation = TurnOrientation(s.dmOrientation);
      if (p.wFormMode == 2) p.wMergeOrder = 4;
    } else if (p.wFormMode == 2) {
      p.wMergeOrder = 0;
    }
    if (p.wLayout & KLLAYOUT_MERGE_FRAME) o |= KLJO_NUP_FRAME;
  }
  if (p.wLayout & KLLAYOUT_TURN_ORIENT) s.dmOrientation = TurnOrientation(s.dmOrientation);
  if (p.wFormMode == 1) o |= KLJO_FORM_OVERLAY;
  if (p.wLayout & KLLAYOUT_STAMP) {
    o |= KLJO_STAMP;
    if (p.Stamp.wFlags & 1) o |= KLJO_STAMP_FIRST;
  }
  if (p.wPrintMode == 3) o |= KLJO_PRINT_MODE3;
  if (job->pExtra) o |= KLJO_BANDED;
  if (p.Manual.wAdjustKind == 2) o |= KLJO_IMAGE_MERGE;
  SetGlyphLimits(job);
  // The printer's own collation (layout bit 14) keeps the job on one module.
  if ((p.wJobFlags & KLJOB_AUTO_MONO) && !(p.wLayout & KLLAYOUT_NO_AUTO_MONO) && p.wFormMode == 0)
    o |= KLJO_AUTO_MONO;
  if (p.wJobFlags & KLJOB_SKIP_BLANK) {
    auto* lp = static_cast<LogPrinter*>(JobLogPrinter(job));
    if (lp) {
      if (lp->features & KLLPF_BLANK_PAGE_SKIP) o |= KLJO_SKIP_BLANK;
      KLFreeResource(lp);
    }
  }
  job->dwOptions = o;
}

// Undoes every step of the start made so far.
void Undo(JobContext* job) {
  DestroyObjectTables(job);
  if (job->hResModule) FreeLibrary(job->hResModule);
  job->hResModule = nullptr;
  DestroyJobHeaps(job);
  GlobalFree(job);
}

DWORD GroupSize(const JobContext* job) { return job->Settings.Private.wMergeKind == 3 ? 4 : 2; }
bool NUp(const JobContext* job) { return (job->Settings.Private.wLayout & KLLAYOUT_MERGE) != 0; }

// The last group when it is incomplete: processed (end) or discarded (abort).
bool Flush(JobContext* job, bool end) {
  if (!NUp(job)) return true;
  const DWORD d = GroupSize(job);
  const DWORD c = (job->dwPages + d - 1) % d;
  job->dwPageIndex = c;
  if (c == d - 1) return true;
  if (!end) {
    ReleaseGroup(job);
    return true;
  }
  return ProcessSheet(job, c + 1);
}

BOOL EndJob(JobContext* job, bool end) {
  if (!job) return 1;
  const DWORD before = job->dwStatus;
  bool r = Flush(job, end);
  ReleaseGroup(job);
  if (!UnloadPageModules(job, end) && end) r = false;
  if (end) SheetMessage(job);
  if (job->dwStatus & ~before & KLJST_ERRORS) r = false;
  DestroyObjectTables(job);
  if (job->hResModule) FreeLibrary(job->hResModule);
  job->hResModule = nullptr;
  ResetPathState(job);
  DestroyJobHeaps(job);
  GlobalFree(job);
  return r ? 1 : 0;
}

}  // namespace

JobContext* StartDoc(const JobSettings* settings, const BYTE* extra, OutputChannel* channel) {
  if (!settings) return nullptr;
  auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
  if (!job) {
    MessageBoxA(nullptr, "Memory error!", "KOLVA", MB_OK);
    return nullptr;
  }
  // At most the private part the record has room for.
  WORD priv;
  KLMemcpy(&priv, reinterpret_cast<const BYTE*>(settings) + KLJS_PRIVATE_OFFSET, 2);
  const DWORD privBytes = priv < KLJS_SIZE - KLJS_PRIVATE_OFFSET ? priv : KLJS_SIZE - KLJS_PRIVATE_OFFSET;
  KLMemcpy(&job->Settings, settings, KLJS_PRIVATE_OFFSET + privBytes);
  job->Settings.szDataFile[KLJS_DATAFILE_CCH - 1] = '\0';
  job->lRowInUse = KLJC_ROW_NONE;
  if (!CreateJobHeaps(job)) {
    ShowMessage(job, KLJC_MSG_MEMORY);
    Undo(job);
    return nullptr;
  }
  job->pExtra = extra;
  job->hResModule = KLLoadResDLL(job->Settings.szDataFile);
  if (!job->hResModule) {
    ShowMessage(job, KLJC_MSG_PAGE);
    Undo(job);
    return nullptr;
  }
  job->pChannel = channel;
  if (!CreateObjectTables(job)) {
    ShowMessage(job, KLJC_MSG_MEMORY);
    Undo(job);
    return nullptr;
  }
  DeriveOptions(job);
  if (job->dwStatus & KLJST_MEMORY) {
    ShowMessage(job, KLJC_MSG_MEMORY);
    Undo(job);
    return nullptr;
  }
  job->lRowInUse = KLJC_ROW_NONE;
  return job;
}

BOOL SendPage(JobContext* job, const char* path, DWORD del) {
  if (!job) return 1;
  // A failure this page meets anywhere is the caller's to know.
  const DWORD before = job->dwStatus;
  ++job->dwPages;
  job->dwPageIndex = 0;
  JobPage* page = MakePage(job, path, del);
  DWORD i = 0, d = 1;
  if (NUp(job)) {
    d = GroupSize(job);
    i = (job->dwPages - 1) % d;
  }
  // A page that could not be made leaves its slot empty.
  job->apGroup[i] = page;
  job->dwPageIndex = i;
  bool ok = page != nullptr;
  if (i == d - 1) ok = ProcessSheet(job, d) && ok;
  return ok && !(job->dwStatus & ~before & KLJST_ERRORS) ? 1 : 0;
}

BOOL EndDoc(JobContext* job) { return EndJob(job, true); }
BOOL AbortDoc(JobContext* job) { return EndJob(job, false); }

}  // namespace jc
