// Fuzz target: BER bytes as an SNMP message and as a bare element, decoded,
// walked and encoded again.
#include <cstddef>
#include <cstdint>

#include "ber.h"

using namespace monplug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SnmpMessage m(data, static_cast<DWORD>(size));
  const BYTE* oid = nullptr;
  const BYTE* value = nullptr;
  DWORD oidSize = 0, valueSize = 0;
  for (int i = 0; i < 1000 && m.NextBinding(&oid, &oidSize, &value, &valueSize) == 0; ++i) {
  }
  m.TagClass();
  BerElement e(0, 0, nullptr, 0);
  if (e.SetEncoded(data, static_cast<DWORD>(size)) && e.Decode()) e.Encode();
  BerLength length;
  length.Decode(data, static_cast<DWORD>(size));
  return 0;
}
