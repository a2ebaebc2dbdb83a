// BidiLibrary loads KBAPI.DLL from the system folder (never by a bare name, which
// a program's own folder or the current directory could answer first) and binds
// its eleven entries by name; ChannelList keeps a printer's channel records.
#include "bidi.h"

#include <cstring>

#include "app.h"
#include "objmem.h"
#include "regstate.h"

namespace monplug {

namespace {

// Bounds both the caller's counts and KBAPI's sizes; at 8 bytes a record the largest list takes
// 32768 bytes.
constexpr int kMaxRecords = 4096;  // far more channels than a printer offers

}  // namespace

// Every early return leaves ready_ at 0 and initResult_ at -1, and some entries may still be null.
// Check IsReady() before calling through them.
BidiLibrary::BidiLibrary() {
  char path[kPathSize];
  UINT n = GetSystemDirectoryA(path, sizeof path);
  // A result of the buffer's size or more means the path did not fit and the buffer holds no
  // usable text.
  if (n == 0 || n >= sizeof path || !JoinText(path, sizeof path, path, "\\KBAPI.DLL")) return;
  libraryHandle_ = LoadLibraryA(path);
  if (!libraryHandle_) return;
  void** slots[] = {
      reinterpret_cast<void**>(&KBInitialize),    reinterpret_cast<void**>(&KBRelease),
      reinterpret_cast<void**>(&KBGetDeviceID),   reinterpret_cast<void**>(&KBGetAvailableChannel),
      reinterpret_cast<void**>(&KBOpenChannel),   reinterpret_cast<void**>(&KBCloseChannel),
      reinterpret_cast<void**>(&KBSetOption),     reinterpret_cast<void**>(&KBReceiveCancel),
      reinterpret_cast<void**>(&KBGetStatus),     reinterpret_cast<void**>(&KBReceive),
      reinterpret_cast<void**>(&KBSend)};
  static const char* const names[] = {"KBInitialize",    "KBRelease",    "KBGetDeviceID", "KBGetAvailableChannel",
                                      "KBOpenChannel",   "KBCloseChannel", "KBSetOption", "KBReceiveCancel",
                                      "KBGetStatus",     "KBReceive",    "KBSend"};
  static_assert(sizeof names / sizeof names[0] == sizeof slots / sizeof slots[0]);
  // Slots and names are paired by index alone. The assertion compares just their number, so a
  // changed order would call an entry through the wrong signature.
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    FARPROC p = GetProcAddress(libraryHandle_, names[i]);
    if (!p) return;
    *slots[i] = reinterpret_cast<void*>(p);
  }
  initResult_ = KBInitialize();
  ready_ = initResult_ == 0;
}

// KBRelease lives in the library and must run before FreeLibrary. initResult_ stays -1 when
// KBInitialize was never reached, so nothing is released then.
BidiLibrary::~BidiLibrary() {
  if (initResult_ >= 0 && KBRelease) KBRelease();
  if (libraryHandle_) FreeLibrary(libraryHandle_);
}

// The one place that sets errorState_ to 0. Refused input or a failed allocation leaves it at 1,
// which the selections return as "none". The records are copied, so the caller keeps its buffer.
// An earlier records_ is not freed; each constructor calls this at most once.
void ChannelList::SetRecords(const ChannelRecord* records, int count) {
  // count x 8 stays far below 2^31 for any count accepted here.
  if (!records || count < 1 || count > kMaxRecords) return;
  records_ = reinterpret_cast<ChannelRecord*>(NewBytes(static_cast<DWORD>(count) * sizeof(ChannelRecord)));
  if (!records_) return;
  std::memcpy(records_, records, static_cast<size_t>(count) * sizeof(ChannelRecord));
  recordCount_ = count;
  recordsSize_ = count * static_cast<int>(sizeof(ChannelRecord));
  errorState_ = 0;
}

ChannelList::ChannelList(const ChannelRecord* records, int count, LONG defaultType) : defaultType_(defaultType) {
  SetRecords(records, count);
}

// Asks twice: without a buffer for the size in bytes, then with one for the records. Three records
// would give size 24 and count 3. The library is held just for this constructor.
ChannelList::ChannelList(const char* name, int kind, LONG defaultType) : defaultType_(defaultType) {
  BidiLibrary bidi;
  if (!bidi.IsReady() || !name || !*name) return;
  int size = 0;
  int r = bidi.KBGetAvailableChannel(kind, name, nullptr, &size);
  // These two answers keep errorState_ at 1, the same as an empty list; other unexpected results
  // become -1.
  if (r == kKbChannelError || r == kKbNoChannel) return;
  if (r != kKbMoreData) {
    errorState_ = -1;
    return;
  }
  if (size < static_cast<int>(sizeof(ChannelRecord)) || size > kMaxRecords * static_cast<int>(sizeof(ChannelRecord)))
    return;
  BYTE* buffer = NewBytes(static_cast<DWORD>(size));
  if (!buffer) return;
  // The call gets its own copy to change, so size still tells what was allocated when the count is
  // checked.
  int given = size;
  int count = bidi.KBGetAvailableChannel(kind, name, buffer, &given);
  // The count must fit in what was allocated.
  if (count > 0 && count <= size / static_cast<int>(sizeof(ChannelRecord))) {
    SetRecords(reinterpret_cast<const ChannelRecord*>(buffer), count);
  } else if (count > 0) {
    errorState_ = -1;
  }
  FreeBytes(buffer);
}

ChannelList::~ChannelList() { FreeBytes(records_); }

// The first record of a type decides, whatever its flags; a later one of the same type is not
// looked at.
int ChannelList::FindChannel(LONG type, WORD* value, WORD* flags) {
  if (errorState_) return errorState_;
  for (int i = 0; i < recordCount_; ++i) {
    if (records_[i].ChannelType != type) continue;
    if (value) *value = records_[i].value;
    if (flags) *flags = records_[i].flags;
    return 0;
  }
  return 1;
}

// Rules are tried in order, and a record must have every flag bit its rule names: flags 0x0001
// fail 0x0003, 0x0007 pass. Type 0 in the cache means "not chosen yet", so a rule of type 0 is
// skipped. A failed search is not cached and runs again next time.
int ChannelList::Select(const Rule* rules, int count, Choice* cache, LONG* type, WORD* value) {
  if (errorState_) return errorState_;
  if (cache->type == 0) {
    for (int i = 0; i < count && cache->type == 0; ++i) {
      WORD v = 0, f = 0;
      if (FindChannel(rules[i].type, &v, &f) == 0 && (f & rules[i].flags) == rules[i].flags && rules[i].type != 0)
        *cache = Choice{rules[i].type, v};
    }
    if (cache->type == 0) return 1;
  }
  if (type) *type = cache->type;
  if (value) *value = cache->value;
  return 0;
}

// Type 4 comes first, then the list's default type. Each of the three selections has its own
// cache, so one choice does not influence another.
int ChannelList::SelectForStatus(LONG* type, WORD* value) {
  const Rule rules[] = {{kChanKjl, kFlagUsable}, {defaultType_, kFlagUsable}, {kChanKjl2, kFlagUsable},
                        {kChanTagged, kFlagUsable}};
  return Select(rules, 4, &statusChoice_, type, value);
}

int ChannelList::SelectPreferred(LONG* type, WORD* value) {
  const Rule rules[] = {{defaultType_, 0x0003}, {kChanKjl2, 0x0003}, {kChanKjl, 0x0003}};
  return Select(rules, 3, &preferredChoice_, type, value);
}

int ChannelList::SelectForReplies(LONG* type, WORD* value) {
  const Rule rules[] = {{kChanTagged, kFlagUsable}, {kChanReplies, 0x0003}, {kChanKjl, 0x0003}};
  return Select(rules, 3, &replyChoice_, type, value);
}

}  // namespace monplug
