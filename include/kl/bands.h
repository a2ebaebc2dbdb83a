// The band output module's interface, as the host-rendered page module binds it: the
// two blocks the page module builds for each band, the export ordinals and the
// entries' pointer types. The job object itself is the band output module's own.
#pragma once

#include <cstddef>

#include "kl/klout.h"
#include "klwin/types.h"

struct OutputJob;  // private to the band output module

// What a band's data are: the high byte the kind, the low byte the piece of a
// display-list block (bit 0 a block starts, bit 1 its last piece, 0 a middle piece).
#define KLBAND_KIND_LIST 0x01
#define KLBAND_KIND_RAW 0x02
#define KLBAND_KIND_LIST3 0x03
#define KLBAND_KIND_LIST4 0x04
#define KLBAND_PIECE_FIRST 0x01
#define KLBAND_PIECE_LAST 0x02

struct BandHeader {
  WORD wBand;        // 0: band index on the page
  WORD wCode;        // 2: BandDataCode
  DWORD dwLength;    // 4: data bytes
  DWORD dwMargin;    // 8: band margin in pixels (not read by the band output module)
};
static_assert(sizeof(BandHeader) == 12 && offsetof(BandHeader, dwLength) == 4 && offsetof(BandHeader, dwMargin) == 8);

struct BandBuffer {
  DWORD dwRowBytes;    // 0: bytes per row of the band's 32-bit pixels
  const BYTE* pData;   // 4
};
static_assert(sizeof(BandBuffer) == 8 && offsetof(BandBuffer, pData) == 4);

// CreateStruct kinds.
#define KLBAND_STRUCT_PAGE 0
#define KLBAND_STRUCT_SETTINGS 1
#define KLBAND_STRUCT_CHANNEL 2
#define KLBAND_STRUCT_RESOLUTION 10

// Export ordinals.
#define KLBAND_ORD_COPY_MODULE_NAME 1
#define KLBAND_ORD_GET_MODULE_DATA 2
#define KLBAND_ORD_GET_MODULE_STR 3
#define KLBAND_ORD_INIT_JOB 10
#define KLBAND_ORD_INIT_PAGE 11
#define KLBAND_ORD_BAND_OUT 12
#define KLBAND_ORD_NEXT_PAGE 13
#define KLBAND_ORD_DESTROY_JOB 14
#define KLBAND_ORD_RESET_JOB 15
#define KLBAND_ORD_CREATE_STRUCT 100
#define KLBAND_ORD_DESTROY_STRUCT 101
#define KLBAND_ORD_DLL_ENTRY 1000

// Results: 0 done; InitJob -4 out of memory, -30 a module, resource or job-language
// failure; DestroyJob -1 when the job's closing lines could not be written.
#define KLBAND_OK 0
#define KLBAND_ERR_MEMORY (-4)
#define KLBAND_ERR_LOAD (-30)
#define KLBAND_ERR_END (-1)

extern "C" {
typedef LONG (*KLBandInitJobProc)(OutputJob** out, const void* settings, OutputChannel* channel);
typedef LONG (*KLBandInitPageProc)(OutputJob* job, void* ignored);
typedef LONG (*KLBandOutProc)(OutputJob* job, const RECT* drawn, const BandBuffer* buffer, DWORD ignored,
                              const RECT* window, const BandHeader* header);
typedef LONG (*KLBandNextPageProc)(OutputJob* job);
typedef LONG (*KLBandDestroyJobProc)(OutputJob* job);
typedef UINT_PTR (*KLBandCreateStructProc)(DWORD kind, void* job, const char* dataFile, DWORD a, DWORD b,
                                           OutputChannel* channel);
typedef DWORD (*KLBandDestroyStructProc)(DWORD kind, void* structure);
}
