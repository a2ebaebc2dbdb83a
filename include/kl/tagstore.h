// The tag-data store's files and calls, shared by the store (klclabels), the
// printer interface that binds it and the extractor that writes fresh index
// files: TagIndexRecord, TagIndexRecordOld, TagHandle, the export ordinals and the
// types of the exported functions.
#pragma once

#include <windows.h>

// TagKind: 1 stamp marks, any other value manual settings (callers pass 2).
#define KLTAG_KIND_STAMP 1
#define KLTAG_KIND_MANUAL 2

// Results of the look-ups that find nothing.
#define KLTAG_NOT_FOUND 0xFFFFu

// Entry flag word: an entry that came with the driver.
#define KLTAG_FLAG_BUILTIN 1

// Ids of entries the store creates: from 50 up to 255 (ids are single bytes).
#define KLTAG_FIRST_USER_ID 50
#define KLTAG_LAST_ID 255

// Index file: byte 0 unused, byte 1 the format version (0: records of the old
// 278-byte layout), then the records up to the end of the file.
#define KLTAG_INDEX_HEADER 2
#define KLTAG_INDEX_FORMAT 1  // the version the store and the extractor write

// Sizes of the data files' records.
#define KLTAG_STAMP_BYTES 286
#define KLTAG_MANUAL_BYTES 74     // entry version 1
#define KLTAG_MANUAL_V0_BYTES 70  // entry version 0

#pragma pack(push, 1)

struct TagIndexRecord {
  WORD wFlag;             // 0: KLTAG_FLAG_BUILTIN or 0
  BYTE bId;               // 2
  BYTE bIdHigh;           // 3: 0 in every record the store writes
  CHAR szFile[14];        // 4: the data file, in the system directory
  CHAR szName[260];       // 18: shown when the handle's language flag is set
  CHAR szNameOther[260];  // 278: shown when it is clear
};

struct TagIndexRecordOld {
  WORD wFlag;
  BYTE bId;
  BYTE bIdHigh;
  CHAR szFile[14];
  CHAR szName[260];  // 18
};

#pragma pack(pop)

static_assert(sizeof(TagIndexRecord) == 538);
static_assert(offsetof(TagIndexRecord, bId) == 2 && offsetof(TagIndexRecord, szFile) == 4);
static_assert(offsetof(TagIndexRecord, szName) == 18 && offsetof(TagIndexRecord, szNameOther) == 278);
static_assert(sizeof(TagIndexRecordOld) == 278 && offsetof(TagIndexRecordOld, szName) == 18);

// The block KLTAGOpenTag hands out and every other call takes first.
struct TagHandle {
  CHAR szManualIndex[MAX_PATH];
  CHAR szStampIndex[MAX_PATH];
  CHAR szManualBackup[MAX_PATH];   // the index path with the extension TOD
  CHAR szStampBackup[MAX_PATH];
  CHAR szManualPattern[MAX_PATH];  // data-file name pattern, one integer conversion for the id
  CHAR szStampPattern[MAX_PATH];
  INT nLangFlag;                   // non-zero: names from record offset 18, else 278
};

static_assert(sizeof(TagHandle) == 6 * 260 + 4);
static_assert(offsetof(TagHandle, szStampPattern) == 5 * 260 && offsetof(TagHandle, nLangFlag) == 1560);

// Export ordinals; the printer interface binds the same entries by name.
enum KLTagOrdinal : WORD {
  KLTAG_ORD_GETSUBID = 101,
  KLTAG_ORD_GETSUBNAME = 102,
  KLTAG_ORD_GETSUBSTANCE = 103,
  KLTAG_ORD_SUBCHANGE = 104,
  KLTAG_ORD_SUBDELETE = 105,
  KLTAG_ORD_SUBINSERT = 106,
  KLTAG_ORD_GETIDFROMNAME = 107,
  KLTAG_ORD_OPENTAG = 108,
  KLTAG_ORD_CLOSETAG = 109,
  KLTAG_ORD_GETVERSION = 110,
  KLTAG_ORD_SETVERSION = 111,
  KLTAG_ORD_MERGEDAT = 112,
};

// Ids are passed as 32-bit values and used as one byte; byte counts and kinds are
// 16-bit. Every result is a 16-bit value.
typedef WORD (*PFN_KLTAGOpenTag)(TagHandle** ppHandle, LPCSTR pPrinterName, INT nLangFlag);
typedef WORD (*PFN_KLTAGCloseTag)(TagHandle* pHandle);
typedef WORD (*PFN_KLTAGGetSubID)(TagHandle* pHandle, WORD* pIds, WORD wKind);
typedef WORD (*PFN_KLTAGGetSubName)(TagHandle* pHandle, DWORD dwId, LPSTR pName, WORD wKind);
typedef WORD (*PFN_KLTAGGetSubstance)(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind);
typedef WORD (*PFN_KLTAGSubChange)(TagHandle* pHandle, DWORD dwId, LPVOID pRecord, WORD cbRecord, WORD wKind);
typedef WORD (*PFN_KLTAGSubDelete)(TagHandle* pHandle, DWORD dwId, WORD wKind);
typedef WORD (*PFN_KLTAGSubInsert)(TagHandle* pHandle, LPVOID pRecord, LPCSTR pName, WORD cbRecord, WORD wKind);
typedef WORD (*PFN_KLTAGGetIDFromName)(TagHandle* pHandle, LPCSTR pName, WORD wKind);
typedef WORD (*PFN_KLTAGGetVersion)(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE* pVersion);
typedef WORD (*PFN_KLTAGSetVersion)(TagHandle* pHandle, DWORD dwId, WORD wKind, BYTE bVersion);
typedef WORD (*PFN_KLTAGMergeDat)(TagHandle* pHandle, WORD wKind);
