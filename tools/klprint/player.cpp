// The drawing-call player of the main job: the printer's devmode for journal printing,
// engine objects (clips, paths, pens, brushes, bitmaps, translations, fonts, strings)
// for each call, the driver hooks through the engine host, and the abort path that
// leaves no spool file behind (PlayDocument).
#include "player.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "devmode.h"
#include "klwin/enghost.h"

namespace klp {

namespace {

// Thrown inside the player only; PlayDocument turns it into its error.
struct PlayError {
  std::string message;
};
[[noreturn]] void Bad(const std::string& message) { throw PlayError{CutLongWords(message)}; }

}  // namespace

std::string ErrorText(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY ? "out of memory" : "error " + std::to_string(error);
}

namespace {

std::string Err(const char* what) {
  const ULONG e = EngGetLastError();
  if (e == ERROR_NOT_ENOUGH_MEMORY) return std::string(what) + " failed: out of memory";
  if (e == ERROR_DISK_FULL) return std::string(what) + " failed: the spool file is full";
  return std::string(what) + " failed (error " + std::to_string(e) + ")";
}

template <class T, void (*Delete)(T*)>
struct Deleter {
  void operator()(T* p) const { Delete(p); }
};
using ClipPtr = std::unique_ptr<CLIPOBJ, Deleter<CLIPOBJ, KLEngDeleteClip>>;
using PathPtr = std::unique_ptr<PATHOBJ, Deleter<PATHOBJ, EngDeletePath>>;
using BrushPtr = std::unique_ptr<BRUSHOBJ, Deleter<BRUSHOBJ, KLEngDeleteBrush>>;
using XlatePtr = std::unique_ptr<XLATEOBJ, Deleter<XLATEOBJ, KLEngDeleteXlate>>;
using XformPtr = std::unique_ptr<XFORMOBJ, Deleter<XFORMOBJ, KLEngDeleteXform>>;
using FontPtr = std::unique_ptr<FONTOBJ, Deleter<FONTOBJ, KLEngDeleteFont>>;
using StringPtr = std::unique_ptr<STROBJ, Deleter<STROBJ, KLEngDeleteString>>;

constexpr MIX kCopyPen = 0x0D0D;  // R2_COPYPEN in both halves
constexpr ULONG kPassThrough = 19;
constexpr short kPortrait = 1, kLandscape = 2;

// An engine bitmap holding an image, locked for the hooks.
struct Bitmap {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  XlatePtr xlate;
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(reinterpret_cast<HSURF>(h));
  }
};

// A brush and the translation its hatch colours come from (the brush keeps the pointer).
struct BrushHold {
  XlatePtr xlate;
  BrushPtr brush;
};

// A font object made once per face and size (per PDEV), so that the driver's glyph
// cache sees the same unique id for the same glyphs.
struct FontHold {
  XformPtr xform;
  FontPtr owned;
  FONTOBJ* font = nullptr;     // owned.get()
  IFIMETRICS* ifi = nullptr;
  FD_GLYPHSET* glyphs = nullptr;
  double scale = 0;            // font units to device pixels (device fonts)
};

ULONG DeviceColour(uint32_t rgb) { return rgb & 0xFFFFFFu; }  // the device palette is blue-low: 0x00RRGGBB
ULONG PaletteEntry(const Rgb& c) { return static_cast<ULONG>(c.b) << 16 | static_cast<ULONG>(c.g) << 8 | c.r; }
ULONG DeviceColour(const Rgb& c) { return static_cast<ULONG>(c.r) << 16 | static_cast<ULONG>(c.g) << 8 | c.b; }

// Face names compare without regard to ASCII case.
bool SameName(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string Narrow(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s += *w < 0x80 ? static_cast<char>(*w) : '?';
  return s;
}

const WCHAR* IfiName(const IFIMETRICS* ifi, PTRDIFF dp) {
  return reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + dp);
}

class Player {
 public:
  Player(const Document& doc, const PlayOptions& options) : doc_(doc), options_(options) {}
  ~Player() { Close(); }

  void Run(PlayResult* result) {
    Open();
    LoadImages();
    FindFaces();
    started_ = KLEngHostStartDoc(host_, reinterpret_cast<LPCWSTR>(doc_.name16.c_str()), nullptr);
    if (!started_) {
      // The cause first: asking for the spool file sets an error of its own. A job the
      // spooler never started left no file; one the host aborted again did.
      const std::string why = Err("KLEngHostStartDoc");
      std::string spool = SpoolFile();
      if (!spool.empty()) DeleteFileA(spool.c_str());
      Bad(doc_.file + ": the document cannot be started: " + why);
    }
    result->jobId = started_;
    // The spool file is named while the job is open, so that a failure later on
    // always knows which file to remove.
    spool_ = SpoolFile();
    if (spool_.empty()) Bad(doc_.file + ": cannot find the spool file of the job");
    // The calls are read as they are played: a document held as a file is read
    // again a line at a time, so that no page but the one at hand is in memory.
    CallReader calls(doc_);
    std::string error;
    while (const Call* c = calls.Next(&error)) {
      line_ = c->line;
      if (options_.raster && inPage_ && c->op != Op::Page && c->op != Op::Reset) {
        pageCalls_.push_back(*c);  // played band by band when the page ends
      } else {
        Play(*c);
      }
      ++result->calls;
    }
    line_ = 0;
    if (!error.empty()) Bad(error);
    EndPage();
    result->rasterPages = std::move(rasterPages_);
    if (!KLEngHostEndDoc(host_)) Bad(doc_.file + ": the document cannot be ended: " + Err("KLEngHostEndDoc"));
    started_ = 0;
    result->spoolFile.swap(spool_);
  }

  // "FILE:LINE: " of the call being played.
  std::string Where() const { return At(); }

  // Aborts an open document and removes its spool file.
  void Abandon() {
    if (!host_) return;
    if (started_) {
      std::string spool;
      spool.swap(spool_);
      if (spool.empty()) spool = SpoolFile();
      KLEngHostAbortDoc(host_);
      started_ = 0;
      Close();
      if (!spool.empty()) DeleteFileA(spool.c_str());
    }
  }

 private:
  // "FILE:LINE: " of the call at hand ("FILE: " between calls).
  std::string At() const { return doc_.file + (line_ ? ":" + std::to_string(line_) : "") + ": "; }

  std::string SpoolFile() const {
    char path[MAX_PATH];
    return KLEngHostSpoolFile(host_, path, sizeof path) ? path : "";
  }

  void Close() {
    fonts_.clear();
    images_.clear();
    clip_.reset();
    if (host_) KLEngHostClose(host_);
    host_ = nullptr;
  }

  // The printer's devmode (or the one given) with journal printing and device fonts.
  void Devmode() {
    if (options_.devmode) {
      std::memcpy(&devmode_, options_.devmode, sizeof devmode_);
      Journal();
      return;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(options_.printer), &printer, nullptr))
      Bad(std::string("cannot open the printer \"") + options_.printer + "\" (" + ErrorText(GetLastError()) + ")");
    DWORD need = 0;
    GetPrinterW(printer, 2, nullptr, 0, &need);
    std::vector<BYTE> info(need ? need : 1);
    bool ok = need && GetPrinterW(printer, 2, info.data(), need, &need);
    ClosePrinter(printer);
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (!ok || !pi->pDevMode)
      Bad(std::string("the printer \"") + options_.printer + "\" has no devmode (" + ErrorText(GetLastError()) + ")");
    const DEVMODEW* dm = pi->pDevMode;
    if (dm->dmSize + static_cast<size_t>(dm->dmDriverExtra) != sizeof(PrivateDevmode))
      Bad(std::string("the devmode of \"") + options_.printer + "\" is not the driver's (" +
          std::to_string(dm->dmSize + dm->dmDriverExtra) + " bytes)");
    std::memcpy(&devmode_, dm, sizeof devmode_);
    Journal();
  }

  void Journal() {
    // Colour journal printing with device fonts is the manual colour setting with
    // variant 0 (without a manual setting the driver takes variant 1, no device fonts).
    devmode_.priv.wManual = 1;
    if (options_.raster) {
      // Raster printing is the manual colour setting 0, which keeps print mode 0.
      devmode_.priv.wPrintMode = 0;
      devmode_.priv.Manual.wColorMode = 0;
      return;
    }
    devmode_.priv.wPrintMode = 2;
    if (devmode_.priv.Manual.wColorMode == 0 || devmode_.priv.Manual.wColorMode == 3) devmode_.priv.Manual.wColorMode = 1;
    devmode_.priv.Manual.wVariant = 0;
    if (doc_.enhance) {
      devmode_.priv.Manual.wAdjustKind = 2;  // image merge and enhancement
      devmode_.priv.Manual.wEnhanceKind = doc_.enhanceKind;
      devmode_.priv.Manual.wEnhanceFlags = doc_.enhanceFlags;
    }
  }

  void Open() {
    Devmode();
    host_ = KLEngHostOpenA(options_.printer, reinterpret_cast<const DEVMODEW*>(&devmode_));
    if (!host_)
      Bad(std::string("cannot enable the driver of \"") + options_.printer + "\" (" + ErrorText(GetLastError()) + ")");
    Surface();
  }

  void Surface() {
    pso_ = KLEngHostSurfObj(host_);
    const GDIINFO* gi = KLEngHostGdiInfo(host_);
    if (!pso_ || !gi) Bad("the driver gave no surface");
    dpiX_ = gi->ulLogPixelsX;
    dpiY_ = gi->ulLogPixelsY;
    fonts_.clear();  // device metrics belong to the PDEV
    ClipCall(Call());
  }

  template <class F>
  F Hook(ULONG index, const char* name) {
    PFN p = KLEngHostHook(host_, index);
    if (!p) Bad(At() + "the driver has no " + name);
    return reinterpret_cast<F>(p);
  }

  // Engine bitmaps and translations of every image the document names.
  void LoadImages() {
    for (const Image& img : doc_.images) {
      auto b = std::make_unique<Bitmap>();
      SIZEL size{static_cast<LONG>(img.width), static_cast<LONG>(img.height)};
      ULONG format = img.bpp == 1 ? BMF_1BPP : img.bpp == 8 ? BMF_8BPP : BMF_24BPP;
      b->h = EngCreateBitmap(size, static_cast<LONG>(img.stride), format, BMF_TOPDOWN, nullptr);
      b->so = b->h ? EngLockSurface(reinterpret_cast<HSURF>(b->h)) : nullptr;
      if (!b->so) Bad(doc_.file + ": " + Err("EngCreateBitmap"));
      auto* scan = static_cast<BYTE*>(b->so->pvScan0);
      for (size_t y = 0; y < img.height; ++y)
        std::memcpy(scan + static_cast<ptrdiff_t>(y) * b->so->lDelta, img.bits.data() + y * img.stride, img.stride);
      KL_XLATE_SPEC spec{};
      std::vector<ULONG> table, palette;
      if (img.bpp == 24) {
        spec.flXlate = XO_TRIVIAL;
        spec.iSrcType = PAL_BGR;
      } else {
        for (const Rgb& c : img.palette) {
          table.push_back(DeviceColour(c));
          palette.push_back(PaletteEntry(c));
        }
        spec.flXlate = XO_TABLE;
        spec.iSrcType = PAL_INDEXED;
        spec.cEntries = static_cast<ULONG>(table.size());
        spec.pulXlate = table.data();
        spec.cSrcPal = static_cast<ULONG>(palette.size());
        spec.pulSrcPal = palette.data();
      }
      spec.iDstType = PAL_BGR;
      b->xlate.reset(KLEngCreateXlate(&spec));
      if (!b->xlate) Bad(doc_.file + ": " + Err("KLEngCreateXlate"));
      images_.push_back(std::move(b));
    }
  }

  // The device faces the document names, before the document starts.
  void FindFaces() {
    if (options_.raster) return;  // device text becomes TrueType text
    auto query = Hook<PFN_DrvQueryFont>(INDEX_DrvQueryFont, "DrvQueryFont");
    std::vector<std::string> names;
    for (ULONG face = 1; face <= 1000; ++face) {
      ULONG_PTR id = 0;
      IFIMETRICS* ifi = query(KLEngHostPdev(host_), 0, face, &id);
      if (!ifi) break;
      names.push_back(Narrow(IfiName(ifi, ifi->dpwszFamilyName)));
    }
    for (const auto& [face, line] : doc_.deviceFaces) {
      line_ = line;
      ULONG found = 0;
      for (size_t i = 0; i < names.size() && !found; ++i)
        if (SameName(names[i], face)) found = static_cast<ULONG>(i + 1);
      if (!found) {
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        Bad(At() + "no device font \"" + face + "\" (the printer has " + (list.empty() ? "none" : list) + ")");
      }
      faces_[face] = found;
    }
    line_ = 0;
  }

  void Play(const Call& c) {
    // What plays each operation, indexed by Op.
    using PlayFn = void (Player::*)(const Call&);
    static constexpr PlayFn kPlay[] = {
        &Player::PageCall,  // Page
        &Player::ResetCall,  // Reset
        &Player::PassThrough,  // PassThrough
        &Player::ClipCall,  // Clip
        &Player::Line,  // Line
        &Player::PathCall,  // StrokePath
        &Player::PathCall,  // FillPath
        &Player::PathCall,  // StrokeAndFillPath
        &Player::Text,  // Text
        &Player::ImageCall,  // BitBlt
        &Player::ImageCall,  // StretchBlt
        &Player::ImageCall,  // CopyBits
        &Player::PatBlt,  // PatBlt
    };
    static_assert(std::size(kPlay) == kOpCount, "one entry per operation");
    (this->*kPlay[static_cast<size_t>(c.op)])(c);
  }

  void PageCall(const Call&) {
    EndPage();
    if (!KLEngHostStartPage(host_)) Bad(At() + Err("DrvStartPage"));
    inPage_ = true;
  }

  void ResetCall(const Call& c) {
    EndPage();
    PrivateDevmode dm = devmode_;
    dm.dm.dmOrientation = c.landscape ? kLandscape : kPortrait;
    if (!KLEngHostReset(host_, reinterpret_cast<const DEVMODEW*>(&dm))) Bad(At() + Err("ResetDC"));
    Surface();
  }

  void EndPage() {
    if (!inPage_) return;
    inPage_ = false;
    if (options_.raster) PlayBands();
    if (!KLEngHostSendPage(host_)) Bad(At() + Err("DrvSendPage"));
  }

  void PassThrough(const Call& c) {
    auto escape = Hook<PFN_DrvEscape>(INDEX_DrvEscape, "DrvEscape");
    std::vector<BYTE> in(2 + c.bytes.size());
    const WORD n = static_cast<WORD>(c.bytes.size());
    std::memcpy(in.data(), &n, 2);
    std::memcpy(in.data() + 2, c.bytes.data(), c.bytes.size());
    ULONG r = escape(pso_, kPassThrough, static_cast<ULONG>(in.size()), in.data(), 0, nullptr);
    if (r != n) Bad(At() + Err("DrvEscape(PASSTHROUGH)"));
  }

  void ClipCall(const Call& c) {
    if (!banding_) pageClip_ = c;
    CLIPOBJ* co = nullptr;
    switch (c.clip) {
      case ClipKind::None: co = KLEngCreateClip(DC_TRIVIAL, nullptr, 0, 0); break;
      case ClipKind::Rect: co = KLEngCreateClip(DC_RECT, c.rects.data(), 1, 0); break;
      case ClipKind::Region:
        co = KLEngCreateClip(DC_COMPLEX, c.rects.data(), static_cast<ULONG>(c.rects.size()), c.clipUniq);
        break;
    }
    if (!co) Bad(At() + Err("KLEngCreateClip"));
    clip_.reset(co);
  }

  BrushHold SolidBrush(uint32_t rgb) {
    BrushHold b;
    b.brush.reset(KLEngCreateBrush(pso_, DeviceColour(rgb), 0, nullptr, nullptr, nullptr));
    if (!b.brush) Bad(At() + Err("KLEngCreateBrush"));
    return b;
  }

  BrushHold MakeBrush(const Brush& br) {
    if (br.kind == BrushKind::Solid) return SolidBrush(br.color);
    BrushHold b;
    if (br.kind == BrushKind::Hatch) {
      // Index 0 of the hatch pattern is the line, 1 the gap.
      const ULONG table[2] = {DeviceColour(br.color), DeviceColour(br.background)};
      const ULONG palette[2] = {PaletteEntry({static_cast<uint8_t>(br.color >> 16), static_cast<uint8_t>(br.color >> 8),
                                              static_cast<uint8_t>(br.color)}),
                                PaletteEntry({static_cast<uint8_t>(br.background >> 16),
                                              static_cast<uint8_t>(br.background >> 8),
                                              static_cast<uint8_t>(br.background)})};
      KL_XLATE_SPEC spec{};
      spec.flXlate = XO_TABLE;
      spec.iSrcType = PAL_INDEXED;
      spec.iDstType = PAL_BGR;
      spec.cEntries = 2;
      spec.pulXlate = table;
      spec.cSrcPal = 2;
      spec.pulSrcPal = palette;
      b.xlate.reset(KLEngCreateXlate(&spec));
      if (!b.xlate) Bad(At() + Err("KLEngCreateXlate"));
      b.brush.reset(KLEngCreateBrush(pso_, 0xFFFFFFFFu, br.hatch, nullptr, nullptr, b.xlate.get()));
    } else {
      const Bitmap& pattern = *images_.at(static_cast<size_t>(br.image));
      b.brush.reset(KLEngCreateBrush(pso_, 0xFFFFFFFFu, HS_DDI_MAX, pattern.so, nullptr, pattern.xlate.get()));
    }
    if (!b.brush) Bad(At() + Err("KLEngCreateBrush"));
    return b;
  }

  void Line(const Call& c) {
    if (options_.raster) {
      // The raster device does not hook line drawing: the engine strokes the line.
      Call path = c;
      path.op = Op::StrokePath;
      Figure f;
      f.points = {POINTFIX{c.rect.left * 16, c.rect.top * 16}, POINTFIX{c.rect.right * 16, c.rect.bottom * 16}};
      path.figures = {f};
      path.pen.width = 0;
      return PathCall(path);
    }
    auto lineTo = Hook<PFN_DrvLineTo>(INDEX_DrvLineTo, "DrvLineTo");
    BrushHold b = SolidBrush(c.pen.color);
    RECTL bounds{std::min(c.rect.left, c.rect.right), std::min(c.rect.top, c.rect.bottom),
                 std::max(c.rect.left, c.rect.right) + 1, std::max(c.rect.top, c.rect.bottom) + 1};
    if (!lineTo(pso_, clip_.get(), b.brush.get(), c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, &bounds,
                kCopyPen))
      Bad(At() + Err("DrvLineTo"));
  }

  void PathCall(const Call& c) {
    // The runs point into copies: the path object copies them again, the call is const.
    std::vector<std::vector<POINTFIX>> points;
    std::vector<PATHDATA> runs;
    for (const Figure& f : c.figures) {
      points.push_back(f.points);
      PATHDATA pd{};
      pd.flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | (f.closed ? PD_CLOSEFIGURE : 0) | (f.beziers ? PD_BEZIERS : 0);
      pd.count = static_cast<ULONG>(f.points.size());
      pd.pptfx = points.back().data();
      runs.push_back(pd);
    }
    PathPtr path(KLEngCreatePath(runs.data(), static_cast<ULONG>(runs.size())));
    if (!path) Bad(At() + Err("KLEngCreatePath"));
    POINTL origin{0, 0};

    // The pen: cosmetic (width 0 or 1, styles in style steps) or geometric (world units).
    const Pen& pen = c.pen;
    const bool geometric = pen.width > 1;
    std::vector<FLOAT_LONG> style;
    auto add = [&](LONG units) {
      FLOAT_LONG e;
      if (geometric) e.e = static_cast<FLOAT>(units) * static_cast<FLOAT>(pen.width);
      else e.l = units * 8;
      style.push_back(e);
    };
    switch (pen.style) {
      case PenStyle::Dash: add(3), add(1); break;
      case PenStyle::Dot: add(1), add(1); break;
      case PenStyle::DashDot: add(3), add(1), add(1), add(1); break;
      default: break;
    }
    LINEATTRS la{};
    la.fl = (geometric ? LA_GEOMETRIC : 0) | (pen.style == PenStyle::Alternate ? LA_ALTERNATE : 0) |
            (style.empty() ? 0 : LA_STYLED);
    la.iJoin = pen.join;
    la.iEndCap = pen.cap;
    if (geometric) la.elWidth.e = static_cast<FLOAT>(pen.width);
    else la.elWidth.l = 1;
    la.eMiterLimit = 10.0f;
    la.cstyle = static_cast<ULONG>(style.size());
    la.pstyle = style.empty() ? nullptr : style.data();
    if (geometric) la.elStyleState.e = 0.0f;
    else la.elStyleState.l = 0;
    const XFORML identity{1, 0, 0, 1, 0, 0};
    XformPtr xform(KLEngCreateXform(&identity));
    if (!xform) Bad(At() + Err("KLEngCreateXform"));

    BOOL ok = FALSE;
    if (c.op == Op::StrokePath) {
      BrushHold b = SolidBrush(pen.color);
      auto stroke = Hook<PFN_DrvStrokePath>(INDEX_DrvStrokePath, "DrvStrokePath");
      ok = stroke(pso_, path.get(), clip_.get(), xform.get(), b.brush.get(), &origin, &la, kCopyPen);
      if (!ok) Bad(At() + Err("DrvStrokePath"));
    } else if (c.op == Op::FillPath) {
      BrushHold b = MakeBrush(c.brush);
      auto fill = Hook<PFN_DrvFillPath>(INDEX_DrvFillPath, "DrvFillPath");
      ok = fill(pso_, path.get(), clip_.get(), b.brush.get(), &origin, kCopyPen, c.fillMode);
      if (!ok) Bad(At() + Err("DrvFillPath"));
    } else {
      BrushHold s = SolidBrush(pen.color);
      BrushHold b = MakeBrush(c.brush);
      auto both = Hook<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath, "DrvStrokeAndFillPath");
      ok = both(pso_, path.get(), clip_.get(), xform.get(), s.brush.get(), &la, b.brush.get(), &origin, kCopyPen,
                c.fillMode);
      if (!ok) Bad(At() + Err("DrvStrokeAndFillPath"));
    }
  }

  void ImageCall(const Call& c) {
    const Bitmap& img = *images_.at(static_cast<size_t>(c.image));
    const LONG w = img.so->sizlBitmap.cx, h = img.so->sizlBitmap.cy;
    POINTL src{0, 0};
    if (c.op == Op::BitBlt) {
      auto blt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt, "DrvBitBlt");
      RECTL dst{c.at.x, c.at.y, c.at.x + w, c.at.y + h};
      if (!blt(pso_, img.so, nullptr, clip_.get(), img.xlate.get(), &dst, &src, nullptr, nullptr, nullptr, c.rop))
        Bad(At() + Err("DrvBitBlt"));
    } else if (c.op == Op::CopyBits) {
      auto copy = Hook<PFN_DrvCopyBits>(INDEX_DrvCopyBits, "DrvCopyBits");
      RECTL dst{c.at.x, c.at.y, c.at.x + w, c.at.y + h};
      if (!copy(pso_, img.so, clip_.get(), img.xlate.get(), &dst, &src)) Bad(At() + Err("DrvCopyBits"));
    } else {
      auto stretch = Hook<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt, "DrvStretchBlt");
      RECTL dst = c.rect;
      RECTL whole{0, 0, w, h};
      POINTL htOrigin{0, 0};
      if (!stretch(pso_, img.so, nullptr, clip_.get(), img.xlate.get(), nullptr, &htOrigin, &dst, &whole, nullptr,
                   COLORONCOLOR))
        Bad(At() + Err("DrvStretchBlt"));
    }
  }

  void PatBlt(const Call& c) {
    auto blt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt, "DrvBitBlt");
    BrushHold b = MakeBrush(c.brush);
    RECTL dst = c.rect;
    POINTL origin{0, 0};
    if (!blt(pso_, nullptr, nullptr, clip_.get(), nullptr, &dst, nullptr, nullptr, b.brush.get(), &origin, c.rop))
      Bad(At() + Err("DrvBitBlt"));
  }

  // ---------------------------------------------------------------------------
  // Text

  FontHold& DeviceFont(const Call& c) {
    const ULONG face = faces_.at(c.face);
    const std::string key = "device:" + c.face + ":" + std::to_string(c.size);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return *it->second;
    auto query = Hook<PFN_DrvQueryFont>(INDEX_DrvQueryFont, "DrvQueryFont");
    auto tree = Hook<PFN_DrvQueryFontTree>(INDEX_DrvQueryFontTree, "DrvQueryFontTree");
    auto f = std::make_unique<FontHold>();
    ULONG_PTR id = 0;
    f->ifi = query(KLEngHostPdev(host_), 0, face, &id);
    f->glyphs = f->ifi ? static_cast<FD_GLYPHSET*>(tree(KLEngHostPdev(host_), 0, face, QFT_GLYPHSET, &id)) : nullptr;
    if (!f->ifi || !f->glyphs || f->ifi->fwdUnitsPerEm <= 0) Bad(At() + "the device font \"" + c.face + "\" has no metrics");
    f->scale = static_cast<double>(c.size) * dpiY_ / 72.0 / f->ifi->fwdUnitsPerEm;
    const XFORML m{static_cast<FLOAT>(f->scale), 0, 0, static_cast<FLOAT>(f->scale), 0, 0};
    f->xform.reset(KLEngCreateXform(&m));
    if (!f->xform) Bad(At() + Err("KLEngCreateXform"));
    KL_FONT_SPEC spec{};
    spec.fo.iUniq = ++fontUniq_;
    spec.fo.iFace = face;
    spec.fo.cxMax = static_cast<ULONG>(std::ceil(f->ifi->fwdMaxCharInc * f->scale));
    spec.fo.flFontType = FO_TYPE_DEVICE;
    spec.fo.sizLogResPpi = {static_cast<LONG>(dpiX_), static_cast<LONG>(dpiY_)};
    spec.fo.ulStyleSize = c.size;
    spec.pifi = f->ifi;
    spec.pxo = f->xform.get();
    spec.pfdg = f->glyphs;
    f->owned.reset(KLEngCreateFont(&spec));
    if (!f->owned) Bad(At() + Err("KLEngCreateFont"));
    f->font = f->owned.get();
    return *fonts_.emplace(key, std::move(f)).first->second;
  }

  static bool GlyphOf(const FD_GLYPHSET* set, char16_t ch, HGLYPH* hg) {
    for (ULONG r = 0; r < set->cRuns; ++r) {
      const WCRUN& run = set->awcrun[r];
      if (ch >= run.wcLow && ch < run.wcLow + run.cGlyphs) {
        *hg = run.phg ? run.phg[ch - run.wcLow] : ch;
        return true;
      }
    }
    return false;
  }

  FontHold& TrueTypeFont(const Call& c) {
    const std::string key = "truetype:" + c.face + ":" + std::to_string(c.size);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return *it->second;
    auto f = std::make_unique<FontHold>();
    KL_TRUETYPE_SPEC spec{};
    spec.pFace = c.face.c_str();
    spec.lEmHeight = static_cast<LONG>(std::lround(static_cast<double>(c.size) * dpiY_ / 72.0));
    spec.iUniq = ++fontUniq_;
    spec.sizLogResPpi = {static_cast<LONG>(dpiX_), static_cast<LONG>(dpiY_)};
    f->owned.reset(KLEngCreateTrueTypeFont(&spec));
    if (!f->owned) Bad(At() + "the TrueType face " + c.face + " cannot be used: " + Err("KLEngCreateTrueTypeFont"));
    f->font = f->owned.get();
    f->glyphs = FONTOBJ_pfdg(f->font);
    if (!f->glyphs) Bad(At() + "the TrueType face " + c.face + " has no character map");
    return *fonts_.emplace(key, std::move(f)).first->second;
  }

  // The glyph of every character, or a message naming the first one the font lacks.
  void CheckGlyphs(const FontHold& f, const Call& c, HGLYPH* glyphs) {
    for (size_t i = 0; i < c.text.size(); ++i)
      if (!GlyphOf(f.glyphs, c.text[i], &glyphs[i])) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c.text[i]));
        Bad(At() + "the " + (c.deviceFont ? "device font \"" + c.face + "\"" : "TrueType face " + c.face) +
            " has no glyph for " + buf);
      }
  }

  void Text(const Call& c) {
    if (options_.raster && c.deviceFont) {
      Call tt = c;
      tt.deviceFont = false;
      tt.face = StandInFace(c.face);
      return Text(tt);
    }
    auto textOut = Hook<PFN_DrvTextOut>(INDEX_DrvTextOut, "DrvTextOut");
    FontHold& f = c.deviceFont ? DeviceFont(c) : TrueTypeFont(c);
    const size_t n = c.text.size();
    std::vector<HGLYPH> glyphs(n);
    CheckGlyphs(f, c, glyphs.data());
    StringPtr str(c.deviceFont ? DeviceString(f, c, glyphs) : TrueTypeString(f, c));
    if (!str) Bad(At() + Err("the string object"));
    BrushHold fore = SolidBrush(c.pen.color);
    BrushHold opaque;
    RECTL opaqueRect = str->rclBkGround;
    if (c.opaque) opaque = SolidBrush(c.opaqueColor);
    POINTL origin{0, 0};
    if (!textOut(pso_, str.get(), f.font, clip_.get(), nullptr, c.opaque ? &opaqueRect : nullptr, fore.brush.get(),
                 c.opaque ? opaque.brush.get() : nullptr, &origin, kCopyPen))
      Bad(At() + Err("DrvTextOut"));
  }

  // The engine's TrueType face for a device face the raster device does not have.
  static std::string StandInFace(const std::string& face) {
    if (SameName(face, "Courier")) return "DejaVuSansMono.ttf";
    if (SameName(face, "Times")) return "DejaVuSerif.ttf";
    return "DejaVuSans.ttf";
  }

  // A call moved by (dx, dy) device pixels.
  static Call Shifted(const Call& c, LONG dx, LONG dy) {
    Call m = c;
    auto move = [&](RECTL& r) {
      r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    };
    for (RECTL& r : m.rects) move(r);
    move(m.rect);
    m.at.x += dx;
    m.at.y += dy;
    for (Figure& f : m.figures)
      for (POINTFIX& p : f.points) p.x += dx * 16, p.y += dy * 16;
    return m;
  }

  // The page's calls once for every band the driver asks for, each moved by the
  // band's origin; raw printer data goes out with the first band only.
  void PlayBands() {
    std::vector<Call> calls;
    calls.swap(pageCalls_);
    const Call startClip = pageClip_;
    RasterPage layout;
    POINTL org{0, 0};
    if (!KLEngHostStartBanding(host_, &org)) Bad(At() + Err("DrvStartBanding"));
    banding_ = true;
    std::vector<POINTL> origins;
    Call lastClip = startClip;
    while (org.x != -1 || org.y != -1) {
      origins.push_back(org);
      ClipCall(Shifted(startClip, -org.x, -org.y));
      for (const Call& c : calls) {
        if (c.op == Op::PassThrough && origins.size() > 1) continue;
        line_ = c.line;
        if (c.op == Op::Clip) lastClip = c;
        Play(Shifted(c, -org.x, -org.y));
      }
      if (!KLEngHostNextBand(host_, &org)) Bad(At() + Err("DrvNextBand"));
    }
    banding_ = false;
    pageClip_ = lastClip;
    if (!origins.empty()) {
      layout.originX = origins[0].x;
      layout.originY = origins[0].y;
    }
    layout.bands = origins.size();
    if (origins.size() > 1) {
      layout.columns = origins[1].x != origins[0].x;
      const LONG d = layout.columns ? origins[1].x - origins[0].x : origins[1].y - origins[0].y;
      layout.step = d < 0 ? -1 : 1;
    }
    layout.bandSize = layout.columns ? pso_->sizlBitmap.cx : pso_->sizlBitmap.cy;
    rasterPages_.push_back(layout);
  }

  // A string in a device font laid out as the engine lays it out: glyphs on the base
  // line from the driver's advance widths; a fixed pitch in whole pixels is given as
  // default placement with an increment.
  STROBJ* DeviceString(const FontHold& f, const Call& c, const std::vector<HGLYPH>& glyphs) {
    const size_t n = glyphs.size();
    auto widths = Hook<PFN_DrvQueryAdvanceWidths>(INDEX_DrvQueryAdvanceWidths, "DrvQueryAdvanceWidths");
    std::vector<USHORT> w(n);  // 28.4 device units
    std::vector<HGLYPH> hg = glyphs;
    if (!widths(KLEngHostPdev(host_), f.font, QAW_GETWIDTHS, hg.data(), w.data(), static_cast<ULONG>(n)))
      Bad(At() + Err("DrvQueryAdvanceWidths"));
    std::vector<GLYPHPOS> pos(n);
    LONG x16 = 0;
    bool fixed = w[0] % 16 == 0;
    for (size_t i = 0; i < n; ++i) {
      pos[i].hg = glyphs[i];
      pos[i].ptl = POINTL{c.at.x + (x16 + 8) / 16, c.at.y};
      x16 += w[i];
      fixed = fixed && w[i] == w[0];
    }
    const LONG ascent = static_cast<LONG>(std::lround(f.ifi->fwdWinAscender * f.scale));
    const LONG descent = static_cast<LONG>(std::lround(f.ifi->fwdWinDescender * f.scale));
    KL_STRING_SPEC spec{};
    spec.cGlyphs = static_cast<ULONG>(n);
    spec.pgp = pos.data();
    spec.flAccel = SO_HORIZONTAL | (fixed ? SO_FLAG_DEFAULT_PLACEMENT : 0);
    spec.ulCharInc = fixed ? static_cast<ULONG>(w[0] / 16) : 0;
    spec.rclBkGround = RECTL{c.at.x, c.at.y - ascent, c.at.x + (x16 + 15) / 16, c.at.y + descent};
    spec.pwszOrg = reinterpret_cast<LPCWSTR>(c.text.c_str());
    spec.pfo = f.font;
    spec.bAllAtOnce = TRUE;
    spec.dwCodePage = 1252;
    return KLEngCreateString(&spec);
  }

  // A string in a TrueType face, laid out by the engine from the face's advances.
  STROBJ* TrueTypeString(const FontHold& f, const Call& c) {
    return KLEngCreateTrueTypeString(f.font, reinterpret_cast<LPCWSTR>(c.text.c_str()),
                                     static_cast<ULONG>(c.text.size()), c.at, nullptr, TRUE);
  }

  const Document& doc_;
  PlayOptions options_;
  PrivateDevmode devmode_{};
  HKLENGHOST host_ = nullptr;
  SURFOBJ* pso_ = nullptr;
  ULONG dpiX_ = 0, dpiY_ = 0;
  DWORD started_ = 0;
  std::string spool_;                // the open job's spool file
  bool inPage_ = false;
  bool banding_ = false;             // playing a page's calls into a band
  std::vector<Call> pageCalls_;      // raster mode: the open page's calls
  Call pageClip_;                    // the clip in force when the page began
  std::vector<RasterPage> rasterPages_;
  int line_ = 0;
  ClipPtr clip_;
  std::vector<std::unique_ptr<Bitmap>> images_;
  std::map<std::string, ULONG> faces_;
  std::map<std::string, std::unique_ptr<FontHold>> fonts_;
  ULONG fontUniq_ = 0;
};

}  // namespace

bool PlayDocument(const Document& doc, const PlayOptions& options, PlayResult* result, std::string* error) {
  PlayResult r;
  Player player(doc, options);
  try {
    player.Run(&r);
  } catch (const PlayError& e) {
    player.Abandon();
    if (error) *error = e.message;
    return false;
  } catch (const std::bad_alloc&) {
    // The memory the player held is back once the exception is caught: the job can
    // be abandoned and its spool file removed.
    player.Abandon();
    if (error) *error = player.Where() + "out of memory";
    return false;
  }
  *result = std::move(r);  // no allocation: the spool file is the caller's now
  return true;
}

}  // namespace klp
