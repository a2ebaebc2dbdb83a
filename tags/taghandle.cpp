// The TagHandle: KLTAGOpenTag, KLTAGCloseTag (backups of both index files),
// KLTAGGetTagFullPath, KLTAGGetTodFullPath, KLTAGGetDatVersion.
#include <cstring>
#include <initializer_list>

#include "klres.h"
#include "tagint.h"

namespace {

// The last component of a path (after its last separator or drive colon).
LPCSTR LastComponent(LPCSTR path) {
  LPCSTR name = path;
  for (LPCSTR c = path; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  return name;
}

// The index and backup paths of a looked-up path: its drive, the system directory
// without its drive, its file name and extension (TOD for the backup).
bool RebuildIndexPaths(LPCSTR looked, LPCSTR sys, CHAR (&index)[MAX_PATH], CHAR (&backup)[MAX_PATH]) {
  LPCSTR name = LastComponent(looked);
  if (!kltag::IsPlainName(name)) return false;
  size_t drive = looked[0] && looked[1] == ':' ? 2 : 0;
  LPCSTR sysDir = sys[0] && sys[1] == ':' ? sys + 2 : sys;
  size_t dirLen = strlen(sysDir);
  size_t nameLen = strlen(name);
  if (drive + dirLen + 1 + nameLen + 1 > MAX_PATH) return false;
  memcpy(index, looked, drive);
  memcpy(index + drive, sysDir, dirLen);
  index[drive + dirLen] = '\\';
  memcpy(index + drive + dirLen + 1, name, nameLen + 1);
  return kltag::WithExtension(index, "TOD", backup);
}

bool CopyPattern(LPCSTR looked, CHAR (&out)[MAX_PATH]) {
  LPCSTR name = LastComponent(looked);
  if (!kltag::IsPlainName(name)) return false;
  strcpy(out, name);  // a tail of a MAX_PATH path
  return true;
}

// Temporary files a process that stopped half-way may have left.
void RemoveStaleTemps(const TagHandle* h) {
  for (WORD kind : {WORD{KLTAG_KIND_MANUAL}, WORD{KLTAG_KIND_STAMP}}) {
    CHAR temp[MAX_PATH];
    if (kltag::IndexTemp(h, kind, temp)) DeleteFileA(temp);
    if (kltag::DataTemp(h, kind, temp)) DeleteFileA(temp);
  }
}

}  // namespace

LPCSTR KLTAGGetTagFullPath(const TagHandle* pHandle, WORD wKind) {
  return wKind == KLTAG_KIND_STAMP ? pHandle->szStampIndex : pHandle->szManualIndex;
}

LPCSTR KLTAGGetTodFullPath(const TagHandle* pHandle, WORD wKind) {
  return wKind == KLTAG_KIND_STAMP ? pHandle->szStampBackup : pHandle->szManualBackup;
}

BOOL KLTAGGetDatVersion(const TagHandle* pHandle, WORD wKind, BOOL bFromIndex, BYTE* pVersion) {
  if (!pHandle || !pVersion) return FALSE;
  kltag::Block b;
  DWORD n = 0;
  LPCSTR path = bFromIndex ? KLTAGGetTagFullPath(pHandle, wKind) : KLTAGGetTodFullPath(pHandle, wKind);
  if (!kltag::ReadStart(path, KLTAG_INDEX_HEADER, &b, &n) || n < KLTAG_INDEX_HEADER) return FALSE;
  *pVersion = b.get()[1];
  return TRUE;
}

extern "C" WORD KLTAGOpenTag(TagHandle** ppHandle, LPCSTR pPrinterName, INT nLangFlag) noexcept {
  if (!ppHandle || !pPrinterName) return 0;
  *ppHandle = nullptr;
  TagHandle* h = static_cast<TagHandle*>(GlobalAlloc(GPTR, sizeof(TagHandle)));
  if (!h) return 0;
  CHAR sys[MAX_PATH];
  UINT n = GetSystemDirectoryA(sys, MAX_PATH);
  bool ok = n != 0 && n <= 246;
  CHAR manual[MAX_PATH], stamp[MAX_PATH], manualPattern[MAX_PATH], stampPattern[MAX_PATH];
  if (ok) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    ok = OpenPrinterA(const_cast<LPSTR>(pPrinterName), &printer, &defaults) && printer;
    if (ok) {
      ok = KLGetModuleName(printer, KLROLE_MANUALSETDATA, manual) &&
           KLGetModuleName(printer, KLROLE_STAMPMARKDATA, stamp) &&
           KLGetModuleName(printer, KLROLE_MNLFILE, manualPattern) &&
           KLGetModuleName(printer, KLROLE_STMFILE, stampPattern);
      ClosePrinter(printer);
    }
  }
  ok = ok && RebuildIndexPaths(manual, sys, h->szManualIndex, h->szManualBackup) &&
       RebuildIndexPaths(stamp, sys, h->szStampIndex, h->szStampBackup) &&
       CopyPattern(manualPattern, h->szManualPattern) && CopyPattern(stampPattern, h->szStampPattern);
  if (!ok) {
    GlobalFree(h);
    return 0;
  }
  h->nLangFlag = nLangFlag;
  RemoveStaleTemps(h);
  *ppHandle = h;
  return 1;
}

extern "C" WORD KLTAGCloseTag(TagHandle* pHandle) noexcept {
  if (!pHandle) return 0;
  // Both indexes are read first: a backup is only replaced by a sound index, and
  // neither is when one index is missing.
  kltag::Index manual, stamp;
  bool ok = kltag::LoadIndex(pHandle->szManualIndex, false, &manual) &&
            kltag::LoadIndex(pHandle->szStampIndex, false, &stamp) && kltag::IndexIsSound(manual) &&
            kltag::IndexIsSound(stamp);
  CHAR temp[MAX_PATH];
  ok = ok && kltag::IndexTemp(pHandle, KLTAG_KIND_MANUAL, temp) &&
       kltag::ReplaceWhole(pHandle->szManualBackup, temp, manual.bytes.get(), manual.size);
  ok = ok && kltag::IndexTemp(pHandle, KLTAG_KIND_STAMP, temp) &&
       kltag::ReplaceWhole(pHandle->szStampBackup, temp, stamp.bytes.get(), stamp.size);
  GlobalFree(pHandle);
  return ok ? 1 : 0;
}
