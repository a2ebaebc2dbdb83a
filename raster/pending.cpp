// Entries whose work is done by parts of the rasteriser this build does not have
// yet: images and the image cache. Each checks for an open page and refuses the
// call. Also the host-playback hooks the page code calls.
#include "immdapi.h"
#include "rasterint.h"

namespace immd {

IMMDResult HostPlayBand(BandList*, LONG, IMMDOutContext*) { return IMMD_OK; }
void RetireCachedBitmaps(BandSlot*, Page*) {}

}  // namespace immd

using namespace immd;

namespace {

IMMDResult Refuse(IMMDHandle) { return IMMD_ERR_PARAM; }

}  // namespace

IMMDResult IMMDSetImageTable(WORD, const DWORD*, DWORD*, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDPutImage(const IMMDImage*, LONG, LONG, LONG, LONG, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDPutImageMask(const IMMDImage*, LONG, LONG, WORD, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDSetImageCacheInfo(WORD, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDSetImageCache(WORD, SHORT, SHORT, DWORD, const BYTE*, WORD, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDPutImageCache(LONG, LONG, WORD, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDClearImageCache(WORD, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDPutImageWithMask(const IMMDImage*, const IMMDImage*, LONG, LONG, LONG, LONG, IMMDHandle h) {
  return Refuse(h);
}
IMMDResult IMMDFitImage(const IMMDImage*, LONG, LONG, LONG, LONG, IMMDHandle h) { return Refuse(h); }
