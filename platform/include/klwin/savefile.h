// The common dialog's Save As (GetSaveFileNameA), until the user-interface area
// shows it: a stand-in that answers from a test's script instead of a person.
//
// Script (files under the root): every call takes the first line of
// C:\saveas\answers.txt and removes it from the file. A line "CANCEL", an empty or
// missing file, or an answer that does not fit lpstrFile, makes the call return FALSE
// as a cancelled dialog does; any other line is the chosen path (the default
// extension is added when its file name has no extension). Every call first appends
// one line to C:\saveas\calls.txt, naming what the dialog was asked to show:
//   owner=<0|1> filter=<text|pattern|...> defext=<ext> flags=0x<hex> max=<nMaxFile>
#pragma once

#include "klwin/types.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct _OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;        // pairs of NUL-terminated texts and patterns, ended by an empty text
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;           // in: the initial name; out: the chosen path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;          // out: where the file name starts in lpstrFile
  WORD nFileExtension;       // out: where its extension starts (0: none)
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;

static_assert(sizeof(OPENFILENAMEA) == 76 && offsetof(OPENFILENAMEA, Flags) == 52);
static_assert(offsetof(OPENFILENAMEA, lpstrDefExt) == 60);

// TRUE with the chosen path in lpstrFile; FALSE for a cancelled dialog (or a bad
// structure: ERROR_INVALID_PARAMETER).
KLAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) noexcept;
