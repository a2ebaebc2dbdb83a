// Band lists and their record writers: one writer per opcode, each storing the
// record compactly in 268-byte nodes and counting its exact wire size; sections of
// serial pages split after the record that reaches the section limit; and the
// state-delta cache that puts state records before a drawing only when they change.
#include <cstring>

#include "rasterint.h"

namespace immd {

namespace {

// writePos counts from the start of the node, header included, so an empty node begins at
// kNodeHeader and area is indexed by writePos - kNodeHeader. Returns null when memory runs out.
DisplayListNode* NewNode() {
  auto* n = static_cast<DisplayListNode*>(Alloc(sizeof(DisplayListNode)));
  if (n) n->writePos = kNodeHeader;
  return n;
}

// Copies by memcpy because a field need not be aligned: DlDeleteCached puts a WORD at offset 1.
template <typename T>
void Store(BYTE* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// Appends a record of `stored` bytes whose wire form is `wire` bytes. The record is
// built by the caller in rec.
IMMDResult Append(BandList* list, const BYTE* rec, DWORD stored, DWORD wire, IMMDOutContext* out,
                  BYTE** where = nullptr) {
  // A record is never split between nodes. The next node is allocated before the current one is
  // closed with kNodeEnd, so a failure leaves the list as it was.
  DisplayListNode* node = list->current;
  if (node->writePos + stored > kNodeArea) {
    DisplayListNode* next = NewNode();
    if (!next) return IMMD_ERR_MEMORY;
    node->area[node->writePos - kNodeHeader] = kNodeEnd;
    node->link = next;
    list->current = node = next;
  }
  BYTE* at = node->area + (node->writePos - kNodeHeader);
  std::memcpy(at, rec, stored);
  if (where) *where = at;
  node->writePos += stored;
  // counted follows the wire size, not the stored size: an image takes 12 bytes in the node but
  // counts all of its padded pixel data.
  list->counted += static_cast<LONG>(wire);
  BYTE op = rec[0];
  // DL_SECTION must leave here, because the DlSection call below comes back through Append and
  // would otherwise test the limit again. After the other two opcodes no new section is opened
  // either.
  if (op == DL_DELETE_PATTERNS || op == DL_END_BAND || op == DL_SECTION) return IMMD_OK;
  if (SerialType(out->pageType) && list->counted - list->sectionStart >= list->sectionLimit) {
    // DlSection redirects pendingLength to the new marker, so the address of the length being
    // closed has to be saved first.
    BYTE* closing = list->pendingLength;
    // With sectionStart at 1000 and counted at 5000 the stored length is 4004.
    DWORD length = static_cast<DWORD>(list->counted - list->sectionStart + 4);
    // A marker that cannot be stored leaves the section open; the next record tries again.
    if (DlSection(list, out) == IMMD_OK) {
      Store<DWORD>(closing, length);
      list->sectionStart = list->counted;
    }
  }
  // The caller's record is in the list at this point, so the result is success even if the section
  // marker could not be stored.
  return IMMD_OK;
}

// The writers take LONG values and cast them to narrower fields; these checks refuse negative and
// oversized values before a cast could wrap them.
bool Fits8(LONG v) { return v >= 0 && v <= 0xFF; }
bool Fits16(LONG v) { return v >= 0 && v <= 0xFFFF; }
// The row travels in one byte, so rows above 255 are refused even when the band is higher than
// that.
bool Row(const BandList* list, LONG row) { return row >= 0 && row < list->bandHeight && row <= 0xFF; }
// A drawing of w columns from x stays inside the page.
bool Cols(const BandList* list, LONG x, LONG w) { return Fits16(x) && Fits16(w) && x + w <= list->width; }
// A drawing of h rows from row stays inside its band.
bool Rows(const BandList* list, LONG row, LONG h) { return Row(list, row) && Fits8(h) && row + h <= list->bandHeight; }

// kImage32 wins if both flags are set; with neither, a row is one bit a pixel rounded up to whole
// bytes, so 9 pixels take 2.
DWORD PixelRowBytes(BYTE flags, LONG w) {
  if (flags & kImage32) return 4u * static_cast<DWORD>(w);
  if (flags & kImage8) return static_cast<DWORD>(w);
  return (static_cast<DWORD>(w) + 7) / 8;
}

// Wire bytes of an uncoded block of h rows, padded; 0 when it cannot be sent.
DWORD Uncoded(DWORD rowBytes, LONG h) {
  // Multiplied in 64 bits so that a large block is caught by the limit instead of wrapping to a
  // small size.
  uint64_t n = static_cast<uint64_t>(rowBytes) * static_cast<DWORD>(h);
  return n > 0x7FFF0000ull ? 0 : Round4(static_cast<DWORD>(n));
}

// The 8-byte head shared by DL_IMAGE, DL_BITMAP and DL_MASKED_IMAGE.
void ImageHead(BYTE* rec, BYTE op, LONG row, LONG x, BYTE flags, LONG h, LONG w) {
  rec[0] = op;
  rec[1] = static_cast<BYTE>(row);
  Store<WORD>(rec + 2, static_cast<WORD>(x));
  rec[4] = flags;
  rec[5] = static_cast<BYTE>(h);
  Store<WORD>(rec + 6, static_cast<WORD>(w));
}

// stored may be less than the 4 wire bytes: the two ROP setters keep only 2 bytes, since their
// word is 0.
IMMDResult Simple(BandList* list, BYTE op, BYTE b1, WORD w2, DWORD stored, IMMDOutContext* out) {
  BYTE rec[4] = {op, b1, 0, 0};
  Store<WORD>(rec + 2, w2);
  return Append(list, rec, stored, 4, out);
}

}  // namespace

// The length word counts itself, so anything below 4 is impossible. The upper limit keeps the
// padded size within a positive LONG. Callers take 0 as a bad block.
DWORD CodedLength(const BYTE* block) {
  DWORD len;
  std::memcpy(&len, block, 4);
  return len < 4 || len > 0x7FFF0000u ? 0 : len;
}

BandList* NewBandList(LONG width, WORD bandHeight, WORD band, LONG bandBytes, IMMDOutContext* out) {
  auto* list = static_cast<BandList*>(Alloc(sizeof(BandList)));
  DisplayListNode* node = list ? NewNode() : nullptr;
  // One test covers both failures, since node is also null when the list itself could not be
  // allocated.
  if (!node) {
    Free(list);
    return nullptr;
  }
  list->first = list->current = node;
  list->width = width;
  list->bandHeight = bandHeight;
  list->band = band;
  list->bandBytes = bandBytes;
  list->sectionLimit = kSectionLimit;
  // On serial pages the marker comes first, so that pendingLength is valid before any record can
  // reach the limit. It needs list->current, which is set above.
  if (SerialType(out->pageType) && DlSection(list, out) != IMMD_OK) {
    FreeBandList(list);
    return nullptr;
  }
  return list;
}

// Frees the nodes and the list only; image, mask and span data that the records point to is left
// to its owner.
void FreeBandList(BandList* list) {
  if (!list) return;
  DisplayListNode* n = list->first;
  while (n) {
    DisplayListNode* next = n->link;
    Free(n);
    n = next;
  }
  Free(list);
}

// The marker is stored with a wire size of 0 and so does not move counted. Bytes 4 to 7 stay 0
// until Append fills in the length through pendingLength, which remains valid because nodes do not
// move.
IMMDResult DlSection(BandList* list, IMMDOutContext* out) {
  BYTE rec[8] = {DL_SECTION};
  BYTE* at = nullptr;
  IMMDResult r = Append(list, rec, 8, 0, out, &at);
  if (r == IMMD_OK) list->pendingLength = at + 4;
  return r;
}

// Only the pointer goes into the record, so the data must stay alive and unchanged as long as the
// list can be read. The other writers that take data work the same way.
IMMDResult DlImage(BandList* list, LONG row, LONG x, BYTE flags, LONG h, LONG w, const BYTE* data,
                   IMMDOutContext* out) {
  if (!Rows(list, row, h) || !Cols(list, x, w) || !data) return IMMD_ERR_PARAM;
  // A nonzero low half of flags means coded data, which brings its own length; otherwise the size
  // follows from the pixel format, the width and the height.
  DWORD body = (flags & 0x0F) ? Round4(CodedLength(data)) : Uncoded(PixelRowBytes(flags, w), h);
  if (body == 0 && (flags & 0x0F)) return IMMD_ERR_PARAM;
  BYTE rec[12];
  ImageHead(rec, DL_IMAGE, row, x, flags, h, w);
  // The pointer has bytes 8 to 11 to itself, which holds only where pointers are 4 bytes wide.
  Store<const BYTE*>(rec + 8, data);
  return Append(list, rec, 12, 8 + body, out);
}

IMMDResult DlBitmap(BandList* list, LONG row, LONG x, LONG h, LONG w, const BYTE* bits, IMMDOutContext* out) {
  if (!Rows(list, row, h) || !Cols(list, x, w) || !bits) return IMMD_ERR_PARAM;
  BYTE rec[12];
  ImageHead(rec, DL_BITMAP, row, x, 0, h, w);
  Store<const BYTE*>(rec + 8, bits);
  return Append(list, rec, 12, 8 + Uncoded(PixelRowBytes(0, w), h), out);
}

// The count is copied into the record and into the wire size, so the spans must not change
// afterwards. Three spans take 4 + Round4(18) = 24 bytes on the wire.
IMMDResult DlSpans(BandList* list, const SpanRecord* spans, IMMDOutContext* out) {
  if (!spans || spans->count < 1 || spans->count > kSpansPerRecord) return IMMD_ERR_PARAM;
  BYTE rec[8] = {DL_SPANS, 0};
  Store<WORD>(rec + 2, spans->count);
  Store<const SpanRecord*>(rec + 4, spans);
  return Append(list, rec, 8, 4 + Round4(6u * spans->count), out);
}

IMMDResult DlRect(BandList* list, LONG row, LONG x, LONG w, LONG h, IMMDOutContext* out) {
  if (!Rows(list, row, h) || !Cols(list, x, w)) return IMMD_ERR_PARAM;
  BYTE rec[8] = {DL_RECT, static_cast<BYTE>(row)};
  Store<WORD>(rec + 2, static_cast<WORD>(x));
  Store<WORD>(rec + 4, static_cast<WORD>(w));
  rec[6] = static_cast<BYTE>(h);
  rec[7] = 0;
  return Append(list, rec, 8, 8, out);
}

// Stored as the bare opcode but counted as 4 bytes, as are the two records that delete all
// patterns or all palettes.
IMMDResult DlEndBand(BandList* list, IMMDOutContext* out) {
  BYTE rec[1] = {DL_END_BAND};
  return Append(list, rec, 1, 4, out);
}

IMMDResult DlMaskedImage(BandList* list, LONG row, LONG x, BYTE flags, LONG h, LONG w, const BYTE* image,
                         const BYTE* mask, IMMDOutContext* out) {
  if (!Rows(list, row, h) || !Cols(list, x, w) || !image || !mask || (flags & 0x0F))
    return IMMD_ERR_PARAM;
  // Image and mask are padded separately. For 10 x 3 pixels of 8 bits that is Round4(30) +
  // Round4(6) = 32 + 8 = 40 bytes.
  DWORD body = Uncoded(PixelRowBytes(flags, w), h) + Uncoded(PixelRowBytes(0, w), h);
  BYTE rec[16];
  ImageHead(rec, DL_MASKED_IMAGE, row, x, flags, h, w);
  Store<const BYTE*>(rec + 8, image);
  Store<const BYTE*>(rec + 12, mask);
  return Append(list, rec, 16, 8 + body, out);
}

// Only the destination is checked against the page and the band. The source size and the steps are
// merely held to the width of their fields.
IMMDResult DlScaledImage(BandList* list, LONG row, LONG x, LONG dw, BYTE codec, LONG dh, DWORD xStep,
                         DWORD yStep, LONG sh, LONG sw, const BYTE* data, IMMDOutContext* out) {
  if (!Rows(list, row, dh) || !Cols(list, x, dw) || !Fits8(sh) || !Fits16(sw) ||
      xStep > 0xFFFF || yStep > 0xFFFF || !data)
    return IMMD_ERR_PARAM;
  // Uncoded source pixels are counted as 4 bytes each: a source of 10 x 2 gives 80 bytes and, with
  // the head, 96 on the wire.
  DWORD body = codec ? Round4(CodedLength(data)) : Uncoded(4u * static_cast<DWORD>(sw), sh);
  if (codec && body == 0) return IMMD_ERR_PARAM;
  BYTE rec[20];
  rec[0] = DL_SCALED_IMAGE;
  rec[1] = static_cast<BYTE>(row);
  Store<WORD>(rec + 2, static_cast<WORD>(x));
  Store<WORD>(rec + 4, static_cast<WORD>(dw));
  rec[6] = codec;
  rec[7] = static_cast<BYTE>(dh);
  Store<WORD>(rec + 8, static_cast<WORD>(xStep));
  Store<WORD>(rec + 10, static_cast<WORD>(yStep));
  Store<WORD>(rec + 12, static_cast<WORD>(sh));
  Store<WORD>(rec + 14, static_cast<WORD>(sw));
  Store<const BYTE*>(rec + 16, data);
  return Append(list, rec, 20, 16 + body, out);
}

// The width is a single byte in this record, so it needs Fits8 on top of the page check. The
// source column is part of the record, so no DL_SOURCE_X has to precede it.
IMMDResult DlDrawCached(BandList* list, LONG row, LONG x, LONG w, LONG h, LONG sourceRow, LONG sourceX,
                        DWORD id, IMMDOutContext* out) {
  if (!Rows(list, row, h) || !Cols(list, x, w) || !Fits8(w) || !Fits8(sourceRow) || !Fits16(sourceX) ||
      id > 0xFFFF)
    return IMMD_ERR_PARAM;
  BYTE rec[12] = {DL_DRAW_CACHED, static_cast<BYTE>(row)};
  Store<WORD>(rec + 2, static_cast<WORD>(x));
  rec[4] = static_cast<BYTE>(w);
  rec[5] = static_cast<BYTE>(h);
  rec[6] = static_cast<BYTE>(sourceRow);
  rec[7] = 0;
  Store<WORD>(rec + 8, static_cast<WORD>(sourceX));
  Store<WORD>(rec + 10, static_cast<WORD>(id));
  return Append(list, rec, 12, 12, out);
}

IMMDResult DlSetRop(BandList* list, DWORD rop, IMMDOutContext* out) {
  if (rop > 0xFF) return IMMD_ERR_PARAM;
  return Simple(list, DL_SET_ROP, static_cast<BYTE>(rop), 0, 2, out);
}

IMMDResult DlSetMaskRop(BandList* list, DWORD rop, IMMDOutContext* out) {
  if (rop > 0xFF) return IMMD_ERR_PARAM;
  return Simple(list, DL_SET_MASK_ROP, static_cast<BYTE>(rop), 0, 2, out);
}

IMMDResult DlSourceX(BandList* list, LONG x, IMMDOutContext* out) {
  if (!Fits16(x)) return IMMD_ERR_PARAM;
  return Simple(list, DL_SOURCE_X, 0, static_cast<WORD>(x), 4, out);
}

IMMDResult DlSourceOrigin(BandList* list, DWORD phase, DWORD x, IMMDOutContext* out) {
  if (phase > 0xFFFF) return IMMD_ERR_PARAM;
  BYTE rec[8] = {DL_SOURCE_ORIGIN, 0};
  Store<WORD>(rec + 2, static_cast<WORD>(phase));
  Store<DWORD>(rec + 4, x);
  return Append(list, rec, 8, 8, out);
}

IMMDResult DlSetPattern(BandList* list, DWORD phase, DWORD id, IMMDOutContext* out) {
  if (phase > 0xFF || id > 0xFFFF) return IMMD_ERR_PARAM;
  return Simple(list, DL_SET_PATTERN, static_cast<BYTE>(phase), static_cast<WORD>(id), 4, out);
}

IMMDResult DlDeletePatterns(BandList* list, IMMDOutContext* out) {
  BYTE rec[1] = {DL_DELETE_PATTERNS};
  return Append(list, rec, 1, 4, out);
}

// PrepareState passes 0xFF in which for the pattern mode, and ImageModeIfChanged passes 0x00 for
// the image mode. Any nonzero word is sent as 0xFFFF.
IMMDResult DlSetMode(BandList* list, BYTE which, DWORD word, IMMDOutContext* out) {
  return Simple(list, DL_SET_MODE, which, word ? 0xFFFF : 0x0000, 4, out);
}

// The range test relies on the colour opcodes being numbered consecutively from DL_IMAGE_COLOR1 to
// DL_BACKGROUND.
IMMDResult DlColour(BandList* list, BYTE opcode, DWORD colour, IMMDOutContext* out) {
  if (opcode < DL_IMAGE_COLOR1 || opcode > DL_BACKGROUND) return IMMD_ERR_PARAM;
  BYTE rec[4] = {opcode};
  std::memcpy(rec + 1, &colour, 3);  // the first three bytes in memory order
  return Append(list, rec, 4, 4, out);
}

IMMDResult DlSetPalette(BandList* list, DWORD id, IMMDOutContext* out) {
  if (id > 0xFFFF) return IMMD_ERR_PARAM;
  return Simple(list, DL_SET_PALETTE, 0, static_cast<WORD>(id), 4, out);
}

IMMDResult DlDeletePalettes(BandList* list, IMMDOutContext* out) {
  BYTE rec[1] = {DL_DELETE_PALETTES};
  return Append(list, rec, 1, 4, out);
}

IMMDResult DlDeletePalette(BandList* list, DWORD id, IMMDOutContext* out) {
  if (id > 0xFFFF) return IMMD_ERR_PARAM;
  return Simple(list, DL_DELETE_PALETTE, 0, static_cast<WORD>(id), 4, out);
}

IMMDResult DlDeleteCached(BandList* list, DWORD id, IMMDOutContext* out) {
  if (id > 0xFFFF) return IMMD_ERR_PARAM;
  BYTE rec[4] = {DL_DELETE_CACHED};
  Store<WORD>(rec + 1, static_cast<WORD>(id));
  rec[3] = 0;
  return Append(list, rec, 4, 4, out);
}

// ---- state-delta cache --------------------------------------------------------------

namespace {

// The top byte is not part of a colour record, so a difference there must not cause a new one.
bool SameColour(DWORD a, DWORD b) { return ((a ^ b) & 0x00FFFFFFu) == 0; }

// *sent changes only after the record has been stored; after a failure the old value remains and
// the next drawing tries again. The other helpers here keep the same rule.
IMMDResult ColourIfChanged(BandList* list, BYTE op, DWORD value, DWORD* sent, IMMDOutContext* out) {
  if (SameColour(value, *sent)) return IMMD_OK;
  IMMDResult r = DlColour(list, op, value, out);
  if (r == IMMD_OK) *sent = value;
  return r;
}

// Sends the record without comparing but still updates *sent, so that a later ColourIfChanged
// compares with what the list really holds.
IMMDResult ColourAlways(BandList* list, BYTE op, DWORD value, DWORD* sent, IMMDOutContext* out) {
  IMMDResult r = DlColour(list, op, value, out);
  if (r == IMMD_OK) *sent = value;
  return r;
}

// Only the low 16 bits of the id are sent, so only they are compared.
IMMDResult PaletteIfChanged(BandSlot* slot, Page* page) {
  if ((page->setup.paletteId & 0xFFFF) == (slot->paletteSent & 0xFFFF)) return IMMD_OK;
  IMMDResult r = DlSetPalette(slot->list, page->setup.paletteId & 0xFFFF, page->out);
  if (r == IMMD_OK) slot->paletteSent = page->setup.paletteId;
  return r;
}

IMMDResult ImageModeIfChanged(BandSlot* slot, Page* page) {
  if (page->setup.imageTransparency == slot->imageTransparencySent) return IMMD_OK;
  IMMDResult r = DlSetMode(slot->list, 0x00, page->setup.imageTransparency, page->out);
  if (r == IMMD_OK) slot->imageTransparencySent = page->setup.imageTransparency;
  return r;
}

}  // namespace

// Brings ROP, pattern, pattern mode and colours up to date in the slot's list. It stops at the
// first failure, and records stored by then stay marked as sent, so a repeated call goes on from
// there.
IMMDResult PrepareState(BandSlot* slot, LONG bandTop, Page* page) {
  BandList* list = slot->list;
  IMMDOutContext* out = page->out;
  const RenderSetup& s = page->setup;
  IMMDResult r;
  if (s.rop != slot->ropSent) {
    if ((r = DlSetRop(list, s.rop, out)) != IMMD_OK) return r;
    slot->ropSent = s.rop;
  }
  // The phase is not compared, so a slot has to be used with one bandTop throughout.
  if (s.patternId != slot->patternIdSent) {
    // The phase is the pattern row on which the band starts: with bandTop 100 and a height of 32
    // it is 4. The height test also avoids a division by zero.
    DWORD phase = (s.patternId == 0 || s.patternHeight <= 0) ? 0 : static_cast<DWORD>(bandTop % s.patternHeight);
    if ((r = DlSetPattern(list, phase & 0xFF, s.patternId, out)) != IMMD_OK) return r;
    slot->patternIdSent = s.patternId;
  }
  // Patterns from 0x4000 up hold 4 bytes a pixel and need no foreground or background. The mode is
  // switched on whatever the setup says, and recording it as 1 lets a later one-bit pattern switch
  // it back.
  if (s.patternId & 0xC000) {
    if (slot->patternTransparencySent == 0) {
      if ((r = DlSetMode(list, 0xFF, 1, out)) != IMMD_OK) return r;
      slot->patternTransparencySent = 1;
    }
    return IMMD_OK;
  }
  if (s.patternTransparency != slot->patternTransparencySent) {
    if ((r = DlSetMode(list, 0xFF, s.patternTransparency, out)) != IMMD_OK) return r;
    slot->patternTransparencySent = s.patternTransparency;
  }
  if ((r = ColourIfChanged(list, DL_FOREGROUND, s.foreground, &slot->foregroundSent, out)) != IMMD_OK) return r;
  // The background is sent only while the pattern mode is on; until then backgroundSent keeps its
  // old value and the change is caught later.
  if (s.patternTransparency != 0)
    return ColourIfChanged(list, DL_BACKGROUND, s.background, &slot->backgroundSent, out);
  return IMMD_OK;
}

// To be called before the drawing record is appended, as it only writes the state that the drawing
// needs. phase matters for scaled images alone.
IMMDResult PrepareDrawing(DrawKind kind, BandSlot* slot, LONG bandTop, LONG sourceX, DWORD phase, Page* page) {
  BandList* list = slot->list;
  IMMDOutContext* out = page->out;
  const RenderSetup& s = page->setup;
  IMMDResult r = IMMD_OK;
  switch (kind) {
    case DrawKind::Spans:
    case DrawKind::Rect:
      return PrepareState(slot, bandTop, page);
    case DrawKind::Scaled:
      // The origin is sent for each scaled drawing, as the slot keeps no copy to compare it with.
      // The same goes for DlSourceX and the mask ROP below.
      if ((r = DlSourceOrigin(list, phase, static_cast<DWORD>(sourceX), out)) != IMMD_OK) return r;
      return PrepareState(slot, bandTop, page);
    case DrawKind::Cached:
      break;
    default:
      if ((r = DlSourceX(list, sourceX, out)) != IMMD_OK) return r;
      break;
  }
  if ((r = PrepareState(slot, bandTop, page)) != IMMD_OK) return r;
  switch (kind) {
    case DrawKind::Bitmap:
    case DrawKind::Cached:
      // Bitmaps and cached bitmaps send these two colours only on a change, while the one-bit
      // images below send them each time.
      if ((r = ColourIfChanged(list, DL_IMAGE_COLOR1, s.oneBit, &slot->oneBitSent, out)) != IMMD_OK) return r;
      return ColourIfChanged(list, DL_IMAGE_COLOR0, s.zeroBit, &slot->zeroBitSent, out);
    case DrawKind::Image8:
      return PaletteIfChanged(slot, page);
    case DrawKind::Image1:
      if ((r = ImageModeIfChanged(slot, page)) != IMMD_OK) return r;
      if ((r = ColourAlways(list, DL_IMAGE_COLOR1, s.oneBit, &slot->oneBitSent, out)) != IMMD_OK) return r;
      return ColourAlways(list, DL_IMAGE_COLOR0, s.zeroBit, &slot->zeroBitSent, out);
    case DrawKind::Masked32:
      return DlSetMaskRop(list, s.maskRop, out);
    case DrawKind::Masked8:
      // The palette is brought up to date first; the mask ROP then follows unconditionally, as for
      // the other masked kinds.
      if ((r = PaletteIfChanged(slot, page)) != IMMD_OK) return r;
      return DlSetMaskRop(list, s.maskRop, out);
    case DrawKind::Masked1:
      if ((r = ImageModeIfChanged(slot, page)) != IMMD_OK) return r;
      if ((r = ColourAlways(list, DL_IMAGE_COLOR1, s.oneBit, &slot->oneBitSent, out)) != IMMD_OK) return r;
      if ((r = ColourAlways(list, DL_IMAGE_COLOR0, s.zeroBit, &slot->zeroBitSent, out)) != IMMD_OK) return r;
      return DlSetMaskRop(list, s.maskRop, out);
    // The remaining kinds need neither palette nor bit colours, so the source column and the
    // common state are enough.
    default:
      return IMMD_OK;
  }
}

}  // namespace immd
