// KBAPI as the plug-in binds it (BidiLibrary) and the channel records of a printer
// with the choice of the channel type to open (ChannelList).
#pragma once

#include <windows.h>

#include "kl/kbapi.h"

namespace monplug {

// KBAPI's channel descriptor.
struct ChannelRecord {
  LONG ChannelType;
  WORD flags;
  WORD value;
};
static_assert(sizeof(ChannelRecord) == 8);

constexpr LONG kChanKjl = 4;
constexpr LONG kChanKjl2 = 0x10000003;
constexpr LONG kChanReplies = 0x10000004;
constexpr LONG kChanDefault = 0x10010002;
constexpr LONG kChanTagged = 0x02000001;
constexpr WORD kFlagUsable = 0x0004;

// KBAPI's results.
constexpr int kKbNoChannel = -3;
constexpr int kKbMoreData = -4;
constexpr int kKbChannelError = -16;
constexpr int kKbBusy = -17;

// KBAPI.DLL of the system folder, bound by name and initialised for the object's life.
class BidiLibrary {
 public:
  BidiLibrary();
  BidiLibrary(const BidiLibrary&) = delete;
  BidiLibrary& operator=(const BidiLibrary&) = delete;
  virtual ~BidiLibrary();
  int IsReady() const { return ready_; }

  KBInitializeFn KBInitialize = nullptr;
  KBReleaseFn KBRelease = nullptr;
  KBGetDeviceIDFn KBGetDeviceID = nullptr;
  KBGetAvailableChannelFn KBGetAvailableChannel = nullptr;
  KBOpenChannelFn KBOpenChannel = nullptr;
  KBCloseChannelFn KBCloseChannel = nullptr;
  KBSetOptionFn KBSetOption = nullptr;
  KBReceiveCancelFn KBReceiveCancel = nullptr;
  KBGetStatusFn KBGetStatus = nullptr;
  KBReceiveFn KBReceive = nullptr;
  KBSendFn KBSend = nullptr;

 private:
  int ready_ = 0;
  HMODULE libraryHandle_ = nullptr;
  int initResult_ = -1;
};

// The channel records of a printer and the choices among them. Every selection
// returns errorState when it is set, 0 with the outputs set (and cached) when a
// record was chosen, 1 when none qualifies (outputs untouched).
class ChannelList {
 public:
  ChannelList(const ChannelRecord* records, int count, LONG defaultType);
  // From KBAPI: kind 1 = name is a printer name, 0 = a network path.
  ChannelList(const char* name, int kind, LONG defaultType);
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;
  virtual ~ChannelList();

  int HasError() const { return errorState_; }
  int RecordCount() const { return recordCount_; }
  const ChannelRecord* Records() const { return records_; }
  int SelectForStatus(LONG* type, WORD* value);
  int SelectPreferred(LONG* type, WORD* value);
  int SelectForReplies(LONG* type, WORD* value);
  // 0 with the first record of the type, 1 when there is none, or errorState.
  int FindChannel(LONG type, WORD* value, WORD* flags);

 private:
  struct Choice {
    LONG type;
    WORD value;
  };
  struct Rule {
    LONG type;
    WORD flags;
  };
  int Select(const Rule* rules, int count, Choice* cache, LONG* type, WORD* value);
  void SetRecords(const ChannelRecord* records, int count);

  ChannelRecord* records_ = nullptr;
  LONG defaultType_ = 0;
  int recordsSize_ = 0;
  int errorState_ = 1;
  int recordCount_ = 0;
  Choice statusChoice_{}, preferredChoice_{}, replyChoice_{};
};

}  // namespace monplug
