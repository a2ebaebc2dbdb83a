// The host playback of banded pages, which this build does not have yet: the page
// code calls it for the host-rendered page types.
#include "rasterint.h"

namespace immd {

IMMDResult HostPlayBand(BandList*, LONG, IMMDOutContext*) { return IMMD_OK; }

}  // namespace immd
