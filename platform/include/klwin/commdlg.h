// The common file dialogs: Open and Save As over the folders of the root's drives.
//
// The dialog shows the file name (edt1), the files of the current folder that match
// the chosen type (lst1), the current folder (stc1) and its subfolders (lst2), the
// types of lpstrFilter (cmb1), the drives (cmb2) and, unless OFN_HIDEREADONLY, the
// read-only box (chx1). OK with a folder's name goes into that folder, with a
// pattern ("*.txt") lists by it, with a file's name (relative to the current folder
// or absolute; the default extension added when it has none) ends the dialog once
// the checks its flags ask for pass: OFN_PATHMUSTEXIST / OFN_FILEMUSTEXIST, and
// OFN_OVERWRITEPROMPT's question for a file that exists (Save As). The full path
// goes to lpstrFile with nFileOffset and nFileExtension, its name to
// lpstrFileTitle. Without OFN_NOCHANGEDIR the chosen folder becomes the current
// directory. Hooks and custom templates are not served.
//
// TRUE when a file was chosen; FALSE when the dialog was cancelled (then
// CommDlgExtendedError answers 0) or failed (CDERR_* / FNERR_*: a bad record, a
// path that does not fit nMaxFile, FNERR_BUFFERTOOSMALL, with the size needed in
// the buffer's first two bytes).
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_SHOWHELP 0x00000010u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ENABLETEMPLATE 0x00000040u
#define OFN_NOVALIDATE 0x00000100u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_CREATEPROMPT 0x00002000u
#define OFN_NOREADONLYRETURN 0x00008000u
#define OFN_EXPLORER 0x00080000u
#define OFN_LONGNAMES 0x00200000u

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct _OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;        // pairs of NUL-terminated texts and patterns, ended by an empty text
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;        // 1-based: the type shown first (0: the first)
  LPSTR lpstrFile;           // in: the initial name; out: the chosen path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;          // out: where the file name starts in lpstrFile
  WORD nFileExtension;       // out: where its extension starts
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;

typedef struct _OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

static_assert(sizeof(OPENFILENAMEA) == 76 && offsetof(OPENFILENAMEA, Flags) == 52);
static_assert(offsetof(OPENFILENAMEA, lpstrDefExt) == 60 && sizeof(OPENFILENAMEW) == 76);

// The dialog's controls.
#define chx1 0x0410
#define stc1 0x0440
#define stc2 0x0441
#define stc3 0x0442
#define stc4 0x0443
#define lst1 0x0460
#define lst2 0x0461
#define cmb1 0x0470
#define cmb2 0x0471
#define edt1 0x0480

// CommDlgExtendedError's answers.
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_MEMALLOCFAILURE 0x0009
#define CDERR_DIALOGFAILURE 0xFFFF
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

KLAPI BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) noexcept;
KLAPI BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn) noexcept;
KLAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) noexcept;
KLAPI BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn) noexcept;
// The error of the calling thread's last common dialog (0: none, or cancelled).
KLAPI DWORD CommDlgExtendedError(void) noexcept;
