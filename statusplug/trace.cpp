// The trace file is opened and closed for every line, sharing it for reading only,
// so that it may be read or removed while the monitor runs; a line that cannot be
// written (another process holds the file) is dropped.
#include "trace.h"

#include <cstdarg>
#include <cstdio>

#include "app.h"

namespace monplug {

const char kTraceMonitorLater[] =
    "%10.1f  \x83\x82\x83j\x83^\x82\xA9\x82\xE7\x82P    \x82\xA0\x82\xC6\x82\xC5\x8E\xE6\x93\xBE\r\n";
const char kTraceMonitorError[] = "%10.1f  \x83\x82\x83j\x83^\x82\xA9\x82\xE7\x82P    \x83G\x83\x89\x81[ %ld\r\n";
const char kTraceMonitorReply[] = "%10.1f  \x83\x82\x83j\x83^\x82\xA9\x82\xE7\x82Q    ";
const char kTraceWindowLater[] =
    "%10.1f  \x89\xE6\x96\xCA\x82\xA9\x82\xE7\x82P      \x82\xA0\x82\xC6\x82\xC5\x8E\xE6\x93\xBE\n";
const char kTraceWindowError[] = "%10.1f  \x89\xE6\x96\xCA\x82\xA9\x82\xE7\x82P      \x83G\x83\x89\x81[ %ld\n";
const char kTraceWindowReply[] = "%10.1f  \x89\xE6\x96\xCA\x82\xA9\x82\xE7\x82Q      ";
const char kTraceStoredReply[] = "%10.1f  \x83\x8C\x83W\x83X\x83g\x83\x8A\x82\xA9\x82\xE7  ";
// 45 blanks, then a label every ten columns: each stands over the byte of its
// number in a traced reply.
const char kTraceRuler[] =
    "                                             "
    "00        05        10        15        20        25        30        35        40        45        50\n";

namespace {

const char kTraceFile[] = "c:\\VESPER.LOG";

void Append(const char* bytes, DWORD length) {
  HANDLE h = CreateFileA(kTraceFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  if (length) WriteFile(h, bytes, length, &written, nullptr);
  CloseHandle(h);
}

// The formatted text in a bounded buffer; its length.
DWORD Format(char* out, DWORD size, const char* format, va_list args) {
  int n = std::vsnprintf(out, size, format, args);
  if (n < 0) return 0;
  return static_cast<DWORD>(n) < size ? static_cast<DWORD>(n) : size - 1;
}

}  // namespace

double TraceSeconds() { return static_cast<double>(GetTickCount()) * 0.001; }

void WriteTrace(const char* format, ...) {
  if (!App().TraceEnabled) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  DWORD n = Format(line, sizeof line, format, args);
  va_end(args);
  Append(line, n);
}

void WriteTraceReply(const char* prefixFormat, const void* reply, DWORD length) {
  if (!App().TraceEnabled) return;
  // A reply is traced as far as it was received: at most its length, and no
  // further than a sensible line.
  constexpr DWORD kMaxReply = 4096;
  char line[64 + sizeof kTraceRuler + kMaxReply];
  DWORD n = sizeof kTraceRuler - 1;
  for (DWORD i = 0; i < n; ++i) line[i] = kTraceRuler[i];
  int prefix = std::snprintf(line + n, 64, prefixFormat, TraceSeconds());
  n += prefix < 0 ? 0 : prefix < 64 ? static_cast<DWORD>(prefix) : 63;
  DWORD take = reply ? (length < kMaxReply ? length : kMaxReply) : 0;
  const char* bytes = static_cast<const char*>(reply);
  for (DWORD i = 0; i < take; ++i) line[n + i] = bytes[i];
  Append(line, n + take);
}

}  // namespace monplug
