// The job front ends' own files for software copies and reverse order: the
// PageIndexFile (one entry per ended page) and the DevmodeFile (one record per job
// part). Written and read by the spooler-side hooks; the 95/98 replay program
// reuses the DevmodeFile. Little-endian, packed.
#pragma once

#include <windows.h>

#include <cstddef>

#include "kl/jobsettings.h"

#pragma pack(push, 1)

// PageIndexFile entry: this header, then the page file's full path with its NUL.
// An entry with an empty path ends the list; so does the end of the file.
struct PageIndexEntry {
  DWORD dwRecord;    // DevmodeFile record of the page's job part, from 1
  DWORD dwReserved;  // 0
};

// DevmodeFile record: dwLength (KLJS_SIZE) bytes of JobSettings, then u32 n and n
// extra bytes of the start-document record. Records are numbered from 1.
struct DevmodeFileHeader {
  DWORD dwLength;
};

#pragma pack(pop)

static_assert(sizeof(PageIndexEntry) == 8 && offsetof(PageIndexEntry, dwReserved) == 4);
static_assert(sizeof(DevmodeFileHeader) == 4);
