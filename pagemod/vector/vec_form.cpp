// Form overlays: the search for the job's form, the copy of a host form file into
// the printer as macro 0, and its replay before or after the page content.
#include <cstdint>
#include <cstring>

#include "formjob.h"
#include "kl/frmpinfo.h"
#include "vec_media.h"

namespace vec {

namespace {

bool EndsWithNoCase(const char* s, const char* ext) {
  const size_t n = std::strlen(s), e = std::strlen(ext);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char c = s[n - e + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != ext[i]) return false;
  }
  return true;
}

constexpr DWORD kNameBytes = 50;
constexpr WORD kUserPaper = 256;
constexpr UINT kUserPaperName = 20;

// The name of a paper record into its 50-byte buffer (the model's string, in the
// user's language when that is the model's own), the record pointing at it; false
// when a table paper has no name string.
bool PaperName(const VectorContext* v, const LogPrinter* lp, const PaperTable* pt, FrmPaperRecord* rec, char* out) {
  const UINT id = rec->wPaperId == kUserPaper ? kUserPaperName
                                               : static_cast<UINT>(pt ? KLGetPaperInfo(pt, rec->wPaperId, KLPI_NAMEID) : 0);
  if (!id) return false;
  WCHAR wide[kNameBytes];
  out[0] = '\0';
  if (KLLoadString(v->resModule, id, wide, static_cast<INT>(kNameBytes), !IsMotherLang(lp->langId)) > 0 &&
      WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(kNameBytes), nullptr, nullptr) <= 0)
    out[0] = '\0';
  out[kNameBytes - 1] = '\0';
  rec->dwName = static_cast<DWORD>(reinterpret_cast<uintptr_t>(out));
  return true;
}

}  // namespace

void FormSearch(JobContext* job, VectorContext* v, const LogPrinter* lp, DWORD lpSize, const PaperTable* pt) {
  v->formNumber = kHostOverlay;
  v->layerFlags = 0;
  HMODULE m = LoadRole(v->dataFile, KLSROLE_FORM3MODULE);
  if (!m) return;
  auto search = reinterpret_cast<KLSearchFormProc>(GetProcAddress(m, KLFORM_SEARCH_NAME));
  const JobSettings& js = job->Settings;
  FrmPInfo info;
  char* path = static_cast<char*>(HeapAlloc(v->heap, HEAP_ZERO_MEMORY | HEAP_NO_SERIALIZE, KLFORM_PATH_SIZE));
  // The two paper names live only for the search.
  char names[2 * kNameBytes] = {};
  if (search && path && formjob::FillFrmPInfo(js, *lp, pt, &info) &&
      PaperName(v, lp, pt, &info.Document, names) && PaperName(v, lp, pt, &info.Output, names + kNameBytes)) {
    // Two pages side by side turn the sheet.
    if ((js.Private.wLayout & 0x0008) && (js.Private.wMergeKind == 1 || js.Private.wMergeKind == 2))
      info.wOrientation = js.dmOrientation == 1 ? 2 : 1;
    // The model's form-overlay list, at most ten values, inside the record.
    WORD count = lp->formOverlayCount > 10 ? 10 : lp->formOverlayCount;
    const WORD* list = nullptr;
    if (static_cast<DWORD>(lp->offFormOverlays) + 2u * count <= lpSize)
      list = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(lp) + lp->offFormOverlays);
    else
      count = 0;
    DWORD slot = kHostOverlay;
    const DWORD flags = search(&info, count, list, static_cast<DWORD>(js.Private.lOverlayFormId), &slot, path);
    path[KLFORM_PATH_SIZE - 1] = '\0';
    if (flags) {
      v->layerFlags = static_cast<WORD>(flags);
      v->formNumber = static_cast<WORD>(slot);
    }
  }
  FreeLibrary(m);
  if (v->layerFlags && v->formNumber == kHostOverlay && path) {
    v->overlayPath = path;
  } else if (path) {
    HeapFree(v->heap, HEAP_NO_SERIALIZE, path);
  }
}

void FormCopy(JobContext* job, VectorContext* v) {
  v->macroReady = 0;
  if (v->formMode != kFormOverlay || v->formNumber != kHostOverlay || !v->layerFlags || !v->overlayPath) return;
  HANDLE h = CreateFileA(v->overlayPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD size = GetFileSize(h, nullptr);
  DWORD start = 0;
  if (EndsWithNoCase(v->overlayPath, ".VFP")) {
    DWORD offset = 0, got = 0;
    if (ReadFile(h, &offset, 4, &got, nullptr) && got == 4) start = offset;
  }
  // The whole file is read before anything is sent: a macro is complete or absent.
  BYTE* data = nullptr;
  bool ok = size != INVALID_FILE_SIZE && start <= size;
  const DWORD length = ok ? size - start : 0;
  if (ok && length) {
    data = static_cast<BYTE*>(HeapAlloc(v->heap, HEAP_NO_SERIALIZE, length));
    ok = data && SetFilePointer(h, static_cast<LONG>(start), nullptr, FILE_BEGIN) == start;
    for (DWORD at = 0; ok && at < length;) {
      DWORD got = 0;
      const DWORD want = length - at < 1024 ? length - at : 1024;
      ok = ReadFile(h, data + at, want, &got, nullptr) && got == want;
      at += got;
    }
  }
  CloseHandle(h);
  if (ok) {
    OutputChannel* ch = Channel(job);
    (void)Kpl(job, v, GS "0bmM");
    if (length) (void)ch->WriteBYTE(ch, data, length);
    (void)Kpl(job, v, GS "emM");
    v->macroReady = 1;
  }
  if (data) HeapFree(v->heap, HEAP_NO_SERIALIZE, data);
}

DWORD FormOverlaySlot(JobContext* job, const POINT* offset, DWORD pass) {
  if (!job || !Ctx(job)) return 0;
  VectorContext* v = Ctx(job);
  const DWORD want = pass == KLPM_OVERLAY_AFTER ? KLFORM_LAYER_AFTER : KLFORM_LAYER_BEFORE;
  if (v->formMode != kFormOverlay || v->formNumber != kHostOverlay || !v->macroReady ||
      (v->layerFlags & 3u) != want || (pass != KLPM_OVERLAY_BEFORE && pass != KLPM_OVERLAY_AFTER))
    return 1;
  const bool moved = offset && (offset->x != 0 || offset->y != 0);
  if (moved) (void)Kpl(job, v, GS "%ul;%ulloE", static_cast<DWORD>(v->originX) + static_cast<DWORD>(offset->x),
                         static_cast<DWORD>(v->originY) + static_cast<DWORD>(offset->y));
  if constexpr (!kColour) {
    (void)Kpl(job, v, GS "%ulcsE", 0u);
    (void)Kpl(job, v, GS "%ulbcI", 0u);
  }
  (void)Kpl(job, v, GS "0sarG");
  (void)Kpl(job, v, GS "0;0smM");
  (void)Kpl(job, v, GS "2sarG");
  if (moved) (void)Kpl(job, v, GS "%ul;%ulloE", v->originX, v->originY);
  if constexpr (!kColour) (void)Kpl(job, v, GS "%ulcsE", 1u);
  StateReset(job, v);
  return 1;
}

}  // namespace vec
