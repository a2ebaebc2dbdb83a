// The monitor host: the plug-in's calls in the order the status monitor makes them.
#include "monhost.h"

#include <cstring>

namespace monhost {

namespace {

// Drives the status plug-in and KBAPI through function pointers looked up by name. Load fills the
// plug-in's table; Attach then fills KBAPI's, has the plug-in choose among the printer's channel
// records and opens that channel. Polling and the option query work on the channel, its type and
// the printer name that Attach stored, so they need both calls first, while Items, SelectChannel
// and SeedSettings need only Load. WatchWindow hands control to the plug-in's window and acts as
// its user from an idle callback. The destructor undoes whatever part of this was reached.
typedef int (*PrEnumItemFn)(HINSTANCE, int*, char*, int*);
typedef int (*PrSelectChanFn)(int, const void*, int, int*, int*, int*);
typedef int (*PrGetStatusBFn)(HINSTANCE, int, int, int*, int*, int*, int*, const char*, const char*, int,
                              const char*, int*);
typedef int (*PrSendPrnDataFn)(int, int, int, int*, int);
typedef int (*PrGetPrnDataFn)(int, int, int, int*, void**);
typedef int (*SetRegDefaultValueFn)(const char*, const char*, const char*);
typedef int (*PrStartPWTFn)(const char*, const char*, const char*, const char*, const char*);

typedef int (*KBInitializeFn)(void);
typedef int (*KBReleaseFn)(void);
typedef int (*KBGetAvailableChannelFn)(int, const char*, void*, int*);
typedef int (*KBOpenChannelFn)(int, const char*, int);
typedef int (*KBCloseChannelFn)(int);
typedef int (*KBSetOptionFn)(int, int, void*);
typedef int (*KBTestWaitIdleFn)(DWORD);
typedef int (*KBTestPostCountFn)(int);

// These values index kExports and entries_, so the enum and the name table must keep the same
// order; a new entry also changes the 9 here and in Load.
enum { kEnumItem, kSelectChan, kGetStatusB, kSendPrnData, kGetPrnData, kReleaseReg, kSetDefaults, kStartS, kStartD };
const char* const kExports[9] = {"PrEnumItem",   "PrSelectChan", "PrGetStatusB",       "PrSendPrnData", "PrGetPrnData",
                                 "PrReleaseReg", "SetRegDefaultValue", "PrStartPWT_S", "PrStartPWT_D"};
// Indexes kKbEntries and kb_ in the same way. The two KBTest entries are required too: Attach
// refuses a KBAPI.DLL without them.
enum { kInit, kRelease, kChannels, kOpen, kClose, kSetOption, kWaitIdle, kPostCount };
const char* const kKbEntries[] = {"KBInitialize",   "KBRelease",   "KBGetAvailableChannel", "KBOpenChannel",
                                  "KBCloseChannel", "KBSetOption", "KBTestWaitIdle",        "KBTestPostCount"};

// KBAPI's reply deadline is below a second; an answer takes no longer than this.
constexpr DWORD kAnswerWaitMs = 3000;

}  // namespace

// The order matters: the channel is closed before KBAPI is released, and both calls go through
// pointers into the library, so it is unloaded after them.
MonitorHost::~MonitorHost() {
  if (reply_) LocalFree(reply_);
  if (kbReady_) {
    if (channel_ > 0) reinterpret_cast<KBCloseChannelFn>(kb_[kClose])(channel_);
    reinterpret_cast<KBReleaseFn>(kb_[kRelease])();
  }
  if (kbapi_) FreeLibrary(kbapi_);
  if (plugin_) FreeLibrary(plugin_);
}

// A single missing export fails the load. The library then stays loaded until the destructor frees
// it.
bool MonitorHost::Load(const std::string& plugin) {
  plugin_ = LoadLibraryA(plugin.c_str());
  if (!plugin_) {
    error_ = "cannot load " + plugin;
    return false;
  }
  for (int i = 0; i < 9; ++i) {
    entries_[i] = GetProcAddress(plugin_, kExports[i]);
    if (!entries_[i]) {
      error_ = std::string("the plug-in lacks ") + kExports[i];
      return false;
    }
  }
  return true;
}

// The plug-in keeps its place in index, which is passed back unchanged from call to call. A
// nonzero result ends the list, and the guard stops after 1000 items if none comes.
std::vector<std::pair<std::string, int>> MonitorHost::Items(HINSTANCE resources) {
  std::vector<std::pair<std::string, int>> items;
  int index = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    char name[260] = {};
    int item = -1;
    if (reinterpret_cast<PrEnumItemFn>(entries_[kEnumItem])(resources, &index, name, &item) != 0) break;
    items.emplace_back(name, item);
  }
  return items;
}

int MonitorHost::SelectChannel(const std::vector<std::pair<LONG, WORD>>& records, LONG* type) {
  std::vector<BYTE> bytes;
  for (const auto& [t, flags] : records) {
    // An 8-byte record holds the type in four bytes, low byte first, the flags in two and two zero
    // bytes: type 0x01020304 with flags 5 becomes 04 03 02 01 05 00 00 00.
    BYTE r[8] = {static_cast<BYTE>(t), static_cast<BYTE>(t >> 8), static_cast<BYTE>(t >> 16),
                 static_cast<BYTE>(t >> 24), static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8), 0, 0};
    bytes.insert(bytes.end(), r, r + 8);
  }
  int chosen = 0, out5 = -1, out6 = -1;
  int r = reinterpret_cast<PrSelectChanFn>(entries_[kSelectChan])(0, bytes.data(), static_cast<int>(records.size()),
                                                                   &chosen, &out5, &out6);
  // The type stays 0 if the plug-in sets none; its own return value is passed on separately.
  if (type) *type = chosen;
  return r;
}

bool MonitorHost::Attach(const std::string& printer, HWND window) {
  printer_ = printer;
  char path[MAX_PATH];
  UINT n = GetSystemDirectoryA(path, sizeof path);
  std::string dll = std::string(path, n) + "\\KBAPI.DLL";
  kbapi_ = LoadLibraryA(dll.c_str());
  if (!kbapi_) {
    error_ = "no " + dll;
    return false;
  }
  for (size_t i = 0; i < sizeof kKbEntries / sizeof kKbEntries[0]; ++i) {
    kb_[i] = GetProcAddress(kbapi_, kKbEntries[i]);
    if (!kb_[i]) {
      error_ = std::string("KBAPI lacks ") + kKbEntries[i];
      return false;
    }
  }
  if (reinterpret_cast<KBInitializeFn>(kb_[kInit])() != 0) {
    error_ = "KBInitialize failed";
    return false;
  }
  // Set at once, so that a failure further down still leads to KBRelease in the destructor.
  kbReady_ = true;
  auto channels = reinterpret_cast<KBGetAvailableChannelFn>(kb_[kChannels]);
  int size = 0;
  // The first call passes no buffer and only learns the size; here -4 together with a positive
  // size is the expected answer, not an error.
  if (channels(1, printer.c_str(), nullptr, &size) != -4 || size <= 0) {
    error_ = "no channel records for " + printer;
    return false;
  }
  std::vector<BYTE> records(static_cast<size_t>(size));
  int count = channels(1, printer.c_str(), records.data(), &size);
  // The count must fit the buffer at 8 bytes a record: with 24 bytes, 3 records pass and 4 are
  // refused.
  if (count <= 0 || static_cast<size_t>(count) * 8 > records.size()) {
    error_ = "bad channel records";
    return false;
  }
  int chosen = 0, out5 = -1, out6 = -1;
  reinterpret_cast<PrSelectChanFn>(entries_[kSelectChan])(0, records.data(), count, &chosen, &out5, &out6);
  // The choice is judged by the type alone; the plug-in's return value is not looked at.
  if (chosen == 0) {
    error_ = "the plug-in chose no channel";
    return false;
  }
  channelType_ = chosen;
  channel_ = reinterpret_cast<KBOpenChannelFn>(kb_[kOpen])(1, printer.c_str(), chosen);
  if (channel_ <= 0) {
    error_ = "cannot open the channel";
    return false;
  }
  // The option takes the address of the window handle, not the handle itself.
  reinterpret_cast<KBSetOptionFn>(kb_[kSetOption])(channel_, 4, &window);
  return true;
}

Poll MonitorHost::PollOnce(int enableGetStatusErr) {
  Poll p;
  p.result = reinterpret_cast<PrGetStatusBFn>(entries_[kGetStatusB])(
      nullptr, static_cast<int>(channelType_), channel_, &p.stNum, &p.realStatusNo, &p.sound, &p.popup,
      printer_.c_str(), "", enableGetStatusErr, "KL-C560", &p.printing);
  return p;
}

// True only if KBAPI reports itself idle within the wait; false as well before KBInitialize has
// succeeded.
bool MonitorHost::WaitForKbapi() {
  return kbReady_ && reinterpret_cast<KBTestWaitIdleFn>(kb_[kWaitIdle])(kAnswerWaitMs) == 1;
}

// Makes at most four polls, the first and three repeats. The result can still be 0 if KBAPI does
// not become idle or has nothing new after the last repeat.
Poll MonitorHost::PollAnswered(int enableGetStatusErr) {
  Poll p = PollOnce(enableGetStatusErr);
  // "Nothing new" means KBAPI went to ask the printer; the monitor polls again when
  // KBAPI's message says the answer is in.
  for (int round = 0; round < 3 && p.result == 0 && WaitForKbapi(); ++round) p = PollOnce(enableGetStatusErr);
  return p;
}

std::vector<Poll> MonitorHost::Run(int count, int pollInterval) {
  std::vector<Poll> polls;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // The pause follows the previous poll: with an interval of 10 and only the second of three
      // polls printing, the pauses are 10 s and 1 s.
      DWORD seconds = polls.back().printing == 1 ? 1u : static_cast<DWORD>(pollInterval);
      Sleep(seconds * 1000u);
    }
    polls.push_back(PollAnswered());
  }
  return polls;
}

namespace {

// The person at the screen while WatchWindow runs.
struct Watcher {
  // WatchWindow fills this struct by position, so the order of the fields must match its
  // initializer.
  MonitorHost* host;
  int seconds, second = 0;
  // Keeps the closing command from being posted twice while the window is still up.
  bool closing = false;
  std::string last;
  void (*onMessage)(const std::string&, int, void*);
  void* context;
};

// Each call does one step and returns TRUE, or FALSE when there is no modal window or the window
// has already been told to close.
BOOL WatchIdle(void* p, HWND modal) {
  Watcher& w = *static_cast<Watcher*>(p);
  if (!modal) return FALSE;
  char text[1024] = "";
  // Control 212 tells the status window from a message box, which has none.
  HWND message = GetDlgItem(modal, 212);
  if (!message) {
    // A message box of the window: read and answered.
    KLUiInputKey(VK_RETURN, TRUE);
    KLUiInputKey(VK_RETURN, FALSE);
    return TRUE;
  }
  GetWindowTextA(message, text, sizeof text);
  // Only a change is reported, stamped with the virtual second. As last starts empty, an empty
  // first text is not reported.
  if (text != w.last) {
    w.last = text;
    if (w.onMessage) w.onMessage(w.last, w.second, w.context);
  }
  // Tested after the text is read, so a message that appears in the final second is still
  // reported.
  if (w.second >= w.seconds) {
    if (w.closing) return FALSE;
    w.closing = true;
    PostMessageW(modal, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  // KBAPI is given time to finish before the clock moves on; otherwise virtual seconds could run
  // ahead of its answers.
  w.host->WaitForKbapi();
  ++w.second;
  KLTestAdvanceClock(1000);
  return TRUE;
}

}  // namespace

int MonitorHost::WatchWindow(bool compact, const std::string& section, const std::string& iniFile,
                             const std::string& language, int seconds,
                             void (*onMessage)(const std::string&, int, void*), void* context) {
  if (!plugin_) return -1;
  // Both this and the user record live on the stack, so the plug-in's start call must not return
  // before the window is done with them.
  Watcher w{this, seconds, 0, false, "", onMessage, context};
  KLUI_USER user{&WatchIdle, &w}, old{};
  KLTestSetVirtualClock(TRUE);
  KLUiSetUser(&user, &old);
  auto start = reinterpret_cast<PrStartPWTFn>(entries_[compact ? kStartS : kStartD]);
  int r = start(printer_.c_str(), "", section.c_str(), iniFile.c_str(), language.c_str());
  // Puts back the earlier user, or none if there was no callback, before w goes out of scope.
  KLUiSetUser(old.pfnIdle ? &old : nullptr, nullptr);
  KLTestSetVirtualClock(FALSE);
  return r;
}

int MonitorHost::Posts() {
  return kbReady_ ? reinterpret_cast<KBTestPostCountFn>(kb_[kPostCount])(channel_) : 0;
}

// Leaves its state in pending_, which FetchOptionReply passes on, so the query has to come before
// the fetch.
int MonitorHost::SendOptionQuery() {
  return reinterpret_cast<PrSendPrnDataFn>(entries_[kSendPrnData])(0, 0, channel_, &pending_, 0);
}

int MonitorHost::FetchOptionReply(std::string* reply) {
  // The printer's answer to the query comes in KBAPI's time; the monitor fetches it
  // on a later cycle, by which it is there.
  WaitForKbapi();
  // The reply buffer stays with the host and is freed by the destructor; the caller gets a copy,
  // empty when there is no buffer.
  int r = reinterpret_cast<PrGetPrnDataFn>(entries_[kGetPrnData])(0, 0, channel_, &pending_, &reply_);
  if (reply) *reply = reply_ ? static_cast<const char*>(reply_) : "";
  return r;
}

int MonitorHost::SeedSettings(const std::string& iniFile, const std::string& section, const std::string& keyPath) {
  return reinterpret_cast<SetRegDefaultValueFn>(entries_[kSetDefaults])(iniFile.c_str(), section.c_str(),
                                                                        keyPath.c_str());
}

}  // namespace monhost
