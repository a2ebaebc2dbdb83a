// Engine surfaces and palettes: EngCreateBitmap, EngCreateDeviceSurface,
// EngCreateDeviceBitmap, EngAssociateSurface, EngDeleteSurface, EngLockSurface,
// EngUnlockSurface, EngMarkBandingSurface, EngEraseSurface, EngCreatePalette,
// EngDeletePalette, EngQueryPalette.
#include <algorithm>
#include <cstring>
#include <map>

#include "eng_internal.h"
#include "engdraw_internal.h"
#include "kl/bitmap.h"

namespace kl::eng {
namespace {

// Holds surfaces and palettes in process-wide tables under g_lock and gives callers numbered
// handles to them. A surface create call checks its input, fills a Surface and passes it to Enter,
// which files it by handle and by SURFOBJ address; EngDeleteSurface removes both entries together.
// Calls given an HSURF look it up by handle, while EngEraseSurface, given a SURFOBJ, uses
// FindSurface. ByHandle and FindSurface lock g_lock themselves, so they must not be called with it
// held.
std::mutex g_lock;
std::map<ULONG_PTR, std::shared_ptr<Surface>> g_surfaces;    // by handle
std::map<const SURFOBJ*, std::shared_ptr<Surface>> g_byObj;  // by SURFOBJ address
ULONG_PTR g_nextSurface = 0x5F000010u;

// colors is filled for PAL_INDEXED and masks for PAL_BITFIELDS; PAL_RGB and PAL_BGR use neither.
struct Palette {
  ULONG mode = 0;
  std::vector<ULONG> colors;
  FLONG masks[3] = {};
};
std::map<ULONG_PTR, std::shared_ptr<Palette>> g_palettes;
ULONG_PTR g_nextPalette = 0x5A000010u;

HSURF Enter(std::shared_ptr<Surface> s) {
  std::lock_guard<std::mutex> g(g_lock);
  ULONG_PTR id = g_nextSurface;
  g_nextSurface += 0x10;
  s->so.hsurf = reinterpret_cast<HSURF>(id);
  // With handles 0x10 apart this rises by one per surface: 0x5F000010 gives 0x5F00001, the next
  // 0x5F00002.
  s->so.iUniq = static_cast<ULONG>(id >> 4);
  g_byObj[&s->so] = s;
  // s is moved from here, so the g_byObj entry, which needs the address inside it, has to be made
  // first.
  g_surfaces[id] = std::move(s);
  return reinterpret_cast<HSURF>(id);
}

std::shared_ptr<Surface> ByHandle(HSURF h) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_surfaces.find(reinterpret_cast<ULONG_PTR>(h));
  return it == g_surfaces.end() ? nullptr : it->second;
}

bool ValidSize(SIZEL s) { return s.cx > 0 && s.cy > 0; }

}  // namespace

// Matches the address without reading through pso, so a pointer that is not in the table gives
// null.
std::shared_ptr<Surface> FindSurface(const SURFOBJ* pso) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_byObj.find(pso);
  return it == g_byObj.end() ? nullptr : it->second;
}

ULONG FormatBits(ULONG iFormat) { return KLFormatBits(iFormat); }

}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

KLAPI HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) noexcept try {
  ULONG bpp = FormatBits(iFormat);
  // RLE rows vary in length, so they have no fixed row step and are refused along with unknown
  // formats.
  if (!bpp || iFormat == BMF_4RLE || iFormat == BMF_8RLE || !ValidSize(sizl) || lWidth < 0)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<HBITMAP>(nullptr));
  // The natural row is rounded up to whole 32-bit words; computed in 64 bits so a
  // huge width cannot wrap.
  uint64_t natural = (static_cast<uint64_t>(sizl.cx) * bpp + 31) / 32 * 4;
  // lWidth is a row step in bytes, not pixels, and 0 picks the natural row. A given step need not
  // be a multiple of 4.
  uint64_t step = lWidth ? static_cast<uint64_t>(lWidth) : natural;
  // A given step must hold the row's pixels: 16 pixels at 8 bits need 16 bytes, so a step of 1 is
  // refused.
  if (step < (static_cast<uint64_t>(sizl.cx) * bpp + 7) / 8)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<HBITMAP>(nullptr));
  uint64_t total = step * static_cast<uint64_t>(sizl.cy);
  // The limit lets the step fit lDelta, which is signed. Even 0x7FFFFFFF by 0x7FFFFFFF at 32 bits
  // gives 2^64 - 2^34 + 4, so the product has not wrapped before this test.
  if (total > 0x7FFFFFFFu) return Fail(ERROR_INVALID_PARAMETER, static_cast<HBITMAP>(nullptr));
  auto s = std::make_shared<Surface>();
  BYTE* bits = static_cast<BYTE*>(pvBits);
  // Memory passed in stays the caller's: it must hold total bytes and outlive the surface.
  // Otherwise the Surface owns the buffer.
  if (!bits) {
    s->bits.reset(new (std::nothrow) BYTE[static_cast<size_t>(total)]);
    if (!s->bits) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HBITMAP>(nullptr));
    // BMF_NOZEROINIT only permits garbage; zeroing keeps tests deterministic.
    std::memset(s->bits.get(), 0, static_cast<size_t>(total));
    bits = s->bits.get();
  }
  SURFOBJ& so = s->so;
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(total);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE | BMF_USERMEM | BMF_KMSURFACE));
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = static_cast<LONG>(step);
  } else {
    // Bottom-up: row 0 is last in memory and lDelta steps backwards. With 3 rows of step 8, row 0
    // is at bits + 16 and row 2 at bits.
    so.pvScan0 = bits + step * static_cast<uint64_t>(sizl.cy - 1);
    so.lDelta = -static_cast<LONG>(step);
  }
  return reinterpret_cast<HBITMAP>(Enter(std::move(s)));
} KL_CATCH(nullptr)

static HSURF CreateDevice(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat, USHORT type) {
  if (!ValidSize(sizl) || !FormatBits(iFormatCompat)) return Fail(ERROR_INVALID_PARAMETER, static_cast<HSURF>(nullptr));
  // No pixel memory is set up, so pvBits stays null and EngEraseSurface fails on such a surface.
  auto s = std::make_shared<Surface>();
  s->so.dhsurf = dhsurf;
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = iFormatCompat;
  s->so.iType = type;
  return Enter(std::move(s));
}

KLAPI HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept try {
  return CreateDevice(dhsurf, sizl, iFormatCompat, STYPE_DEVICE);
} KL_CATCH(nullptr)

KLAPI HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept try {
  return reinterpret_cast<HBITMAP>(CreateDevice(dhsurf, sizl, iFormatCompat, STYPE_DEVBITMAP));
} KL_CATCH(nullptr)

KLAPI BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) noexcept try {
  auto s = ByHandle(hsurf);
  auto d = FindDevice(hdev);
  if (!s || !d) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Taken only after both lookups, because ByHandle takes g_lock too and would deadlock.
  std::lock_guard<std::mutex> g(g_lock);
  s->so.hdev = hdev;
  s->so.dhpdev = d->dhpdev;
  s->hooks = flHooks;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL EngDeleteSurface(HSURF hsurf) noexcept try {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_surfaces.find(reinterpret_cast<ULONG_PTR>(hsurf));
  if (it == g_surfaces.end()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Must come before the erase below, which may free the Surface whose address is the key here.
  g_byObj.erase(&it->second->so);
  g_surfaces.erase(it);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI SURFOBJ* EngLockSurface(HSURF hsurf) noexcept try {
  auto s = ByHandle(hsurf);
  if (!s) return Fail(ERROR_INVALID_HANDLE, static_cast<SURFOBJ*>(nullptr));
  // The table keeps the Surface alive, not this pointer. No lock count is kept, so the pointer is
  // good until EngDeleteSurface, with or without an unlock.
  return &s->so;
} KL_CATCH(nullptr)

KLAPI VOID EngUnlockSurface(SURFOBJ* pso) noexcept { (void)pso; }

KLAPI BOOL EngMarkBandingSurface(HSURF hsurf) noexcept try {
  auto s = ByHandle(hsurf);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  s->banding = true;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) noexcept try {
  auto s = FindSurface(pso);
  if (!s || !prcl) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  draw::Bits bits;
  if (!draw::GetBits(&s->so, &bits)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Clips to the bitmap, with right and bottom exclusive: {3, 1, 40, 9} on 12 by 2 pixels becomes
  // columns 3 to 11 of row 1. A rectangle wholly outside draws nothing and still returns TRUE.
  LONG l = std::max<LONG>(prcl->left, 0), t = std::max<LONG>(prcl->top, 0);
  LONG r = std::min<LONG>(prcl->right, bits.cx), b = std::min<LONG>(prcl->bottom, bits.cy);
  for (LONG y = t; y < b; ++y)
    for (LONG x = l; x < r; ++x) draw::WritePixel(bits, x, y, iColor);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                FLONG flBlue) noexcept try {
  auto p = std::make_shared<Palette>();
  p->mode = iMode;
  switch (iMode) {
    case PAL_INDEXED:
      if (cColors == 0 || cColors > 65536) return Fail(ERROR_INVALID_PARAMETER, static_cast<HPALETTE>(nullptr));
      // Without pulColors the palette still gets cColors entries, all zero.
      p->colors.assign(cColors, 0);
      if (pulColors) std::memcpy(p->colors.data(), pulColors, cColors * 4);
      break;
    case PAL_BITFIELDS:
      p->masks[0] = flRed;
      p->masks[1] = flGreen;
      p->masks[2] = flBlue;
      break;
    case PAL_RGB:
    case PAL_BGR: break;
    default: return Fail(ERROR_INVALID_PARAMETER, static_cast<HPALETTE>(nullptr));
  }
  std::lock_guard<std::mutex> g(g_lock);
  ULONG_PTR id = g_nextPalette;
  g_nextPalette += 0x10;
  g_palettes[id] = std::move(p);
  return reinterpret_cast<HPALETTE>(id);
} KL_CATCH(nullptr)

KLAPI BOOL EngDeletePalette(HPALETTE hpal) noexcept try {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_palettes.erase(reinterpret_cast<ULONG_PTR>(hpal))) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI ULONG EngQueryPalette(HPALETTE hpal, ULONG* piMode, ULONG cColors, ULONG* pulColors) noexcept try {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_palettes.find(reinterpret_cast<ULONG_PTR>(hpal));
  if (it == g_palettes.end()) return Fail(ERROR_INVALID_HANDLE, 0u);
  const Palette& p = *it->second;
  if (piMode) *piMode = p.mode;
  const ULONG* src = p.mode == PAL_BITFIELDS ? p.masks : p.colors.data();
  // PAL_RGB and PAL_BGR have no entries and give 0, the same result as a bad handle, but only a
  // valid handle gets *piMode written.
  ULONG n = p.mode == PAL_BITFIELDS ? 3u : static_cast<ULONG>(p.colors.size());
  if (!pulColors) return n;
  ULONG c = std::min(n, cColors);
  // Skipped for 0 entries, since data() of an empty vector may be null and memcpy needs valid
  // pointers.
  if (c) std::memcpy(pulColors, src, c * 4);
  return c;
} KL_CATCH(0u)

// Live surfaces and palettes (for tests that check the driver deleted what it made).
KLAPI ULONG KLTestEngLiveSurfaces(VOID) noexcept try {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<ULONG>(g_surfaces.size());
} KL_CATCH(0u)

KLAPI ULONG KLTestEngLivePalettes(VOID) noexcept try {
  std::lock_guard<std::mutex> g(g_lock);
  // Counts the whole process's table, so palettes left by an earlier test show up here too.
  return static_cast<ULONG>(g_palettes.size());
} KL_CATCH(0u)
