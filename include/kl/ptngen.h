// The pattern module (role PtnGenModule): hatch bitmaps and printer line styles for
// the page modules. One entry, export ordinal 1 (also by name), taking the 8-word
// request below. Included by the pattern module and the page modules that ask it.
#pragma once

#include <windows.h>

#include <cstddef>

#define KLPTN_ORD_GET 1

#define KLPTN_KIND_HATCH 1  // a hatch bitmap; index 0..5
#define KLPTN_KIND_STYLE 2  // a line style's dash values; index 1..4

// The request: the model's base resolution, the job's resolution, the pen width (line
// styles only), the kind, the index and the output buffer (NULL to ask for the size).
struct PtnRequest {
  DWORD dwBaseResX;  // 0: LogPrinter +44
  DWORD dwBaseResY;  // 4: LogPrinter +46
  DWORD dwResX;      // 8
  DWORD dwResY;      // 12
  DWORD dwPenWidth;  // 16
  DWORD dwKind;      // 20: KLPTN_KIND_*
  DWORD dwIndex;     // 24
  BYTE* pBuffer;     // 28
};
static_assert(sizeof(PtnRequest) == 32);
static_assert(offsetof(PtnRequest, dwKind) == 20 && offsetof(PtnRequest, pBuffer) == 28);

// Size answer: a hatch's width << 16 | height (rows of (width + 7) / 8 bytes, most
// significant bit leftmost, 1 = ink); a line style's number of 32-bit dash values
// (on, off, on, ...). With a buffer it fills it and gives the same answer. 0: no such
// pattern or style.
typedef DWORD (*GetHatchPtnOrLineStyleProc)(const PtnRequest* request);
