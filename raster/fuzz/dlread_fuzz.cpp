// Feeds the output reader arbitrary call sequences: each call is a code byte
// (0 data, 1 begin, 2 end, other values as they stand), a 16-bit band, a 16-bit
// length and, for data calls, that many bytes.
#include <cstddef>
#include <cstdint>

#include "dlreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<dlread::Call> calls;
  size_t at = 0;
  while (size - at >= 5 && calls.size() < 4096) {
    dlread::Call c;
    uint8_t code = data[at];
    c.code = code == 0 ? 0x100u : code == 1 ? 0x101u : code == 2 ? 0x102u : code;
    c.band = uint32_t(data[at + 1]) << 8 | data[at + 2];
    c.length = uint32_t(data[at + 3]) << 8 | data[at + 4];
    at += 5;
    if (c.code != 0x101) {
      size_t take = c.length < size - at ? c.length : size - at;
      c.data.assign(data + at, data + at + take);
      c.nullData = false;
      at += take;
    }
    calls.push_back(std::move(c));
  }
  dlread::Reader reader({64, 4962});
  (void)reader.Read(calls);
  return 0;
}
