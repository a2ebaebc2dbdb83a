// The graphics engine host: KLEngHostOpen/OpenA, KLEngHostStartDoc,
// KLEngHostStartPage, KLEngHostSendPage, KLEngHostEndDoc, KLEngHostAbortDoc,
// KLEngHostReset, KLEngHostClose and the accessors. It plays the engine's side of
// a printer DC: the driver's hooks are called in the order the engine calls them,
// and every PDEV the driver made is disabled again whatever fails later. The
// printer's interface library (its configuration file) hears of the document as
// GDI tells it: DrvDocumentEvent before StartDoc, StartPage, EndPage, EndDoc and
// AbortDoc.
#include <cstring>
#include <vector>

#include "eng_internal.h"
#include "klcore/error.h"
#include "klwin/codepage.h"
#include "klwin/enghost.h"
#include "klwin/module.h"
#include "klwin/winddiui.h"

using kl::ErrorKeeper;

struct KLEngHost_ {
  HANDLE printer = nullptr;
  HANDLE image = nullptr;
  HMODULE iface = nullptr;                 // the printer interface library, when it loads
  PFN_DrvDocumentEvent docEvent = nullptr;  // its DrvDocumentEvent, when it has one
  DRVENABLEDATA ded = {};
  PFN hooks[INDEX_LAST] = {};
  std::u16string printerName, driverName, driverPath, dataFile;
  // The PDEV in force and its engine device and surface.
  HDEV hdev = nullptr;
  DHPDEV pdev = nullptr;
  HSURF surf = nullptr;
  SURFOBJ* so = nullptr;
  GDIINFO gdi = {};
  DEVINFO dev = {};
  HSURF patterns[HS_DDI_MAX] = {};
  bool inDoc = false, inPage = false;
};

namespace {

using kl::Fail;
using namespace kl::eng;

template <class F>
F Hook(const KLEngHost_* h, ULONG index) {
  return reinterpret_cast<F>(h->hooks[index]);
}

// Runs a driver call that reports failure by its result; when the driver set no
// error, the host's own takes its place.
void DefaultError(DWORD fallback) {
  if (GetLastError() == ERROR_SUCCESS) kl::Fail(fallback);
}

struct Pdev {
  HDEV hdev = nullptr;
  DHPDEV pdev = nullptr;
  GDIINFO gdi = {};
  DEVINFO dev = {};
};

// DrvEnablePDEV and DrvCompletePDEV on a fresh engine device.
bool EnablePdev(KLEngHost_* h, const DEVMODEW* dm, Pdev* out) {
  std::vector<BYTE> dmCopy;
  if (dm) {
    size_t n = static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra;
    dmCopy.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + n);
  }
  out->hdev = NewDevice(h->driverPath, h->dataFile);
  SetDevice(out->hdev, nullptr, h->hooks);
  std::u16string logAddress = h->printerName, deviceName = h->driverName;
  std::memset(h->patterns, 0, sizeof h->patterns);
  SetLastError(ERROR_SUCCESS);
  out->pdev = Hook<PFN_DrvEnablePDEV>(h, INDEX_DrvEnablePDEV)(
      dm ? reinterpret_cast<DEVMODEW*>(dmCopy.data()) : nullptr, logAddress.data(), HS_DDI_MAX, h->patterns,
      sizeof(GDIINFO), reinterpret_cast<ULONG*>(&out->gdi), sizeof(DEVINFO), &out->dev, out->hdev, deviceName.data(),
      h->printer);
  if (!out->pdev) {
    DefaultError(ERROR_INVALID_FUNCTION);
    ErrorKeeper keep;
    DeleteDevice(out->hdev);
    out->hdev = nullptr;
    return false;
  }
  SetDevice(out->hdev, out->pdev, nullptr);
  Hook<PFN_DrvCompletePDEV>(h, INDEX_DrvCompletePDEV)(out->pdev, out->hdev);
  return true;
}

void DisablePdev(KLEngHost_* h, Pdev* p) {
  if (!p->pdev) return;
  Hook<PFN_DrvDisablePDEV>(h, INDEX_DrvDisablePDEV)(p->pdev);
  DeleteDevice(p->hdev);
  p->pdev = nullptr;
  p->hdev = nullptr;
}

bool EnableSurface(KLEngHost_* h) {
  SetLastError(ERROR_SUCCESS);
  HSURF s = Hook<PFN_DrvEnableSurface>(h, INDEX_DrvEnableSurface)(h->pdev);
  if (!s) {
    DefaultError(ERROR_INVALID_FUNCTION);
    return false;
  }
  h->surf = s;
  h->so = EngLockSurface(s);
  if (!h->so) {
    // Not a surface of the engine: the driver still owns whatever it was.
    ErrorKeeper keep;
    Hook<PFN_DrvDisableSurface>(h, INDEX_DrvDisableSurface)(h->pdev);
    h->surf = nullptr;
    return false;
  }
  return true;
}

void DisableSurface(KLEngHost_* h) {
  if (!h->surf) return;
  EngUnlockSurface(h->so);
  Hook<PFN_DrvDisableSurface>(h, INDEX_DrvDisableSurface)(h->pdev);
  h->surf = nullptr;
  h->so = nullptr;
}

Pdev Current(KLEngHost_* h) { return Pdev{h->hdev, h->pdev, h->gdi, h->dev}; }

void Install(KLEngHost_* h, const Pdev& p) {
  h->hdev = p.hdev;
  h->pdev = p.pdev;
  h->gdi = p.gdi;
  h->dev = p.dev;
}

// Everything after the driver module is bound, in the engine's order.
void Teardown(KLEngHost_* h) {
  ErrorKeeper keep;
  if (h->pdev) {
    DisableSurface(h);
    Pdev p = Current(h);
    DisablePdev(h, &p);
    Install(h, p);
  }
  if (h->image) {
    if (auto dis = Hook<PFN_DrvDisableDriver>(h, INDEX_DrvDisableDriver)) dis();
    EngUnloadImage(h->image);
    h->image = nullptr;
  }
  if (h->iface) FreeLibrary(h->iface);
  h->iface = nullptr;
  h->docEvent = nullptr;
  if (h->printer) ClosePrinter(h->printer);
  h->printer = nullptr;
}

// Tells the printer interface of a document event; a printer without one (or
// without the entry) takes every event.
int DocumentEvent(KLEngHost_* h, int esc, ULONG cbIn, PVOID pvIn) {
  if (!h->docEvent) return DOCUMENTEVENT_SUCCESS;
  ErrorKeeper keep;
  return h->docEvent(h->printer, reinterpret_cast<HDC>(h), esc, cbIn, pvIn, 0, nullptr);
}

// Loads the printer's configuration file for its document events. A printer that
// names none, or one that does not load, prints without them.
void LoadInterface(KLEngHost_* h, LPCWSTR configFile) {
  if (!configFile || !*configFile) return;
  ErrorKeeper keep;
  h->iface = LoadLibraryW(configFile);
  if (h->iface)
    h->docEvent = reinterpret_cast<PFN_DrvDocumentEvent>(GetProcAddress(h->iface, "DrvDocumentEvent"));
}

bool Ready(KLEngHost_* h) {
  if (!h) return Fail(ERROR_INVALID_HANDLE, false);
  if (!h->so) return Fail(ERROR_INVALID_HANDLE, false);
  return true;
}

}  // namespace

KLAPI HKLENGHOST KLEngHostOpen(LPCWSTR pPrinterName, const DEVMODEW* pDevMode) noexcept try {
  if (!pPrinterName) return Fail(ERROR_INVALID_PARAMETER, static_cast<HKLENGHOST>(nullptr));
  // Torn down and freed on every failure, also when an allocation throws.
  struct Closer {
    void operator()(KLEngHost_* h) const {
      Teardown(h);
      delete h;
    }
  };
  std::unique_ptr<KLEngHost_, Closer> owner(new (std::nothrow) KLEngHost_);
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HKLENGHOST>(nullptr));
  KLEngHost_* h = owner.get();
  auto fail = [] { return static_cast<HKLENGHOST>(nullptr); };
  h->printerName = pPrinterName;
  if (!OpenPrinterW(h->printerName.data(), &h->printer, nullptr)) return fail();
  DWORD need = 0;
  GetPrinterDriverW(h->printer, nullptr, 2, nullptr, 0, &need);
  std::vector<BYTE> info(need ? need : 1);
  if (!GetPrinterDriverW(h->printer, nullptr, 2, info.data(), static_cast<DWORD>(info.size()), &need)) return fail();
  const auto* di = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  if (di->pName) h->driverName = di->pName;
  if (di->pDriverPath) h->driverPath = di->pDriverPath;
  if (di->pDataFile) h->dataFile = di->pDataFile;
  LoadInterface(h, di->pConfigFile);
  if (h->driverPath.empty()) {
    kl::Fail(ERROR_MOD_NOT_FOUND);
    return fail();
  }
  h->image = EngLoadImage(h->driverPath.data());
  if (!h->image) return fail();
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(
      EngFindImageProcAddress(h->image, const_cast<LPSTR>("DrvEnableDriver")));
  if (!enable) {
    kl::Fail(ERROR_PROC_NOT_FOUND);
    return fail();
  }
  SetLastError(ERROR_SUCCESS);
  if (!enable(DDI_DRIVER_VERSION_NT4, sizeof(DRVENABLEDATA), &h->ded)) {
    DefaultError(ERROR_INVALID_FUNCTION);
    return fail();
  }
  if (h->ded.c && !h->ded.pdrvfn) {
    kl::Fail(ERROR_INVALID_FUNCTION);
    return fail();
  }
  for (ULONG i = 0; i < h->ded.c; ++i) {
    const DRVFN& f = h->ded.pdrvfn[i];
    if (f.iFunc < INDEX_LAST) h->hooks[f.iFunc] = f.pfn;  // numbers the engine does not know are ignored
  }
  // The hooks without which the engine cannot use a driver at all.
  static const ULONG kRequired[] = {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV,
                                    INDEX_DrvEnableSurface, INDEX_DrvDisableSurface};
  for (ULONG r : kRequired)
    if (!h->hooks[r]) {
      kl::Fail(ERROR_PROC_NOT_FOUND);
      return fail();
    }
  Pdev p;
  if (!EnablePdev(h, pDevMode, &p)) return fail();
  Install(h, p);
  if (!EnableSurface(h)) return fail();
  return owner.release();
} KL_CATCH(nullptr)

KLAPI HKLENGHOST KLEngHostOpenA(LPCSTR pPrinterName, const DEVMODEW* pDevMode) noexcept try {
  if (!pPrinterName) return Fail(ERROR_INVALID_PARAMETER, static_cast<HKLENGHOST>(nullptr));
  int n = MultiByteToWideChar(CP_ACP, 0, pPrinterName, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::vector<WCHAR> w(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, pPrinterName, -1, w.data(), n);
  return KLEngHostOpen(w.data(), pDevMode);
} KL_CATCH(nullptr)

KLAPI DWORD KLEngHostStartDoc(HKLENGHOST h, LPCWSTR pDocName, LPCWSTR pOutputFile) noexcept try {
  if (!Ready(h)) return 0;
  if (h->inDoc) return Fail(ERROR_INVALID_PRINTER_STATE, 0u);
  std::u16string doc = pDocName ? pDocName : u"", out = pOutputFile ? pOutputFile : u"";
  DOCINFOW info = {sizeof info, doc.data(), pOutputFile ? out.data() : nullptr, nullptr, 0};
  DOCINFOW* pInfo = &info;
  if (DocumentEvent(h, DOCUMENTEVENT_STARTDOC, sizeof pInfo, &pInfo) == DOCUMENTEVENT_FAILURE)
    return Fail(ERROR_PRINT_CANCELLED, 0u);
  DOC_INFO_1W di = {doc.data(), pOutputFile ? out.data() : nullptr, nullptr};
  DWORD job = StartDocPrinterW(h->printer, 1, reinterpret_cast<LPBYTE>(&di));
  if (!job) return 0;
  if (auto start = Hook<PFN_DrvStartDoc>(h, INDEX_DrvStartDoc)) {
    SetLastError(ERROR_SUCCESS);
    if (!start(h->so, pDocName ? doc.data() : nullptr, job)) {
      DefaultError(ERROR_INVALID_FUNCTION);
      ErrorKeeper keep;
      AbortPrinter(h->printer);
      return 0;
    }
  }
  h->inDoc = true;
  return job;
} KL_CATCH(0u)

KLAPI BOOL KLEngHostStartPage(HKLENGHOST h) noexcept try {
  if (!Ready(h)) return FALSE;
  if (!h->inDoc || h->inPage) return Fail(ERROR_INVALID_PRINTER_STATE, FALSE);
  if (DocumentEvent(h, DOCUMENTEVENT_STARTPAGE, 0, nullptr) == DOCUMENTEVENT_FAILURE)
    return Fail(ERROR_PRINT_CANCELLED, FALSE);
  if (!StartPagePrinter(h->printer)) return FALSE;
  h->inPage = true;
  auto start = Hook<PFN_DrvStartPage>(h, INDEX_DrvStartPage);
  return start ? start(h->so) : TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLEngHostSendPage(HKLENGHOST h) noexcept try {
  if (!Ready(h)) return FALSE;
  if (!h->inPage) return Fail(ERROR_INVALID_PRINTER_STATE, FALSE);
  (void)DocumentEvent(h, DOCUMENTEVENT_ENDPAGE, 0, nullptr);
  auto send = Hook<PFN_DrvSendPage>(h, INDEX_DrvSendPage);
  BOOL ok = send ? send(h->so) : TRUE;
  ErrorKeeper keep;
  h->inPage = false;
  BOOL marked = EndPagePrinter(h->printer);
  return ok && marked;
} KL_CATCH(FALSE)

KLAPI BOOL KLEngHostIsBanding(HKLENGHOST h) noexcept try {
  if (!Ready(h)) return FALSE;
  auto s = FindSurface(h->so);
  return s && s->banding;
} KL_CATCH(FALSE)

static BOOL Band(HKLENGHOST h, POINTL* pptl, ULONG index) {
  if (!Ready(h)) return FALSE;
  if (!h->inPage || !pptl) return Fail(h->inPage ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PRINTER_STATE, FALSE);
  auto band = Hook<PFN_DrvNextBand>(h, index);  // both hooks share one type
  if (!band) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  return band(h->so, pptl);
}

KLAPI BOOL KLEngHostStartBanding(HKLENGHOST h, POINTL* pptl) noexcept try {
  return Band(h, pptl, INDEX_DrvStartBanding);
} KL_CATCH(FALSE)
KLAPI BOOL KLEngHostNextBand(HKLENGHOST h, POINTL* pptl) noexcept try {
  return Band(h, pptl, INDEX_DrvNextBand);
} KL_CATCH(FALSE)

static BOOL EndDoc(HKLENGHOST h, bool abort) {
  if (!Ready(h)) return FALSE;
  if (!h->inDoc) return Fail(ERROR_SPL_NO_STARTDOC, FALSE);
  BOOL ok = TRUE;
  if (h->inPage && !abort) {
    // A page left open is sent, as the engine does at EndDoc.
    ok = KLEngHostSendPage(h);
  }
  h->inPage = false;
  (void)DocumentEvent(h, abort ? DOCUMENTEVENT_ABORTDOC : DOCUMENTEVENT_ENDDOC, 0, nullptr);
  if (auto end = Hook<PFN_DrvEndDoc>(h, INDEX_DrvEndDoc)) ok = end(h->so, abort ? ED_ABORTDOC : 0) && ok;
  h->inDoc = false;
  ErrorKeeper keep;
  BOOL spooled = abort ? AbortPrinter(h->printer) : EndDocPrinter(h->printer);
  return ok && spooled;
}

KLAPI BOOL KLEngHostEndDoc(HKLENGHOST h) noexcept try { return EndDoc(h, false); } KL_CATCH(FALSE)
KLAPI BOOL KLEngHostAbortDoc(HKLENGHOST h) noexcept try { return EndDoc(h, true); } KL_CATCH(FALSE)

KLAPI BOOL KLEngHostReset(HKLENGHOST h, const DEVMODEW* pDevMode) noexcept try {
  if (!Ready(h)) return FALSE;
  if (h->inPage) return Fail(ERROR_INVALID_PRINTER_STATE, FALSE);  // ResetDC is refused inside a page
  Pdev fresh;
  if (!EnablePdev(h, pDevMode, &fresh)) return FALSE;
  Pdev old = Current(h);
  if (auto reset = Hook<PFN_DrvResetPDEV>(h, INDEX_DrvResetPDEV)) {
    SetLastError(ERROR_SUCCESS);
    if (!reset(old.pdev, fresh.pdev)) {
      DefaultError(ERROR_INVALID_FUNCTION);
      ErrorKeeper keep;
      DisablePdev(h, &fresh);
      return FALSE;
    }
  }
  DisableSurface(h);
  DisablePdev(h, &old);
  Install(h, fresh);
  if (!EnableSurface(h)) return FALSE;  // the new PDEV stays, to be disabled at close
  if (h->inDoc) {
    if (auto start = Hook<PFN_DrvStartDoc>(h, INDEX_DrvStartDoc)) {
      SetLastError(ERROR_SUCCESS);
      if (!start(h->so, nullptr, 0)) {
        DefaultError(ERROR_INVALID_FUNCTION);
        return FALSE;
      }
    }
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI VOID KLEngHostClose(HKLENGHOST h) noexcept try {
  if (!h) return;
  {
    ErrorKeeper keep;
    if (h->inDoc && h->so) EndDoc(h, true);
    if (h->inDoc) AbortPrinter(h->printer);  // no surface to tell the driver with
  }
  Teardown(h);
  delete h;
} KL_CATCH_VOID

KLAPI PFN KLEngHostHook(HKLENGHOST h, ULONG iFunc) noexcept {
  return h && iFunc < INDEX_LAST ? h->hooks[iFunc] : nullptr;
}
KLAPI const DRVENABLEDATA* KLEngHostDriverData(HKLENGHOST h) noexcept { return h ? &h->ded : nullptr; }
KLAPI DHPDEV KLEngHostPdev(HKLENGHOST h) noexcept { return h ? h->pdev : nullptr; }
KLAPI HDEV KLEngHostDevice(HKLENGHOST h) noexcept { return h ? h->hdev : nullptr; }
KLAPI HSURF KLEngHostSurface(HKLENGHOST h) noexcept { return h ? h->surf : nullptr; }
KLAPI SURFOBJ* KLEngHostSurfObj(HKLENGHOST h) noexcept { return h ? h->so : nullptr; }
KLAPI HANDLE KLEngHostPrinter(HKLENGHOST h) noexcept { return h ? h->printer : nullptr; }
KLAPI const GDIINFO* KLEngHostGdiInfo(HKLENGHOST h) noexcept { return h ? &h->gdi : nullptr; }
KLAPI const DEVINFO* KLEngHostDevInfo(HKLENGHOST h) noexcept { return h ? &h->dev : nullptr; }

KLAPI BOOL KLEngHostSpoolFile(HKLENGHOST h, LPSTR pPath, DWORD cch) noexcept {
  if (!h || !h->printer) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return KLSpoolGetSpoolFile(h->printer, pPath, cch);
}
