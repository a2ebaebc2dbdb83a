// The rasteriser's exported calls live with the contracts, since the host-rendered
// page module binds them too.
#pragma once

#include "kl/immdapi.h"
