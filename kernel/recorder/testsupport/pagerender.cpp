// A 1-bit renderer of the glyph and rectangle records of a page journal, its PNG
// writer, and the zbarimg runner (posix_spawn with an argument vector).
#include "pagerender.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

// Turns journal records into a page bitmap with one byte per pixel, saves that bitmap as a
// greyscale image and collects the text lines a barcode scanner prints for an image file.
// RenderPage first decodes the records into an ordered list of operations, then measures the area
// they cover, and only then paints. The image keeps the page position of its top left corner, so
// InkBox can answer in page coordinates. WritePng and ZbarRead meet only through the file path, so
// the file must be written before it is scanned.
extern char** environ;

namespace jnltest {
namespace {

uint32_t U16(const BYTE* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t U32(const BYTE* p) { return U16(p) | U16(p + 2) << 16; }
// The cast through int32_t restores the sign even where long has 64 bits: bytes FF FF FF FF give
// -1, not 4294967295.
long I32(const BYTE* p) { return static_cast<int32_t>(U32(p)); }

struct Glyph {
  long cx = 0, cy = 0;
  std::vector<BYTE> bits;  // ceil(cx / 8) bytes a row
};

// Half-open: r and b lie just outside, so a rectangle with r == l or b == t covers nothing.
struct Rect {
  long l, t, r, b;
};

// One drawing operation: a glyph or a rectangle, ink or white, under a clip.
struct Op {
  bool glyph = false;
  long x = 0, y = 0;
  // Points into the glyph containers local to RenderPage, so an Op must not outlive that call.
  const Glyph* g = nullptr;
  Rect rc{};
  bool ink = false;
  bool clipped = false;
  Rect clip{};
};

const uint32_t kWhite = 0xFFFFFF;

}  // namespace

// Finds the smallest half-open box around the set pixels, in page coordinates. With no ink it
// returns false and leaves the four outputs untouched.
bool PageImage::InkBox(long* l, long* t, long* r, long* b) const {
  long L = LONG_MAX, T = LONG_MAX, R = LONG_MIN, B = LONG_MIN;
  for (long y = 0; y < height; ++y)
    for (long x = 0; x < width; ++x)
      if (ink[static_cast<size_t>(y * width + x)]) {
        L = std::min(L, x), T = std::min(T, y), R = std::max(R, x + 1), B = std::max(B, y + 1);
      }
  if (R == LONG_MIN) return false;
  *l = L + left, *t = T + top, *r = R + left, *b = B + top;
  return true;
}

bool RenderPage(const std::vector<klj::Record>& recs, long margin, PageImage* out, std::string* why) {
  std::map<long, Glyph> cache;
  std::vector<Glyph> once;
  // Operations keep pointers to elements of this vector. At most one glyph is added per record, so
  // the reservation rules out a reallocation that would leave those pointers dangling.
  once.reserve(recs.size());
  std::vector<Op> ops;
  bool clipped = false;
  Rect clip{};
  for (const klj::Record& r : recs) {
    const BYTE* p = r.bytes;
    switch (r.kind) {
      case KLJR_CLIP: {
        const long kind = I32(p + 2);
        if (kind == KLJ_CLIP_NONE) {
          clipped = false;
        } else if (kind == KLJ_CLIP_RECT) {
          clipped = true;
          clip = {I32(p + 6), I32(p + 10), I32(p + 14), I32(p + 18)};
        } else {
          *why = "clip paths are not drawn";
          return false;
        }
        break;
      }
      case KLJR_DRAWGLYPHBMP: {
        Op op;
        op.glyph = true, op.x = I32(p + 2), op.y = I32(p + 6);
        // Any colour other than pure white counts as ink; the mask drops the top byte before
        // comparing.
        op.ink = (U32(p + 10) & kWhite) != kWhite;
        const long size = I32(p + 14);
        // A negative size is a reference to a glyph defined earlier: -7 looks up id 7. Otherwise
        // the record carries its own bitmap, which is kept for later references only if its id is
        // positive.
        if (size < 0) {
          auto it = cache.find(-size);
          if (it == cache.end()) {
            *why = "glyph reference to an undefined id";
            return false;
          }
          op.g = &it->second;
        } else {
          Glyph g;
          const long id = I32(p + 18);
          g.cx = I32(p + 22), g.cy = I32(p + 26);
          const size_t bytes = U32(p + 30);
          g.bits.assign(p + 34, p + 34 + bytes);
          if (id > 0) {
            cache[id] = std::move(g);
            op.g = &cache[id];
          } else {
            once.push_back(std::move(g));
            op.g = &once.back();
          }
        }
        // The clip is copied into the operation because a later clip record may change it before
        // painting starts.
        op.clipped = clipped, op.clip = clip;
        ops.push_back(op);
        break;
      }
      case KLJR_SHAPE: {
        if (U16(p + 2) != KLJ_SHAPE_RECTANGLES) break;
        const long n = I32(p + 6);
        // The brush offset counts from the end of the point array. With n = 4 the points fill
        // bytes 24 to 55, so offset 0 means byte 56.
        const BYTE* brush = p + 24 + 8 * n + I32(p + 14);
        const bool ink = (U32(brush + 8) & kWhite) != kWhite;
        // Two consecutive points make one rectangle, so n = 4 gives two, read at bytes 24 and 40.
        // An odd last point is ignored.
        for (long i = 0; i + 1 < n; i += 2) {
          Op op;
          const BYTE* q = p + 24 + 8 * i;
          op.rc = {I32(q), I32(q + 4), I32(q + 8), I32(q + 12)};
          op.ink = ink;
          op.clipped = clipped, op.clip = clip;
          ops.push_back(op);
        }
        break;
      }
      default: break;
    }
  }
  // The area: every operation's extent inside its clip.
  long L = LONG_MAX, T = LONG_MAX, R = LONG_MIN, B = LONG_MIN;
  for (const Op& op : ops) {
    Rect e = op.glyph ? Rect{op.x, op.y, op.x + op.g->cx, op.y + op.g->cy} : op.rc;
    if (op.clipped) e = {std::max(e.l, op.clip.l), std::max(e.t, op.clip.t), std::min(e.r, op.clip.r), std::min(e.b, op.clip.b)};
    // Operations that are empty or wholly clipped away must not stretch the page area.
    if (e.r <= e.l || e.b <= e.t) continue;
    L = std::min(L, e.l), T = std::min(T, e.t), R = std::max(R, e.r), B = std::max(B, e.b);
  }
  // Nothing visible still yields an image: a margin of 10 gives 21 by 21 white pixels.
  if (R == LONG_MIN) L = T = 0, R = B = 1;
  out->left = L - margin, out->top = T - margin;
  out->width = R - L + 2 * margin, out->height = B - T + 2 * margin;
  // Checked before the allocation below, which takes one byte per pixel.
  if (out->width > 20000 || out->height > 20000) {
    *why = "page area too large";
    return false;
  }
  out->ink.assign(static_cast<size_t>(out->width * out->height), 0);
  auto put = [&](const Op& op, long x, long y, uint8_t v) {
    // The clip is in page coordinates, so it is tested before x and y are shifted to image
    // coordinates.
    if (op.clipped && (x < op.clip.l || x >= op.clip.r || y < op.clip.t || y >= op.clip.b)) return;
    x -= out->left, y -= out->top;
    if (x < 0 || y < 0 || x >= out->width || y >= out->height) return;
    out->ink[static_cast<size_t>(y * out->width + x)] = v;
  };
  // Painting follows record order, so a later white operation erases ink beneath it.
  for (const Op& op : ops) {
    const uint8_t v = op.ink ? 1 : 0;
    if (op.glyph) {
      const long stride = (op.g->cx + 7) / 8;
      for (long y = 0; y < op.g->cy; ++y)
        for (long x = 0; x < op.g->cx; ++x) {
          const size_t at = static_cast<size_t>(y * stride + x / 8);
          // The leftmost pixel is the highest bit. For cx = 10 the stride is 2, and x = 9 tests
          // mask 0x40 in the second byte of the row.
          if (at < op.g->bits.size() && (op.g->bits[at] & (0x80 >> (x % 8)))) put(op, op.x + x, op.y + y, v);
        }
    } else {
      const Rect rc = op.rc;
      // Clamping the loops to the image keeps a huge rectangle from walking over pixels that put
      // would reject anyway.
      for (long y = std::max(rc.t, out->top); y < std::min(rc.b, out->top + out->height); ++y)
        for (long x = std::max(rc.l, out->left); x < std::min(rc.r, out->left + out->width); ++x) put(op, x, y, v);
    }
  }
  return true;
}

bool WritePng(const PageImage& img, const std::string& path, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports a later error by jumping back to this setjmp, so write failures also end in
  // this cleanup branch.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    *why = "libpng failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(img.width));
  for (long y = 0; y < img.height; ++y) {
    for (long x = 0; x < img.width; ++x) row[static_cast<size_t>(x)] = img.ink[static_cast<size_t>(y * img.width + x)] ? 0 : 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // fclose flushes buffered data, so a write error that shows up only here still makes the result
  // false.
  return std::fclose(f) == 0;
}

bool ZbarRead(const std::string& path, const std::vector<std::string>& options, std::vector<std::string>* lines,
              std::string* why) {
  std::vector<std::string> args = {"zbarimg", "--quiet"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  std::vector<char*> argv;
  // argv borrows the strings' buffers, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "zbarimg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its write end, or the read loop would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *why = "zbarimg cannot be run (package zbar-tools)";
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(pid, &status, 0);
  lines->clear();
  size_t start = 0;
  // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // zbarimg exits with 4 when it found nothing: that is an answer, not a failure.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 4)) {
    *why = "zbarimg failed";
    return false;
  }
  return true;
}

}  // namespace jnltest
