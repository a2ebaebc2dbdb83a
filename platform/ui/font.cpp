// Fonts of the window manager and of GDI: handles for a face, size, weight, slant,
// underline, strike-out, escapement and width, with metrics measured by the
// engine's TrueType fonts (FreeType and the DejaVu faces), so that dialog units,
// control layout and drawn text come out the same on every machine. A handle
// stands for one set of attributes for the life of the process (CreateFontIndirectW
// of the same LOGFONTW gives the same handle); its engine font objects are made on
// first use and kept.
#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "klwin/enghost.h"
#include "ui.h"

namespace kl::ui {
namespace {

struct Font {
  FontKey key;
  bool measured = false;
  FontMetrics metrics;
  FONTOBJ* upright = nullptr;  // the face at its em, no transform
  FONTOBJ* drawn = nullptr;    // with the escapement and width scale (NULL: the upright one)
  bool tried = false, drawnTried = false;  // the engine fonts were asked for (they may fail)
  int naturalAve = 0;          // the upright face's average width
  int created = 0;             // CreateFontIndirect references not yet deleted
};

// Fonts never move once made (their handles index this table).
std::deque<Font>& Fonts() {
  static auto* v = new std::deque<Font>;
  return *v;
}
constexpr uintptr_t kFontBase = 0x00400000;

// Engine font objects are used under their own lock (after the window manager's
// when both are held): a font's glyphs are made on first use.
std::mutex& EngineFontMutex() {
  static auto* m = new std::mutex;
  return *m;
}

Font* FontOfLocked(HFONT h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kFontBase + 4 || (v - kFontBase) % 4) return nullptr;
  size_t i = (v - kFontBase) / 4 - 1;
  return i < Fonts().size() ? &Fonts()[i] : nullptr;
}

bool SameKey(const FontKey& a, const FontKey& b) {
  return a.em == b.em && a.weight == b.weight && a.italic == b.italic && a.underline == b.underline &&
         a.strikeOut == b.strikeOut && a.escapement == b.escapement && a.width == b.width &&
         FaceFile(a) == FaceFile(b);
}

// Makes the font's upright engine object (the engine-font lock held).
void MakeUpright(Font& f) {
  if (f.tried) return;
  f.tried = true;
  const std::string file = FaceFile(f.key);
  KL_TRUETYPE_SPEC spec{file.c_str(), f.key.em, nullptr, 0, 0, SIZE{96, 96}};
  f.upright = KLEngCreateTrueTypeFont(&spec);
}

const FontMetrics& MetricsLocked(Font& f);

// The font drawn: the upright one turned by the escapement and scaled to the
// width asked for (the engine-font lock held).
FONTOBJ* DrawnLocked(Font& f) {
  if (f.drawnTried) return f.drawn ? f.drawn : f.upright;
  MetricsLocked(f);
  f.drawnTried = true;
  if (!f.upright || (!f.key.escapement && !f.key.width)) return f.upright;
  const double sx = f.key.width > 0 && f.naturalAve > 0 ? static_cast<double>(f.key.width) / f.naturalAve : 1.0;
  // Escapement counts tenths of a degree anticlockwise on the screen, whose y runs down.
  const double a = f.key.escapement * 3.14159265358979323846 / 1800.0;
  XFORML m{static_cast<FLOATL>(sx * std::cos(a)), static_cast<FLOATL>(-sx * std::sin(a)),
           static_cast<FLOATL>(std::sin(a)), static_cast<FLOATL>(std::cos(a)), 0, 0};
  const std::string file = FaceFile(f.key);
  KL_TRUETYPE_SPEC spec{file.c_str(), f.key.em, &m, 0, 0, SIZE{96, 96}};
  f.drawn = KLEngCreateTrueTypeFont(&spec);
  return f.drawn ? f.drawn : f.upright;
}

// The width of s and the face's ascent and descent, from the engine's string layout
// in the upright font; offsets (when given) gets each character's left edge and the
// width at the end.
bool MeasureLocked(Font& f, const std::u16string& s, int* width, int* ascent, int* descent,
                   std::vector<int>* offsets = nullptr) {
  MakeUpright(f);
  if (!f.upright) return false;
  const std::u16string text = s.empty() ? u" " : s;
  STROBJ* so =
      KLEngCreateTrueTypeString(f.upright, text.c_str(), static_cast<ULONG>(text.size()), POINTL{0, 0}, nullptr, TRUE);
  if (!so) return false;
  *width = s.empty() ? 0 : so->rclBkGround.right - so->rclBkGround.left;
  *ascent = -so->rclBkGround.top;
  *descent = so->rclBkGround.bottom;
  if (offsets) {
    offsets->clear();
    if (!s.empty()) {
      STROBJ_vEnumStart(so);
      BOOL more;
      do {
        ULONG n = 0;
        GLYPHPOS* gp = nullptr;
        more = STROBJ_bEnum(so, &n, &gp);
        for (ULONG i = 0; gp && i < n; ++i) offsets->push_back(gp[i].ptl.x - so->rclBkGround.left);
      } while (more);
    }
    offsets->resize(s.size(), *width);
    offsets->push_back(*width);
  }
  KLEngDeleteString(so);
  return true;
}

// The font's metrics, measured once (the engine-font lock held).
const FontMetrics& MetricsLocked(Font& f) {
  if (f.measured) return f.metrics;
  FontMetrics m;
  int width = 0;
  if (MeasureLocked(f, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width, &m.ascent, &m.descent)) {
    m.height = m.ascent + m.descent;
    m.aveWidth = (width / 26 + 1) / 2;
    int w = 0, a = 0, d = 0;
    m.maxWidth = MeasureLocked(f, u"W", &w, &a, &d) ? std::max(w, m.aveWidth) : m.aveWidth * 2;
  } else {
    // Without the faces: proportions of a common sans serif.
    m.ascent = f.key.em;
    m.descent = (f.key.em + 3) / 4;
    m.height = m.ascent + m.descent;
    m.aveWidth = std::max(1, f.key.em / 2);
    m.maxWidth = m.aveWidth * 2;
  }
  f.naturalAve = m.aveWidth;
  if (f.key.width > 0) {
    // The drawn font is made for the average width asked for.
    m.maxWidth = m.maxWidth * f.key.width / std::max(1, m.aveWidth);
    m.aveWidth = f.key.width;
  }
  f.metrics = m;
  f.measured = true;
  return f.metrics;
}

Font* FindFont(HFONT h) {
  Guard g = Lock();
  return FontOfLocked(h ? h : SystemFontLocked());
}

}  // namespace

std::string FaceFile(const FontKey& f) {
  std::u16string lower;
  for (WCHAR c : f.face) lower.push_back(LowerW(c));
  auto has = [&](const char16_t* s) { return lower.find(s) != std::u16string::npos; };
  const bool bold = f.weight >= 600;
  if (has(u"mono") || has(u"courier") || has(u"fixed") || has(u"terminal"))
    return std::string("DejaVuSansMono") + (bold ? (f.italic ? "-BoldOblique" : "-Bold") : (f.italic ? "-Oblique" : "")) + ".ttf";
  if ((has(u"serif") && !has(u"sans")) || has(u"times") || has(u"roman"))
    return std::string("DejaVuSerif") + (bold ? (f.italic ? "-BoldItalic" : "-Bold") : (f.italic ? "-Italic" : "")) + ".ttf";
  return std::string("DejaVuSans") + (bold ? (f.italic ? "-BoldOblique" : "-Bold") : (f.italic ? "-Oblique" : "")) + ".ttf";
}

HFONT FontForKeyLocked(const FontKey& want, bool created) {
  // Fonts that come out as the same face file and attributes share one handle, so
  // the table stays as small as the set of fonts in use.
  FontKey k = want;
  k.em = std::clamp(k.em, 1, 1024);
  k.weight = k.weight >= 600 ? 700 : 400;
  k.escapement = ((k.escapement % 3600) + 3600) % 3600;
  k.width = std::clamp(k.width, 0, 1024);
  auto& fonts = Fonts();
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (!SameKey(fonts[i].key, k)) continue;
    if (created) ++fonts[i].created;
    return reinterpret_cast<HFONT>(kFontBase + 4 * (i + 1));
  }
  fonts.emplace_back();
  fonts.back().key = k;
  if (created) fonts.back().created = 1;
  return reinterpret_cast<HFONT>(kFontBase + 4 * fonts.size());
}

HFONT FontForKey(const FontKey& k, bool created) {
  Guard g = Lock();
  return FontForKeyLocked(k, created);
}

HFONT FontFor(const std::u16string& face, int em, int weight, bool italic) {
  FontKey k;
  k.face = face;
  k.em = em;
  k.weight = weight;
  k.italic = italic;
  return FontForKey(k, false);
}

// The font of windows that were given none: a bold sans serif of 12 pixels.
HFONT SystemFontLocked() {
  FontKey k;
  k.face = u"System";
  k.em = 12;
  k.weight = 700;
  return FontForKeyLocked(k, false);
}

HFONT SystemFont() {
  Guard g = Lock();
  return SystemFontLocked();
}

bool IsFontLocked(HFONT h) { return FontOfLocked(h) != nullptr; }

bool FontKeyOf(HFONT h, FontKey* out) {
  Guard g = Lock();
  Font* f = FontOfLocked(h);
  if (!f) return false;
  *out = f->key;
  return true;
}

bool ReleaseCreatedFontLocked(HFONT h) {
  Font* f = FontOfLocked(h);
  if (!f) return false;
  if (f->created > 0) --f->created;
  return true;
}

DWORD CreatedFontsLocked() {
  DWORD n = 0;
  for (const Font& f : Fonts()) n += static_cast<DWORD>(f.created);
  return n;
}

bool Metrics(HFONT h, FontMetrics* out) {
  Font* f = FindFont(h);
  if (!f) return false;
  std::lock_guard<std::mutex> e(EngineFontMutex());
  *out = MetricsLocked(*f);
  return true;
}

namespace {

std::vector<int> OffsetsLocked(Font& f, const std::u16string& s) {
  const FontMetrics& m = MetricsLocked(f);
  int width = 0, a = 0, d = 0;
  std::vector<int> out;
  if (MeasureLocked(f, s, &width, &a, &d, &out)) {
    if (f.key.width > 0 && f.naturalAve > 0) {
      // The drawn font is wider or narrower by the width scale.
      const double sx = static_cast<double>(f.key.width) / f.naturalAve;
      for (int& o : out) o = static_cast<int>(std::lround(o * sx));
    }
    return out;
  }
  out.clear();
  for (size_t i = 0; i <= s.size(); ++i) out.push_back(static_cast<int>(i) * m.aveWidth);
  return out;
}

}  // namespace

std::vector<int> CharOffsets(HFONT h, const std::u16string& s) {
  Font* f = FindFont(h);
  if (!f) return std::vector<int>(s.size() + 1, 0);
  std::lock_guard<std::mutex> e(EngineFontMutex());
  return OffsetsLocked(*f, s);
}

std::vector<int> FontDraw::Offsets(const std::u16string& s) const { return OffsetsLocked(*static_cast<Font*>(font_), s); }

int TextWidth(HFONT h, const std::u16string& s) { return CharOffsets(h, s).back(); }

FontDraw::FontDraw(HFONT h) {
  Font* f = FontOfLocked(h ? h : SystemFontLocked());
  if (!f) f = FontOfLocked(SystemFontLocked());
  lock_ = std::unique_lock<std::mutex>(EngineFontMutex());
  metrics = MetricsLocked(*f);
  key = f->key;
  drawn = DrawnLocked(*f);
  upright = f->upright;
  font_ = f;
}

}  // namespace kl::ui
