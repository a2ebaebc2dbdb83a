// Fuzz target: spool streams through the hooks. The input is a list of steps, each
// a byte (0 start page, 1 end page, other: data), and for data a u16 length and
// that many bytes; a start-document record is put in front when the first byte is
// odd. The hooks run on a SpoolJob of the sample printer with the fake job
// controller; every job is ended (or aborted when a step fails) and closed, and
// must leave no temporary file and no live block behind.
#include <cstdint>

#include "hookfuzz.h"
#include "spoolhooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const klsht::HookFuzz& f = klsht::FuzzSetup("klspoolhook");
  if (size == 0) return 0;
  LONG live = KLTestLiveBlocks();
  SpoolJob* job = KlSplStartDoc(f.printer, f.job);
  if (!job) return 0;
  bool ok = true;
  if (data[0] & 1) {
    klsht::Part part;
    part.copies = static_cast<SHORT>(data[0] >> 5);
    part.collate = 1;
    part.layout = static_cast<WORD>((data[0] & 2 ? 0x800 : 0) | (data[0] & 4 ? 0x8 : 0));
    part.printMode = data[0] & 16 ? 0 : 1;
    std::string r = klsht::Record(part);
    DWORD taken = 0;
    ok = KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(r.data()), static_cast<DWORD>(r.size()), &taken);
  }
  size_t at = 1;
  while (ok && at < size) {
    uint8_t op = data[at++];
    if (op == 0) {
      ok = KlSplStartPage(job);
    } else if (op == 1) {
      ok = KlSplEndPage(job);
    } else {
      if (size - at < 2) break;
      size_t n = data[at] | data[at + 1] << 8;
      at += 2;
      if (n > size - at) n = size - at;
      const BYTE* p = data + at;
      at += n;
      // As the despooler: offer the buffer until it is taken.
      while (ok && n > 0) {
        DWORD taken = 0;
        ok = KlSplWritePrinter(job, p, static_cast<DWORD>(n), &taken);
        if (taken > n) taken = static_cast<DWORD>(n);
        if (ok && taken == 0) ok = false;
        p += taken;
        n -= taken;
      }
    }
  }
  if (ok) KlSplEndDoc(job);
  else KlSplAbort(job);
  KlSplClose(job);
  klsht::AfterJob(f, live);
  return 0;
}
