// The store's file helpers: whole-file reads, replacement by a renamed temporary
// file, index loading and record fields, data-file names and paths, KLTAGGetFullPath
// and KLTAGCpy.
#include <cstring>
#include <utility>

#include "tagint.h"

namespace kltag {

// Reads share one routine that either demands the whole file or settles for its start, and writes
// go to a temporary file that is then renamed over the target. The index loaders build on both:
// they read the bytes, derive format and record count, check the records and, when an index is a
// cut-off copy of its backup, write the backup over it. Name fields come from disk and may lack a
// terminator, so each search for one is bounded by the field's size. File names must be plain
// before they are joined to the system directory.
void (*gStepHook)(void) = nullptr;

namespace {

void Step() {
  if (gStepHook) gStepHook();
}

bool ReadFrom(LPCSTR path, DWORD maxBytes, bool whole, Block* out, DWORD* size) {
  *size = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  // 0xFFFFFFFF can also be the true low half of a size, so only the last error tells it from a
  // failure.
  bool ok = low != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS;
  DWORD want = 0;
  if (ok) {
    // Without the high half, a file of 4 GB and 10 bytes would pass as one of 10 bytes.
    if (high != 0 || low > maxBytes) {
      ok = !whole;
      want = maxBytes;
    } else {
      want = low;
    }
  }
  DWORD got = 0;
  if (ok && !out->Alloc(want)) {
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (ok) ok = ReadFile(h, out->get(), want, &got, nullptr) && got == want;
  CloseHandle(h);
  // Set after CloseHandle so that the close cannot replace the code. A file over the limit in
  // whole mode ends here too.
  if (!ok) SetLastError(ERROR_READ_FAULT);
  if (!ok) {
    out->Reset();
    return false;
  }
  *size = got;
  return true;
}

bool SameName(LPCSTR a, LPCSTR b) { return lstrcmpiA(a, b) == 0; }

}  // namespace

bool ReadWhole(LPCSTR path, DWORD maxBytes, Block* out, DWORD* size) {
  return ReadFrom(path, maxBytes, true, out, size);
}

bool ReadStart(LPCSTR path, DWORD maxBytes, Block* out, DWORD* size) {
  return ReadFrom(path, maxBytes, false, out, size);
}

bool ReplaceWhole(LPCSTR target, LPCSTR temp, const void* bytes, DWORD cb) {
  // An index whose own extension is TMP would be its own temporary file: CREATE_ALWAYS would empty
  // it before the new bytes were written, and a failure would delete it.
  if (SameName(target, temp)) return false;
  Step();
  HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = cb == 0 || (WriteFile(h, bytes, cb, &done, nullptr) && done == cb);
  // The bytes are flushed before the rename, so that the target's name does not come to stand for
  // data still in the cache.
  ok = ok && FlushFileBuffers(h);
  // CloseHandle stands first so that it runs after a failed write too; the file is open without
  // sharing and must be closed before it is moved or deleted.
  ok = CloseHandle(h) && ok;
  if (ok) {
    Step();
    ok = MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  }
  if (!ok) DeleteFileA(temp);
  return ok;
}

bool Remove(LPCSTR path) {
  Step();
  if (DeleteFileA(path)) return true;
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

bool LoadIndex(LPCSTR path, bool byFormat, Index* out) {
  if (!ReadWhole(path, kMaxIndexBytes, &out->bytes, &out->size)) return false;
  if (out->size < KLTAG_INDEX_HEADER) {
    out->bytes.Reset();
    return false;
  }
  out->format = out->bytes.get()[1];
  out->recSize = byFormat && out->format == 0 ? sizeof(TagIndexRecordOld) : sizeof(TagIndexRecord);
  // The division drops a torn tail: 1178 bytes give (1178 - 2) / 538 = 2 records. WholeBytes is
  // then 1078, and this difference is what IndexIsSound refuses.
  out->count = (out->size - KLTAG_INDEX_HEADER) / out->recSize;
  return true;
}

bool LoadSoundIndex(const TagHandle* h, WORD kind, Index* out) {
  LPCSTR path = KLTAGGetTagFullPath(h, kind);
  Index idx;
  // LoadIndex is not used here because it rejects a file shorter than the header, while an index
  // cut to 0 or 1 bytes can still be restored. A missing index fails at once and is not restored.
  if (!ReadWhole(path, kMaxIndexBytes, &idx.bytes, &idx.size)) return false;
  if (idx.size >= KLTAG_INDEX_HEADER) {
    idx.format = idx.bytes.get()[1];
    idx.count = (idx.size - KLTAG_INDEX_HEADER) / idx.recSize;
    if (IndexIsSound(idx)) {
      *out = std::move(idx);
      return true;
    }
  }
  Index backup;
  // A shorter index that is sound has already returned above, so entries deleted on purpose do not
  // come back from the backup here. An index of 900 bytes is restored from a backup of 1078 only
  // if all 900 match its start.
  bool restorable = LoadIndex(KLTAGGetTodFullPath(h, kind), false, &backup) && backup.format != 0 &&
                    IndexIsSound(backup) && idx.size < backup.size &&
                    (idx.size == 0 || memcmp(idx.bytes.get(), backup.bytes.get(), idx.size) == 0);
  CHAR temp[MAX_PATH];
  if (!restorable || !IndexTemp(h, kind, temp) || !ReplaceWhole(path, temp, backup.bytes.get(), backup.size)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  *out = std::move(backup);
  return true;
}

LPCSTR RecName(const BYTE* rec, DWORD offset) {
  const CHAR* name = reinterpret_cast<const CHAR*>(rec + offset);
  return memchr(name, 0, 260) ? name : nullptr;
}

bool IsPlainName(LPCSTR name) {
  if (!name || !name[0]) return false;
  if (!strcmp(name, ".") || !strcmp(name, "..")) return false;
  for (LPCSTR c = name; *c; ++c) {
    // The cast matters where CHAR is signed: accented characters would be negative and be refused
    // as control characters.
    if (*c == '\\' || *c == '/' || *c == ':' || *c == '*' || *c == '?' || static_cast<BYTE>(*c) < 0x20) return false;
  }
  return true;
}

bool RecFile(const BYTE* rec, CHAR (&out)[14]) {
  const CHAR* file = reinterpret_cast<const CHAR*>(rec + 4);
  if (!memchr(file, 0, 14)) return false;
  memcpy(out, file, 14);
  return IsPlainName(out);
}

bool IndexIsSound(const Index& idx) {
  if (idx.size != idx.WholeBytes()) return false;
  for (DWORD i = 0; i < idx.count; ++i) {
    const BYTE* rec = idx.Rec(i);
    CHAR file[14];
    // Old-layout records have no second name field, so offset 278 is read only for the new record
    // size.
    if (!RecName(rec, 18) || (idx.recSize == sizeof(TagIndexRecord) && !RecName(rec, 278))) return false;
    if (!RecFile(rec, file)) return false;
  }
  return true;
}

bool FormatDataName(LPCSTR pattern, BYTE id, CHAR (&out)[14]) {
  if (!pattern) return false;
  CHAR buf[14] = {};
  DWORD n = 0;
  int conversions = 0;
  auto put = [&](CHAR c) {
    // Stops at 13 characters, which keeps the last byte for the terminator.
    if (n >= sizeof buf - 1) return false;
    buf[n++] = c;
    return true;
  };
  for (LPCSTR p = pattern; *p; ++p) {
    if (*p != '%') {
      if (!put(*p)) return false;
      continue;
    }
    // If the pattern ends in a lone percent sign, this lands on the terminator and the switch
    // below returns before the loop can step past it.
    ++p;
    if (*p == '%') {
      if (!put('%')) return false;
      continue;
    }
    bool zero = false;
    if (*p == '0') {
      zero = true;
      ++p;
    }
    int width = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 2) return false;
      width = width * 10 + (*p - '0');
    }
    if (*p == 'h' || *p == 'l') ++p;
    unsigned base;
    bool upper = false;
    switch (*p) {
      case 'd': case 'u': case 'i': base = 10; break;
      case 'x': base = 16; break;
      case 'X': base = 16; upper = true; break;
      default: return false;
    }
    if (++conversions > 1) return false;
    CHAR digits[8];
    int nd = 0;
    unsigned v = id;
    // Digits come out lowest first and are written back in reverse. With FZ%03d.MNL, id 50 yields
    // '0' then '5', one zero of padding fills the width of 3, and the name is FZ050.MNL. Id 0
    // still yields one digit.
    do {
      unsigned d = v % base;
      digits[nd++] = static_cast<CHAR>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
      v /= base;
    } while (v);
    for (int pad = width - nd; pad > 0; --pad)
      if (!put(zero ? '0' : ' ')) return false;
    while (nd > 0)
      if (!put(digits[--nd])) return false;
  }
  // A pattern without a conversion would give every id the same data file.
  if (conversions != 1) return false;
  buf[n] = 0;
  if (!IsPlainName(buf)) return false;
  memcpy(out, buf, sizeof buf);
  return true;
}

bool WithExtension(LPCSTR path, LPCSTR ext, CHAR (&out)[MAX_PATH]) {
  size_t len = strlen(path);
  size_t base = len;
  for (size_t i = len; i > 0; --i) {
    CHAR c = path[i - 1];
    // Stopping at a separator keeps a dot in a folder name from being taken for the extension.
    if (c == '\\' || c == '/' || c == ':') break;
    if (c == '.') {
      base = i - 1;
      break;
    }
  }
  size_t extLen = strlen(ext);
  if (base + 1 + extLen >= MAX_PATH) return false;
  memcpy(out, path, base);
  out[base] = '.';
  memcpy(out + base + 1, ext, extLen + 1);
  return true;
}

LPCSTR PatternOf(const TagHandle* h, WORD kind) {
  return kind == KLTAG_KIND_STAMP ? h->szStampPattern : h->szManualPattern;
}

bool IndexTemp(const TagHandle* h, WORD kind, CHAR (&out)[MAX_PATH]) {
  return WithExtension(KLTAGGetTagFullPath(h, kind), "TMP", out);
}

bool DataTemp(const TagHandle* h, WORD kind, CHAR (&out)[MAX_PATH]) {
  // Named after the index, so that each printer model's store has its own.
  LPCSTR index = KLTAGGetTagFullPath(h, kind);
  LPCSTR name = index;
  for (LPCSTR c = index; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  CHAR file[MAX_PATH];
  // FZMS.DAT gives FZMS.TMD, placed in the system directory because the data files it replaces are
  // there.
  if (!WithExtension(name, "TMD", file) || strlen(file) > 13) return false;
  return FullPath(file, out);
}

const BYTE* FindById(const Index& idx, BYTE id, bool wordId) {
  for (DWORD i = 0; i < idx.count; ++i) {
    const BYTE* rec = idx.Rec(i);
    // The word test also needs byte 3 to be zero: bytes 50 and 1 match id 50 by byte, but as a
    // word they are 306.
    if (wordId ? RecWordId(rec) == id : RecId(rec) == id) return rec;
  }
  return nullptr;
}

bool FullPath(LPCSTR file, CHAR (&out)[MAX_PATH]) {
  if (!IsPlainName(file)) return false;
  CHAR sys[MAX_PATH];
  UINT n = GetSystemDirectoryA(sys, MAX_PATH);
  // For a buffer that is too small the call returns the size it needs, which this limit catches as
  // well.
  if (n == 0 || n > 246) return false;
  size_t name = strlen(file);
  // The directory, the separator, the name and the terminator must all fit.
  if (n + 1 + name + 1 > MAX_PATH) return false;
  memcpy(out, sys, n);
  out[n] = '\\';
  memcpy(out + n + 1, file, name + 1);
  return true;
}

bool DataPathOf(const BYTE* rec, CHAR (&out)[MAX_PATH]) {
  CHAR file[14];
  return RecFile(rec, file) && FullPath(file, out);
}

bool NamesFile(const Index& idx, LPCSTR file) {
  for (DWORD i = 0; i < idx.count; ++i) {
    const CHAR* f = reinterpret_cast<const CHAR*>(idx.Rec(i) + 4);
    // The terminator is checked first because the comparison would otherwise run on beyond the
    // field.
    if (memchr(f, 0, 14) && SameName(f, file)) return true;
  }
  return false;
}

BYTE StoredVersion(WORD kind, BYTE version, DWORD cb) {
  if (kind != KLTAG_KIND_STAMP && cb >= KLTAG_MANUAL_BYTES && version == 0) return 1;
  return version;
}

}  // namespace kltag

LPSTR KLTAGGetFullPath(LPCSTR pFileName) {
  CHAR path[MAX_PATH];
  if (!kltag::FullPath(pFileName, path)) return nullptr;
  // The caller owns the block and releases it with GlobalFree.
  LPSTR out = static_cast<LPSTR>(GlobalAlloc(GPTR, MAX_PATH));
  if (out) memcpy(out, path, MAX_PATH);
  return out;
}

void KLTAGCpy(LPVOID pDest, LPCVOID pSrc, WORD cb) {
  // memmove allows the two ranges to overlap; a null pointer or a zero count copies nothing.
  if (pDest && pSrc && cb) memmove(pDest, pSrc, cb);
}
