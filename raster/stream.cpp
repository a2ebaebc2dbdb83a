// The output stream and the band flush: records leave big-endian through one
// 2048-byte buffer, handed to the caller's procedure in chunks, framed in sections
// that end with the byte sum of everything before it in the section.
#include <cstring>

#include "hostband.h"

namespace immd {

namespace {

void Call(IMMDOutStream* s, DWORD code, DWORD band, const BYTE* data, DWORD length) {
  // Without a procedure the output is dropped.
  if (s->proc) s->proc(code, band, data, length, s->user, nullptr);
}

DWORD Room(const IMMDOutStream* s) { return s->capacity - s->fill; }

// Does not check for room: the callers make sure of it first, or the write would run past the
// buffer.
void Raw(IMMDOutStream* s, BYTE b, bool summed) {
  s->buffer[s->fill++] = b;
  s->writePos = s->fill;
  if (summed) s->sum += b;
}

}  // namespace

void StreamFlush(IMMDOutStream* s, DWORD code) {
  // The buffer can be empty here, and the call is still made, because the caller has to receive
  // IMMD_OUT_END; the data pointer is then null.
  Call(s, code | 0x100, 0, s->fill ? s->buffer : nullptr, s->fill);
  s->fill = s->writePos = 0;
}

// Sends no buffered bytes, so the previous section must be flushed before this, or its tail would
// arrive after the new begin.
void StreamBegin(IMMDOutStream* s, DWORD band, DWORD length) { Call(s, IMMD_OUT_BEGIN, band, nullptr, length); }

void PutByte(IMMDOutStream* s, BYTE b) {
  if (s->fill == s->capacity) StreamFlush(s, IMMD_OUT_DATA);
  Raw(s, b, true);
}

void Put16(IMMDOutStream* s, DWORD v) {
  // Flushing early keeps both bytes in one chunk: with 2047 of 2048 bytes filled, the chunk goes
  // out one byte short.
  if (Room(s) < 2) StreamFlush(s, IMMD_OUT_DATA);
  Raw(s, static_cast<BYTE>(v >> 8), true);
  Raw(s, static_cast<BYTE>(v), true);
}

void Put32(IMMDOutStream* s, DWORD v) {
  if (Room(s) < 4) StreamFlush(s, IMMD_OUT_DATA);
  for (int shift = 24; shift >= 0; shift -= 8) Raw(s, static_cast<BYTE>(v >> shift), true);
}

void PutBlock(IMMDOutStream* s, const BYTE* data, DWORD n) {
  while (n) {
    if (Room(s) == 0) StreamFlush(s, IMMD_OUT_DATA);
    DWORD take = Room(s) < n ? Room(s) : n;
    for (DWORD i = 0; i < take; ++i) s->sum += data[i];
    std::memcpy(s->buffer + s->fill, data, take);
    s->fill += take;
    s->writePos = s->fill;
    data += take;
    n -= take;
    // Flushes as soon as the buffer is full, and may split the data at any byte: 5000 bytes put
    // into an empty 2048-byte buffer go out as two full chunks, with 904 bytes left waiting.
    if (s->fill == s->capacity) StreamFlush(s, IMMD_OUT_DATA);
  }
}

void PutPad(IMMDOutStream* s, DWORD n) {
  while (n--) {
    if (s->fill == s->capacity) StreamFlush(s, IMMD_OUT_DATA);
    Raw(s, 0, false);
  }
}

void PutChecksum(IMMDOutStream* s) {
  // A flush leaves the sum alone, so it may come before the value is read. The four checksum bytes
  // are not summed themselves, and the sum restarts at 0 for the next section.
  if (Room(s) < 4) StreamFlush(s, IMMD_OUT_DATA);
  DWORD v = s->sum;
  for (int shift = 24; shift >= 0; shift -= 8) Raw(s, static_cast<BYTE>(v >> shift), false);
  s->sum = 0;
}

namespace {

// Data of h rows of rowBytes, padded to 4.
void PutRows(IMMDOutStream* s, const BYTE* data, DWORD rowBytes, DWORD h) {
  DWORD n = rowBytes * h;
  PutBlock(s, data, n);
  // Padding follows the whole block, not each row: 5 rows of 3 bytes make 15 bytes, then one zero
  // byte.
  PutPad(s, Round4(n) - n);
}

// A coded block as the codec delivers it: its own length word is replaced by the
// padded length, the rest follows with padding.
void PutCoded(IMMDOutStream* s, const BYTE* block) {
  DWORD len = CodedLength(block);
  // len counts its own 4-byte word. For len = 13 the word written is 16, and 9 data bytes and 3 of
  // padding follow, 16 in all.
  Put32(s, Round4(len));
  PutBlock(s, block + 4, len - 4);
  PutPad(s, Round4(len) - len);
}

DWORD RowBytes(BYTE flags, DWORD w) {
  if (flags & kImage32) return 4 * w;
  if (flags & kImage8) return w;
  return (w + 7) / 8;
}

// Writes one stored record in its wire layout; returns the stored size.
DWORD WriteRecord(IMMDOutStream* s, const BYTE* r) {
  // Stored and wire sizes differ, since a stored record holds pointers where the wire carries the
  // data. The return value must be the stored size, because FlushBand steps through the node with
  // it.
  BYTE op = r[0];
  switch (op) {
    case DL_IMAGE:
    case DL_BITMAP:
    case DL_MASKED_IMAGE: {
      BYTE flags = r[4];
      DWORD h = r[5], w = Load<WORD>(r + 6);
      PutByte(s, op);
      PutByte(s, r[1]);
      Put16(s, Load<WORD>(r + 2));
      PutByte(s, flags);
      PutByte(s, r[5]);
      Put16(s, w);
      const BYTE* data = Load<const BYTE*>(r + 8);
      if (op == DL_IMAGE && (flags & 0x0F)) {
        PutCoded(s, data);
      } else {
        // A DL_BITMAP is laid out at one bit per pixel whatever its flags say, though the flags
        // byte is still sent.
        PutRows(s, data, RowBytes(op == DL_BITMAP ? 0 : flags, w), h);
      }
      if (op == DL_MASKED_IMAGE) {
        PutRows(s, Load<const BYTE*>(r + 12), (w + 7) / 8, h);
        return 16;
      }
      return 12;
    }
    case DL_SPANS: {
      auto* spans = Load<const SpanRecord*>(r + 4);
      DWORD n = Load<WORD>(r + 2);
      PutByte(s, op);
      PutByte(s, 0);
      Put16(s, n);
      for (DWORD i = 0; i < n; ++i) {
        Put16(s, spans->spans[i][1]);
        PutByte(s, static_cast<BYTE>(spans->spans[i][0]));
        PutByte(s, 0);
        Put16(s, spans->spans[i][2]);
      }
      // A span takes 6 bytes, so 3 spans make 18 bytes and need 2 of padding.
      PutPad(s, Round4(6 * n) - 6 * n);
      return 8;
    }
    case DL_RECT:
      PutByte(s, op);
      PutByte(s, r[1]);
      Put16(s, Load<WORD>(r + 2));
      Put16(s, Load<WORD>(r + 4));
      PutByte(s, r[6]);
      PutByte(s, 0);
      return 8;
    case DL_END_BAND:
    case DL_DELETE_PATTERNS:
    case DL_DELETE_PALETTES:
      PutByte(s, op);
      PutByte(s, 0);
      PutByte(s, 0);
      PutByte(s, 0);
      // One byte in the node, but four on the wire.
      return 1;
    case DL_SCALED_IMAGE: {
      BYTE codec = r[6];
      DWORD sh = Load<WORD>(r + 12), sw = Load<WORD>(r + 14);
      PutByte(s, op);
      PutByte(s, r[1]);
      Put16(s, Load<WORD>(r + 2));
      Put16(s, Load<WORD>(r + 4));
      PutByte(s, codec);
      PutByte(s, r[7]);
      Put16(s, Load<WORD>(r + 8));
      Put16(s, Load<WORD>(r + 10));
      Put16(s, sh);
      Put16(s, sw);
      const BYTE* data = Load<const BYTE*>(r + 16);
      if (codec) {
        PutCoded(s, data);
      } else {
        PutRows(s, data, 4 * sw, sh);
      }
      return 20;
    }
    case DL_DRAW_CACHED:
      PutByte(s, op);
      PutByte(s, r[1]);
      Put16(s, Load<WORD>(r + 2));
      PutByte(s, r[4]);
      PutByte(s, r[5]);
      PutByte(s, r[6]);
      PutByte(s, 0);
      Put16(s, Load<WORD>(r + 8));
      Put16(s, Load<WORD>(r + 10));
      return 12;
    case DL_SET_ROP:
    case DL_SET_MASK_ROP:
      PutByte(s, op);
      PutByte(s, r[1]);
      PutByte(s, 0);
      PutByte(s, 0);
      return 2;
    case DL_SOURCE_X:
    case DL_SET_PALETTE:
    case DL_DELETE_PALETTE:
    case DL_SET_PATTERN:
    case DL_SET_MODE:
      PutByte(s, op);
      PutByte(s, r[1]);
      Put16(s, Load<WORD>(r + 2));
      return 4;
    case DL_SOURCE_ORIGIN:
      PutByte(s, op);
      PutByte(s, 0);
      Put16(s, Load<WORD>(r + 2));
      Put32(s, Load<DWORD>(r + 4));
      return 8;
    case DL_IMAGE_COLOR1:
    case DL_IMAGE_COLOR0:
    case DL_FOREGROUND:
    case DL_BACKGROUND:
      for (int i = 0; i < 4; ++i) PutByte(s, r[i]);
      return 4;
    case DL_DELETE_CACHED:
      PutByte(s, op);
      Put16(s, Load<WORD>(r + 1));
      PutByte(s, 0);
      return 4;
    default:
      return 0;  // only stored records reach here
  }
}

}  // namespace

IMMDResult FlushBand(IMMDOutputProc proc, void* user, LONG band, BandList* list, IMMDOutContext* out) {
  DisplayListNode* node = list->current;
  // writePos counts from the start of the node with its header, while area begins behind the
  // header. The walk further down stops at this mark.
  node->area[node->writePos - kNodeHeader] = kNodeEnd;
  bool serial = SerialType(out->pageType);
  if (serial && list->pendingLength) {
    // The last section's length is known only now; the extra 4 is its checksum. It must be stored
    // before the walk below hands it to StreamBegin.
    DWORD length = static_cast<DWORD>(list->counted - list->sectionStart + 4);
    std::memcpy(list->pendingLength, &length, 4);
    list->pendingLength = nullptr;
  }
  IMMDOutStream* s = &out->stream;
  s->proc = proc;
  s->user = user;
  if (!serial) {
    // A failed move is remembered but stops neither the other moves nor PlayBand; its error then
    // takes precedence over the result of playing.
    IMMDResult moved = IMMD_OK;
    if (out->cachedBytes + out->patternBytes + out->paletteBytes > 0) {
      // In this order, each only when it has something pending.
      if (out->cachedBytes && MoveCachedDownloads(out) != IMMD_OK) moved = IMMD_ERR_MEMORY;
      if (out->patternBytes && MovePatternDownloads(out) != IMMD_OK) moved = IMMD_ERR_MEMORY;
      if (out->paletteBytes && MovePaletteDownloads(out) != IMMD_OK) moved = IMMD_ERR_MEMORY;
    }
    IMMDResult played = PlayBand(out->hostBand, out, band - out->windowFirst, list);
    return moved != IMMD_OK ? moved : played;
  }

  DWORD total = out->cachedBytes + out->patternBytes + out->paletteBytes;
  // Downloads travel in a section of their own ahead of the band's records, with the 4 checksum
  // bytes counted in its length.
  if (total > 0) {
    s->sum = 0;
    StreamBegin(s, static_cast<WORD>(band), total + 4);
    WriteDownloads(out);
    PutChecksum(s);
    StreamFlush(s, IMMD_OUT_END);
  }

  if (list->counted > 0) {
    bool firstSection = true;
    s->sum = 0;
    for (DisplayListNode* n = list->first; n; n = n->link) {
      DWORD pos = kNodeHeader;
      while (true) {
        const BYTE* r = n->area + (pos - kNodeHeader);
        if (*r == kNodeEnd) break;
        // A section mark is not written itself: it closes the section before it, if there is one,
        // and opens the next with the length stored at offset 4.
        if (*r == DL_SECTION) {
          if (!firstSection) {
            PutChecksum(s);
            StreamFlush(s, IMMD_OUT_END);
          }
          firstSection = false;
          StreamBegin(s, static_cast<WORD>(band), Load<DWORD>(r + 4));
          pos += 8;
          continue;
        }
        DWORD stored = WriteRecord(s, r);
        if (stored == 0) break;
        pos += stored;
      }
    }
    // No mark follows the last section, so it is closed here.
    PutChecksum(s);
    StreamFlush(s, IMMD_OUT_END);
  }
  return IMMD_OK;
}

}  // namespace immd
