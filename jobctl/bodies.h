// Body objects, the job's object tables, the checks of every body against its size,
// the conversion of 16- and 32-bit bitmaps to 24 bits per pixel and bitmap side files.
#pragma once

#include "kl/jobctx.h"

// An object table: entry id - 1 holds the body object entered under id (later
// versions hang on its pNext chain).
struct ObjectTable {
  DWORD dwCapacity;
  DWORD dwCursor;
  BodyObject** apEntry;  // zero-filled GlobalAlloc of dwCapacity entries
};

namespace jc {

enum BodyKind { kPen = KLPM_CACHE_PEN, kBrush = KLPM_CACHE_BRUSH, kGlyph = KLPM_CACHE_GLYPH, kBitmap = KLPM_CACHE_BITMAP };

// A table of `capacity` entries; NULL when it cannot be had. A NULL table behaves as
// capacity 0 everywhere.
ObjectTable* ObjectTableCreate(DWORD capacity);
// Releases every object held (with its private copy) and the table.
void ObjectTableDestroy(ObjectTable* table);
// The object entered under id (1-based), or NULL for 0, ids above the capacity and
// empty entries.
BodyObject* ObjectTableGet(const ObjectTable* table, DWORD id);
// The newest version of the object chain starting at `object`.
BodyObject* NewestVersion(BodyObject* object);
// 1 stored, -1 appended to the chain of a taken entry, 0 id out of range.
int ObjectTableStore(ObjectTable* table, BodyObject* object, DWORD id);
// Removes the entry of id and makes its next version the entry; returns the removed
// object (not released), or NULL.
BodyObject* ObjectTableRemoveOldest(ObjectTable* table, DWORD id);
// Clears the slot mark of every object held (module switch).
void ObjectTableClearSlotMarks(ObjectTable* table);

// A body object in the body heap for `size` bytes at `body`; with `copy` the body is
// copied into a private block. NULL when the heap is exhausted.
BodyObject* BodyObjectMake(HANDLE bodyHeap, const BYTE* body, DWORD size, bool copy);
// Frees the private copy (when owned) and the object. A held object is only marked:
// its holder frees it when it lets go.
void BodyObjectRelease(BodyObject* object);

// Holding a body: the image merger keeps the bitmaps whose pixels it registered
// alive until the page is released, whoever drops them meanwhile. Hold is true when
// the object was not held before; Unhold frees an object released while held.
#define KLBO_HELD 0x00000100u
#define KLBO_DROPPED 0x00000200u
bool BodyObjectHold(BodyObject* object);
void BodyObjectUnhold(BodyObject* object);

// Whether `n` bytes at p hold a well-formed body of this kind whose own size fields
// give exactly n bytes (`mask`: a blit mask, 1 bit per pixel without colour table).
bool CheckPenBody(const BYTE* p, unsigned long long n);
bool CheckBrushBody(const BYTE* p, unsigned long long n);
bool CheckGlyphBody(const BYTE* p, unsigned long long n);
bool CheckBitmapBody(const BYTE* p, unsigned long long n, bool mask);

// Whether a bitmap body needs the conversion to 24 bits per pixel (16 or 32 bits).
bool NeedsConversion(const BYTE* bitmap);
// Converts the object's bitmap of 16 or 32 bits per pixel (compression 0 or 3) to
// 24 bits per pixel in a new private block from `bodyHeap`; other depths are left as
// they are. 0 when it cannot be converted (a bit-field mask of 0, a colour table
// without masks, a run-length 16- or 32-bit bitmap, no memory): the body is then
// unusable and the caller drops it.
DWORD ConvertTo24(BodyObject* object, HANDLE bodyHeap);

// Reads the bitmap side file `name`, which must lie directly inside `folder`: opened
// for reading without sharing, its 32-byte header checked against the file size,
// read whole into a private block and converted. With `deleteAfter` the file is
// deleted once read. NULL when refused or unreadable.
BodyObject* ReadSideFileBitmap(HANDLE bodyHeap, const char* name, const char* folder, bool deleteAfter);

}  // namespace jc
