// The string loader the kernel driver and its plug-ins share (kldevfont): strings of
// the model's resource module as the engine mapped it, read from its string-table
// blocks (paper names, the barcode face names).
#include <cstring>

#include "kl/devfont.h"
#include "klres.h"

namespace kgdi {

namespace {

constexpr int kRtString = 6;

}  // namespace

INT KLLoadString(HANDLE hResModule, UINT id, LPWSTR buffer, INT cchBuffer, BOOL fNotNative) {
  if (!buffer || cchBuffer <= 0) return 0;
  buffer[0] = 0;
  if (!fNotNative) id += KL_MOTHERLANG_STRING_BASE;
  if (id > 0xFFFF) return 0;
  // A string-table block holds 16 strings, each a u16 length and that many characters.
  ULONG cb = 0;
  const BYTE* block =
      static_cast<const BYTE*>(EngFindResource(hResModule, static_cast<int>(id / 16 + 1), kRtString, &cb));
  if (!block) return 0;
  ULONG pos = 0;
  for (UINT i = 0;; i++) {
    WORD len;
    if (cb - pos < sizeof len) return 0;
    std::memcpy(&len, block + pos, sizeof len);
    pos += sizeof len;
    if ((cb - pos) / sizeof(WCHAR) < len) return 0;  // a length past the block: damaged
    if (i == id % 16) {
      UINT n = len < static_cast<UINT>(cchBuffer) - 1 ? len : static_cast<UINT>(cchBuffer) - 1;
      std::memcpy(buffer, block + pos, n * sizeof(WCHAR));
      buffer[n] = 0;
      return static_cast<INT>(n);
    }
    pos += len * sizeof(WCHAR);
  }
}

}  // namespace kgdi
