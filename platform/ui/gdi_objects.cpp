// GDI's objects: the handle table, stock objects, the system colours and their
// brushes, pens, brushes, palettes, and DeleteObject, GetObject, GetObjectType,
// GetStockObject. An object lives while its handle or a DC that selected it holds
// it; the count of live objects lets tests see that every path frees what it made.
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>

#include "dc.h"

namespace kl::ui::gdi {
namespace {

// Atomic because the create functions construct their object before they take the lock, so this
// count can change on several threads at once.
std::atomic<long> g_live{0};

// byHandle owns a reference to each object. byObject is the reverse lookup by raw pointer and owns
// nothing, so an entry must leave both maps together, or a later object at the same address could
// be given a dead handle. The stock, sysBrush and stockBitmap slots hold a second reference and
// are filled on first use.
struct Table {
  std::map<uintptr_t, std::shared_ptr<Object>> byHandle;
  std::unordered_map<const Object*, uintptr_t> byObject;
  uintptr_t next = 0x00500000;
  std::shared_ptr<Object> stock[DEFAULT_GUI_FONT + 1];
  std::shared_ptr<Brush> sysBrush[COLOR_GRADIENTINACTIVECAPTION + 1];
  std::shared_ptr<Bitmap> stockBitmap;
};

// The table is allocated once and never deleted, so the objects it holds are not destroyed by
// static destructors at process exit.
Table& T() {
  static auto* t = new Table;
  return *t;
}

// The classic scheme.
const COLORREF kSysColors[COLOR_GRADIENTINACTIVECAPTION + 1] = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3-D dark shadow
    RGB(223, 223, 223),  // 3-D light
    RGB(0, 0, 0),        // tool tip text
    RGB(255, 255, 225),  // tool tip background
    RGB(192, 192, 192),  // (unused)
    RGB(0, 0, 255),      // hot light
    RGB(16, 132, 208),   // gradient of the active caption
    RGB(181, 181, 181),  // gradient of the inactive caption
};

// The 20 colours of the default palette.
const BYTE kDefaultPalette[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// Takes an object out of the live count: the constructor has already added one, which is undone
// here, and the stock flag stops the destructor from subtracting again. Call it once per object,
// before its handle is given out, since the same flag makes DeleteObject leave the object alone.
template <class T>
std::shared_ptr<T> Stocked(std::shared_ptr<T> o) {
  o->stock = true;
  --g_live;
  return o;
}

// Makes the brush without registering it. Hatched, pattern and null brushes start here too, with
// another style, and the caller fills in the hatch or the pattern.
std::shared_ptr<Brush> SolidBrush(COLORREF c, UINT style = BS_SOLID) {
  auto b = std::make_shared<Brush>();
  b->style = style;
  b->color = c;
  return b;
}

std::shared_ptr<Pen> MakePen(UINT style, int width, COLORREF c) {
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->width = width;
  p->color = c;
  return p;
}

// Creates a stock object when it is first asked for and returns the same handle from then on.
// Needs the lock, as it may add to the table. Index 9 is a gap in the Windows numbering between
// NULL_PEN and OEM_FIXED_FONT.
HGDIOBJ StockLocked(int i) {
  Table& t = T();
  if (i < 0 || i > DEFAULT_GUI_FONT || i == 9) return nullptr;
  // Fonts come from the font functions and never fill a slot in t.stock, so these cases must
  // return before the slot is looked at.
  if (i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT || i == SYSTEM_FIXED_FONT)
    return FontForKeyLocked(FontKey{u"Courier", 13, 400}, false);
  if (i == ANSI_VAR_FONT || i == DEFAULT_GUI_FONT) return FontForKeyLocked(FontKey{u"MS Shell Dlg", 11, 400}, false);
  if (i == SYSTEM_FONT || i == DEVICE_DEFAULT_FONT) return SystemFontLocked();
  if (!t.stock[i]) {
    switch (i) {
      case WHITE_BRUSH: t.stock[i] = Stocked(SolidBrush(RGB(255, 255, 255))); break;
      case LTGRAY_BRUSH: t.stock[i] = Stocked(SolidBrush(RGB(192, 192, 192))); break;
      case GRAY_BRUSH: t.stock[i] = Stocked(SolidBrush(RGB(128, 128, 128))); break;
      case DKGRAY_BRUSH: t.stock[i] = Stocked(SolidBrush(RGB(64, 64, 64))); break;
      case BLACK_BRUSH: t.stock[i] = Stocked(SolidBrush(RGB(0, 0, 0))); break;
      case NULL_BRUSH: t.stock[i] = Stocked(SolidBrush(0, BS_NULL)); break;
      case WHITE_PEN: t.stock[i] = Stocked(MakePen(PS_SOLID, 0, RGB(255, 255, 255))); break;
      case BLACK_PEN: t.stock[i] = Stocked(MakePen(PS_SOLID, 0, RGB(0, 0, 0))); break;
      case NULL_PEN: t.stock[i] = Stocked(MakePen(PS_NULL, 0, 0)); break;
      case DEFAULT_PALETTE: {
        auto p = std::make_shared<Palette>();
        for (const auto& c : kDefaultPalette) p->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
        t.stock[i] = Stocked(p);
        break;
      }
      default: return nullptr;
    }
    // Reached only when the slot was just filled. The handle is not stored beside the slot but
    // found again through byObject below.
    AddLocked(t.stock[i]);
  }
  return HandleOfLocked(t.stock[i].get());
}

}  // namespace

Object::Object(UINT t) : type(t) { ++g_live; }
// Runs when the last reference goes, which may be well after DeleteObject if a DC or a brush still
// holds the object.
Object::~Object() {
  if (!stock) --g_live;
}

// The body of a destructor runs before the members are destroyed, so the surface is deleted while
// the DIB memory its rows point to still exists. hs is unset when creating the surface failed.
Bitmap::~Bitmap() {
  if (hs) EngDeleteSurface(hs);
}

DWORD LiveObjects() { return static_cast<DWORD>(g_live.load()); }

// Handles go up in steps of 4 from 0x00500000, so the second object gets 0x00500004. A removed
// handle is not given out again, and looking it up finds nothing. The raw pointer has to be read
// before o is moved into byHandle, because o is empty afterwards.
HGDIOBJ AddLocked(std::shared_ptr<Object> o) {
  Table& t = T();
  const uintptr_t h = t.next;
  t.next += 4;
  t.byObject[o.get()] = h;
  t.byHandle[h] = std::move(o);
  return reinterpret_cast<HGDIOBJ>(h);
}

// The returned reference keeps the object alive even if its handle is removed while the caller
// works on it.
std::shared_ptr<Object> ObjectLocked(HGDIOBJ h) {
  auto it = T().byHandle.find(reinterpret_cast<uintptr_t>(h));
  return it == T().byHandle.end() ? nullptr : it->second;
}

// Null for an object whose handle was deleted, even if a DC still holds the object.
HGDIOBJ HandleOfLocked(const Object* o) {
  auto it = T().byObject.find(o);
  return it == T().byObject.end() ? nullptr : reinterpret_cast<HGDIOBJ>(it->second);
}

// byObject goes first because its key is read through the byHandle entry. Erasing that entry drops
// the table's reference and may destroy the object. An unknown handle is ignored.
void RemoveLocked(HGDIOBJ h) {
  Table& t = T();
  auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.byHandle.end()) return;
  t.byObject.erase(it->second.get());
  t.byHandle.erase(it);
}

// The cast is not checked against the object's type, so i must be the index of a pen. The same
// holds for StockBrushLocked with brushes.
std::shared_ptr<Pen> StockPenLocked(int i) {
  return std::static_pointer_cast<Pen>(ObjectLocked(StockLocked(i)));
}
std::shared_ptr<Brush> StockBrushLocked(int i) {
  return std::static_pointer_cast<Brush>(ObjectLocked(StockLocked(i)));
}
std::shared_ptr<Palette> DefaultPaletteLocked() {
  return std::static_pointer_cast<Palette>(ObjectLocked(StockLocked(DEFAULT_PALETTE)));
}

// A single monochrome pixel shared by its users. If it can't be made, nothing is cached and the
// next call tries again.
std::shared_ptr<Bitmap> StockBitmapLocked() {
  Table& t = T();
  if (!t.stockBitmap) {
    auto b = NewBitmap(1, 1, MonoFormat());
    if (!b) return nullptr;
    t.stockBitmap = Stocked(b);
    AddLocked(t.stockBitmap);
  }
  return t.stockBitmap;
}

// Returns a bitmap with its surface locked but without a handle; the caller registers it or, as a
// pattern brush does, keeps it private. The Bitmap is allocated before the surface, so an
// exception from that allocation can't leave a surface without an owner.
std::shared_ptr<Bitmap> NewBitmap(LONG cx, LONG cy, const Format& fmt) {
  if (cx <= 0 || cy <= 0) return nullptr;
  auto b = std::make_shared<Bitmap>();
  HBITMAP hb = EngCreateBitmap(SIZEL{cx, cy}, 0, fmt.EngFormat(), BMF_TOPDOWN, nullptr);
  if (!hb) return nullptr;
  b->hs = reinterpret_cast<HSURF>(hb);
  b->so = EngLockSurface(b->hs);
  b->fmt = fmt;
  return b;
}

// Makes a bitmap whose pixels lie in memory owned by the Bitmap, so that they can be read and
// written directly. A negative biHeight means the top row comes first; the sign is dropped for the
// size but stays in the stored header.
std::shared_ptr<Bitmap> NewDibSection(const BITMAPINFOHEADER& bih, const Format& fmt) {
  const LONG cx = bih.biWidth, cy = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  if (cx <= 0 || cy <= 0) return nullptr;
  // Rows are padded to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes. The 64-bit arithmetic keeps large dimensions from wrapping before the
  // limit below is tested.
  const uint64_t stride = (static_cast<uint64_t>(cx) * fmt.bpp + 31) / 32 * 4;
  const uint64_t size = stride * static_cast<uint64_t>(cy);
  // This limit also makes the later casts of stride to LONG and of size to DWORD lossless.
  if (size > 0x7FFFFFFFu) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->dibBits.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]);
  if (!b->dibBits) return nullptr;
  std::memset(b->dibBits.get(), 0, static_cast<size_t>(size));
  HBITMAP hb = EngCreateBitmap(SIZEL{cx, cy}, static_cast<LONG>(stride), fmt.EngFormat(),
                               bih.biHeight < 0 ? BMF_TOPDOWN : 0, b->dibBits.get());
  if (!hb) return nullptr;
  b->hs = reinterpret_cast<HSURF>(hb);
  b->so = EngLockSurface(b->hs);
  b->fmt = fmt;
  b->dib = true;
  b->bih = bih;
  // The stored header describes what was really allocated, whatever sizes the caller's header
  // gave, and GetObject hands it out in dsBmih.
  b->bih.biSize = sizeof(BITMAPINFOHEADER);
  b->bih.biSizeImage = static_cast<DWORD>(size);
  return b;
}

}  // namespace kl::ui::gdi

using namespace kl::ui;
using namespace kl::ui::gdi;

// ---------------------------------------------------------------------------
// System colours

KLAPI DWORD GetSysColor(int i) noexcept {
  // The colours are constant, so no lock is needed. An index out of range gives 0, the same value
  // as black.
  return i >= 0 && i <= COLOR_GRADIENTINACTIVECAPTION ? kSysColors[i] : 0;
}

// Each colour has one shared brush, made on first use. It is marked as stock, so a caller that
// passes it to DeleteObject gets TRUE and the brush stays usable for the others.
KLAPI HBRUSH GetSysColorBrush(int i) noexcept try {
  if (i < 0 || i > COLOR_GRADIENTINACTIVECAPTION) return nullptr;
  Guard g = Lock();
  Table& t = T();
  if (!t.sysBrush[i]) {
    t.sysBrush[i] = Stocked(SolidBrush(kSysColors[i]));
    AddLocked(t.sysBrush[i]);
  }
  return reinterpret_cast<HBRUSH>(HandleOfLocked(t.sysBrush[i].get()));
} KL_CATCH(nullptr)

// ---------------------------------------------------------------------------
// Pens and brushes

KLAPI HPEN CreatePen(int style, int width, COLORREF color) noexcept try {
  // The mask drops the end cap, join and type bits of the style, and only the plain styles up to
  // PS_INSIDEFRAME pass. A negative width becomes 0.
  const UINT s = static_cast<UINT>(style) & PS_STYLE_MASK;
  if (s > PS_INSIDEFRAME) return kl::Fail<HPEN>(ERROR_INVALID_PARAMETER, nullptr);
  auto p = MakePen(s, width < 0 ? 0 : width, color);
  Guard g = Lock();
  return reinterpret_cast<HPEN>(AddLocked(p));
} KL_CATCH(nullptr)

KLAPI HPEN CreatePenIndirect(const LOGPEN* lp) noexcept try {
  // Only the x of lopnWidth is the pen's width; y is ignored.
  if (!lp) return kl::Fail<HPEN>(ERROR_INVALID_PARAMETER, nullptr);
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
} KL_CATCH(nullptr)

KLAPI HBRUSH CreateSolidBrush(COLORREF color) noexcept try {
  auto b = SolidBrush(color);
  Guard g = Lock();
  return reinterpret_cast<HBRUSH>(AddLocked(b));
} KL_CATCH(nullptr)

KLAPI HBRUSH CreateHatchBrush(int hatch, COLORREF color) noexcept try {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return kl::Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
  auto b = SolidBrush(color, BS_HATCHED);
  b->hatch = static_cast<ULONG>(hatch);
  Guard g = Lock();
  return reinterpret_cast<HBRUSH>(AddLocked(b));
} KL_CATCH(nullptr)

KLAPI HBRUSH CreatePatternBrush(HBITMAP hbm) noexcept try {
  Guard g = Lock();
  auto src = ObjectAsLocked<Bitmap>(hbm, OBJ_BITMAP);
  if (!src) return kl::Fail<HBRUSH>(ERROR_INVALID_HANDLE, nullptr);
  // The brush keeps a copy: the bitmap may be deleted or drawn on afterwards.
  auto copy = NewBitmap(src->Width(), src->Height(), src->fmt);
  if (!copy) return kl::Fail<HBRUSH>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  RECTL r{0, 0, src->Width(), src->Height()};
  POINTL at{0, 0};
  // On failure the copy is released with the local pointer, as nothing has been registered yet.
  if (!EngCopyBits(copy->so, src->so, nullptr, nullptr, &r, &at)) return nullptr;
  auto b = SolidBrush(0, BS_PATTERN);
  b->pattern = copy;
  return reinterpret_cast<HBRUSH>(AddLocked(b));
} KL_CATCH(nullptr)

KLAPI HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) noexcept try {
  if (!lb) return kl::Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
  // The meaning of lbHatch depends on the style: a hatch number, a bitmap handle or a pointer to a
  // packed DIB. For the DIB, lbColor carries the colour usage instead of a colour.
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    case BS_DIBPATTERNPT: return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(lb->lbHatch), lb->lbColor);
    // This null brush is a new object with its own handle, not the stock one, so the caller has to
    // delete it.
    case BS_NULL: {
      auto b = SolidBrush(0, BS_NULL);
      Guard g = Lock();
      return reinterpret_cast<HBRUSH>(AddLocked(b));
    }
    default: return kl::Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
  }
} KL_CATCH(nullptr)

// ---------------------------------------------------------------------------
// Palettes

KLAPI HPALETTE CreatePalette(const LOGPALETTE* lp) noexcept try {
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0)
    return kl::Fail<HPALETTE>(ERROR_INVALID_PARAMETER, nullptr);
  auto p = std::make_shared<Palette>();
  // palNumEntries is taken at its word, so the caller's array must really hold that many entries.
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  Guard g = Lock();
  return reinterpret_cast<HPALETTE>(AddLocked(p));
} KL_CATCH(nullptr)

KLAPI HPALETTE CreateHalftonePalette(HDC) noexcept try {
  // Six levels of each primary, then 40 greys.
  auto p = std::make_shared<Palette>();
  // The colour (r, g, b) lands at index 36r + 6g + b, and the step of 51 takes the last level to
  // exactly 255. The 216 colours and 40 greys make 256 entries, as many as an 8-bit index can
  // name.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p->entries.push_back(PALETTEENTRY{static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(b * 51), 0});
  for (int i = 0; i < 40; ++i) {
    // The greys run from 6 (255 / 41) to 248 (40 * 255 / 41), so black and white, already in the
    // cube, are not repeated.
    const BYTE v = static_cast<BYTE>((i + 1) * 255 / 41);
    p->entries.push_back(PALETTEENTRY{v, v, v, 0});
  }
  Guard g = Lock();
  return reinterpret_cast<HPALETTE>(AddLocked(p));
} KL_CATCH(nullptr)

KLAPI UINT GetPaletteEntries(HPALETTE h, UINT start, UINT n, LPPALETTEENTRY out) noexcept try {
  Guard g = Lock();
  auto p = ObjectAsLocked<Palette>(h, OBJ_PAL);
  if (!p) return kl::Fail<UINT>(ERROR_INVALID_HANDLE, 0u);
  const UINT size = static_cast<UINT>(p->entries.size());
  // Without a buffer the answer is the size of the whole palette, and start and n are ignored.
  if (!out) return size;
  // Must come before the subtraction below, which is unsigned and would wrap. With 20 entries,
  // start 18 and n 5, the count is min(5, 2) = 2.
  if (start >= size) return 0;
  const UINT c = std::min(n, size - start);
  std::memcpy(out, p->entries.data() + start, c * sizeof(PALETTEENTRY));
  return c;
} KL_CATCH(0u)

KLAPI UINT SetPaletteEntries(HPALETTE h, UINT start, UINT n, const PALETTEENTRY* in) noexcept try {
  Guard g = Lock();
  auto p = ObjectAsLocked<Palette>(h, OBJ_PAL);
  // Stock palettes are shared, so changing their entries is refused.
  if (!p || !in || p->stock) return kl::Fail<UINT>(ERROR_INVALID_PARAMETER, 0u);
  const UINT size = static_cast<UINT>(p->entries.size());
  if (start >= size) return 0;
  const UINT c = std::min(n, size - start);
  std::memcpy(p->entries.data() + start, in, c * sizeof(PALETTEENTRY));
  return c;
} KL_CATCH(0u)

KLAPI UINT GetNearestPaletteIndex(HPALETTE h, COLORREF c) noexcept try {
  Guard g = Lock();
  auto p = ObjectAsLocked<Palette>(h, OBJ_PAL);
  if (!p) return kl::Fail<UINT>(ERROR_INVALID_HANDLE, CLR_INVALID);
  // Borrows the pixel conversion: the palette becomes the colour table of an indexed format, in
  // the same order, so the pixel value found is the palette index. With black and (10, 200, 30) as
  // entries, RGB(12, 190, 40) gives 1. The mask removes the high byte, where a COLORREF carries
  // its palette flags.
  Format f;
  f.kind = Format::Indexed;
  for (const PALETTEENTRY& e : p->entries) f.table.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
  return PixelOf(f, c & 0x00FFFFFF);
} KL_CATCH(CLR_INVALID)

// ---------------------------------------------------------------------------
// Any object

KLAPI HGDIOBJ GetStockObject(int i) noexcept try {
  Guard g = Lock();
  return StockLocked(i);
} KL_CATCH(nullptr)

KLAPI DWORD GetObjectType(HGDIOBJ h) noexcept try {
  // Fonts and DCs have lookups of their own and are tried before the object table. Icons share
  // that table but are not GDI objects, so their handles are refused here and in DeleteObject.
  Guard g = Lock();
  if (IsFontLocked(reinterpret_cast<HFONT>(h))) return OBJ_FONT;
  if (Dc* dc = FindDcLocked(reinterpret_cast<HDC>(h))) return dc->kind == Dc::Memory ? OBJ_MEMDC : OBJ_DC;
  auto o = ObjectLocked(h);
  if (!o || o->type == kObjIcon) return kl::Fail<DWORD>(ERROR_INVALID_HANDLE, 0u);
  return o->type;
} KL_CATCH(0u)

KLAPI BOOL DeleteObject(HGDIOBJ h) noexcept try {
  Guard g = Lock();
  if (ReleaseCreatedFontLocked(reinterpret_cast<HFONT>(h))) return TRUE;
  auto o = ObjectLocked(h);
  if (!o || o->type == kObjIcon) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // Succeeds without doing anything, so the shared object and its handle stay valid.
  if (o->stock) return TRUE;
  // A bitmap selected into a DC stays (as Windows refuses it); pens, brushes and
  // palettes live on in the DCs that hold them until they are deselected.
  if (o->type == OBJ_BITMAP && std::static_pointer_cast<Bitmap>(o)->selected > 0) return FALSE;
  // The local o still holds the object here. It is declared after g and so released before it,
  // which means that a destructor started by this call runs with the lock held.
  RemoveLocked(h);
  return TRUE;
} KL_CATCH(FALSE)

namespace {

// Serves both GetObject functions; wide matters only for fonts. A null pv asks for the size
// needed, otherwise up to c bytes are copied and their count returned.
int ObjectInfo(HANDLE h, int c, LPVOID pv, bool wide) {
  Guard g = Lock();
  FontKey k;
  if (IsFontLocked(reinterpret_cast<HFONT>(h))) {
    // The font branch goes on without the lock, working on its own copies in k and m and not
    // touching the object table.
    g.unlock();
    FontKeyOf(reinterpret_cast<HFONT>(h), &k);
    LOGFONTW lf{};
    FontMetrics m;
    Metrics(reinterpret_cast<HFONT>(h), &m);
    // A negative lfHeight gives the character height without internal leading, so an em of 11 is
    // reported as -11.
    lf.lfHeight = -k.em;
    lf.lfWidth = k.width;
    lf.lfEscapement = lf.lfOrientation = k.escapement;
    lf.lfWeight = k.weight;
    lf.lfItalic = k.italic;
    lf.lfUnderline = k.underline;
    lf.lfStrikeOut = k.strikeOut;
    lf.lfCharSet = DEFAULT_CHARSET;
    // At most 31 characters are copied into a zeroed field of 32, so a longer name is cut and
    // still ends in a null.
    const size_t n = std::min<size_t>(k.face.size(), LF_FACESIZE - 1);
    if (wide) {
      std::memcpy(lf.lfFaceName, k.face.data(), n * 2);
      if (!pv) return sizeof(LOGFONTW);
      const int copy = std::min<int>(c, sizeof(LOGFONTW));
      std::memcpy(pv, &lf, static_cast<size_t>(copy));
      return copy;
    }
    LOGFONTA la{};
    // Both LOGFONT forms have the same layout up to the face name, so one copy fills all the
    // numbers. Only the name is converted, with '?' for characters outside ASCII.
    std::memcpy(&la, &lf, offsetof(LOGFONTA, lfFaceName));
    for (size_t i = 0; i < n; ++i) la.lfFaceName[i] = k.face[i] < 0x80 ? static_cast<char>(k.face[i]) : '?';
    if (!pv) return sizeof(LOGFONTA);
    const int copy = std::min<int>(c, sizeof(LOGFONTA));
    std::memcpy(pv, &la, static_cast<size_t>(copy));
    return copy;
  }
  auto o = ObjectLocked(h);
  if (!o) return kl::Fail<int>(ERROR_INVALID_HANDLE, 0);
  // Copies no more than the caller's c bytes; a c of 0 or less copies nothing and returns 0.
  auto put = [&](const void* data, int size) {
    if (!pv) return size;
    const int copy = std::min(c, size);
    if (copy > 0) std::memcpy(pv, data, static_cast<size_t>(copy));
    return std::max(copy, 0);
  };
  switch (o->type) {
    case OBJ_PEN: {
      auto p = std::static_pointer_cast<Pen>(o);
      LOGPEN lp{p->style, POINT{p->width, 0}, p->color};
      return put(&lp, sizeof lp);
    }
    case OBJ_BRUSH: {
      auto b = std::static_pointer_cast<Brush>(o);
      LOGBRUSH lb{b->style, b->color, b->style == BS_HATCHED ? b->hatch : 0};
      return put(&lb, sizeof lb);
    }
    case OBJ_PAL: {
      // For a palette the data is just its number of entries, as a 16-bit value.
      const WORD n = static_cast<WORD>(std::static_pointer_cast<Palette>(o)->entries.size());
      return put(&n, sizeof n);
    }
    case OBJ_BITMAP: {
      auto b = std::static_pointer_cast<Bitmap>(o);
      DIBSECTION ds{};
      ds.dsBm.bmWidth = b->Width();
      ds.dsBm.bmHeight = b->Height();
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b->fmt.bpp);
      if (b->dib) {
        ds.dsBm.bmWidthBytes = static_cast<LONG>((static_cast<uint64_t>(b->Width()) * b->fmt.bpp + 31) / 32 * 4);
        ds.dsBm.bmBits = b->dibBits.get();
        ds.dsBmih = b->bih;
        if (b->fmt.kind == Format::Fields) std::memcpy(ds.dsBitfields, b->fmt.masks, sizeof ds.dsBitfields);
        // BITMAP is the first member of DIBSECTION, so a caller with a smaller buffer gets the
        // front part of the same data. The choice depends on c even when pv is null: a size query
        // with c = 0 returns sizeof(BITMAP).
        return put(&ds, c >= static_cast<int>(sizeof(DIBSECTION)) ? sizeof(DIBSECTION) : sizeof(BITMAP));
      }
      // Device-dependent rows are whole 16-bit words.
      ds.dsBm.bmWidthBytes = static_cast<LONG>((static_cast<uint64_t>(b->Width()) * b->fmt.bpp + 15) / 16 * 2);
      return put(&ds.dsBm, sizeof(BITMAP));
    }
    default: return kl::Fail<int>(ERROR_INVALID_HANDLE, 0);
  }
}

}  // namespace

KLAPI int GetObjectW(HANDLE h, int c, LPVOID pv) noexcept try { return ObjectInfo(h, c, pv, true); } KL_CATCH(0)
KLAPI int GetObjectA(HANDLE h, int c, LPVOID pv) noexcept try { return ObjectInfo(h, c, pv, false); } KL_CATCH(0)

KLAPI DWORD KLTestGdiLiveObjects(void) noexcept try {
  // DCs and created fonts are counted apart from the objects here, so the three are added under
  // one lock. Stock objects are left out, so making one on first use doesn't upset a comparison of
  // before and after.
  Guard g = Lock();
  return LiveObjects() + LiveDcsLocked() + CreatedFontsLocked();
} KL_CATCH(0u)
