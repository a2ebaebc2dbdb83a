// The option-card reply is read within the length KBAPI reported: a name's digits
// are two a byte and the scan resumes after them; a record that names no slot has
// its name stepped over.
#include "optcard.h"

#include <cstring>

#include "app.h"
#include "bidi.h"
#include "text.h"

namespace monplug {

const BYTE kOptionCardQuery[13] = {0x1D, '1', '0', ';', '1', 'l', 'S', 0x1D, '1', '2', 'm', 'l', 'S'};

namespace {

constexpr int kMaxReply = 65536;
const char kReplyPrefix[] = "KPL mlS OPTIONCARD";

// The at <= length test must come first: the offsets are unsigned, and length - at would wrap to a
// huge remainder past the end.
bool WordAt(const char* text, DWORD length, DWORD at, const char* word) {
  return at <= length && StartsWithNoCase(text + at, length - at, word);
}

void Skip(const char* text, DWORD length, DWORD* at, char also) {
  while (*at < length && (text[*at] == ' ' || text[*at] == '\t' || text[*at] == also)) ++*at;
}

}  // namespace

// Saturates by testing before it multiplies: for 4294967296 the last step has v 429496729 and d 6,
// and (4294967295 - 6) / 10 is 429496728, so v becomes 0xFFFFFFFF and stays there. Later digits
// are still counted, so a caller can step over the whole number.
DWORD ParseDecimal(const char* text, DWORD length, DWORD* digits) {
  DWORD v = 0, n = 0;
  for (; n < length && text[n] >= '0' && text[n] <= '9'; ++n) {
    DWORD d = static_cast<DWORD>(text[n] - '0');
    v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
  }
  if (digits) *digits = n;
  return v;
}

int SendOptionCardQuery(int hChan) {
  BidiLibrary bidi;
  if (!bidi.IsReady() || hChan == 0) return -1;
  return bidi.KBSend(hChan, kOptionCardQuery, sizeof kOptionCardQuery) > 0 ? 0 : -1;
}

int ReceiveReply(BidiLibrary& bidi, int hChan, BYTE** buffer, DWORD* length) {
  *buffer = nullptr;
  *length = 0;
  if (!bidi.IsReady() || hChan == 0) return -1;
  int size = 0;
  // The first call passes no buffer and learns the size; it takes kKbMoreData and 1 to 65536 bytes
  // to go on to the second call, whose own count is checked again. The caller frees the buffer
  // with LocalFree.
  int r = bidi.KBReceive(hChan, nullptr, &size, 0);
  if (r == 0) return 0;
  if (r != kKbMoreData || size <= 0 || size > kMaxReply) return -1;
  // One byte more, left zero: a caller that reads the reply as text stays inside it.
  BYTE* reply = static_cast<BYTE*>(LocalAlloc(LPTR, static_cast<SIZE_T>(size) + 1));
  if (!reply) return -1;
  int got = size;
  r = bidi.KBReceive(hChan, reply, &got, 0);
  if (r > 0 && got > 0 && got <= size) {
    *buffer = reply;
    *length = static_cast<DWORD>(got);
    return 1;
  }
  LocalFree(reply);
  return r == 0 ? 0 : -1;
}

int ReceiveReply(int hChan, BYTE** buffer, DWORD* length) {
  BidiLibrary bidi;
  return ReceiveReply(bidi, hChan, buffer, length);
}

int ParseOptionCardReply(const char* reply, DWORD length, char* slotA, char* slotB) {
  if (slotA) slotA[0] = 0;
  if (slotB) slotB[0] = 0;
  const DWORD prefix = sizeof kReplyPrefix - 1;
  if (!reply || !WordAt(reply, length, 0, kReplyPrefix)) return -1;
  // length > 17 guards the unsigned subtraction. The loop ends with fewer than 18 bytes left, so a
  // trailing line end is accepted, while a longer tail without LOCATION gives -1.
  for (DWORD at = prefix; length > 17 && at < length - 17;) {
    DWORD found = at;
    while (found + 8 <= length && !WordAt(reply, length, found, "LOCATION")) ++found;
    if (found + 8 > length || found >= length - 8) return -1;
    at = found + 8;
    Skip(reply, length, &at, '=');
    if (at >= length - 1) return -1;
    char* name = nullptr;
    if (WordAt(reply, length, at, "SLOTA ")) {
      name = slotA;
      at += 6;
    } else if (WordAt(reply, length, at, "SLOTB ")) {
      name = slotB;
      at += 6;
    }
    // CARD_NAME may also follow LOCATION directly; the name is then checked but not stored. SLOTC
    // fails here.
    if (!WordAt(reply, length, at, "CARD_NAME")) return -1;
    at += 9;
    Skip(reply, length, &at, '|');
    if (at >= length - 1) return -1;
    DWORD digits = 0;
    DWORD count = ParseDecimal(reply + at, length - at, &digits);
    at += digits;
    if (at >= length) return -1;
    Skip(reply, length, &at, '=');
    // The name's digits, two a byte, must all be in the reply.
    if (count > (length - at) / 2) return -1;
    DWORD kept = 0;
    for (DWORD i = 0; i < count; ++i) {
      int hi = HexDigit(reply[at + 2 * i]), lo = HexDigit(reply[at + 2 * i + 1]);
      if (hi < 0 || lo < 0) {
        if (name) name[kept] = 0;
        return -1;
      }
      // At most kPathSize - 1 bytes are kept, leaving room for the zero; the loop runs on so that
      // every digit is checked.
      if (name && kept < kPathSize - 1) name[kept++] = static_cast<char>(hi << 4 | lo);
    }
    if (name) name[kept] = 0;
    at += 2 * count;
  }
  return 1;
}

}  // namespace monplug
