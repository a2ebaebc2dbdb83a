// A run-time-bound test module: exports by ordinal, by name and by ordinal only, and
// a DllEntryPoint that appends each call to the environment variable KL_TESTMOD_LOG
// (it outlives the module, so a test can read it after the unload).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#ifndef KL_TESTMOD_FAIL_ATTACH
#define KL_TESTMOD_FAIL_ATTACH 0
#endif

namespace {

int attachCount = 0;

void Log(const char* what, HINSTANCE hinst) {
  const char* old = std::getenv("KL_TESTMOD_LOG");
  char entry[64];
  std::snprintf(entry, sizeof entry, "%s:%p;", what, static_cast<void*>(hinst));
  std::string log = old ? old : "";
  log += entry;
  setenv("KL_TESTMOD_LOG", log.c_str(), 1);
}

BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++attachCount;
    Log("attach", hinst);
    return KL_TESTMOD_FAIL_ATTACH ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) Log("detach", hinst);
  return TRUE;
}

}  // namespace

extern "C" {
int KLTestAdd(int a, int b) { return a + b; }
int KLTestTimes(int a, int b) { return a * b; }
int KLTestNegate(int a) { return -a; }
// How often this copy of the module saw a process attach (1 while it stays loaded).
int KLTestAttachCount(void) { return attachCount; }
}

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, KLTestAdd)
  KL_EXPORT_NONAME(2, KLTestTimes)
  KL_EXPORT_AS(1000, "Negate", KLTestNegate)
  KL_EXPORT(1001, KLTestAttachCount)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)
