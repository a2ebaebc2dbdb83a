// What the tag-data store's files share: the exported calls, the internal calls
// (paths, minimum id, record building), and the helpers that read index and data
// files and replace them whole. Files: taghandle.cpp, tagops.cpp, tagmerge.cpp,
// tagfiles.cpp, tagentry.cpp (export table, module only).
#pragma once

#include <windows.h>

#include "kl/tagstore.h"

extern "C" {
WORD KLTAGOpenTag(TagHandle** ppHandle, LPCSTR pPrinterName, INT nLangFlag) noexcept;
WORD KLTAGCloseTag(TagHandle* pHandle) noexcept;
WORD KLTAGGetSubID(TagHandle* pHandle, WORD* pIds, WORD wKind) noexcept;
WORD KLTAGGetSubName(TagHandle* pHandle, DWORD dwId, LPSTR pName, WORD wKind) noexcept;
WORD KLTAGGetSubstance(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind) noexcept;
WORD KLTAGSubChange(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind) noexcept;
WORD KLTAGSubDelete(TagHandle* pHandle, DWORD dwId, WORD wKind) noexcept;
WORD KLTAGSubInsert(TagHandle* pHandle, LPVOID pRecord, LPCSTR pName, WORD cbRecord, WORD wKind) noexcept;
WORD KLTAGGetIDFromName(TagHandle* pHandle, LPCSTR pName, WORD wKind) noexcept;
WORD KLTAGGetVersion(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE* pVersion) noexcept;
WORD KLTAGSetVersion(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE bVersion) noexcept;
WORD KLTAGMergeDat(TagHandle* pHandle, WORD wKind) noexcept;
}

// The index path of the kind (inside the handle).
LPCSTR KLTAGGetTagFullPath(const TagHandle* pHandle, WORD wKind);
// The backup path of the kind (inside the handle).
LPCSTR KLTAGGetTodFullPath(const TagHandle* pHandle, WORD wKind);
// A new 260-byte GlobalAlloc block holding the system directory, "\" and the data
// file name; NULL when the system directory cannot be read or is longer than 246
// characters, when the name is not a plain file name (empty, a separator, a drive,
// "." or ".."), when the path would not fit, or when memory runs out.
[[nodiscard]] LPSTR KLTAGGetFullPath(LPCSTR pFileName);
// Byte 1 (the format version) of the kind's index (bFromIndex) or backup; 0 when
// the file cannot be read or is shorter than its header.
BOOL KLTAGGetDatVersion(const TagHandle* pHandle, WORD wKind, BOOL bFromIndex, BYTE* pVersion);
// The id a new entry of the kind gets: the lowest id from 50 to 255 that no record
// uses and whose data-file name no record names; 0 when the index cannot be read,
// the kind's pattern is unusable or every id is taken.
WORD KLTAGGetMinID(const TagHandle* pHandle, WORD wKind);
// Fills an index record of a new user entry: flag 0, the id, the data-file name
// from the kind's pattern, the name (cut to 259 characters) in both name fields.
// FALSE when the pattern does not give a usable name for the id.
BOOL KLTAGMakeSubIndex(const TagHandle* pHandle, BYTE bId, LPCSTR pName, TagIndexRecord* pRecord, WORD wKind);
void KLTAGCpy(LPVOID pDest, LPCVOID pSrc, WORD cb);

namespace kltag {

// Largest index or backup file the store reads (far more than 256 records), and
// largest data file it rewrites.
constexpr DWORD kMaxIndexBytes = 4u << 20;
constexpr DWORD kMaxDataBytes = 1u << 20;
// What the merge reads of an old entry's data file.
constexpr DWORD kMergeDataBytes = 1024;

// A zero-filled GlobalAlloc block, freed with its owner.
class Block {
 public:
  Block() = default;
  ~Block() { Reset(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  bool Alloc(DWORD cb) {
    Reset();
    p_ = static_cast<BYTE*>(GlobalAlloc(GPTR, cb ? cb : 1));
    return p_ != nullptr;
  }
  void Reset() {
    if (p_) GlobalFree(p_);
    p_ = nullptr;
  }
  BYTE* get() const { return p_; }

 private:
  BYTE* p_ = nullptr;
};

// Called before every change the store makes to a file (each write, rename and
// delete); tests set it to stop a process at a chosen step. NULL in normal use.
extern void (*gStepHook)(void);

// Reads a whole file of at most maxBytes into out (*size bytes). False when it is
// missing, cannot be opened or read, is larger, or memory runs out.
bool ReadWhole(LPCSTR path, DWORD maxBytes, Block* out, DWORD* size);
// Reads up to maxBytes from the start of a file.
bool ReadStart(LPCSTR path, DWORD maxBytes, Block* out, DWORD* size);
// Replaces target by a file holding exactly these bytes: they are written to temp
// (same folder) and temp is renamed over target, so a crash leaves either the old
// or the new content. False (target untouched, temp removed) on any failure.
bool ReplaceWhole(LPCSTR target, LPCSTR temp, const void* bytes, DWORD cb);
// Deletes a file (a missing file counts as deleted).
bool Remove(LPCSTR path);

// An index or backup file in memory. Records are whole records only: a shorter
// piece at the end (a torn append) is not a record.
struct Index {
  Block bytes;
  DWORD size = 0;
  DWORD recSize = sizeof(TagIndexRecord);
  DWORD count = 0;
  BYTE format = 0;
  const BYTE* Rec(DWORD i) const { return bytes.get() + KLTAG_INDEX_HEADER + i * recSize; }
  DWORD WholeBytes() const { return KLTAG_INDEX_HEADER + count * recSize; }
};
// Loads an index (byFormat: records of the layout its format byte names, else
// 538-byte records). False when missing, unreadable, shorter than the header,
// larger than kMaxIndexBytes, or out of memory.
bool LoadIndex(LPCSTR path, bool byFormat, Index* out);
// The index holds whole records only, each with terminated names and file name.
bool IndexIsSound(const Index& idx);
// Loads the kind's index for an operation: only a sound index is used. An index
// cut short (its bytes a shorter copy of the start of a sound backup) is restored
// from the backup first, so that no operation rewrites it without the entries it
// lost; any other damage is refused (ERROR_INVALID_DATA) and both files stay as
// they are.
bool LoadSoundIndex(const TagHandle* h, WORD kind, Index* out);

inline BYTE RecId(const BYTE* rec) { return rec[2]; }
inline WORD RecWordId(const BYTE* rec) { return static_cast<WORD>(rec[2] | rec[3] << 8); }
inline WORD RecFlag(const BYTE* rec) { return static_cast<WORD>(rec[0] | rec[1] << 8); }
// The name field at offset 18 or (new layout only) 278, NULL when it has no
// terminator within its 260 bytes.
LPCSTR RecName(const BYTE* rec, DWORD offset);
// The name offset a handle's language flag chooses.
inline DWORD NameOffset(const TagHandle* h) { return h->nLangFlag ? 18u : 278u; }
// Copies the record's data-file name into out (14 bytes); false when the field has
// no terminator or the name is not a plain file name.
bool RecFile(const BYTE* rec, CHAR (&out)[14]);
// A plain file name: not empty, no separator, no drive or stream colon, no
// wildcard, not "." or "..".
bool IsPlainName(LPCSTR name);
// The data-file name of an id: the pattern must hold exactly one integer
// conversion (%d, %u, %i, %x or %X, with optional 0 flag and width up to 2; "%%"
// is a literal percent) and give a plain name of at most 13 characters.
bool FormatDataName(LPCSTR pattern, BYTE id, CHAR (&out)[14]);
// The path with its extension replaced (or added): false when it would not fit.
bool WithExtension(LPCSTR path, LPCSTR ext, CHAR (&out)[MAX_PATH]);
// The kind's paths and pattern.
LPCSTR PatternOf(const TagHandle* h, WORD kind);
// Temporary file names of the kind: beside its index (index and backup copies)
// and in the system directory (data files).
bool IndexTemp(const TagHandle* h, WORD kind, CHAR (&out)[MAX_PATH]);
bool DataTemp(const TagHandle* h, WORD kind, CHAR (&out)[MAX_PATH]);
// The first record whose id byte (wordId: the word at offset 2) equals id, or NULL.
const BYTE* FindById(const Index& idx, BYTE id, bool wordId);
// KLTAGGetFullPath into a caller's buffer (no allocation, so that clean-up after a
// committed change cannot fail for want of memory).
bool FullPath(LPCSTR file, CHAR (&out)[MAX_PATH]);
// The data-file path of a record; false when its file name is unusable.
bool DataPathOf(const BYTE* rec, CHAR (&out)[MAX_PATH]);
// True when some record of idx names this data file (case-insensitively).
bool NamesFile(const Index& idx, LPCSTR file);
// The version a stored manual setting must carry: one that holds 74 bytes is of
// entry version 1 at least, so that the upgrade of version-0 entries does not cut it.
BYTE StoredVersion(WORD kind, BYTE version, DWORD cb);

}  // namespace kltag
