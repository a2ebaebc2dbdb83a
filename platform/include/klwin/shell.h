// Sounds, the shell's open verb, the system's version and the caller's security
// token. No sound is heard and no document is opened here: each call that would
// play or open is recorded for the tests, with its file checked as the real call
// checks it.
#pragma once

#include "klwin/types.h"

// ---- sounds ----
#define SND_SYNC 0x0000u
#define SND_ASYNC 0x0001u
#define SND_NODEFAULT 0x0002u
#define SND_MEMORY 0x0004u
#define SND_LOOP 0x0008u
#define SND_NOSTOP 0x0010u
#define SND_NOWAIT 0x00002000u
#define SND_ALIAS 0x00010000u
#define SND_FILENAME 0x00020000u
#define SND_RESOURCE 0x00040004u
#define SND_PURGE 0x0040u
// Plays the wave file named by pszSound (SND_FILENAME): TRUE when the file exists
// and would play. A missing file plays the default sound unless SND_NODEFAULT, and
// answers FALSE. pszSound NULL stops every sound of the process (TRUE).
KLAPI BOOL PlaySoundA(LPCSTR pszSound, HMODULE hmod, DWORD fdwSound) noexcept;
// For tests: the sounds played so far (a default sound counts with an empty name),
// the stops, and the last sound's file name and flags. FALSE when none was played.
KLAPI BOOL KLTestLastSound(DWORD* plays, DWORD* stops, char* name, DWORD cchName, DWORD* flags) noexcept;

// ---- the shell ----
// Opens a document with its program: here the document is only checked and
// recorded. Above 32 when it exists, ERROR_FILE_NOT_FOUND (2) otherwise.
KLAPI HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                              LPCSTR lpDirectory, INT nShowCmd) noexcept;
// For tests: the documents opened so far and the last one's name.
KLAPI BOOL KLTestLastShellExecute(DWORD* count, char* file, DWORD cchFile) noexcept;

// ---- the system's version: Windows NT 4.0 ----
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148);
// FALSE with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is the record's size.
KLAPI BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) noexcept;

// ---- security tokens and SIDs ----
typedef PVOID PSID;
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u
#define DOMAIN_ALIAS_RID_USERS 0x00000221u
typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
} TOKEN_GROUPS, *PTOKEN_GROUPS;
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2 } TOKEN_INFORMATION_CLASS;
#define TOKEN_QUERY 0x0008u
#define SE_GROUP_ENABLED 0x00000004u
#define ERROR_NO_TOKEN 1008L

// The thread has no token of its own here: OpenThreadToken fails with
// ERROR_NO_TOKEN. The process token's groups are Everyone, the built-in Users and,
// unless a test says otherwise, the built-in Administrators.
KLAPI BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) noexcept;
KLAPI BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle) noexcept;
// TokenGroups only: the size needed in *ReturnLength, FALSE with
// ERROR_INSUFFICIENT_BUFFER when the buffer is smaller.
KLAPI BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                               LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) noexcept;
KLAPI BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                    DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                                    DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                                    DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) noexcept;
KLAPI BOOL EqualSid(PSID pSid1, PSID pSid2) noexcept;
KLAPI PVOID FreeSid(PSID pSid) noexcept;
// For tests: whether the process token holds the Administrators group (default TRUE).
KLAPI void KLTestSetAdministrator(BOOL bAdmin) noexcept;
