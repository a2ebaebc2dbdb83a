// A hook library for the despooler's tests: its DrvSplWritePrinter reports success
// and takes nothing. Every call is one line of C:\stallhook.log under the root.
#include <windows.h>


#include "klwin/exports.h"
#include "testlog.h"

namespace {

DWORD gJob = 0x4B415453u;  // the job handle it hands out ("STAK")

void Log(const char* line) { testjc::AppendLine("C:\\stallhook.log", line); }

}  // namespace

extern "C" {

void DrvSplAbort(HANDLE) noexcept { Log("abort"); }
void DrvSplClose(HANDLE) noexcept { Log("close"); }
void DrvSplEndDoc(HANDLE) noexcept { Log("enddoc"); }
BOOL DrvSplEndPage(HANDLE) noexcept {
  Log("endpage");
  return TRUE;
}
HANDLE DrvSplStartDoc(HANDLE, DWORD) noexcept {
  Log("startdoc");
  return &gJob;
}
BOOL DrvSplStartPage(HANDLE) noexcept {
  Log("startpage");
  return TRUE;
}
BOOL DrvSplWritePrinter(HANDLE, LPVOID, DWORD, LPDWORD taken) noexcept {
  Log("write");
  if (taken) *taken = 0;
  return TRUE;
}

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, DrvSplAbort)
  KL_EXPORT(2, DrvSplClose)
  KL_EXPORT(3, DrvSplEndDoc)
  KL_EXPORT(4, DrvSplEndPage)
  KL_EXPORT(5, DrvSplStartDoc)
  KL_EXPORT(6, DrvSplStartPage)
  KL_EXPORT(7, DrvSplWritePrinter)
KL_EXPORT_TABLE_END
