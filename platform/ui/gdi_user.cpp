// USER's drawing on GDI: 3D edges, frame controls (check boxes, radio buttons,
// push buttons, caption and scroll arrows), DrawState's disabled text, bitmaps of
// resource modules and .bmp files (read through the checked DIB reader), icons of
// resource modules and the system's own icons (drawn here, so that every machine
// shows the same), and drawing icons through their masks.
#include <algorithm>
#include <cstring>

#include "gdi_draw.h"
#include "kl/bytes.h"
#include "klwin/controls.h"
#include "klwin/file.h"
#include "klwin/resource.h"

using namespace kl::ui;
using namespace kl::ui::gdi;
using kl::Fail;

namespace {

// Win32's resource type numbers for a bitmap, a single icon image and the directory of an icon
// group. IconFromGroup looks up the third to learn which resource of the second type to load.
const LPCWSTR kRtBitmap = MAKEINTRESOURCEW(2);
const LPCWSTR kRtIcon = MAKEINTRESOURCEW(3);
const LPCWSTR kRtGroupIcon = MAKEINTRESOURCEW(14);

// Takes a COLOR_ index, not an RGB value. The system brush it gets belongs to the system, so
// unlike the brush in FillColor it is not deleted.
void Fill(HDC hdc, LONG l, LONG t, LONG r, LONG b, int color) {
  RECT rc{l, t, r, b};
  FillRect(hdc, &rc, GetSysColorBrush(color));
}

void FillColor(HDC hdc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(hdc, &r, b);
  DeleteObject(b);
}

// One ring of an edge: top and left in one colour, bottom and right in another.
void Ring(HDC hdc, const RECT& r, UINT sides, int tl, int br) {
  // Bottom and right are painted last and so win the shared corners. On a rectangle 0,0,10,10 the
  // pixel (9,0) first gets tl from the top line, then br from the right one, and the same happens
  // at (0,9).
  if (sides & BF_TOP) Fill(hdc, r.left, r.top, r.right, r.top + 1, tl);
  if (sides & BF_LEFT) Fill(hdc, r.left, r.top, r.left + 1, r.bottom, tl);
  if (sides & BF_BOTTOM) Fill(hdc, r.left, r.bottom - 1, r.right, r.bottom, br);
  if (sides & BF_RIGHT) Fill(hdc, r.right - 1, r.top, r.right, r.bottom, br);
}

// Moves in just the sides that Ring drew, so that a second ring or the middle fill lies against
// the first ring but still reaches the edge where no line was asked for.
void Shrink(RECT* r, UINT sides) {
  if (sides & BF_LEFT) ++r->left;
  if (sides & BF_TOP) ++r->top;
  if (sides & BF_RIGHT) --r->right;
  if (sides & BF_BOTTOM) --r->bottom;
}

// A packed DIB (or the pixels at bits, for a file) as a bitmap: a DIB section or a
// bitmap of the screen's format. NULL with ERROR_INVALID_DATA for a damaged one.
HBITMAP FromPacked(const BYTE* p, uint64_t size, const BYTE* bits, uint64_t bitsRoom, bool section) {
  Dib d;
  {
    // The lock covers only the reading of the header; it is released before the GDI calls below.
    Guard g = Lock();
    if (!ReadDibInfo(p, size, DIB_RGB_COLORS, nullptr, &d)) return Fail<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  }
  // Without bits the DIB is packed and its pixels follow the header and colour table directly.
  // With bits, as for a file, the pixels lie where the file header says, and bitsRoom is what
  // remains from there to the end.
  if (!bits) {
    if (!KLRangeInside(d.headerBytes, d.imageBytes, size)) return Fail<HBITMAP>(ERROR_INVALID_DATA, nullptr);
    bits = p + d.headerBytes;
  } else if (d.imageBytes > bitsRoom) {
    return Fail<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  }
  // The header as read, widened, with its colour table or masks after it.
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * 4 + 12, 0);
  BITMAPINFOHEADER h = d.bih;
  // The count is set to the entries really written below, so that GDI reads a table of the same
  // length whatever the source header said.
  h.biClrUsed = d.fmt.kind == Format::Indexed ? static_cast<DWORD>(d.fmt.table.size()) : 0;
  std::memcpy(info.data(), &h, sizeof h);
  BYTE* after = info.data() + sizeof h;
  if (d.fmt.kind == Format::Indexed) {
    for (size_t i = 0; i < d.fmt.table.size(); ++i) {
      const COLORREF c = d.fmt.table[i];
      // A COLORREF keeps red in its low byte while a DIB table entry is blue, green, red,
      // reserved. The bytes are therefore set one by one, and the fourth stays zero from the
      // vector's initialisation.
      after[4 * i] = GetBValue(c), after[4 * i + 1] = GetGValue(c), after[4 * i + 2] = GetRValue(c);
    }
  } else if (h.biCompression == BI_BITFIELDS) {
    // With BI_BITFIELDS the three 32-bit masks for red, green and blue stand directly after the
    // 40-byte header, where a colour table would otherwise start.
    std::memcpy(after, d.fmt.masks, 12);
  }
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info.data());
  if (section) {
    void* px = nullptr;
    HBITMAP hb = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &px, nullptr, 0);
    // The section has its own pixel memory, so the rows are copied into it as they lie. That
    // imageBytes can be read from bits was checked above.
    if (hb) std::memcpy(px, bits, static_cast<size_t>(d.imageBytes));
    return hb;
  }
  // CBM_INIT makes GDI convert the pixels into the new bitmap, so p and bits are not needed after
  // the call.
  return CreateDIBitmap(nullptr, &h, CBM_INIT, bits, bmi, DIB_RGB_COLORS);
}

// A .bmp file's bytes as a bitmap: the file header's type and pixel offset checked.
HBITMAP FromFile(const BYTE* p, uint64_t size, bool section) {
  // Asks for the 14-byte file header and at least the info header's own 4-byte size field. 0x4D42
  // is the letters "BM" read as a little-endian word. The length is tested first, so an empty file
  // is refused before p is read.
  if (size < sizeof(BITMAPFILEHEADER) + 4 || KLReadU16(p) != 0x4D42) return Fail<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  const DWORD off = KLReadU32(p + 10);
  const uint64_t infoSize = size - sizeof(BITMAPFILEHEADER);
  // An offset no greater than size keeps size - off from wrapping below. For a file of 1078 bytes
  // with off 54, FromPacked gets 1064 bytes for the header part and 1024 for the pixels.
  if (off < sizeof(BITMAPFILEHEADER) || off > size) return Fail<HBITMAP>(ERROR_INVALID_DATA, nullptr);
  return FromPacked(p + sizeof(BITMAPFILEHEADER), infoSize, p + off, size - off, section);
}

bool ReadWholeFile(LPCWSTR path, std::vector<BYTE>* out) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(f, nullptr);
  // Files over 256 MB (0x10000000 bytes) are refused before memory is set aside for them.
  bool ok = size != INVALID_FILE_SIZE && size <= 0x10000000;
  if (ok) {
    out->resize(size);
    DWORD got = 0;
    // A short read counts as failure. An empty file succeeds with an empty vector, and FromFile
    // then turns it down as too short.
    ok = size == 0 || (ReadFile(f, out->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  return ok;
}

// Returns a pointer into the module's resource data. Callers just read from it and free nothing. p
// and size are written only once the resource is found, so they must not be used before the result
// is checked.
bool Resource(HINSTANCE inst, LPCWSTR name, LPCWSTR type, const BYTE** p, DWORD* size) {
  HRSRC r = FindResourceW(inst, name, type);
  if (!r) return false;
  HGLOBAL g = LoadResource(inst, r);
  *p = g ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
  *size = SizeofResource(inst, r);
  return *p != nullptr;
}

// Takes the lock itself; CreateIconIndirect lets its own guard end before it calls this.
HICON AddIcon(std::shared_ptr<Icon> ic) {
  Guard g = Lock();
  return reinterpret_cast<HICON>(AddLocked(std::move(ic)));
}

// The shared pointer keeps the bitmap object alive after the lock is released, even if its handle
// is deleted meanwhile. Callers take a null result to mean the handle is no bitmap.
std::shared_ptr<Bitmap> BitmapOf(HBITMAP h) {
  Guard g = Lock();
  return ObjectAsLocked<Bitmap>(h, OBJ_BITMAP);
}

// An icon image of a resource (a DIB of twice the height: the colour rows, then the
// 1-bit mask) as an icon.
HICON IconFromImage(const BYTE* p, DWORD size) {
  Dib d;
  {
    Guard g = Lock();
    // A height below 2 would leave no rows once halved. Top-down images are refused because the
    // code below reads both halves as bottom-up rows.
    if (!ReadDibInfo(p, size, DIB_RGB_COLORS, nullptr, &d) || d.cy < 2 || d.topDown)
      return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
  }
  const LONG cy = d.cy / 2;
  const uint64_t colorBytes = d.stride * static_cast<uint64_t>(cy);
  // Mask rows hold one bit per pixel and are padded to 32 bits: a width of 32 gives 4 bytes, a
  // width of 48 gives (48 + 31) / 32 * 4 = 8.
  const uint64_t maskStride = (static_cast<uint64_t>(d.cx) + 31) / 32 * 4;
  // The mask follows the colour rows directly, so one range test covers both. At 32 x 32 with 32
  // bits per pixel that is 128 * 32 = 4096 colour bytes and 4 * 32 = 128 mask bytes after the
  // header.
  if (!KLRangeInside(d.headerBytes, colorBytes + maskStride * static_cast<uint64_t>(cy), size))
    return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * 4 + 12, 0);
  BITMAPINFOHEADER h = d.bih;
  // The header's height counts colour and mask rows together; GDI must see the colour rows alone.
  // The stored image size may count both as well, so it is cleared.
  h.biHeight = cy;
  h.biSizeImage = 0;
  h.biClrUsed = d.fmt.kind == Format::Indexed ? static_cast<DWORD>(d.fmt.table.size()) : 0;
  std::memcpy(info.data(), &h, sizeof h);
  // Builds the same blue, green, red table as FromPacked; for images without a table the loop does
  // not run.
  for (size_t i = 0; d.fmt.kind == Format::Indexed && i < d.fmt.table.size(); ++i) {
    info[sizeof h + 4 * i] = GetBValue(d.fmt.table[i]);
    info[sizeof h + 4 * i + 1] = GetGValue(d.fmt.table[i]);
    info[sizeof h + 4 * i + 2] = GetRValue(d.fmt.table[i]);
  }
  if (h.biCompression == BI_BITFIELDS) std::memcpy(info.data() + sizeof h, d.fmt.masks, 12);
  HBITMAP color = CreateDIBitmap(nullptr, &h, CBM_INIT, p + d.headerBytes, reinterpret_cast<BITMAPINFO*>(info.data()),
                                 DIB_RGB_COLORS);
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } mi{};
  mi.h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), d.cx, cy, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
  // Entry 0 stays black from the zero initialisation and entry 1 is white, so set mask bits stay
  // set in the one-bit bitmap. A set bit means that the screen shows through.
  mi.c[1] = RGBQUAD{255, 255, 255, 0};
  HBITMAP mask = CreateBitmap(d.cx, cy, 1, 1, nullptr);
  if (mask) SetDIBits(nullptr, mask, 0, static_cast<UINT>(cy), p + d.headerBytes + colorBytes,
                      reinterpret_cast<BITMAPINFO*>(&mi), DIB_RGB_COLORS);
  // Either bitmap may have failed, so whichever one exists is released before the error is
  // returned.
  if (!color || !mask) {
    if (color) DeleteObject(color);
    if (mask) DeleteObject(mask);
    return Fail<HICON>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  // An icon's hot spot is its middle, as the resource image carries none.
  ICONINFO ii{TRUE, static_cast<DWORD>(d.cx / 2), static_cast<DWORD>(cy / 2), mask, color};
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect copies both bitmaps, so these are deleted whether or not it succeeded.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// The group's image nearest the size wanted (32 x 32 when 0).
HICON IconFromGroup(HINSTANCE inst, LPCWSTR name, int cx, int cy) {
  const BYTE* p;
  DWORD size;
  if (!Resource(inst, name, kRtGroupIcon, &p, &size)) return Fail<HICON>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  if (size < 6) return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
  // The directory is a 6-byte header with the image count at offset 4, then 14 bytes per image:
  // width at 0, height at 1 and the id of the image's resource at 12.
  const WORD count = KLReadU16(p + 4);
  // Checks that the whole table is inside the resource before an entry is read. An empty group is
  // refused too, which guarantees that the loop below sets best.
  if (!KLRangeInside(6, static_cast<uint64_t>(count) * 14, size) || count == 0)
    return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
  const int wantX = cx ? cx : 32, wantY = cy ? cy : 32;
  int best = -1, bestD = 0;
  for (int i = 0; i < count; ++i) {
    const BYTE* e = p + 6 + 14 * i;
    // The size is stored in one byte, which cannot hold 256, so the format writes 0 for it.
    const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const int dist = std::abs(w - wantX) + std::abs(h - wantY);
    // The distance is the sum of both differences, and a tie keeps the earlier entry. Wanting 32 x
    // 32 from images of 16, 24 and 48 gives 32, 16 and 32, so 24 is taken. Colour depth plays no
    // part.
    if (best < 0 || dist < bestD) best = i, bestD = dist;
  }
  const WORD id = KLReadU16(p + 6 + 14 * best + 12);
  const BYTE* img;
  DWORD imgSize;
  if (!Resource(inst, MAKEINTRESOURCEW(id), kRtIcon, &img, &imgSize)) return Fail<HICON>(ERROR_INVALID_DATA, nullptr);
  return IconFromImage(img, imgSize);
}

// The system's icons, 32 x 32: drawn once with GDI (a stop sign, a question, an
// exclamation, an information mark, an application window).
HICON SystemIcon(WORD id) {
  // One cached handle per icon, filled on first use and indexed by id - 32512. If creation fails
  // the slot stays null and the next call tries again.
  static HICON made[5];
  static std::mutex m;
  if (id < 32512 || id > 32516) return Fail<HICON>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // Held through the whole drawing, so that two threads asking for the same icon at once cannot
  // both make it.
  std::lock_guard<std::mutex> l(m);
  HICON& slot = made[id - 32512];
  if (slot) return slot;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP color = CreateBitmap(32, 32, 1, 32, nullptr), mask = CreateBitmap(32, 32, 1, 1, nullptr);
  // The DC's own bitmap is kept in old and put back at the end, because a bitmap should not be
  // deleted while it is selected.
  HGDIOBJ old = SelectObject(dc, mask);
  // The mask: white (the screen kept) outside the shape, black inside.
  RECT all{0, 0, 32, 32};
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  // Draws the outline for both bitmaps from the same coordinates, so that mask and colours agree
  // to the pixel. For the mask no brush is made and the black one selected above fills the shape;
  // in the colour pass the black pen still draws the border.
  auto shape = [&](bool forMask, COLORREF fill) {
    HBRUSH b = forMask ? nullptr : CreateSolidBrush(fill);
    if (b) SelectObject(dc, b);
    if (id == 32515) {
      POINT tri[3] = {{16, 1}, {31, 30}, {1, 30}};
      Polygon(dc, tri, 3);
    } else if (id == 32512) {
      Rectangle(dc, 2, 4, 30, 28);
    } else {
      Ellipse(dc, 1, 1, 31, 31);
    }
    if (b) {
      // The fill brush must be out of the DC before it is deleted.
      SelectObject(dc, GetStockObject(BLACK_BRUSH));
      DeleteObject(b);
    }
  };
  shape(true, 0);
  SelectObject(dc, color);
  // Outside the shape the colour bitmap has to be black: DrawIconEx XORs it onto the screen, and
  // any other value there would change the background.
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  const COLORREF fills[5] = {RGB(255, 255, 255), RGB(192, 0, 0), RGB(0, 0, 192), RGB(255, 255, 0), RGB(0, 0, 192)};
  const char16_t* marks[5] = {u"", u"X", u"?", u"!", u"i"};
  shape(false, fills[id - 32512]);
  // A title band just inside the window's frame: the rectangle's border lies on columns 2 and 29
  // and row 4, so the band takes columns 3 to 28 from row 5.
  if (id == 32512) Fill(dc, 3, 5, 29, 10, COLOR_ACTIVECAPTION);
  HFONT f = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ oldFont = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  // The yellow triangle gets a black mark, the darker discs a white one.
  SetTextColor(dc, id == 32515 ? RGB(0, 0, 0) : RGB(255, 255, 255));
  // The triangle is wider towards its base, so its mark sits lower: centred on row (5 + 31) / 2 =
  // 18 instead of 16.
  RECT box{0, id == 32515 ? 5 : 1, 32, 31};
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(marks[id - 32512]), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
  DeleteObject(f);
  // Takes the colour bitmap out of the DC, so that it can be copied into the icon and then
  // deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  ICONINFO ii{TRUE, 16, 16, mask, color};
  slot = CreateIconIndirect(&ii);
  DeleteObject(color);
  DeleteObject(mask);
  // The system's icons live as long as the process (DestroyIcon leaves them).
  Guard g = Lock();
  // The handle stays in made for later callers. Without the stock mark, one caller's DestroyIcon
  // would leave a dead handle there for the next.
  if (auto o = ObjectLocked(slot)) o->stock = true;
  return slot;
}

}  // namespace

namespace kl::ui::gdi {

// Makes the cached icons reachable from outside the unnamed namespace; ids outside 32512 to 32516
// fail as in SystemIcon.
HICON SystemIconHandle(WORD id) { return SystemIcon(id); }

}  // namespace kl::ui::gdi

// ---------------------------------------------------------------------------
// Edges and frame controls

KLAPI BOOL DrawEdge(HDC hdc, LPRECT rc, UINT edge, UINT flags) noexcept try {
  if (!rc) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // All work is done on a copy; the caller's rectangle changes only with BF_ADJUST.
  RECT r = *rc;
  const UINT sides = flags & BF_RECT;
  if (flags & (BF_FLAT | BF_MONO)) {
    // One ring of a single colour.
    const int c = (flags & BF_MONO) ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW;
    // BDR_OUTER and BDR_INNER cover both the raised and the sunken bit, so here the two styles
    // look the same. BF_MONO decides the colours when BF_FLAT is set as well.
    if (edge & BDR_OUTER) Ring(hdc, r, sides, c, c), Shrink(&r, sides);
    if (edge & BDR_INNER) {
      const int in = (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE;
      Ring(hdc, r, sides, in, in), Shrink(&r, sides);
    }
  } else {
    // The outer ring, then the inner: raised lit from the top left, sunken the reverse.
    if (edge & BDR_RAISEDOUTER) Ring(hdc, r, sides, (flags & BF_SOFT) ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    else if (edge & BDR_SUNKENOUTER) Ring(hdc, r, sides, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    if (edge & BDR_OUTER) Shrink(&r, sides);
    if (edge & BDR_RAISEDINNER) Ring(hdc, r, sides, (flags & BF_SOFT) ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    else if (edge & BDR_SUNKENINNER) Ring(hdc, r, sides, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    // After two rings on all sides 0,0,20,20 has become 2,2,18,18, which is the area BF_MIDDLE
    // fills and BF_ADJUST hands back.
    if (edge & BDR_INNER) Shrink(&r, sides);
  }
  if (flags & BF_MIDDLE) FillRect(hdc, &r, GetSysColorBrush((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rc = r;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL DrawFrameControl(HDC hdc, LPRECT rc, UINT type, UINT state) noexcept try {
  if (!rc) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const RECT r = *rc;
  const bool inactive = state & DFCS_INACTIVE;
  const COLORREF mark = GetSysColor(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  // Polyline leaves out the last point, so callers give an end point one step beyond the last
  // pixel they want. The pen is deselected before it is deleted.
  auto lines = [&](std::initializer_list<POINT> pts, COLORREF c, int width) {
    HPEN pen = CreatePen(PS_SOLID, width, c);
    HGDIOBJ old = SelectObject(hdc, pen);
    std::vector<POINT> v(pts);
    Polyline(hdc, v.data(), static_cast<int>(v.size()));
    SelectObject(hdc, old);
    DeleteObject(pen);
  };
  // Pen and brush share the mark's colour, so the outline adds to the filled shape instead of
  // framing it.
  auto triangle = [&](POINT a, POINT b, POINT c) {
    HBRUSH br = CreateSolidBrush(mark);
    HPEN pen = CreatePen(PS_SOLID, 0, mark);
    HGDIOBJ ob = SelectObject(hdc, br), op = SelectObject(hdc, pen);
    POINT t[3] = {a, b, c};
    Polygon(hdc, t, 3);
    SelectObject(hdc, ob), SelectObject(hdc, op);
    DeleteObject(br), DeleteObject(pen);
  };
  const LONG cy = (r.top + r.bottom) / 2;
  switch (type) {
    case DFC_BUTTON: {
      // The low five bits hold the button's kind; the flags for pushed, checked and inactive lie
      // above them. What is neither a push button nor a radio button is drawn as a check box.
      const UINT kind = state & 0x1F;
      if (kind == DFCS_BUTTONPUSH) {
        RECT e = r;
        DrawEdge(hdc, &e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
        return TRUE;
      }
      // A 13-pixel box (or circle) at the rectangle's left, its middle on the line.
      const LONG s = std::min<LONG>(13, std::min(r.right - r.left, r.bottom - r.top));
      RECT b{r.left, cy - s / 2, r.left + s, cy - s / 2 + s};
      const COLORREF inside = GetSysColor((inactive || (state & DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW);
      if (kind & DFCS_BUTTONRADIO) {
        auto disc = [&](RECT d, COLORREF fill, COLORREF edgeC) {
          HBRUSH br = CreateSolidBrush(fill);
          HPEN pen = CreatePen(PS_SOLID, 0, edgeC);
          HGDIOBJ ob = SelectObject(hdc, br), op = SelectObject(hdc, pen);
          Ellipse(hdc, d.left, d.top, d.right, d.bottom);
          SelectObject(hdc, ob), SelectObject(hdc, op);
          DeleteObject(br), DeleteObject(pen);
        };
        disc(b, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
        // The second disc is one pixel smaller all round, which leaves the first one's border
        // visible as the outer ring.
        disc(RECT{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1}, inside, GetSysColor(COLOR_3DDKSHADOW));
        if (state & DFCS_CHECKED) {
          // The dot is 5 pixels across. With s = 13 the middle is offset 6 and the dot covers
          // offsets 4 to 8, leaving 4 pixels on each side.
          const LONG mx = b.left + s / 2, my = b.top + s / 2;
          disc(RECT{mx - 2, my - 2, mx + 3, my + 3}, mark, mark);
        }
        return TRUE;
      }
      RECT e = b;
      // BF_ADJUST shrinks e past both rings, so a 13-pixel box leaves a 9-pixel inside for the
      // fill and the tick.
      DrawEdge(hdc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      FillColor(hdc, e, inside);
      if (state & DFCS_CHECKED) {
        // A tick of three-pixel strokes.
        const LONG x0 = e.left + 1, y0 = e.top + (e.bottom - e.top) / 2 - 1;
        for (int i = 0; i < 3; ++i)
          lines({POINT{x0, y0 + i}, POINT{x0 + 2, y0 + 2 + i}, POINT{x0 + 7, y0 - 3 + i}}, mark, 1);
      }
      return TRUE;
    }
    case DFC_CAPTION:
    case DFC_SCROLL: {
      RECT e = r;
      DrawEdge(hdc, &e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
      // Half the mark's size: a quarter of the face's shorter side, but at least 2. A 16 x 16
      // button has a face of 12 pixels, so k is 3.
      const LONG k = std::max<LONG>(2, std::min(e.right - e.left, e.bottom - e.top) / 4);
      // A pressed button's mark moves one pixel right and down, along with the sunken edge.
      const LONG ox = (state & DFCS_PUSHED) ? 1 : 0;
      const LONG mx = (e.left + e.right) / 2 + ox, my = (e.top + e.bottom) / 2 + ox;
      if (type == DFC_CAPTION) {
        if ((state & 0xFF) == DFCS_CAPTIONHELP) {
          SetBkMode(hdc, TRANSPARENT);
          SetTextColor(hdc, mark);
          DrawTextW(hdc, u"?", 1, &e, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        } else {
          // Each stroke ends one step past the mark's corner because Polyline does not draw its
          // last point.
          lines({POINT{mx - k, my - k}, POINT{mx + k + 1, my + k + 1}}, mark, 2);
          lines({POINT{mx + k, my - k}, POINT{mx - k - 1, my + k + 1}}, mark, 2);
        }
        return TRUE;
      }
      // The masked value drops the pushed and inactive flags. Each arrow has its tip on one side
      // and a base 2k wide on the other: down with k = 3 around (8,8) has its tip at (8,10) and
      // its base on row 7 from 5 to 11. Kinds not listed get the down arrow.
      switch (state & 0xFF) {
        case DFCS_SCROLLUP: triangle({mx, my - k / 2 - 1}, {mx - k, my + k / 2}, {mx + k, my + k / 2}); break;
        case DFCS_SCROLLLEFT: triangle({mx - k / 2 - 1, my}, {mx + k / 2, my - k}, {mx + k / 2, my + k}); break;
        case DFCS_SCROLLRIGHT: triangle({mx + k / 2 + 1, my}, {mx - k / 2, my - k}, {mx - k / 2, my + k}); break;
        default: triangle({mx, my + k / 2 + 1}, {mx - k, my - k / 2}, {mx + k, my - k / 2}); break;
      }
      return TRUE;
    }
    default: return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  }
} KL_CATCH(FALSE)

KLAPI BOOL DrawStateW(HDC hdc, HBRUSH, DRAWSTATEPROC proc, LPARAM data, WPARAM wdata, int x, int y, int cx, int cy,
                      UINT flags) noexcept try {
  const UINT type = flags & 0x000F;
  if (proc) return proc(hdc, data, wdata, cx, cy);
  if (type == DST_TEXT || type == DST_PREFIXTEXT) {
    LPCWSTR s = reinterpret_cast<LPCWSTR>(data);
    // A length of zero means the text ends with a null character, which DrawTextW is told by -1.
    const int n = wdata ? static_cast<int>(wdata) : -1;
    // A zero extent becomes 10000 units. With DT_NOCLIP and left-aligned text the rectangle mainly
    // gives the starting point.
    RECT r{x, y, x + (cx ? cx : 10000), y + (cy ? cy : 10000)};
    const UINT fmt = DT_SINGLELINE | DT_NOCLIP | (type == DST_TEXT ? DT_NOPREFIX : 0);
    const int oldMode = SetBkMode(hdc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(hdc);
    if (flags & DSS_DISABLED) {
      // Embossed: a highlight one pixel down and right, the grey text over it.
      SetTextColor(hdc, GetSysColor(COLOR_BTNHIGHLIGHT));
      RECT lit{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
      DrawTextW(hdc, s, n, &lit, fmt);
      // This colour stays selected for the DrawTextW below, which both the disabled and the normal
      // text go through; the caller's colour is restored after it.
      SetTextColor(hdc, GetSysColor(COLOR_BTNSHADOW));
    }
    DrawTextW(hdc, s, n, &r, fmt);
    SetTextColor(hdc, oldColor);
    SetBkMode(hdc, oldMode);
    return TRUE;
  }
  if (type == DST_BITMAP) {
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(data));
    // old is null when data could not be selected as a bitmap; then nothing is copied and the
    // result is FALSE.
    BOOL ok = old && BitBlt(hdc, x, y, cx, cy, mem, 0, 0, SRCCOPY);
    if (old) SelectObject(mem, old);
    DeleteDC(mem);
    return ok;
  }
  return Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Bitmaps and icons of modules and files

KLAPI HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name) noexcept try {
  const BYTE* p;
  DWORD size;
  if (!Resource(inst, name, kRtBitmap, &p, &size)) return Fail<HBITMAP>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  return FromPacked(p, size, nullptr, 0, false);
} KL_CATCH(nullptr)

KLAPI HBITMAP LoadBitmapA(HINSTANCE inst, LPCSTR name) noexcept try {
  // A numeric resource name is a small integer in the pointer and must be passed on before strlen
  // would read it as an address.
  if (IS_INTRESOURCE(name)) return LoadBitmapW(inst, reinterpret_cast<LPCWSTR>(name));
  std::vector<WCHAR> w(std::strlen(name) + 1, 0);
  // Each byte becomes one character. The cast to BYTE prevents sign extension: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; name[i]; ++i) w[i] = static_cast<BYTE>(name[i]);
  return LoadBitmapW(inst, w.data());
} KL_CATCH(nullptr)

KLAPI HICON LoadIconW(HINSTANCE inst, LPCWSTR name) noexcept try {
  // Without a module only the system's icons can be meant, and those are known by number alone.
  if (!inst) return IS_INTRESOURCE(name) ? SystemIcon(static_cast<WORD>(reinterpret_cast<uintptr_t>(name)))
                                         : Fail<HICON>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // Zero sizes make IconFromGroup look for the image nearest 32 x 32.
  return IconFromGroup(inst, name, 0, 0);
} KL_CATCH(nullptr)

KLAPI HICON LoadIconA(HINSTANCE inst, LPCSTR name) noexcept try {
  if (IS_INTRESOURCE(name)) return LoadIconW(inst, reinterpret_cast<LPCWSTR>(name));
  std::vector<WCHAR> w(std::strlen(name) + 1, 0);
  for (size_t i = 0; name[i]; ++i) w[i] = static_cast<BYTE>(name[i]);
  return LoadIconW(inst, w.data());
} KL_CATCH(nullptr)

KLAPI HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT load) noexcept try {
  if (type == IMAGE_ICON) {
    // System icons come in their one size; cx and cy are not used for them.
    if (!inst && !(load & LR_LOADFROMFILE)) return LoadIconW(nullptr, name);
    if (load & LR_LOADFROMFILE) return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    // Picks the nearest image of the group and does not stretch it. LR_DEFAULTSIZE drops the sizes
    // given, which leads to 32 x 32.
    return IconFromGroup(inst, name, (load & LR_DEFAULTSIZE) ? 0 : cx, (load & LR_DEFAULTSIZE) ? 0 : cy);
  }
  if (type != IMAGE_BITMAP) return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
  const bool section = load & LR_CREATEDIBSECTION;
  HBITMAP hb;
  if (load & LR_LOADFROMFILE) {
    std::vector<BYTE> file;
    if (!ReadWholeFile(name, &file)) return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
    hb = FromFile(file.data(), file.size(), section);
  } else {
    const BYTE* p;
    DWORD size;
    if (!Resource(inst, name, kRtBitmap, &p, &size)) return Fail<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    hb = FromPacked(p, size, nullptr, 0, section);
  }
  if (!hb || (!cx && !cy)) return hb;
  // Stretched to the size asked for.
  BITMAP bm;
  GetObjectW(hb, sizeof bm, &bm);
  // A size of zero keeps the bitmap's own extent in that direction: a 16 x 16 bitmap with cx 32
  // and cy 0 becomes 32 x 16.
  const int w = cx ? cx : bm.bmWidth, h = cy ? cy : bm.bmHeight;
  if (w == bm.bmWidth && h == bm.bmHeight) return hb;
  HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
  HBITMAP out = CreateBitmap(w, h, 1, 32, nullptr);
  HGDIOBJ os = SelectObject(src, hb), od = SelectObject(dst, out);
  StretchBlt(dst, 0, 0, w, h, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
  // Both bitmaps leave their DCs first, since hb is about to be deleted and out goes to the
  // caller.
  SelectObject(src, os), SelectObject(dst, od);
  DeleteDC(src), DeleteDC(dst);
  DeleteObject(hb);
  return out;
} KL_CATCH(nullptr)

KLAPI HANDLE LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT load) noexcept try {
  if (IS_INTRESOURCE(name)) return LoadImageW(inst, reinterpret_cast<LPCWSTR>(name), type, cx, cy, load);
  std::vector<WCHAR> w(std::strlen(name) + 1, 0);
  // The name may be a file path, so it is converted by the ANSI code page rather than byte by
  // byte. The conversion yields at most one wide character per byte, so strlen + 1 is enough room.
  MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), static_cast<int>(w.size()));
  return LoadImageW(inst, w.data(), type, cx, cy, load);
} KL_CATCH(nullptr)

KLAPI HICON CreateIconIndirect(const ICONINFO* ii) noexcept try {
  // The mask is required, the colour bitmap is not: without it the icon is black and white.
  if (!ii || !ii->hbmMask) return Fail<HICON>(ERROR_INVALID_PARAMETER, nullptr);
  auto mask = BitmapOf(ii->hbmMask);
  auto color = ii->hbmColor ? BitmapOf(ii->hbmColor) : nullptr;
  if (!mask || (ii->hbmColor && !color)) return Fail<HICON>(ERROR_INVALID_HANDLE, nullptr);
  // The icon keeps copies: the caller deletes its bitmaps.
  auto copy = [](const std::shared_ptr<Bitmap>& b) {
    auto c = NewBitmap(b->Width(), b->Height(), b->fmt);
    if (c) {
      RECTL r{0, 0, b->Width(), b->Height()};
      POINTL at{0, 0};
      EngCopyBits(c->so, b->so, nullptr, nullptr, &r, &at);
    }
    return c;
  };
  auto ic = std::make_shared<Icon>();
  {
    Guard g = Lock();
    ic->mask = copy(mask);
    ic->color = color ? copy(color) : nullptr;
  }
  if (!ic->mask || (color && !ic->color)) return Fail<HICON>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  ic->cx = mask->Width();
  // Without colours the mask carries the AND rows above the XOR rows, so a mask of 32 x 64 is an
  // icon 32 high. DrawIconEx relies on this to find the lower half.
  ic->cy = color ? mask->Height() : mask->Height() / 2;
  ic->hot = POINT{static_cast<LONG>(ii->xHotspot), static_cast<LONG>(ii->yHotspot)};
  ic->isIcon = ii->fIcon != FALSE;
  return AddIcon(ic);
} KL_CATCH(nullptr)

KLAPI BOOL GetIconInfo(HICON h, PICONINFO ii) noexcept try {
  std::shared_ptr<Icon> ic;
  {
    Guard g = Lock();
    ic = ObjectAsLocked<Icon>(h, kObjIcon);
  }
  if (!ic || !ii) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // New bitmaps the caller deletes.
  auto dup = [](const std::shared_ptr<Bitmap>& b) -> HBITMAP {
    if (!b) return nullptr;
    Guard g = Lock();
    auto c = NewBitmap(b->Width(), b->Height(), b->fmt);
    if (!c) return nullptr;
    RECTL r{0, 0, b->Width(), b->Height()};
    POINTL at{0, 0};
    EngCopyBits(c->so, b->so, nullptr, nullptr, &r, &at);
    return reinterpret_cast<HBITMAP>(AddLocked(c));
  };
  *ii = ICONINFO{ic->isIcon, static_cast<DWORD>(ic->hot.x), static_cast<DWORD>(ic->hot.y), dup(ic->mask), dup(ic->color)};
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL DestroyIcon(HICON h) noexcept try {
  Guard g = Lock();
  auto ic = ObjectAsLocked<Icon>(h, kObjIcon);
  if (!ic) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // For one of the system's icons nothing is removed, yet the call reports success.
  if (!ic->stock) RemoveLocked(h);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HICON CopyIcon(HICON h) noexcept try {
  ICONINFO ii;
  if (!GetIconInfo(h, &ii)) return nullptr;
  HICON c = CreateIconIndirect(&ii);
  // The bitmaps from GetIconInfo belong to this function, and the new icon has its own copies, so
  // they go even if the creation failed. The new icon does not get the stock mark that SystemIcon
  // sets, so a copy of a system icon can be destroyed.
  DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  return c;
} KL_CATCH(nullptr)

KLAPI BOOL DrawIconEx(HDC hdc, int x, int y, HICON h, int cx, int cy, UINT, HBRUSH flicker, UINT flags) noexcept try {
  Guard g = Lock();
  auto ic = ObjectAsLocked<Icon>(h, kObjIcon);
  Dc* dc = FindDcLocked(hdc);
  if (!ic || !dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  Target t;
  // With no surface to draw on there is nothing to do, and that counts as success.
  if (!TargetLocked(*dc, &t)) return TRUE;
  const int w = cx ? cx : ic->cx, ht = cy ? cy : ic->cy;
  // Only the position goes through the DC's mapping; width and height are taken as device pixels.
  const POINT p = ToDevice(*dc, x, y);
  const RECT dev{p.x, p.y, p.x + w, p.y + ht};
  // Flags that name neither mask nor image draw both.
  const UINT what = flags & DI_NORMAL ? flags & DI_NORMAL : DI_NORMAL;
  // The mask ANDed in, then the colours XORed over it; a black-and-white icon keeps
  // both in its mask, one above the other.
  const RECT maskSrc{0, 0, ic->cx, ic->cy};
  const RECT xorSrc = ic->color ? RECT{0, 0, ic->cx, ic->cy} : RECT{0, ic->cy, ic->cx, 2 * ic->cy};
  COLORREF savedText = dc->st.text, savedBk = dc->st.bk;
  // A one-bit source takes its colours from the DC: clear bits become the text colour, set bits
  // the background. Black and white make the mask work as a true AND mask. The caller's colours
  // come back after the blits.
  dc->st.text = 0, dc->st.bk = RGB(255, 255, 255);
  bool ok = true;
  // Where the mask is white, the screen ANDed with it stays and black colour pixels XOR nothing
  // in. Where it is black, the screen becomes 0 and the XOR puts the icon's colour there
  // unchanged. Drawn alone, the mask is copied instead.
  if (what & DI_MASK) ok = BlitLocked(*dc, t, dev, ic->mask->so, ic->mask->fmt, RGB(255, 255, 255), maskSrc,
                                      what == DI_MASK ? SRCCOPY : SRCAND, COLORONCOLOR);
  if (what & DI_IMAGE) {
    const auto& src = ic->color ? ic->color : ic->mask;
    // The blit stands before && ok so that the image is drawn even if the mask failed, while the
    // failure still shows in the result.
    ok = BlitLocked(*dc, t, dev, src->so, src->fmt, RGB(255, 255, 255), xorSrc, what == DI_IMAGE ? SRCCOPY : SRCINVERT,
                    COLORONCOLOR) && ok;
  }
  dc->st.text = savedText, dc->st.bk = savedBk;
  (void)flicker;
  return ok;
} KL_CATCH(FALSE)

KLAPI BOOL DrawIcon(HDC hdc, int x, int y, HICON h) noexcept try {
  // Zero sizes draw the icon at its own size.
  return DrawIconEx(hdc, x, y, h, 0, 0, 0, nullptr, DI_NORMAL);
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// For tests and the fuzz target

KLAPI BOOL KLTestReadDib(const void* data, DWORD size, BOOL file) noexcept try {
  if (!data) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const BYTE* p = static_cast<const BYTE*>(data);
  // Runs the same bytes through both ways of making a bitmap, screen format first and then DIB
  // section, and deletes each result.
  HBITMAP hb = file ? FromFile(p, size, false) : FromPacked(p, size, nullptr, 0, false);
  if (hb) DeleteObject(hb);
  HBITMAP hs = file ? FromFile(p, size, true) : FromPacked(p, size, nullptr, 0, true);
  if (hs) DeleteObject(hs);
  // The icon reader is tried on packed data only. Its outcome does not count in the result,
  // because a good DIB need not be an icon image with a mask.
  HICON ic = file ? nullptr : IconFromImage(p, size);
  if (ic) DestroyIcon(ic);
  return hb && hs;
} KL_CATCH(FALSE)
