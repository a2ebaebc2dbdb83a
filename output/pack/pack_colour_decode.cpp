// The method-20 decoder of the user build: KLDecompressImage.
#include "pack_internal.h"

#if KL_BUILD_USER
DWORD KLDecompressImage(DWORD, DWORD, DWORD, DWORD, LONG, BYTE*, const BYTE*, DWORD) { return 0; }
#endif
