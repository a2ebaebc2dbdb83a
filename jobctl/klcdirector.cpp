// klcdirector: the job controller's exports, bound by ordinal.
#include <new>
#include <type_traits>

#include "entries.h"
#include "kl/jcapi.h"

namespace {

HMODULE g_module;

// No exception leaves an export: a failed allocation takes the memory error path.
JobContext* JCStartDoc(const JobSettings* settings, const void* extra, OutputChannel* channel, DWORD) noexcept {
  try {
    return jc::StartDoc(settings, static_cast<const BYTE*>(extra), channel);
  } catch (...) {
    return nullptr;
  }
}

DWORD JCEndDoc(JobContext* job, DWORD) noexcept {
  try {
    return jc::EndDoc(job);
  } catch (...) {
    return 0;
  }
}

DWORD JCAbortDoc(JobContext* job, DWORD) noexcept {
  try {
    return jc::AbortDoc(job);
  } catch (...) {
    return 0;
  }
}

DWORD JCSendPage(JobContext* job, LPCSTR path, DWORD del, DWORD) noexcept {
  try {
    return jc::SendPage(job, path, del);
  } catch (...) {
    if (job) job->dwStatus |= KLJST_MEMORY;
    return 0;
  }
}

BOOL JCService(DWORD, DWORD, DWORD, DWORD) noexcept { return 1; }

// The front ends call these through the contract's pointer types: a call through a
// pointer of another type is undefined, so the exports must have those types (noexcept
// aside).
static_assert(std::is_convertible_v<decltype(&JCStartDoc), JCStartDocProc>);
static_assert(std::is_convertible_v<decltype(&JCEndDoc), JCEndDocProc>);
static_assert(std::is_convertible_v<decltype(&JCAbortDoc), JCAbortDocProc>);
static_assert(std::is_convertible_v<decltype(&JCSendPage), JCSendPageProc>);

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
