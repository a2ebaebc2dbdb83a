// The 95/98 flat thunks between a 16-bit library and a 32-bit one (ThunkConnect32,
// MapSLFix, UnMapSLFixArray, K32Thk1632Prolog, K32Thk1632Epilog), and the 16-bit
// side's part, which this layer stands in for (KLThunkConnect16, KLThunkEntry16,
// KLThunkDisconnect16).
//
// Here both sides run as 32-bit code in one process: a 16:16 pointer of the 16-bit
// side is the flat pointer itself, so the translations pass it unchanged, and a
// 16-bit caller calls the 32-bit entries directly with the arguments of their
// 16-bit declaration in that order. The 32-bit library exports its thunk data block,
// whose table holds the entries by index; its entry point links the block with the
// 16-bit side's block through ThunkConnect32, which succeeds only while a 16-bit side
// of that name is loading the library through KLThunkConnect16.
#pragma once

#include "klwin/types.h"

// A 16:16 pointer as the 16-bit side hands it over.
typedef DWORD SEGPTR;

#define KL_THUNK_SIGNATURE 0x4B4E4854u  // "THNK"

// The 32-bit side's thunk data block, exported by the 32-bit library.
typedef struct _KL_THUNK_DATA32 {
  DWORD dwSignature;        // KL_THUNK_SIGNATURE
  DWORD cEntries;           // entries in the table
  const FARPROC* pEntries;  // the 32-bit targets, by thunk index
  PVOID pPartner;           // the connected 16-bit block (KL_THUNK_DATA16), NULL when none
} KL_THUNK_DATA32;

// The 16-bit side's thunk data block.
typedef struct _KL_THUNK_DATA16 {
  DWORD dwSignature;           // set by KLThunkConnect16
  KL_THUNK_DATA32* pPartner;   // the connected 32-bit block, NULL when none
  HMODULE hModule32;           // the 32-bit library, loaded by KLThunkConnect16
} KL_THUNK_DATA16;

static_assert(sizeof(KL_THUNK_DATA32) == 16 && sizeof(KL_THUNK_DATA16) == 12);

// Called by the 32-bit library's entry point for every reason. Process attach: links
// pThunkData32 with the 16-bit block named pszThunk16Name of the 16-bit library
// pszDll16 that is being connected (names compared without regard to case); FALSE
// with ERROR_FILE_NOT_FOUND when no such 16-bit side is connecting, or
// ERROR_INVALID_PARAMETER for a block without signature or entries. Process detach:
// unlinks the two blocks. Thread attach and detach: TRUE. pszDll32 names the 32-bit
// library as the 16-bit side knows it; it is not checked here.
KLAPI BOOL ThunkConnect32(PVOID pThunkData32, LPCSTR pszThunk16Name, LPCSTR pszDll16, LPCSTR pszDll32,
                          HINSTANCE hInst32, DWORD dwReason) noexcept;
// The flat address of a 16:16 pointer: the pointer itself.
KLAPI LPVOID MapSLFix(SEGPTR sp) noexcept;
// Releases pointers translated by MapSLFix; nothing is held, so nothing happens.
KLAPI void UnMapSLFixArray(DWORD cPointers, SEGPTR* pPointers) noexcept;
// The bracket of a call from the 16-bit side (the 16-bit lock is released inside it);
// no lock exists here.
KLAPI void K32Thk1632Prolog(void) noexcept;
KLAPI void K32Thk1632Epilog(void) noexcept;

// The 16-bit side: announces its block pThunkData16 as pszThunk16Name of the 16-bit
// library pszDll16, loads the 32-bit library (a Windows path) and so connects both
// blocks. FALSE with the loader's error, or ERROR_DLL_INIT_FAILED when the library
// did not connect (it is unloaded again).
KLAPI BOOL KLThunkConnect16(LPCSTR pszThunk16Name, LPCSTR pszDll16, LPCSTR pszDll32Path,
                            KL_THUNK_DATA16* pThunkData16) noexcept;
// The 32-bit target of thunk index i of a connected block; NULL with
// ERROR_INVALID_PARAMETER when the block is not connected or has no entry i.
KLAPI FARPROC KLThunkEntry16(const KL_THUNK_DATA16* pThunkData16, DWORD i) noexcept;
// Unloads the 32-bit library (which unlinks the blocks) and clears the block.
KLAPI void KLThunkDisconnect16(KL_THUNK_DATA16* pThunkData16) noexcept;
