// The form-overlay module's interface: the FrmPInfo block that describes a job's
// paper and layout, its paper records, the entries the print road binds and their
// ordinals. Included by the front ends' form-job helpers, the vector page modules and
// the form-overlay module.
#pragma once

#include <windows.h>

#include <cstddef>

#pragma pack(push, 1)
// 16 bytes; lengths in 0.1 mm.
struct FrmPaperRecord {
  WORD wWidth;           // 0
  WORD wLength;          // 2
  WORD wPrintableWidth;  // 4
  WORD wPrintableLength; // 6
  WORD wPaperId;         // 8
  WORD wReserved;        // 10: not written
  DWORD dwName;          // 12: 0, or (page modules) the address of a 50-byte name buffer
};

// 56 bytes.
struct FrmPInfo {
  WORD wOrientation;        // 0: 1 portrait, 2 landscape
  WORD wReserved2;          // 2
  FrmPaperRecord Document;  // 4: the document's (logical) paper
  WORD wPagesPerSheet;      // 20: page merge: 2 or 4, else 0
  WORD wReserved22;         // 22
  WORD wZoom;               // 24: percent
  WORD wReserved26;         // 26
  FrmPaperRecord Output;    // 28: the output paper
  WORD wXResolution;        // 44
  WORD wTwo;                // 46: 2
  WORD wColourCode;         // 48: 1 colour, 2 monochrome
  WORD wFormWord;           // 50: JobSettings +438
  WORD wModelId;            // 52
  WORD wColourMode;         // 54
};
#pragma pack(pop)

static_assert(sizeof(FrmPaperRecord) == 16);
static_assert(offsetof(FrmPaperRecord, wPaperId) == 8 && offsetof(FrmPaperRecord, dwName) == 12);
static_assert(sizeof(FrmPInfo) == 56);
static_assert(offsetof(FrmPInfo, Document) == 4 && offsetof(FrmPInfo, wPagesPerSheet) == 20);
static_assert(offsetof(FrmPInfo, wZoom) == 24 && offsetof(FrmPInfo, Output) == 28);
static_assert(offsetof(FrmPInfo, wXResolution) == 44 && offsetof(FrmPInfo, wTwo) == 46);
static_assert(offsetof(FrmPInfo, wColourCode) == 48 && offsetof(FrmPInfo, wFormWord) == 50);
static_assert(offsetof(FrmPInfo, wModelId) == 52 && offsetof(FrmPInfo, wColourMode) == 54);

// Entries of the form-overlay module (role Form3Module).
#define KLFORM_ORD_CANCEL 9     // (form number, path): cancels a failed registration
#define KLFORM_ORD_REGISTER 10  // (FrmPInfo, document name, form number, 260-byte path out)
#define KLFORM_SEARCH_NAME "KLSearchForm"
#define KLFORM_PATH_SIZE 260u
// KLSearchForm's layer flags: the pass in which the form is drawn.
#define KLFORM_LAYER_AFTER 1u   // over the page content (pass 1)
#define KLFORM_LAYER_BEFORE 2u  // under it (pass 0)
#define KLFORM_HOST_FILE 0xFFFFu  // form number of a host-side overlay file

typedef DWORD (*KLFormCancelProc)(DWORD formNumber, const char* path);
typedef DWORD (*KLFormRegisterProc)(const FrmPInfo* info, const char* documentName, DWORD formNumber, char* pathOut);
// pathOut holds KLFORM_PATH_SIZE bytes; formSlot is 4 bytes whose low 16 bits take the
// form number.
typedef DWORD (*KLSearchFormProc)(const FrmPInfo* info, WORD count, const WORD* models, DWORD formNumber,
                                  DWORD* formSlot, char* pathOut);

// Entries the printer interface's settings exports call (by ordinal).
#define KLFORM_ORD_FIND 8   // as KLSearchForm, then the caller's output word and output area
#define KLFORM_ORD_SET 14   // registers the overlay a request names; the form id comes back
#define KLFORM_ORD_INFO 15  // (form number, output area): the form's information
// The output area of ordinals 8 and 15 holds this many bytes.
#define KLFORM_AREA_SIZE 260u
typedef DWORD (*KLFormFindProc)(const FrmPInfo* info, WORD count, const WORD* models, DWORD formNumber,
                                DWORD* formSlot, char* pathOut, WORD* outWord, void* outArea);
// request: the caller's two request words; name may be NULL; the two zero words
// are reserved; *formId receives the form's id on success.
typedef DWORD (*KLFormSetProc)(const FrmPInfo* info, const WORD* models, WORD count, WORD request, WORD requestSub,
                               const char* name, DWORD value, WORD zero1, WORD zero2, DWORD* formId);
typedef DWORD (*KLFormInfoProc)(DWORD formNumber, void* outArea);
