// The store's operations on entries: KLTAGGetSubID, KLTAGGetSubName,
// KLTAGGetIDFromName, KLTAGGetSubstance, KLTAGSubChange, KLTAGSubDelete,
// KLTAGSubInsert, KLTAGGetVersion, KLTAGSetVersion, KLTAGGetMinID, KLTAGMakeSubIndex.
#include <cstring>

#include "tagint.h"

namespace {

using kltag::Block;
using kltag::Index;

// The kind's index; false when the handle is NULL or the index unreadable or damaged.
bool Load(const TagHandle* h, WORD kind, Index* idx) { return h && kltag::LoadSoundIndex(h, kind, idx); }

// Reads a data file that must hold at least the id and version bytes.
bool ReadData(const BYTE* rec, DWORD maxBytes, bool whole, Block* out, DWORD* size) {
  CHAR path[MAX_PATH];
  if (!kltag::DataPathOf(rec, path)) return false;
  bool ok = whole ? kltag::ReadWhole(path, maxBytes, out, size) : kltag::ReadStart(path, maxBytes, out, size);
  return ok && *size >= 2;
}

// Rewrites a data file with new content (through the kind's temporary name).
bool WriteData(const TagHandle* h, WORD kind, const BYTE* rec, const BYTE* bytes, DWORD cb) {
  CHAR path[MAX_PATH], temp[MAX_PATH];
  return kltag::DataPathOf(rec, path) && kltag::DataTemp(h, kind, temp) && kltag::ReplaceWhole(path, temp, bytes, cb);
}

}  // namespace

WORD KLTAGGetMinID(const TagHandle* pHandle, WORD wKind) {
  Index idx;
  if (!Load(pHandle, wKind, &idx)) return 0;
  bool used[256] = {};
  for (DWORD i = 0; i < idx.count; ++i) used[kltag::RecId(idx.Rec(i))] = true;
  for (unsigned id = KLTAG_FIRST_USER_ID; id <= KLTAG_LAST_ID; ++id) {
    CHAR file[14];
    if (used[id]) continue;
    if (!kltag::FormatDataName(kltag::PatternOf(pHandle, wKind), static_cast<BYTE>(id), file)) return 0;
    // A built-in entry may already own the file this id would be given.
    if (!kltag::NamesFile(idx, file)) return static_cast<WORD>(id);
  }
  return 0;
}

BOOL KLTAGMakeSubIndex(const TagHandle* pHandle, BYTE bId, LPCSTR pName, TagIndexRecord* pRecord, WORD wKind) {
  memset(pRecord, 0, sizeof *pRecord);
  if (!kltag::FormatDataName(kltag::PatternOf(pHandle, wKind), bId, pRecord->szFile)) return FALSE;
  pRecord->wFlag = 0;
  pRecord->bId = bId;
  pRecord->bIdHigh = 0;
  lstrcpynA(pRecord->szName, pName, sizeof pRecord->szName);
  lstrcpynA(pRecord->szNameOther, pName, sizeof pRecord->szNameOther);
  return TRUE;
}

extern "C" WORD KLTAGGetSubID(TagHandle* pHandle, WORD* pIds, WORD wKind) noexcept {
  Index idx;
  if (!Load(pHandle, wKind, &idx)) return 0;
  // Ids are single bytes, so at most 256 distinct entries; a count above the 16-bit
  // result cannot come from the store's own files.
  WORD count = idx.count > 0xFFFF ? 0xFFFF : static_cast<WORD>(idx.count);
  if (pIds)
    for (WORD i = 0; i < count; ++i) pIds[i] = kltag::RecId(idx.Rec(i));
  return count;
}

extern "C" WORD KLTAGGetSubName(TagHandle* pHandle, DWORD dwId, LPSTR pName, WORD wKind) noexcept {
  if (pName) pName[0] = 0;
  Index idx;
  if (!pName || !Load(pHandle, wKind, &idx)) return KLTAG_NOT_FOUND;
  const BYTE* rec = kltag::FindById(idx, static_cast<BYTE>(dwId), false);
  LPCSTR name = rec ? kltag::RecName(rec, kltag::NameOffset(pHandle)) : nullptr;
  if (!name || !name[0]) return KLTAG_NOT_FOUND;
  strcpy(pName, name);  // terminated within 260 bytes
  return kltag::RecFlag(rec);
}

extern "C" WORD KLTAGGetIDFromName(TagHandle* pHandle, LPCSTR pName, WORD wKind) noexcept {
  Index idx;
  if (!pName || !Load(pHandle, wKind, &idx)) return KLTAG_NOT_FOUND;
  for (DWORD i = 0; i < idx.count; ++i) {
    LPCSTR name = kltag::RecName(idx.Rec(i), kltag::NameOffset(pHandle));
    if (name && lstrcmpA(name, pName) == 0) return kltag::RecId(idx.Rec(i));
  }
  return KLTAG_NOT_FOUND;
}

extern "C" WORD KLTAGGetSubstance(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind) noexcept {
  Index idx;
  if (!Load(pHandle, wKind, &idx)) return 0;
  const BYTE* rec = kltag::FindById(idx, static_cast<BYTE>(dwId), false);
  if (!rec) return 0;
  if (!pRecord) {
    CHAR path[MAX_PATH];
    DWORD attr = kltag::DataPathOf(rec, path) ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  }
  Block data;
  DWORD n = 0;
  if (!ReadData(rec, cbRecord, false, &data, &n)) return 0;
  BYTE* out = static_cast<BYTE*>(pRecord);
  memcpy(out, data.get(), n < cbRecord ? n : cbRecord);
  // The caller's record starts with the id as a 16-bit word.
  if (cbRecord >= 2) out[1] = 0;
  return 1;
}

extern "C" WORD KLTAGSubChange(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind) noexcept {
  Index idx;
  if (!pRecord || !Load(pHandle, wKind, &idx)) return 0;
  const BYTE* rec = kltag::FindById(idx, static_cast<BYTE>(dwId), false);
  if (!rec) return 0;
  Block old;
  DWORD n = 0;
  if (!ReadData(rec, kltag::kMaxDataBytes, true, &old, &n)) return 0;
  BYTE* in = static_cast<BYTE*>(pRecord);
  if (cbRecord >= 1) in[0] = static_cast<BYTE>(dwId);
  if (cbRecord >= 2) in[1] = 0;
  // The file keeps what lies beyond the new bytes, and its entry version.
  DWORD size = n > cbRecord ? n : cbRecord;
  Block next;
  if (!next.Alloc(size)) return 0;
  memcpy(next.get(), old.get(), n);
  memcpy(next.get(), in, cbRecord);
  next.get()[1] = kltag::StoredVersion(wKind, old.get()[1], cbRecord);
  return WriteData(pHandle, wKind, rec, next.get(), size) ? 1 : 0;
}

extern "C" WORD KLTAGSubDelete(TagHandle* pHandle, DWORD dwId, WORD wKind) noexcept {
  Index idx;
  if (!Load(pHandle, wKind, &idx)) return 0;
  BYTE id = static_cast<BYTE>(dwId);
  DWORD matches = 0;
  for (DWORD i = 0; i < idx.count; ++i) {
    const BYTE* rec = idx.Rec(i);
    if (kltag::RecWordId(rec) != id) continue;
    if (kltag::RecFlag(rec) == KLTAG_FLAG_BUILTIN) return 0;  // built-in entries stay
    ++matches;
  }
  if (matches == 0) return 0;
  // The new index: the header and every other whole record, written beside the
  // old one and renamed over it.
  Index next;
  if (!next.bytes.Alloc(idx.WholeBytes())) return 0;
  memcpy(next.bytes.get(), idx.bytes.get(), KLTAG_INDEX_HEADER);
  next.size = KLTAG_INDEX_HEADER;
  for (DWORD i = 0; i < idx.count; ++i) {
    const BYTE* rec = idx.Rec(i);
    if (kltag::RecWordId(rec) == id) continue;
    memcpy(next.bytes.get() + next.size, rec, idx.recSize);
    next.size += idx.recSize;
    ++next.count;
  }
  CHAR temp[MAX_PATH];
  if (!kltag::IndexTemp(pHandle, wKind, temp) ||
      !kltag::ReplaceWhole(KLTAGGetTagFullPath(pHandle, wKind), temp, next.bytes.get(), next.size))
    return 0;
  // Only then the dropped entries' data files, unless a kept record names one too.
  for (DWORD i = 0; i < idx.count; ++i) {
    const BYTE* rec = idx.Rec(i);
    CHAR file[14];
    if (kltag::RecWordId(rec) != id || !kltag::RecFile(rec, file) || kltag::NamesFile(next, file)) continue;
    CHAR path[MAX_PATH];
    if (kltag::FullPath(file, path)) kltag::Remove(path);
  }
  return 1;
}

extern "C" WORD KLTAGSubInsert(TagHandle* pHandle, LPVOID pRecord, LPCSTR pName, WORD cbRecord, WORD wKind) noexcept {
  Index idx;
  if (!pRecord || !pName || cbRecord < 2 || !Load(pHandle, wKind, &idx)) return 0;
  WORD id = KLTAGGetMinID(pHandle, wKind);
  if (id == 0) return 0;
  TagIndexRecord rec;
  if (!KLTAGMakeSubIndex(pHandle, static_cast<BYTE>(id), pName, &rec, wKind)) return 0;
  const BYTE* recBytes = reinterpret_cast<const BYTE*>(&rec);
  BYTE* in = static_cast<BYTE*>(pRecord);
  in[0] = static_cast<BYTE>(id);
  Block data;
  if (!data.Alloc(cbRecord)) return 0;
  memcpy(data.get(), in, cbRecord);
  data.get()[1] = kltag::StoredVersion(wKind, in[1], cbRecord);
  // The data file first, then the index that names it; a failed index write takes
  // the new data file away again.
  if (!WriteData(pHandle, wKind, recBytes, data.get(), cbRecord)) return 0;
  Block next;
  DWORD whole = idx.WholeBytes();
  CHAR temp[MAX_PATH];
  bool ok = next.Alloc(whole + sizeof rec) && kltag::IndexTemp(pHandle, wKind, temp);
  if (ok) {
    memcpy(next.get(), idx.bytes.get(), whole);
    memcpy(next.get() + whole, &rec, sizeof rec);
    ok = kltag::ReplaceWhole(KLTAGGetTagFullPath(pHandle, wKind), temp, next.get(), whole + sizeof rec);
  }
  if (!ok) {
    CHAR path[MAX_PATH];
    if (kltag::DataPathOf(recBytes, path)) kltag::Remove(path);
    return 0;
  }
  return id;
}

extern "C" WORD KLTAGGetVersion(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE* pVersion) noexcept {
  Index idx;
  if (!pVersion || !Load(pHandle, wKind, &idx)) return 0;
  const BYTE* rec = kltag::FindById(idx, static_cast<BYTE>(dwId), true);
  Block data;
  DWORD n = 0;
  if (!rec || !ReadData(rec, kltag::kMergeDataBytes, false, &data, &n)) return 0;
  *pVersion = data.get()[1];
  return 1;
}

extern "C" WORD KLTAGSetVersion(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE bVersion) noexcept {
  Index idx;
  if (!Load(pHandle, wKind, &idx)) return 0;
  const BYTE* rec = kltag::FindById(idx, static_cast<BYTE>(dwId), false);
  Block data;
  DWORD n = 0;
  if (!rec || !ReadData(rec, kltag::kMaxDataBytes, true, &data, &n)) return 0;
  data.get()[1] |= bVersion;
  return WriteData(pHandle, wKind, rec, data.get(), n) ? 1 : 0;
}
