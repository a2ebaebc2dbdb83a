// KLTAGMergeDat: carries the user's entries from the backup of an old index into
// the fresh index the extractor writes, keeping each entry's own data.
#include <cstring>
#include <new>
#include <utility>

#include "tagint.h"

namespace {

using kltag::Block;
using kltag::Index;

// How long the merge waits for the extractor's index, and how often it looks.
constexpr DWORD kWaitMs = 30000;
constexpr DWORD kPollMs = 100;

// The fresh index is ready when nobody holds it open any more and it has a header
// of the current format.
bool FreshIndexReady(LPCSTR path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BYTE header[KLTAG_INDEX_HEADER];
  DWORD got = 0;
  bool ok = ReadFile(h, header, sizeof header, &got, nullptr) && got == sizeof header && header[1] != 0;
  CloseHandle(h);
  return ok;
}

bool WaitForFreshIndex(LPCSTR path) {
  DWORD start = GetTickCount();
  for (;;) {
    if (FreshIndexReady(path)) return true;
    if (GetTickCount() - start >= kWaitMs) return false;
    Sleep(kPollMs);
  }
}

struct Carried {
  const BYTE* rec = nullptr;  // in the backup
  LPCSTR match = nullptr;     // the name compared with the fresh index
  LPCSTR name = nullptr;      // the name the new record gets (offset 18)
  CHAR oldFile[14] = {};
  Block data;
  DWORD size = 0;
  BYTE newId = 0;
  CHAR newFile[14] = {};
};

bool NameInIndex(const Index& idx, DWORD offset, LPCSTR name) {
  for (DWORD i = 0; i < idx.count; ++i) {
    LPCSTR n = kltag::RecName(idx.Rec(i), offset);
    if (n && lstrcmpA(n, name) == 0) return true;
  }
  return false;
}

// True when file is named by a backup record other than self.
bool BackupNamesOther(const Index& backup, const BYTE* self, LPCSTR file) {
  for (DWORD i = 0; i < backup.count; ++i) {
    const BYTE* rec = backup.Rec(i);
    const CHAR* f = reinterpret_cast<const CHAR*>(rec + 4);
    if (rec != self && memchr(f, 0, 14) && lstrcmpiA(f, file) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" WORD KLTAGMergeDat(TagHandle* pHandle, WORD wKind) noexcept {
  if (!pHandle) return 0;
  LPCSTR indexPath = KLTAGGetTagFullPath(pHandle, wKind);
  LPCSTR backupPath = KLTAGGetTodFullPath(pHandle, wKind);
  if (!WaitForFreshIndex(indexPath)) return 0;
  if (GetFileAttributesA(backupPath) == INVALID_FILE_ATTRIBUTES) return 1;  // nothing to carry over
  Index backup, fresh;
  if (!kltag::LoadIndex(backupPath, true, &backup) || !kltag::LoadIndex(indexPath, false, &fresh)) return 0;
  const DWORD freshOffset = kltag::NameOffset(pHandle);
  const DWORD backupOffset = backup.format == 0 ? 18u : freshOffset;
  LPCSTR pattern = kltag::PatternOf(pHandle, wKind);

  // Every entry to carry, with its data read before anything is written.
  Carried* carried = nullptr;
  Block carriedBlock;
  if (backup.count && !carriedBlock.Alloc(backup.count * sizeof(Carried))) return 0;
  carried = reinterpret_cast<Carried*>(carriedBlock.get());
  DWORD nCarried = 0;
  bool complete = true;
  struct Cleanup {
    Carried* c;
    DWORD* n;
    ~Cleanup() {
      for (DWORD i = 0; i < *n; ++i) c[i].~Carried();
    }
  } cleanup{carried, &nCarried};
  for (DWORD i = 0; i < backup.count; ++i) {
    const BYTE* rec = backup.Rec(i);
    if (rec[0] == KLTAG_FLAG_BUILTIN) continue;
    LPCSTR match = kltag::RecName(rec, backupOffset);
    LPCSTR name = kltag::RecName(rec, 18);
    if (!match || !name || !name[0]) continue;
    if (NameInIndex(fresh, freshOffset, match)) continue;
    bool twice = false;
    for (DWORD j = 0; j < nCarried && !twice; ++j) twice = lstrcmpA(carried[j].match, match) == 0;
    if (twice) continue;
    Carried* c = new (&carried[nCarried]) Carried;
    ++nCarried;
    c->rec = rec;
    c->match = match;
    c->name = name;
    CHAR path[MAX_PATH];
    bool noMemory = false;
    bool read = kltag::RecFile(rec, c->oldFile) && kltag::FullPath(c->oldFile, path);
    if (read && !kltag::ReadStart(path, kltag::kMergeDataBytes, &c->data, &c->size)) {
      noMemory = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
      read = false;
    }
    if (!read || c->size < 2) {
      // An entry without readable data is skipped; one that only found no memory
      // would be lost, so the merge stops with nothing changed.
      c->~Carried();
      --nCarried;
      if (noMemory) return 0;
    }
  }
  if (nCarried == 0) return 1;

  // Ids: an entry keeps its own id when the fresh index leaves it free; the others
  // take the lowest free ones. No id may give a file name that the fresh index or
  // another backup entry still names, so no old data is overwritten before the
  // new index is in place.
  bool taken[256] = {};
  for (DWORD i = 0; i < fresh.count; ++i) taken[kltag::RecId(fresh.Rec(i))] = true;
  auto usable = [&](const Carried& c, unsigned id, CHAR (&file)[14]) {
    return id >= KLTAG_FIRST_USER_ID && id <= KLTAG_LAST_ID && !taken[id] &&
           kltag::FormatDataName(pattern, static_cast<BYTE>(id), file) && !kltag::NamesFile(fresh, file) &&
           !BackupNamesOther(backup, c.rec, file);
  };
  for (DWORD i = 0; i < nCarried; ++i) {
    Carried& c = carried[i];
    if (usable(c, kltag::RecWordId(c.rec), c.newFile)) {
      c.newId = kltag::RecId(c.rec);
      taken[c.newId] = true;
    }
  }
  for (DWORD i = 0; i < nCarried; ++i) {
    Carried& c = carried[i];
    for (unsigned id = KLTAG_FIRST_USER_ID; c.newId == 0 && id <= KLTAG_LAST_ID; ++id) {
      if (usable(c, id, c.newFile)) {
        c.newId = static_cast<BYTE>(id);
        taken[id] = true;
      }
    }
    if (c.newId == 0) complete = false;  // every id is used: the entry cannot be placed
  }

  // The data files, then the index that names them, then the old files.
  CHAR dataTemp[MAX_PATH], indexTemp[MAX_PATH];
  if (!kltag::DataTemp(pHandle, wKind, dataTemp) || !kltag::IndexTemp(pHandle, wKind, indexTemp)) return 0;
  auto undo = [&](DWORD upTo) {
    for (DWORD i = 0; i < upTo; ++i) {
      Carried& c = carried[i];
      if (c.newId == 0 || lstrcmpiA(c.newFile, c.oldFile) == 0) continue;
      CHAR path[MAX_PATH];
      if (kltag::FullPath(c.newFile, path)) kltag::Remove(path);
    }
  };
  DWORD placed = 0;
  for (DWORD i = 0; i < nCarried; ++i) {
    Carried& c = carried[i];
    if (c.newId == 0) continue;
    ++placed;
    BYTE* d = c.data.get();
    BYTE version = kltag::StoredVersion(wKind, d[1], c.size);
    if (lstrcmpiA(c.newFile, c.oldFile) == 0 && d[0] == c.newId && d[1] == version) continue;
    d[0] = c.newId;
    d[1] = version;
    CHAR path[MAX_PATH];
    if (!kltag::FullPath(c.newFile, path) || !kltag::ReplaceWhole(path, dataTemp, d, c.size)) {
      undo(i);
      return 0;
    }
  }
  if (placed == 0) return 0;
  DWORD whole = fresh.WholeBytes();
  Block next;
  if (!next.Alloc(whole + placed * sizeof(TagIndexRecord))) {
    undo(nCarried);
    return 0;
  }
  memcpy(next.get(), fresh.bytes.get(), whole);
  DWORD size = whole;
  for (DWORD i = 0; i < nCarried; ++i) {
    Carried& c = carried[i];
    if (c.newId == 0) continue;
    TagIndexRecord rec;
    KLTAGMakeSubIndex(pHandle, c.newId, c.name, &rec, wKind);  // the name was checked above
    memcpy(next.get() + size, &rec, sizeof rec);
    size += sizeof rec;
  }
  if (!kltag::ReplaceWhole(indexPath, indexTemp, next.get(), size)) {
    undo(nCarried);
    return 0;
  }
  Index merged;
  merged.bytes = std::move(next);
  merged.size = size;
  merged.count = (size - KLTAG_INDEX_HEADER) / sizeof(TagIndexRecord);
  for (DWORD i = 0; i < nCarried; ++i) {
    Carried& c = carried[i];
    if (c.newId == 0 || lstrcmpiA(c.newFile, c.oldFile) == 0 || kltag::NamesFile(merged, c.oldFile)) continue;
    CHAR path[MAX_PATH];
    if (kltag::FullPath(c.oldFile, path)) kltag::Remove(path);
  }
  return complete ? 1 : 0;
}
