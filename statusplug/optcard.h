// The option-card query (two KPL commands asking which cards sit in the two option
// slots), the fetch of the printer's reply, and the reader of that reply.
#pragma once

#include <windows.h>

namespace monplug {

class BidiLibrary;

extern const BYTE kOptionCardQuery[13];

// 0 sent, -1 not sent (library not ready, channel 0, or KBSend refused).
int SendOptionCardQuery(int hChan);
// 1 = a reply in a new LocalAlloc buffer (*buffer, *length bytes, with a zero byte
// after them), 0 = nothing to receive, -1 = error.
int ReceiveReply(BidiLibrary& bidi, int hChan, BYTE** buffer, DWORD* length);
int ReceiveReply(int hChan, BYTE** buffer, DWORD* length);
// 1 parsed, -1 malformed (names decoded before stay). The slot names take
// kPathSize bytes each.
int ParseOptionCardReply(const char* reply, DWORD length, char* slotA, char* slotB);
// The value of the leading decimal digits of length bytes (0 when none; saturating),
// and how many digits there were.
DWORD ParseDecimal(const char* text, DWORD length, DWORD* digits);

}  // namespace monplug
