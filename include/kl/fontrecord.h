// A device font's metrics record (resource 517 of the model's resource module) as
// the stamp code reads it to measure a text: the job controller when it draws a
// stamp, the printer interface when it previews one. Header-only, no imports.
#pragma once

#include <windows.h>

#include "kl/bytes.h"

// The character sets whose texts mix one- and two-byte characters.
inline bool KLDbcsCharSet(DWORD cs) { return cs == 128 || cs == 129 || cs == 134 || cs == 136; }

// Whether b opens a two-byte character in character set cs.
inline bool KLDbcsLeadByte(DWORD cs, BYTE b) {
  switch (cs) {
    case 128: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 129: return b >= 0xA1 && b <= 0xFE;
    case 134: return b >= 0xA1 && b <= 0xF7;
    case 136: return b >= 0x80;
    default: return false;
  }
}

struct KLFontRecord {
  BYTE italic = 0, underline = 0, strikeOut = 0, charSet = 0, pitchAndFamily = 0;
  WORD weight = 0;  // the low word: the record keeps the character set at 20
  WORD height = 0;  // the cell height
  WORD single = 0, dbcs = 0;  // widths of a one-byte and a two-byte character
  BYTE first = 0, last = 0, defIndex = 0;
  const BYTE* widths = nullptr;  // u16 per character from first, `entries` of them
  DWORD entries = 0;
  bool Proportional() const { return (pitchAndFamily & 1) != 0; }
};

// The record's fields, read in place; false for a record shorter than its 58-byte
// head. The width table is not checked here: widths past it read as 0.
inline bool KLReadFontRecord(const BYTE* m, DWORD cb, KLFontRecord* out) {
  if (!m || cb < 58) return false;
  out->italic = m[14];
  out->underline = m[15];
  out->strikeOut = m[16];
  out->weight = KLReadU16(m + 18);
  out->charSet = m[20];
  out->height = KLReadU16(m + 24);
  out->pitchAndFamily = m[26];
  out->single = KLReadU16(m + 28);
  out->dbcs = KLReadU16(m + 30);
  out->first = m[32];
  out->last = m[33];
  out->defIndex = m[34];
  out->widths = m + 58;
  out->entries = (cb - 58) / 2;
  return true;
}

// The width of a one-byte character of a proportional font: its table entry, the
// default character's outside first..last; 0 past the table.
inline DWORD KLFontRecordWidth(const KLFontRecord& r, BYTE c) {
  const DWORD index = c >= r.first && c <= r.last ? static_cast<DWORD>(c - r.first) : r.defIndex;
  return index < r.entries ? KLReadU16(r.widths + 2 * index) : 0;
}

// The sum of the character widths of a text of n bytes: in a two-byte character set
// a lead byte with its trail counts the two-byte width, any other byte the one-byte
// width; otherwise the table's widths (proportional) or the one-byte width.
inline ULONGLONG KLFontRecordTextSum(const KLFontRecord& r, const BYTE* t, DWORD n) {
  ULONGLONG sum = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (KLDbcsCharSet(r.charSet)) {
      if (KLDbcsLeadByte(r.charSet, t[i]) && i + 1 < n) {
        sum += r.dbcs;
        ++i;
      } else {
        sum += r.single;
      }
    } else {
      sum += r.Proportional() ? KLFontRecordWidth(r, t[i]) : r.single;
    }
  }
  return sum;
}
