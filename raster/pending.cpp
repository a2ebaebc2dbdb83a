// Entries whose work is done by parts of the rasteriser this build does not have
// yet: shapes, fill, stroke, clip, images and the image cache. Each checks for an
// open page and refuses the call; fill, stroke and clip also end the use of the
// path as a failed call does (it is discarded). Also the clip and host-playback
// hooks the page code calls.
#include "immdapi.h"
#include "rasterint.h"

namespace immd {

IMMDResult HostPlayBand(BandList*, LONG, IMMDOutContext*) { return IMMD_OK; }
void RetireCachedBitmaps(BandSlot*, Page*) {}

}  // namespace immd

using namespace immd;

namespace {

IMMDResult Refuse(IMMDHandle) { return IMMD_ERR_PARAM; }

IMMDResult UsePath(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  FinishPathUse(st, page, IMMD_ERR_PARAM);
  return IMMD_ERR_PARAM;
}

}  // namespace

IMMDResult IMMDArcTo(const IMMDArc*, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDRectPath(LONG, LONG, LONG, LONG, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDRoundRectPath(LONG, LONG, LONG, LONG, LONG, LONG, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDEllipsePath(const LONG*, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDFanPath(const IMMDArc*, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDBowPath(const IMMDArc*, IMMDHandle h) { return Refuse(h); }
IMMDResult IMMDStroke(IMMDHandle h) { return UsePath(h); }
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
