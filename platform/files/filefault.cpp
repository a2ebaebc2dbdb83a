// Test hook of the file area: KLTestFailFileWrite makes one later WriteFile fail
// part-way, as a full disk would; TakeFileWriteFault is what WriteFile asks.
#include <atomic>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"

namespace kl {
namespace {

std::atomic<ULONG> gWritesLeft{0};   // 0: no failure armed
std::atomic<ULONG> gPartialBytes{0};

}  // namespace

bool TakeFileWriteFault(DWORD* bytesAllowed) {
  ULONG left = gWritesLeft.load();
  while (left != 0 && !gWritesLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  *bytesAllowed = gPartialBytes.load();
  return true;
}

}  // namespace kl

KLAPI void KLTestFailFileWrite(ULONG nth, ULONG partialBytes) noexcept {
  kl::gPartialBytes.store(partialBytes);
  kl::gWritesLeft.store(nth);
}
