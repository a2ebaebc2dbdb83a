// DIB RLE8/RLE4 expansion: KLExpandRLE (whole image) and KLExpandBitsRLE (a rectangle).
#include "pack_internal.h"

DWORD KLExpandRLE(const BITMAPINFOHEADER*, const BYTE*, BYTE*) { return 0; }
DWORD KLExpandBitsRLE(LONG, LONG, LONG, LONG, LONG, LONG, DWORD, const BYTE*, DWORD, BYTE*, LONG) { return 0; }
