// The spooler's calls into a printer's configuration file, its printer interface
// library (DRIVER_INFO_2 pConfigFile), loaded for the call and unloaded after it:
// DocumentPropertiesW/A, DeviceCapabilitiesW/A, KLSpoolConvertDevMode, the printer
// events (PrinterEvent for installation and deletion, AddPrinterConnectionA/W) and
// KLSpoolUpgradePrinter; and DevmodeToWide, the inverse of DevmodeToAnsi.
#include <algorithm>
#include <cstring>
#include <vector>

#include "klcore/codepage.h"
#include "klwin/module.h"
#include "klwin/user.h"
#include "klwin/winddiui.h"
#include "spool_internal.h"

namespace kl::spool {
namespace {

// The printer interface library of a printer, loaded while this lives.
class Interface {
 public:
  Interface() = default;
  // A copy would free the same module twice.
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  ~Interface() {
    if (module_) {
      // Unloading may change the last error, and the caller still has to see the one from the
      // failed call.
      ErrorKeeper keep;
      FreeLibrary(module_);
    }
  }
  // Loads the configuration file of the printer behind the handle. false with
  // ERROR_MOD_NOT_FOUND when the printer names none or it cannot be loaded.
  bool Open(HANDLE printer) {
    DWORD need = 0;
    // Asks for the size alone: the null buffer makes the call fail but fills need. If need stays
    // 0, the printer could not be queried at all and that call's error stands.
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &need);
    if (need == 0) return false;
    std::vector<BYTE> info(need);
    if (!GetPrinterDriverW(printer, nullptr, 2, info.data(), need, &need)) return false;
    // The string lies inside info, so the library has to be loaded before this function returns.
    LPCWSTR config = reinterpret_cast<const DRIVER_INFO_2W*>(info.data())->pConfigFile;
    if (!config || !*config) return Fail(ERROR_MOD_NOT_FOUND, false);
    // Call Open once per object, since a second load would replace module_ without freeing the
    // first.
    module_ = LoadLibraryW(config);
    return module_ != nullptr;
  }
  // An entry by name, or nullptr with ERROR_PROC_NOT_FOUND.
  template <class F>
  F Bind(const char* name) const {
    // The pointer is good only while this object lives, and nothing checks that F matches the
    // entry's real signature.
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_ = nullptr;
};

// Opens a printer by name for one call; closed when this ends.
class Printer {
 public:
  // A failed open leaves the handle null, which callers test through get(); the last error tells
  // why. The name is copied because OpenPrinterW takes a writable string.
  explicit Printer(const std::u16string& name) {
    std::u16string copy = name;
    if (!OpenPrinterW(copy.data(), &h_, nullptr)) h_ = nullptr;
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer() {
    if (h_) {
      // Keeps the error of the driver call or failed load from being replaced while the handle
      // closes.
      ErrorKeeper keep;
      ClosePrinter(h_);
    }
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// The bytes of a caller's devmode (dmSize + dmDriverExtra).
template <class DM>
std::string DevmodeBytes(const DM* dm) {
  if (!dm) return {};
  // The length comes from the structure itself, so both fields must be set and that many bytes
  // readable: 220 + 100 gives 320. A null pointer gives an empty string, which callers turn back
  // into null.
  return std::string(reinterpret_cast<const char*>(dm), size_t{dm->dmSize} + dm->dmDriverExtra);
}

// The answer of the common property-sheet UI, CPSUI_OK.
constexpr DWORD kSheetOk = 1;
typedef LONG (*PFN_CommonPropertySheetUIW)(HWND hWndOwner, PFN_DrvDocumentPropertySheets pfnPropSheetUI,
                                           LPARAM lParam, LPDWORD pResult);

// The document sheets through the common property-sheet UI library, as
// DocumentProperties shows them with DM_PROMPT: IDOK or IDCANCEL, -1 when the
// library or its entry is missing (ERROR_NOT_SUPPORTED) or the sheets failed.
LONG PromptSheets(HWND hWnd, PFN_DrvDocumentPropertySheets sheets, DOCUMENTPROPERTYHEADER* hdr) {
  HMODULE ui = LoadLibraryA("compstui.dll");
  auto show = ui ? reinterpret_cast<PFN_CommonPropertySheetUIW>(GetProcAddress(ui, "CommonPropertySheetUIW"))
                 : nullptr;
  // Covers both a missing library and a missing entry; in the second case the library still has to
  // be released.
  if (!show) {
    if (ui) FreeLibrary(ui);
    return Fail(ERROR_NOT_SUPPORTED, -1L);
  }
  DWORD result = 0;
  LONG r = show(hWnd, sheets, reinterpret_cast<LPARAM>(hdr), &result);
  // Created after the sheets have run, so it preserves their error across the unload.
  ErrorKeeper keep;
  FreeLibrary(ui);
  // A negative return means the sheets failed, so result is not consulted.
  if (r < 0) return -1;
  return result == kSheetOk ? IDOK : IDCANCEL;
}

// Every name slot of an answer of DeviceCapabilitiesW, in ANSI in the same slots.
bool IsNameCapability(WORD cap, size_t* slot) {
  // The slot width is in characters, and it is left unset for capabilities whose answers are not
  // names.
  switch (cap) {
    case DC_PAPERNAMES: *slot = CCHPAPERNAME; return true;
    case DC_BINNAMES: *slot = CCHBINNAME; return true;
    case DC_FILEDEPENDENCIES: *slot = CCHFILEDEPENDENCY; return true;
    default: return false;
  }
}

}  // namespace

// Widens the two 32-character name fields and carries the driver's private bytes over unchanged.
// The input must hold at least the fields up to dmDriverExtra, because their sizes steer
// everything after.
std::string DevmodeToWide(const std::string& a) {
  const auto* da = reinterpret_cast<const BYTE*>(a.data());
  WORD size, extra;
  std::memcpy(&size, da + offsetof(DEVMODEA, dmSize), 2);
  std::memcpy(&extra, da + offsetof(DEVMODEA, dmDriverExtra), 2);
  DEVMODEA full{};
  // A shorter, older devmode leaves its absent fields zero, and a longer one is cut to the known
  // structure.
  std::memcpy(&full, da, std::min<size_t>(size, sizeof full));
  DEVMODEW w{};
  auto name = [](const BYTE* src, WCHAR* dst) {
    // A name may fill all 32 bytes without a terminator, so the search is bounded.
    const BYTE* end = std::find(src, src + CCHDEVICENAME, BYTE{0});
    std::u16string n = AnsiToWide(reinterpret_cast<const char*>(src), static_cast<int>(end - src));
    // At most 31 characters are copied into the zeroed structure, which leaves the last one as
    // terminator.
    std::copy_n(n.data(), std::min<size_t>(n.size(), CCHDEVICENAME - 1), dst);
  };
  name(full.dmDeviceName, w.dmDeviceName);
  // The fields between the names have the same layout in both structures, so they move as one
  // block. This also copies the ANSI dmSize, which is why the sizes are set again further down.
  std::memcpy(&w.dmSpecVersion, &full.dmSpecVersion, offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  name(full.dmFormName, w.dmFormName);
  std::memcpy(&w.dmLogPixels, &full.dmLogPixels, sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  // Each name the devmode contains adds 32 bytes. A full 156 becomes 220, while one of 70 bytes
  // that ends before dmFormName becomes 102.
  WORD sizeW = static_cast<WORD>(size >= offsetof(DEVMODEA, dmLogPixels) ? size + 2 * CCHDEVICENAME : size + CCHDEVICENAME);
  sizeW = std::min<WORD>(sizeW, sizeof(DEVMODEW));
  w.dmSize = sizeW;
  w.dmDriverExtra = extra;
  std::string out(reinterpret_cast<const char*>(&w), sizeW);
  // The private bytes start at the caller's own dmSize, not at the capped size. The bound keeps
  // the start position valid for append, which throws when it lies past the end.
  out.append(a, std::min<size_t>(size, a.size()), extra);
  return out;
}

// Returns 1 when the driver accepts the event, 0 when it refuses, and -1 when the printer, its
// library or the entry cannot be reached.
int PrinterEvent(const std::u16string& name, int event, DWORD flags) {
  Interface lib;
  {
    // The printer is closed before the driver runs, since the event passes just its name; lib is
    // declared outside the block and stays loaded.
    Printer p(name);
    if (!p.get()) return -1;
    if (!lib.Open(p.get())) return -1;
  }
  auto fn = lib.Bind<PFN_DrvPrinterEvent>("DrvPrinterEvent");
  if (!fn) return -1;
  std::u16string copy = name;
  // Cleared so that a refusal without an error of its own can be recognised and given one.
  SetLastError(ERROR_SUCCESS);
  if (fn(copy.data(), event, flags, 0)) return 1;
  if (GetLastError() == ERROR_SUCCESS) Fail(ERROR_INVALID_FUNCTION);
  return 0;
}

}  // namespace kl::spool

using kl::AnsiToWide;
using kl::Fail;
using kl::WideToAnsi;
using namespace kl::spool;

KLAPI LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                               PDEVMODEW pDevModeInput, DWORD fMode) noexcept try {
  if (!hPrinter) return Fail(ERROR_INVALID_HANDLE, -1L);
  Interface lib;
  if (!lib.Open(hPrinter)) return -1;
  auto sheets = lib.Bind<PFN_DrvDocumentPropertySheets>("DrvDocumentPropertySheets");
  if (!sheets) return -1;
  // The caller's devmode is read only when the mode says it is there.
  PDEVMODEW in = (fMode & DM_IN_BUFFER) ? pDevModeInput : nullptr;
  DOCUMENTPROPERTYHEADER hdr = {sizeof hdr, 0, hPrinter, pDeviceName, in, pDevModeOutput, 0, fMode};
  // The library stays loaded while the dialog is up, because lib is destroyed after PromptSheets
  // returns.
  if (fMode & DM_PROMPT) return PromptSheets(hWnd, sheets, &hdr);
  SetLastError(ERROR_SUCCESS);
  // The null first argument asks the driver to do the work without showing any sheets.
  LONG r = sheets(nullptr, reinterpret_cast<LPARAM>(&hdr));
  if (r < 0) {
    if (GetLastError() == ERROR_SUCCESS) Fail(ERROR_INVALID_DATA);
    return -1;
  }
  // Mode 0 asks for the devmode's size, so the driver's number is the answer; in other modes any
  // non-negative result becomes IDOK.
  return fMode == 0 ? r : IDOK;
} KL_CATCH(-1L)

KLAPI LONG DocumentPropertiesA(HWND hWnd, HANDLE hPrinter, LPSTR pDeviceName, PDEVMODEA pDevModeOutput,
                               PDEVMODEA pDevModeInput, DWORD fMode) noexcept try {
  std::u16string name = pDeviceName ? AnsiToWide(pDeviceName) : u"";
  // A null device name stays null instead of turning into an empty string.
  LPWSTR pName = pDeviceName ? name.data() : nullptr;
  // This size query serves both the mode 0 answer and the allocation of the wide output buffer.
  LONG sizeW = DocumentPropertiesW(hWnd, hPrinter, pName, nullptr, nullptr, 0);
  if (sizeW < static_cast<LONG>(sizeof(DEVMODEW))) return sizeW < 0 ? -1 : Fail(ERROR_INVALID_DATA, -1L);
  // The structures differ by the two widened names, 64 bytes: a driver answer of 320 is reported
  // as 256.
  if (fMode == 0) return sizeW - static_cast<LONG>(sizeof(DEVMODEW) - sizeof(DEVMODEA));
  std::string in, out(static_cast<size_t>(sizeW), '\0');
  if (pDevModeInput && (fMode & DM_IN_BUFFER)) in = DevmodeToWide(DevmodeBytes(pDevModeInput));
  PDEVMODEW pIn = in.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(in.data());
  PDEVMODEW pOut = pDevModeOutput ? reinterpret_cast<PDEVMODEW>(out.data()) : nullptr;
  LONG r = DocumentPropertiesW(hWnd, hPrinter, pName, pOut, pIn, fMode);
  // Copies back on IDOK alone, so a cancelled dialog leaves the caller's buffer as it was. That
  // buffer must have the size mode 0 reported.
  if (r == IDOK && pOut && (fMode & DM_OUT_BUFFER)) {
    std::string a = DevmodeToAnsi(DevmodeBytes(pOut));
    std::memcpy(pDevModeOutput, a.data(), a.size());
  }
  return r;
} KL_CATCH(-1L)

KLAPI int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                              const DEVMODEW* pDevMode) noexcept try {
  if (!pDevice) return Fail(ERROR_INVALID_PARAMETER, -1);
  std::u16string name = pDevice;
  Printer p(name);
  if (!p.get()) return -1;
  // Declared after the printer, so the library is unloaded before the handle it was given is
  // closed.
  Interface lib;
  if (!lib.Open(p.get())) return -1;
  auto caps = lib.Bind<PFN_DrvDeviceCapabilities>("DrvDeviceCapabilities");
  if (!caps) return -1;
  std::string dm = DevmodeBytes(pDevMode);  // the driver may not write into the caller's
  return static_cast<int>(caps(p.get(), name.data(), fwCapability, pOutput,
                               dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data())));
} KL_CATCH(-1)

KLAPI int DeviceCapabilitiesA(LPCSTR pDevice, LPCSTR pPort, WORD fwCapability, LPSTR pOutput,
                              const DEVMODEA* pDevMode) noexcept try {
  if (!pDevice) return Fail(ERROR_INVALID_PARAMETER, -1);
  std::u16string name = AnsiToWide(pDevice);
  std::string dm;
  if (pDevMode) dm = DevmodeToWide(DevmodeBytes(pDevMode));
  const DEVMODEW* pdm = dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data());
  size_t slot = 0;
  // Answers without names need no conversion, so the caller's buffer goes straight to the wide
  // call.
  if (!pOutput || !IsNameCapability(fwCapability, &slot))
    return DeviceCapabilitiesW(name.c_str(), nullptr, fwCapability, reinterpret_cast<LPWSTR>(pOutput), pdm);
  int n = DeviceCapabilitiesW(name.c_str(), nullptr, fwCapability, nullptr, pdm);
  if (n <= 0) return n;
  // One slot more than counted: the driver may end the list with an empty name.
  std::vector<WCHAR> wide((static_cast<size_t>(n) + 1) * slot, 0);
  int got = DeviceCapabilitiesW(name.c_str(), nullptr, fwCapability, wide.data(), pdm);
  if (got < 0) return got;
  // Writes no more slots than the first call counted, even if the second reports more, because
  // wide holds just one slot beyond that count.
  for (int i = 0; i < std::min(got, n); ++i) {
    const WCHAR* w = wide.data() + static_cast<size_t>(i) * slot;
    // A name that fills its slot has no terminator, so the search stops at the slot's end.
    std::string a = WideToAnsi(w, static_cast<int>(std::find(w, w + slot, u'\0') - w));
    char* dst = pOutput + static_cast<size_t>(i) * slot;
    std::memset(dst, 0, slot);
    // Leaves at least one zero byte in the slot: a 24-byte bin name keeps at most 23 bytes, which
    // can cut a name that grows in a multibyte code page.
    std::memcpy(dst, a.data(), std::min(a.size(), slot - 1));
  }
  return got;
} KL_CATCH(-1)

KLAPI BOOL KLSpoolConvertDevMode(LPCWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                 DWORD fMode) noexcept try {
  if (!pPrinterName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string name = pPrinterName;
  Interface lib;
  {
    Printer p(name);
    if (!p.get() || !lib.Open(p.get())) return FALSE;
  }
  auto convert = lib.Bind<PFN_DrvConvertDevMode>("DrvConvertDevMode");
  if (!convert) return FALSE;
  return convert(name.data(), pdmIn, pdmOut, pcbNeeded, fMode);
} KL_CATCH(FALSE)

KLAPI BOOL AddPrinterConnectionW(LPWSTR pName) noexcept try {
  if (!pName) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  // Comparing with 1 matters because the -1 for an unreachable printer would otherwise count as
  // TRUE.
  return PrinterEvent(pName, PRINTER_EVENT_ADD_CONNECTION, 0) == 1;
} KL_CATCH(FALSE)

KLAPI BOOL AddPrinterConnectionA(LPSTR pName) noexcept try {
  if (!pName) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  std::u16string name = AnsiToWide(pName);
  return AddPrinterConnectionW(name.data());
} KL_CATCH(FALSE)

KLAPI BOOL KLSpoolUpgradePrinter(LPCSTR pPrinterName) noexcept try {
  if (!pPrinterName) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  std::u16string name = AnsiToWide(pPrinterName);
  Interface lib;
  std::u16string dir;
  {
    Printer p(name);
    if (!p.get() || !lib.Open(p.get())) return FALSE;
    DWORD need = 0;
    GetPrinterDriverW(p.get(), nullptr, 2, nullptr, 0, &need);
    // At least one byte keeps data() usable when the size query gave 0; the second call then
    // reports the failure.
    std::vector<BYTE> info(need ? need : 1);
    if (!GetPrinterDriverW(p.get(), nullptr, 2, info.data(), need, &need)) return FALSE;
    LPCWSTR driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data())->pDriverPath;
    // Copied because driver points into info, which is gone when the block ends.
    dir = driver ? driver : u"";
    // Keeps the folder without its trailing backslash: C:\drv\a.dll becomes C:\drv, and a path
    // without a backslash becomes empty.
    dir.resize(dir.find_last_of(u'\\') == std::u16string::npos ? 0 : dir.find_last_of(u'\\'));
  }
  auto upgrade = lib.Bind<PFN_DrvUpgradePrinter>("DrvUpgradePrinter");
  if (!upgrade) return FALSE;
  // Points into name and dir, so both must stay unchanged until the driver returns. The level 1
  // passed below names this structure.
  DRIVER_UPGRADE_INFO_1 info = {name.data(), dir.data()};
  return upgrade(1, reinterpret_cast<LPBYTE>(&info));
} KL_CATCH(FALSE)
