// The engine's TrueType fonts, rendered by FreeType: KLEngCreateTrueTypeFont (a
// font object whose glyph source gives 1-bit glyph bits and outlines for any glyph
// index, with IFIMETRICS, the glyph set and the notional-to-device transform taken
// from the face) and KLEngCreateTrueTypeString (strings laid out by the face's
// advances or at given positions).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_MODULE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engfont_internal.h"

namespace kl::eng {
namespace {

// Opens a TrueType file with FreeType and presents it as an engine font object, then lays out
// strings over such fonts. KLEngCreateTrueTypeFont has a FreeTypeSource map the file, set size and
// transform and build the metrics and glyph set blocks, and then hands the source to the font
// object. Glyph bits and outlines are made on first request and cached in the source, so the
// pointers given out stay good while the source lives. A locked table links font objects to their
// sources; KLEngCreateTrueTypeString looks the source up there, maps characters through the glyph
// set and places the cached glyphs.
constexpr char kDejaVuFolder[] = "/usr/share/fonts/truetype/dejavu/";

// Rounds a 26.6 value to 28.4.
FIX Fix26_6(FT_Pos v) { return static_cast<FIX>(std::floor(static_cast<double>(v) / 4.0 + 0.5)); }

// A slash is tested first, so "C:/x.ttf" is used as it stands. A name with a backslash or colon
// goes through kl::HostPath and falls back to the given text if that fails. A bare name such as
// "DejaVuSans.ttf" is looked for in the DejaVu folder.
std::string FacePath(LPCSTR face) {
  std::string f = face;
  if (f.find('/') != std::string::npos) return f;
  std::string host;
  if (f.find('\\') != std::string::npos || f.find(':') != std::string::npos) return kl::HostPath(face, &host) ? host : f;
  return kDejaVuFolder + f;
}

// Widens byte by byte without decoding, so the result has as many units as the input has bytes.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);  // face names of the tables read here are ASCII
  return out;
}

class FreeTypeSource;

// The engine's TrueType fonts, so the string builder can tell them from other fonts.
std::mutex g_ttLock;
// Guarded by g_ttLock. Neither pointer is owned here: KLEngCreateTrueTypeFont adds the pair and
// the source's destructor takes it out.
std::map<const FONTOBJ*, FreeTypeSource*> g_ttFonts;

// What has been made so far for one glyph. Bits and path are filled independently, on the first
// request for each mode. bitsData points into bits, so that vector must not be resized once
// haveBits is set.
struct Entry {
  GLYPHDATA bitsData = {};
  std::vector<ULONG> bits;  // GLYPHBITS, word-aligned
  bool haveBits = false;
  GLYPHDATA pathData = {};
  PATHOBJ* path = nullptr;
};

// FreeType's memory, noting every allocation that fails: FreeType itself may report
// memory that ran out as a face it does not know.
struct FaceMemory {
  // FreeType keeps a pointer to this record for the library's whole life, and the callbacks find
  // their FaceMemory through rec.user.
  FT_MemoryRec_ rec{};
  // Stays set until FaceError reads and clears it.
  bool failed = false;
  FaceMemory() {
    rec.user = this;
    rec.alloc = [](FT_Memory m, long size) -> void* {
      void* p = std::malloc(static_cast<size_t>(size));
      if (!p) static_cast<FaceMemory*>(m->user)->failed = true;
      return p;
    };
    rec.free = [](FT_Memory, void* p) { std::free(p); };
    rec.realloc = [](FT_Memory m, long, long size, void* p) -> void* {
      void* q = std::realloc(p, static_cast<size_t>(size));
      if (!q) static_cast<FaceMemory*>(m->user)->failed = true;
      return q;
    };
  }
  // A copy's rec.user would still point at the object it was copied from.
  FaceMemory(const FaceMemory&) = delete;
  FaceMemory& operator=(const FaceMemory&) = delete;
};

// A glyph source over one FreeType face. The face has a single glyph slot which the next load
// overwrites, so MakeBits and MakePath copy what they need out of it before returning.
class FreeTypeSource : public GlyphSource {
 public:
  ~FreeTypeSource() override {
    {
      // The source does not know its font object, so the table is searched by value. The inner
      // block drops the lock before the rest is torn down.
      std::lock_guard<std::mutex> g(g_ttLock);
      for (auto it = g_ttFonts.begin(); it != g_ttFonts.end();)
        it = it->second == this ? g_ttFonts.erase(it) : std::next(it);
    }
    for (auto& [hg, e] : glyphs_)
      if (e.path) EngDeletePath(e.path);
    KLEngDeleteXform(xform_);
    // The order matters: the face belongs to the library, and the face reads from the mapped file,
    // so the mapping goes last.
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_Library(lib_);
    if (file_) munmap(file_, fileSize_);
  }

  // Opens the face at the size and transform; false with the error set.
  bool Open(const KL_TRUETYPE_SPEC& spec);
  void FillFontObj(FONTOBJ* fo, const KL_TRUETYPE_SPEC& spec) const;
  // Points into the vector's storage, as GlyphSet does. Both blocks are built once, in Open, and
  // must not be reassigned after their addresses have been given to the font object.
  IFIMETRICS* Ifi() { return reinterpret_cast<IFIMETRICS*>(ifi_.data()); }
  FD_GLYPHSET* GlyphSet() { return reinterpret_cast<FD_GLYPHSET*>(glyphSet_.data()); }
  XFORMOBJ* Xform() { return xform_; }
  bool Upright() const { return upright_; }
  bool FixedPitch() const { return FT_IS_FIXED_WIDTH(face_) != 0; }
  // Ascender and descender in device pixels (upright size).
  LONG Ascender() const { return static_cast<LONG>((face_->size->metrics.ascender + 63) >> 6); }
  // FreeType's descender is negative below the baseline, so it is negated and then rounded up:
  // -300 in 26.6 becomes 363 >> 6 = 5 pixels.
  LONG Descender() const { return static_cast<LONG>((-face_->size->metrics.descender + 63) >> 6); }

  GLYPHDATA* Glyph(HGLYPH hg, ULONG iMode) override;
  // Handles are the face's glyph indices, 0 to n - 1. With a null phg just the count is returned,
  // so a caller can size its array first.
  ULONG AllHandles(HGLYPH* phg) override {
    ULONG n = static_cast<ULONG>(face_->num_glyphs);
    if (phg)
      for (ULONG i = 0; i < n; ++i) phg[i] = i;
    return n;
  }
  // An upper bound in bytes for one glyph's GLYPHBITS: the largest of the line metrics, the scaled
  // face box and the measured outlines. The first call loads the whole face's glyphs and so
  // overwrites the glyph slot; later calls return the stored figure.
  ULONG MaxGlyphBits() override {
    if (maxBits_) return maxBits_;
    // The face's bounding box at the size, in whole pixels, as rows of bytes.
    LONG w = static_cast<LONG>((face_->size->metrics.max_advance >> 6) + 2);
    LONG h = static_cast<LONG>(((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6) + 2);
    double scale = static_cast<double>(face_->size->metrics.y_ppem) / face_->units_per_EM;
    LONG bw = static_cast<LONG>(std::ceil((face_->bbox.xMax - face_->bbox.xMin) * scale)) + 2;
    LONG bh = static_cast<LONG>(std::ceil((face_->bbox.yMax - face_->bbox.yMin) * scale)) + 2;
    w = std::max(w, bw), h = std::max(h, bh);
    // The figures so far describe the unturned face, so a transformed one starts from a square of
    // twice the longer side. The loop below measures outlines with the transform already applied.
    if (!upright_) w = h = std::max(w, h) * 2;
    ULONG most = static_cast<ULONG>(offsetof(GLYPHBITS, aj) + (w + 7) / 8 * h);
    // Hinting can push a glyph past the face's box (small sizes above all), so every
    // hinted outline is measured too: its control box, one pixel wider each way,
    // holds what the rasteriser makes of it. Loading without rendering keeps this cheap.
    for (FT_Long g = 0; g < face_->num_glyphs; ++g) {
      // A glyph that does not load is passed over rather than failing the call; the bound from the
      // face box still stands.
      if (FT_Load_Glyph(face_, static_cast<FT_UInt>(g), FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) ||
          face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        continue;
      FT_BBox box;
      FT_Outline_Get_CBox(&face_->glyph->outline, &box);
      // Edges are moved outward to whole pixels, then one is added on each side. With xMin -10 and
      // xMax 650 that is 11 - (-1) + 2 = 14 pixels, or 2 bytes a row.
      uint64_t gw = static_cast<uint64_t>(((box.xMax + 63) >> 6) - (box.xMin >> 6) + 2);
      uint64_t gh = static_cast<uint64_t>(((box.yMax + 63) >> 6) - (box.yMin >> 6) + 2);
      uint64_t bytes = offsetof(GLYPHBITS, aj) + (gw + 7) / 8 * gh;
      // Computed in 64 bits and capped, so a huge outline cannot wrap round to a small ULONG.
      most = static_cast<ULONG>(std::min<uint64_t>(std::max<uint64_t>(most, bytes), 0xFFFFFFFFu));
    }
    maxBits_ = most;
    return maxBits_;
  }

 private:
  bool Load(HGLYPH hg, FT_Int32 flags);
  bool MakeBits(HGLYPH hg, Entry& e);
  bool MakePath(HGLYPH hg, Entry& e);
  void BuildIfi();
  void BuildGlyphSet();
  void Advance(GLYPHDATA* gd) const;
  // The error of a FreeType failure: memory that ran out (since the last failure)
  // says so; anything else is a face that cannot be used.
  DWORD FaceError(FT_Error err);

  // Maps the face file; false with the error set (memory that ran out among them,
  // which FreeType's own opening would report as a face it does not know).
  bool MapFile(const std::string& path);

  // FreeType allocates and frees through this until FT_Done_Library, which the destructor's body
  // calls while the members are still alive.
  FaceMemory memory_;
  // The face reads its tables from this mapping on demand, since FT_New_Memory_Face does not copy
  // the data. It must outlive face_.
  void* file_ = nullptr;
  size_t fileSize_ = 0;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  XFORMOBJ* xform_ = nullptr;
  // 16.16 fixed point, FreeType's axes. It stays the identity, and is not handed to FreeType, for
  // an upright font.
  FT_Matrix matrix_ = {0x10000, 0, 0, 0x10000};
  bool upright_ = true;
  std::vector<ULONG> ifi_;       // IFIMETRICS and its names
  std::vector<ULONG> glyphSet_;  // FD_GLYPHSET, its runs and handles
  // Nothing is evicted before the source is destroyed. A std::map keeps its nodes in place as it
  // grows, which the GLYPHDATA pointers given out by Glyph depend on.
  std::map<HGLYPH, Entry> glyphs_;
  ULONG maxBits_ = 0;  // MaxGlyphBits, once measured
};

bool FreeTypeSource::MapFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : kl::ErrorFromErrno(errno), false);
  struct stat st;
  // Errors are gathered here so that the descriptor is closed on one path, and errno is read
  // before close can change it.
  DWORD err = ERROR_SUCCESS;
  // Accepts a regular file of 1 to 0x7FFFFFFF bytes. An empty one has to be turned away here, as
  // mmap refuses a length of 0.
  if (fstat(fd, &st) != 0) err = kl::ErrorFromErrno(errno);
  else if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > 0x7FFFFFFFu) err = ERROR_BAD_FORMAT;
  if (err == ERROR_SUCCESS) {
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      err = kl::ErrorFromErrno(errno);
    } else {
      file_ = p;
      fileSize_ = static_cast<size_t>(st.st_size);
    }
  }
  // A mapping stays valid after its descriptor is closed.
  close(fd);
  return err == ERROR_SUCCESS ? true : Fail(err, false);
}

// The allocation flag outranks FreeType's own code, because a failed allocation can surface as an
// unknown format. Clearing it keeps one shortage from being blamed for a later, unrelated failure.
DWORD FreeTypeSource::FaceError(FT_Error err) {
  const bool memory = memory_.failed;
  memory_.failed = false;
  if (memory || FT_ERROR_BASE(err) == FT_Err_Out_Of_Memory) return ERROR_NOT_ENOUGH_MEMORY;
  if (FT_ERROR_BASE(err) == FT_Err_Cannot_Open_Resource) return ERROR_FILE_NOT_FOUND;
  return ERROR_BAD_FORMAT;
}

// On failure the members set so far are left for the destructor to release, so a source whose Open
// failed can simply be destroyed.
bool FreeTypeSource::Open(const KL_TRUETYPE_SPEC& spec) {
  // FT_New_Library takes our allocator but starts with no modules, so the font drivers and
  // rasterisers have to be added next, before a face can be opened.
  if (FT_New_Library(&memory_.rec, &lib_)) return Fail(ERROR_NOT_ENOUGH_MEMORY, false);
  FT_Add_Default_Modules(lib_);
  FT_Set_Default_Properties(lib_);
  if (!MapFile(FacePath(spec.pFace))) return false;
  FT_Error err = FT_New_Memory_Face(lib_, static_cast<const FT_Byte*>(file_), static_cast<FT_Long>(fileSize_), 0, &face_);
  if (err) return Fail(FaceError(err), false);
  // Outlines are needed for both glyph modes, and units_per_EM is a divisor below and in
  // MaxGlyphBits.
  if (!FT_IS_SCALABLE(face_) || face_->units_per_EM == 0) return Fail(ERROR_BAD_FORMAT, false);
  // A width of 0 tells FreeType to use the height for both, so the em is lEmHeight pixels square.
  err = FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(spec.lEmHeight));
  if (err) return Fail(FaceError(err), false);
  // BuildIfi and BuildGlyphSet walk the selected character map, so this comes before them.
  FT_Select_Charmap(face_, FT_ENCODING_UNICODE);

  XFORML d = {1, 0, 0, 1, 0, 0};
  // The translation is dropped: a font's transform turns and scales glyphs, while their place
  // comes from the string.
  if (spec.pxform) d = {spec.pxform->eM11, spec.pxform->eM12, spec.pxform->eM21, spec.pxform->eM22, 0, 0};
  upright_ = d.eM11 == 1 && d.eM12 == 0 && d.eM21 == 0 && d.eM22 == 1;
  if (!upright_) {
    // FreeType's plane has y upward: the device matrix seen through the flip.
    auto fx = [](double v) { return static_cast<FT_Fixed>(std::lround(v * 65536.0)); };
    // Flipping y on both sides negates the two off-diagonal terms, and FreeType lists them as xx,
    // xy, yx, yy. The quarter turn {0, -1, 1, 0} becomes {0, -1, 1, 0} here too, which sends
    // FreeType's (1, 0) to (0, 1), up the page.
    matrix_ = {fx(d.eM11), fx(-d.eM21), fx(-d.eM12), fx(d.eM22)};
    // The face remembers the transform and applies it in FT_Load_Glyph to outline and advance
    // alike, so bits, paths and advances all come out turned.
    FT_Set_Transform(face_, &matrix_, nullptr);
  }
  // Font units to device pixels: the em's scale, then the device transform.
  float s = static_cast<float>(spec.lEmHeight) / static_cast<float>(face_->units_per_EM);
  // With an em height of 40 and 2048 units per em, s is 40 / 2048, so 2048 font units come out as
  // 40 pixels.
  XFORML n = {d.eM11 * s, d.eM12 * s, d.eM21 * s, d.eM22 * s, 0, 0};
  xform_ = KLEngCreateXform(&n);
  if (!xform_) return false;
  BuildIfi();
  BuildGlyphSet();
  return true;
}

// Needs an opened face, since cxMax is read from the size metrics and rounded up to a whole pixel.
// Of the simulation flags just bold and italic pass through, and a resolution with cx 0 becomes
// 600 by 600.
void FreeTypeSource::FillFontObj(FONTOBJ* fo, const KL_TRUETYPE_SPEC& spec) const {
  *fo = FONTOBJ{};
  fo->iUniq = spec.iUniq;
  fo->iFace = 1;
  fo->cxMax = static_cast<ULONG>((face_->size->metrics.max_advance + 63) >> 6);
  fo->flFontType = FO_TYPE_TRUETYPE | (spec.flSim & (FO_SIM_BOLD | FO_SIM_ITALIC));
  fo->iTTUniq = spec.iUniq;
  fo->iFile = 1;
  fo->sizLogResPpi = spec.sizLogResPpi.cx ? spec.sizLogResPpi : SIZE{600, 600};
  fo->ulStyleSize = static_cast<ULONG>(spec.lEmHeight);
}

// Lays out one block: the IFIMETRICS, then four names found by byte offsets from its start.
// FreeType gives null for a table the face lacks, so fields fall back to the face's general
// values, to fixed defaults or to the 0 the block starts with.
void FreeTypeSource::BuildIfi() {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face_, FT_SFNT_POST));
  std::string familyA = face_->family_name ? face_->family_name : "";
  std::string styleA = face_->style_name ? face_->style_name : "";
  std::u16string family = Utf16(familyA), style = Utf16(styleA);
  // A plain style adds nothing to the name: "DejaVu Sans" with "Book" stays "DejaVu Sans", while
  // "Bold" gives "DejaVu Sans Bold".
  std::u16string faceName = Utf16(styleA.empty() || styleA == "Book" || styleA == "Regular" ? familyA
                                                                                            : familyA + " " + styleA);
  std::u16string unique = Utf16(familyA + ":" + styleA);
  // The names follow the block, each ended by a 0.
  size_t off = sizeof(IFIMETRICS);
  // Sizes count the terminator: a family name of 11 characters takes 2 * 12 = 24 bytes, so the
  // style name starts 24 bytes after it.
  size_t offFamily = off, offStyle = offFamily + 2 * (family.size() + 1), offFace = offStyle + 2 * (style.size() + 1),
         offUnique = offFace + 2 * (faceName.size() + 1), end = offUnique + 2 * (unique.size() + 1);
  // Rounded up to whole ULONGs, so an end of 302 gives a total of 304.
  size_t total = (end + 3) / 4 * 4;
  // This may move the storage, so base and m are taken after it.
  ifi_.assign(total / 4, 0);
  auto* base = reinterpret_cast<BYTE*>(ifi_.data());
  auto put = [&](size_t at, const std::u16string& s) { std::memcpy(base + at, s.c_str(), 2 * (s.size() + 1)); };
  put(offFamily, family);
  put(offStyle, style);
  put(offFace, faceName);
  put(offUnique, unique);
  IFIMETRICS* m = Ifi();
  m->cjThis = static_cast<ULONG>(total);
  m->dpwszFamilyName = static_cast<PTRDIFF>(offFamily);
  m->dpwszStyleName = static_cast<PTRDIFF>(offStyle);
  m->dpwszFaceName = static_cast<PTRDIFF>(offFace);
  m->dpwszUniqueName = static_cast<PTRDIFF>(offUnique);
  m->jWinCharSet = ANSI_CHARSET;
  // Pitch in the low bits (fixed 1, variable 2), family in the high nibble.
  BYTE family4 = FT_IS_FIXED_WIDTH(face_) ? 0x30 : 0x20;  // modern or swiss
  // Comes after the pitch choice and overrides it, so a fixed-width face with serifs is roman here
  // while its pitch bits still say fixed.
  if (os2 && os2->panose[1] >= 2 && os2->panose[1] <= 10) family4 = 0x10;  // serifs: roman
  m->jWinPitchAndFamily = static_cast<BYTE>((FT_IS_FIXED_WIDTH(face_) ? 1 : 2) | family4);
  m->usWinWeight = os2 ? os2->usWeightClass : 400;
  m->flInfo = FM_INFO_TECH_TRUETYPE | FM_INFO_ARB_XFORMS | FM_INFO_1BPP | FM_INFO_RETURNS_OUTLINES |
              FM_INFO_RETURNS_BITMAPS | FM_INFO_RIGHT_HANDED | (FT_IS_FIXED_WIDTH(face_) ? FM_INFO_CONSTANT_WIDTH : 0);
  m->fsSelection = os2 ? static_cast<USHORT>(os2->fsSelection & 0x7F) : FM_SEL_REGULAR;
  m->fsType = os2 ? os2->fsType : 0;
  m->fwdUnitsPerEm = static_cast<FWORD>(face_->units_per_EM);
  m->fwdLowestPPEm = 8;
  m->fwdWinAscender = static_cast<FWORD>(os2 ? os2->usWinAscent : face_->ascender);
  // The Windows descent counts downward as a positive number, so the face's negative descender is
  // negated in the fallback. The Mac and typographic descenders below keep their sign.
  m->fwdWinDescender = static_cast<FWORD>(os2 ? os2->usWinDescent : -face_->descender);
  m->fwdMacAscender = static_cast<FWORD>(hhea ? hhea->Ascender : face_->ascender);
  m->fwdMacDescender = static_cast<FWORD>(hhea ? hhea->Descender : face_->descender);
  m->fwdMacLineGap = static_cast<FWORD>(hhea ? hhea->Line_Gap : 0);
  m->fwdTypoAscender = static_cast<FWORD>(os2 ? os2->sTypoAscender : face_->ascender);
  m->fwdTypoDescender = static_cast<FWORD>(os2 ? os2->sTypoDescender : face_->descender);
  m->fwdTypoLineGap = static_cast<FWORD>(os2 ? os2->sTypoLineGap : 0);
  m->fwdAveCharWidth = static_cast<FWORD>(os2 ? os2->xAvgCharWidth : face_->max_advance_width / 2);
  m->fwdMaxCharInc = static_cast<FWORD>(face_->max_advance_width);
  // The OS/2 table carries cap height and x-height from version 2 on; an older table leaves both
  // at 0.
  m->fwdCapHeight = static_cast<FWORD>(os2 && os2->version >= 2 ? os2->sCapHeight : 0);
  m->fwdXHeight = static_cast<FWORD>(os2 && os2->version >= 2 ? os2->sxHeight : 0);
  if (os2) {
    m->fwdSubscriptXSize = os2->ySubscriptXSize;
    m->fwdSubscriptYSize = os2->ySubscriptYSize;
    m->fwdSubscriptXOffset = os2->ySubscriptXOffset;
    m->fwdSubscriptYOffset = os2->ySubscriptYOffset;
    m->fwdSuperscriptXSize = os2->ySuperscriptXSize;
    m->fwdSuperscriptYSize = os2->ySuperscriptYSize;
    m->fwdSuperscriptXOffset = os2->ySuperscriptXOffset;
    m->fwdSuperscriptYOffset = os2->ySuperscriptYOffset;
    m->fwdStrikeoutSize = os2->yStrikeoutSize;
    m->fwdStrikeoutPosition = os2->yStrikeoutPosition;
    std::memcpy(m->achVendId, os2->achVendID, 4);
    std::memcpy(&m->panose, os2->panose, sizeof m->panose);
  }
  if (post) {
    m->fwdUnderscoreSize = static_cast<FWORD>(post->underlineThickness);
    m->fwdUnderscorePosition = static_cast<FWORD>(post->underlinePosition);
  }
  FT_UInt gi = 0;
  // FreeType walks the map in ascending order and signals the end with glyph index 0, so an empty
  // map skips the loop with first and last both 0. Characters past 0xFFFF do not move last, which
  // has to fit a WCHAR.
  FT_ULong first = FT_Get_First_Char(face_, &gi), last = first;
  for (FT_ULong c = first; gi != 0; c = FT_Get_Next_Char(face_, c, &gi))
    if (c <= 0xFFFF) last = c;
  m->wcFirstChar = static_cast<WCHAR>(first);
  m->wcLastChar = static_cast<WCHAR>(last);
  // The white square stands in for missing characters if the face maps it, otherwise a space.
  m->wcDefaultChar = FT_Get_Char_Index(face_, 0x25A1) ? u'\x25A1' : u' ';
  m->wcBreakChar = u' ';
  // The byte-sized fields are capped, not truncated: a last character of 0xFFFD gives 0xFF rather
  // than 0xFD.
  m->chFirstChar = static_cast<BYTE>(std::min<FT_ULong>(first, 0xFF));
  m->chLastChar = static_cast<BYTE>(std::min<FT_ULong>(last, 0xFF));
  m->chDefaultChar = '.';
  m->chBreakChar = ' ';
  m->ptlBaseline = {1, 0};
  m->ptlAspect = {1, 1};
  m->ptlCaret = {0, 1};
  m->rclFontBox = {static_cast<LONG>(face_->bbox.xMin), static_cast<LONG>(face_->bbox.yMax),
                   static_cast<LONG>(face_->bbox.xMax), static_cast<LONG>(face_->bbox.yMin)};
}

// Gathers the runs first, as the sizes must be known to lay out one block: header, run array, then
// the handles of all runs end to end. The runs' phg pointers lead into the same block, so it
// cannot be copied elsewhere byte for byte.
void FreeTypeSource::BuildGlyphSet() {
  // Runs of consecutive characters of the character map's basic plane.
  struct Run {
    WCHAR low;
    std::vector<HGLYPH> hg;
  };
  std::vector<Run> runs;
  FT_UInt gi = 0;
  for (FT_ULong c = FT_Get_First_Char(face_, &gi); gi != 0; c = FT_Get_Next_Char(face_, c, &gi)) {
    // Characters come in ascending order, so the first one past the basic plane ends the walk.
    if (c > 0xFFFF) break;
    // A run goes on while the next character is low + size. After 0x41 and 0x42 the sum is 0x43,
    // so 0x44 starts a new run. The size limit keeps the count within cGlyphs, a USHORT.
    if (runs.empty() || runs.back().low + runs.back().hg.size() != c || runs.back().hg.size() == 0xFFFF)
      runs.push_back({static_cast<WCHAR>(c), {}});
    runs.back().hg.push_back(gi);
  }
  size_t handles = 0;
  for (const Run& r : runs) handles += r.hg.size();
  // Room for one run is kept even when the map is empty.
  size_t head = offsetof(FD_GLYPHSET, awcrun) + std::max<size_t>(runs.size(), 1) * sizeof(WCRUN);
  size_t total = head + handles * sizeof(HGLYPH);
  glyphSet_.assign((total + 3) / 4, 0);
  FD_GLYPHSET* gs = GlyphSet();
  gs->cjThis = static_cast<ULONG>(total);
  gs->flAccel = GS_16BIT_HANDLES;
  gs->cGlyphsSupported = static_cast<ULONG>(handles);
  gs->cRuns = static_cast<ULONG>(runs.size());
  auto* hg = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(gs) + head);
  for (size_t i = 0; i < runs.size(); ++i) {
    gs->awcrun[i].wcLow = runs[i].low;
    gs->awcrun[i].cGlyphs = static_cast<USHORT>(runs[i].hg.size());
    gs->awcrun[i].phg = hg;
    // std::copy returns the place after the last handle written, which is where the next run's
    // handles begin.
    hg = std::copy(runs[i].hg.begin(), runs[i].hg.end(), hg);
  }
}

// Leaves the glyph in face_->glyph until the next load. Embedded bitmaps are refused so that an
// outline is loaded at any size.
bool FreeTypeSource::Load(HGLYPH hg, FT_Int32 flags) {
  if (hg >= static_cast<HGLYPH>(face_->num_glyphs)) return Fail(ERROR_INVALID_PARAMETER, false);
  if (FT_Error err = FT_Load_Glyph(face_, static_cast<FT_UInt>(hg), flags | FT_LOAD_NO_BITMAP))
    return Fail(FaceError(err), false);
  return true;
}

// Reads the glyph slot, so it must be called before another glyph is loaded.
void FreeTypeSource::Advance(GLYPHDATA* gd) const {
  // The advance vector in device space: FreeType's y runs upward.
  const FT_Vector& a = face_->glyph->advance;
  // The length of the vector, whatever its direction: (0, 640) in 26.6 on a font turned upright
  // gives 160 in 28.4, or 10 pixels.
  gd->fxD = Fix26_6(static_cast<FT_Pos>(std::lround(std::hypot(static_cast<double>(a.x), static_cast<double>(a.y)))));
  gd->ptqD.x.QuadPart = static_cast<LONGLONG>(a.x) << 26;  // 26.6 to 32.32
  gd->ptqD.y.QuadPart = -(static_cast<LONGLONG>(a.y) << 26);
}

// Renders the hinted outline as 1-bit pixels and copies it into the entry. haveBits is set last,
// so a failed attempt is tried afresh at the next request.
bool FreeTypeSource::MakeBits(HGLYPH hg, Entry& e) {
  if (!Load(hg, FT_LOAD_TARGET_MONO)) return false;
  if (FT_Error err = FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_MONO)) return Fail(FaceError(err), false);
  const FT_Bitmap& bm = face_->glyph->bitmap;
  LONG cx = static_cast<LONG>(bm.width), cy = static_cast<LONG>(bm.rows);
  // bitmap_top counts upward from the baseline, while the origin counts downward: a top of 15
  // gives oy = -15.
  LONG ox = face_->glyph->bitmap_left, oy = -face_->glyph->bitmap_top;
  const bool blank = cx == 0 || cy == 0;
  if (blank) cx = cy = 1, ox = oy = 0;  // drivers expect at least one pixel
  // GLYPHBITS rows are packed to whole bytes, while FreeType's pitch may be wider, hence the copy
  // row by row.
  const LONG stride = (cx + 7) / 8;
  e.bits.assign((offsetof(GLYPHBITS, aj) + static_cast<size_t>(stride) * cy + 3) / 4 + 1, 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(e.bits.data());
  gb->ptlOrigin = {ox, oy};
  gb->sizlBitmap = {cx, cy};
  if (!blank) {
    for (LONG y = 0; y < cy; ++y) {
      // With a negative pitch the top row is the last one in the buffer, so the rows are read from
      // the end.
      const BYTE* src = bm.pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch
                                      : bm.buffer + static_cast<ptrdiff_t>(cy - 1 - y) * -bm.pitch;
      std::memcpy(gb->aj + static_cast<ptrdiff_t>(y) * stride, src, static_cast<size_t>(stride));
      // Clears the padding after the last pixel of a row. For cx = 13, 0xFF00 >> 5 cut to a byte
      // is 0xF8, which keeps the 5 bits in use.
      if (cx % 8) gb->aj[y * stride + stride - 1] &= static_cast<BYTE>(0xFF00 >> (cx % 8));
    }
  }
  GLYPHDATA& gd = e.bitsData;
  gd = GLYPHDATA{};
  gd.gdf.pgb = gb;
  gd.hg = hg;
  Advance(&gd);
  gd.fxA = ox * 16;
  gd.fxAB = (ox + (blank ? 0 : cx)) * 16;
  // Ink extents are distances from the baseline in 28.4, positive above for the top and below for
  // the bottom. With oy = -15 and cy = 19 they are 240 (15 pixels) and 64 (4 pixels).
  gd.fxInkTop = -oy * 16;
  gd.fxInkBottom = (blank ? 0 : cy + oy) * 16;
  gd.rclInk = blank ? RECTL{0, 0, 0, 0} : RECTL{ox, oy, ox + cx, oy + cy};
  e.haveBits = true;
  return true;
}

// Builds a PATHOBJ from FreeType's outline walk: points to 28.4 with y downward,
// quadratic pieces raised to cubics, every contour closed.
struct PathBuild {
  PATHOBJ* po;
  bool open = false;
  // Cleared by any path call that fails. The callbacks still return 0, so the walk runs to its end
  // and MakePath checks this once.
  bool ok = true;
  // The current point, kept because FreeType does not pass a curve's start to ConicTo.
  POINTFIX last = {0, 0};
};

POINTFIX ToFix(const FT_Vector* v) { return {Fix26_6(v->x), -Fix26_6(v->y)}; }

// FreeType reports no end of a contour, so the start of the next one closes the one before.
// MakePath closes the last.
int MoveTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<PathBuild*>(user);
  if (b->open) b->ok &= PATHOBJ_bCloseFigure(b->po) != 0;
  b->last = ToFix(to);
  b->ok &= PATHOBJ_bMoveTo(b->po, b->last) != 0;
  b->open = true;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<PathBuild*>(user);
  POINTFIX p = ToFix(to);
  b->ok &= PATHOBJ_bPolyLineTo(b->po, &p, 1) != 0;
  b->last = p;
  return 0;
}

// In one dimension, a start of 0, control 30 and end 60 give the cubic 0, 20, 40, 60.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* b = static_cast<PathBuild*>(user);
  POINTFIX q = ToFix(control), e = ToFix(to), p0 = b->last;
  // The cubic through the same curve: control points two thirds towards q.
  auto third = [](FIX a, FIX c) { return static_cast<FIX>(a + std::lround(2.0 * (c - a) / 3.0)); };
  POINTFIX c[3] = {{third(p0.x, q.x), third(p0.y, q.y)}, {third(e.x, q.x), third(e.y, q.y)}, e};
  b->ok &= PATHOBJ_bPolyBezierTo(b->po, c, 3) != 0;
  b->last = e;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<PathBuild*>(user);
  POINTFIX c[3] = {ToFix(c1), ToFix(c2), ToFix(to)};
  b->ok &= PATHOBJ_bPolyBezierTo(b->po, c, 3) != 0;
  b->last = c[2];
  return 0;
}

// Uses the unhinted outline, so its edges can differ a little from the hinted bits of the same
// glyph. A glyph without contours gives an empty path, not an error.
bool FreeTypeSource::MakePath(HGLYPH hg, Entry& e) {
  if (!Load(hg, FT_LOAD_NO_HINTING)) return false;
  FT_GlyphSlot slot = face_->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return Fail(ERROR_BAD_FORMAT, false);
  PATHOBJ* po = EngCreatePath();
  if (!po) return false;
  PathBuild b{po};
  FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  // b.open is still set after the walk if there was at least one contour, and that last one needs
  // closing.
  if (FT_Outline_Decompose(&slot->outline, &funcs, &b) || !b.ok || (b.open && !PATHOBJ_bCloseFigure(po))) {
    // The entry does not hold the path yet, so the destructor would not find it.
    EngDeletePath(po);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, false);
  }
  GLYPHDATA& gd = e.pathData;
  gd = GLYPHDATA{};
  gd.gdf.ppo = po;
  gd.hg = hg;
  Advance(&gd);
  RECTFX box;
  PATHOBJ_vGetBounds(po, &box);
  gd.fxA = box.xLeft;
  gd.fxAB = box.xRight;
  gd.fxInkTop = -box.yTop;
  gd.fxInkBottom = box.yBottom;
  // Rounded outward to whole pixels: an edge at -5 goes to -1 and one at 21 goes to 2.
  gd.rclInk = {box.xLeft >> 4, box.yTop >> 4, (box.xRight + 15) >> 4, (box.yBottom + 15) >> 4};
  // From here the entry owns the path, and the source's destructor deletes it.
  e.path = po;
  return true;
}

// Any mode other than FO_PATHOBJ is answered with bits. The range check comes before the map
// lookup, since operator[] would add an entry for a bad handle.
GLYPHDATA* FreeTypeSource::Glyph(HGLYPH hg, ULONG iMode) {
  if (hg >= static_cast<HGLYPH>(face_->num_glyphs)) return Fail(ERROR_INVALID_PARAMETER, static_cast<GLYPHDATA*>(nullptr));
  Entry& e = glyphs_[hg];
  if (iMode == FO_PATHOBJ) {
    if (!e.path && !MakePath(hg, e)) return nullptr;
    return &e.pathData;
  }
  if (!e.haveBits && !MakeBits(hg, e)) return nullptr;
  return &e.bitsData;
}

// Gives null for a font made some other way and for one that is no longer registered.
FreeTypeSource* AsTrueType(FONTOBJ* pfo) {
  std::lock_guard<std::mutex> g(g_ttLock);
  auto it = g_ttFonts.find(pfo);
  return it == g_ttFonts.end() || !IsRegistered(ObjKind::Font, pfo) ? nullptr : it->second;
}

}  // namespace
}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

KLAPI FONTOBJ* KLEngCreateTrueTypeFont(const KL_TRUETYPE_SPEC* pSpec) noexcept try {
  if (!pSpec || !pSpec->pFace || pSpec->lEmHeight < 1 || pSpec->lEmHeight > 4096)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<FONTOBJ*>(nullptr));
  auto src = std::make_unique<FreeTypeSource>();
  if (!src->Open(*pSpec)) return nullptr;
  KL_FONT_SPEC spec = {};
  src->FillFontObj(&spec.fo, *pSpec);
  spec.pifi = src->Ifi();
  spec.pxo = src->Xform();
  spec.pfdg = src->GlyphSet();
  // Kept aside because release() empties src before the table entry can be made.
  FreeTypeSource* raw = src.get();
  FONTOBJ* fo = CreateSourcedFont(&spec, src.release());
  if (!fo) return nullptr;
  // The pair is entered once the font object exists, as its address is the key.
  std::lock_guard<std::mutex> g(g_ttLock);
  g_ttFonts[fo] = raw;
  return fo;
} KL_CATCH(nullptr)

KLAPI STROBJ* KLEngCreateTrueTypeString(FONTOBJ* pfo, LPCWSTR pwsz, ULONG cwc, POINTL ptlOrigin, const POINTL* pptlPos,
                                        BOOL bAllAtOnce) noexcept try {
  FreeTypeSource* src = AsTrueType(pfo);
  // A null text is accepted for an empty string; the length is limited to 65536 characters.
  if (!src || (cwc && !pwsz) || cwc > 0x10000) return Fail(ERROR_INVALID_PARAMETER, static_cast<STROBJ*>(nullptr));
  const FD_GLYPHSET* gs = src->GlyphSet();
  std::vector<GLYPHPOS> pos(cwc);
  // Points at the source's cached entries, which stay in place while later glyphs are added.
  std::vector<const GLYPHDATA*> gds(cwc);
  // The advance runs in 28.4 so rounding does not pile up along the string.
  LONGLONG ax = static_cast<LONGLONG>(ptlOrigin.x) << 4, ay = static_cast<LONGLONG>(ptlOrigin.y) << 4;
  for (ULONG i = 0; i < cwc; ++i) {
    // A character found in no run keeps handle 0, the face's missing-glyph shape.
    HGLYPH hg = 0;
    for (ULONG r = 0; r < gs->cRuns; ++r) {
      const WCRUN& run = gs->awcrun[r];
      if (pwsz[i] >= run.wcLow && pwsz[i] < run.wcLow + run.cGlyphs) {
        hg = run.phg[pwsz[i] - run.wcLow];
        break;
      }
    }
    GLYPHDATA* gd = src->Glyph(hg, FO_GLYPHBITS);
    // One glyph that cannot be made fails the whole string.
    if (!gd) return nullptr;
    gds[i] = gd;
    pos[i].hg = hg;
    pos[i].pgdf = &gd->gdf;
    if (pptlPos) {
      pos[i].ptl = pptlPos[i];
    } else {
      // Rounds to the nearest pixel: from x = 7 (112) an advance of 10.5 pixels (168) gives 280,
      // and (280 + 8) >> 4 = 18.
      pos[i].ptl = {static_cast<LONG>((ax + 8) >> 4), static_cast<LONG>((ay + 8) >> 4)};
      // From 32.32 to 28.4 drops 28 fraction bits, so one pixel, 1 << 32, becomes 16.
      ax += gd->ptqD.x.QuadPart >> 28;
      ay += gd->ptqD.y.QuadPart >> 28;
    }
  }
  KL_STRING_SPEC s = {};
  s.cGlyphs = cwc;
  s.pgp = pos.data();
  s.pwszOrg = pwsz;
  s.bAllAtOnce = bAllAtOnce;
  s.dwCodePage = 1252;  // the faces are described as ANSI_CHARSET
  s.pfo = nullptr;      // the positions already carry the glyphs' bits
  if (!pptlPos) {
    s.flAccel = SO_FLAG_DEFAULT_PLACEMENT | (src->Upright() ? SO_HORIZONTAL : 0u);
    // One increment can describe the string when all advances are equal and run along x, so the
    // first glyph's stands for the rest, rounded to whole pixels.
    if (src->Upright() && src->FixedPitch() && cwc)
      s.ulCharInc = static_cast<ULONG>((gds[0]->ptqD.x.QuadPart + (1LL << 31)) >> 32);
  }
  // The background starts as an empty span at the origin and grows to take in the glyph positions
  // and the ends of their advances. An empty string keeps zero width.
  LONG left = ptlOrigin.x, right = ptlOrigin.x;
  for (ULONG i = 0; i < cwc; ++i) {
    LONG adv = static_cast<LONG>((gds[i]->fxD + 8) >> 4);
    left = std::min(left, pos[i].ptl.x);
    right = std::max(right, pos[i].ptl.x + adv);
  }
  s.rclBkGround = {left, ptlOrigin.y - src->Ascender(), right, ptlOrigin.y + src->Descender()};
  return KLEngCreateString(&s);
} KL_CATCH(nullptr)
