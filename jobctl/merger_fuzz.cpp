// Fuzz target of the image merger: the input describes the job's enhancement
// settings and a page of blits of small 24-bit bitmaps (positions that touch,
// overlap or leave gaps, stretches, source rectangles in and out of their bitmaps,
// raster operations, shared bodies and their replacements, pixels); the page is
// decoded with a merger, merged, played twice (a band and the last band) into a page
// module that reads every picture it is given whole, and released.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jcstub.h"
#include "merger.h"
#include "records.h"

namespace {

// The recorded source body of the blit being played.
const void* g_recorded = nullptr;

// A picture handed over in place of the recorded body is read whole, and its source
// rectangle lies inside it.
DWORD Blt(JobContext*, const void* record, const void* source, const void*, const void*) {
  if (!source || source == g_recorded) return 1;
  BitBltRecord r;
  BitmapObj h;
  std::memcpy(&r, record, sizeof r);
  std::memcpy(&h, source, sizeof h);
  const BYTE* p = static_cast<const BYTE*>(source);
  unsigned sum = 0;
  for (size_t i = 0; i < sizeof h + static_cast<size_t>(h.lColorTableSize) + static_cast<size_t>(h.lImageSize); ++i)
    sum += p[i];
  volatile unsigned sink = sum;
  (void)sink;
  if (r.lSrcLeft < 0 || r.lSrcTop < 0 || r.lSrcLeft + static_cast<long long>(r.lSrcWidth) > h.lWidth ||
      r.lSrcTop + static_cast<long long>(r.lSrcHeight) > h.lHeight || h.lImageSize < h.lRowBytes * h.lHeight)
    std::abort();
  return 1;
}

template <typename T>
void Put(std::vector<BYTE>& b, const T& v) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// A page of blits from the input: 12 bytes a blit, then its pixels.
std::vector<BYTE> Page(const uint8_t* data, size_t size) {
  std::vector<BYTE> page;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at + 12 <= size && page.size() < (1u << 20)) {
    const LONG w = next() % 24 + 1, h = next() % 24 + 1;
    const uint8_t g = next();  // grid position: near neighbours touch, overlap or leave gaps
    const uint8_t stretch = next(), cut = next(), flags = next();
    BitBltRecord r{};
    r.wKind = KLJR_BITBLT;
    r.lDestLeft = (g & 15) * 12 + ((flags & 0x80) ? 1 : 0);
    r.lDestTop = (g >> 4) * 12;
    r.lDestWidth = (stretch & 15) == 15 ? 0 : w * ((stretch & 3) + 1) + ((stretch >> 2) & 3) - 1;
    r.lDestHeight = h * (((stretch >> 4) & 3) + 1) + ((stretch >> 6) & 1);
    r.lSrcLeft = (cut & 3) - 1;
    r.lSrcTop = ((cut >> 2) & 3) - 1;
    r.lSrcWidth = w - ((cut >> 4) & 3);
    r.lSrcHeight = h - ((cut >> 6) & 3);
    r.wRop4 = (flags & 1) ? 0x8888 : 0xCCCC;
    const DWORD id = (flags >> 1) & 3;
    const bool reference = id != 0 && (flags & 8);
    BitmapObj b{};
    b.lId = static_cast<LONG>(id);
    b.lWidth = w;
    b.lHeight = h;
    b.lRowBytes = (w * 3 + 3) / 4 * 4;
    b.lReserved = (flags >> 4) & 1;  // channel order
    b.wBitsPerPixel = (flags & 0x40) ? 8 : 24;
    b.lColorTableSize = b.wBitsPerPixel == 8 ? 1024 : 0;
    if (b.wBitsPerPixel == 8) b.lRowBytes = (w + 3) / 4 * 4;
    b.lImageSize = b.lRowBytes * h;
    r.lSourceSize = reference ? KljRefTo(id) : static_cast<ObjectRef>(sizeof b + b.lColorTableSize + b.lImageSize);
    Put(page, r);
    if (reference) continue;
    Put(page, b);
    for (LONG i = 0; i < b.lColorTableSize + b.lImageSize; ++i) page.push_back(next());
  }
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 13)) return 0;
  std::vector<BYTE> view = Page(data + 2, size - 2);
  if (view.empty()) return 0;
  // The job's enhancement and resolution from the first two bytes.
  jcstub::Job j(
      [data](JobSettings& s) {
        static const WORD kDpi[8] = {100, 150, 200, 300, 360, 400, 600, 1200};
        s.dwBitmapTableSize = 4;
        s.Private.wYResolution = kDpi[data[0] & 7];
        s.Private.Manual.wEnhanceKind = static_cast<WORD>((data[0] >> 3) & 3);  // 3: no such kind
        s.Private.Manual.wEnhanceFlags = static_cast<WORD>(data[1] & 7);
      },
      Blt);
  JobPage page{};
  page.pJob = &j.job;
  page.pView = view.data();
  page.dwFileSize = static_cast<DWORD>(view.size());
  page.rcPage = RECT{0, 0, 4800, 6800};
  page.rcBand = page.rcPage;
  page.pMerger = jc::ImageMergerCreate(&j.job);
  std::vector<jc::PlayRecord*> records;
  for (DWORD off = 0; off < page.dwFileSize;) {
    jc::PlayRecord* rec = jc::MakeRecord(&j.job, &page, off);
    if (!rec) break;
    (void)rec->Decode();
    records.push_back(rec);
    off += rec->size();
  }
  (void)jc::ImageMergerMerge(page.pMerger);
  for (int pass = 0; pass < 2; ++pass) {
    j.job.dwOptions = (pass == 1 ? KLJO_LAST_BAND : 0) | KLJO_IMAGE_MERGE | 1;
    for (jc::PlayRecord* r : records) {
      const BodyObject* o = r->kind() == KLJR_BITBLT ? static_cast<jc::BitmapRecord*>(r)->SourceObject() : nullptr;
      g_recorded = o ? o->pBody : nullptr;
      (void)r->Play();
    }
  }
  jc::ImageMergerDestroy(page.pMerger);
  for (jc::PlayRecord* r : records) jc::DestroyRecord(r);
  return 0;
}
