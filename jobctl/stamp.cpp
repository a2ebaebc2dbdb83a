// Stamps: a bitmap from a BMP file, or a text in one of the model's fonts, drawn
// through a blit or text record built in memory, lightened by the stamp's density.
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "kl/bytes.h"
#include "kl/fontrecord.h"
#include "director.h"
#include "klmodel.h"
#include "klres.h"
#include "klstr.h"

namespace jc {

namespace {

// Draws the job's stamp by building a print record in memory and playing it as if it had come from
// the page. DrawStamp picks TextStamp or BitmapStamp; each sizes the stamp against the printable
// area, places it with Position, fills a zeroed block at fixed byte offsets and hands it to
// PlayBlock. For a bitmap, StampBitmapBlock must first turn the BMP file into a block, which
// StampDensity then lightens in place. Failures along the way are left as bits in the job's
// dwStatus. GetStampTextSize shares Measure with the text path, so both scale text alike.
void Wr32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
void Wr16(BYTE* p, WORD v) { std::memcpy(p, &v, 2); }

// Scales the distance to white by d percent: 100 keeps the value, 0 gives 255, and black at 50
// becomes 255 - 127 = 128.
BYTE Lighten(BYTE c, DWORD d) { return static_cast<BYTE>(255 - (255 - c) * d / 100); }

// A stamp bitmap path: a regular file, no ".." part.
bool RegularFile(const char* path) {
  for (const char* part = path; *part;) {
    const char* end = part;
    while (*end && *end != '\\' && *end != '/') ++end;
    // Only a part that is exactly two dots is refused; a name such as "a..b" passes.
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    part = *end ? end + 1 : end;
  }
  char host[4096];
  if (!KLMapPathToHost(path, host, sizeof host)) return false;
  struct stat st;
  return stat(host, &st) == 0 && S_ISREG(st.st_mode);
}

// The stamp text inside its field.
DWORD TextLength(const StampMark& st) {
  // The field may be filled to its last byte without a terminator, so its size bounds the scan.
  DWORD n = 0;
  while (n < sizeof st.szText && st.szText[n]) ++n;
  return n;
}

using Metrics = KLFontRecord;  // the device font's metrics record (517)

// Gives the scale in thousandths that brings base up or down to fit, rounded down so that the
// result does not exceed it. A base of 600 and a fit of 1000 give 1666, and 600 * 1666 / 1000 is
// 999. A zero base gives 0, which Measure takes as failure.
DWORD Fit(DWORD base, DWORD fit) {
  if (base == 0) return 0;
  DWORD u = static_cast<DWORD>(static_cast<unsigned long long>(fit) * 1000 / base);
  while (static_cast<unsigned long long>(base) * u / 1000 > fit && u >= 2) --u;
  return u;
}

// Exactly one of fitW and fitH must be nonzero; the other dimension follows from the same scale.
// The result packs the height in the high word and the width in the low word, each cut to 16 bits.
// With a text sum of 600, a font height of 100 and fitW 1000, the scale is 1666, the width 999 and
// the height 166. On failure the result is 0 and sbcs and dbcs stay unwritten.
DWORD Measure(const Metrics& mt, const BYTE* text, DWORD n, DWORD fitW, DWORD fitH, DWORD* sbcs, DWORD* dbcs) {
  if ((fitW && fitH) || (!fitW && !fitH)) return 0;
  const DWORD sum = static_cast<DWORD>(KLFontRecordTextSum(mt, text, n));
  const DWORD u = fitW ? Fit(sum, fitW) : Fit(mt.height, fitH);
  if (!u) return 0;
  const DWORD w = static_cast<WORD>(static_cast<unsigned long long>(sum) * u / 1000);
  const DWORD h = static_cast<WORD>(static_cast<unsigned long long>(mt.height) * u / 1000);
  if (sbcs) *sbcs = static_cast<WORD>(static_cast<unsigned long long>(mt.single) * u / 1000);
  if (dbcs) *dbcs = static_cast<WORD>(static_cast<unsigned long long>(mt.dbcs) * u / 1000);
  return (h << 16) | w;
}

// W and H are the room left over once the stamp's own size is taken off the page, so x = W puts
// its right edge on the page's edge. A stamp 1200 wide on a page of 4800 has W = 3600 and is
// centred at 1800.
void Position(WORD pos, LONG W, LONG H, LONG* x, LONG* y) {
  switch (pos) {
    case 1: *x = 0; *y = 0; break;
    case 2: *x = W; *y = 0; break;
    case 3: *x = 0; *y = H; break;
    case 4: *x = W; *y = H; break;
    case 5: *x = W / 2; *y = 0; break;
    case 6: *x = 0; *y = H / 2; break;
    case 7: *x = W; *y = H / 2; break;
    case 8: *x = W / 2; *y = H; break;
    default: *x = W / 2; *y = H / 2; break;
  }
}

// Makes, decodes, plays and destroys a record on a block of the controller's own.
bool PlayBlock(JobPage* page, BYTE* block, DWORD size) {
  JobContext* job = page->pJob;
  PlayRecord* rec = MakeOwnRecord(job, page, block, size);
  if (!rec) {
    job->dwStatus |= KLJST_MEMORY;
    return false;
  }
  // Play runs only after a successful Decode, and the record is destroyed either way. The block
  // stays the caller's, who frees it after this returns.
  const bool ok = rec->Decode() && rec->Play();
  DestroyRecord(rec);
  if (!ok) job->dwStatus |= KLJST_PLAY;
  return ok;
}

bool BitmapStamp(JobPage* page) {
  JobContext* job = page->pJob;
  const StampMark& st = job->Settings.Private.Stamp;
  // The extra zeroed byte terminates the path even when the text fills its whole field.
  char path[sizeof st.szText + 1] = {};
  std::memcpy(path, st.szText, TextLength(st));
  if (!RegularFile(path)) {
    job->dwStatus |= KLJST_PAGE;
    return false;
  }
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE || !f) {
    job->dwStatus |= KLJST_PAGE;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // 26 bytes are the 14-byte file header plus the smallest bitmap header of 12. A size that needs
  // the high word is refused because the block builder takes a 32-bit size.
  if (!GetFileInformationByHandle(f, &info) || info.nFileSizeHigh || info.nFileSizeLow < 26) {
    CloseHandle(f);
    job->dwStatus |= KLJST_PAGE;
    return false;
  }
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const BYTE* view = m ? static_cast<const BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
  bool ok = false;
  if (!view) {
    job->dwStatus |= KLJST_MEMORY;
  } else {
    DWORD blockSize = 0, table = 0, image = 0;
    BYTE* block = StampBitmapBlock(view, info.nFileSizeLow, &blockSize, &table, &image);
    if (!block) {
      job->dwStatus |= KLJST_PAGE;
    } else {
      BYTE* bmp = block + KLJR_BITBLT_SIZE;
      const LONG bw = static_cast<LONG>(KLReadU32(bmp + offsetof(BitmapObj, lWidth)));
      const LONG bh = static_cast<LONG>(KLReadU32(bmp + offsetof(BitmapObj, lHeight)));
      StampDensity(bmp, 32 + table + image, st.wDensity, st.dwColor, (st.wFlags & 2) != 0);
      const unsigned long long pw = job->Settings.dwPrintableWidth, pl = job->Settings.dwPrintableLength;
      // Percent scales at which the bitmap would fill the page's width or length; the smaller
      // keeps it inside both. Neither divisor can be zero, since StampBitmapBlock refuses such
      // sizes. A 1000 x 500 bitmap on a 4800 x 6800 page gives 480 and 1360; with wSize 50, s is
      // 24000 and the stamp becomes 2400 x 1200, half the page's width.
      const unsigned long long sx = pw * 100 / static_cast<DWORD>(bw), sy = pl * 100 / static_cast<DWORD>(bh);
      const unsigned long long s = (sx < sy ? sx : sy) * st.wSize;
      const LONG w = static_cast<LONG>(static_cast<DWORD>(s * static_cast<DWORD>(bw) / 10000));
      const LONG h = static_cast<LONG>(static_cast<DWORD>(s * static_cast<DWORD>(bh) / 10000));
      LONG x, y;
      Position(st.wPosition, static_cast<LONG>(pw) - w, static_cast<LONG>(pl) - h, &x, &y);
      // Offsets are signed percentages of the page. The width is unsigned here, so it is cast
      // before the product to keep a negative offset negative: -10 on 4800 moves the stamp by
      // -480.
      x += static_cast<LONG>(static_cast<long long>(pw) * st.sXOffset / 100);
      y += static_cast<LONG>(static_cast<long long>(pl) * st.sYOffset / 100);
      Wr16(block, KLJR_BITBLT);
      Wr32(block + 2, static_cast<DWORD>(x));
      Wr32(block + 6, static_cast<DWORD>(y));
      Wr32(block + 10, static_cast<DWORD>(w));
      Wr32(block + 14, static_cast<DWORD>(h));
      Wr32(block + 18, 32 + table + image);
      Wr32(block + 38, static_cast<DWORD>(bw));
      Wr32(block + 42, static_cast<DWORD>(bh));
      Wr16(block + 54, 0x8888);
      ok = PlayBlock(page, block, blockSize);
      GlobalFree(block);
    }
  }
  if (view) UnmapViewOfFile(view);
  if (m) CloseHandle(m);
  CloseHandle(f);
  return ok;
}

bool TextStamp(JobPage* page) {
  JobContext* job = page->pJob;
  const StampMark& st = job->Settings.Private.Stamp;
  const DWORD pw = job->Settings.dwPrintableWidth, pl = job->Settings.dwPrintableLength;
  const DWORD n = TextLength(st);
  const BYTE* text = reinterpret_cast<const BYTE*>(st.szText);
  auto* res = static_cast<const BYTE*>(KLGetResource(job->hResModule, st.wFontId, KLRT_FONTMETRICS));
  Metrics mt;
  const bool have = KLReadFontRecord(res, KLResourceSize(res), &mt);
  DWORD sbcs = 0, dbcs = 0;
  // The text's width is fitted to wSize percent of the page's longer side, whatever the
  // orientation.
  const DWORD fitW = static_cast<DWORD>(static_cast<unsigned long long>(pw > pl ? pw : pl) * st.wSize / 100);
  const DWORD size = have ? Measure(mt, text, n, fitW, 0, &sbcs, &dbcs) : 0;
  const LONG w = static_cast<LONG>(size & 0xFFFF), h = static_cast<LONG>(size >> 16);
  LONG x, y;
  Position(st.wPosition, static_cast<LONG>(pw) - w, static_cast<LONG>(pl) - h, &x, &y);
  x += static_cast<LONG>(static_cast<long long>(pw) * st.sXOffset / 100);
  y += static_cast<LONG>(static_cast<long long>(pl) * st.sYOffset / 100);
  const double a = st.sAngle * 0.017453292519444445;
  // Only a centred stamp is turned; the eight edge and corner places ignore the angle and keep ra
  // at 0.
  const bool centre = st.wPosition < 1 || st.wPosition > 8;
  const double ra = centre ? a : 0.0;
  if (centre && st.sAngle != 0) {
    // Turns the top left corner about the middle of the text box, so that the middle stays where
    // Position put it. For a box of 200 x 100 at 90 degrees the start moves by about (50, 150),
    // from where the text runs upwards.
    const double cx = w / 2, cy = h / 2, r = std::sqrt(cx * cx + cy * cy), phi = std::atan2(cy, cx) - a;
    x += static_cast<LONG>(cx - r * std::cos(phi));
    y += static_cast<LONG>(cy - r * std::sin(phi));
  }
  DWORD color = 0;
  for (int k = 0; k < 3; ++k)
    color |= static_cast<DWORD>(Lighten(static_cast<BYTE>(st.dwColor >> (8 * k)), st.wDensity)) << (8 * k);
  // Glyphs: one per character, a double-byte character as one.
  DWORD glyphs = 0;
  for (DWORD i = 0; i < n; ++i, ++glyphs)
    if (have && KLDbcsCharSet(mt.charSet) && KLDbcsLeadByte(mt.charSet, text[i]) && i + 1 < n) ++i;
  // 64 bytes of record and 12 of glyph header leave 30 to spare, and n is never below the glyph
  // count, so the entries written below fit.
  const DWORD blockSize = 10 * n + 106;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, blockSize));
  if (!block) {
    job->dwStatus |= KLJST_MEMORY;
    if (res) KLFreeResource(const_cast<BYTE*>(res));
    return false;
  }
  Wr16(block, KLJR_TEXTOUT);
  Wr32(block + 2, static_cast<DWORD>(x));
  Wr32(block + 6, static_cast<DWORD>(y));
  Wr32(block + 10, static_cast<DWORD>(x));
  Wr32(block + 14, static_cast<DWORD>(y));
  Wr32(block + 18, static_cast<DWORD>(x + w));
  Wr32(block + 22, static_cast<DWORD>(y + h));
  Wr16(block + 26, st.wFontId);
  Wr32(block + 28, have && KLDbcsCharSet(mt.charSet) ? dbcs : sbcs);
  Wr32(block + 32, static_cast<DWORD>(h));
  Wr32(block + 36, color);
  Wr32(block + 40, 8);
  const DWORD glyphPart = 12 + 10 * glyphs;
  Wr32(block + 52, glyphPart);
  // The stamp's flags give the text's style: bit 0 bold (the same bit that draws the
  // stamp before the content), bit 1 italic.
  WORD textFlags = 0;
  // The two style bits change places on the way: stamp bit 0 becomes record bit 1, and stamp bit 1
  // becomes record bit 0.
  if (st.wFlags & 1) textFlags |= 2;
  if (st.wFlags & 2) textFlags |= 1;
  Wr16(block + 56, textFlags);
  BYTE* g = block + 64;
  // The count is stored negated. The two values after it are the height vector of the turned text,
  // which is (0, h) when there is no turn.
  Wr32(g, static_cast<DWORD>(-static_cast<LONG>(glyphs)));
  Wr32(g + 4, static_cast<DWORD>(static_cast<LONG>(h * std::sin(ra))));
  Wr32(g + 8, static_cast<DWORD>(static_cast<LONG>(h * std::cos(ra))));
  LONG gx = x, gy = y;
  BYTE* e = g + 12;
  for (DWORD i = 0; i < n; ++i, e += 10) {
    DWORD len = 1;
    WORD code = text[i];
    // This test must match the one that counted the glyphs, or the count and the entries would
    // disagree. A lead byte at the very end of the text has no partner and goes out as a single
    // byte.
    if (have && KLDbcsCharSet(mt.charSet) && KLDbcsLeadByte(mt.charSet, text[i]) && i + 1 < n) {
      // The lead byte goes into the low half: bytes 0x82 0xA0 give code 0xA082.
      code = static_cast<WORD>(text[i] | (text[i + 1] << 8));
      len = 2;
    }
    Wr16(e, code);
    Wr32(e + 2, static_cast<DWORD>(gx));
    Wr32(e + 6, static_cast<DWORD>(gy));
    // Each character is measured alone, scaled by the height already chosen for the whole text.
    // Without metrics or height the advance is 0 and the glyphs share one position.
    const DWORD cw = have && h ? Measure(mt, text + i, len, 0, static_cast<DWORD>(h), nullptr, nullptr) & 0xFFFF : 0;
    gx += static_cast<LONG>(cw * std::cos(ra));
    gy += static_cast<LONG>(-(cw * std::sin(ra)));
    i += len - 1;
  }
  if (res) KLFreeResource(const_cast<BYTE*>(res));
  const bool ok = PlayBlock(page, block, blockSize);
  GlobalFree(block);
  return ok;
}

}  // namespace

// Pass either fitWidth or fitHeight and 0 for the other; both or neither give 0. The result has
// the height in its high word and the width in its low word. The charset is stored as soon as the
// font record is read, even if the measuring then fails.
DWORD GetStampTextSize(HMODULE module, WORD fontId, DWORD fitWidth, DWORD fitHeight, const char* text,
                       DWORD* charset, DWORD* sbcsWidth, DWORD* dbcsWidth) {
  if (!text) return 0;
  auto* res = static_cast<const BYTE*>(KLGetResource(module, fontId, KLRT_FONTMETRICS));
  Metrics mt;
  if (!KLReadFontRecord(res, KLResourceSize(res), &mt)) {
    if (res) KLFreeResource(const_cast<BYTE*>(res));
    return 0;
  }
  if (charset) *charset = mt.charSet;
  const DWORD r = Measure(mt, reinterpret_cast<const BYTE*>(text), KLStrlen(text), fitWidth, fitHeight, sbcsWidth,
                          dbcsWidth);
  KLFreeResource(const_cast<BYTE*>(res));
  return r;
}

// Works on the colour table for 1, 4 and 8 bits and on the pixels for uncompressed 24 bits; other
// formats are left as they are. The bytes argument counts from bmp and includes the 32-byte
// header.
void StampDensity(BYTE* bmp, DWORD bytes, DWORD d, DWORD k, bool recolour) {
  if (bytes < 32) return;
  const DWORD bits = KLReadU16(bmp + offsetof(BitmapObj, wBitsPerPixel));
  const DWORD table = KLReadU32(bmp + offsetof(BitmapObj, lColorTableSize));
  if (d > 100) d = 100;
  auto apply = [&](BYTE* px) {
    // Recolouring comes before lightening, because lightened black would no longer compare as
    // zero. Black with k = 0x2040C0 and d = 50 becomes 32, 64, 192 and then 144, 160, 224.
    if (recolour && px[0] == 0 && px[1] == 0 && px[2] == 0) {
      px[0] = static_cast<BYTE>(k >> 16);
      px[1] = static_cast<BYTE>(k >> 8);
      px[2] = static_cast<BYTE>(k);
    }
    for (int c = 0; c < 3; ++c) px[c] = Lighten(px[c], d);
  };
  if (bits == 1 || bits == 4 || bits == 8) {
    if (!recolour && d == 100) return;
    for (DWORD at = 32; at + 4 <= 32ull + table && at + 4 <= bytes; at += 4) apply(bmp + at);
  } else if (bits == 24 && KLReadU16(bmp + offsetof(BitmapObj, wCompression)) == 0) {
    const unsigned long long w = KLReadU32(bmp + offsetof(BitmapObj, lWidth));
    const unsigned long long rowBytes = KLReadU32(bmp + offsetof(BitmapObj, lRowBytes));
    const unsigned long long rows = KLReadU32(bmp + offsetof(BitmapObj, lHeight));
    BYTE* img = bmp + 32 + table;
    for (unsigned long long r = 0; r < rows; ++r)
      for (unsigned long long x = 0; x < w; ++x) {
        const unsigned long long at = 32ull + table + r * rowBytes + 3 * x;
        // The position is computed in 64 bits, so a large row size cannot wrap around, and the
        // walk ends at the first pixel that would pass the buffer.
        if (at + 3 > bytes) return;
        apply(img + r * rowBytes + 3 * x);
      }
  }
}

// Gives a zeroed block with room for the blit record, then the bitmap header, colour table and
// image, or NULL for a file it does not accept. The caller releases it with GlobalFree. The three
// output sizes are written only on success.
BYTE* StampBitmapBlock(const BYTE* file, DWORD size, DWORD* blockSize, DWORD* tableBytes, DWORD* imageBytes) {
  if (size < 26 || file[0] != 'B' || file[1] != 'M') return nullptr;
  const unsigned long long offset = KLReadU32(file + 10);
  const DWORD header = KLReadU32(file + 14);
  long long width, height;
  DWORD bits, compression = 0, used = 0;
  unsigned long long entries, entrySize;
  if (header == 12) {
    width = KLReadU16(file + 18);
    height = KLReadU16(file + 20);
    bits = KLReadU16(file + 24);
    entrySize = 3;
    entries = bits <= 8 ? (1ull << bits) : 0;
  } else {
    // A header of at least 40 bytes that lies wholly in the file covers the fields read below. The
    // 64-bit sum keeps a huge header size from wrapping.
    if (header < 40 || 14ull + header > size) return nullptr;
    width = static_cast<LONG>(KLReadU32(file + 18));
    height = static_cast<LONG>(KLReadU32(file + 22));
    bits = KLReadU16(file + 28);
    compression = KLReadU16(file + 30);
    used = KLReadU32(file + 46);
    entrySize = 4;
    if (bits == 1 || bits == 4 || bits == 8) entries = used ? used : (1ull << bits);
    else entries = 0;
    if ((bits == 16 || bits == 32) && compression == 3) {
      entries = 3;  // three masks
    }
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  // The lowest 32-bit height is refused because its 2147483648 rows would not fit the signed
  // height that BitmapStamp reads back.
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 0x7FFFFFFF) return nullptr;
  if (bits <= 8 && entries > (1ull << bits)) return nullptr;
  if (compression > 3 || ((compression == 1 || compression == 2) && bits != (compression == 1 ? 8u : 4u)) ||
      (compression == 3 && bits != 16 && bits != 32))
    return nullptr;
  const unsigned long long tableAt = 14ull + header;
  const unsigned long long tableFile = entries * entrySize;
  if (tableAt + tableFile > offset || offset > size) return nullptr;
  const unsigned long long absH = height < 0 ? static_cast<unsigned long long>(-height) : static_cast<unsigned long long>(height);
  // Rows are padded to four bytes: 10 pixels of 24 bits take 30 bytes and are stored in 32.
  const unsigned long long rowBytes = ((bits * static_cast<unsigned long long>(width) + 7) / 8 + 3) / 4 * 4;
  const unsigned long long image = size - offset;
  const bool rle = compression == 1 || compression == 2;
  // Run-length data has no fixed row size, so its length cannot be checked this way.
  if (!rle && rowBytes * absH > image) return nullptr;
  const unsigned long long table = (compression == 3 && (bits == 16 || bits == 32)) ? 12 : entries * 4;
  const unsigned long long total = image + table + 88;
  if (total > 0x7FFFFFF0ull || rowBytes > 0x7FFFFFFF) return nullptr;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(total)));
  if (!block) return nullptr;
  BYTE* bmp = block + KLJR_BITBLT_SIZE;
  Wr32(bmp + offsetof(BitmapObj, lWidth), static_cast<DWORD>(width));
  Wr32(bmp + offsetof(BitmapObj, lHeight), static_cast<DWORD>(absH));
  Wr32(bmp + offsetof(BitmapObj, lRowBytes), static_cast<DWORD>(rowBytes));
  Wr16(bmp + offsetof(BitmapObj, wBitsPerPixel), static_cast<WORD>(bits));
  Wr16(bmp + offsetof(BitmapObj, wCompression), static_cast<WORD>(compression));
  Wr32(bmp + offsetof(BitmapObj, lColorTableSize), static_cast<DWORD>(table));
  Wr32(bmp + offsetof(BitmapObj, lImageSize), static_cast<DWORD>(image));
  BYTE* t = bmp + 32;
  // Three-byte entries are widened to four, the last byte staying zero from the allocation: 256 of
  // them grow from 768 bytes to 1024.
  for (unsigned long long i = 0; i < entries; ++i) std::memcpy(t + 4 * i, file + tableAt + entrySize * i, entrySize);
  BYTE* px = t + table;
  // A negative height means the rows already run from the top, and run-length rows cannot be
  // swapped by a fixed step, so both are copied whole. Otherwise the rows are reversed: of three,
  // block row 0 comes from file row 2.
  if (rle || height < 0) {
    std::memcpy(px, file + offset, static_cast<size_t>(image));
  } else {
    for (unsigned long long r = 0; r < absH; ++r)
      std::memcpy(px + r * rowBytes, file + offset + (absH - 1 - r) * rowBytes, static_cast<size_t>(rowBytes));
  }
  *blockSize = static_cast<DWORD>(total);
  *tableBytes = static_cast<DWORD>(table);
  *imageBytes = static_cast<DWORD>(image);
  return block;
}

// Returns 1 when the stamp is drawn or its size is 0, and 0 on failure. A failure leaves
// KLJO_STAMP set, since the function returns before the flag is looked at.
DWORD DrawStamp(JobPage* page) {
  JobContext* job = page->pJob;
  const StampMark& st = job->Settings.Private.Stamp;
  if (st.wSize == 0) return 1;
  const bool ok = st.wKind == 1 ? TextStamp(page) : BitmapStamp(page);
  if (!ok) return 0;
  // First page only: the flag goes at the end of the page's last band.
  if ((job->Settings.Private.wLayout & KLLAYOUT_STAMP_FIRST) && (job->dwOptions & KLJO_LAST_BAND))
    job->dwOptions &= ~KLJO_STAMP;
  return 1;
}

}  // namespace jc
