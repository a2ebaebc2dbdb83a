// Fuzz target of the stamp preview's bitmap reader: the input is a bitmap file,
// copied into a block of exactly its size; a file the reader takes is reduced as the
// preview reduces it (through the platform's GDI) and tinted, each step with the
// sizes the picture functions give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  std::vector<BYTE> file(data, data + size);
  BYTE* block = nullptr;
  DWORD cb = 0;
  HANDLE heap = GetProcessHeap();
  if (KLParseStampDib(file.empty() ? nullptr : file.data(), static_cast<DWORD>(file.size()), heap, &block, &cb) !=
      KLDIB_OK)
    return 0;
  // What the picture functions read must lie inside the block.
  const uint64_t bits = static_cast<uint64_t>(GetDibBitsAddr(block) - block);
  if (bits > cb) __builtin_trap();
  static PrivateDevmode dm;
  dm.priv.Stamp.dwColor = 0x0000FF;
  dm.priv.Stamp.wDensity = static_cast<WORD>(size % 101);
  UiData ui{};
  ui.heap = heap;
  ui.devmode = &dm;
  ui.stampPrevBits = block;
  ui.stampBitDepth = size & 1;
  const LONG reduced = CreateSmallDIB(nullptr, ui.stampBitDepth ? 1 : 8, &ui);
  if (reduced > 0 && (ui.stampBits = static_cast<BYTE*>(HeapAlloc(heap, 0, static_cast<SIZE_T>(reduced))))) {
    ui.stampBitsSize = reduced;
    DensityControl(nullptr, &ui);
    HeapFree(heap, 0, ui.stampBits);
  }
  HeapFree(heap, 0, ui.stampPrevBits);
  return 0;
}
