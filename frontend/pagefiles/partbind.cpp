// Binding a job part to its consumer: LoadRole, BindPartModule, UnbindPart,
// KeepExtra, FreeExtra, StartConsumer, EndPart.
#include <cstring>

#include "frontjob.h"
#include "klres.h"

namespace klfj {

namespace {

// Loads the module that consumes a job part and drives its start and end. BindPartModule loads one
// kind and unloads the other, so StartConsumer and EndPart can tell the part's kind from which
// module handle is set. A part is bound first, then given its extra bytes by KeepExtra, then
// started. EndPart clears the context but keeps the module loaded, so a further part of the same
// kind starts without loading it again.
constexpr DWORD kRawHandlerRole = 56;  // RAWHandlerModule

void FreeModule(HMODULE* m) {
  if (*m) FreeLibrary(*m);
  *m = nullptr;
}

// Clears the context without ending the document, so EndPart has to run first if the job is to be
// closed properly. The entry pointers go too, because they point into the freed module.
void UnbindJobCon(PartModules* p) {
  FreeModule(&p->hJobConModule);
  p->pfnJCStartDoc = nullptr;
  p->pfnJCEndDoc = nullptr;
  p->pfnJCAbortDoc = nullptr;
  p->pfnJCSendPage = nullptr;
  p->pJobContext = nullptr;
}

void UnbindRaw(PartModules* p) {
  FreeModule(&p->hRawModule);
  p->pfnRawStartDoc = nullptr;
  p->pfnRawEndDoc = nullptr;
  p->pfnRawAbortDoc = nullptr;
  p->pfnRawStartPage = nullptr;
  p->pfnRawEndPage = nullptr;
  p->pRawContext = nullptr;
}

template <class T>
bool Bind(HMODULE m, int ordinal, T* out) {
  *out = reinterpret_cast<T>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)));
  return *out != nullptr;
}

}  // namespace

HMODULE LoadRole(FrontJob& job, DWORD role) {
  CHAR path[MAX_PATH];
  HMODULE m = KLGetModuleName(0, role, path, job.f.dataFile) ? LoadLibraryA(path) : nullptr;
  if (!m) job.Message(KLFJ_MSG_MODULE);
  return m;
}

BOOL BindPartModule(FrontJob& job, bool journal) {
  PartModules* p = job.f.part;
  if (journal) {
    UnbindRaw(p);
    // A module of the right kind is kept together with its entries and any running context.
    if (p->hJobConModule) return TRUE;
    p->hJobConModule = LoadRole(job, KLSROLE_JOBCONMODULE);
    // LoadRole has already shown the message. A missing entry below needs its own, after
    // everything bound so far is undone.
    if (!p->hJobConModule) return FALSE;
    HMODULE m = p->hJobConModule;
    if (!Bind(m, KLJC_ORD_JC_START_DOC, &p->pfnJCStartDoc) || !Bind(m, KLJC_ORD_JC_END_DOC, &p->pfnJCEndDoc) ||
        !Bind(m, KLJC_ORD_JC_ABORT_DOC, &p->pfnJCAbortDoc) || !Bind(m, KLJC_ORD_JC_SEND_PAGE, &p->pfnJCSendPage)) {
      UnbindJobCon(p);
      job.Message(KLFJ_MSG_MODULE);
      return FALSE;
    }
    return TRUE;
  }
  UnbindJobCon(p);
  if (p->hRawModule) return TRUE;
  p->hRawModule = LoadRole(job, kRawHandlerRole);
  if (!p->hRawModule) return FALSE;
  HMODULE m = p->hRawModule;
  if (!Bind(m, KLRAW_ORD_START_DOC, &p->pfnRawStartDoc) || !Bind(m, KLRAW_ORD_END_DOC, &p->pfnRawEndDoc) ||
      !Bind(m, KLRAW_ORD_ABORT_DOC, &p->pfnRawAbortDoc) || !Bind(m, KLRAW_ORD_START_PAGE, &p->pfnRawStartPage) ||
      !Bind(m, KLRAW_ORD_END_PAGE, &p->pfnRawEndPage)) {
    UnbindRaw(p);
    job.Message(KLFJ_MSG_MODULE);
    return FALSE;
  }
  return TRUE;
}

void UnbindPart(PartModules* part) {
  UnbindJobCon(part);
  UnbindRaw(part);
}

void FreeExtra(FrontJob& job) {
  if (*job.f.extra) GlobalFree(*job.f.extra);
  *job.f.extra = nullptr;
  *job.f.extraSize = 0;
}

BOOL KeepExtra(FrontJob& job, const BYTE* extra, DWORD n) {
  // The old copy goes first, so extra must not point into it. If the allocation fails, the job is
  // left with no extra bytes and a size of 0.
  FreeExtra(job);
  if (n == 0) return TRUE;
  auto* copy = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, n));
  if (!copy) {
    job.Message(KLFJ_MSG_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, extra, n);
  *job.f.extra = copy;
  *job.f.extraSize = n;
  return TRUE;
}

bool StartConsumer(FrontJob& job) {
  PartModules* p = job.f.part;
  // The controller receives the extra bytes, while the raw handler gets only the settings and the
  // channel.
  if (p->hJobConModule) {
    p->pJobContext = p->pfnJCStartDoc(job.f.settings, *job.f.extra, *job.f.channel, 0);
    return p->pJobContext != nullptr;
  }
  if (p->hRawModule) {
    p->pRawContext = p->pfnRawStartDoc(job.f.settings, *job.f.channel);
    return p->pRawContext != nullptr;
  }
  return false;
}

DWORD EndPart(FrontJob& job, bool abort) {
  PartModules* p = job.f.part;
  DWORD r = 1;
  if (p->hJobConModule) {
    r = abort ? p->pfnJCAbortDoc(p->pJobContext, 0) : p->pfnJCEndDoc(p->pJobContext, 0);
    // A null context is what lets GetDevAndStartDoc start the next record instead of taking this
    // one as still running.
    p->pJobContext = nullptr;
  } else if (p->hRawModule) {
    r = abort ? p->pfnRawAbortDoc(p->pRawContext) : p->pfnRawEndDoc(p->pRawContext);
    p->pRawContext = nullptr;
  }
  return r;
}

}  // namespace klfj
