// The common property-sheet service (compstui.dll, entry CommonPropertySheetUIW),
// as klwin/compstui.h describes it: the caller's sheet function adds its pages at
// PROPSHEETUI_REASON_INIT, names the sheet at GET_INFO_HEADER, hears each page's
// CPSFUNC_SET_RESULT as SET_RESULT, and is told DESTROY when the sheet has closed.
// A showing's handle is known only on its own thread while it runs (the pages call
// back from the sheet's thread); any other handle is refused.
#include <windows.h>

#include "klwin/exports.h"

namespace {

constexpr UINT kMaxPages = 64;

struct Showing {
  Showing* outer;  // the showing this one runs inside (a sheet opened from a page)
  PFNPROPSHEETUI fn;
  PROPSHEETUI_INFO info;
  HPROPSHEETPAGE pages[kMaxPages];
  UINT count;
};

thread_local Showing* gInnermost = nullptr;

Showing* Live(HANDLE h) {
  for (Showing* s = gInnermost; s; s = s->outer)
    if (s == h) return s;
  return nullptr;
}

LONG Call(Showing& s, WORD reason, LPARAM lp) {
  s.info.Reason = reason;
  return s.fn(&s.info, lp);
}

LONG_PTR AddPage(Showing& s, HPROPSHEETPAGE page) {
  if (!page) return 0;
  if (s.count == kMaxPages) {
    DestroyPropertySheetPage(page);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  s.pages[s.count++] = page;
  return reinterpret_cast<LONG_PTR>(page);
}

LONG_PTR ComPropSheet(HANDLE h, UINT function, LPARAM lp1, LPARAM lp2) {
  Showing* s = Live(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERR_CPSUI_GETLASTERROR;
  }
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW:
      return AddPage(*s, CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lp1)));
    case CPSFUNC_ADD_HPROPSHEETPAGE:
      return AddPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lp1));
    case CPSFUNC_GET_PAGECOUNT:
      return static_cast<LONG_PTR>(s->count);
    case CPSFUNC_SET_RESULT: {
      SETRESULT_INFO r{sizeof(SETRESULT_INFO), 0, reinterpret_cast<HANDLE>(lp1), static_cast<LRESULT>(lp2)};
      return Call(*s, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r)) > 0 ? 1 : 0;
    }
    default:
      return ERR_CPSUI_FUNCTION_NOT_IMPLEMENTED;
  }
}

// The sheet: its pages under the title the function gave; CPSUI_OK when a change
// was applied, CPSUI_CANCEL when none was, a restart result when a page asked.
LONG Run(Showing& s, HWND owner) {
  PROPSHEETUI_INFO_HEADER hdr{};
  hdr.cbSize = sizeof hdr;
  hdr.hWndParent = owner;
  if (Call(s, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&hdr)) <= 0) return ERR_CPSUI_GETLASTERROR;
  if (s.count == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETHEADERW psh{};
  psh.dwSize = sizeof psh;
  psh.dwFlags = PSH_HASHELP;
  if (hdr.Flags & PSUIHDRF_NOAPPLYNOW) psh.dwFlags |= PSH_NOAPPLYNOW;
  if (hdr.Flags & PSUIHDRF_PROPTITLE) psh.dwFlags |= PSH_PROPTITLE;
  psh.hwndParent = owner;
  psh.hInstance = hdr.hInst;
  psh.pszCaption = hdr.pTitle ? hdr.pTitle : u"";
  psh.nPages = s.count;
  psh.phpage = s.pages;
  s.count = 0;  // the sheet owns them from here on, whatever becomes of it
  const INT_PTR r = PropertySheetW(&psh);
  if (r < 0) return ERR_CPSUI_GETLASTERROR;
  if (r == ID_PSREBOOTSYSTEM) return CPSUI_REBOOTSYSTEM;
  if (r == ID_PSRESTARTWINDOWS) return CPSUI_RESTARTWINDOWS;
  return r ? CPSUI_OK : CPSUI_CANCEL;
}

}  // namespace

extern "C" {

LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI fn, LPARAM lParam, LPDWORD pResult) {
  if (!fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  Showing s{};
  s.outer = gInnermost;
  s.fn = fn;
  s.info.cbSize = sizeof s.info;
  s.info.Version = PROPSHEETUI_INFO_VERSION;
  s.info.Flags = PSUIINFO_UNICODE;
  s.info.hComPropSheet = &s;
  s.info.pfnComPropSheet = &ComPropSheet;
  s.info.lParamInit = lParam;
  gInnermost = &s;
  LONG result = ERR_CPSUI_GETLASTERROR;
  if (Call(s, PROPSHEETUI_REASON_INIT, lParam) > 0) {
    result = Run(s, owner);
    Call(s, PROPSHEETUI_REASON_DESTROY, result == CPSUI_OK ? TRUE : FALSE);
    if (pResult) *pResult = static_cast<DWORD>(s.info.Result);
  }
  // Pages added but never shown (the sheet did not open) are freed here.
  for (UINT i = 0; i < s.count; ++i) DestroyPropertySheetPage(s.pages[i]);
  gInnermost = s.outer;
  return result;
}

BOOL DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, CommonPropertySheetUIW)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)
