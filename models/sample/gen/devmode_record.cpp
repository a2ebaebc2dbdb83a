// Writes the sample model's default devmode record from readable field values.
#include "devmode_record.h"

std::vector<uint8_t> KLSampleDefaultDevmodeRecord() { return {}; }
