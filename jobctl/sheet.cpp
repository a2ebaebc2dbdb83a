// Sheets of a job: the page module a sheet goes to, N-up placement, blank and
// monochrome tests, loading and unloading page modules through the module
// directory, the band loop, and the job's one message.
#include <cstdio>
#include <cstring>

#include "director.h"
#include "heap.h"
#include "jobcore.h"
#include "klres.h"
#include "klstr.h"
#include "rect.h"

namespace jc {

namespace {

// Indexed by page-module row; LoadPageModule hands the entry to KLGetModuleName to find the
// module's file, so the order must match the KLJC_ROW_ values.
constexpr WORD kRowRole[KLJC_ROWS] = {17, 16, 15};

const DevmodePrivate& Priv(const JobContext* job) { return job->Settings.Private; }
bool NUp(const JobContext* job) { return (Priv(job).wLayout & KLLAYOUT_MERGE) != 0; }

// Negating in 64 bits keeps the lowest LONG defined: -2147483648 comes out as 2147483648, where a
// 32-bit negation would overflow.
DWORD Abs(LONG v) { return v < 0 ? static_cast<DWORD>(-static_cast<long long>(v)) : static_cast<DWORD>(v); }
// Unsigned quotient that is 0 for a zero divisor (sheet sizes come from the stream).
DWORD Div(DWORD a, DWORD b) { return b ? a / b : 0; }

}  // namespace

// The caller owns the result and returns it with KLFreeResource. Null has two meanings: a model
// without the resource leaves the status alone, while a resource that exists but could not be
// loaded raises KLJST_MEMORY.
void* JobLogPrinter(JobContext* job) {
  const WORD id = job->Settings.wModelId;
  void* lp = KLGetResource(job->hResModule, id, KLRT_LOGPRINTER);
  if (!lp && FindResourceA(job->hResModule, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(KLRT_LOGPRINTER)))
    job->dwStatus |= KLJST_MEMORY;
  return lp;
}

// ---------------------------------------------------------------------------
// Placement

void PlacePage(JobContext* job, JobPage* page, DWORD a) {
  // The offset is built in stages: the origin of cell a, then the scaled margins, then a centring
  // shift. Sizes are unsigned, so a difference below zero wraps and is cast back to LONG before
  // its sign is used.
  const JobSettings& s = job->Settings;
  const DevmodePrivate& p = Priv(job);
  const DWORD pw = s.dwPrintableWidth, pl = s.dwPrintableLength, sw = s.dwOutputWidth, sl = s.dwOutputLength;
  page->rcPage = page->rcArea = RECT{0, 0, static_cast<LONG>(pw), static_cast<LONG>(pl)};
  LONG x = 0, y = 0;
  const DWORD halfW = sw / 2, halfL = sl / 2;
  const bool nup = NUp(job), mode3 = p.wPrintMode == 3;
  const WORD kind = p.wMergeKind, order = p.wMergeOrder;
  const bool zoom = (p.wLayout & KLLAYOUT_ZOOM) != 0, centre = (p.wLayout & KLLAYOUT_CENTER_ZOOM) != 0;
  if (!nup && !mode3) {
    if (zoom && centre) {
      // Only the axis with the larger gap is centred, and a tie goes to y. With gaps of 200 across
      // and 100 down, x becomes 100 and y stays 0.
      const DWORD dW = Abs(static_cast<LONG>(sw - pw)), dL = Abs(static_cast<LONG>(sl - pl));
      if (dW > dL) x = static_cast<LONG>(dW / 2);
      else y = static_cast<LONG>(dL / 2);
    }
    page->ptOffset = POINTL{x, y};
    page->dwFlags |= KLJP_PLACED;
    return;
  }
  if (nup && (kind == 1 || kind == 2)) {
    // Order 5 runs right to left: page 0 gets x = halfW and page 1 gets x = 0. Order 6 stacks the
    // pages downwards, and other orders run left to right.
    if (order == 5) x = static_cast<LONG>((1 - static_cast<LONG>(a)) * static_cast<LONG>(halfW));
    else if (order == 6) y = static_cast<LONG>(a * halfL);
    else x = static_cast<LONG>(a * halfW);
  } else if (nup && kind == 3) {
    // Each pair is a column and a row, counted in half sheets. For order 2, page 1 reads {0, 1}
    // and lands at x = 0, y = halfL.
    static const BYTE kCells[4][4][2] = {
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}},  // any other order
        {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
        {{1, 0}, {1, 1}, {0, 0}, {0, 1}},
    };
    // Orders outside 1 to 3 fall back to the first table row, and the mask on a keeps the cell
    // index within 0 to 3, so neither can read past the table.
    const int t = order >= 1 && order <= 3 ? order : 0;
    x = static_cast<LONG>(kCells[t][a & 3][0] * halfW);
    y = static_cast<LONG>(kCells[t][a & 3][1] * halfL);
  }
  auto* lp = static_cast<LogPrinter*>(JobLogPrinter(job));
  if (!lp) return;  // left unplaced
  DWORD mx = lp->marginLeft, my = lp->marginTop;
  if (p.wXResolution < lp->baseResX) {
    mx /= 2;
    my /= 2;
  }
  KLFreeResource(lp);
  if (mode3) {
    // Multiplying before dividing keeps the fraction of the scale: a margin of 50 at 600 gives
    // 30000 / 360 = 83, whereas 600 / 360 taken first would be cut to 1.
    mx = mx * p.wXResolution / 360;
    my = my * p.wYResolution / 360;
  }
  DWORD l;
  WORD m;
  if (mode3 && nup && kind == 3) {
    l = 4;
    m = static_cast<WORD>(Div(100 * (halfW - mx), sw));
  } else if (mode3 && nup) {
    l = 2;
    m = static_cast<WORD>(Div(100 * (halfW - mx), sl));
  } else if (mode3) {
    m = static_cast<WORD>(Div(100 * pw, sw));
    l = a;
  } else if (kind == 3) {
    l = 4;
    m = static_cast<WORD>(Div(100 * pw, sw));
  } else {
    l = 2;
    // m is a whole percentage used to shrink the margins. Here the printable width is measured
    // against the sheet's length: 4800 on 7000 gives 480000 / 7000 = 68. Div yields 0 for a zero
    // length, which makes both margins 0.
    m = static_cast<WORD>(Div(100 * pw, sl));
  }
  DWORD dx = 0, dy = 0;
  // With l at 2 the margins change axes, with l at 4 they keep them. For m = 50, mx = 100 and my =
  // 60, the first gives dx = 30, dy = 50 and the second dx = 50, dy = 30.
  if (l == 2) {
    dx = (m * my / 100) & 0xFFFF;
    dy = (m * mx / 100) & 0xFFFF;
  } else if (l == 4) {
    dx = (m * mx / 100) & 0xFFFF;
    dy = (m * my / 100) & 0xFFFF;
  }
  // ptMargin holds the scaled margins alone, while ptOffset also carries the cell origin. The page
  // counts as placed from here on; the steps below only refine the offset and the rectangles.
  page->ptMargin = POINTL{static_cast<LONG>(dx), static_cast<LONG>(dy)};
  x += static_cast<LONG>(dx);
  y += static_cast<LONG>(dy);
  page->ptOffset = POINTL{x, y};
  page->dwFlags |= KLJP_PLACED;
  if (nup && zoom) {
    DWORD aw, ah;
    if (kind == 3) {
      aw = halfW - 2 * dx;
      ah = halfL - 2 * dy;
    } else if (sl > sw) {
      aw = sw - 2 * dx;
      ah = halfL - 2 * dy;
    } else {
      aw = halfW - 2 * dx;
      ah = sl - 2 * dy;
    }
    // The cell less its margins becomes the area, and the page rectangle is clipped to it. A
    // printable 4800 x 6800 in an area of 3000 x 2400 leaves rcPage at 3000 x 2400; an area with
    // no width or height leaves it all zero.
    if (p.wLayout & KLLAYOUT_FREE_RATIO) {
      page->rcArea = RECT{0, 0, static_cast<LONG>(aw), static_cast<LONG>(ah)};
      RECT all{0, 0, static_cast<LONG>(pw), static_cast<LONG>(pl)};
      RectIntersect(page->rcPage, all, page->rcArea);
    }
  }
  if (zoom && centre) {
    DWORD W, H;
    if (nup && (kind == 1 || kind == 2)) {
      if (sw <= sl) {
        W = sw - 2 * dx;
        H = halfL - 2 * dy;
      } else {
        W = halfW - 2 * dx;
        H = sl - 2 * dy;
      }
    } else if (nup) {
      W = halfW - 2 * dx;
      H = halfL - 2 * dy;
    } else {
      W = sw - 2 * dx;
      H = sl - 2 * dy;
    }
    // The gap is measured against rcPage as clipped above. With W = 2400 and a page 2000 wide dW
    // is 400; if dH is 100, x moves by 200 and y stays.
    const DWORD dW = Abs(static_cast<LONG>(W - page->rcPage.right)), dH = Abs(static_cast<LONG>(H - page->rcPage.bottom));
    if (dW > dH) x += static_cast<LONG>(dW / 2);
    else y += static_cast<LONG>(dH / 2);
    page->ptOffset = POINTL{x, y};
    return;
  }
  if (mode3 && nup && kind == 1) {
    const DWORD R = static_cast<DWORD>(page->rcArea.right), B = static_cast<DWORD>(page->rcArea.bottom);
    DWORD cx, cy;
    if (sw >= sl) {
      cx = Abs(static_cast<LONG>(halfW - 2 * dx - R)) / 2;
      cy = Abs(static_cast<LONG>(sl - 2 * dy - B)) / 2;
    } else {
      cx = Abs(static_cast<LONG>(sw - 2 * dx - R)) / 2;
      cy = Abs(static_cast<LONG>(halfL - 2 * dy - B)) / 2;
    }
    if (cx > cy) x += static_cast<LONG>(cx);
    else y += static_cast<LONG>(cy);
    page->ptOffset = POINTL{x, y};
  }
}

// ---------------------------------------------------------------------------
// Tests of a page

bool MonoTest(JobPage* page) {
  // No record is decoded: the stamp settings and the last four bytes of the page data decide. A
  // page that cannot be mapped answers false, which steers the sheet away from the automatic mono
  // choice.
  JobContext* job = page->pJob;
  if (!page->szPath[0]) return true;  // plays nothing: does not decide
  if (!MapPage(page) || !page->pView) return false;
  const StampMark& st = Priv(job).Stamp;
  if ((job->dwOptions & KLJO_STAMP) && st.wSize != 0) {
    const DWORD c = st.dwColor;
    // Grey means that the three low bytes of the colour are equal: 0x808080 passes, 0x808081 does
    // not.
    const bool grey = (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF);
    if (!grey) return false;
    if (st.wKind == 0 && !(st.wFlags & 2)) return false;
  }
  WORD kind, flags;
  // Copied byte by byte because the file size sets the address, which need not be aligned for a
  // WORD. Closing flags of 2 mean mono; 0 and 6 do not.
  std::memcpy(&kind, page->pView + page->dwFileSize - 4, 2);
  std::memcpy(&flags, page->pView + page->dwFileSize - 2, 2);
  return kind == KLJR_ENDPAGE && (flags & 2) && !(flags & 4);
}

bool BlankTest(JobPage* page) {
  JobContext* job = page->pJob;
  if (!page->szPath[0]) return true;
  // An unreadable page is not blank: it goes on to report its failure.
  if (!MapPage(page)) return false;
  if (!page->pView) return true;
  job->dwStatus |= KLJST_BLANK_SCAN;
  // The flags are saved after mapping, so what MapPage set survives, while KLJP_DELETE is off only
  // for the scan.
  const DWORD keep = page->dwFlags;
  page->dwFlags &= ~KLJP_DELETE;
  bool blank = true;
  for (DWORD off = 0; off < page->dwFileSize;) {
    PlayRecord* rec = MakeRecord(job, page, off);
    if (!rec) break;
    // Raw printer data is content too.
    const bool draws = (rec->flags() & 0xFFF) != KLRC_NO_DRAW || HasRawData(rec);
    // The size has to be read before the record is destroyed, since it gives the offset of the
    // next one.
    off += rec->size();
    DestroyRecord(rec);
    if (draws) {
      job->dwPathDepth = 0;
      blank = false;
      break;
    }
  }
  // The scan shares the job's path state with the replay, so it is reset here for the replay to
  // start fresh.
  ResetPathState(job);
  job->dwStatus &= ~KLJST_BLANK_SCAN;
  page->dwFlags = keep;
  return blank;
}

void ReleaseGroup(JobContext* job) {
  // Taking each slot by reference lets it be nulled, so a second call releases nothing twice.
  // ReleasePage is also handed the null slots and must accept them.
  for (JobPage*& p : job->apGroup) {
    ReleasePage(p);
    p = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Page modules

bool UnloadPageModules(JobContext* job, bool end) {
  // The order matters: caches and the module's closing call come before FreeLibrary, because the
  // row's functions belong to the library. When ending, a row without EndDoc counts as a failure;
  // when aborting, results are ignored.
  bool ok = true;
  for (int row = 0; row < KLJC_ROWS; ++row) {
    PageModuleOps* ops = job->apRow[row];
    if (!ops) continue;
    FreeSlotCaches(ops);
    // The module's EndDoc makes its final flush: a failure fails the job.
    if (end) {
      if (!ops->EndDoc || !ops->EndDoc(job)) ok = false;
    } else if (ops->AbortDoc) {
      (void)ops->AbortDoc(job);
    }
    job->apRow[row] = nullptr;
  }
  for (HMODULE& h : job->ahPageModule) {
    if (h) FreeLibrary(h);
    h = nullptr;
  }
  ClearSlotMarks(job);
  if (!ok) job->dwStatus |= KLJST_PLAY;
  return ok;
}

bool LoadPageModule(JobContext* job, int row) {
  // Moving to another row first ends the modules of the old one. A failed flush there does not
  // stop the load, but it leaves KLJST_PLAY in the status.
  if (job->lRowInUse != KLJC_ROW_NONE && job->lRowInUse != row) (void)UnloadPageModules(job, true);
  job->lRowInUse = row;
  if (job->apRow[row]) return true;
  if (!job->ahPageModule[row]) {
    CHAR path[MAX_PATH] = {};
    if (!KLGetModuleName(0, kRowRole[row], path, job->Settings.szDataFile)) return false;
    job->ahPageModule[row] = LoadLibraryA(path);
    if (!job->ahPageModule[row]) return false;
  }
  auto start = reinterpret_cast<DsplStartDocProc>(
      GetProcAddress(job->ahPageModule[row], MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
  // The library handle stays in ahPageModule here, so a later call finds it loaded and
  // UnloadPageModules frees it.
  if (!start) return false;
  // A failed start leaves no row behind.
  job->apRow[row] = nullptr;
  // The start function must fill in apRow itself; a success that leaves the row null is treated as
  // a failure.
  if (!start(job) || !job->apRow[row]) {
    job->apRow[row] = nullptr;
    FreeLibrary(job->ahPageModule[row]);
    job->ahPageModule[row] = nullptr;
    return false;
  }
  if (!MakeSlotCaches(job->apRow[row])) {
    job->dwStatus |= KLJST_MEMORY;
    // The module has already started its document, so it is told to abort before its library is
    // freed.
    PageModuleOps* ops = job->apRow[row];
    if (ops->AbortDoc) (void)ops->AbortDoc(job);
    job->apRow[row] = nullptr;
    FreeLibrary(job->ahPageModule[row]);
    job->ahPageModule[row] = nullptr;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Messages

bool MessageCommand(const JobContext* job, DWORD number, char (&cmd)[MAX_PATH]) {
  cmd[0] = '\0';
  CHAR program[MAX_PATH] = {};
  const char* data = job->Settings.szDataFile;
  if (!KLGetModuleName(0, 39, program, data) || !program[0]) return false;
  // Only the part after the last separator is passed on: C:\jobs\a.dat becomes a.dat.
  const char* name = data;
  for (const char* c = data; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  // The program path is quoted: a folder with blanks must not split it.
  const int n = std::snprintf(cmd, sizeof cmd, "\"%s\" CORVINA NULL %u 0 %s", program,
                              static_cast<unsigned>(number & 0xFFFF), name);
  // snprintf returns the length it needed, so a value of MAX_PATH or more means the command was
  // cut. It is dropped whole rather than run incomplete.
  if (n < 0 || n >= static_cast<int>(sizeof cmd)) {
    cmd[0] = '\0';
    return false;
  }
  return true;
}

void ShowMessage(const JobContext* job, DWORD number) {
  char cmd[MAX_PATH];
  if (MessageCommand(job, number, cmd)) (void)WinExec(cmd, SW_SHOWNORMAL);
}

void SheetMessage(JobContext* job) {
  // KLJST_SHOWN lives in the status itself, so later failures of the job stay silent. With several
  // bits set, page wins over memory and memory over play.
  if (!job->dwStatus || (job->dwStatus & KLJST_SHOWN)) return;
  const DWORD st = job->dwStatus;
  job->dwStatus |= KLJST_SHOWN;
  DWORD n = KLJC_MSG_PAGE;
  if (st & KLJST_PAGE) n = KLJC_MSG_PAGE;
  else if (st & KLJST_MEMORY) n = KLJC_MSG_MEMORY;
  else if (st & KLJST_PLAY) n = KLJC_MSG_PLAY;
  ShowMessage(job, n);
}

// ---------------------------------------------------------------------------
// A sheet

bool ProcessSheet(JobContext* job, DWORD n) {
  // Kept so that the sheet is judged by the error bits it raises itself; a bit left by an earlier
  // sheet does not fail this one.
  const DWORD before = job->dwStatus;
  const JobSettings& s = job->Settings;
  const DevmodePrivate& p = Priv(job);
  // A sheet whose pages could not be made prints nothing (the failure is reported).
  bool any = false;
  for (DWORD i = 0; i < n; ++i) any = any || job->apGroup[i];
  if (!any) {
    SheetMessage(job);
    return false;
  }
  int mode;
  if (p.wPrintMode == 3) mode = 4;
  else if (s.dmColor == 1) mode = 1;
  else {
    bool mono = (job->dwOptions & KLJO_AUTO_MONO) != 0;
    // One page that is not mono settles the sheet, since all its pages go through the same module.
    // Missing pages have no say.
    for (DWORD i = 0; i < n && mono; ++i)
      if (job->apGroup[i]) mono = MonoTest(job->apGroup[i]);
    if (mono) mode = 1;
    else if ((job->dwOptions & KLJO_STAMP) && p.Stamp.wKind == 1) mode = 3;
    else if ((p.wJobFlags & KLJOB_HOST_VARIANT) && p.Manual.wVariant == 1) mode = 2;
    else mode = 3;
  }
  // Modes 2 and 4 both go to the host row.
  const int row = mode == 1 ? KLJC_ROW_MONO : mode == 3 ? KLJC_ROW_COLOR : KLJC_ROW_HOST;
  for (DWORD i = 0; i < n; ++i) {
    job->dwPageIndex = i;
    if (job->apGroup[i] && !(job->apGroup[i]->dwFlags & KLJP_PLACED)) PlacePage(job, job->apGroup[i], i);
  }
  // Tested before any module is loaded, so a blank sheet never reaches StartPage. A single page
  // with content keeps the whole sheet.
  if (job->dwOptions & KLJO_SKIP_BLANK) {
    bool blank = true;
    for (DWORD i = 0; i < n && blank; ++i)
      if (job->apGroup[i]) blank = BlankTest(job->apGroup[i]);
    if (blank) {
      ReleaseGroup(job);
      SheetMessage(job);
      return !(job->dwStatus & ~before & KLJST_ERRORS);
    }
  }
  bool r = true;
  PageModuleOps* ops = nullptr;
  if (!LoadPageModule(job, row)) {
    job->dwStatus |= KLJST_PLAY;
    r = false;
  } else {
    ops = job->apRow[row];
    BYTE zeros[8] = {};
    if (!ops->StartPage || !ops->StartPage(job, zeros)) {
      job->dwStatus |= KLJST_PLAY;
      r = false;
      // Clearing ops skips the band loop and EndPage for a page that never started.
      ops = nullptr;
    }
  }
  if (ops) {
    for (bool last = false; !last;) {
      RECT band{0, 0, 0, 0};
      if (job->dwOptions & KLJO_BANDED) {
        const DWORD b = ops->NextBand ? ops->NextBand(job, &band) : 0;
        if (b == 0) {
          // The page is ended before the next one starts.
          job->dwStatus |= KLJST_PLAY;
          r = false;
          break;
        }
        last = b == KLPM_BAND_LAST;
      } else {
        last = true;
      }
      // Set before the replay so that the pages played in this pass can see whether it is the
      // final one. Without banding the only pass is also the last.
      if (last) job->dwOptions |= KLJO_LAST_BAND;
      else job->dwOptions &= ~KLJO_LAST_BAND;
      for (DWORD j = 0; j < n; ++j) {
        job->dwPageIndex = j;
        JobPage* pg = job->apGroup[j];
        if (!pg) continue;
        if (job->dwOptions & KLJO_BANDED) pg->rcBand = band;
        else pg->rcBand = RECT{0, 0, static_cast<LONG>(s.dwOutputWidth), static_cast<LONG>(s.dwOutputLength)};
        // A failed page does not stop the others; the failure is kept in r for the result.
        if (!ReplayPage(pg)) r = false;
        if (last) {
          ReleasePage(pg);
          job->apGroup[j] = nullptr;
        }
      }
    }
    // EndPage runs even after a failed band or replay, so that a started page is closed. Its own
    // failure is recorded only if the sheet had gone well so far.
    const DWORD e = ops->EndPage ? ops->EndPage(job) : 0;
    if (r && !e) {
      job->dwStatus |= KLJST_PLAY;
      r = false;
    }
  }
  // Pages of a failed sheet go too: their views and files are not kept to the job's end.
  ReleaseGroup(job);
  SheetMessage(job);
  // A failure met anywhere on the sheet (a stamp, a frame, a placement) fails it.
  return r && !(job->dwStatus & ~before & KLJST_ERRORS);
}

}  // namespace jc
