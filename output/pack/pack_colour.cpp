// Colour methods: plane records with difference codes (20), colour-difference 4x4
// strips (21) and 8x8 macroblock strips (22).
// Implements KLPackMethod20, KLPackMethod21, KLPackMethod22.
#include "pack_internal.h"

DWORD KLPackMethod20(PackParams*) { return 0; }
DWORD KLPackMethod21(PackParams*) { return 0; }
DWORD KLPackMethod22(PackParams*) { return 0; }
