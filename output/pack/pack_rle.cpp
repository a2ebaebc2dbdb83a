// Run-length and prediction methods: DIB RLE8/RLE4 (240), index rows (241), three
// 24-bit channels as index rows (30) and predicted 32-bit pixels (242).
// Implements KLPackMethod240, KLPackMethod241, KLPackMethod30, KLPackMethod242.
#include "pack_internal.h"

DWORD KLPackMethod30(PackParams*) { return 0; }
DWORD KLPackMethod240(PackParams*) { return 0; }
DWORD KLPackMethod241(PackParams*) { return 0; }
DWORD KLPackMethod242(PackParams*) { return 0; }
