// Fuzz target: status replies as KBAPI hands them over, through the decoder, the
// items and the window's tables.
#include <cstddef>
#include <cstdint>

#include "bidi.h"
#include "status.h"
#include "tables.h"

using namespace monplug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StatusRecord r{};
  if (DecodeStatusReply(data, static_cast<DWORD>(size), &r) == 0) {
    const int code = r.Code();
    const int nearEnd = r.b[20], maxCaset = r.b[21] % 6;
    int reported = 0, notify = 0;
    MapStatusToItem(code, &reported, &notify, &r, nearEnd, maxCaset);
    ConsumableState states(code);
    int frames[kMaxFrames], key = 0;
    FramesOf(PictureClassOf(code, NearEnd(r, nearEnd, maxCaset)), code, kChanDefault, frames, &key);
    MessageStringOf(code, false);
    TroubleTopicOf(code);
    PaperSizeStringOf(r.b[39]);
  }
  DecodeStatusRecord(reinterpret_cast<const char*>(data), static_cast<DWORD>(size), &r);
  return 0;
}
