// klcdirector: the job controller's exports, bound by ordinal.
#include <new>

#include "entries.h"

namespace {

HMODULE g_module;

// No exception leaves an export: a failed allocation takes the memory error path.
JobContext* JCStartDoc(const JobSettings* settings, const BYTE* extra, OutputChannel* channel, DWORD) noexcept {
  try {
    return jc::StartDoc(settings, extra, channel);
  } catch (...) {
    return nullptr;
  }
}

BOOL JCEndDoc(JobContext* job, DWORD) noexcept {
  try {
    return jc::EndDoc(job);
  } catch (...) {
    return 0;
  }
}

BOOL JCAbortDoc(JobContext* job, DWORD) noexcept {
  try {
    return jc::AbortDoc(job);
  } catch (...) {
    return 0;
  }
}

BOOL JCSendPage(JobContext* job, const char* path, DWORD del, DWORD) noexcept {
  try {
    return jc::SendPage(job, path, del);
  } catch (...) {
    if (job) job->dwStatus |= KLJST_MEMORY;
    return 0;
  }
}

BOOL JCService(DWORD, DWORD, DWORD, DWORD) noexcept { return 1; }

BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID) noexcept {
  if (reason == 1) g_module = reinterpret_cast<HMODULE>(module);
  return 1;
}

}  // namespace

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, JCStartDoc)
  KL_EXPORT(2, JCEndDoc)
  KL_EXPORT(3, JCAbortDoc)
  KL_EXPORT(4, JCSendPage)
  KL_EXPORT(11, JCService)
  KL_EXPORT(100, DllEntryPoint)
KL_EXPORT_TABLE_END
