// The service trace of status polls: lines appended to c:\VESPER.LOG while HKLM
// "Software\Kolva\PWT3" value "log" was set when the plug-in was loaded. The fixed
// texts are in code page 932.
#pragma once

#include <windows.h>

namespace monplug {

// Appends the printf-formatted text (nothing is added to it) when the trace is on.
void WriteTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the ruler line, the 28-byte text (formatted with the elapsed seconds)
// and then the reply's bytes as received (at most length bytes, never past them).
void WriteTraceReply(const char* prefixFormat, const void* reply, DWORD length);
// The elapsed seconds the lines begin with.
double TraceSeconds();

// The lines' fixed texts (code page 932).
extern const char kTraceMonitorLater[];
extern const char kTraceMonitorError[];
extern const char kTraceMonitorReply[];
extern const char kTraceWindowLater[];
extern const char kTraceWindowError[];
extern const char kTraceWindowReply[];
extern const char kTraceStoredReply[];
extern const char kTraceRuler[];

}  // namespace monplug
