// Conversion between devmodes of other sizes and versions, and merging of a caller's
// devmode into a PrivateDevmode: CheckDevmodeVersion, ConvertDevmode,
// GetValidPrivateSize, KLMergeDevmode, MergeOldDevmode, MergeFrom100to110.
//
// A devmode given here is trusted for its first 72 bytes (up to dmDriverExtra); no
// byte beyond dmSize + dmDriverExtra is read or written.
#pragma once

#include <windows.h>

#include "devmode.h"

// Driver version of the older private layout (454 private bytes, 674 in all).
#define KLDM_DRIVER_VERSION_100 0x100
#define KLDM_PRIVATE_SIZE_100 454

// The effective dmSpecVersion: 0x320, 0x400, 0x401 for a dmSize of 188, 212,
// 220; the devmode's dmSpecVersion for any other size; 0 for NULL.
WORD CheckDevmodeVersion(const DEVMODEW* pdm);

// Copies the public part (up to the smaller dmSize) and the private part (up to the
// smaller dmDriverExtra) of pSrc into pDst, keeping pDst's dmSize, dmDriverExtra and
// dmDriverVersion and setting its dmSpecVersion to its effective version. Returns
// the bytes copied, or -1 when either effective version is 0.
LONG ConvertDevmode(const DEVMODEW* pSrc, DEVMODEW* pDst);

// The largest private size of a known driver version not above dmDriverExtra
// (0, 6, 28, 50, 52, 54, 64, 138, 424, 454, 466); 0 for NULL.
WORD GetValidPrivateSize(const DEVMODEW* pdm);

// Merges the caller's devmode pSrc into pTarget: each public field whose dmFields bit
// is set and which pSrc's dmSize covers; unless fPublicOnly, the private part up to
// GetValidPrivateSize (older driver versions through MergeOldDevmode). pTarget then
// carries the current sizes and versions. 1, or 0 for a NULL argument. The caller
// validates the result (KLValidateDevMode).
BOOL KLMergeDevmode(PrivateDevmode* pTarget, const DEVMODEW* pSrc, BOOL fPublicOnly);

// Takes a devmode of an older driver version: version 0x100 through
// MergeFrom100to110, anything older contributes nothing; pTarget then carries the
// current sizes and versions. Returns 1.
BOOL MergeOldDevmode(PrivateDevmode* pTarget, const DEVMODEW* pSrc);

// Converts a devmode of the 0x100 layout: its public part and the private bytes
// that kept their place, the StampMark and the 30 carried bytes moved to their new
// place, the new words 354, 356 and the paper kind set to 0. Only bytes inside
// pSrc's dmSize + dmDriverExtra are read; what the source lacks keeps pTarget's values.
void MergeFrom100to110(PrivateDevmode* pTarget, const DEVMODEW* pSrc);
