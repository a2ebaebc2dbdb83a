// The class library subset: strings, run-time classes, message-map dispatch,
// windows attached to handles, modal dialogs with data exchange, the application.
#include "klmfc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- run-time classes ----
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr};

// The walk starts at this class itself, so a class counts as derived from itself. Descriptors are
// compared by address, which needs exactly one per class, and a null base gives FALSE because the
// loop ends before it could match.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

// ---- strings ----
CString::CString(const char* text) { Assign(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0); }

CString::CString(const CString& other) { Assign(other.c_str(), other.length_); }

CString::~CString() {
  if (data_) GlobalFree(data_);
}

// Copies first and frees the old block afterwards, so text may point into this string's own
// buffer. When the allocation fails, the old value stays and FALSE is returned. Length 0 frees the
// block: an empty string owns no memory.
BOOL CString::Assign(const char* text, int length) {
  if (length == 0) {
    Empty();
    return TRUE;
  }
  // The extra byte is the terminator. GPTR hands out zeroed memory, so nothing has to write it
  // after the copy.
  char* block = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(length) + 1));
  if (!block) return FALSE;
  std::memcpy(block, text, static_cast<size_t>(length));
  if (data_) GlobalFree(data_);
  data_ = block;
  length_ = length;
  return TRUE;
}

CString& CString::operator=(const char* text) {
  // Assigning the string's own buffer to itself is skipped as a no-op.
  if (text != data_) Assign(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
  return *this;
}

CString& CString::operator=(const CString& other) {
  if (&other != this) Assign(other.c_str(), other.length_);
  return *this;
}

// Each append moves the text to a new block of exactly the needed size. NULL or empty text changes
// nothing, and neither does a failed allocation.
CString& CString::operator+=(const char* text) {
  const int add = text ? static_cast<int>(std::strlen(text)) : 0;
  if (add == 0) return *this;
  char* block = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(length_) + add + 1));
  if (!block) return *this;
  if (length_) std::memcpy(block, data_, static_cast<size_t>(length_));
  std::memcpy(block + length_, text, static_cast<size_t>(add));
  // Freed only after both copies, because text may lie in the old block, as in s += s.
  if (data_) GlobalFree(data_);
  data_ = block;
  length_ += add;
  return *this;
}

CString& CString::operator+=(char c) {
  const char text[2] = {c, 0};
  return *this += text;
}

CString operator+(const CString& a, const char* b) {
  CString r(a);
  r += b;
  return r;
}

void CString::Empty() {
  if (data_) GlobalFree(data_);
  data_ = nullptr;
  length_ = 0;
}

int CString::Compare(const char* text) const { return std::strcmp(c_str(), text ? text : ""); }

// lstrcmpiA compares by the rules of the user's locale, while Compare goes byte by byte, so the
// two may also order strings differently.
int CString::CompareNoCase(const char* text) const { return lstrcmpiA(c_str(), text ? text : ""); }

// Shortens in place and keeps the block at its old size. A count at or past the length does
// nothing, and zero or less frees the block through Empty.
void CString::Truncate(int count) {
  if (count <= 0) {
    Empty();
  } else if (count < length_) {
    data_[count] = 0;
    length_ = count;
  }
}

BOOL CString::LoadString(UINT id) {
  char buffer[1024];
  const int n = LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
  // A missing id and an empty resource string both give 0, so both empty the string and return
  // FALSE.
  if (n <= 0) {
    Empty();
    return FALSE;
  }
  return Assign(buffer, n);
}

void CString::Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole text would need, not what it wrote. A text of 2000
  // characters is thus cut to the 1023 that fit beside the terminator.
  if (n >= static_cast<int>(sizeof buffer)) n = sizeof buffer - 1;
  Assign(buffer, n);
}

int CString::Replace(char from, char to) {
  int n = 0;
  for (int i = 0; i < length_; ++i)
    if (data_[i] == from) {
      data_[i] = to;
      ++n;
    }
  return n;
}

// ---- drawing objects ----
BOOL CGdiObject::Attach(HGDIOBJ h) {
  if (!h) return FALSE;
  DeleteObject();
  m_hObject = h;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // Detach clears m_hObject before the system call, so a second DeleteObject finds nothing and
  // returns FALSE.
  return ::DeleteObject(Detach());
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  // The new context is made before the old one is deleted, so dc may be this very object, and a
  // failure leaves the old one usable.
  HDC h = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  if (!h) return FALSE;
  DeleteDC();
  m_hDC = h;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

BOOL CDC::Attach(HDC dc) {
  if (!dc) return FALSE;
  DeleteDC();
  m_hDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = nullptr;
  return h;
}

void CDC::FillSolidRect(const RECT* r, COLORREF c) {
  if (HBRUSH brush = ::CreateSolidBrush(c)) {
    ::FillRect(m_hDC, r, brush);
    ::DeleteObject(brush);
  }
}

CPaintDC::CPaintDC(HWND window) : m_hWnd(window) { Attach(::BeginPaint(window, &m_ps)); }

CPaintDC::~CPaintDC() {
  // EndPaint must release a context from BeginPaint. Detaching it first leaves m_hDC null, so
  // DeleteDC finds nothing to delete afterwards. When BeginPaint gave none, EndPaint is skipped.
  if (Detach()) ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(HWND window) : m_hWnd(window) { Attach(::GetDC(window)); }

CClientDC::~CClientDC() {
  // The same pattern for GetDC: the handle goes back through ReleaseDC and is no longer there for
  // DeleteDC.
  if (HDC h = Detach()) ::ReleaseDC(m_hWnd, h);
}

// ---- message maps ----
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of the map chain: one end marker and no base function, which is where FindEntry stops
  // its walk.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {}}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

// The entry of the most derived map that takes the message.
const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam) {
  for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      // Maps are searched from the most derived to the root and entries in their written order, so
      // the first match hides later ones. For messages other than WM_COMMAND the number alone
      // decides.
      if (e->nMessage != message) continue;
      if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        // Both the code and the id range must fit. An entry for id 7 with code 0 takes
        // MAKEWPARAM(7, 0) but not MAKEWPARAM(7, 1), which goes on to the following entries and
        // base maps.
        if (code == e->nCode && id >= e->nID && id <= e->nLastID) return e;
      } else {
        return e;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Calls the handler through the member pointer type that nSig names, so an entry's signature must
// agree with its handler. FALSE leaves *result untouched and tells WindowProc to use the default
// procedure. Handlers without a return value answer 0, except for the AfxSig_vis case.
BOOL CCmdTarget::DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), message, wParam);
  if (!e) return FALSE;
  LRESULT r = 0;
  switch (e->nSig) {
    case AfxSig_vv: (this->*e->pfn.vv)(); break;
    case AfxSig_lwl: r = (this->*e->pfn.lwl)(wParam, lParam); break;
    case AfxSig_vw: (this->*e->pfn.vw)(wParam); break;
    case AfxSig_vwl: (this->*e->pfn.vwl)(static_cast<UINT>(wParam), lParam); break;
    // Coordinates are signed 16-bit halves. A window at x = -3 arrives as 0xFFFD and must be
    // sign-extended, or it would read as 65533.
    case AfxSig_vii: (this->*e->pfn.vii)(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); break;
    case AfxSig_vwii:
      (this->*e->pfn.vwii)(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)),
                           static_cast<short>(HIWORD(lParam)));
      break;
    case AfxSig_vis:
      (this->*e->pfn.vis)(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      r = TRUE;
      break;
    case AfxSig_vh: (this->*e->pfn.vh)(reinterpret_cast<HWND>(wParam)); break;
    default: return FALSE;
  }
  if (result) *result = r;
  return TRUE;
}

// ---- windows ----
namespace {

// The objects attached to windows, per thread (a window belongs to its thread).
thread_local CWnd* tlsWindows = nullptr;

}  // namespace

// Sitting in the base map, this entry gives derived windows the forwarding of draw requests to
// their controls, unless a nearer map has its own.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_DRAWITEM()
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // After WM_NCDESTROY, m_hWnd is already null and there is nothing to undo. Otherwise the window
  // must stop calling AfxWndProc for an object that is going away.
  if (m_hWnd) {
    // A window outliving its object goes back to its own procedure.
    if (m_pfnSuper && IsWindow(m_hWnd)) SetWindowLongW(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG>(m_pfnSuper));
    Detach();
  }
}

// Searches the calling thread's list only: a window attached on another thread is not found here.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (CWnd* w = tlsWindows; w; w = w->m_pNextInMap)
    if (w->m_hWnd == hwnd) return w;
  return nullptr;
}

BOOL CWnd::Attach(HWND hwnd) {
  // Keeps the pairing one to one: an object holds a single window, and within the thread a window
  // has a single object.
  if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) return FALSE;
  m_hWnd = hwnd;
  m_pNextInMap = tlsWindows;
  tlsWindows = this;
  return TRUE;
}

// Unlinks through a pointer to the previous link, so the list's head needs no special case. It
// also clears m_pfnSuper, so a caller that still needs the old procedure must read it first.
HWND CWnd::Detach() {
  HWND h = m_hWnd;
  for (CWnd** p = &tlsWindows; *p; p = &(*p)->m_pNextInMap)
    if (*p == this) {
      *p = m_pNextInMap;
      break;
    }
  m_pNextInMap = nullptr;
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Attached before the procedure is swapped, so AfxWndProc finds the object from its first
  // message on. A refused Attach leaves the window's procedure alone.
  if (!Attach(hwnd)) return FALSE;
  m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG>(&AfxWndProc)));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return control ? SubclassWindow(control) : FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(m_curMessage, m_curWParam, m_curLParam); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may send another message to the same window and re-enter here. Saving and restoring
  // the current message lets Default, called after such a nested send, still pass on the outer
  // one.
  const UINT savedMessage = m_curMessage;
  const WPARAM savedW = m_curWParam;
  const LPARAM savedL = m_curLParam;
  m_curMessage = message;
  m_curWParam = wParam;
  m_curLParam = lParam;
  LRESULT r = 0;
  if (!DispatchMap(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  m_curMessage = savedMessage;
  m_curWParam = savedW;
  m_curLParam = savedL;
  return r;
}

void CWnd::GetWindowText(CString& out) const {
  char buffer[1024];
  ::GetWindowTextA(m_hWnd, buffer, sizeof buffer);
  out = buffer;
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
  // The request comes to the parent, but the control's object knows how to draw. Items without an
  // attached object, such as menu entries, take the default path.
  CWnd* control = item ? FromHandlePermanent(item->hwndItem) : nullptr;
  if (control) control->DrawItem(item);
  else Default();
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* w = CWnd::FromHandlePermanent(hwnd);
  if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
  // The window's last message bypasses the message map. The old procedure is read before Detach
  // clears it, and PostNcDestroy comes last with w not used afterwards, so an override may delete
  // the object.
  if (message == WM_NCDESTROY) {
    WNDPROC super = w->m_pfnSuper;
    w->Detach();
    LRESULT r = super ? CallWindowProcW(super, hwnd, message, wParam, lParam)
                      : DefWindowProcW(hwnd, message, wParam, lParam);
    w->PostNcDestroy();
    return r;
  }
  return w->WindowProc(message, wParam, lParam);
}

// ---- data exchange ----
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // DoDataExchange runs for each load and save, so only the first pass, while the object has no
  // window, subclasses the control.
  if (!control.m_hWnd) control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  HWND dlg = pDX->m_pDlgWnd->m_hWnd;
  if (pDX->m_bSaveAndValidate) {
    char buffer[1024];
    GetDlgItemTextA(dlg, id, buffer, sizeof buffer);
    value = buffer;
  } else {
    SetDlgItemTextA(dlg, id, value);
  }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
  HWND dlg = pDX->m_pDlgWnd->m_hWnd;
  if (pDX->m_bSaveAndValidate) {
    BOOL ok = FALSE;
    const int v = static_cast<int>(GetDlgItemInt(dlg, id, &ok, TRUE));
    // Empty or non-numeric text marks the exchange as failed and leaves value as it was.
    if (ok) value = v;
    else pDX->m_bFailed = TRUE;
  } else {
    SetDlgItemInt(dlg, id, static_cast<UINT>(value), TRUE);
  }
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int count) {
  // Checked on saving only, and after DDX_Text has filled value: a failed check keeps the dialog
  // open but doesn't restore the earlier text.
  if (pDX->m_bSaveAndValidate && value.GetLength() > count) pDX->m_bFailed = TRUE;
}

// ---- dialogs ----
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  // The window is subclassed on WM_INITDIALOG, the message that carries the object. From then on
  // messages reach the object's map first, and unmapped ones come back here by way of the dialog's
  // own procedure, where FALSE asks for the standard handling.
  if (message != WM_INITDIALOG) return FALSE;
  CDialog* d = reinterpret_cast<CDialog*>(lParam);
  if (!d || !d->SubclassWindow(hwnd)) return FALSE;
  return d->OnInitDialog();
}

// Blocks until the dialog ends, so passing this is sound even for an object on the stack. The
// window's WM_NCDESTROY detaches the object, which may then run DoModal again.
INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  return DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner, &AfxDlgProc,
                         reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return !dx.m_bFailed;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  // TRUE lets the dialog manager set the focus to the first control.
  return TRUE;
}

void CDialog::OnOK() {
  // A failed exchange or check leaves the dialog open for correction.
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// ---- the application ----
namespace {

// Constant-initialised, so a global CWinApp in another source file can register itself even when
// its constructor runs before this file's dynamic initialisation. The first object made stays
// registered until it is destroyed.
CWinApp* theApp = nullptr;
HINSTANCE theResources = nullptr;

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* name) : m_pszAppName(name) {
  if (!theApp) theApp = this;
}

CWinApp::~CWinApp() {
  if (theApp == this) theApp = nullptr;
}

CWinApp* AfxGetApp() { return theApp; }
HINSTANCE AfxGetResourceHandle() { return theResources; }
void AfxSetResourceHandle(HINSTANCE module) { theResources = module; }
