// The channel's command formatter: KLOUTPrintf with the conversions
// %% %c %s %l %ul %d %u %T.
#include <cstdarg>
#include <cstdint>

#include <windows.h>

#include "chan_internal.h"

namespace {

// Decimal digits of a magnitude with an optional sign, into buf (at least 12
// bytes); returns the length. The magnitude is unsigned, so the most negative
// 32-bit value has one.
int Decimal(char* buf, bool negative, uint32_t m) {
  char rev[10];
  int n = 0;
  do {
    rev[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  int len = 0;
  if (negative) buf[len++] = '-';
  while (n) buf[len++] = rev[--n];
  return len;
}

uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Signed thousandths: the integer part (left out before a fraction), then up to two
// decimals of the rounded hundredths, a trailing zero dropped; "0" for nothing.
int Thousandths(char* buf, int32_t v) {
  uint32_t m = Magnitude(v);
  uint32_t f = (m % 1000 + 5) / 10;
  uint32_t i = m / 1000;
  if (f == 100) {
    f = 0;
    ++i;
  }
  int len = 0;
  if (i == 0 && f == 0) {
    buf[len++] = '0';
    return len;
  }
  if (v < 0) buf[len++] = '-';
  if (i > 0) len += Decimal(buf + len, false, i);
  if (f > 0) {
    buf[len++] = '.';
    buf[len++] = static_cast<char>('0' + f / 10);
    if (f % 10) buf[len++] = static_cast<char>('0' + f % 10);
  }
  return len;
}

void Put(OutputChannel* ch, const char* buf, int len) {
  (void)KLOUTWriteBYTE(ch, reinterpret_cast<const BYTE*>(buf), static_cast<DWORD>(len));
}

}  // namespace

// Returns 1 only when the channel was good at the start and no write inside failed:
// a caller that checks Printf must not learn of a lost command only at the final
// flush.
extern "C" DWORD KLOUTPrintf(OutputChannel* ch, const char* format, ...) {
  if (!ch || !(ch->flags & KLOUT_FLAG_GOOD) || !ch->buffer || !format) return 0;
  va_list ap;
  va_start(ap, format);
  char buf[24];
  const char* f = format;
  while (*f) {
    if (*f != '%') {
      (void)KLOUTWriteChar(ch, static_cast<unsigned char>(*f++));
      continue;
    }
    char c = f[1];
    if (c == '\0') break;  // a trailing "%" ends the output
    f += 2;
    switch (c) {
      case '%':
        (void)KLOUTWriteChar(ch, '%');
        break;
      case 'c':
        (void)KLOUTWriteChar(ch, static_cast<int>(va_arg(ap, uint32_t) & 0xFF));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (s) (void)KLOUTWriteStr(ch, s);
        break;
      }
      case 'l': {
        int32_t v = static_cast<int32_t>(va_arg(ap, uint32_t));
        Put(ch, buf, Decimal(buf, v < 0, Magnitude(v)));
        break;
      }
      case 'd': {
        int16_t v = static_cast<int16_t>(va_arg(ap, uint32_t) & 0xFFFF);
        Put(ch, buf, Decimal(buf, v < 0, Magnitude(v)));
        break;
      }
      case 'u': {
        uint32_t v = va_arg(ap, uint32_t);
        if (*f == 'l') {
          ++f;  // "%ul": all 32 bits
        } else {
          v &= 0xFFFF;  // the byte after "%u" stays ordinary text
        }
        Put(ch, buf, Decimal(buf, false, v));
        break;
      }
      case 'T':
        Put(ch, buf, Thousandths(buf, static_cast<int32_t>(va_arg(ap, uint32_t))));
        break;
      default:
        break;  // unknown conversion: nothing, the byte is consumed
    }
  }
  va_end(ap);
  return (ch->flags & KLOUT_FLAG_GOOD) ? 1 : 0;
}
