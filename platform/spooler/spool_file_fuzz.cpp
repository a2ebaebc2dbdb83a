// Fuzz target for the spool-file reader: the input becomes C:\in.spl; every chunk
// is read to the end or to the first bad one, and each chunk the reader gives lies
// inside the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "klfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = klfuzz::Root("klspoolfile") + "/c/in.spl";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  DWORD job = 0;
  HANDLE h = KLSpoolFileOpen("C:\\in.spl", &job);
  if (!h) return 0;
  KL_SPOOL_CHUNK c;
  size_t end = 16;
  while (KLSpoolFileReadChunk(h, &c)) {
    if (c.Offset < 16 || static_cast<size_t>(c.Offset) + 8 + c.cbData > size) abort();
    volatile BYTE sink = c.cbData ? c.pData[c.cbData - 1] : 0;
    (void)sink;
    end = c.Offset + 8 + c.cbData;
  }
  (void)end;
  KLSpoolFileClose(h);
  return 0;
}
