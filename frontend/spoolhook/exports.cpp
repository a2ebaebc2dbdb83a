// The export table of klcspoolhook: the spooler's seven driver hooks by name, with
// ordinals 1..7 in alphabetical order. Each checks its SpoolJob (NULL or a foreign
// block does nothing; the hooks with a result refuse it with error 87) and lets no
// exception out.
#include <windows.h>

#include "kl/error.h"
#include "klwin/exports.h"
#include "spoolhooks.h"
#include "spooljob.h"

extern "C" {

void DrvSplAbort(HANDLE hDriver) noexcept {
  try {
    if (SpoolJob* job = klsh::Checked(hDriver)) KlSplAbort(job);
  } catch (...) {
  }
}

void DrvSplClose(HANDLE hDriver) noexcept {
  try {
    if (SpoolJob* job = klsh::Checked(hDriver)) KlSplClose(job);
  } catch (...) {
  }
}

void DrvSplEndDoc(HANDLE hDriver) noexcept {
  try {
    if (SpoolJob* job = klsh::Checked(hDriver)) KlSplEndDoc(job);
  } catch (...) {
  }
}

BOOL DrvSplEndPage(HANDLE hDriver) noexcept {
  try {
    SpoolJob* job = klsh::Checked(hDriver);
    return job ? KlSplEndPage(job) : KL_REFUSE(FALSE);
  } catch (...) {
    return FALSE;
  }
}

HANDLE DrvSplStartDoc(HANDLE hPrinter, DWORD JobId) noexcept {
  try {
    return KlSplStartDoc(hPrinter, JobId);
  } catch (...) {
    return nullptr;
  }
}

BOOL DrvSplStartPage(HANDLE hDriver) noexcept {
  try {
    SpoolJob* job = klsh::Checked(hDriver);
    return job ? KlSplStartPage(job) : KL_REFUSE(FALSE);
  } catch (...) {
    return FALSE;
  }
}

BOOL DrvSplWritePrinter(HANDLE hDriver, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) noexcept {
  try {
    SpoolJob* job = klsh::Checked(hDriver);
    if (!job) {
      if (pcWritten) *pcWritten = 0;
      return KL_REFUSE(FALSE);
    }
    return KlSplWritePrinter(job, static_cast<const BYTE*>(pBuf), cbBuf, pcWritten);
  } catch (...) {
    return FALSE;
  }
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
