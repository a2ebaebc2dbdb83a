// PE32 image reader: header validation (ParseImage), RVA translation (Translate),
// and the resource tree (FindResource, DataOfEntry, EnumNames,
// ValidateResourceTree), every offset checked against the image.
#include "pe.h"

#include <cstring>
#include <set>

#include "klwin/codepage.h"

namespace kl::pe {
namespace {

// The range test subtracts only after off is known to be within the image, so a huge offset cannot
// wrap round and pass. In a 10-byte image a 4-byte T can be read at offset 6 but not at 7. The
// copy goes through memcpy because a file offset need not be aligned for T; out is untouched on
// failure.
template <class T>
bool ReadAt(const Image& img, size_t off, T* out) {
  if (off > img.size || img.size - off < sizeof(T)) return false;
  std::memcpy(out, img.data + off, sizeof(T));
  return true;
}

// The file offset of len bytes at offset off from the root of the resource tree.
bool TreeOffset(const Image& img, uint64_t off, uint64_t len, size_t* fileOff) {
  // The sum is made in 64 bits: a root at 0xFFFFF000 plus 0x2000 is refused here, where a 32-bit
  // sum would wrap to 0x1000 and could land in a section.
  uint64_t rva = static_cast<uint64_t>(img.resourceRva) + off;
  if (rva > 0xFFFFFFFFu || len > 0xFFFFFFFFu) return false;
  return Translate(img, static_cast<DWORD>(rva), static_cast<DWORD>(len), fileOff);
}

struct Dir {
  size_t entries = 0;  // file offset of the first entry
  DWORD count = 0;     // named + id entries
};

bool ReadDir(const Image& img, DWORD dirOff, Dir* out) {
  size_t off;
  ImageResourceDirectory d;
  if (!TreeOffset(img, dirOff, sizeof d, &off) || !ReadAt(img, off, &d)) return false;
  out->count = static_cast<DWORD>(d.NumberOfNamedEntries) + d.NumberOfIdEntries;
  // The whole entry array must lie in the image before any entry is read.
  return TreeOffset(img, static_cast<uint64_t>(dirOff) + sizeof d,
                    static_cast<uint64_t>(out->count) * sizeof(ImageResourceDirectoryEntry), &out->entries);
}

// The index is not compared with dir.count, so callers must keep i below it; ReadDir has already
// checked the array up to that count.
bool ReadEntry(const Image& img, const Dir& dir, DWORD i, ImageResourceDirectoryEntry* e) {
  return ReadAt(img, dir.entries + static_cast<size_t>(i) * sizeof *e, e);
}

// The counted UTF-16 name at offset nameOff of the tree.
bool ReadName(const Image& img, DWORD nameOff, std::u16string* name) {
  size_t off;
  WORD len;
  if (!TreeOffset(img, nameOff, 2, &off) || !ReadAt(img, off, &len)) return false;
  // The characters need a second translation because their length is known only once the count has
  // been read. The count is in UTF-16 units, so 3 means 6 bytes after the 2-byte count.
  if (!TreeOffset(img, static_cast<uint64_t>(nameOff) + 2, static_cast<uint64_t>(len) * 2, &off)) return false;
  name->resize(len);
  if (len) std::memcpy(name->data(), img.data + off, static_cast<size_t>(len) * 2);
  return true;
}

// The high bit of Name tells a string offset from a numeric id. Both branches set the unused half
// of the key, so a ResKey that is used again keeps nothing of its previous entry.
bool KeyOfEntry(const Image& img, const ImageResourceDirectoryEntry& e, ResKey* key) {
  if (e.Name & kHighBit) {
    key->isId = false;
    key->id = 0;
    return ReadName(img, e.Name & ~kHighBit, &key->name);
  }
  key->isId = true;
  key->id = static_cast<WORD>(e.Name & 0xFFFF);
  key->name.clear();
  return true;
}

// Finds the subdirectory of key in the directory at dirOff. Results: 1 found,
// 0 not there, -1 damaged.
int FindSubdir(const Image& img, DWORD dirOff, const ResKey& key, DWORD* subOff) {
  Dir dir;
  if (!ReadDir(img, dirOff, &dir)) return -1;
  // The wanted name is upper-cased once before the loop. The search is linear and does not rely on
  // the entries being sorted.
  std::u16string upper = key.isId ? std::u16string() : UpperName(key.name);
  for (DWORD i = 0; i < dir.count; ++i) {
    ImageResourceDirectoryEntry e;
    if (!ReadEntry(img, dir, i, &e)) return -1;
    bool named = (e.Name & kHighBit) != 0;
    // Equal flags mean the kinds differ: a named entry (true) against an id key (true), or an id
    // entry (false) against a name key (false).
    if (named == key.isId) continue;
    if (key.isId) {
      if ((e.Name & 0xFFFF) != key.id) continue;
    } else {
      std::u16string n;
      // An unreadable name met before the match makes the whole search fail. An id search skips
      // named entries above without reading their strings, so it still succeeds in the same
      // directory.
      if (!ReadName(img, e.Name & ~kHighBit, &n)) return -1;
      if (UpperName(n) != upper) continue;
    }
    if (!(e.OffsetToData & kHighBit)) return -1;  // a type or name must lead to a directory
    *subOff = e.OffsetToData & ~kHighBit;
    return 1;
  }
  return 0;
}

// The entry itself is found by its offset from the tree's root, but the data it describes is given
// by an RVA of the image, hence Translate and not TreeOffset. The bytes are not copied: out->bytes
// points into the image. The language is left for the caller to set, and out is written only when
// everything has passed.
bool CheckDataEntry(const Image& img, DWORD entryOff, Found* out) {
  size_t off;
  ImageResourceDataEntry d;
  if (!TreeOffset(img, entryOff, sizeof d, &off) || !ReadAt(img, off, &d)) return false;
  size_t dataOff;
  if (!Translate(img, d.OffsetToData, d.Size, &dataOff)) return false;
  // This is a file offset, the form DataOfEntry takes, not the tree offset passed in.
  out->entryOffset = off;
  out->bytes = img.data + dataOff;
  out->size = d.Size;
  return true;
}

bool ValidateDir(const Image& img, DWORD dirOff, int level, std::set<DWORD>* seen) {
  // The directory is recorded before its children are visited, so a link back to an ancestor is
  // refused at once. Two parents that share one directory are refused as well, which keeps the
  // walk from visiting a directory twice.
  if (!seen->insert(dirOff).second) return false;  // shared or looping directory
  Dir dir;
  if (!ReadDir(img, dirOff, &dir)) return false;
  for (DWORD i = 0; i < dir.count; ++i) {
    ImageResourceDirectoryEntry e;
    ResKey key;
    if (!ReadEntry(img, dir, i, &e) || !KeyOfEntry(img, e, &key)) return false;
    bool isDir = (e.OffsetToData & kHighBit) != 0;
    // Levels 0, 1 and 2 hold types, names and languages. The first two must lead to directories
    // and the last to data, so the recursion is at most three calls deep.
    if (level < 2) {
      if (!isDir || !ValidateDir(img, e.OffsetToData & ~kHighBit, level + 1, seen)) return false;
    } else {
      Found f;
      if (isDir || !key.isId || !CheckDataEntry(img, e.OffsetToData, &f)) return false;
    }
  }
  return true;
}

}  // namespace

// Checks the two signatures alone; an image that passes can still be refused by ParseImage. A size
// below the DOS header returns before data is touched.
bool LooksLikePe(const BYTE* data, size_t size) {
  ImageDosHeader dos;
  if (size < sizeof dos) return false;
  std::memcpy(&dos, data, sizeof dos);
  if (dos.e_magic != kDosMagic) return false;
  // The cast to DWORD comes before the widening on purpose: sign-extended, an e_lfanew of -1 plus
  // 4 would wrap to 3 and pass the size test, whereas here it gives 0x100000003.
  uint64_t sig = static_cast<DWORD>(dos.e_lfanew);
  if (sig + 4 > size) return false;
  DWORD s;
  std::memcpy(&s, data + sig, 4);
  return s == kPeSignature;
}

// The error is set to failure first, so each early return reports it, and the image is built in a
// local that reaches out only on success. The Image keeps the data pointer without copying the
// bytes, so the buffer must outlive it.
bool ParseImage(const BYTE* data, size_t size, Image* out, DWORD* err) {
  *err = ERROR_BAD_EXE_FORMAT;
  Image img;
  img.data = data;
  img.size = size;
  ImageDosHeader dos;
  if (!ReadAt(img, 0, &dos) || dos.e_magic != kDosMagic) return false;
  uint64_t pos = static_cast<DWORD>(dos.e_lfanew);
  DWORD sig;
  ImageFileHeader fh;
  // This one test covers both the signature and the file header, which is why the later read of fh
  // ignores its result.
  if (pos + 4 + sizeof fh > size || !ReadAt(img, pos, &sig) || sig != kPeSignature) return false;
  pos += 4;
  ReadAt(img, pos, &fh);
  pos += sizeof fh;
  ImageOptionalHeader32 opt;
  // The fixed part of the optional header is read on its own; the data directories follow it
  // within SizeOfOptionalHeader. A 224-byte header with a 96-byte fixed part has 128 bytes left,
  // room for 16 directories of 8 bytes.
  if (fh.SizeOfOptionalHeader < sizeof opt || pos + fh.SizeOfOptionalHeader > size) return false;
  ReadAt(img, pos, &opt);
  if (opt.Magic != kPe32Magic) return false;
  uint64_t dirBytes = static_cast<uint64_t>(opt.NumberOfRvaAndSizes) * sizeof(ImageDataDirectory);
  if (dirBytes > fh.SizeOfOptionalHeader - sizeof opt) return false;
  ImageDataDirectory rsrc = {0, 0};
  // With too few directories rsrc stays zero, and the image is accepted as one without resources.
  if (opt.NumberOfRvaAndSizes > kResourceDirectoryIndex) {
    ReadAt(img, pos + sizeof opt + kResourceDirectoryIndex * sizeof rsrc, &rsrc);
  }
  pos += fh.SizeOfOptionalHeader;
  if (pos + static_cast<uint64_t>(fh.NumberOfSections) * sizeof(ImageSectionHeader) > size) return false;
  for (WORD i = 0; i < fh.NumberOfSections; ++i) {
    ImageSectionHeader sh;
    ReadAt(img, pos + static_cast<uint64_t>(i) * sizeof sh, &sh);
    if (sh.SizeOfRawData == 0) continue;  // nothing of it is in the file
    // A section whose bytes run past the end of the file: the image is truncated.
    if (static_cast<uint64_t>(sh.PointerToRawData) + sh.SizeOfRawData > size) return false;
    // Only bytes that are both in the file and in the mapped section can be translated. Raw size
    // 0x200 with virtual size 0x1F0 gives 0x1F0, which leaves out file padding; a larger virtual
    // size adds nothing, since that tail has no file bytes. A virtual size of 0 means the raw
    // size.
    DWORD length = sh.SizeOfRawData;
    if (sh.VirtualSize != 0 && sh.VirtualSize < length) length = sh.VirtualSize;
    if (static_cast<uint64_t>(sh.VirtualAddress) + length > 0x100000000ull) return false;
    img.sections.push_back({sh.VirtualAddress, length, sh.PointerToRawData});
  }
  if (rsrc.VirtualAddress != 0 && rsrc.Size != 0) {
    size_t rootOff;
    // Only the root directory's header must be mapped here. Damage deeper in the tree does not
    // stop the parse; it shows up in look-ups or in ValidateResourceTree.
    if (!Translate(img, rsrc.VirtualAddress, sizeof(ImageResourceDirectory), &rootOff)) return false;
    img.hasResources = true;
    img.resourceRva = rsrc.VirtualAddress;
  }
  *out = std::move(img);
  *err = ERROR_SUCCESS;
  return true;
}

// The first section that holds the whole range wins; a range is never joined across two sections,
// and an RVA in the headers has no translation. For a section at RVA 0x1000, length 0x200, file
// offset 0x200, RVA 0x10C0 with 8 bytes gives rel 0xC0 and offset 0x2C0. ParseImage has checked
// each section against the file size, so the result lies within the image.
bool Translate(const Image& img, DWORD rva, DWORD len, size_t* offset) {
  for (const Section& s : img.sections) {
    if (rva < s.rva) continue;
    uint64_t rel = rva - s.rva;
    if (rel + len > s.length) continue;
    *offset = static_cast<size_t>(s.fileOffset + rel);
    return true;
  }
  return false;
}

bool FindResource(const Image& img, const ResKey& type, const ResKey& name, const LangChoice& lang,
                  Found* out, DWORD* err) {
  if (!img.hasResources) {
    *err = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  DWORD typeDir, nameDir;
  int r = FindSubdir(img, 0, type, &typeDir);
  if (r <= 0) {
    *err = r < 0 ? ERROR_BAD_EXE_FORMAT : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  r = FindSubdir(img, typeDir, name, &nameDir);
  if (r <= 0) {
    *err = r < 0 ? ERROR_BAD_EXE_FORMAT : ERROR_RESOURCE_NAME_NOT_FOUND;
    return false;
  }
  Dir dir;
  if (!ReadDir(img, nameDir, &dir)) {
    *err = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  // Candidate languages in the order they are preferred; the first present wins.
  LANGID order[4];
  int n = 0;
  bool anyPrimaryOfUser = false, takeFirst = false;
  // An exact request accepts just that language or its bare primary id: 0x409, then 0x09. An exact
  // request for language 0 takes the other branch, with its wider fallbacks.
  if (lang.exact && lang.lang != 0) {
    order[n++] = lang.lang;
    order[n++] = static_cast<LANGID>(PRIMARYLANGID(lang.lang));
  } else {
    order[n++] = 0;
    order[n++] = lang.user;
    anyPrimaryOfUser = true;
    takeFirst = true;
  }
  int best = -1;  // rank of the best entry so far (lower is better)
  DWORD bestOff = 0;
  LANGID bestLang = 0;
  for (DWORD i = 0; i < dir.count; ++i) {
    ImageResourceDirectoryEntry e;
    if (!ReadEntry(img, dir, i, &e)) {
      *err = ERROR_BAD_EXE_FORMAT;
      return false;
    }
    if (e.Name & kHighBit) continue;  // languages are ids
    LANGID id = static_cast<LANGID>(e.Name & 0xFFFF);
    // Without an exact language the ranks are 0 neutral, 1 the user's language, 2 the same primary
    // language, 3 anything else. For user 0x409 and entries 0x407 and 0x809 the ranks are 3 and 2,
    // so 0x809 wins.
    int rank = -1;
    for (int k = 0; k < n && rank < 0; ++k) {
      if (order[k] == id) rank = k;
    }
    if (rank < 0 && anyPrimaryOfUser && PRIMARYLANGID(id) == PRIMARYLANGID(lang.user)) rank = n;
    if (rank < 0 && takeFirst) rank = n + 1;
    if (rank < 0) continue;
    // The strict comparison keeps the earliest entry among equals, which makes rank n + 1 mean the
    // first language listed.
    if (best < 0 || rank < best) {
      if (e.OffsetToData & kHighBit) {  // a language must lead to data
        *err = ERROR_BAD_EXE_FORMAT;
        return false;
      }
      best = rank;
      bestOff = e.OffsetToData;
      bestLang = id;
    }
  }
  if (best < 0) {
    *err = ERROR_RESOURCE_LANG_NOT_FOUND;
    return false;
  }
  if (!CheckDataEntry(img, bestOff, out)) {
    *err = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  out->lang = bestLang;
  *err = ERROR_SUCCESS;
  return true;
}

// Takes the file offset stored in Found::entryOffset and checks the entry and its data again. err
// is written only on failure.
bool DataOfEntry(const Image& img, size_t entryOffset, const BYTE** bytes, DWORD* size, DWORD* err) {
  ImageResourceDataEntry d;
  size_t dataOff;
  if (!ReadAt(img, entryOffset, &d) || !Translate(img, d.OffsetToData, d.Size, &dataOff)) {
    *err = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  *bytes = img.data + dataOff;
  *size = d.Size;
  return true;
}

// Keys are passed in directory order. Names before a damaged entry have already reached fn when
// the call fails, so a caller must not take what it collected as complete unless the result is
// true.
bool EnumNames(const Image& img, const ResKey& type, const std::function<bool(const ResKey&)>& fn,
               DWORD* err) {
  if (!img.hasResources) {
    *err = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  DWORD typeDir;
  int r = FindSubdir(img, 0, type, &typeDir);
  if (r <= 0) {
    *err = r < 0 ? ERROR_BAD_EXE_FORMAT : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  Dir dir;
  if (!ReadDir(img, typeDir, &dir)) {
    *err = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  for (DWORD i = 0; i < dir.count; ++i) {
    ImageResourceDirectoryEntry e;
    ResKey key;
    if (!ReadEntry(img, dir, i, &e) || !KeyOfEntry(img, e, &key)) {
      *err = ERROR_BAD_EXE_FORMAT;
      return false;
    }
    // Stopping early at the callback's wish still counts as success.
    if (!fn(key)) break;
  }
  *err = ERROR_SUCCESS;
  return true;
}

bool ValidateResourceTree(const Image& img, DWORD* err) {
  *err = ERROR_SUCCESS;
  if (!img.hasResources) return true;
  std::set<DWORD> seen;
  if (!ValidateDir(img, 0, 0, &seen)) {
    *err = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  return true;
}

// Applied to both sides of a comparison, this makes the name look-up ignore case.
std::u16string UpperName(const std::u16string& s) {
  std::u16string out = s;
  if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace kl::pe
