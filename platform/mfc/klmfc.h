// The class library subset the status plug-in is written with, over the platform's
// window manager: objects with run-time class names, strings, command targets with
// message maps, windows attached to their handles (and subclassed controls), modal
// dialogs from templates with data exchange, and the application object. Nothing
// here allocates with C++ new or raises an exception: memory comes zero-filled from
// GlobalAlloc, so that no exception can leave a module built on it.
#pragma once

#include <windows.h>

#include "klwin/wingdi.h"

// ---- objects and run-time classes ----
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;
  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

#define RUNTIME_CLASS(c) (&c::class##c)
#define DECLARE_DYNAMIC(c)               \
 public:                                 \
  static const CRuntimeClass class##c;   \
  const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(c, base)                                                     \
  const CRuntimeClass c::class##c = {#c, static_cast<int>(sizeof(c)), RUNTIME_CLASS(base)}; \
  const CRuntimeClass* c::GetRuntimeClass() const { return RUNTIME_CLASS(c); }

// ---- strings ----
// Text in the process's code page; a failed allocation leaves the string as it was.
class CString {
 public:
  CString() = default;
  CString(const char* text);  // NOLINT: converts like the original
  CString(const CString& other);
  ~CString();
  CString& operator=(const char* text);
  CString& operator=(const CString& other);
  CString& operator+=(const char* text);
  CString& operator+=(char c);
  operator const char*() const { return data_ ? data_ : ""; }
  const char* c_str() const { return data_ ? data_ : ""; }
  int GetLength() const { return length_; }
  BOOL IsEmpty() const { return length_ == 0; }
  void Empty();
  char GetAt(int index) const { return index >= 0 && index < length_ ? data_[index] : 0; }
  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;
  // Keeps the first count characters.
  void Truncate(int count);
  // A string of the current resource module (AfxGetResourceHandle); FALSE leaves it empty.
  BOOL LoadString(UINT id);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Every occurrence of one character by another; the number replaced.
  int Replace(char from, char to);

 private:
  BOOL Assign(const char* text, int length);
  char* data_ = nullptr;
  int length_ = 0;
};
CString operator+(const CString& a, const char* b);

// ---- rectangles ----
class CRect : public RECT {
 public:
  CRect() : RECT{} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  void DeflateRect(int dx, int dy) { InflateRect(this, -dx, -dy); }
  operator LPRECT() { return this; }
  operator const RECT*() const { return this; }
};

// ---- drawing objects ----
// A GDI object owned by its wrapper: deleted with it unless detached.
class CGdiObject : public CObject {
 public:
  CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  ~CGdiObject() override { DeleteObject(); }
  HGDIOBJ m_hObject = nullptr;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL Attach(HGDIOBJ h);
  HGDIOBJ Detach();
  BOOL DeleteObject();
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) { return Attach(::CreatePen(style, width, colour)); }
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CPalette : public CGdiObject {
 public:
  BOOL CreatePalette(const LOGPALETTE* palette) { return Attach(::CreatePalette(palette)); }
  operator HPALETTE() const { return static_cast<HPALETTE>(m_hObject); }
};

class CDC;
class CBitmap : public CGdiObject {
 public:
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    return Attach(::CreateBitmap(width, height, planes, bitCount, bits));
  }
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

// A device context; one it made (CreateCompatibleDC) is deleted with it, one it
// was given (Attach) is only let go.
class CDC : public CObject {
 public:
  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  ~CDC() override { DeleteDC(); }
  HDC m_hDC = nullptr;
  operator HDC() const { return m_hDC; }
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  BOOL Attach(HDC dc);
  HDC Detach();

  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  HGDIOBJ SelectObject(CGdiObject* object) { return ::SelectObject(m_hDC, object->m_hObject); }
  HPALETTE SelectPalette(HPALETTE palette, BOOL background) { return ::SelectPalette(m_hDC, palette, background); }
  UINT RealizePalette() { return ::RealizePalette(m_hDC); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int xs, int ys, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, xs, ys, rop);
  }
  // A rectangle in one colour (the background colour is left as it was).
  void FillSolidRect(const RECT* r, COLORREF c);
  void FillRect(const RECT* r, CBrush* brush) { ::FillRect(m_hDC, r, *brush); }
  void FrameRect(const RECT* r, CBrush* brush) { ::FrameRect(m_hDC, r, *brush); }
  void DrawFocusRect(const RECT* r) { ::DrawFocusRect(m_hDC, r); }
  BOOL MoveTo(int x, int y) { return ::MoveToEx(m_hDC, x, y, nullptr); }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL BeginPath() { return ::BeginPath(m_hDC); }
  BOOL EndPath() { return ::EndPath(m_hDC); }
  BOOL CloseFigure() { return ::CloseFigure(m_hDC); }
  BOOL StrokeAndFillPath() { return ::StrokeAndFillPath(m_hDC); }
  // Text of the process's code page.
  int DrawText(const char* text, LPRECT r, UINT format) { return ::DrawTextA(m_hDC, text, -1, r, format); }
};

// The context of a window's client area while it paints (BeginPaint to EndPaint).
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(HWND window);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

// The context of a window's client area at any time (GetDC to ReleaseDC).
class CClientDC : public CDC {
 public:
  explicit CClientDC(HWND window);
  ~CClientDC() override;

 private:
  HWND m_hWnd;
};

// ---- message maps ----
class CCmdTarget;
class CWnd;

// The kinds of handler a map entry calls, by what the message is cracked into.
enum AfxSig {
  AfxSig_end = 0,
  AfxSig_vv,     // void ()
  AfxSig_lwl,    // LRESULT (WPARAM, LPARAM)
  AfxSig_vw,     // void (UINT_PTR)       WM_TIMER
  AfxSig_vwl,    // void (UINT, LPARAM)   WM_SYSCOMMAND
  AfxSig_vii,    // void (int, int)       WM_MOVE (x, y)
  AfxSig_vwii,   // void (UINT, int, int) WM_SIZE (type, cx, cy)
  AfxSig_vis,    // void (int, LPDRAWITEMSTRUCT) WM_DRAWITEM
  AfxSig_vh,     // void (HWND)           WM_SETFOCUS, WM_KILLFOCUS (the other window)
};

union AFX_PMSG {
  void (CCmdTarget::*vv)();
  LRESULT (CCmdTarget::*lwl)(WPARAM, LPARAM);
  void (CCmdTarget::*vw)(UINT_PTR);
  void (CCmdTarget::*vwl)(UINT, LPARAM);
  void (CCmdTarget::*vii)(int, int);
  void (CCmdTarget::*vwii)(UINT, int, int);
  void (CCmdTarget::*vis)(int, LPDRAWITEMSTRUCT);
  void (CCmdTarget::*vh)(HWND);
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // the window message
  UINT nCode;     // WM_COMMAND: the notification code
  UINT nID;       // WM_COMMAND and WM_SYSCOMMAND: the first id of the range
  UINT nLastID;   // the last id
  int nSig;       // AfxSig
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    typedef theClass ThisClass;                                                         \
    typedef baseClass TheBaseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                       \
  {0, 0, 0, 0, AfxSig_end, {}}                                                  \
  };                                                                            \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                           \
  }

#define AFX_FN(kind, type, f) {.kind = static_cast<type>(&ThisClass::f)}
#define ON_COMMAND(id, f) {WM_COMMAND, 0, (id), (id), AfxSig_vv, AFX_FN(vv, void (CCmdTarget::*)(), f)},
#define ON_BN_CLICKED(id, f) ON_COMMAND(id, f)
#define ON_MESSAGE(msg, f) {(msg), 0, 0, 0, AfxSig_lwl, AFX_FN(lwl, LRESULT (CCmdTarget::*)(WPARAM, LPARAM), f)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AfxSig_vw, AFX_FN(vw, void (CCmdTarget::*)(UINT_PTR), OnTimer)},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl, AFX_FN(vwl, void (CCmdTarget::*)(UINT, LPARAM), OnSysCommand)},
#define ON_WM_MOVE() {WM_MOVE, 0, 0, 0, AfxSig_vii, AFX_FN(vii, void (CCmdTarget::*)(int, int), OnMove)},
#define ON_WM_SIZE() {WM_SIZE, 0, 0, 0, AfxSig_vwii, AFX_FN(vwii, void (CCmdTarget::*)(UINT, int, int), OnSize)},
#define ON_WM_DRAWITEM() \
  {WM_DRAWITEM, 0, 0, 0, AfxSig_vis, AFX_FN(vis, void (CCmdTarget::*)(int, LPDRAWITEMSTRUCT), OnDrawItem)},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AfxSig_vv, AFX_FN(vv, void (CCmdTarget::*)(), OnPaint)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AfxSig_vv, AFX_FN(vv, void (CCmdTarget::*)(), OnClose)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AfxSig_vv, AFX_FN(vv, void (CCmdTarget::*)(), OnDestroy)},
#define ON_WM_SETFOCUS() {WM_SETFOCUS, 0, 0, 0, AfxSig_vh, AFX_FN(vh, void (CCmdTarget::*)(HWND), OnSetFocus)},
#define ON_WM_KILLFOCUS() {WM_KILLFOCUS, 0, 0, 0, AfxSig_vh, AFX_FN(vh, void (CCmdTarget::*)(HWND), OnKillFocus)},

class CCmdTarget : public CObject {
 public:
  // Finds the handler of a message in the maps (this class's first, then its
  // bases') and calls it: TRUE with *result when one was found.
  BOOL DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---- windows ----
class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // The object attached to a handle of this thread, or NULL.
  static CWnd* FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Attaches and routes the window's messages through this object's map first;
  // what the map does not handle goes on to the window's own procedure.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling of the message being handled.
  LRESULT Default();
  // Owner-drawn controls draw themselves when their parent passes WM_DRAWITEM on.
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}
  virtual void PostNcDestroy() {}

  // Thin wrappers of the window functions.
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
  void GetWindowText(CString& out) const;
  void SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  int MessageBox(const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(m_hWnd, text, caption, type);
  }
  HWND GetParent() const { return ::GetParent(m_hWnd); }

 protected:
  // The default handlers the maps name (each passes the message on).
  void OnTimer(UINT_PTR) { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  void OnMove(int, int) { Default(); }
  void OnSize(UINT, int, int) { Default(); }
  void OnPaint() { Default(); }
  void OnClose() { Default(); }
  void OnDestroy() { Default(); }
  void OnSetFocus(HWND) { Default(); }
  void OnKillFocus(HWND) { Default(); }
  // Passes the drawing on to the control's own DrawItem when it is attached.
  void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  DECLARE_MESSAGE_MAP()

 private:
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend INT_PTR AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  WNDPROC m_pfnSuper = nullptr;
  CWnd* m_pNextInMap = nullptr;
  // The message being handled (for Default).
  UINT m_curMessage = 0;
  WPARAM m_curWParam = 0;
  LPARAM m_curLParam = 0;
};

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class CStatic : public CWnd {};
class CButton : public CWnd {
 public:
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
};
class CEdit : public CWnd {};

// ---- dialogs and data exchange ----
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  // Set by a DDV check that failed; the exchange then stops.
  BOOL m_bFailed = FALSE;
};

// The control attached (subclassed) once; its text in or out.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
void DDX_Text(CDataExchange* pDX, int id, CString& value);
void DDX_Text(CDataExchange* pDX, int id, int& value);
// A saved text longer than count characters fails the exchange (a message box says so).
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int count);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  // Runs the dialog modally from the template of the current resource module.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  // Data exchange: FALSE when a check failed while saving.
  BOOL UpdateData(BOOL save = TRUE);
  UINT TemplateId() const { return m_nIDTemplate; }

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- the application ----
class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(const char* name = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  // The help command: the platform has no help viewer, so it does nothing.
  void OnHelp() {}
  const char* m_pszAppName;
  HINSTANCE m_hInstance = nullptr;
  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
// The module templates, strings and bitmaps come from.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

#define ID_HELP 0xE146
