// The 95/98 hand-over between the thunk library (klcthunk), the replay program
// (klcrerun) and the 16-bit side: the JobHeaderFile the thunk writes and the replay
// program reads, and the PageList, the named shared memory in which the 16-bit side
// announces the job's page files. Header-only checks that both readers use.
//
// PageList: KL_PAGELIST_SIZE bytes, name "KOLVA Rerun " + job id. The replay program
// creates it and writes the job id (with its NUL) at offset 0; once the 16-bit side
// sees it there, it takes offset 0 over and appends entries: NUL-terminated page-file
// base names one right after another, "END" last. An entry position whose first
// byte is 0 is not written yet, so a writer writes an entry's first byte last. The
// page file of entry e is the JobHeaderFile's folder, e and ".tmp". The replay program
// overwrites the first byte of each record entry it has taken with '*'.
#pragma once

#include <windows.h>

#include <cstddef>

#pragma pack(push, 1)

#define KLJH_FIELD_CCH 260u  // each string: at most 259 characters and its NUL

struct JobHeaderFile {
  CHAR szPrinter[KLJH_FIELD_CCH];   // 0: printer name
  CHAR szDocument[KLJH_FIELD_CCH];  // 260: document name
  CHAR szPort[KLJH_FIELD_CCH];      // 520: port name, or the output file chosen in Save As
  CHAR szJobId[KLJH_FIELD_CCH];     // 780: job id as text (a plain token)
  DWORD dwFlags;                    // 1040: the 16-bit side's flags
};

#pragma pack(pop)

static_assert(sizeof(JobHeaderFile) == 1044 && offsetof(JobHeaderFile, szPort) == 520);
static_assert(offsetof(JobHeaderFile, szJobId) == 780 && offsetof(JobHeaderFile, dwFlags) == 1040);

#define KLJH_FLAG_DOCINFO_MODE 0x10000u  // the printer document opens with DOC_INFO_2 dwMode 2
#define KL_PAGELIST_PREFIX "KOLVA Rerun"  // the PageList's name: prefix, a blank, the job id
#define KL_PAGELIST_SIZE 0xFFFFu
#define KL_PAGELIST_END "END"
#define KL_PAGELIST_TAKEN '*'
#define KL_PAGEFILE_SUFFIX ".tmp"

// Whether a string of at most cch bytes ends within them with at most cch - 1
// characters.
inline bool KLJhTerminated(const CHAR* s, DWORD cch) {
  for (DWORD i = 0; i < cch; ++i)
    if (s[i] == 0) return true;
  return false;
}

// A job id: 1..259 characters, each an ASCII letter, digit, '-' or '_' (it names
// the PageList and the program's command line carries nothing else of it).
inline bool KLJhPlainToken(const CHAR* s) {
  DWORD n = 0;
  for (; s[n]; ++n) {
    const CHAR c = s[n];
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    if (!ok || n + 1 >= KLJH_FIELD_CCH) return false;
  }
  return n > 0;
}

// Whether a header's four strings are terminated and its job id a plain token.
inline bool KLJhValid(const JobHeaderFile& h) {
  return KLJhTerminated(h.szPrinter, KLJH_FIELD_CCH) && KLJhTerminated(h.szDocument, KLJH_FIELD_CCH) &&
         KLJhTerminated(h.szPort, KLJH_FIELD_CCH) && KLJhTerminated(h.szJobId, KLJH_FIELD_CCH) &&
         KLJhPlainToken(h.szJobId);
}

// Whether a PageList entry may name a page file: a plain base name of 1..n
// characters, none of them a path separator, a drive colon or a control character,
// and not "." or "..".
inline bool KLJhPageFileName(const CHAR* e, DWORD n) {
  if (n == 0) return false;
  if (e[0] == '.' && (n == 1 || (n == 2 && e[1] == '.'))) return false;
  for (DWORD i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(e[i]);
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// The thunk library's entries as the 16-bit side calls them, by index in the table
// of its thunk data block (klwin/thunk.h), and the names of the connection.
#define KLTHUNK_UNMAP_PAGELIST 0
#define KLTHUNK_MAP_PAGELIST 1
#define KLTHUNK_LAUNCH_REPLAY 2
#define KLTHUNK_ENTRIES 3
#define KLTHUNK_DATA16_NAME "klpthunk_ThunkData16"
#define KLTHUNK_DLL16 "klcchan16.dll"
#define KLTHUNK_DLL32 "klcthunk.dll"

// Unmaps a view of the PageList and closes the mapping handle.
typedef void (*KLUnmapPageListProc)(DWORD view, WORD mapping);
// Maps the PageList for writing: the view's address, 0 on failure.
typedef DWORD (*KLMapPageListProc)(WORD mapping);
// Writes the JobHeaderFile (into the existing file at headerPath), starts the replay
// program and waits for its PageList: the PageList's mapping handle, 0 on failure.
typedef WORD (*KLLaunchReplayProc)(SEGPTR printer, SEGPTR document, SEGPTR port, SEGPTR jobId, SEGPTR headerPath,
                                   DWORD flags);
