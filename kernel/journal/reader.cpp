// Journal reader: the record walk (Reader::Walk, Finish), the checks of every record
// kind and body object, and the one-line descriptions of records and bodies
// (KindName, Describe, DescribeBody).
#include "reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kl/bytes.h"

namespace klj {

namespace {

WORD Rd16(const BYTE* p) { return KLReadU16(p); }
DWORD Rd32(const BYTE* p) { return KLReadU32(p); }
LONG RdI32(const BYTE* p) { return KLReadI32(p); }

template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The spooler buffer [begin, end) that holds offset `off`, from the ascending starts.
void ChunkAt(const std::vector<size_t>& starts, size_t size, size_t off, size_t* begin, size_t* end) {
  auto it = std::upper_bound(starts.begin(), starts.end(), off);
  *begin = it == starts.begin() ? 0 : *(it - 1);
  *end = it == starts.end() ? size : *it;
}

// A spooler buffer the spooler-side hooks take for a record in a raster part: one
// that begins with a start-document or reset record, or a pass-through header alone.
bool IsHookRecord(const BYTE* p, size_t n) {
  if (n < 2) return false;
  WORD kind = Rd16(p);
  if (kind == KLJR_STARTDOC || kind == KLJR_RESETPDEV) return true;
  return n == KLJR_PASSTHROUGH_HEADER_SIZE && kind == KLJR_PASSTHROUGH &&
         std::memcmp(p + 6, KLJR_PASSTHROUGH_TAG, 6) == 0;
}

int TableIndex(BodyKind kind) { return static_cast<int>(kind); }

// One-line descriptions of the record kinds (KindTable::Entry::describe).

// A journal colour (red in the low byte) as the documents write colours: RRGGBB.
std::string Colour(DWORD c) {
  return Format("%02lX%02lX%02lX", static_cast<unsigned long>(c & 0xFF), static_cast<unsigned long>(c >> 8 & 0xFF),
                static_cast<unsigned long>(c >> 16 & 0xFF));
}

std::string Rect(const BYTE* p) {
  RECTL r = Load<RECTL>(p);
  return Format("(%ld, %ld, %ld, %ld)", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom));
}

// Up to `max` printable characters of a NUL-terminated field of `cap` bytes.
std::string Text(const BYTE* p, size_t cap) {
  std::string s;
  for (size_t i = 0; i < cap && p[i]; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return s;
}

std::string DescribeStartDoc(const BYTE* p) {
  const BYTE* s = p + offsetof(StartDocRecord, Settings);
  return Format("extra %lu, model %u, printable %lu x %lu, copies %d, colour %u, print mode %u, glyph cache %lu, "
                "document \"%s\", data file \"%s\"",
                static_cast<unsigned long>(Rd32(p + 2)), Rd16(s), static_cast<unsigned long>(Rd32(s + 2)),
                static_cast<unsigned long>(Rd32(s + 6)), static_cast<short>(Rd16(s + 40)), Rd16(s + 44),
                Rd16(s + offsetof(JobSettings, Private.wPrintMode)), static_cast<unsigned long>(Rd32(s + 28)),
                Text(s + offsetof(JobSettings, szDocName), KLJS_DOCNAME_CCH).c_str(),
                Text(s + offsetof(JobSettings, szDataFile), KLJS_DATAFILE_CCH).c_str());
}

std::string DescribePassThrough(const BYTE* p) {
  return Format("%lu bytes of printer data", static_cast<unsigned long>(Rd32(p + 2)));
}

std::string DescribeEndPage(const BYTE* p) {
  WORD f = Rd16(p + 2);
  return Format("page flags 0x%04X%s%s", f, (f & KLJ_PAGE_HAS_TEXT) ? " text" : "",
                (f & KLJ_PAGE_MONO) && !(f & KLJ_PAGE_NOT_MONO) ? " mono" : "");
}

std::string DescribeBeginPath(const BYTE* p) {
  return Format("path kind %lu", static_cast<unsigned long>(Rd32(p + 2)));
}

std::string DescribeEndPath(const BYTE* p) {
  return Format("end mode %u, mix 0x%04X, pen %ld, brush %ld", Rd16(p + 2), Rd16(p + 4),
                static_cast<long>(RdI32(p + 6)), static_cast<long>(RdI32(p + 10)));
}

std::string DescribePathShape(const BYTE* p) {
  return Format("object type %u, flags 0x%04X, %lu points", Rd16(p + 2), Rd16(p + 4),
                static_cast<unsigned long>(Rd32(p + 6)));
}

std::string DescribeBeginNewPath(const BYTE* p) {
  BeginNewPathRecord r = Load<BeginNewPathRecord>(p);
  return Format("path kind %ld, bounds %s, fill mode %ld, mix 0x%04X, pen %ld, brush %ld",
                static_cast<long>(r.lPathKind), Rect(p + 6).c_str(), static_cast<long>(r.lFillMode), r.wMix,
                static_cast<long>(r.lPenSize), static_cast<long>(r.lBrushSize));
}

std::string DescribeNewPathData(const BYTE* p) {
  NewPathDataRecord r = Load<NewPathDataRecord>(p);
  std::string s = Format("flags 0x%08lX, %lu points", static_cast<unsigned long>(r.dwFlags),
                         static_cast<unsigned long>(r.dwPointCount));
  if (!(r.dwFlags & KLJ_PD_POINTS16) && r.dwPointCount > 0) {
    POINTL a = Load<POINTL>(p + sizeof r);
    POINTL b = Load<POINTL>(p + sizeof r + 8 * (r.dwPointCount - 1));
    s += Format(" (%ld, %ld) .. (%ld, %ld)", static_cast<long>(a.x), static_cast<long>(a.y),
                static_cast<long>(b.x), static_cast<long>(b.y));
  }
  return s;
}

std::string DescribeTextOut(const BYTE* p) {
  TextOutRecord r = Load<TextOutRecord>(p);
  std::string s = Format("font %u, cell %ld x %ld, colour %s, background %s, parts %ld/%ld/%ld/%ld",
                         r.wFontNumber, static_cast<long>(r.lCharWidth), static_cast<long>(r.lEmHeight),
                         Colour(r.dwTextColor).c_str(), Rect(p + 10).c_str(),
                         static_cast<long>(r.lExtraSize), static_cast<long>(r.lClipSize),
                         static_cast<long>(r.lOpaqueSize), static_cast<long>(r.lGlyphSize));
  size_t q = sizeof r + static_cast<size_t>(std::max<LONG>(r.lExtraSize, 0)) +
             static_cast<size_t>(r.lClipSize > 0 ? r.lClipSize : 0) + static_cast<size_t>(r.lOpaqueSize);
  if (r.lExtraSize >= 8) {
    TextExtraPart e = Load<TextExtraPart>(p + sizeof r);
    s += Format(", flags 0x%04X, escapement %u, %u extra rects", e.wTextFlags, e.wEscapement, e.wExtraRectCount);
  }
  if (r.lGlyphSize >= 12) {
    TextGlyphPart g = Load<TextGlyphPart>(p + q);
    long n = -static_cast<long>(g.lMinusGlyphCount);
    s += Format(", %ld glyphs, font offset (%ld, %ld)", n, static_cast<long>(g.lFontOffsetX),
                static_cast<long>(g.lFontOffsetY));
    for (long i = 0; i < n && i < 8; ++i) {
      TextGlyph t = Load<TextGlyph>(p + q + sizeof g + 10 * i);
      s += Format(" 0x%04X@(%ld,%ld)", t.wCode, static_cast<long>(t.x), static_cast<long>(t.y));
    }
    if (n > 8) s += " ...";
  }
  return s;
}

std::string DescribeDrawGlyphBmp(const BYTE* p) {
  DrawGlyphBmpRecord r = Load<DrawGlyphBmpRecord>(p);
  return Format("at (%ld, %ld), colour %s, glyph %ld", static_cast<long>(r.x), static_cast<long>(r.y),
                Colour(r.dwColor).c_str(), static_cast<long>(r.lGlyphSize));
}

std::string DescribeShape(const BYTE* p) {
  ShapeRecord r = Load<ShapeRecord>(p);
  std::string s = Format("shape %u, point flags 0x%04X, %ld points, clip %ld, pen %ld, brush %ld, mix 0x%04X",
                         r.wShape, r.wPointFlags, static_cast<long>(r.lPointCount), static_cast<long>(r.lClipSize),
                         static_cast<long>(r.lPenSize), static_cast<long>(r.lBrushSize), r.wMix);
  if ((r.wPointFlags & KLJ_SHAPE_POINTS32) && r.lPointCount >= 2 && r.wShape != 5 && r.wShape != 0x4014 &&
      r.wShape != 0x4016) {
    POINTL a = Load<POINTL>(p + sizeof r);
    POINTL b = Load<POINTL>(p + sizeof r + 8);
    s += Format(" (%ld, %ld) (%ld, %ld)", static_cast<long>(a.x), static_cast<long>(a.y), static_cast<long>(b.x),
                static_cast<long>(b.y));
  }
  return s;
}

std::string DescribeBitBlt(const BYTE* p) {
  BitBltRecord r = Load<BitBltRecord>(p);
  return Format("dest (%ld, %ld) %ld x %ld, source (%ld, %ld) %ld x %ld, mask origin (%ld, %ld), ROP4 0x%04X, "
                "sizes %ld/%ld/%ld",
                static_cast<long>(r.lDestLeft), static_cast<long>(r.lDestTop), static_cast<long>(r.lDestWidth),
                static_cast<long>(r.lDestHeight), static_cast<long>(r.lSrcLeft), static_cast<long>(r.lSrcTop),
                static_cast<long>(r.lSrcWidth), static_cast<long>(r.lSrcHeight), static_cast<long>(r.lMaskX),
                static_cast<long>(r.lMaskY), r.wRop4, static_cast<long>(r.lSourceSize),
                static_cast<long>(r.lMaskSize), static_cast<long>(r.lBrushSize));
}

std::string DescribeClip(const BYTE* p) {
  LONG k = RdI32(p + 2);
  if (k == KLJ_CLIP_RECT) return "rectangle " + Rect(p + 6);
  return k == KLJ_CLIP_PATH ? "clip path" : "no clipping";
}

}  // namespace

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Truncated: return "truncated";
    case Status::PastEnd: return "past end";
    case Status::UnknownKind: return "unknown kind";
    case Status::BadSize: return "bad size";
    case Status::BadValue: return "bad value";
    case Status::BadReference: return "bad reference";
    case Status::BadOrder: return "bad order";
    case Status::BadFraming: return "bad framing";
    case Status::BadContainer: return "bad container";
  }
  return "?";
}

const char* BodyKindName(BodyKind kind) {
  switch (kind) {
    case BodyKind::Pen: return "PenObj";
    case BodyKind::Brush: return "BrushObj";
    case BodyKind::Glyph: return "GlyphObj";
    case BodyKind::Bitmap: return "BitmapObj";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// The record kinds: one entry each, with everything the reader knows of the kind.

struct KindTable {
  // Takes the parts and bodies behind the fixed header (c.pos is just past it): true
  // with c.pos past the record, or false through Reader::Fail.
  using Parse = bool (*)(Reader&, Reader::Cursor&, Record&);
  // Where the record may stand (checkOrder): true, or false through Reader::Fail.
  using Order = bool (*)(Reader&, const Record&, const char* name);
  // The change of page and path state once the record is whole and in order.
  using Enter = void (*)(Reader&, const Record&);
  // The record's key fields in one line.
  using Describe = std::string (*)(const BYTE*);

  struct Entry {
    WORD kind;
    const char* name;
    size_t header;  // what must be held before any size field of the record is read
    Parse parse;
    Order order;
    Enter enter;        // NULL: no change
    Describe describe;  // NULL: nothing beyond the name
  };
  static const Entry kEntries[];
  static const Entry* Find(WORD kind);

  static bool StartDoc(Reader& r, Reader::Cursor& c, Record& rec);
  static bool PassThrough(Reader& r, Reader::Cursor& c, Record& rec);
  static bool Plain(Reader& r, Reader::Cursor& c, Record& rec);
  static bool BeginPath(Reader& r, Reader::Cursor& c, Record& rec);
  static bool EndPath(Reader& r, Reader::Cursor& c, Record& rec);
  static bool PathShape(Reader& r, Reader::Cursor& c, Record& rec);
  static bool BeginNewPath(Reader& r, Reader::Cursor& c, Record& rec);
  static bool NewPathData(Reader& r, Reader::Cursor& c, Record& rec);
  static bool TextOut(Reader& r, Reader::Cursor& c, Record& rec);
  static bool DrawGlyphBmp(Reader& r, Reader::Cursor& c, Record& rec);
  static bool Shape(Reader& r, Reader::Cursor& c, Record& rec);
  static bool BitBlt(Reader& r, Reader::Cursor& c, Record& rec);
  static bool Clip(Reader& r, Reader::Cursor& c, Record& rec);

  // Parts several kinds share: the pen and then the brush body; the clip part of a
  // record (none, or one rectangle; a negative size means none).
  static bool PenAndBrush(Reader& r, Reader::Cursor& c, ObjectRef pen, ObjectRef brush, Record& rec);
  static bool ClipRect(Reader& r, Reader::Cursor& c, LONG size);
  // A part of size bytes ahead: none (0), or at least its fixed bytes and no more than
  // is left.
  static bool PartFits(Reader& r, Reader::Cursor& c, const char* part, LONG size, size_t fixed);

  // Pages do not nest: documents and pages start outside a page.
  static bool OutsidePage(Reader& r, const Record& rec, const char* name) {
    if (r.inPage_) return r.Fail(Status::BadOrder, rec.offset, Format("%s inside page %ld", name, r.pages_ - 1));
    return true;
  }
  // Records of the spooler-side framing: anywhere but inside a path group.
  static bool OutsidePathGroup(Reader& r, const Record& rec, const char* name) {
    if (r.inNewPath_) return r.Fail(Status::BadOrder, rec.offset, Format("%s inside a path group", name));
    return true;
  }
  static bool InPage(Reader& r, const Record& rec, const char* name) {
    if (!r.inPage_) return r.Fail(Status::BadOrder, rec.offset, Format("%s outside a page", name));
    return true;
  }
  // Drawing records: inside a page, not inside a path group.
  static bool Drawing(Reader& r, const Record& rec, const char* name) {
    return InPage(r, rec, name) && OutsidePathGroup(r, rec, name);
  }
  // A path group's data and its end: inside a page's path group.
  static bool PathPart(Reader& r, const Record& rec, const char* name) {
    if (!InPage(r, rec, name)) return false;
    if (!r.inNewPath_) return r.Fail(Status::BadOrder, rec.offset, Format("%s outside a path group", name));
    return true;
  }
  // A clip of kind -4 reuses the page's clip path: one must have come before.
  static bool ClipOrder(Reader& r, const Record& rec, const char* name) {
    if (!Drawing(r, rec, name)) return false;
    if (RdI32(rec.bytes + 2) == KLJ_CLIP_PATH && !r.clipPathOnPage_)
      return r.Fail(Status::BadOrder, rec.offset,
                    Format("%s of kind -4 before any clip path of page %ld", name, r.pages_ - 1));
    return true;
  }

  static void EnterDocument(Reader& r, const Record& rec) {
    r.StartDocument(rec.bytes + offsetof(StartDocRecord, Settings));
  }
  static void EnterPage(Reader& r, const Record&) {
    r.inPage_ = true;
    ++r.pages_;
    r.clipPathOnPage_ = false;
    if (r.options_.pageScopedGlyphs) r.tables_[TableIndex(BodyKind::Glyph)].clear();
  }
  static void LeavePage(Reader& r, const Record&) { r.inPage_ = false; }
  static void EnterPathGroup(Reader& r, const Record& rec) {
    r.inNewPath_ = true;
    if (RdI32(rec.bytes + offsetof(BeginNewPathRecord, lPathKind)) == KLJ_PATH_CLIP) r.clipPathOnPage_ = true;
  }
  static void LeavePathGroup(Reader& r, const Record&) { r.inNewPath_ = false; }
};

const KindTable::Entry KindTable::kEntries[] = {
    {KLJR_STARTDOC, "StartDocRecord", KLJR_STARTDOC_FIXED_SIZE + 2, StartDoc, OutsidePage, EnterDocument,
     DescribeStartDoc},
    {KLJR_STARTDOC_ALT1, "StartDocVariant0102", 2, Plain, OutsidePathGroup, nullptr, nullptr},
    {KLJR_STARTDOC_ALT2, "StartDocVariant0103", 2, Plain, OutsidePathGroup, nullptr, nullptr},
    {KLJR_STARTPAGE, "StartPageRecord", KLJR_STARTPAGE_SIZE, Plain, OutsidePage, EnterPage, nullptr},
    {KLJR_ENDPAGE, "EndPageRecord", KLJR_ENDPAGE_SIZE, Plain, Drawing, LeavePage, DescribeEndPage},
    {KLJR_RESETPDEV, "ResetPDEVRecord", KLJR_STARTDOC_FIXED_SIZE + 2, StartDoc, OutsidePage, EnterDocument,
     DescribeStartDoc},
    {KLJR_PASSTHROUGH, "PassThroughRecord", KLJR_PASSTHROUGH_HEADER_SIZE, PassThrough, OutsidePathGroup, nullptr,
     DescribePassThrough},
    {KLJR_BEGINPATH, "BeginPathRecord", KLJR_BEGINPATH_SIZE, BeginPath, Drawing, nullptr, DescribeBeginPath},
    {KLJR_ENDPATH, "EndPathRecord", KLJR_ENDPATH_SIZE, EndPath, Drawing, nullptr, DescribeEndPath},
    {KLJR_BEGINNEWPATH, "BeginNewPathRecord", KLJR_BEGINNEWPATH_SIZE, BeginNewPath, Drawing, EnterPathGroup,
     DescribeBeginNewPath},
    {KLJR_ENDNEWPATH, "EndNewPathRecord", KLJR_ENDNEWPATH_SIZE, Plain, PathPart, LeavePathGroup, nullptr},
    {KLJR_TEXTOUT, "TextOutRecord", KLJR_TEXTOUT_SIZE, TextOut, Drawing, nullptr, DescribeTextOut},
    {KLJR_DRAWGLYPHBMP, "DrawGlyphBmpRecord", KLJR_DRAWGLYPHBMP_SIZE, DrawGlyphBmp, Drawing, nullptr,
     DescribeDrawGlyphBmp},
    {KLJR_SHAPE, "ShapeRecord", KLJR_SHAPE_SIZE, Shape, Drawing, nullptr, DescribeShape},
    {KLJR_PATHSHAPE, "PathShapeRecord", KLJR_PATHSHAPE_SIZE, PathShape, Drawing, nullptr, DescribePathShape},
    {KLJR_NEWPATHDATA, "NewPathDataRecord", KLJR_NEWPATHDATA_SIZE, NewPathData, PathPart, nullptr,
     DescribeNewPathData},
    {KLJR_BITBLT, "BitBltRecord", KLJR_BITBLT_SIZE, BitBlt, Drawing, nullptr, DescribeBitBlt},
    {KLJR_CLIP, "ClipRecord", KLJR_CLIP_SIZE, Clip, ClipOrder, nullptr, DescribeClip},
};

const KindTable::Entry* KindTable::Find(WORD kind) {
  for (const Entry& e : kEntries)
    if (e.kind == kind) return &e;
  return nullptr;
}

const char* KindName(WORD kind) {
  if (kind == 0) return "raw data";
  const KindTable::Entry* e = KindTable::Find(kind);
  return e ? e->name : nullptr;
}

// A record being parsed: the piece, where the record starts and the next byte.
struct Reader::Cursor {
  const BYTE* data;
  size_t size;
  size_t start;
  size_t pos;
  const char* name;
  const std::vector<size_t>* chunks;  // spooler buffer offsets, or NULL
  size_t left() const { return size - pos; }
  const BYTE* at() const { return data + pos; }
};

Reader::Reader(const Options& options) : options_(options) {
  std::copy(std::begin(options.capacity), std::end(options.capacity), capacity_);
}

bool Reader::Fail(Status status, size_t offset, std::string message) {
  error_.status = status;
  error_.piece = piece_;
  error_.offset = offset;
  error_.message = Format("offset %zu (0x%zx): ", offset, offset) + message;
  return false;
}

// A StartDocRecord or ResetPDEVRecord opens a document: fresh object tables with the
// capacities of its JobSettings, and the job part's kind (print mode 0: raster data).
void Reader::StartDocument(const BYTE* settings) {
  capacity_[0] = Rd32(settings + offsetof(JobSettings, dwPenTableSize));
  capacity_[1] = Rd32(settings + offsetof(JobSettings, dwBrushTableSize));
  capacity_[2] = Rd32(settings + offsetof(JobSettings, dwGlyphCacheSize));
  capacity_[3] = Rd32(settings + offsetof(JobSettings, dwBitmapTableSize));
  for (auto& t : tables_) t.clear();
  rawPart_ = Rd16(settings + offsetof(JobSettings, Private.wPrintMode)) == 0;
  oldPathDepth_ = 0;
}

bool Reader::CheckPen(const Cursor& c, const BYTE* p, size_t n) {
  PenObj pen = Load<PenObj>(p);
  if (pen.lStyleCount < 0 || (pen.lStyleCount & 1))
    return Fail(Status::BadValue, c.start,
                Format("%s: PenObj style count %ld (must be even and not negative)", c.name,
                       static_cast<long>(pen.lStyleCount)));
  unsigned long long want = KljPenObjSize(pen.dwStyle, pen.lStyleCount);
  if (n != want)
    return Fail(Status::BadSize, c.start,
                Format("%s: pen size %zu, but its PenObj (style 0x%08lX, %ld entries) takes %llu", c.name, n,
                       static_cast<unsigned long>(pen.dwStyle), static_cast<long>(pen.lStyleCount), want));
  return true;
}

bool Reader::CheckBitmap(const Cursor& c, const BYTE* p, size_t n, bool mask, const char* what) {
  if (n < sizeof(BitmapObj))
    return Fail(Status::BadSize, c.start, Format("%s: %s size %zu is smaller than a BitmapObj (32)", c.name, what, n));
  BitmapObj b = Load<BitmapObj>(p);
  WORD bpp = b.wBitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Fail(Status::BadValue, c.start, Format("%s: %s has %u bits per pixel", c.name, what, bpp));
  if (b.wCompression > KLJ_BMP_BITFIELDS)
    return Fail(Status::BadValue, c.start, Format("%s: %s has compression %u", c.name, what, b.wCompression));
  if (b.lWidth < 0 || b.lHeight < 0 || b.lRowBytes < 0 || b.lColorTableSize < 0 || b.lImageSize < 0)
    return Fail(Status::BadValue, c.start,
                Format("%s: %s has a negative field (width %ld, height %ld, row bytes %ld, table %ld, image %ld)",
                       c.name, what, static_cast<long>(b.lWidth), static_cast<long>(b.lHeight),
                       static_cast<long>(b.lRowBytes), static_cast<long>(b.lColorTableSize),
                       static_cast<long>(b.lImageSize)));
  // Largest colour table of the format: a palette of 2^bpp entries, three channel
  // masks for 16 and 32 bits, none for 24 bits.
  unsigned long long maxTable = bpp <= 8 ? 4ull << bpp : bpp == 24 ? 0 : 12;
  if ((b.lColorTableSize & 3) || static_cast<unsigned long long>(b.lColorTableSize) > maxTable ||
      (bpp > 8 && b.lColorTableSize != 0 && static_cast<unsigned long long>(b.lColorTableSize) != maxTable) ||
      (mask && b.lColorTableSize != 0))
    return Fail(Status::BadValue, c.start,
                Format("%s: %s of %u bits per pixel has a %ld-byte colour table", c.name, what, bpp,
                       static_cast<long>(b.lColorTableSize)));
  if (mask && bpp != 1)
    return Fail(Status::BadValue, c.start, Format("%s: mask of %u bits per pixel (must be 1)", c.name, bpp));
  unsigned long long want = KljBitmapObjSize(b.lColorTableSize, b.lImageSize);
  if (n != want)
    return Fail(Status::BadSize, c.start,
                Format("%s: %s size %zu, but its BitmapObj header, %ld table bytes and %ld image bytes take %llu",
                       c.name, what, n, static_cast<long>(b.lColorTableSize), static_cast<long>(b.lImageSize), want));
  // Uncompressed rows: a reader takes height rows of row bytes, each holding width pixels.
  if (b.wCompression == KLJ_BMP_RGB || b.wCompression == KLJ_BMP_BITFIELDS) {
    unsigned long long rowMin = (static_cast<unsigned long long>(b.lWidth) * bpp + 7) / 8;
    unsigned long long rows = static_cast<unsigned long long>(b.lRowBytes) * static_cast<unsigned long long>(b.lHeight);
    if (static_cast<unsigned long long>(b.lRowBytes) < rowMin || static_cast<unsigned long long>(b.lImageSize) < rows)
      return Fail(Status::BadSize, c.start,
                  Format("%s: %s of %ld x %ld at %u bits per pixel: row bytes %ld and image bytes %ld do not hold "
                         "its rows",
                         c.name, what, static_cast<long>(b.lWidth), static_cast<long>(b.lHeight), bpp,
                         static_cast<long>(b.lRowBytes), static_cast<long>(b.lImageSize)));
  }
  return true;
}

bool Reader::CheckBrush(const Cursor& c, const BYTE* p, size_t n) {
  if (n < sizeof(BrushObj))
    return Fail(Status::BadSize, c.start, Format("%s: brush size %zu is smaller than a BrushObj (20)", c.name, n));
  BrushObj br = Load<BrushObj>(p);
  if (br.wBrushKind != KLJ_BRUSH_SOLID && br.wBrushKind != KLJ_BRUSH_HATCH && br.wBrushKind != KLJ_BRUSH_PATTERN)
    return Fail(Status::BadValue, c.start, Format("%s: BrushObj kind %u", c.name, br.wBrushKind));
  if (br.wBrushKind == KLJ_BRUSH_HATCH && br.wHatchStyle > KLJ_HATCH_MAX)
    return Fail(Status::BadValue, c.start, Format("%s: BrushObj hatch style %u", c.name, br.wHatchStyle));
  if (br.lBitmapSize < 0 || (br.wBrushKind != KLJ_BRUSH_PATTERN && br.lBitmapSize != 0))
    return Fail(Status::BadValue, c.start,
                Format("%s: BrushObj of kind %u with bitmap size %ld", c.name, br.wBrushKind,
                       static_cast<long>(br.lBitmapSize)));
  if (n != KljBrushObjSize(br.lBitmapSize))
    return Fail(Status::BadSize, c.start,
                Format("%s: brush size %zu, but its BrushObj with a %ld-byte bitmap takes %llu", c.name, n,
                       static_cast<long>(br.lBitmapSize), KljBrushObjSize(br.lBitmapSize)));
  if (br.lBitmapSize > 0) return CheckBitmap(c, p + sizeof(BrushObj), static_cast<size_t>(br.lBitmapSize), false,
                                             "brush pattern");
  return true;
}

bool Reader::CheckGlyph(const Cursor& c, const BYTE* p, size_t n) {
  if (n < sizeof(GlyphObj))
    return Fail(Status::BadSize, c.start, Format("%s: glyph size %zu is smaller than a GlyphObj (16)", c.name, n));
  GlyphObj g = Load<GlyphObj>(p);
  if (g.lWidth < 0 || g.lHeight < 0)
    return Fail(Status::BadValue, c.start,
                Format("%s: GlyphObj of %ld x %ld", c.name, static_cast<long>(g.lWidth), static_cast<long>(g.lHeight)));
  unsigned long long bits = KljGlyphBits(g.lWidth, g.lHeight);
  if (g.dwBitmapBytes != bits)
    return Fail(Status::BadSize, c.start,
                Format("%s: GlyphObj of %ld x %ld counts %lu bitmap bytes, its rows take %llu", c.name,
                       static_cast<long>(g.lWidth), static_cast<long>(g.lHeight),
                       static_cast<unsigned long>(g.dwBitmapBytes), bits));
  if (n != KljGlyphObjSize(g.dwBitmapBytes))
    return Fail(Status::BadSize, c.start,
                Format("%s: glyph size %zu, but its GlyphObj takes %llu", c.name, n, KljGlyphObjSize(g.dwBitmapBytes)));
  return true;
}

// Takes the body an ObjectRef field announces, as the readers do: inline bodies are
// checked and entered under their id, references must name an earlier body of the
// same kind, a bitmap field of 1 is followed by a side-file name. Inside an old-style
// path a positive value only skips that many bytes.
bool Reader::TakeBody(Cursor& c, BodyKind kind, const char* field, ObjectRef ref, Record& rec) {
  Body body;
  body.kind = kind;
  body.field = field;
  body.ref = ref;
  body.offset = c.pos;
  if (ref == KLJ_REF_NONE) return true;
  if (oldPathDepth_ != 0) {
    body.inOldPath = true;
    body.id = KljRefId(ref);
    if (ref > 0) {
      if (static_cast<size_t>(ref) > c.left())
        return Fail(Status::PastEnd, c.start,
                    Format("%s: %s size %ld reaches past the end (%zu bytes left)", c.name, field,
                           static_cast<long>(ref), c.left()));
      body.bytes = static_cast<size_t>(ref);
      c.pos += body.bytes;
    }
    rec.bodies.push_back(body);
    return true;
  }
  auto& table = tables_[TableIndex(kind)];
  if (ref < 0) {
    body.id = KljRefId(ref);
    auto it = table.find(body.id);
    if (it == table.end())
      return Fail(Status::BadReference, c.start,
                  Format("%s: %s reference %ld names no earlier %s of id %lu in this %s", c.name, field,
                         static_cast<long>(ref), BodyKindName(kind), static_cast<unsigned long>(body.id),
                         kind == BodyKind::Glyph && options_.pageScopedGlyphs ? "page" : "document"));
    body.definedPiece = it->second.piece;
    body.definedAt = it->second.offset;
    rec.bodies.push_back(body);
    return true;
  }
  if (kind == BodyKind::Bitmap && KljRefIsSideFile(ref)) {
    const BYTE* nul = static_cast<const BYTE*>(std::memchr(c.at(), 0, c.left()));
    if (!nul)
      return Fail(Status::PastEnd, c.start, Format("%s: %s side-file name has no NUL before the end", c.name, field));
    body.sideFile.assign(reinterpret_cast<const char*>(c.at()), static_cast<size_t>(nul - c.at()));
    body.bytes = body.sideFile.size() + 1;
    c.pos += body.bytes;
    rec.bodies.push_back(body);
    return true;
  }
  if (static_cast<size_t>(ref) > c.left())
    return Fail(Status::PastEnd, c.start,
                Format("%s: %s size %ld reaches past the end (%zu bytes left)", c.name, field, static_cast<long>(ref),
                       c.left()));
  size_t n = static_cast<size_t>(ref);
  const BYTE* p = c.at();
  bool ok = true;
  switch (kind) {
    case BodyKind::Pen:
      if (n < sizeof(PenObj))
        return Fail(Status::BadSize, c.start, Format("%s: pen size %zu is smaller than a PenObj (32)", c.name, n));
      ok = CheckPen(c, p, n);
      break;
    case BodyKind::Brush: ok = CheckBrush(c, p, n); break;
    case BodyKind::Glyph: ok = CheckGlyph(c, p, n); break;
    case BodyKind::Bitmap:
      ok = CheckBitmap(c, p, n, std::strcmp(field, "mask") == 0, field);
      break;
  }
  if (!ok) return false;
  body.bytes = n;
  body.data = p;
  body.id = Rd32(p) & 0x7FFFFFFFu;
  if (body.id != 0 && body.id <= capacity_[TableIndex(kind)]) {
    table[body.id] = Defined{piece_, c.pos};
    body.stored = true;
  }
  c.pos += n;
  rec.bodies.push_back(body);
  return true;
}

// Point data of a shape: `count` points of 8 or 4 bytes, except the region scans of
// object type 5 and the counted figures of 0x4014/0x4016.
bool Reader::PointData(Cursor& c, DWORD objectType, bool points32, unsigned long long count, const char* what) {
  const unsigned long long pointBytes = points32 ? 8 : 4;
  unsigned long long bytes = 0;
  if (objectType == 5) {
    size_t q = c.pos;
    for (unsigned long long i = 0; i < count; ++i) {
      if (c.size - q < 2)
        return Fail(Status::PastEnd, c.start, Format("%s: region scan %llu of %llu reaches past the end", c.name, i, count));
      short k = static_cast<short>(Rd16(c.data + q));
      if (k < 0) return Fail(Status::BadValue, c.start, Format("%s: region scan %llu has %d x values", c.name, i, k));
      size_t scan = 2 * static_cast<size_t>(k) + 8;
      if (c.size - q < scan)
        return Fail(Status::PastEnd, c.start, Format("%s: region scan %llu of %llu reaches past the end", c.name, i, count));
      q += scan;
    }
    c.pos = q;
    return true;
  }
  if (objectType == 0x4014 || objectType == 0x4016) {
    if (count > c.left() / 4)
      return Fail(Status::PastEnd, c.start,
                  Format("%s: %llu figure counts reach past the end (%zu bytes left)", c.name, count, c.left()));
    unsigned long long total = 0;
    for (unsigned long long i = 0; i < count; ++i) total += Rd32(c.at() + 4 * i);
    bytes = 4 * count;
    if (total > (c.left() - bytes) / pointBytes)
      return Fail(Status::PastEnd, c.start,
                  Format("%s: %llu figure points reach past the end (%zu bytes left)", c.name, total,
                         static_cast<size_t>(c.left() - bytes)));
    c.pos += bytes + total * pointBytes;
    return true;
  }
  if (count > c.left() / pointBytes)
    return Fail(Status::PastEnd, c.start,
                Format("%s: %llu %s of %llu bytes reach past the end (%zu bytes left)", c.name, count, what,
                       pointBytes, c.left()));
  c.pos += count * pointBytes;
  return true;
}

bool Reader::ParseRecord(const BYTE* data, size_t size, size_t off, const std::vector<size_t>* chunks, Record& rec) {
  const size_t left = size - off;
  if (left < 2) return Fail(Status::Truncated, off, Format("a record kind needs 2 bytes, %zu left", left));
  const WORD kind = Rd16(data + off);
  const KindTable::Entry* info = KindTable::Find(kind);
  if (!info) return Fail(Status::UnknownKind, off, Format("unknown record kind 0x%04X", kind));
  if (left < info->header)
    return Fail(Status::Truncated, off,
                Format("%s needs %zu header bytes, %zu left", info->name, info->header, left));
  Cursor c{data, size, off, off + info->header, info->name, chunks};
  rec.offset = off;
  rec.kind = kind;
  rec.bytes = data + off;
  rec.bodies.clear();
  if (!info->parse(*this, c, rec)) return false;
  rec.size = c.pos - off;
  return true;
}

bool KindTable::StartDoc(Reader& rd, Reader::Cursor& c, Record&) {
  const size_t off = c.start;
  const size_t left = c.size - c.start;
  const BYTE* p = c.data + c.start;
  DWORD extra = Rd32(p + offsetof(StartDocRecord, dwExtraSize));
  WORD priv = Rd16(p + offsetof(StartDocRecord, Settings.Private));
  // The driver always writes the whole private part; a record with another private
  // size would be taken apart differently by the readers (382 + private + extra)
  // and by the writer's layout (848 + extra).
  if (priv != KLDM_PRIVATE_SIZE)
    return rd.Fail(Status::BadSize, off,
                   Format("%s: private size %u (the record is laid out for %u)", c.name, priv, KLDM_PRIVATE_SIZE));
  unsigned long long total = KLJR_STARTDOC_FIXED_SIZE + static_cast<unsigned long long>(priv) + extra;
  if (total > left)
    return rd.Fail(Status::PastEnd, off,
                   Format("%s with %lu extra bytes takes %llu bytes, %zu left", c.name,
                          static_cast<unsigned long>(extra), total, left));
  if (c.chunks) {
    size_t b, e;
    ChunkAt(*c.chunks, c.size, off, &b, &e);
    if (b != off || e - off < total)
      return rd.Fail(Status::BadFraming, off,
                     Format("%s does not arrive whole at the start of a spooler buffer", c.name));
  }
  c.pos = off + static_cast<size_t>(total);
  return true;
}

bool KindTable::PassThrough(Reader& rd, Reader::Cursor& c, Record&) {
  const size_t off = c.start;
  const size_t left = c.size - c.start;
  const BYTE* p = c.data + c.start;
  if (std::memcmp(p + offsetof(PassThroughRecord, szTag), KLJR_PASSTHROUGH_TAG, 6) != 0)
    return rd.Fail(Status::BadValue, off, Format("%s: the tag is not \"%s\"", c.name, KLJR_PASSTHROUGH_TAG));
  DWORD n = Rd32(p + offsetof(PassThroughRecord, dwCount));
  if (n > left - KLJR_PASSTHROUGH_HEADER_SIZE)
    return rd.Fail(Status::PastEnd, off,
                   Format("%s: %lu bytes of printer data reach past the end (%zu bytes left)", c.name,
                          static_cast<unsigned long>(n), left - KLJR_PASSTHROUGH_HEADER_SIZE));
  if (c.chunks) {
    size_t b, e;
    ChunkAt(*c.chunks, c.size, off, &b, &e);
    if (b != off || e - b != KLJR_PASSTHROUGH_HEADER_SIZE)
      return rd.Fail(Status::BadFraming, off, Format("%s header is not a spooler buffer of its own", c.name));
  }
  c.pos += n;
  return true;
}

bool KindTable::PenAndBrush(Reader& rd, Reader::Cursor& c, ObjectRef pen, ObjectRef brush, Record& rec) {
  return rd.TakeBody(c, BodyKind::Pen, "pen", pen, rec) && rd.TakeBody(c, BodyKind::Brush, "brush", brush, rec);
}

bool KindTable::ClipRect(Reader& rd, Reader::Cursor& c, LONG size) {
  if (size <= 0) return true;
  if (size != static_cast<LONG>(sizeof(RECTL)))
    return rd.Fail(Status::BadSize, c.start,
                   Format("%s: clip part size %ld (a clip rectangle is 16)", c.name, static_cast<long>(size)));
  if (c.left() < sizeof(RECTL))
    return rd.Fail(Status::PastEnd, c.start, Format("%s: clip rectangle reaches past the end", c.name));
  c.pos += sizeof(RECTL);
  return true;
}

bool KindTable::PartFits(Reader& rd, Reader::Cursor& c, const char* part, LONG size, size_t fixed) {
  if (size < 0 || static_cast<size_t>(size) > c.left())
    return rd.Fail(size < 0 ? Status::BadValue : Status::PastEnd, c.start,
                   Format("%s: %s size %ld (%zu bytes left)", c.name, part, static_cast<long>(size), c.left()));
  if (size > 0 && static_cast<size_t>(size) < fixed)
    return rd.Fail(Status::BadSize, c.start,
                   Format("%s: %s size %ld is smaller than its %zu fixed bytes", c.name, part, static_cast<long>(size),
                          fixed));
  return true;
}

bool KindTable::Plain(Reader&, Reader::Cursor&, Record&) {
  return true;
}

bool KindTable::BeginPath(Reader& rd, Reader::Cursor&, Record&) {
  ++rd.oldPathDepth_;
  return true;
}

bool KindTable::EndPath(Reader& rd, Reader::Cursor& c, Record& rec) {
  const BYTE* p = c.data + c.start;
  EndPathRecord r = Load<EndPathRecord>(p);
  if (rd.oldPathDepth_) --rd.oldPathDepth_;
  return PenAndBrush(rd, c, r.lPenSize, r.lBrushSize, rec);
}

bool KindTable::PathShape(Reader& rd, Reader::Cursor& c, Record&) {
  const BYTE* p = c.data + c.start;
  PathShapeRecord r = Load<PathShapeRecord>(p);
  if (!rd.PointData(c, r.wObjectType, r.wFlags & 1, r.dwPointCount, "points")) return false;
  return true;
}

bool KindTable::BeginNewPath(Reader& rd, Reader::Cursor& c, Record& rec) {
  const size_t off = c.start;
  const BYTE* p = c.data + c.start;
  BeginNewPathRecord r = Load<BeginNewPathRecord>(p);
  if (r.lPathKind < KLJ_PATH_STROKE || r.lPathKind > KLJ_PATH_CLIP)
    return rd.Fail(Status::BadValue, off, Format("%s: path kind %ld", c.name, static_cast<long>(r.lPathKind)));
  return PenAndBrush(rd, c, r.lPenSize, r.lBrushSize, rec);
}

bool KindTable::NewPathData(Reader& rd, Reader::Cursor& c, Record&) {
  const BYTE* p = c.data + c.start;
  NewPathDataRecord r = Load<NewPathDataRecord>(p);
  if (!rd.PointData(c, 18, !(r.dwFlags & KLJ_PD_POINTS16), r.dwPointCount, "points")) return false;
  return true;
}

bool KindTable::TextOut(Reader& rd, Reader::Cursor& c, Record&) {
  const size_t off = c.start;
  const BYTE* p = c.data + c.start;
  TextOutRecord r = Load<TextOutRecord>(p);
  // Extra part: 8 bytes and 16 per extra rectangle.
  if (!PartFits(rd, c, "extra part", r.lExtraSize, sizeof(TextExtraPart))) return false;
  if (r.lExtraSize > 0) {
    WORD m = Rd16(c.at() + offsetof(TextExtraPart, wExtraRectCount));
    if (static_cast<unsigned long long>(r.lExtraSize) != KljTextExtraSize(m))
      return rd.Fail(Status::BadSize, off,
                     Format("%s: extra part size %ld, but %u extra rectangles take %llu", c.name,
                            static_cast<long>(r.lExtraSize), m, KljTextExtraSize(m)));
    c.pos += static_cast<size_t>(r.lExtraSize);
  }
  if (!ClipRect(rd, c, r.lClipSize)) return false;
  // Opaque part: none or 20 bytes.
  if (r.lOpaqueSize != 0) {
    if (r.lOpaqueSize != KLJ_TEXT_OPAQUE_SIZE)
      return rd.Fail(Status::BadSize, off,
                     Format("%s: opaque part size %ld (must be 0 or 20)", c.name, static_cast<long>(r.lOpaqueSize)));
    if (c.left() < KLJ_TEXT_OPAQUE_SIZE)
      return rd.Fail(Status::PastEnd, off, Format("%s: opaque part reaches past the end", c.name));
    c.pos += KLJ_TEXT_OPAQUE_SIZE;
  }
  // Glyph part: -n, the font offset and n entries of 10 bytes.
  if (!PartFits(rd, c, "glyph part", r.lGlyphSize, sizeof(TextGlyphPart))) return false;
  if (r.lGlyphSize > 0) {
    LONG minusN = RdI32(c.at());
    if (minusN > 0)
      return rd.Fail(Status::BadValue, off,
                     Format("%s: glyph part count field %ld (holds minus the glyph count)", c.name,
                            static_cast<long>(minusN)));
    unsigned long long n = 0ull - static_cast<unsigned long long>(static_cast<long long>(minusN));
    if (static_cast<unsigned long long>(r.lGlyphSize) != KljTextGlyphSize(n))
      return rd.Fail(Status::BadSize, off,
                     Format("%s: glyph part size %ld, but %llu glyphs take %llu", c.name,
                            static_cast<long>(r.lGlyphSize), n, KljTextGlyphSize(n)));
    c.pos += static_cast<size_t>(r.lGlyphSize);
  }
  return true;
}

bool KindTable::DrawGlyphBmp(Reader& rd, Reader::Cursor& c, Record& rec) {
  const BYTE* p = c.data + c.start;
  DrawGlyphBmpRecord r = Load<DrawGlyphBmpRecord>(p);
  if (!rd.TakeBody(c, BodyKind::Glyph, "glyph", r.lGlyphSize, rec)) return false;
  return true;
}

bool KindTable::Shape(Reader& rd, Reader::Cursor& c, Record& rec) {
  const size_t off = c.start;
  const BYTE* p = c.data + c.start;
  ShapeRecord r = Load<ShapeRecord>(p);
  if (r.lPointCount < 0)
    return rd.Fail(Status::BadValue, off, Format("%s: point count %ld", c.name, static_cast<long>(r.lPointCount)));
  if (!rd.PointData(c, r.wShape, r.wPointFlags & KLJ_SHAPE_POINTS32, static_cast<unsigned long long>(r.lPointCount),
                 "points"))
    return false;
  if (!ClipRect(rd, c, r.lClipSize)) return false;
  return PenAndBrush(rd, c, r.lPenSize, r.lBrushSize, rec);
}

bool KindTable::BitBlt(Reader& rd, Reader::Cursor& c, Record& rec) {
  const BYTE* p = c.data + c.start;
  BitBltRecord r = Load<BitBltRecord>(p);
  if (!rd.TakeBody(c, BodyKind::Bitmap, "source", r.lSourceSize, rec) ||
      !rd.TakeBody(c, BodyKind::Bitmap, "mask", r.lMaskSize, rec) ||
      !rd.TakeBody(c, BodyKind::Brush, "brush", r.lBrushSize, rec))
    return false;
  return true;
}

bool KindTable::Clip(Reader& rd, Reader::Cursor& c, Record&) {
  const size_t off = c.start;
  const size_t left = c.size - c.start;
  const BYTE* p = c.data + c.start;
  LONG k = RdI32(p + offsetof(ClipRecord, lClipKind));
  if (k != KLJ_CLIP_NONE && k != KLJ_CLIP_RECT && k != KLJ_CLIP_PATH)
    return rd.Fail(Status::BadValue, off, Format("%s: clip kind %ld", c.name, static_cast<long>(k)));
  if (k == KLJ_CLIP_RECT) {
    if (c.left() < sizeof(RECTL))
      return rd.Fail(Status::Truncated, off,
                     Format("%s of kind 16 needs %u bytes, %zu left", c.name, KLJR_CLIP_RECT_SIZE, left));
    RECTL rc = Load<RECTL>(c.at());
    if (rc.left > rc.right || rc.top > rc.bottom)
      return rd.Fail(Status::BadValue, off,
                     Format("%s: rectangle (%ld, %ld, %ld, %ld) is not normalised", c.name, static_cast<long>(rc.left),
                            static_cast<long>(rc.top), static_cast<long>(rc.right), static_cast<long>(rc.bottom)));
    c.pos += sizeof(RECTL);
  }
  return true;
}

bool Reader::CheckOrder(const Record& rec) {
  const KindTable::Entry* e = KindTable::Find(rec.kind);
  return e->order(*this, rec, e->name);
}

bool Reader::Walk(const BYTE* data, size_t size, const Visitor& visit, const std::vector<size_t>* chunkStarts) {
  error_ = Error();
  // Buffer offsets: ascending from 0 within the data (none for no data).
  if (chunkStarts && (chunkStarts->empty() ? size != 0
                                           : chunkStarts->front() != 0 || chunkStarts->back() > size ||
                                                 !std::is_sorted(chunkStarts->begin(), chunkStarts->end()))) {
    Fail(Status::BadContainer, 0, "the spooler buffer offsets are not ascending from 0 within the data");
    ++piece_;
    return false;
  }
  size_t off = 0;
  bool ok = true;
  Record rec;
  while (off < size) {
    if (rawPart_) {
      // Raster data runs to the end of the piece, or with buffer offsets to the next
      // buffer the spooler-side hooks take for a record: one that begins with a
      // start-document or reset record, or a 12-byte pass-through header.
      size_t end = size;
      if (chunkStarts) {
        auto recordBuffer = [&](size_t at) {
          size_t b, e;
          ChunkAt(*chunkStarts, size, at, &b, &e);
          return b == at && IsHookRecord(data + b, e - b);
        };
        for (end = off; end < size && !recordBuffer(end);) {
          size_t b;
          ChunkAt(*chunkStarts, size, end, &b, &end);
        }
      }
      if (end > off) {
        rec = Record();
        rec.offset = off;
        rec.size = end - off;
        rec.kind = 0;
        rec.bytes = data + off;
        rec.page = inPage_ ? pages_ - 1 : -1;
        ++records_;
        off = end;
        if (!visit(rec)) break;
        continue;
      }
    }
    if (!ParseRecord(data, size, off, chunkStarts, rec)) {
      ok = false;
      break;
    }
    if (options_.checkOrder && !CheckOrder(rec)) {
      ok = false;
      break;
    }
    // State changes once the record is known to be whole and in order.
    if (const KindTable::Entry* e = KindTable::Find(rec.kind); e->enter) e->enter(*this, rec);
    rec.page = (inPage_ || rec.kind == KLJR_ENDPAGE) ? pages_ - 1 : -1;
    ++records_;
    off += rec.size;
    if (!visit(rec)) break;
  }
  ++piece_;
  return ok;
}

bool Reader::Finish() {
  if (!options_.checkOrder) return true;
  if (inNewPath_) return Fail(Status::BadOrder, 0, "the document ends inside a path group");
  if (inPage_) return Fail(Status::BadOrder, 0, Format("the document ends inside page %ld", pages_ - 1));
  return true;
}

// ---------------------------------------------------------------------------
// Descriptions

std::string Describe(const Record& rec) {
  if (rec.kind == 0) return Format("%zu bytes", rec.size);
  const KindTable::Entry* e = KindTable::Find(rec.kind);
  return e && e->describe ? e->describe(rec.bytes) : "";
}

std::string DescribeBody(const Body& b) {
  std::string head = Format("%s %s", b.field, BodyKindName(b.kind));
  if (b.inOldPath)
    return head + (b.ref < 0 ? Format(" reference to id %lu, not taken inside an old-style path",
                                      static_cast<unsigned long>(b.id))
                             : Format(" of %zu bytes, skipped inside an old-style path", b.bytes));
  if (b.ref < 0) {
    return head + Format(" reference to id %lu (piece %zu, offset %zu)", static_cast<unsigned long>(b.id),
                         b.definedPiece, b.definedAt);
  }
  if (b.kind == BodyKind::Bitmap && b.ref == KLJ_REF_SIDEFILE) return head + " in side file \"" + b.sideFile + "\"";
  if (!b.data) return head + Format(" of %zu bytes", b.bytes);
  head += Format(" of %zu bytes, id %lu%s", b.bytes, static_cast<unsigned long>(b.id), b.stored ? " (entered)" : "");
  switch (b.kind) {
    case BodyKind::Pen: {
      PenObj o = Load<PenObj>(b.data);
      return head + Format(": style 0x%08lX, miter %ld, width %ld, colour %s, %ld style entries, state %ld",
                           static_cast<unsigned long>(o.dwStyle), static_cast<long>(o.lMiterLimit),
                           static_cast<long>(o.lWidth), Colour(o.dwColor).c_str(),
                           static_cast<long>(o.lStyleCount), static_cast<long>(o.lStyleState));
    }
    case BodyKind::Brush: {
      BrushObj o = Load<BrushObj>(b.data);
      std::string s = head + Format(": kind %u, hatch %u, colours %s/%s, bitmap %ld", o.wBrushKind, o.wHatchStyle,
                                    Colour(o.dwColor).c_str(), Colour(o.dwBackColor).c_str(),
                                    static_cast<long>(o.lBitmapSize));
      if (o.lBitmapSize >= 32) {
        BitmapObj m = Load<BitmapObj>(b.data + sizeof o);
        s += Format(" (%ld x %ld, %u bpp)", static_cast<long>(m.lWidth), static_cast<long>(m.lHeight),
                    m.wBitsPerPixel);
      }
      return s;
    }
    case BodyKind::Glyph: {
      GlyphObj o = Load<GlyphObj>(b.data);
      return head + Format(": %ld x %ld, %lu bitmap bytes", static_cast<long>(o.lWidth), static_cast<long>(o.lHeight),
                           static_cast<unsigned long>(o.dwBitmapBytes));
    }
    case BodyKind::Bitmap: {
      BitmapObj o = Load<BitmapObj>(b.data);
      return head + Format(": %ld x %ld, %u bpp, compression %u, row bytes %ld, table %ld, image %ld",
                           static_cast<long>(o.lWidth), static_cast<long>(o.lHeight), o.wBitsPerPixel,
                           o.wCompression, static_cast<long>(o.lRowBytes), static_cast<long>(o.lColorTableSize),
                           static_cast<long>(o.lImageSize));
    }
  }
  return head;
}

}  // namespace klj
