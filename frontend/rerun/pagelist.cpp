// The PageList from the replay program's side: reading entries (bounded by the
// mapping, plain base names only), GetNextPageFile, the final Sweep and
// SweepPageFile, which deletes a page file with the bitmap side files it names in
// the job folder.
#include <cstring>

#include "kl/bytes.h"
#include "kl/journal.h"
#include "klstr.h"
#include "rerun.h"

namespace klrr {

namespace {

constexpr DWORD kSideFileNameOffset = 56;  // a BitBltRecord's side-file name follows its 56-byte head
constexpr DWORD kSideFileRefOffset = 38;   // where its bitmap ObjectRef lies, before the name
constexpr WORD kBitBltRecord = 0x0501;

// Whether n bytes match without regard to the case of ASCII letters.
bool SameText(const CHAR* a, const CHAR* b, DWORD n) {
  for (DWORD i = 0; i < n; ++i) {
    CHAR x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 'a' + 'A' : a[i];
    CHAR y = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 'a' + 'A' : b[i];
    if (x != y) return false;
  }
  return true;
}

bool IsEnd(const BYTE* e, DWORD n) { return n == 3 && std::memcmp(e, KL_PAGELIST_END, 3) == 0; }

// Whether path names a file directly inside the job folder whose name starts "~KLJ".
bool InJobFolder(const ReplayJob* job, const CHAR* path, DWORD n) {
  const DWORD dir = KLStrlen(job->szDir);
  if (n <= dir + 4 || !SameText(path, job->szDir, dir)) return false;
  for (DWORD i = dir; i < n; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') return false;
  return std::memcmp(path + dir, "~KLJ", 4) == 0;
}

// The side file whose drive colon is at c: deleted when the bytes before it make it a
// BitBltRecord's side file and it lies in the job folder. false: not a side file.
bool DeleteSideFile(const ReplayJob* job, const BYTE* d, DWORD size, DWORD c) {
  if (c < 1 + kSideFileNameOffset) return false;
  const DWORD s = c - 1;
  const void* nul = std::memchr(d + s, 0, size - s < MAX_PATH + 1 ? size - s : MAX_PATH + 1);
  if (!nul) return false;
  const DWORD n = static_cast<DWORD>(static_cast<const BYTE*>(nul) - (d + s));
  if (n < 4 || n > MAX_PATH - 1 || !SameText(reinterpret_cast<const CHAR*>(d + s + n - 4), ".TMP", 4)) return false;
  if (KLReadU16(d + s - kSideFileNameOffset) != kBitBltRecord ||
      static_cast<LONG>(KLReadU32(d + s - kSideFileRefOffset)) != KLJ_REF_SIDEFILE)
    return false;
  const CHAR* path = reinterpret_cast<const CHAR*>(d + s);
  if (InJobFolder(job, path, n)) DeleteFileA(path);
  return true;
}

}  // namespace

bool EntryAt(const ReplayApp* app, DWORD pos, DWORD* n, bool* unwritten) {
  *unwritten = false;
  if (pos >= KL_PAGELIST_SIZE) return false;
  const BYTE* e = app->pPageList + pos;
  if (e[0] == 0) {
    *unwritten = true;
    return false;
  }
  const void* nul = std::memchr(e, 0, KL_PAGELIST_SIZE - pos);
  if (!nul) return false;
  *n = static_cast<DWORD>(static_cast<const BYTE*>(nul) - e);
  return true;
}

bool EntryPath(const ReplayJob* job, const CHAR* entry, DWORD n, CHAR (&path)[MAX_PATH]) {
  const DWORD dir = KLStrlen(job->szDir);
  constexpr DWORD kSuffix = sizeof KL_PAGEFILE_SUFFIX - 1;
  if (!KLJhPageFileName(entry, n) || dir + n + kSuffix >= MAX_PATH) return false;
  std::memcpy(path, job->szDir, dir);
  std::memcpy(path + dir, entry, n);
  std::memcpy(path + dir + n, KL_PAGEFILE_SUFFIX, kSuffix + 1);
  return true;
}

int GetNextPageFile(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  const DWORD pos = job->dwNext;
  DWORD n = 0;
  bool unwritten = false;
  if (!EntryAt(app, pos, &n, &unwritten)) {
    if (unwritten) return -1;
    Fail(app, KLFJ_MSG_MODULE);  // the list ends without "END"
    return 0;
  }
  BYTE* e = app->pPageList + pos;
  if (IsEnd(e, n)) return 0;
  const DWORD entry = job->dwEntries;
  // Entries past the record table are left to the final sweep.
  if (entry >= KLRR_RECORD_SLOTS) {
    ++job->dwEntries;
    job->dwNext = pos + n + 1;
    return 1;
  }
  CHAR path[MAX_PATH];
  if (!EntryPath(job, reinterpret_cast<const CHAR*>(e), n, path)) {
    Fail(app, KLFJ_MSG_MODULE);  // a name that would reach outside the job folder
    return 0;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return -1;  // still being written
    Fail(app, KLFJ_MSG_MODULE);
    return 0;
  }
  ++job->dwEntries;
  job->dwNext = pos + n + 1;
  BYTE kind[2];
  DWORD got = 0;
  auto drop = [&] {
    ++job->dwNonPages;
    CloseHandle(file);
    DeleteFileA(path);
    e[0] = KL_PAGELIST_TAKEN;
    return 1;
  };
  if (!ReadFile(file, kind, 2, &got, nullptr)) return drop();
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  const WORD k = got == 2 ? KLReadU16(kind) : 0;
  if (k == KLJR_STARTDOC || k == KLJR_RESETPDEV) {
    if (k == KLJR_RESETPDEV) TermMode(app);
    if (!InitMode(app, file)) {
      CloseHandle(file);
      app->dwFlags |= KLRR_APP_ERROR;
      return 0;
    }
    return drop();
  }
  if (!PageStep(app, file, path, entry)) {
    app->dwFlags |= KLRR_APP_ERROR;
    return 0;
  }
  return 1;
}

void SweepPageFile(const ReplayJob* job, LPCSTR path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  klfj::FileView view;
  WORD msg = 0;
  if (view.Open(file, 0, &msg) && view.data()) {
    const BYTE* d = view.data();
    const DWORD size = view.size();
    for (DWORD p = kSideFileNameOffset; p + 4 <= size; ++p) {
      if (d[p] != '~' || d[p - 1] != '\\' || std::memcmp(d + p, "~KLJ", 4) != 0) continue;
      // Back from the name to the drive colon; each further colon is tried in turn
      // while the paths found there are side files.
      for (DWORD c = p - 1; c > 0 && p - c < MAX_PATH; --c) {
        if (d[c] != ':') continue;
        if (!DeleteSideFile(job, d, size, c)) break;
      }
    }
  }
  view.Close();
  CloseHandle(file);
  DeleteFileA(path);
}

void Sweep(ReplayApp* app) {
  ReplayJob* job = app->pJob;
  if (!app->pPageList || !(app->dwFlags & KLRR_APP_TAKEN_OVER)) return;
  DWORD pos = 0, idleSince = GetTickCount();
  while (pos < KL_PAGELIST_SIZE) {
    DWORD n = 0;
    bool unwritten = false;
    if (!EntryAt(app, pos, &n, &unwritten)) {
      if (!unwritten || GetTickCount() - idleSince >= KLRR_IDLE_LIMIT_MS) return;
      Sleep(KLRR_POLL_MS);
      continue;
    }
    idleSince = GetTickCount();
    const BYTE* e = app->pPageList + pos;
    if (IsEnd(e, n)) return;
    CHAR path[MAX_PATH];
    if (e[0] != KL_PAGELIST_TAKEN && EntryPath(job, reinterpret_cast<const CHAR*>(e), n, path))
      SweepPageFile(job, path);
    pos += n + 1;
  }
}

}  // namespace klrr
