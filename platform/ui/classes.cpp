// The system control classes and what the controls share: owner-draw and colour
// messages, their data, and the common-controls entry points.
#include "controls_internal.h"
#include "klwin/wingdi.h"

namespace kl::ui {
namespace {

// Builds the table of built-in window classes and holds the helpers the control procedures share:
// style and client area lookups, owner drawing, colours, font height and painting. The lookups
// take the window lock for just their own call, and the helpers that send messages to a parent
// hold no guard of their own while doing so. A paint runs through PaintControl, which calls an
// owner-draw callback or else gets a brush from CtlColor and draws the control's face.
LRESULT ScrollBarProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

}  // namespace

std::vector<std::shared_ptr<Class>> SystemClasses(ATOM* nextAtom) {
  struct Def {
    const char16_t* name;
    UINT style;
    WNDPROC proc;
  } defs[] = {
      {u"Button", CS_DBLCLKS | CS_PARENTDC, Guarded<ButtonProc>},
      {u"Edit", CS_DBLCLKS | CS_PARENTDC, Guarded<EditProc>},
      {u"Static", CS_PARENTDC, Guarded<StaticProc>},
      {u"ListBox", CS_DBLCLKS | CS_PARENTDC, Guarded<ListBoxProc>},
      {u"ComboBox", CS_DBLCLKS | CS_PARENTDC, Guarded<ComboBoxProc>},
      {u"ComboLBox", CS_DBLCLKS | CS_SAVEBITS, Guarded<ListBoxProc>},
      {u"ScrollBar", CS_DBLCLKS | CS_PARENTDC, ScrollBarProc},
      {UPDOWN_CLASSW, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, Guarded<UpDownProc>},
      {TRACKBAR_CLASSW, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, Guarded<TrackBarProc>},
      {u"tooltips_class32", CS_DBLCLKS | CS_SAVEBITS, Guarded<ToolTipProc>},
      {u"SysTabControl32", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_PARENTDC, Guarded<TabControlProc>},
  };
  std::vector<std::shared_ptr<Class>> out;
  // Atoms follow the table order: starting at 100, the eleven classes take 100 to 110 and the
  // caller's counter is left at 111. Reordering the table changes them.
  ATOM atom = *nextAtom;
  for (const Def& d : defs) {
    auto c = std::make_shared<Class>();
    c->name = d.name;
    c->atom = atom++;
    c->style = d.style;
    c->proc = d.proc;
    c->system = true;
    out.push_back(c);
  }
  *nextAtom = atom;
  return out;
}

DWORD StyleOf(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  // A window that is gone reads as having no style bits.
  return w ? w->style : 0;
}

// Tells whether the handle still names a window. Ask again after each message that runs foreign
// code, since the answer holds only for the moment of the call.
bool Alive(HWND h) {
  Guard g = Lock();
  return FindLocked(h) != nullptr;
}

RECT ClientOf(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w ? ClientRectLocked(*w) : RECT{0, 0, 0, 0};
}

void DrawItem(HWND owner, UINT ctlType, UINT ctlId, UINT itemId, UINT action, UINT state, HWND item, HWND drawIn,
              const RECT& rc, ULONG_PTR data) {
  if (!owner) return;
  HDC dc = AcquireDc(drawIn, false);
  // The structure lives on this stack frame and the DC is released after the send, so the owner
  // can use both only while it handles the message.
  DRAWITEMSTRUCT dis{ctlType, ctlId, itemId, action, state, item, dc, rc, data};
  Send(owner, WM_DRAWITEM, ctlId, reinterpret_cast<LPARAM>(&dis));
  if (dc) ReleaseDcHandle(dc);
}

HBRUSH CtlColor(HWND ctl, UINT msg, HDC dc) {
  LRESULT r = 0;
  if (HWND p = ParentOf(ctl)) r = Send(p, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(ctl));
  // With no parent, or a parent that answers 0, the default brush for the message is used.
  if (!r) r = DefaultCtlColor(msg, dc);
  return reinterpret_cast<HBRUSH>(r);
}

int FontHeight(HFONT f) {
  FontMetrics m;
  // Falls back to 16 when the font has no metrics, so layouts built on it never get a zero height
  // from a failure.
  return Metrics(f, &m) ? m.height : 16;
}

void PaintControl(HWND h, UINT colourMsg, const std::function<void(HDC)>& ownerDraw) {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint enclose both branches because they validate the window; otherwise
  // WM_PAINT would keep coming.
  HDC dc = BeginPaint(h, &ps);
  if (ownerDraw) ownerDraw(dc);
  else if (dc) DrawControlFace(h, dc, CtlColor(h, colourMsg, dc));
  EndPaint(h, &ps);
}

HANDLE LoadTemplateImage(HINSTANCE inst, WORD id, UINT type) {
  if (type == IMAGE_ICON) {
    // The module's icon, else one of the system's by that id.
    HICON i = inst ? LoadIconW(inst, MAKEINTRESOURCEW(id)) : nullptr;
    return i ? i : LoadIconW(nullptr, MAKEINTRESOURCEW(id));
  }
  return LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
}

}  // namespace kl::ui

// Nothing to register here: the common control classes are in the table of SystemClasses.
KLAPI void InitCommonControls(void) noexcept {}

KLAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* p) noexcept {
  // Checks the structure's size; the class flags in it are not looked at.
  return p && p->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
