// Fuzz target of the engine's font loader over TrueType faces, which come from
// outside (a document names any face file): the input's first byte chooses the em
// height and whether the face is turned, the rest is the face file. The font object
// is read as a driver reads it: its metrics, its character map, up to 64 glyphs as
// bits and as outlines, and a string laid out in it. The rules: no fault, no leak.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "klfuzz.h"
#include "klwin/enghost.h"

namespace {

volatile ULONG g_sink;

void ReadBits(const GLYPHBITS* gb) {
  const ULONG rows = static_cast<ULONG>(gb->sizlBitmap.cy), stride = (static_cast<ULONG>(gb->sizlBitmap.cx) + 7) / 8;
  ULONG sum = 0;
  for (ULONG i = 0; i < rows * stride; ++i) sum += gb->aj[i];
  g_sink = g_sink + sum;
}

void ReadPath(PATHOBJ* po) {
  PATHOBJ_vEnumStart(po);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(po, &pd);
    for (ULONG i = 0; i < pd.count; ++i) g_sink = g_sink + static_cast<ULONG>(pd.pptfx[i].x ^ pd.pptfx[i].y);
  } while (more);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string face = klfuzz::Root("klttface") + "/face.ttf";
  if (size < 2 || size > (1u << 20)) return 0;
  const int fd = open(face.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1) || close(fd) != 0) std::abort();

  static const XFORML turned = {0.8f, 0.6f, -0.6f, 0.8f, 0, 0};
  KL_TRUETYPE_SPEC spec = {};
  spec.pFace = face.c_str();
  spec.lEmHeight = 1 + (data[0] & 0x7F);
  spec.pxform = data[0] & 0x80 ? &turned : nullptr;
  spec.iUniq = 7;
  FONTOBJ* fo = KLEngCreateTrueTypeFont(&spec);
  if (!fo) return 0;
  if (const IFIMETRICS* ifi = FONTOBJ_pifi(fo)) g_sink = g_sink + ifi->fwdUnitsPerEm + ifi->fwdWinAscender;
  if (const FD_GLYPHSET* gs = FONTOBJ_pfdg(fo))
    for (ULONG r = 0; r < gs->cRuns; ++r)
      for (ULONG i = 0; i < gs->awcrun[r].cGlyphs; ++i) g_sink = g_sink + gs->awcrun[r].phg[i];
  const ULONG count = FONTOBJ_cGetAllGlyphHandles(fo, nullptr);
  for (HGLYPH hg = 0; hg < count && hg < 64; ++hg) {
    GLYPHDATA* gd = nullptr;
    if (FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1 && gd && gd->gdf.pgb)
      ReadBits(gd->gdf.pgb);
    gd = nullptr;
    if (FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1 && gd && gd->gdf.ppo)
      ReadPath(gd->gdf.ppo);
  }
  static const WCHAR text[] = u"Ag \u00E9\u20AC";
  if (STROBJ* s = KLEngCreateTrueTypeString(fo, text, 6, POINTL{100, 200}, nullptr, TRUE)) {
    ULONG n = 0;
    GLYPHPOS* pos = nullptr;
    BOOL more;
    STROBJ_vEnumStart(s);
    do {
      more = STROBJ_bEnum(s, &n, &pos);
      for (ULONG i = 0; i < n && pos; ++i)
        if (pos[i].pgdf && pos[i].pgdf->pgb) ReadBits(pos[i].pgdf->pgb);
    } while (more && n);
    KLEngDeleteString(s);
  }
  KLEngDeleteFont(fo);
  return 0;
}
