// Fuzz target of the stamp bitmap that a devmode names (a file of the user's): the
// input's first four bytes choose the stamp's size, place, density and colour
// handling and the job's layout; the rest is the bitmap file. One page, made once
// per process, is stamped through the page entry into a page module that only
// answers. The rules: no fault, no leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jcfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    (void)klfuzz::Root("kljcstamp");
    // A page with nothing on it but its end: the stamp is all it draws.
    static const BYTE page[] = {0x04, 0x01, 0x05, 0x01, 0x00, 0x00};
    klfuzz::Put("C:\\P.PG", page, sizeof page);
    return true;
  }();
  (void)ready;
  if (size < 4 || size > (1u << 20)) return 0;
  klfuzz::Put("C:\\STAMP.BMP", data + 4, size - 4);

  JobContext* job = jcfuzz::NewJob(data[3] & 0x3F);
  StampMark& st = job->Settings.Private.Stamp;
  st.wKind = 0;
  std::strcpy(st.szText, "C:\\STAMP.BMP");
  st.wSize = static_cast<WORD>(1 + data[0] % 100);
  st.wPosition = static_cast<WORD>(data[1] % 5);
  st.sXOffset = static_cast<SHORT>(static_cast<int>(data[1] >> 3) - 16);
  st.wDensity = static_cast<WORD>(data[2] % 101);
  st.dwColor = data[2] & 0x80 ? 0x2040C0u : 0x808080u;
  st.wFlags = static_cast<WORD>(data[3] >> 6);  // bit 0 first page only, bit 1 recolour
  job->dwOptions |= KLJO_STAMP | (st.wFlags & 1 ? KLJO_STAMP_FIRST : 0);
  jcfuzz::SendPage(job, "C:\\P.PG");
  (void)jc::EndDoc(job);
  return 0;
}
