// Reader of PE32 images held in memory: the headers, the mapping of RVAs to file
// offsets, and the three-level resource tree (type, name, language). Every read is
// checked against the image; nothing here trusts an offset, size or count.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "klwin/types.h"

namespace kl::pe {

// On-disk records (little-endian, packed as in the file).
struct ImageDosHeader {
  WORD e_magic;  // "MZ"
  WORD e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs,
      e_lfarlc, e_ovno;
  WORD e_res[4];
  WORD e_oemid, e_oeminfo;
  WORD e_res2[10];
  LONG e_lfanew;  // file offset of the "PE\0\0" signature
};
static_assert(sizeof(ImageDosHeader) == 64 && offsetof(ImageDosHeader, e_lfanew) == 60);

struct ImageFileHeader {
  WORD Machine;
  WORD NumberOfSections;
  DWORD TimeDateStamp;
  DWORD PointerToSymbolTable;
  DWORD NumberOfSymbols;
  WORD SizeOfOptionalHeader;
  WORD Characteristics;
};
static_assert(sizeof(ImageFileHeader) == 20 && offsetof(ImageFileHeader, SizeOfOptionalHeader) == 16);

struct ImageDataDirectory {
  DWORD VirtualAddress;
  DWORD Size;
};
static_assert(sizeof(ImageDataDirectory) == 8);

// The fixed part of the PE32 optional header; NumberOfRvaAndSizes data directories
// follow it.
struct ImageOptionalHeader32 {
  WORD Magic;  // 0x10B for PE32
  BYTE MajorLinkerVersion, MinorLinkerVersion;
  DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  DWORD AddressOfEntryPoint, BaseOfCode, BaseOfData;
  DWORD ImageBase, SectionAlignment, FileAlignment;
  WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  WORD MajorImageVersion, MinorImageVersion;
  WORD MajorSubsystemVersion, MinorSubsystemVersion;
  DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  WORD Subsystem, DllCharacteristics;
  DWORD SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  DWORD LoaderFlags;
  DWORD NumberOfRvaAndSizes;
};
static_assert(sizeof(ImageOptionalHeader32) == 96 && offsetof(ImageOptionalHeader32, ImageBase) == 28 &&
              offsetof(ImageOptionalHeader32, NumberOfRvaAndSizes) == 92);

struct ImageSectionHeader {
  BYTE Name[8];
  DWORD VirtualSize;
  DWORD VirtualAddress;
  DWORD SizeOfRawData;
  DWORD PointerToRawData;
  DWORD PointerToRelocations, PointerToLinenumbers;
  WORD NumberOfRelocations, NumberOfLinenumbers;
  DWORD Characteristics;
};
static_assert(sizeof(ImageSectionHeader) == 40 && offsetof(ImageSectionHeader, PointerToRawData) == 20);

struct ImageResourceDirectory {
  DWORD Characteristics;
  DWORD TimeDateStamp;
  WORD MajorVersion, MinorVersion;
  WORD NumberOfNamedEntries;  // named entries come first
  WORD NumberOfIdEntries;
};
static_assert(sizeof(ImageResourceDirectory) == 16 && offsetof(ImageResourceDirectory, NumberOfNamedEntries) == 12);

// Name: bit 31 set -> offset (from the tree's root) of a counted UTF-16 name, else an
// integer id in the low 16 bits. OffsetToData: bit 31 set -> offset of a
// subdirectory, else offset of an ImageResourceDataEntry.
struct ImageResourceDirectoryEntry {
  DWORD Name;
  DWORD OffsetToData;
};
static_assert(sizeof(ImageResourceDirectoryEntry) == 8);

struct ImageResourceDataEntry {
  DWORD OffsetToData;  // an RVA, not an offset within the tree
  DWORD Size;
  DWORD CodePage;
  DWORD Reserved;
};
static_assert(sizeof(ImageResourceDataEntry) == 16 && offsetof(ImageResourceDataEntry, Size) == 4);

constexpr WORD kDosMagic = 0x5A4D;         // "MZ"
constexpr DWORD kPeSignature = 0x00004550;  // "PE\0\0"
constexpr WORD kPe32Magic = 0x10B;
constexpr DWORD kResourceDirectoryIndex = 2;
constexpr DWORD kHighBit = 0x80000000u;

struct Section {
  DWORD rva;     // VirtualAddress
  DWORD length;  // bytes of the section backed by the file
  DWORD fileOffset;
};

// A validated view of an image's headers. The bytes stay owned by the caller.
struct Image {
  const BYTE* data = nullptr;
  size_t size = 0;
  std::vector<Section> sections;
  bool hasResources = false;
  DWORD resourceRva = 0;  // root of the resource tree
};

// True when the bytes start like a PE image ("MZ" and a "PE\0\0" signature where
// e_lfanew points); says nothing of the rest.
bool LooksLikePe(const BYTE* data, size_t size);

// Validates the DOS, file and PE32 optional headers and the section table against
// size. False with *err = ERROR_BAD_EXE_FORMAT for anything truncated, damaged or
// not PE32.
[[nodiscard]] bool ParseImage(const BYTE* data, size_t size, Image* out, DWORD* err);

// The file offset of the len bytes at rva, when they lie inside one section's
// file-backed bytes.
[[nodiscard]] bool Translate(const Image& img, DWORD rva, DWORD len, size_t* offset);

// A resource type or name to look for: an integer id, or a name (compared
// case-insensitively, as the tree stores names upper-case).
struct ResKey {
  bool isId = true;
  WORD id = 0;
  std::u16string name;
};

// Where a found resource sits: the data entry's offset in the file, and the data's
// address and size (checked to lie inside the image).
struct Found {
  size_t entryOffset = 0;
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  LANGID lang = 0;
};

// Language choice of a look-up: exact (and its sublanguage-neutral form) when
// exact is true, else the default order: LANG_NEUTRAL, the user's language, any
// of the user's primary language, then the first.
struct LangChoice {
  bool exact = false;
  LANGID lang = 0;
  LANGID user = 0x0409;  // the caller passes GetUserDefaultLangID()
};

// Finds type/name/language. Errors: ERROR_RESOURCE_DATA_NOT_FOUND (no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_BAD_EXE_FORMAT (a damaged tree, or data
// that lies outside the image).
[[nodiscard]] bool FindResource(const Image& img, const ResKey& type, const ResKey& name, const LangChoice& lang,
                  Found* out, DWORD* err);

// The data of the data entry at entryOffset (a file offset), checked again.
[[nodiscard]] bool DataOfEntry(const Image& img, size_t entryOffset, const BYTE** bytes, DWORD* size, DWORD* err);

// Calls fn for every name under type (names before ids, in tree order) until it
// returns false. False with *err as FindResource for a missing type or damaged tree.
bool EnumNames(const Image& img, const ResKey& type, const std::function<bool(const ResKey&)>& fn,
               DWORD* err);

// Walks the whole tree: every directory, entry, name and data entry must lie in
// the image, every level must have the right kind of entry, and no directory may be
// reached twice (which also stops loops). True for an image without resources.
[[nodiscard]] bool ValidateResourceTree(const Image& img, DWORD* err);

// Upper-cases a name the way resource names are compared (the layer's UTF-16 case
// mapping).
std::u16string UpperName(const std::u16string& s);

}  // namespace kl::pe
