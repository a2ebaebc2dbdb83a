// PmCopyToken: bounded, checked copies of resource names.
#include "pmtoken.h"

namespace {
// Copies a name out of a fixed-width field, testing each byte before it is stored and emptying the
// output on a refusal.
bool Allowed(char c, PmTokenKind kind) {
  if (c >= '0' && c <= '9') return true;
  return kind == PM_TOKEN_NAME && c >= 'A' && c <= 'Z';
}
}  // namespace

BOOL PmCopyToken(const char* src, size_t field, char* out, size_t cap, PmTokenKind kind) {
  if (!out || cap == 0) return FALSE;
  out[0] = '\0';
  // The extra byte is for the terminator: a full 4-byte field without a NUL needs 5.
  if (!src || cap < field + 1) return FALSE;
  size_t n = 0;
  while (n < field && src[n] != '\0') {
    if (!Allowed(src[n], kind)) {
      out[0] = '\0';
      return FALSE;
    }
    out[n] = src[n];
    ++n;
  }
  out[n] = '\0';
  return n > 0 ? TRUE : FALSE;
}
