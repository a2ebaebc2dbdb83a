// Stand-in for the outside raw-data handler (role RAWHandlerModule, KLRAWHND.DLL in
// the printer data file): ordinals 1..5 of kl/rawhandler.h. The front end writes a
// page's raw bytes through the channel itself, so the port receives exactly the
// spooled raw data; this handler only keeps a context per job part and answers
// ready and done.
#include <windows.h>

#include "kl/rawhandler.h"
#include "klwin/exports.h"

namespace {

constexpr DWORD kMagic = 0x444E4852u;  // "RHND"

struct RawContext {
  DWORD magic;
  OutputChannel* channel;
  DWORD pages;
};

RawContext* Checked(void* p) {
  auto* c = static_cast<RawContext*>(p);
  return c && c->magic == kMagic ? c : nullptr;
}

void Free(void* p) {
  if (RawContext* c = Checked(p)) {
    c->magic = 0;
    GlobalFree(c);
  }
}

}  // namespace

extern "C" {

void* KLRawStartDoc(const JobSettings* settings, OutputChannel* channel) noexcept {
  auto* c = static_cast<RawContext*>(GlobalAlloc(GPTR, sizeof(RawContext)));
  if (!c) return nullptr;
  c->magic = kMagic;
  c->channel = channel;
  return c;
}

// End and abort of a part; a NULL context (a part never started) is accepted.
DWORD KLRawEndDoc(void* context) noexcept {
  Free(context);
  return 1;
}

DWORD KLRawAbortDoc(void* context) noexcept {
  Free(context);
  return 1;
}

DWORD KLRawStartPage(void* context, DWORD blank) noexcept {
  RawContext* c = Checked(context);
  if (!c) return 0;
  ++c->pages;
  return 1;
}

DWORD KLRawEndPage(void* context, DWORD blank) noexcept { return Checked(context) ? 1 : 0; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(KLRAW_ORD_START_DOC, KLRawStartDoc)
  KL_EXPORT(KLRAW_ORD_END_DOC, KLRawEndDoc)
  KL_EXPORT(KLRAW_ORD_ABORT_DOC, KLRawAbortDoc)
  KL_EXPORT(KLRAW_ORD_START_PAGE, KLRawStartPage)
  KL_EXPORT(KLRAW_ORD_END_PAGE, KLRawEndPage)
KL_EXPORT_TABLE_END
