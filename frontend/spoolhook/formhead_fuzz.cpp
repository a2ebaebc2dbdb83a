// Fuzz target of the registration file that the form-overlay module hands a
// form-registration job: its first four bytes give the offset at which the job's
// output goes. The input is that file; a form job of two pages runs through the
// hooks (the form-overlay stand-in names the file) into it. The rules: no fault, no
// temporary file or live block left, the file's bytes before the offset stay, and
// the file grows by no more than the job's output.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "hookfuzz.h"
#include "spoolhooks.h"

namespace {

void Write(const std::string& host, const char* data, size_t size) {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const klsht::HookFuzz& f = klsht::FuzzSetup("klformhead");
  static const std::string reg = [&f] {
    CreateDirectoryA("C:\\form3", nullptr);
    CreateDirectoryA("C:\\forms", nullptr);
    const char settings[] = "register=C:\\forms\\reg.bin\n";
    Write(f.root + "/c/form3/settings.txt", settings, sizeof settings - 1);
    return f.root + "/c/forms/reg.bin";
  }();
  if (size > 4096) return 0;
  Write(reg, reinterpret_cast<const char*>(data), size);
  DeleteFileA("C:\\form3\\calls.txt");  // the stand-in's log of calls grows otherwise

  const LONG live = KLTestLiveBlocks();
  SpoolJob* job = KlSplStartDoc(f.printer, f.job);
  if (!job) return 0;
  klsht::Part part;
  part.collate = 1;
  const std::string record = klsht::FormRecord(part);
  DWORD taken = 0;
  bool ok = KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(record.data()), static_cast<DWORD>(record.size()), &taken);
  for (int page = 0; ok && page < 2; ++page) {
    static const char body[] = "journal page";
    ok = KlSplStartPage(job) &&
         KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(body), sizeof body - 1, &taken) && KlSplEndPage(job);
  }
  if (ok) KlSplEndDoc(job);
  else KlSplAbort(job);
  KlSplClose(job);
  klsht::AfterJob(f, live);

  // What lies before the offset is the form module's own: the job never writes there,
  // and never grows the file past an offset beyond its end.
  DWORD offset = 0;
  if (size >= 4) std::memcpy(&offset, data, 4);
  const size_t kept = size < 4 ? size : (offset < size ? offset : size);
  std::ifstream in(reg, std::ios::binary | std::ios::ate);
  const std::streamoff now = in.tellg();
  if (now < 0 || static_cast<size_t>(now) > size + (1u << 16)) std::abort();
  std::string head(kept, '\0');
  in.seekg(0);
  if (!in.read(head.data(), static_cast<std::streamsize>(kept)) || std::memcmp(head.data(), data, kept) != 0) std::abort();
  return 0;
}
