// The channel's targets and memory: ChanTargetWrite (WriteFile, WritePrinter or
// EngWritePrinter by build and target kind), ChanWriteAll, ChanAlloc, ChanFree.
#include <windows.h>

#include "chan_internal.h"
#include "kl/modmem.h"

#if __has_include("klwin/spool.h")
#define KL_CHAN_HAVE_SPOOLER 1
#endif

namespace {
ChanTargetWriteProc g_writer = nullptr;  // test seam; NULL: the platform's
}

void KLChanTestSetTargetWriter(ChanTargetWriteProc proc) { g_writer = proc; }

BOOL ChanTargetWrite(OutputChannel* ch, const BYTE* p, DWORD n, DWORD* written) {
  *written = 0;
  if (g_writer) return g_writer(ch, p, n, written);
  void* buf = const_cast<BYTE*>(p);
#if defined(KL_BUILD_KERNEL)
#if defined(KL_CHAN_HAVE_SPOOLER)
  return EngWritePrinter(ch->handle, buf, n, written);
#else
  (void)buf;
  return FALSE;
#endif
#else
  if (ch->flags & KLOUT_FLAG_FILE) return WriteFile(ch->handle, buf, n, written, nullptr);
#if defined(KL_CHAN_HAVE_SPOOLER)
  return WritePrinter(ch->handle, buf, n, written);
#else
  return FALSE;
#endif
#endif
}

BOOL ChanWriteAll(OutputChannel* ch, const BYTE* p, DWORD n) {
  while (n > 0) {
    DWORD written = 0;
    // A write that takes nothing would repeat for ever; one that claims more than it
    // was given cannot be accounted for. Both end the channel like a failed write.
    if (!ChanTargetWrite(ch, p, n, &written) || written == 0 || written > n) {
      ch->flags &= ~KLOUT_FLAG_GOOD;
      return FALSE;
    }
    p += written;
    n -= written;
  }
  return TRUE;
}

void* ChanAlloc(DWORD bytes) { return KLModAlloc(bytes, KLOUT_POOL_TAG); }

void ChanFree(void* p) { KLModFree(p); }
