// Fuzz target of the bitmap side files that the 95/98 road's page records name: the
// input is one side file, read into a body as a page's record would read it (with
// conversion to 24 bits where its format asks for it), then every byte of the body
// is read and the body released. The rules: no fault, no leak.
#include <cstdint>
#include <cstdlib>

#include "bodies.h"
#include "klfuzz.h"

namespace {
volatile ULONG g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HANDLE heap = [] {
    (void)klfuzz::Root("kljcside");
    CreateDirectoryA("C:\\side", nullptr);
    HANDLE h = HeapCreate(0, 0, 0);
    if (!h) std::abort();
    return h;
  }();
  if (size > (1u << 20)) return 0;
  klfuzz::Put("C:\\side\\B.BMP", data, size);
  const LONG live = KLTestLiveBlocks();
  BodyObject* body = jc::ReadSideFileBitmap(heap, "C:\\side\\B.BMP", "C:\\side", false);
  if (body) {
    ULONG sum = 0;
    for (DWORD i = 0; i < body->dwSize; ++i) sum += body->pBody[i];
    g_sink = g_sink + sum;
    jc::BodyObjectRelease(body);
  }
  if (KLTestLiveBlocks() != live) std::abort();
  return 0;
}
