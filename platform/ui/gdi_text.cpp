// Text: fonts from LOGFONTs (the window manager's font handles), their metrics and
// extents, TextOut and ExtTextOut through the engine's EngTextOut with the
// engine's TrueType glyphs, the platform's faces for EnumFonts, and DrawText's
// lines, prefixes, tabs, alignment and ellipsis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi_draw.h"
#include "klwin/codepage.h"
#include "klwin/enghost.h"

namespace kl::ui::gdi {

// One line of text drawn at a device point with the DC's font, colours and
// alignment (the caller holds the lock). opaque: ETO_OPAQUE's rectangle; clipTo:
// ETO_CLIPPED's. dx: the caller's advances (NULL: the font's). width: the drawn
// advance, for TA_UPDATECP.
bool TextLocked(Dc& dc, POINT dev, const std::u16string& s, const INT* dx, const RECT* opaque, const RECT* clipTo,
                bool underlineRun = false, LONG runFrom = 0, LONG runTo = 0);

}  // namespace kl::ui::gdi

namespace kl::ui::gdi {
namespace {

// Compares UTF-16 code units after LowerW, so "courier new" equals "Courier New". Enumerate uses
// it to match a requested face against names and aliases.
bool EqualNoCaseW(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerW(a[i]) != LowerW(b[i])) return false;
  return true;
}

// Reduces a LOGFONT to the fields that choose a font here. Orientation, charset, precision,
// quality and pitch are not read, so LOGFONTs that differ only in those give equal keys.
FontKey KeyOf(const LOGFONTW& lf) {
  FontKey k;
  // The search stops at LF_FACESIZE, so a name that fills the whole array without a terminator is
  // still read within bounds.
  k.face.assign(reinterpret_cast<const char16_t*>(lf.lfFaceName),
                std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, 0) - lf.lfFaceName);
  if (k.face.empty()) k.face = u"MS Shell Dlg";
  // Weight 0 means "don't care" in a LOGFONT. Mapping it to FW_NORMAL makes it share a key with an
  // explicit normal weight.
  k.weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
  k.italic = lf.lfItalic != 0;
  k.underline = lf.lfUnderline != 0;
  k.strikeOut = lf.lfStrikeOut != 0;
  k.escapement = lf.lfEscapement;
  k.width = std::abs(lf.lfWidth);
  // A negative height is already the em size, so -16 gives em 16 with no font lookup.
  if (lf.lfHeight < 0) {
    k.em = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // A positive height is the cell's (ascent + descent): the em that gives it.
    FontKey probe = k;
    // The probe keeps the face, weight and slant but measures at em 100, unstretched and
    // unrotated, so that its cell height reads as a percentage of the em.
    probe.em = 100;
    probe.width = 0;
    probe.escapement = 0;
    FontMetrics m;
    const bool ok = Metrics(FontForKey(probe, false), &m) && m.height > 0;
    // With a probe cell of 116, a requested height of 20 gives 20 * 100 / 116 = 17.2, so em 17.
    // The floor of 1 keeps tiny requests from rounding to zero; if the metrics can't be had, the
    // height itself serves as the em.
    k.em = ok ? std::max(1, static_cast<int>(std::lround(lf.lfHeight * 100.0 / m.height))) : lf.lfHeight;
  } else {
    // Height 0 asks for a default size.
    k.em = 16;
  }
  return k;
}

std::u16string Wide(LPCWSTR s, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }

// Converts with the ANSI code page. A negative n means s is NUL-terminated; a null s or a failed
// conversion gives an empty string.
std::u16string FromAnsi(LPCSTR s, int n) {
  std::u16string out;
  if (!s) return out;
  // The length is resolved here rather than passed on as -1, because MultiByteToWideChar would
  // then count the terminator and leave a NUL inside the string.
  const size_t len = n < 0 ? std::strlen(s) : static_cast<size_t>(n);
  // The first call only asks for the size; the second fills a buffer of exactly that many units.
  const int w = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(len), nullptr, 0);
  out.resize(static_cast<size_t>(std::max(w, 0)));
  if (w > 0) MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(len), reinterpret_cast<LPWSTR>(out.data()), w);
  return out;
}

// Builds a TEXTMETRICW from the realized font's metrics and its key. Fields not set below,
// external leading and overhang among them, stay zero.
void FillMetrics(const FontDraw& fd, TEXTMETRICW* tm) {
  *tm = TEXTMETRICW{};
  const FontMetrics& m = fd.metrics;
  tm->tmHeight = m.height;
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  // The part of the cell beyond the em: height 19 at em 16 gives 3. A cell shorter than the em is
  // reported as 0, not as a negative number.
  tm->tmInternalLeading = std::max(0, m.height - fd.key.em);
  tm->tmAveCharWidth = m.aveWidth;
  tm->tmMaxCharWidth = m.maxWidth;
  tm->tmWeight = fd.key.weight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  // The character range, default and break characters are the same constants for every font; they
  // are not read from the face.
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = fd.key.italic;
  tm->tmUnderlined = fd.key.underline;
  tm->tmStruckOut = fd.key.strikeOut;
  // Pitch and family are judged by the file the face resolves to, not by the requested name, so an
  // alias reports the traits of the font that is drawn. A file name with both "Serif" and "Sans"
  // counts as FF_SWISS.
  const bool fixed = FaceFile(fd.key).find("Mono") != std::string::npos;
  // The bit is set for a variable-pitch face (its name says the opposite).
  tm->tmPitchAndFamily = static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                           (fixed ? FF_MODERN : FaceFile(fd.key).find("Serif") != std::string::npos &&
                                                                    FaceFile(fd.key).find("Sans") == std::string::npos
                                                                ? FF_ROMAN
                                                                : FF_SWISS));
  tm->tmCharSet = ANSI_CHARSET;
}

}  // namespace

// Works in three stages: lay out the advances, turn the alignment into a left edge and a baseline,
// then fill and draw in surface coordinates. ExtTextOutW and DrawTextW both end here. It may
// change the DC's current position when TA_UPDATECP is set.
bool TextLocked(Dc& dc, POINT dev, const std::u16string& s, const INT* dx, const RECT* opaque, const RECT* clipTo,
                bool underlineRun, LONG runFrom, LONG runTo) {
  Target t;
  // With no target there is nothing to draw on, which counts as success; the current position is
  // left as it was.
  if (!TargetLocked(dc, &t)) return true;
  FontDraw fd(dc.st.font);
  // The advance of each character: the caller's, or the font's, plus the extra spacing.
  std::vector<int> offs = fd.Offsets(s);
  // at[i] is where character i starts, relative to the line's left edge, and the last entry is the
  // full width. Font offsets 0, 7, 15 with an extra spacing of 1 give 0, 8, 17.
  std::vector<LONG> at(s.size() + 1, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    const LONG adv = dx ? dx[i] : offs[i + 1] - offs[i];
    at[i + 1] = at[i] + adv + dc.st.charExtra;
  }
  const LONG width = at[s.size()];
  const UINT align = dc.st.align;
  // With TA_UPDATECP the text starts at the DC's current position and the caller's point is
  // ignored.
  if (align & TA_UPDATECP) dev = ToDevice(dc, dc.st.pos.x, dc.st.pos.y);
  LONG x = dev.x;
  // TA_CENTER contains the TA_RIGHT bit, so the whole value must be compared first; a plain bit
  // test would take right-aligned text for centred.
  if ((align & TA_CENTER) == TA_CENTER) x -= width / 2;
  else if (align & TA_RIGHT) x -= width;
  LONG base = dev.y;
  // TA_BASELINE likewise contains the TA_BOTTOM bit and is tested first. Its branch is empty
  // because the given y already is the baseline.
  if ((align & TA_BASELINE) == TA_BASELINE) {
  } else if (align & TA_BOTTOM) {
    // The point is the bottom of the cell, so the baseline lies one descent above it.
    base -= fd.metrics.descent;
  } else {
    // Top alignment: y 100 with an ascent of 15 puts the baseline at 115.
    base += fd.metrics.ascent;
  }
  // Left-aligned text moves the position forward by its width, right-aligned text moves it back,
  // and centred text leaves it. From 50 with width 30 that is 80, 20 or 50.
  if (align & TA_UPDATECP) {
    if (!(align & (TA_RIGHT | TA_CENTER))) dc.st.pos.x += width;
    else if ((align & TA_CENTER) != TA_CENTER) dc.st.pos.x -= width;
  }
  Rects clip = t.clip;
  if (clipTo) {
    RECT c = ToDeviceRect(dc, *clipTo);
    // The clip list is in surface coordinates, so the caller's rectangle needs the target's origin
    // added before the two are intersected.
    OffsetRect(&c, t.org.x, t.org.y);
    clip = AndRect(clip, c);
  }
  // From here on x and base are surface coordinates, like the clip. The alignment and
  // current-position work above had to come before this shift.
  x += t.org.x;
  base += t.org.y;
  // The lambda gives the drawing steps one result while letting each of them leave early.
  const bool ok = [&] {
    // The fill comes before the test for empty text, so a call with no characters still paints its
    // ETO_OPAQUE rectangle.
    if (opaque) {
      RECT o = ToDeviceRect(dc, *opaque);
      OffsetRect(&o, t.org.x, t.org.y);
      // A copy of the target carrying the narrowed clip is passed, so that ETO_CLIPPED also limits
      // the fill.
      if (!FillPixelLocked(Target{t.so, t.fmt, t.org, clip, t.win, t.bmp}, One(o),
                           PixelOf(*t.fmt, Resolve(dc, dc.st.bk)), 0xF0))
        return false;
    }
    if (s.empty() || clip.empty()) return true;
    if (!fd.drawn) return true;  // no faces: nothing can be drawn, layout still holds
    std::vector<POINTL> pos(s.size());
    const bool turned = fd.key.escapement != 0;
    // Escapement is in tenths of a degree, counter-clockwise: 900 becomes pi / 2. Surface y grows
    // downward, so the sine is subtracted below, and a character 20 along such a line sits 20
    // above the start.
    const double a = fd.key.escapement * 3.14159265358979323846 / 1800.0;
    for (size_t i = 0; i < s.size(); ++i) {
      const double d = at[i];
      pos[i] = turned ? POINTL{x + static_cast<LONG>(std::lround(d * std::cos(a))),
                               base - static_cast<LONG>(std::lround(d * std::sin(a)))}
                      : POINTL{x + at[i], base};
    }
    // Each glyph gets an explicit position, which is how the caller's advances, the extra spacing
    // and the rotation reach the engine. The string object must go back through KLEngDeleteString,
    // so don't add a return between here and that call.
    STROBJ* so = KLEngCreateTrueTypeString(fd.drawn, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<ULONG>(s.size()),
                                           pos[0], pos.data(), TRUE);
    if (!so) return false;
    EngClip ec(clip);
    EngBrush fore, back;
    bool good = ec.ok() && fore.Solid(t, PixelOf(*t.fmt, Resolve(dc, dc.st.text)));
    // The background cell spans the full advance width, from ascent to descent around the
    // baseline.
    RECTL bk{x, base - fd.metrics.ascent, x + width, base + fd.metrics.descent};
    // The cell is an upright rectangle and can't follow a rotated line, so turned text is drawn
    // without a background.
    const bool opaqueBk = dc.st.bkMode == OPAQUE && !turned;
    if (good && opaqueBk) good = back.Solid(t, PixelOf(*t.fmt, Resolve(dc, dc.st.bk)));
    // Underline and strike-out as extra rectangles, and a mnemonic's underline.
    std::vector<RECTL> extra;
    // Line thickness grows with the font: em 16 gives 1 pixel, em 28 gives 2.
    const LONG thick = std::max(1, fd.key.em / 14);
    // These bars are upright rectangles too, so they are left out for rotated text.
    if (!turned) {
      if (fd.key.underline) extra.push_back(RECTL{x, base + 1, x + width, base + 1 + thick});
      if (fd.key.strikeOut) {
        // The strike-out sits a third of the ascent above the baseline: 5 pixels for an ascent of
        // 15.
        const LONG y = base - fd.metrics.ascent / 3;
        extra.push_back(RECTL{x, y, x + width, y + thick});
      }
      // runFrom and runTo index into at, so both must lie between 0 and the text's length.
      if (underlineRun && runTo > runFrom) extra.push_back(RECTL{x + at[static_cast<size_t>(runFrom)], base + 1,
                                                               x + at[static_cast<size_t>(runTo)], base + 1 + thick});
    }
    // EngTextOut takes no count; an empty rectangle ends the list. A size of 1 therefore means no
    // real bars, and null is passed below instead.
    extra.push_back(RECTL{0, 0, 0, 0});
    if (good) {
      // Glyphs can reach past their advance box, so the touched area is widened by one em on each
      // side. For rotated text the bounds of the whole clip are used instead.
      RECT touched{bk.left - fd.key.em, bk.top - fd.key.em, bk.right + fd.key.em, bk.bottom + fd.key.em};
      if (turned) touched = Bounds(clip);
      t.Touch(touched);
      POINTL org{0, 0};
      good = EngTextOut(t.so, so, fd.drawn, ec.get(), extra.size() > 1 ? extra.data() : nullptr,
                        opaqueBk ? &bk : nullptr, fore.get(), opaqueBk ? back.get() : nullptr, &org,
                        MixOf(R2_COPYPEN)) != FALSE;
    }
    KLEngDeleteString(so);
    return good;
  }();
  return ok;
}

}  // namespace kl::ui::gdi

using namespace kl::ui;
using namespace kl::ui::gdi;
using kl::Fail;

// ---------------------------------------------------------------------------
// Fonts

KLAPI HFONT CreateFontIndirectW(const LOGFONTW* lf) noexcept try {
  // The LOGFONT is first normalized by KeyOf; the other CreateFont functions in this file all
  // arrive here.
  if (!lf) return Fail<HFONT>(ERROR_INVALID_PARAMETER, nullptr);
  return FontForKey(KeyOf(*lf), true);
} KL_CATCH(nullptr)

KLAPI HFONT CreateFontIndirectA(const LOGFONTA* lf) noexcept try {
  if (!lf) return Fail<HFONT>(ERROR_INVALID_PARAMETER, nullptr);
  LOGFONTW w{};
  // The two structures are identical up to the face name, so that part is copied whole and only
  // the name is converted.
  std::memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  const std::u16string face = FromAnsi(lf->lfFaceName, static_cast<int>(strnlen(lf->lfFaceName, LF_FACESIZE)));
  // At most 31 units are copied into the zeroed array, so the name stays terminated. The factor 2
  // turns UTF-16 units into bytes.
  std::memcpy(w.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1) * 2);
  return CreateFontIndirectW(&w);
} KL_CATCH(nullptr)

KLAPI HFONT CreateFontW(int height, int width, int esc, int orient, int weight, DWORD italic, DWORD underline,
                        DWORD strike, DWORD charset, DWORD outPrec, DWORD clipPrec, DWORD quality, DWORD pitch,
                        LPCWSTR face) noexcept try {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = esc;
  lf.lfOrientation = orient;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(outPrec);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrec);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  // Stops one short of the array, leaving the zero from the initializer as terminator. A null face
  // leaves the name empty, and KeyOf then supplies the default face.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
} KL_CATCH(nullptr)

KLAPI BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc || !tm) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  FontDraw fd(dc->st.font);
  FillMetrics(fd, tm);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) noexcept try {
  TEXTMETRICW w;
  if (!tm || !GetTextMetricsW(hdc, &w)) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // The fields before tmFirstChar have the same layout in both structures. After it the character
  // fields are bytes instead of WCHARs, so the rest is set one by one, with the last character
  // capped at 0xFF.
  std::memcpy(tm, &w, offsetof(TEXTMETRICA, tmFirstChar));
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = w.tmItalic;
  tm->tmUnderlined = w.tmUnderlined;
  tm->tmStruckOut = w.tmStruckOut;
  tm->tmPitchAndFamily = w.tmPitchAndFamily;
  tm->tmCharSet = w.tmCharSet;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI int GetTextFaceW(HDC hdc, int c, LPWSTR out) noexcept try {
  // The handle is copied out under the lock, and the key is looked up after the lock is released.
  HFONT f;
  {
    Guard g = Lock();
    Dc* dc = FindDcLocked(hdc);
    if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, 0);
    f = dc->st.font;
  }
  FontKey k;
  FontKeyOf(f, &k);
  // Without a buffer the result is the size needed, terminator included.
  if (!out) return static_cast<int>(k.face.size()) + 1;
  if (c <= 0) return 0;
  // A long name is cut to fit: "DejaVu Sans" with c = 5 stores "Deja" and a NUL and returns 5.
  const size_t n = std::min<size_t>(k.face.size(), static_cast<size_t>(c - 1));
  std::memcpy(out, k.face.data(), n * 2);
  out[n] = 0;
  return static_cast<int>(n) + 1;
} KL_CATCH(0)

KLAPI BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR s, int n, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) noexcept try {
  // A null string is accepted only with a count of zero.
  if ((!s && n) || n < 0 || !size) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  FontDraw fd(dc->st.font);
  const std::u16string text = Wide(s, static_cast<size_t>(n));
  const std::vector<int> offs = fd.Offsets(text);
  int fits = 0;
  for (int i = 0; i < n; ++i) {
    // The extra spacing follows each character, the last one too. Offsets 0, 7, 15 with spacing 2
    // give right edges 9 and 19; a maxExtent of 10 then fits one character.
    const int right = offs[static_cast<size_t>(i) + 1] + dc->st.charExtra * (i + 1);
    if (dx) dx[i] = right;
    // The loop doesn't stop at the limit, because dx and size cover the whole string whatever
    // fits.
    if (right <= maxExtent) fits = i + 1;
  }
  if (fit) *fit = fits;
  *size = SIZE{offs.back() + dc->st.charExtra * n, fd.metrics.height};
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int n, LPSIZE size) noexcept try {
  // The limit of 0 has no effect here: it only influences the fit count, which isn't requested.
  return GetTextExtentExPointW(hdc, s, n, 0, nullptr, nullptr, size);
} KL_CATCH(FALSE)

KLAPI BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR s, int n, LPSIZE size) noexcept try {
  if (n < 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const std::u16string w = FromAnsi(s, n);
  return GetTextExtentExPointW(hdc, reinterpret_cast<LPCWSTR>(w.c_str()), static_cast<int>(w.size()), 0, nullptr,
                               nullptr, size);
} KL_CATCH(FALSE)

KLAPI BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, LPINT out) noexcept try {
  // The range includes last. The 0xFFFF limit keeps each value within one UTF-16 unit.
  if (!out || last < first || last > 0xFFFF) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  FontDraw fd(dc->st.font);
  // Each character is measured as a string of its own, so out needs last - first + 1 entries. The
  // DC's extra spacing is not added.
  for (UINT c = first; c <= last; ++c) out[c - first] = fd.Offsets(std::u16string(1, static_cast<char16_t>(c))).back();
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR s, UINT n,
                       const INT* dx) noexcept try {
  if (!s && n) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (options & ETO_GLYPH_INDEX) return Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // Either flag counts only when a rectangle is given; both may use the same one.
  const RECT* opaque = (options & ETO_OPAQUE) && rect ? rect : nullptr;
  const RECT* clip = (options & ETO_CLIPPED) && rect ? rect : nullptr;
  return TextLocked(*dc, ToDevice(*dc, x, y), Wide(s, n), dx, opaque, clip) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR s, UINT n, const INT* dx) noexcept try {
  const std::u16string w = FromAnsi(s, static_cast<int>(n));
  // The caller's advances are per byte; a text of other lengths takes the font's.
  return ExtTextOutW(hdc, x, y, options, rect, reinterpret_cast<LPCWSTR>(w.c_str()), static_cast<UINT>(w.size()),
                     w.size() == n ? dx : nullptr);
} KL_CATCH(FALSE)

KLAPI BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR s, int n) noexcept try {
  // Rejected before the cast, since -1 would turn into a huge unsigned count.
  if (n < 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return ExtTextOutW(hdc, x, y, 0, nullptr, s, static_cast<UINT>(n), nullptr);
} KL_CATCH(FALSE)

KLAPI BOOL TextOutA(HDC hdc, int x, int y, LPCSTR s, int n) noexcept try {
  if (n < 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return ExtTextOutA(hdc, x, y, 0, nullptr, s, static_cast<UINT>(n), nullptr);
} KL_CATCH(FALSE)

namespace {

// The platform's faces: the DejaVu families, by the names applications know them.
struct Face {
  const char16_t* name;
  const char16_t* alias;
  BYTE family;
};
constexpr Face kFaces[] = {
    {u"DejaVu Sans", u"MS Shell Dlg", FF_SWISS | VARIABLE_PITCH},
    {u"DejaVu Serif", u"Times New Roman", FF_ROMAN | VARIABLE_PITCH},
    {u"DejaVu Sans Mono", u"Courier New", FF_MODERN | FIXED_PITCH},
};

// Calls proc for each matching face until it returns 0, and returns proc's last value. An empty
// name matches every face; if none matches, proc isn't called and the result is 1.
int Enumerate(HDC hdc, LPCWSTR name, FONTENUMPROCW proc, LPARAM data) {
  if (!proc) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  std::u16string want = name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : std::u16string();
  int last = 1;
  for (const Face& f : kFaces) {
    const std::u16string n = f.name, a = f.alias;
    if (!want.empty() && !EqualNoCaseW(want, n) && !EqualNoCaseW(want, a)) continue;
    LOGFONTW lf{};
    // Negative, so KeyOf takes em 16 directly and the reported metrics are those of that size.
    lf.lfHeight = -16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfPitchAndFamily = f.family;
    // A face found by its alias is reported under the alias: "courier new" comes back as "Courier
    // New", not as "DejaVu Sans Mono".
    const std::u16string& shown = !want.empty() && EqualNoCaseW(want, a) ? a : n;
    std::memcpy(lf.lfFaceName, shown.data(), std::min<size_t>(shown.size(), LF_FACESIZE - 1) * 2);
    TEXTMETRICW tm;
    {
      // This scope ends the guard before proc runs, so the application's callback is not called
      // with this lock held.
      HFONT hf = FontForKey(KeyOf(lf), false);
      Guard g = Lock();
      FontDraw fd(hf);
      FillMetrics(fd, &tm);
    }
    last = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
    if (!last) break;
  }
  return last;
}

}  // namespace

KLAPI int EnumFontsW(HDC hdc, LPCWSTR name, FONTENUMPROCW proc, LPARAM data) noexcept try {
  return Enumerate(hdc, name && *name ? name : nullptr, proc, data);
} KL_CATCH(0)

KLAPI int EnumFontFamiliesW(HDC hdc, LPCWSTR name, FONTENUMPROCW proc, LPARAM data) noexcept try {
  return Enumerate(hdc, name && *name ? name : nullptr, proc, data);
} KL_CATCH(0)

KLAPI int AddFontResourceW(LPCWSTR) noexcept {
  // The platform's faces are fixed: a font file added is not one of them.
  return Fail<int>(ERROR_NOT_SUPPORTED, 0);
}

// ---------------------------------------------------------------------------
// Text in a rectangle

namespace {

// One output line of DrawTextW, with its prefix marks already removed. mnemonicFrom is -1 when
// nothing is underlined.
struct Line {
  std::u16string text;
  LONG mnemonicFrom = -1;  // the underlined character, in text
};

// Removes the prefix marks of a line: "&x" underlines x, "&&" is one '&'.
Line Prefixed(const std::u16string& s, UINT fmt) {
  Line l;
  if (fmt & DT_NOPREFIX) {
    l.text = s;
    return l;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) {
      ++i;
      if (s[i] != u'&' && l.mnemonicFrom < 0 && !(fmt & DT_HIDEPREFIX)) l.mnemonicFrom = static_cast<LONG>(l.text.size());
    } else if (s[i] == u'&') {
      continue;
    }
    l.text.push_back(s[i]);
  }
  return l;
}

}  // namespace

// Splits, wraps and shortens the text into lines first, then either reports the size (DT_CALCRECT)
// or draws each line through TextLocked. The lock is held throughout, so layout and drawing see
// the same font.
KLAPI int DrawTextW(HDC hdc, LPCWSTR str, int n, LPRECT rc, UINT fmt) noexcept try {
  if (!rc || (!str && n)) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const size_t len = n < 0 ? std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(str)) : static_cast<size_t>(n);
  const std::u16string all = Wide(str, len);
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  std::vector<Line> lines;
  std::vector<int> widths;
  int lineH = 0, ascent = 0, ave = 0;
  {
    FontDraw fd(dc->st.font);
    lineH = fd.metrics.height;
    ascent = fd.metrics.ascent;
    // At least 1, because the tab stop is a multiple of it and is used as a divisor.
    ave = std::max(1, fd.metrics.aveWidth);
    auto width = [&](const std::u16string& s) { return fd.Offsets(s).back(); };
    auto expand = [&](const std::u16string& s) {
      if (!(fmt & DT_EXPANDTABS)) return s;
      std::u16string out;
      const int tab = 8 * ave;
      for (char16_t c : s) {
        if (c != u'\t') {
          out.push_back(c);
          continue;
        }
        const int w = width(out);
        // The next stop strictly to the right. With stops every 56 pixels, text 60 wide goes on to
        // 112, and so does text exactly 56 wide. Spaces are then added until that stop is reached
        // or passed.
        const int next = (w / tab + 1) * tab;
        while (width(out) < next) out.push_back(u' ');
      }
      return out;
    };
    // The paragraphs, broken at CR, LF or CR LF unless single-line.
    std::vector<std::u16string> paras;
    if (fmt & DT_SINGLELINE) {
      std::u16string one;
      for (char16_t c : all) one.push_back(c == u'\r' || c == u'\n' ? u' ' : c);
      paras.push_back(one);
    } else {
      std::u16string cur;
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == u'\r' || all[i] == u'\n') {
          paras.push_back(cur);
          cur.clear();
          // Skips the LF of a CR LF pair, which would otherwise produce an extra empty line.
          if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
        } else {
          cur.push_back(all[i]);
        }
      }
      // The last paragraph is added even when empty, so an empty string still counts as one line
      // high.
      paras.push_back(cur);
    }
    const LONG avail = rc->right - rc->left;
    for (const std::u16string& p : paras) {
      Line whole = Prefixed(expand(p), fmt);
      if (!(fmt & DT_WORDBREAK) || (fmt & DT_SINGLELINE) || width(whole.text) <= avail) {
        lines.push_back(whole);
        continue;
      }
      // Words onto lines as wide as the rectangle; a word wider than it is broken.
      const std::u16string& t = whole.text;
      size_t start = 0;
      while (start < t.size()) {
        size_t end = start, lastBreak = std::u16string::npos;
        while (end < t.size()) {
          const int w = width(t.substr(start, end - start + 1));
          // The end > start condition keeps at least one character on each line, so the loop
          // advances even when a single character is wider than the rectangle.
          if (w > avail && end > start) break;
          if (t[end] == u' ') lastBreak = end;
          ++end;
        }
        // Goes back to the last space that fitted. At 10 pixels a character and 50 available, "one
        // two three" overflows at "one tw", returns to the first space and yields "one". Without
        // such a space, end stays put and the word is split there.
        if (end < t.size() && lastBreak != std::u16string::npos && lastBreak > start) end = lastBreak + 1;
        Line l;
        // Spaces at the break belong to neither line: trailing ones are trimmed here, and leading
        // ones are skipped before the next line starts.
        size_t stop = end;
        while (stop > start && t[stop - 1] == u' ') --stop;
        l.text = t.substr(start, stop - start);
        // The mnemonic goes to the line that contains it, with its index made relative to that
        // line's start.
        if (whole.mnemonicFrom >= static_cast<LONG>(start) && whole.mnemonicFrom < static_cast<LONG>(stop))
          l.mnemonicFrom = whole.mnemonicFrom - static_cast<LONG>(start);
        lines.push_back(l);
        start = end;
        while (start < t.size() && t[start] == u' ') ++start;
      }
    }
    for (Line& l : lines) {
      if ((fmt & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) && width(l.text) > avail) {
        // As much of the line as fits before "...".
        while (!l.text.empty() && width(l.text + u"...") > avail) l.text.pop_back();
        l.text += u"...";
        // A mnemonic cut off or replaced by the dots is dropped; its old index could otherwise
        // underline a dot or lie beyond the text.
        if (l.mnemonicFrom >= static_cast<LONG>(l.text.size()) - 3) l.mnemonicFrom = -1;
      }
      // Measured after shortening, so widths[i] matches the final text of lines[i] for alignment.
      widths.push_back(width(l.text));
    }
  }
  const int total = lineH * static_cast<int>(lines.size());
  // Nothing is drawn: the rectangle keeps its top left corner and is resized to the widest line
  // and the total height.
  if (fmt & DT_CALCRECT) {
    int w = 0;
    for (int x : widths) w = std::max(w, x);
    rc->right = rc->left + w;
    rc->bottom = rc->top + total;
    return total;
  }
  LONG y = rc->top;
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER) y = rc->top + (rc->bottom - rc->top - lineH) / 2;
    else if (fmt & DT_BOTTOM) y = rc->bottom - lineH;
  }
  // TextLocked reads the alignment from the DC, while x and the baseline are worked out here.
  // Forcing left and baseline also clears TA_UPDATECP, which would make it ignore the point passed
  // in. The caller's setting is put back after the loop.
  const UINT savedAlign = dc->st.align;
  dc->st.align = TA_LEFT | TA_BASELINE;
  bool ok = true;
  for (size_t i = 0; i < lines.size(); ++i, y += lineH) {
    LONG x = rc->left;
    if (fmt & DT_CENTER) x = rc->left + (rc->right - rc->left - widths[i]) / 2;
    else if (fmt & DT_RIGHT) x = rc->right - widths[i];
    const Line& l = lines[i];
    // The call stands before "&& ok", so later lines are still drawn after one fails. Text is
    // clipped to the rectangle unless DT_NOCLIP is set.
    ok = TextLocked(*dc, ToDevice(*dc, x, y + ascent), l.text, nullptr, nullptr, (fmt & DT_NOCLIP) ? nullptr : rc,
                    l.mnemonicFrom >= 0, l.mnemonicFrom, l.mnemonicFrom + 1) && ok;
  }
  dc->st.align = savedAlign;
  return ok ? total : 0;
} KL_CATCH(0)

KLAPI int DrawTextA(HDC hdc, LPCSTR s, int n, LPRECT rc, UINT fmt) noexcept try {
  // FromAnsi resolves a negative count, so DrawTextW receives the exact length in UTF-16 units.
  const std::u16string w = FromAnsi(s, n);
  return DrawTextW(hdc, reinterpret_cast<LPCWSTR>(w.c_str()), static_cast<int>(w.size()), rc, fmt);
} KL_CATCH(0)
