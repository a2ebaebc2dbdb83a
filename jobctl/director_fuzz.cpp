// Fuzz target of the job loop over page files: the input's first byte chooses the
// job's layout (jcfuzz.h), the rest is a page file sent three times through the
// page entry and ended through the end entry, into a page module that only answers.
// The page file is written once per input and kept by the job (the delete flag is
// clear). The rules: no fault, no leak, and the page file left as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "jcfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (klfuzz::Root("kljcfuzz"), true);
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  klfuzz::Put("C:\\F.PG", data + 1, size - 1);

  JobContext* job = jcfuzz::NewJob(data[0]);
  for (int k = 0; k < 3; ++k) jcfuzz::SendPage(job, "C:\\F.PG");
  (void)jc::EndDoc(job);
  const DWORD after = GetFileAttributesA("C:\\F.PG");
  HANDLE again = CreateFileA("C:\\F.PG", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (after == INVALID_FILE_ATTRIBUTES || again == INVALID_HANDLE_VALUE ||
      GetFileSize(again, nullptr) != static_cast<DWORD>(size - 1)) {
    std::fprintf(stderr, "the page file was not left as it was\n");
    std::abort();
  }
  CloseHandle(again);  // no share: the job holds it open no longer
  return 0;
}
