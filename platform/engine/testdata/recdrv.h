// What the recording test driver and its tests share: the driver's settings and
// its call log (RecDrvConfigure, RecDrvLog exported by name).
#pragma once

#include <windows.h>

// Hooks the driver can be told to fail (bits of RecDrvConfig::failMask).
#define RECDRV_FAIL_ENABLEPDEV 0x0001u
#define RECDRV_FAIL_ENABLESURFACE 0x0002u
#define RECDRV_FAIL_STARTDOC 0x0004u
#define RECDRV_FAIL_STARTPAGE 0x0008u
#define RECDRV_FAIL_SENDPAGE 0x0010u
#define RECDRV_FAIL_RESETPDEV 0x0020u
#define RECDRV_FAIL_ENDDOC 0x0040u
#define RECDRV_FAIL_ENABLEDRIVER 0x0080u
#define RECDRV_FAIL_REALIZE 0x0100u
// Leave DrvDisableSurface out of the hook table.
#define RECDRV_OMIT_DISABLESURFACE 0x1000u
// DrvBitBlt and DrvCopyBits log their arguments on a second line and keep the
// image they were given (RecDrvLastImage).
#define RECDRV_LOG_DETAIL 0x2000u

// What DrvCopyBits reads back from the driver's own surface: every pixel of the
// destination rectangle is set to this value.
#define RECDRV_READBACK_COLOR 0x00123456u

struct RecDrvConfig {
  DWORD failMask;
  // Failures of the n-th EnablePDEV only (1 = first; 0 = every one).
  DWORD failEnablePdevNth;
};

// Clears the log and sets the behaviour of the next calls.
typedef void (*PFN_RecDrvConfigure)(const RecDrvConfig* cfg);
// The calls so far, one per line: "EnablePDEV 1" ... (PDEV numbers count from 1).
typedef const char* (*PFN_RecDrvLog)(void);
// The last image handed to the driver with RECDRV_LOG_DETAIL: the source of
// DrvCopyBits onto the driver's surface, or the mask of DrvBitBlt, as pixel values
// row by row (the rectangle's size). NULL when there is none.
typedef const ULONG* (*PFN_RecDrvLastImage)(LONG* pcx, LONG* pcy);
