// What the controls put on the screen: the gauge's surface (bars under a picture
// with a transparent colour), the level bars, the pictures of the resource module,
// the arrow button, and the width of a text in a control's font.
#include <cstring>

#include "controls.h"
#include "klwin/wingdi.h"
#include "objmem.h"
#include "statuswnd.h"

namespace monplug {

// ---- RemainGauge ----

RemainGauge::~RemainGauge() {
  // A bitmap still selected into a context cannot be deleted, so the context gets its first bitmap
  // back before it and work_ go.
  if (surface_.m_hDC && firstBitmap_) surface_.SelectObject(firstBitmap_);
  surface_.DeleteDC();
  work_.DeleteObject();
  mask_.DeleteObject();
  // This is the DeleteObject template of objmem.h, not the GDI call: it runs the element's
  // destructor and frees its block. picture_ is not deleted here.
  for (int i = 0; i < count_; ++i) DeleteObject(elements_[i]);
  count_ = 0;
}

// May be called again with another picture or size: the surface context is made once, the work
// bitmap and the mask are rebuilt. The picture set before is returned, not deleted, so its fate is
// the caller's.
HBITMAP RemainGauge::Init(HBITMAP picture, int width, int height, COLORREF transparentColour) {
  HBITMAP previous = picture_;
  width_ = width;
  height_ = height;
  picture_ = picture;
  transparent_ = transparentColour;
  initialised_ = TRUE;
  {
    CClientDC client(m_hWnd);
    if (!surface_.m_hDC && surface_.CreateCompatibleDC(&client))
      firstBitmap_ = GetCurrentObject(surface_, OBJ_BITMAP);
    if (surface_.m_hDC) {
      // The old work bitmap leaves the context before it goes.
      surface_.SelectObject(firstBitmap_);
      work_.DeleteObject();
      mask_.DeleteObject();
      work_.CreateCompatibleBitmap(&client, width, height);
      // Colour to monochrome: the picture's pixels of the source's background
      // colour become white, all others black.
      if (picture_ && mask_.CreateBitmap(width, height, 1, 1, nullptr)) {
        CDC source, mask;
        if (source.CreateCompatibleDC(&surface_) && mask.CreateCompatibleDC(&surface_)) {
          HGDIOBJ oldSource = source.SelectObject(picture_);
          HGDIOBJ oldMask = mask.SelectObject(&mask_);
          source.SetTextColor(0x000000);
          source.SetBkColor(transparent_);
          mask.BitBlt(0, 0, width, height, &source, 0, 0, SRCCOPY);
          // The bitmaps leave these temporary contexts again because a bitmap can be selected into
          // one context at a time, and Redraw selects both picture_ and mask_ into another.
          if (oldMask) mask.SelectObject(oldMask);
          if (oldSource) source.SelectObject(oldSource);
        }
      }
      if (work_.m_hObject) surface_.SelectObject(&work_);
    }
  }
  if (m_hWnd) {
    // The client area becomes exactly width x height.
    RECT window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // The difference between window and client is the border: a window 104 wide with a client area
    // of 100 needs cx = width + 4.
    const int cx = width + (window.right - window.left) - (client.right - client.left);
    const int cy = height + (window.bottom - window.top) - (client.bottom - client.top);
    SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Redraw(FALSE);
  return previous;
}

// Composes the whole picture in the surface without touching the screen; OnPaint copies it later.
// Does nothing before Init, and without a picture or mask the bare bars remain.
void RemainGauge::Redraw(BOOL invalidate) {
  if (!initialised_) return;
  if (surface_.m_hDC && work_.m_hObject) {
    // A monochrome source is set by the surface's colours: 1 white, 0 black.
    surface_.SetBkColor(0xFFFFFF);
    surface_.SetTextColor(0x000000);
    for (int i = 0; i < count_; ++i) {
      surface_.FillSolidRect(&elements_[i]->filledRect, elements_[i]->foreColour);
      surface_.FillSolidRect(&elements_[i]->emptyRect, elements_[i]->backColour);
    }
    // bars ^ picture, kept only where the mask is white, ^ picture again: the bars
    // where the picture is transparent, the picture everywhere else.
    CDC source;
    if (picture_ && mask_.m_hObject && source.CreateCompatibleDC(&surface_)) {
      HGDIOBJ old = source.SelectObject(picture_);
      // For a bar pixel 0x00FF00 under a picture pixel P, the first step gives bar ^ P. A white
      // mask keeps that and the last step gives the bar; a black mask makes it 0 and the last step
      // gives P.
      surface_.BitBlt(0, 0, width_, height_, &source, 0, 0, SRCINVERT);
      source.SelectObject(&mask_);
      surface_.BitBlt(0, 0, width_, height_, &source, 0, 0, SRCAND);
      source.SelectObject(picture_);
      surface_.BitBlt(0, 0, width_, height_, &source, 0, 0, SRCINVERT);
      if (old) source.SelectObject(old);
    }
  }
  if (invalidate && m_hWnd) Invalidate(TRUE);
}

void RemainGauge::OnPaint() {
  // CPaintDC is constructed even if there is no surface to copy: it validates the update region,
  // without which WM_PAINT would keep coming.
  CPaintDC dc(m_hWnd);
  if (surface_.m_hDC) dc.BitBlt(0, 0, width_, height_, &surface_, 0, 0, SRCCOPY);
}

// ---- BMP256Ctrl ----

void BMP256Ctrl::OnPaint() {
  CPaintDC dc(m_hWnd);
  HINSTANCE module = AfxGetResourceHandle();
  // Type 2 is RT_BITMAP. Such a resource holds no file header, so the locked block begins with the
  // BITMAPINFOHEADER and the layout's offsets count from there.
  HRSRC found = bitmap_ ? FindResourceW(module, MAKEINTRESOURCEW(bitmap_), MAKEINTRESOURCEW(2)) : nullptr;
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const BYTE* dib = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  DibLayout layout;
  if (!dib || !LayoutOfDib(dib, SizeofResource(module, found), dc.GetDeviceCaps(BITSPIXEL),
                           (dc.GetDeviceCaps(RASTERCAPS) & RC_PALETTE) != 0, &layout))
    return;

  CPalette palette;
  HPALETTE oldPalette = nullptr;
  if (layout.palette) {
    // LOGPALETTE already contains one entry, so 255 more make 256.
    BYTE* block = NewBytes(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    if (block) {
      auto* logical = reinterpret_cast<LOGPALETTE*>(block);
      logical->palVersion = 0x300;
      logical->palNumEntries = 256;
      const BYTE* table = dib + layout.colourTable;
      // The colour table stores blue, green, red, reserved, while a palette entry starts with red.
      // All 1024 bytes are read without a further check, so layout.palette must be set just for
      // tables that have them.
      for (int i = 0; i < 256; ++i)
        logical->palPalEntry[i] = {table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
      if (palette.CreatePalette(logical)) {
        // The palette is selected and realized before CreateDIBitmap, which converts the pixels
        // for this context. The old one goes back at the end, before palette is destroyed.
        oldPalette = dc.SelectPalette(palette, FALSE);
        dc.RealizePalette();
      }
      FreeBytes(block);
    }
  }
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
  CBitmap bitmap;
  bitmap.Attach(CreateDIBitmap(dc, header, CBM_INIT, dib + layout.bits, reinterpret_cast<const BITMAPINFO*>(dib),
                               DIB_RGB_COLORS));
  CDC memory;
  if (bitmap.m_hObject && memory.CreateCompatibleDC(&dc)) {
    HGDIOBJ old = memory.SelectObject(&bitmap);
    dc.BitBlt(0, 0, width_, height_, &memory, 0, 0, SRCCOPY);
    if (old) memory.SelectObject(old);
  }
  memory.DeleteDC();
  if (oldPalette) dc.SelectPalette(oldPalette, FALSE);
}

// ---- LevelBar ----

void LevelBar::OnPaint() {
  RECT client;
  GetClientRect(&client);
  // The two rectangles depend on the client area, so they are recomputed before painting whenever
  // its size differs from the last one seen.
  if (!EqualRect(&client, &clientRect)) {
    clientRect = client;
    Recompute();
  }
  CPaintDC dc(m_hWnd);
  if (empty) {
    dc.FillSolidRect(&clientRect, backColour);
  } else {
    dc.FillSolidRect(&emptyRect, backColour);
    dc.FillSolidRect(&filledRect, foreColour);
  }
}

// ---- ArrowButton ----

void ArrowButton::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item || !item->hDC) return;
  CDC dc;
  // The context belongs to the sender of the item. It is detached at the end so that the
  // destructor of dc does not delete it, and the old pen and brush are put back first because the
  // local ones are about to be destroyed.
  dc.Attach(item->hDC);
  const RECT r = item->rcItem;
  const BOOL pressed = (item->itemState & ODS_SELECTED) != 0;
  const BOOL focused = (item->itemState & ODS_FOCUS) != 0;
  CBrush face(GetSysColor(COLOR_BTNFACE)), light(GetSysColor(COLOR_BTNHIGHLIGHT)),
      dark(GetSysColor(COLOR_3DDKSHADOW)), shadow(GetSysColor(COLOR_BTNSHADOW)),
      caption(GetSysColor(COLOR_ACTIVECAPTION));
  CPen lightPen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)), darkPen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)),
      shadowPen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)), captionPen(PS_SOLID, 1, GetSysColor(COLOR_ACTIVECAPTION));
  const HGDIOBJ oldPen = dc.SelectObject(&darkPen);
  const HGDIOBJ oldBrush = dc.SelectObject(&face);

  // The fourth inset has the bounds of focusRect below, so an old focus rectangle is painted over
  // before a new one is drawn; DrawFocusRect works by XOR and needs a plain ground.
  for (int inset = 1; inset <= 4; ++inset) {
    const RECT in{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    dc.FrameRect(&in, &face);
  }
  // The order makes the raised edge: the light frame covers the shadow at the top and left, then
  // the dark lines cover the light at the outer right and bottom, leaving the shadow just inside
  // them. LineTo does not draw its end point.
  const RECT lessOne{r.left, r.top, r.right - 1, r.bottom - 1};
  dc.FrameRect(&lessOne, &shadow);
  dc.FrameRect(&r, &light);
  dc.MoveTo(r.right - 1, r.top);
  dc.LineTo(r.right - 1, r.bottom);
  dc.MoveTo(r.left, r.bottom - 1);
  dc.LineTo(r.right, r.bottom - 1);
  if (pressed) {
    const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    dc.FrameRect(&r, &dark);
    dc.FrameRect(&in, &shadow);
  } else if (focused) {
    const RECT a{r.left, r.top, r.right - 2, r.bottom - 2};
    const RECT b{r.left + 1, r.top + 1, r.right, r.bottom};
    dc.FrameRect(&a, &shadow);
    dc.FrameRect(&b, &light);
    dc.FrameRect(&r, &dark);
    dc.FrameRect(&lessOne, &dark);
  }

  const RECT focusRect{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
  if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    if (arrowWidth && arrowHeight) {
      const int ax = r.left + arrowOffset, ay = (r.bottom - arrowHeight - r.top) / 2;
      // One pixel wider and higher than the arrow, so that it also wipes an arrow drawn with the
      // pressed shift p.
      const RECT back{ax, ay, ax + arrowWidth + 1, ay + arrowHeight + 1};
      dc.FillRect(&back, &face);
      const int right = ax + arrowWidth - 1, bottom = ay + arrowHeight - 1, p = pressed ? 1 : 0;
      // With ax 4, arrowWidth 9 and p 0, right is 12 and the apex lies at x 8, under the top edge
      // from 6 to 11.
      const int apex = ax + (arrowWidth - 1) / 2 + p;
      dc.SelectObject(&captionPen);
      dc.SelectObject(&caption);
      // The lines up to EndPath are recorded, not drawn; StrokeAndFillPath then uses the caption
      // pen and brush selected above. The three lines after it add the dark, shadow and light
      // edges.
      dc.BeginPath();
      dc.MoveTo(ax + 2 + p, ay + 1 + p);
      dc.LineTo(right - 1 + p, ay + 1 + p);
      dc.LineTo(apex, bottom + p);
      dc.CloseFigure();
      dc.EndPath();
      dc.StrokeAndFillPath();
      dc.SelectObject(&darkPen);
      dc.MoveTo(right - 1 + p, ay + p);
      dc.LineTo(ax + p, ay + p);
      dc.SelectObject(&shadowPen);
      dc.LineTo(apex, bottom + p);
      dc.SelectObject(&lightPen);
      dc.LineTo(right + 1 + p, ay - 1 + p);
    }
    // this-> is needed here because the local brush caption hides the member.
    if (!this->caption.IsEmpty()) {
      const int shift = pressed ? 2 : 0;
      RECT text{r.left + arrowOffset + arrowWidth + shift, r.top + shift, r.right - arrowOffset + shift,
                r.bottom + shift};
      const int oldMode = dc.SetBkMode(TRANSPARENT);
      dc.DrawText(this->caption, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      dc.SetBkMode(oldMode);
    }
    if (focused) dc.DrawFocusRect(&focusRect);
  }
  // A focus change alone redraws the frame and this rectangle, not the arrow or the text.
  if ((item->itemAction & ODA_FOCUS) && focused) dc.DrawFocusRect(&focusRect);

  dc.SelectObject(oldBrush);
  dc.SelectObject(oldPen);
  dc.Detach();
}

// ---- text and pictures ----

int TextWidth(HWND control, const char* text) {
  if (!control || !text || !*text) return 0;
  // The length counts the terminating zero, so 1 is an empty text and 0 a failure; the measurement
  // below leaves the zero out.
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 1) return 0;
  auto* wide = reinterpret_cast<WCHAR*>(NewBytes(static_cast<DWORD>(length) * sizeof(WCHAR)));
  if (!wide) return 0;
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, length);
  int width = 0;
  CClientDC dc(control);
  if (dc.m_hDC) {
    // A fresh client context does not carry the control's font; without this selection the width
    // would be that of the default font.
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? dc.SelectObject(font) : nullptr;
    SIZE size{};
    if (GetTextExtentPoint32W(dc, wide, length - 1, &size)) width = size.cx;
    if (old) dc.SelectObject(old);
  }
  FreeBytes(wide);
  return width;
}

// The caller owns the bitmap returned and has to delete it.
HBITMAP LoadPicture(int id) { return LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id)); }

}  // namespace monplug
