// Fonts of the window manager: handles for a face, size, weight and slant, with
// metrics measured by the engine's TrueType fonts (FreeType and the DejaVu faces),
// so that dialog units and control layout come out the same on every machine.
#include <algorithm>
#include <string>
#include <vector>

#include "klwin/enghost.h"
#include "ui.h"

namespace kl::ui {
namespace {

struct Font {
  std::u16string face;
  int em = 0, weight = 0;
  bool italic = false;
  bool measured = false;
  FontMetrics metrics;
};

std::vector<Font>& Fonts() {
  static auto* v = new std::vector<Font>;
  return *v;
}
constexpr uintptr_t kFontBase = 0x00400000;

// The DejaVu file that stands in for a face: sans serif unless the name says fixed
// pitch or serif.
std::string FaceFile(const Font& f) {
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

Font* FontOf(HFONT h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kFontBase + 4 || (v - kFontBase) % 4) return nullptr;
  size_t i = (v - kFontBase) / 4 - 1;
  return i < Fonts().size() ? &Fonts()[i] : nullptr;
}

// The width of s and the face's ascent and descent, from the engine's string layout;
// offsets (when given) gets each character's left edge and the width at the end.
bool Measure(const Font& f, const std::u16string& s, int* width, int* ascent, int* descent,
             std::vector<int>* offsets = nullptr) {
  std::string file = FaceFile(f);
  KL_TRUETYPE_SPEC spec{file.c_str(), f.em, nullptr, 0, 0, SIZE{96, 96}};
  FONTOBJ* fo = KLEngCreateTrueTypeFont(&spec);
  if (!fo) return false;
  const std::u16string text = s.empty() ? u" " : s;
  STROBJ* so = KLEngCreateTrueTypeString(fo, text.c_str(), static_cast<ULONG>(text.size()), POINTL{0, 0}, nullptr, TRUE);
  if (!so) {
    KLEngDeleteFont(fo);
    return false;
  }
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
  KLEngDeleteFont(fo);
  return true;
}

}  // namespace

HFONT FontFor(const std::u16string& face, int em, int weight, bool italic) {
  // Fonts that come out as the same face file and size share one handle, so the
  // table stays as small as the set of faces and sizes in use.
  Font f;
  f.face = face;
  f.em = std::clamp(em, 1, 256);
  f.weight = weight >= 600 ? 700 : 400;
  f.italic = italic;
  const std::string file = FaceFile(f);
  Guard g = Lock();
  auto& fonts = Fonts();
  for (size_t i = 0; i < fonts.size(); ++i) {
    const Font& o = fonts[i];
    if (o.em == f.em && o.weight == f.weight && o.italic == f.italic && FaceFile(o) == file)
      return reinterpret_cast<HFONT>(kFontBase + 4 * (i + 1));
  }
  fonts.push_back(f);
  return reinterpret_cast<HFONT>(kFontBase + 4 * fonts.size());
}

// The font of windows that were given none: a bold sans serif of 12 pixels.
HFONT SystemFont() { return FontFor(u"System", 12, 700, false); }

bool Metrics(HFONT h, FontMetrics* out) {
  if (!h) h = SystemFont();
  Font copy;
  {
    Guard g = Lock();
    Font* f = FontOf(h);
    if (!f) return false;
    if (f->measured) {
      *out = f->metrics;
      return true;
    }
    copy = *f;
  }
  FontMetrics m;
  int width = 0;
  if (Measure(copy, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width, &m.ascent, &m.descent)) {
    m.height = m.ascent + m.descent;
    m.aveWidth = (width / 26 + 1) / 2;
  } else {
    // Without the faces: proportions of a common sans serif.
    m.ascent = copy.em;
    m.descent = (copy.em + 3) / 4;
    m.height = m.ascent + m.descent;
    m.aveWidth = std::max(1, copy.em / 2);
  }
  Guard g = Lock();
  Font* f = FontOf(h);
  f->metrics = m;
  f->measured = true;
  *out = m;
  return true;
}

std::vector<int> CharOffsets(HFONT h, const std::u16string& s) {
  if (!h) h = SystemFont();
  Font copy;
  {
    Guard g = Lock();
    Font* f = FontOf(h);
    if (!f) return std::vector<int>(s.size() + 1, 0);
    copy = *f;
  }
  int width = 0, a = 0, d = 0;
  std::vector<int> out;
  if (Measure(copy, s, &width, &a, &d, &out)) return out;
  FontMetrics m;
  Metrics(h, &m);
  for (size_t i = 0; i <= s.size(); ++i) out.push_back(static_cast<int>(i) * m.aveWidth);
  return out;
}

int TextWidth(HFONT h, const std::u16string& s) {
  if (!h) h = SystemFont();
  Font copy;
  {
    Guard g = Lock();
    Font* f = FontOf(h);
    if (!f) return 0;
    copy = *f;
  }
  int width = 0, a = 0, d = 0;
  if (Measure(copy, s, &width, &a, &d)) return width;
  FontMetrics m;
  Metrics(h, &m);
  return static_cast<int>(s.size()) * m.aveWidth;
}

}  // namespace kl::ui
