// Body objects and object tables, the body checks, the conversion of 16- and 32-bit
// bitmaps to 24 bits per pixel and the bitmap side-file reader.
#include "kl/bytes.h"
#include "bodies.h"

#include <cstring>

#include "heap.h"

namespace jc {

namespace {

// Copies the value out with memcpy, so p may have any alignment. The caller must have checked that
// sizeof(T) bytes are there.
template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// v must not be 0, or the loop never ends; ConvertTo24 turns away empty masks before it calls
// this. 0x07E0 gives 5.
unsigned TrailingZeros(DWORD v) {
  unsigned n = 0;
  while (!(v & 1)) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object tables

ObjectTable* ObjectTableCreate(DWORD capacity) {
  // GPTR zero-fills, so a table of capacity 0 keeps a null apEntry and every new entry starts out
  // empty.
  auto* t = static_cast<ObjectTable*>(GlobalAlloc(GPTR, sizeof(ObjectTable)));
  if (!t) return nullptr;
  if (capacity) {
    // The product is taken in 64 bits: a capacity of 0x40000000 would wrap to 0 in 32 bits, but
    // here it exceeds the limit and the table is refused.
    const unsigned long long bytes = 4ull * capacity;
    t->apEntry = bytes > 0x7FFFFFFFull ? nullptr
                                        : static_cast<BodyObject**>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes)));
    if (!t->apEntry) {
      GlobalFree(t);
      return nullptr;
    }
  }
  t->dwCapacity = capacity;
  return t;
}

void ObjectTableDestroy(ObjectTable* table) {
  if (!table) return;
  for (DWORD i = 0; i < table->dwCapacity; ++i) {
    for (BodyObject* o = table->apEntry[i]; o;) {
      // The link is read first because the release may free o. An object still held survives the
      // table, marked as dropped, until BodyObjectUnhold.
      BodyObject* next = o->pNext;
      BodyObjectRelease(o);
      o = next;
    }
  }
  if (table->apEntry) GlobalFree(table->apEntry);
  GlobalFree(table);
}

BodyObject* ObjectTableGet(const ObjectTable* table, DWORD id) {
  // Id 0 must be caught here, since id - 1 would wrap to a huge index.
  if (!table || id == 0 || id > table->dwCapacity) return nullptr;
  return table->apEntry[id - 1];
}

BodyObject* NewestVersion(BodyObject* object) {
  while (object && object->pNext) object = object->pNext;
  return object;
}

// On 0 the object is left untouched and stays with the caller. On 1 and -1 it belongs to the
// table, which releases it when destroyed.
int ObjectTableStore(ObjectTable* table, BodyObject* object, DWORD id) {
  if (!table || id == 0 || id > table->dwCapacity) return 0;
  BodyObject*& entry = table->apEntry[id - 1];
  if (!entry) {
    entry = object;
    object->pNext = nullptr;
    table->dwCursor = id;
    return 1;
  }
  // A later version goes to the end of the chain, so ObjectTableGet still returns the oldest one;
  // NewestVersion leads from there to the latest.
  NewestVersion(entry)->pNext = object;
  object->pNext = nullptr;
  return -1;
}

BodyObject* ObjectTableRemoveOldest(ObjectTable* table, DWORD id) {
  if (!table || id == 0 || id > table->dwCapacity) return nullptr;
  BodyObject* old = table->apEntry[id - 1];
  if (!old) return nullptr;
  table->apEntry[id - 1] = old->pNext;
  // The removed object is cut from its chain, so that nobody reaches the versions still in the
  // table through it.
  old->pNext = nullptr;
  return old;
}

void ObjectTableClearSlotMarks(ObjectTable* table) {
  if (!table) return;
  for (DWORD i = 0; i < table->dwCapacity; ++i)
    for (BodyObject* o = table->apEntry[i]; o; o = o->pNext) o->dwFlags &= ~KLBO_SLOT;
}

// ---------------------------------------------------------------------------
// Body objects

BodyObject* BodyObjectMake(HANDLE bodyHeap, const BYTE* body, DWORD size, bool copy) {
  auto* o = static_cast<BodyObject*>(HeapNew(bodyHeap, sizeof(BodyObject)));
  if (!o) return nullptr;
  o->dwSize = size;
  if (copy) {
    auto* p = static_cast<BYTE*>(HeapNew(bodyHeap, size));
    if (!p) {
      HeapDelete(o);
      return nullptr;
    }
    std::memcpy(p, body, size);
    o->pBody = p;
    o->dwFlags = KLBO_OWNED;
  } else {
    // Without a copy the object only points at the caller's bytes, which must outlive it.
    // KLBO_OWNED stays clear, so BodyObjectRelease frees the object but not the body.
    o->pBody = const_cast<BYTE*>(body);
  }
  return o;
}

void BodyObjectRelease(BodyObject* object) {
  if (!object) return;
  // While held, nothing is freed: the mark makes BodyObjectUnhold finish the release later.
  if (object->dwFlags & KLBO_HELD) {
    object->dwFlags |= KLBO_DROPPED;
    return;
  }
  if (object->dwFlags & KLBO_OWNED) HeapDelete(object->pBody);
  HeapDelete(object);
}

// The hold is a single flag, not a count. A caller that gets false has no hold of its own and must
// not call BodyObjectUnhold, which would end the hold of another.
bool BodyObjectHold(BodyObject* object) {
  if (!object || (object->dwFlags & KLBO_HELD)) return false;
  object->dwFlags |= KLBO_HELD;
  return true;
}

void BodyObjectUnhold(BodyObject* object) {
  if (!object) return;
  // The drop mark is read before both flags are cleared, and KLBO_HELD must be gone before the
  // release, which would otherwise only mark the object again.
  const bool dropped = (object->dwFlags & KLBO_DROPPED) != 0;
  object->dwFlags &= ~(KLBO_HELD | KLBO_DROPPED);
  if (dropped) BodyObjectRelease(object);
}

// ---------------------------------------------------------------------------
// Body checks: every size field against the others and against the bytes given.

bool CheckPenBody(const BYTE* p, unsigned long long n) {
  if (n < sizeof(PenObj)) return false;
  const PenObj pen = Load<PenObj>(p);
  // The recorder doubles odd style lists; a negative count has no meaning.
  if (pen.lStyleCount < 0 || (pen.lStyleCount & 1)) return false;
  return n == KljPenObjSize(pen.dwStyle, pen.lStyleCount);
}

bool CheckBitmapBody(const BYTE* p, unsigned long long n, bool mask) {
  if (n < sizeof(BitmapObj)) return false;
  const BitmapObj b = Load<BitmapObj>(p);
  const unsigned bpp = b.wBitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (b.wCompression > KLJ_BMP_BITFIELDS) return false;
  // Negative sizes are refused before the casts to unsigned below, where they would turn into huge
  // values.
  if (b.lWidth < 0 || b.lHeight < 0 || b.lRowBytes < 0 || b.lColorTableSize < 0 || b.lImageSize < 0) return false;
  // A palette of at most 2^bpp entries; three channel masks or nothing above 8 bits;
  // nothing at 24 bits; a mask has no table.
  const unsigned long long table = static_cast<unsigned long long>(b.lColorTableSize);
  // In bytes: 8 bits per pixel allow 4 << 8 = 1024, 1 bit allows 8, and 16 or 32 bits allow 12 for
  // three masks.
  const unsigned long long maxTable = bpp <= 8 ? 4ull << bpp : bpp == 24 ? 0 : 12;
  // Up to 8 bits per pixel a shorter palette passes if it is a multiple of 4 bytes; above that the
  // table is either absent or complete.
  if ((table & 3) || table > maxTable || (bpp > 8 && table != 0 && table != maxTable) || (mask && table != 0))
    return false;
  if (mask && bpp != 1) return false;
  if (n != KljBitmapObjSize(b.lColorTableSize, b.lImageSize)) return false;
  // Only uncompressed images have rows of a fixed size. A row must hold its pixels, so 13 pixels
  // of 16 bits need 26 bytes, and the image must hold all rows; surplus bytes are accepted.
  if (b.wCompression == KLJ_BMP_RGB || b.wCompression == KLJ_BMP_BITFIELDS) {
    const unsigned long long rowMin = (static_cast<unsigned long long>(b.lWidth) * bpp + 7) / 8;
    const unsigned long long rows =
        static_cast<unsigned long long>(b.lRowBytes) * static_cast<unsigned long long>(b.lHeight);
    if (static_cast<unsigned long long>(b.lRowBytes) < rowMin || static_cast<unsigned long long>(b.lImageSize) < rows)
      return false;
  }
  return true;
}

bool CheckBrushBody(const BYTE* p, unsigned long long n) {
  if (n < sizeof(BrushObj)) return false;
  const BrushObj br = Load<BrushObj>(p);
  if (br.wBrushKind != KLJ_BRUSH_SOLID && br.wBrushKind != KLJ_BRUSH_HATCH && br.wBrushKind != KLJ_BRUSH_PATTERN)
    return false;
  if (br.wBrushKind == KLJ_BRUSH_HATCH && br.wHatchStyle > KLJ_HATCH_MAX) return false;
  if (br.lBitmapSize < 0 || (br.wBrushKind != KLJ_BRUSH_PATTERN && br.lBitmapSize != 0)) return false;
  if (n != KljBrushObjSize(br.lBitmapSize)) return false;
  // The pattern bitmap follows the brush header and is checked as a body of its own, with
  // lBitmapSize as its exact length.
  return br.lBitmapSize == 0 || CheckBitmapBody(p + sizeof(BrushObj), static_cast<unsigned long long>(br.lBitmapSize), false);
}

bool CheckGlyphBody(const BYTE* p, unsigned long long n) {
  if (n < sizeof(GlyphObj)) return false;
  const GlyphObj g = Load<GlyphObj>(p);
  if (g.lWidth < 0 || g.lHeight < 0) return false;
  // The stored byte count must be the one that width and height give, so code that walks the glyph
  // by its dimensions stays inside the body.
  if (g.dwBitmapBytes != KljGlyphBits(g.lWidth, g.lHeight)) return false;
  return n == KljGlyphObjSize(g.dwBitmapBytes);
}

// ---------------------------------------------------------------------------
// Conversion to 24 bits per pixel

bool NeedsConversion(const BYTE* bitmap) {
  // Reads the depth field alone, so the caller must know that a whole header is there.
  const WORD bpp = KLReadU16(bitmap + offsetof(BitmapObj, wBitsPerPixel));
  return bpp == 16 || bpp == 32;
}

// The object changes only after the new block is complete; every return of 0 leaves its old body
// in place. Depths that need no conversion return 1 without a body check.
DWORD ConvertTo24(BodyObject* object, HANDLE bodyHeap) {
  if (!object || !object->pBody || object->dwSize < sizeof(BitmapObj)) return 0;
  const BYTE* src = object->pBody;
  BitmapObj h = Load<BitmapObj>(src);
  if (h.wBitsPerPixel != 16 && h.wBitsPerPixel != 32) return 1;
  // This check bounds the pixel loop: it proves that lHeight rows of lRowBytes, each wide enough
  // for lWidth pixels, lie within the body.
  if (!CheckBitmapBody(src, object->dwSize, false)) return 0;
  DWORD mask[3];  // red, green, blue
  if (h.wCompression == KLJ_BMP_RGB) {
    if (h.wBitsPerPixel == 16) {
      mask[0] = 0x7C00;
      mask[1] = 0x03E0;
      mask[2] = 0x001F;
    } else {
      mask[0] = 0x00FF0000;
      mask[1] = 0x0000FF00;
      mask[2] = 0x000000FF;
    }
  } else if (h.wCompression == KLJ_BMP_BITFIELDS) {
    if (h.lColorTableSize < 12) return 0;
    for (int c = 0; c < 3; ++c) mask[c] = KLReadU32(src + sizeof(BitmapObj) + 4 * c);
    // Pixels of 16 bits are widened with zeros, so mask bits above 15 could never be set in them
    // and would only inflate the range, darkening the channel.
    if (h.wBitsPerPixel == 16)
      for (DWORD& m : mask) m &= 0xFFFF;
    // A channel without bits has no range to scale to.
    if (!mask[0] || !mask[1] || !mask[2]) return 0;
  } else {
    return 0;  // run-length coding of 16 or 32 bits per pixel does not exist
  }
  unsigned shift[3];
  unsigned long long range[3];
  for (int c = 0; c < 3; ++c) {
    // For 0x07E0 the shift is 5 and the range 63, the largest value the channel can take.
    shift[c] = TrailingZeros(mask[c]);
    range[c] = mask[c] >> shift[c];
  }
  const unsigned long long w = static_cast<unsigned long long>(h.lWidth);
  const unsigned long long rows = static_cast<unsigned long long>(h.lHeight);
  // Rows are padded to 4 bytes: 13 pixels take 39 bytes and a row of 40.
  const unsigned long long outRow = (w * 3 + 3) / 4 * 4;
  const unsigned long long outBytes = sizeof(BitmapObj) + outRow * rows;
  // Keeps the image size and the whole body within a signed 32-bit value, as the LONG and DWORD
  // fields below require.
  if (outRow * rows > 0x7FFFFFF0ull - sizeof(BitmapObj)) return 0;
  auto* out = static_cast<BYTE*>(HeapNew(bodyHeap, outBytes));
  if (!out) return 0;
  const BYTE* pixels = src + sizeof(BitmapObj) + h.lColorTableSize;
  const unsigned bytesPerPixel = h.wBitsPerPixel / 8;
  // A bitmap without columns has no pixels, however many rows it claims.
  for (unsigned long long y = 0; w != 0 && y < rows; ++y) {
    const BYTE* in = pixels + y * static_cast<unsigned long long>(h.lRowBytes);
    BYTE* o = out + sizeof(BitmapObj) + y * outRow;
    for (unsigned long long x = 0; x < w; ++x) {
      const DWORD v = bytesPerPixel == 2 ? KLReadU16(in + 2 * x) : KLReadU32(in + 4 * x);
      for (int c = 2; c >= 0; --c) {  // blue, green, red
        // Scales the channel to 0..255, rounding down: with a range of 31, 31 gives 255 and 16
        // gives 131. The 64-bit type matters because a mask may cover up to 32 bits, and ch * 255
        // would then overflow.
        const unsigned long long ch = (v & mask[c]) >> shift[c];
        *o++ = static_cast<BYTE>(ch * 255 / range[c]);
      }
    }
    // Row padding stays zero (the block is zero-filled).
  }
  h.lRowBytes = static_cast<LONG>(outRow);
  h.wBitsPerPixel = 24;
  h.wCompression = KLJ_BMP_RGB;
  h.lColorTableSize = 0;
  h.lImageSize = static_cast<LONG>(outRow * rows);
  std::memcpy(out, &h, sizeof h);
  // The old body is freed only now that all its pixels have been read. A body the object did not
  // own is left alone, and pointers into the old body must be fetched again.
  if (object->dwFlags & KLBO_OWNED) HeapDelete(object->pBody);
  object->pBody = out;
  object->dwSize = static_cast<DWORD>(outBytes);
  object->dwFlags |= KLBO_OWNED;
  return 1;
}

// ---------------------------------------------------------------------------
// Side files

// Whether `name` is `folder` followed by one backslash and a plain file name.
static bool InsideFolder(const char* name, const char* folder) {
  const size_t nf = std::strlen(folder);
  // An empty folder is refused because it would match any name, and folder[nf - 1] below needs at
  // least one character.
  if (nf == 0 || std::strlen(name) >= MAX_PATH) return false;
  // Compares without regard to ASCII case or slash direction. A name shorter than the folder stops
  // at its terminating zero, which matches no folder character.
  for (size_t i = 0; i < nf; ++i) {
    char a = name[i], b = folder[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a == '/') a = '\\';
    if (b == '/') b = '\\';
    if (a != b) return false;
  }
  const char* rest = name + nf;
  // Demands a separator after the folder, so that C:\JOB does not take in C:\JOBS\A.BMP.
  if (folder[nf - 1] != '\\' && folder[nf - 1] != '/') {
    if (*rest != '\\') return false;
    ++rest;
  }
  if (!*rest || std::strcmp(rest, ".") == 0 || std::strcmp(rest, "..") == 0) return false;
  // A further separator or a colon means more than a plain file name: C:\JOB\..\OTHER\C.BMP leaves
  // ..\OTHER\C.BMP here and is refused.
  return std::strpbrk(rest, "\\/:") == nullptr;
}

BodyObject* ReadSideFileBitmap(HANDLE bodyHeap, const char* name, const char* folder, bool deleteAfter) {
  if (!name || !folder || !InsideFolder(name, folder)) return nullptr;
  HANDLE f = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  BodyObject* object = nullptr;
  DWORD high = 0;
  const DWORD size = GetFileSize(f, &high);
  BYTE header[KL_SIDEFILE_HEADER_SIZE];
  DWORD got = 0;
  // A nonzero high part means 4 GiB or more, which a DWORD body size cannot express.
  if (high == 0 && size != INVALID_FILE_SIZE && size >= KL_SIDEFILE_HEADER_SIZE &&
      ReadFile(f, header, sizeof header, &got, nullptr) && got == sizeof header) {
    const BitmapSideFileHeader h = Load<BitmapSideFileHeader>(header);
    // The header's table and image must make up the file exactly.
    if (KljBitmapObjSize(h.lColorTableSize, h.lImageSize) == size) {
      auto* block = static_cast<BYTE*>(HeapNew(bodyHeap, size));
      if (block) {
        std::memcpy(block, header, sizeof header);
        const DWORD rest = size - KL_SIDEFILE_HEADER_SIZE;
        got = 0;
        // A file that is all header has nothing more to read, so the second ReadFile is skipped.
        if ((rest == 0 || (ReadFile(f, block + sizeof header, rest, &got, nullptr) && got == rest)) &&
            CheckBitmapBody(block, size, false)) {
          object = static_cast<BodyObject*>(HeapNew(bodyHeap, sizeof(BodyObject)));
          if (object) {
            object->dwSize = size;
            object->pBody = block;
            object->dwFlags = KLBO_OWNED;
            // The object owns the block from here on; clearing the pointer keeps the HeapDelete
            // below from freeing it. On the failure paths that call frees the block.
            block = nullptr;
          }
        }
        HeapDelete(block);
      }
    }
  }
  // The file was opened without sharing, so it must be closed before it can be deleted. The
  // deletion also happens when the contents were refused, but not when the name was refused or the
  // open failed.
  CloseHandle(f);
  if (deleteAfter) DeleteFileA(name);
  // A bitmap that cannot be converted is released with its block, so callers never receive one of
  // 16 or 32 bits.
  if (object && NeedsConversion(object->pBody) && !ConvertTo24(object, bodyHeap)) {
    BodyObjectRelease(object);
    object = nullptr;
  }
  return object;
}

}  // namespace jc
