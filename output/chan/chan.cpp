// The buffered output channel: KLOUTStartPrinter, KLOUTEndPrinter,
// KLOUTAbortPrinter, KLOUTWriteBYTE, KLOUTWriteStr, KLOUTWriteChar,
// KLOUTFlushPrinter and KLOUTEnable (user builds), in all three builds.
#include <cstring>

#include <windows.h>

#include "chan_internal.h"

namespace {

bool Valid(const OutputChannel* ch) { return ch && (ch->flags & KLOUT_FLAG_GOOD) && ch->buffer; }

// Writes the buffer out from its start; the channel must be valid.
BOOL Flush(OutputChannel* ch) {
  if (ch->count == 0) return TRUE;
  DWORD n = ch->count;
  BOOL ok = ChanWriteAll(ch, ch->buffer, n);
  if (ok) ch->count = 0;
  return ok;
}

// A block of at least the buffer size, after the buffer was emptied.
BOOL WriteLarge(OutputChannel* ch, const BYTE* p, DWORD n) {
#if defined(KL_BUILD_KERNEL)
  // The engine takes printer data only from the driver's own memory, so large
  // blocks go through the buffer in buffer-sized pieces.
  while (n > 0) {
    DWORD piece = n < ch->bufferSize ? n : ch->bufferSize;
    std::memcpy(ch->buffer, p, piece);
    DWORD written = 0;
    if (!ChanTargetWrite(ch, ch->buffer, piece, &written) || written == 0 || written > piece) {
      ch->flags &= ~KLOUT_FLAG_GOOD;
      return FALSE;
    }
    p += written;
    n -= written;
  }
  return TRUE;
#else
  return ChanWriteAll(ch, p, n);
#endif
}

void Release(OutputChannel* ch) {
  ChanFree(ch->buffer);
  ChanFree(ch);
}

}  // namespace

extern "C" {

SHORT KLOUTStartPrinter(OutputTarget* target, OutputChannel** out) {
  if (!target || !target->handle || !out) return KLOUT_ERROR;
  auto* ch = static_cast<OutputChannel*>(ChanAlloc(kChanObjectSize));
  if (!ch) return KLOUT_NO_MEMORY;
  ch->buffer = static_cast<BYTE*>(ChanAlloc(kChanBufferSize));
  if (!ch->buffer) {
    ChanFree(ch);
    return KLOUT_NO_MEMORY;
  }
  ch->handle = target->handle;
  ch->bufferSize = kChanBufferSize;
  ch->count = 0;
  ch->flags = KLOUT_FLAG_GOOD;
#if !defined(KL_BUILD_KERNEL)
  if (target->kind & 1u) ch->flags |= KLOUT_FLAG_FILE;
#endif
  ch->StartPrinter = KLOUTStartPrinter;
  ch->EndPrinter = KLOUTEndPrinter;
  ch->AbortPrinter = KLOUTAbortPrinter;
  ch->WriteBYTE = KLOUTWriteBYTE;
  ch->WriteStr = KLOUTWriteStr;
  ch->WriteChar = KLOUTWriteChar;
  ch->Printf = KLOUTPrintf;
  ch->FlushPrinter = KLOUTFlushPrinter;
  ch->spare = nullptr;
#if !defined(KL_BUILD_KERNEL)
  ch->Enable = KLOUTEnable;
#endif
  *out = ch;
  return KLOUT_OK;
}

SHORT KLOUTEndPrinter(OutputChannel* ch) {
  if (!ch) return KLOUT_ERROR;
  BOOL ok = Valid(ch) && Flush(ch);
  Release(ch);
  return ok ? KLOUT_OK : KLOUT_ERROR;
}

// The same operation as EndPrinter, under its own name.
SHORT KLOUTAbortPrinter(OutputChannel* ch) __attribute__((alias("KLOUTEndPrinter")));

DWORD KLOUTWriteBYTE(OutputChannel* ch, const BYTE* bytes, DWORD n) {
  if (!Valid(ch)) return 0;
  if (n == 0) return 1;
  if (!bytes) return 0;
  // Appending never fills the buffer to its last byte: such a block flushes first.
  if (n < ch->bufferSize - ch->count) {
    std::memcpy(ch->buffer + ch->count, bytes, n);
    ch->count += n;
    return 1;
  }
  if (!Flush(ch)) return 0;
  if (n < ch->bufferSize) {
    std::memcpy(ch->buffer, bytes, n);
    ch->count = n;
    return 1;
  }
  return WriteLarge(ch, bytes, n) ? 1 : 0;
}

DWORD KLOUTWriteStr(OutputChannel* ch, const char* str) {
  if (!Valid(ch) || !str) return 0;
  DWORD n = static_cast<DWORD>(std::strlen(str));
  if (n == 0) return 1;
  return KLOUTWriteBYTE(ch, reinterpret_cast<const BYTE*>(str), n);
}

DWORD KLOUTWriteChar(OutputChannel* ch, int c) {
  if (!Valid(ch)) return 0;
  if (ch->count >= ch->bufferSize && !Flush(ch)) return 0;
  ch->buffer[ch->count++] = static_cast<BYTE>(c);
  return 1;
}

DWORD KLOUTFlushPrinter(OutputChannel* ch) {
  if (!Valid(ch)) return 0;
  return Flush(ch) ? 1 : 0;
}

#if !defined(KL_BUILD_KERNEL)
SHORT KLOUTEnable(OutputChannel* ch, DWORD flag) {
  (void)flag;  // nothing reads it
  if (!ch) return 0;
  return KLOUTFlushPrinter(ch) ? KLOUT_OK : KLOUT_ERROR;
}
#endif

}  // extern "C"
