// The sample model's default devmode record: the PrivateDevmode followed by the
// default KLDeviceProperty, as the model's resource of type 523 holds them.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> KLSampleDefaultDevmodeRecord();
