// The image merger: listing, grouping, the groups' pictures in the enhancement
// engine, and each blit's own part of its group's picture at replay.
#include "merger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bodies.h"
#include "enhance.h"
#include "kl/bytes.h"
#include "records.h"

namespace jc {

namespace {

constexpr DWORD kMaxGroups = 1024;
// A rendered part larger than this plays as recorded.
constexpr unsigned long long kMaxPictureBytes = 64ull << 20;
constexpr BYTE kSourceCopy = 0xCC;
constexpr int kRow = 2, kColumn = 1;

// The marks of one source rectangle of one bitmap body: its pixels went into a
// group's statistics, they were registered as a fragment.
struct Mark {
  const BodyObject* body;
  LONG sx, sy, sw, sh;
  bool used, fed, registered;
};

template <typename T>
T* AllocArray(unsigned long long n) {
  const unsigned long long bytes = n * sizeof(T);
  return n && bytes <= 0x7FFFFFF0ull ? static_cast<T*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes))) : nullptr;
}
void FreeBlock(void* p) {
  if (p) GlobalFree(p);
}

DWORD ChannelOrder(DWORD word16) { return (word16 & 1) ? KLENH_ORDER_RGB : KLENH_ORDER_BGR; }

// (half + n x 10000) / d: the nearest integer ratio in 1/10000.
DWORD Ratio(long long n, long long d) {
  const unsigned long long r = (static_cast<unsigned long long>(d) / 2 + static_cast<unsigned long long>(n) * 10000) /
                               static_cast<unsigned long long>(d);
  return static_cast<DWORD>(std::min<unsigned long long>(r, 0xFFFFFFFFull));
}

}  // namespace

struct MergedImage {
  EnhImage* image;
  long long left, top, right, bottom;
  DWORD word16;
  LONG group;
  bool perFragment;
  int layout;
  LONG SW, SH, UW, UH, OW, OH;
};

}  // namespace jc

struct ImageMerger {
  JobContext* job;
  EnhEngine* engine;
  DWORD resolution;
  EnhanceParams params;
  jc::BitmapRecord** listed;
  DWORD count, room;
  bool merged;
  jc::MergedImage** table;  // entry n - 1 belongs to group n
  DWORD groups;             // entries made
  jc::Mark* marks;
  DWORD markMask;
  BodyObject** held;        // bodies registered as fragments, kept until the merger goes
  DWORD heldCount;
};

namespace jc {

namespace {

MergeFields& F(ImageMerger* m, DWORD i) { return m->listed[i]->Merge(); }

Mark* FindMark(ImageMerger* m, const MergeFields& f) {
  DWORD h = static_cast<DWORD>(reinterpret_cast<uintptr_t>(f.body) >> 4);
  for (LONG v : {f.sx, f.sy, f.sw, f.sh}) h = (h ^ static_cast<DWORD>(v)) * 16777619u;
  for (DWORD i = h & m->markMask;; i = (i + 1) & m->markMask) {
    Mark& k = m->marks[i];
    if (!k.used) {
      k = Mark{f.body, f.sx, f.sy, f.sw, f.sh, true, false, false};
      return &k;
    }
    if (k.body == f.body && k.sx == f.sx && k.sy == f.sy && k.sw == f.sw && k.sh == f.sh) return &k;
  }
}

bool SameFormat(const MergeFields& a, const MergeFields& b) {
  return a.bpp == b.bpp && a.compression == b.compression && a.word16 == b.word16;
}

// Both rectangles grown by one pixel on every side meet.
bool Touch(const MergeFields& r, const long long g[4]) {
  return r.left < g[2] + 2 && g[0] < r.right + 2 && r.top < g[3] + 2 && g[1] < r.bottom + 2;
}

bool ScaleCompatible(const MergeFields& s, const MergeFields& r) {
  if (r.ratioX == s.ratioX && r.ratioY == s.ratioY) return true;
  auto differByOne = [](LONG a, LONG b) { return a - b == 1 || b - a == 1; };
  if (r.ratioX == s.ratioX && s.sh == 1 && r.sh == 1 && differByOne(r.dh, s.dh)) return true;
  return r.ratioY == s.ratioY && s.sw == 1 && r.sw == 1 && differByOne(r.dw, s.dw);
}

EnhImageDesc Desc(LONG w, LONG h, DWORD order, LONG rowBytes = 0) { return EnhDescription(w, h, order, rowBytes); }

void CloseImage(MergedImage* mi) {
  if (!mi->image) return;
  (void)EnhCloseImage(mi->image);
  mi->image = nullptr;
}

void Hold(ImageMerger* m, const BodyObject* body) {
  auto* b = const_cast<BodyObject*>(body);
  if (BodyObjectHold(b)) m->held[m->heldCount++] = b;
}

// The places of a one-picture group's members in its picture: the first member of
// the row (or column), then each member that starts where the last chained one ends.
bool Places(ImageMerger* m, MergedImage* mi, const DWORD* members, DWORD n, LONG (*place)[2]) {
  const bool row = (mi->layout & kRow) != 0;
  auto start = [&](DWORD i) { return row ? F(m, i).left : F(m, i).top; };
  auto end = [&](DWORD i) { return row ? F(m, i).right : F(m, i).bottom; };
  // Along the other axis a member's place comes from its own offset.
  auto across = [&](DWORD i) {
    const MergeFields& f = F(m, i);
    return row ? static_cast<LONG>((f.top - mi->top) * f.sh / f.dh) : static_cast<LONG>((f.left - mi->left) * f.sw / f.dw);
  };
  DWORD first = 0;
  for (DWORD k = 1; k < n; ++k)
    if (start(members[k]) <= start(members[first])) first = k;
  {
    const MergeFields& f = F(m, members[first]);
    const LONG along = row ? static_cast<LONG>((f.left - mi->left) * f.sw / f.dw)
                           : static_cast<LONG>((f.top - mi->top) * f.sh / f.dh);
    place[first][row ? 0 : 1] = along;
    place[first][row ? 1 : 0] = across(members[first]);
  }
  // Members by where they start (list order among equal starts), so that each link
  // of the chain is a look-up and a long row costs no more than a sort.
  DWORD* byStart = AllocArray<DWORD>(n);
  bool* chained = AllocArray<bool>(n);
  if (!byStart || !chained) {
    FreeBlock(byStart);
    FreeBlock(chained);
    return false;
  }
  for (DWORD k = 0; k < n; ++k) byStart[k] = k;
  // Ties in list order, without the buffer a stable sort would allocate.
  std::sort(byStart, byStart + n, [&](DWORD a, DWORD b) {
    return start(members[a]) != start(members[b]) ? start(members[a]) < start(members[b]) : a < b;
  });
  chained[first] = true;
  DWORD last = first;
  for (DWORD links = 1; links < n; ++links) {
    const long long edge = end(members[last]);
    DWORD* at = std::lower_bound(byStart, byStart + n, edge,
                                 [&](DWORD k, long long e) { return start(members[k]) < e; });
    while (at != byStart + n && start(members[*at]) == edge && chained[*at]) ++at;
    if (at == byStart + n || start(members[*at]) != edge) break;
    const DWORD next = *at;
    const MergeFields& prev = F(m, members[last]);
    place[next][row ? 0 : 1] = place[last][row ? 0 : 1] + (row ? prev.sw : prev.sh);
    place[next][row ? 1 : 0] = across(members[next]);
    chained[next] = true;
    last = next;
  }
  FreeBlock(byStart);
  FreeBlock(chained);
  return true;
}

// Builds the group's picture: the statistics of its members' pixels and, for a
// one-picture group, its members registered at their places.
void Build(ImageMerger* m, MergedImage* mi, const DWORD* members, DWORD n, DWORD maxRx, DWORD maxRy) {
  EnhanceParams own = m->params;
  own.lFlagA = own.lFlagB = 0;
  if (EnhOpenImage(m->engine, mi->perFragment ? &own : nullptr, &mi->image) != kEnhOk) {
    mi->image = nullptr;
    return;
  }
  const long long uw = mi->right - mi->left, uh = mi->bottom - mi->top;
  long long sw = 0, sh = 0;
  if (mi->perFragment) {
    const long long a = (maxRx / 2 + uw * 10000) / std::max<DWORD>(maxRx, 1);
    const long long b = (maxRy / 2 + uh * 10000) / std::max<DWORD>(maxRy, 1);
    sw = uw > a ? uw : a;
    sh = uw > a ? uh : b;
  } else {
    for (DWORD k = 0; k < n; ++k) {
      const MergeFields& f = F(m, members[k]);
      if (mi->layout & kRow) sw += f.sw, sh = std::max<long long>(sh, f.sh);
      else sw = std::max<long long>(sw, f.sw), sh += f.sh;
    }
  }
  if (uw > 0x7FFFFFFF || uh > 0x7FFFFFFF || sw > 0x7FFFFFFF || sh > 0x7FFFFFFF) {
    CloseImage(mi);
    return;
  }
  const DWORD order = ChannelOrder(mi->word16);
  const EnhImageDesc src = Desc(static_cast<LONG>(sw), static_cast<LONG>(sh), order);
  EnhImageDesc dst = Desc(static_cast<LONG>(uw), static_cast<LONG>(uh), order);
  DWORD res = m->resolution;
  LONG margins[4];
  if (EnhSetGeometry(mi->image, mi->perFragment ? 0 : 1, &src, &dst, &res, 1, &margins[0], &margins[1], &margins[2],
                     &margins[3]) != kEnhOk) {
    CloseImage(mi);
    return;
  }
  mi->SW = src.lWidth, mi->SH = src.lHeight;
  mi->UW = static_cast<LONG>(uw), mi->UH = static_cast<LONG>(uh);
  mi->OW = dst.lWidth, mi->OH = dst.lHeight;
  for (DWORD k = 0; k < n; ++k) {
    MergeFields& f = F(m, members[k]);
    Mark* mark = FindMark(m, f);
    if (mark->fed) continue;
    const EnhImageDesc d = Desc(f.sw, f.sh, order, f.rowBytes);
    if (EnhFeed(mi->image, &d, f.pixels, 0) != kEnhOk) {
      CloseImage(mi);
      return;
    }
    f.image = mi;
    mark->fed = true;
  }
  if (EnhFeed(mi->image, nullptr, nullptr, 1) != kEnhOk) {
    CloseImage(mi);
    return;
  }
  if (mi->perFragment) return;
  auto* place = AllocArray<LONG[2]>(n);
  // Without the places no fragment could be registered and every part would render
  // white: the group plays as recorded instead.
  if (!place || !Places(m, mi, members, n, place)) {
    FreeBlock(place);
    CloseImage(mi);
    return;
  }
  for (DWORD k = 0; k < n; ++k) {
    MergeFields& f = F(m, members[k]);
    Mark* mark = FindMark(m, f);
    if (mark->registered) continue;
    const EnhImageDesc d = Desc(f.sw, f.sh, order, f.rowBytes);
    if (EnhAddFragment(mi->image, place[k][0], place[k][1], &d, f.pixels) != kEnhOk) {
      (void)EnhReleaseFragments(mi->image, 0, 0, mi->SW, mi->SH);
      CloseImage(mi);
      break;
    }
    mark->registered = true;
    Hold(m, f.body);
  }
  FreeBlock(place);
}

}  // namespace

ImageMerger* ImageMergerCreate(JobContext* job) {
  auto* m = static_cast<ImageMerger*>(GlobalAlloc(GPTR, sizeof(ImageMerger)));
  if (!m) return nullptr;
  m->job = job;
  const WORD dpi = job->Settings.Private.wYResolution;
  const DWORD res = dpi < 180 ? 120 : dpi < 300 ? 180 : dpi < 360 ? 300 : dpi < 600 ? 360 : dpi < 720 ? 600 : 720;
  m->resolution = KLENH_DPI(res);
  const ManualSetting& ms = job->Settings.Private.Manual;
  m->params.lKind = ms.wEnhanceKind;
  m->params.lFlagA = ms.wEnhanceFlags & 1;
  m->params.lFlagB = (ms.wEnhanceFlags >> 1) & 1;
  m->params.lMode = (ms.wEnhanceFlags & 4) ? 7 : 3;
  // A failed engine leaves every image unopened: every blit then plays as recorded.
  (void)EnhCreate(1, 1, &m->params, &m->engine);
  return m;
}

DWORD ImageMergerAdd(ImageMerger* m, BitmapRecord* rec) {
  if (!m || !rec || m->merged) return 0;
  const BodyObject* o = rec->SourceObject();
  if (!o || !o->pBody || o->dwSize < sizeof(BitmapObj)) return 0;
  BitmapObj h;
  std::memcpy(&h, o->pBody, sizeof h);
  if (h.wBitsPerPixel < 16) return 0;
  // Only rows of 24-bit pixels can be read in place (16 and 32 bits arrive widened).
  if (h.wBitsPerPixel != 24 || h.wCompression != KLJ_BMP_RGB || !CheckBitmapBody(o->pBody, o->dwSize, false)) return 0;
  const BYTE* b = rec->bytes();
  const LONG sx = KLReadI32(b + offsetof(BitBltRecord, lSrcLeft)), sy = KLReadI32(b + offsetof(BitBltRecord, lSrcTop));
  const LONG sw = KLReadI32(b + offsetof(BitBltRecord, lSrcWidth)), sh = KLReadI32(b + offsetof(BitBltRecord, lSrcHeight));
  const LONG dx = KLReadI32(b + offsetof(BitBltRecord, lDestLeft)), dy = KLReadI32(b + offsetof(BitBltRecord, lDestTop));
  const LONG dw = KLReadI32(b + offsetof(BitBltRecord, lDestWidth)), dh = KLReadI32(b + offsetof(BitBltRecord, lDestHeight));
  // The source rectangle lies inside the bitmap; sizes are positive.
  if (sx < 0 || sy < 0 || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
  if (static_cast<long long>(sx) + sw > h.lWidth || static_cast<long long>(sy) + sh > h.lHeight) return 0;
  if (m->count == m->room) {
    const DWORD grown = m->room ? m->room * 2 : 64;
    auto** bigger = AllocArray<BitmapRecord*>(grown);
    if (!bigger) return 0;
    if (m->count) std::memcpy(bigger, m->listed, m->count * sizeof(BitmapRecord*));
    FreeBlock(m->listed);
    m->listed = bigger;
    m->room = grown;
  }
  MergeFields& f = rec->Merge();
  f = MergeFields{};
  f.left = dx, f.top = dy;
  f.right = static_cast<long long>(dx) + dw, f.bottom = static_cast<long long>(dy) + dh;
  f.body = o;
  f.rowBytes = h.lRowBytes;
  f.pixels = o->pBody + sizeof(BitmapObj) + h.lColorTableSize + static_cast<size_t>(sy) * h.lRowBytes +
             static_cast<size_t>(sx) * 3;
  f.sx = sx, f.sy = sy, f.sw = sw, f.sh = sh, f.dw = dw, f.dh = dh;
  f.ratioX = Ratio(dw, sw);
  f.ratioY = Ratio(dh, sh);
  f.bpp = h.wBitsPerPixel;
  f.compression = h.wCompression;
  f.word16 = static_cast<DWORD>(h.lReserved);
  f.rop = static_cast<BYTE>(KLReadU16(b + offsetof(BitBltRecord, wRop4)) >> 8);
  m->listed[m->count++] = rec;
  return 1;
}

DWORD ImageMergerMerge(ImageMerger* m) {
  if (!m || m->merged) return 1;
  m->merged = true;
  const DWORD n = m->count;
  if (n == 0) return 1;
  DWORD room = 16;
  while (room < 2 * n) room *= 2;
  m->table = AllocArray<MergedImage*>(kMaxGroups);
  m->marks = AllocArray<Mark>(room);
  m->held = AllocArray<BodyObject*>(n);
  DWORD* pending = AllocArray<DWORD>(n);
  DWORD* members = AllocArray<DWORD>(n);
  // Without these nothing is merged: every blit plays as recorded.
  if (!m->table || !m->marks || !m->held || !pending || !members) {
    FreeBlock(pending);
    FreeBlock(members);
    return 1;
  }
  m->markMask = room - 1;
  DWORD pendingCount = 0;
  for (DWORD i = 0; i < n; ++i) pending[pendingCount++] = i;
  LONG counter = 0;
  bool uniform = true;
  long long g[4] = {};
  DWORD maxRx = 0, maxRy = 0, memberCount = 0;
  int layout = kRow | kColumn;
  bool open = false;
  DWORD seed = 0, head = 0;  // the open group's seed; pending entries before head are gone
  for (;;) {
    DWORD leftOut = 0;
    bool nonCopy = false;
    if (!open) {
      if (head == pendingCount) break;
      seed = pending[head++];
      MergeFields& s = F(m, seed);
      s.group = ++counter;
      g[0] = s.left, g[1] = s.top, g[2] = s.right, g[3] = s.bottom;
      members[0] = seed;
      memberCount = 1;
      open = true;
    }
    const MergeFields& s = F(m, seed);
    if (!maxRx) maxRx = s.ratioX;
    if (!maxRy) maxRy = s.ratioY;
    if (s.rop != kSourceCopy) nonCopy = true;
    const long long before[4] = {g[0], g[1], g[2], g[3]};
    // Every candidate is later than the seed in list order: the records before it
    // belong to closed groups.
    DWORD kept = head;
    for (DWORD p = head; p < pendingCount; ++p) {
      const DWORD i = pending[p];
      MergeFields& r = F(m, i);
      if (!SameFormat(r, s) || !Touch(r, g)) {
        ++leftOut;
        pending[kept++] = i;
        continue;
      }
      if (r.left != g[2] && r.right != g[0]) layout &= ~kRow;
      if (r.top != g[3] && r.bottom != g[1]) layout &= ~kColumn;
      if (!ScaleCompatible(s, r) && layout == 0) uniform = false;
      r.group = s.group;
      maxRx = std::max(maxRx, r.ratioX);
      maxRy = std::max(maxRy, r.ratioY);
      g[0] = std::min(g[0], r.left), g[1] = std::min(g[1], r.top);
      g[2] = std::max(g[2], r.right), g[3] = std::max(g[3], r.bottom);
      if (r.rop != kSourceCopy) nonCopy = true;
      members[memberCount++] = i;
    }
    pendingCount = kept;
    const bool grew = std::memcmp(before, g, sizeof g) != 0;
    if (grew && leftOut != 0) continue;  // another pass against the grown rectangle
    // The group closes.
    if (static_cast<DWORD>(counter) > kMaxGroups) break;  // it and all after it play as recorded
    if (uniform && layout == 0) uniform = false;
    // Its members are handed over whatever the build gives, so no later pass can
    // take one of them for the seed of a group that is still open.
    std::sort(members, members + memberCount);
    for (DWORD k = 0; k < memberCount; ++k) F(m, members[k]).group = -counter;
    auto* mi = static_cast<MergedImage*>(GlobalAlloc(GPTR, sizeof(MergedImage)));
    m->table[counter - 1] = mi;
    m->groups = static_cast<DWORD>(counter);
    if (mi) {
      mi->left = g[0], mi->top = g[1], mi->right = g[2], mi->bottom = g[3];
      mi->word16 = s.word16;
      mi->group = counter;
      mi->layout = layout;
      mi->perFragment = nonCopy || !uniform;
      Build(m, mi, members, memberCount, maxRx, maxRy);
    }
    maxRx = maxRy = 0;
    layout = kRow | kColumn;
    open = false;
    if (leftOut == 0) break;
  }
  FreeBlock(pending);
  FreeBlock(members);
  return 1;
}

void ImageMergerDestroy(ImageMerger* m) {
  if (!m) return;
  for (DWORD i = 0; m->table && i < m->groups; ++i) {
    MergedImage* mi = m->table[i];
    if (!mi) continue;
    if (mi->image) (void)EnhReleaseFragments(mi->image, 0, 0, mi->SW, mi->SH);
    CloseImage(mi);
    GlobalFree(mi);
  }
  if (m->engine) (void)EnhDestroy(m->engine);
  for (DWORD i = 0; i < m->heldCount; ++i) BodyObjectUnhold(m->held[i]);
  FreeBlock(m->table);
  FreeBlock(m->marks);
  FreeBlock(m->held);
  FreeBlock(m->listed);
  GlobalFree(m);
}

BYTE* MergedImageRender(MergedImage* mi, BitmapRecord* rec) {
  if (!mi || !mi->image || !rec) return nullptr;
  MergeFields& f = rec->Merge();
  const DWORD order = ChannelOrder(mi->word16);
  const long long uw = mi->UW, uh = mi->UH, ox = f.left - mi->left, oy = f.top - mi->top;
  long long px, py, w, h, limitW, limitH;
  if (mi->perFragment) {
    px = (uw + 2 * ox * mi->SW) / (2 * uw);
    py = (uh + 2 * oy * mi->SH) / (2 * uh);
    const EnhImageDesc d = Desc(f.sw, f.sh, order, f.rowBytes);
    if (EnhAddFragment(mi->image, static_cast<LONG>(px), static_cast<LONG>(py), &d, f.pixels) != kEnhOk) return nullptr;
    w = f.sw, h = f.sh;
    limitW = mi->SW, limitH = mi->SH;
  } else {
    w = (uw + 2 * static_cast<long long>(mi->OW) * f.dw) / (2 * uw);
    h = (uh + 2 * static_cast<long long>(mi->OH) * f.dh) / (2 * uh);
    px = (uw + 2 * ox * mi->OW) / (2 * uw);
    py = (uh + 2 * oy * mi->OH) / (2 * uh);
    w = std::max<long long>(w, f.sw);
    h = std::max<long long>(h, f.sh);
    limitW = mi->OW, limitH = mi->OH;
  }
  // The part stays inside the picture the engine makes.
  w = std::min(w, limitW - px);
  h = std::min(h, limitH - py);
  BYTE* picture = nullptr;
  const long long rowBytes = (w * 3 + 3) / 4 * 4;
  if (w >= 1 && h >= 1 && static_cast<unsigned long long>(rowBytes * h) <= kMaxPictureBytes)
    picture = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(sizeof(BitmapObj) + rowBytes * h)));
  if (picture) {
    BitmapObj hdr{};
    hdr.lWidth = static_cast<LONG>(w);
    hdr.lHeight = static_cast<LONG>(h);
    hdr.lRowBytes = static_cast<LONG>(rowBytes);
    hdr.lReserved = static_cast<LONG>(mi->word16);
    hdr.wBitsPerPixel = 24;
    hdr.wCompression = KLJ_BMP_RGB;
    hdr.lImageSize = static_cast<LONG>(rowBytes * h);
    std::memcpy(picture, &hdr, sizeof hdr);
    const EnhImageDesc out = Desc(hdr.lWidth, hdr.lHeight, order, hdr.lRowBytes);
    if (EnhRender(mi->image, 0, 0, 0, 0, &out, picture + sizeof(BitmapObj), static_cast<LONG>(px),
                  static_cast<LONG>(py)) == kEnhOk) {
      f.rendered = RECT{0, 0, hdr.lWidth, hdr.lHeight};
    } else {
      GlobalFree(picture);
      picture = nullptr;
    }
  }
  if (mi->perFragment) (void)EnhReleaseFragments(mi->image, 0, 0, mi->SW, mi->SH);
  return picture;
}

void MergedImageFreePicture(BYTE* picture) { FreeBlock(picture); }

}  // namespace jc
