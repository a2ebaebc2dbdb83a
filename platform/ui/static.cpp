// The static control: text, frames and rectangles, icons and bitmaps (SS_ICON,
// SS_BITMAP, STM_SETIMAGE) and owner-drawn statics. A static lets the pointer pass
// to the window below it unless it has SS_NOTIFY.
#include "controls_internal.h"
#include "klwin/wingdi.h"

namespace kl::ui {
namespace {

// Runs a static control from one StaticData record per window, attached at WM_NCCREATE and looked
// up again for each message. The image messages swap the handle held in `image`, while `loaded`
// keeps the one taken from the template until WM_NCDESTROY frees it. Painting goes through
// PaintControl, with a callback filled in only for the owner-drawn type.
struct StaticData : ControlData {
  HFONT font = nullptr;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
  WORD resId = 0;  // the template's resource id of an icon or bitmap
  HANDLE loaded = nullptr;  // the template's image, freed with the control
};

}  // namespace

LRESULT StaticProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    auto d = AttachData<StaticData>(h);
    auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    const UINT type = cs ? static_cast<UINT>(cs->style) & SS_TYPEMASK : 0;
    // For these two types the name may be an ordinal: a first word of 0xFFFF and the resource id
    // in the second. The words 0xFFFF, 101 give resId 101. The pointer tests come first because
    // lpszName may be null or an integer in disguise.
    if (cs && (type == SS_ICON || type == SS_BITMAP) && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) &&
        cs->lpszName[0] == 0xFFFF) {
      d->resId = cs->lpszName[1];
      d->imageType = type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP;
      // Both fields start with the same handle. A later STM_SETIMAGE replaces only `image`, so
      // `loaded` still names what this control has to free.
      d->image = d->loaded = LoadTemplateImage(cs->hInstance, d->resId, d->imageType);
    }
  }
  auto d = DataOf<StaticData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  const DWORD style = StyleOf(h);
  switch (m) {
    case WM_NCHITTEST:
      return (style & SS_NOTIFY) ? DefWindowProcW(h, m, wp, lp) : HTTRANSPARENT;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_NCDESTROY:
      if (d->loaded && d->imageType == IMAGE_ICON) DestroyIcon(reinterpret_cast<HICON>(d->loaded));
      else if (d->loaded) DeleteObject(d->loaded);
      d->loaded = nullptr;
      return DefWindowProcW(h, m, wp, lp);
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & SS_NOTIFY) NotifyParent(h, STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      if (style & SS_NOTIFY) NotifyParent(h, wp ? STN_ENABLE : STN_DISABLE);
      return 0;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case STM_SETICON:
    case STM_SETIMAGE: {
      HANDLE old = d->image;
      d->image = reinterpret_cast<HANDLE>(m == STM_SETICON ? wp : static_cast<WPARAM>(lp));
      // STM_SETICON carries the handle in wp and implies the type; STM_SETIMAGE carries the type
      // in wp and the handle in lp.
      d->imageType = m == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
      return d->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(d->image) : 0;
    case STM_GETIMAGE:
      return wp == d->imageType ? reinterpret_cast<LRESULT>(d->image) : 0;
    case WM_PAINT: {
      // Stays empty for other types. The lambda captures locals by reference, so it must not be
      // kept beyond this case.
      std::function<void(HDC)> drawn;
      if ((style & SS_TYPEMASK) == SS_OWNERDRAW)
        drawn = [&](HDC) {
          DrawItem(ParentOf(h), ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                   (style & WS_DISABLED) ? ODS_DISABLED : 0, h, h, ClientOf(h), 0);
        };
      PaintControl(h, WM_CTLCOLORSTATIC, drawn);
      return 0;
    }
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui
