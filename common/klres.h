// Access to the per-model resource module and the printer interface's module
// directory: KLGetResource, KLConvertSubstTblRes, KLFreeResource, KLResourceSize,
// KLGetPrinterID, KLLoadResDLL, KLFreeResDLL, KLGetModuleName, KLStaysInFolder,
// IsMotherLang, KLLoadString, GETACP, KLGetPaperInfo, KLGetPaperID, KLAllocBlock.
// Functions: klres.cpp (resources, strings, blocks), klresdir.cpp (module
// directory), klrespaper.cpp (papers).
//
// The helper library is built twice from the same sources: klcommon for user-mode
// modules and programs, klcommonk (KL_BUILD_KERNEL) for kernel-mode modules, which
// reaches the system only through engine services: EngAllocMem blocks, resources by
// EngFindResource, strings from the string tables of the engine's mapped module and
// the language by the engine's code page. Functions without an engine service are
// declared in user builds only.
#pragma once

#include <windows.h>

#include "klmodel.h"

// The pool tag of the library's kernel blocks: they belong to the driver.
#define KLCOMMON_POOL_TAG 'mlkD'

// A zero-filled block of cb bytes in the library's allocator, or NULL: GlobalAlloc
// in user builds; in kernel builds an EngAllocMem block that keeps its size in front
// of the bytes handed out, for KLResourceSize. Free with KLFreeResource.
[[nodiscard]] void* KLAllocBlock(DWORD cb);

// A zero-filled copy (KLAllocBlock) of the resource (integer id, integer type) of the
// module, or NULL: missing or empty resource, no memory, a type-523 record under
// 1433 bytes, or a record of type 513, 514 or 521 that fails its check (klmodel.h).
// The whole resource is copied, whatever its size. Type 515 comes back converted by
// KLConvertSubstTblRes. The caller frees the block with KLFreeResource.
[[nodiscard]] void* KLGetResource(HMODULE module, UINT id, UINT type);
// Converts a stored substitution table (raw, cbRaw bytes: WORD count, then pairs of
// 32-byte ANSI names) into a new block: WORD count, then 128-byte entries of two
// 32-WCHAR names. A count larger than the data holds, or NULL, gives NULL; a name
// without a terminator is cut to 31 characters. The caller frees the block.
[[nodiscard]] KLSubstTableW* KLConvertSubstTblRes(const void* raw, DWORD cbRaw);
// Frees a block of this library (KLAllocBlock); NULL is ignored; returns 1.
BOOL KLFreeResource(void* block);
// The bytes a block returned by KLGetResource holds (0 for NULL). Only for blocks
// of this library: it reads the allocator's own record of the block.
DWORD KLResourceSize(const void* block);

// The model id whose LogPrinter name equals driverName (ANSI), trying the ids of
// the model-id range in order; 0 when none matches, -1 when the range resource is
// missing or when none matches and a LogPrinter of the range was missing.
INT KLGetPrinterID(HMODULE module, LPCSTR driverName);

#if !defined(KL_BUILD_KERNEL)
// The printer's per-model resource module (role 1), loaded with LoadLibraryA, or NULL.
[[nodiscard]] HMODULE KLLoadResDLL(HANDLE hPrinter);
// Unloads a module from KLLoadResDLL; NULL is ignored.
void KLFreeResDLL(HMODULE module);

// The path of role's file for the printer: the printer data file's directory, with
// its last separator, followed by the role's value in the section "User Mode Printer
// Driver Information". out holds 260 bytes. Returns 1, or 0 with out untouched: no
// buffer, a role the reader does not know (the data file is then not read), no
// data file, an absent role (the value "Error"), a value that is empty, absolute or
// leaves the directory (a drive, a leading separator, a ".." part), or a path that
// would not fit 260 bytes with its terminator. Both "\" and "/" separate.
BOOL KLGetModuleName(HANDLE hPrinter, DWORD role, LPSTR out);

// The spool side's reader (page modules, job controller, front ends): the same rules
// on the data file at dataFile (a path under 260 bytes) with the spool side's role
// keys (KLSpoolModuleRoleKey). The first word is not read.
BOOL KLGetModuleName(DWORD unused, DWORD role, LPSTR out, LPCSTR dataFile);
// The model resource module of the data file at dataFile (role 1 of the spool side's
// reader), loaded with LoadLibraryA, or NULL.
[[nodiscard]] HMODULE KLLoadResDLL(LPCSTR dataFile);
#endif

// 1 when a module-directory value names a file inside the data file's directory:
// not empty, no leading separator ("\\" or "/"), no ':' (a drive or a stream name),
// no ".." part. Shared by the user-mode and the kernel-mode directory readers.
BOOL KLStaysInFolder(LPCSTR value);

// User builds: 1 when the user's default language is the model's own language: the
// primary language (low 10 bits) must be equal and, for a model LANGID of 0x400 or
// more, the sublanguage as well. Kernel builds: 1 when the language is the native
// one of the engine's ANSI code page: 932 with primary language 0x11, 936 with
// primary language 4 and sublanguage bits 0x800, 949 with 0x12, 950 with 4 and
// 0x400; any other code page gives 0.
BOOL IsMotherLang(LANGID modelLangId);
// String id when flag is non-zero, id + 10000 (the mother-language set) when it is
// 0: LoadStringW in user builds; in kernel builds read from the module's string
// table block (id / 16 + 1) through EngFindResource, at most cchBuffer - 1
// characters and a NUL. Returns the characters loaded, 0 without a buffer or size or
// when the string is missing or its block is damaged. Callers pass
// !IsMotherLang(model LANGID) as the flag.
INT KLLoadString(HMODULE module, UINT id, LPWSTR buffer, INT cchBuffer, BOOL flag);
#if defined(KL_BUILD_KERNEL)
// The engine's current ANSI code page (EngGetCurrentCodePage).
UINT GETACP();
#endif

// What KLGetPaperInfo returns for a paper.
enum KLPaperInfoKind : WORD {
  KLPI_SIZE = 0,            // width << 16 | length (0.1 mm)
  KLPI_NAMEID = 1,          // name string id
  KLPI_PRINTABLE = 2,       // printable width << 16 | printable length (dots)
  KLPI_KJLNAME = 3,         // address of the 10-byte job-language size name
  KLPI_KPLNAME = 4,         // address of the 10-byte page-command size name
  KLPI_RECORD = 5,          // address of the record
  KLPI_VALUE = 6,           // the WORD at record byte 2
};
// Looks the paper id up among the first recordCount - 1 records of the table and
// returns the value of kind; 0 when not found, no table, or kind above 6. The table
// is a KLGetResource block (its count was checked against its size there).
ULONG_PTR KLGetPaperInfo(const PaperTable* table, WORD paperId, WORD kind);
// The paper id of the first searched record whose name string (KLLoadString with
// flag, 32 characters) equals name; 0 when none.
WORD KLGetPaperID(HMODULE module, const PaperTable* table, LPCWSTR name, BOOL flag);
