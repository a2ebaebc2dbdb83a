// The plug-in's nine exports, bound by name by the status monitor, and its entry.
#include <windows.h>

#include <cstring>

#include "app.h"
#include "bidi.h"
#include "objmem.h"
#include "optcard.h"
#include "profile.h"
#include "regstate.h"
#include "status.h"
#include "statuswnd.h"

using namespace monplug;

namespace {

// Runs the status window modally for the printer, with the language library as the
// resource module: 1 when KBAPI or the library is missing, else 0 once it closed.
int StartStatusWindow(const char* prnName, const char* prnPath, const char* section, const char* iniFile,
                      const char* resDll, int compact) {
  StatusDialog* window = NewObject<StatusDialog>();
  BidiLibrary* bidi = NewObject<BidiLibrary>();
  // Checked before the language library is loaded, so a failure here has no module to free and no
  // setting to restore.
  if (!window || !bidi || !bidi->IsReady()) {
    DeleteObject(bidi);
    DeleteObject(window);
    return 1;
  }
  HMODULE language = resDll ? LoadLanguageLibrary(resDll) : nullptr;
  if (!language) {
    DeleteObject(bidi);
    DeleteObject(window);
    return 1;
  }
  StatusPluginApp& app = App();
  HINSTANCE previous = app.ResourceModule;
  // Run is modal, so the switch lasts as long as the window. Both settings go back to the previous
  // module before FreeLibrary, or later resource lookups would use an unloaded one.
  app.ResourceModule = language;
  AfxSetResourceHandle(language);
  window->languageModule = language;
  window->bidi = bidi;
  window->compact = compact;
  window->Run(prnName, prnPath, section, iniFile, 0);
  app.ResourceModule = previous;
  AfxSetResourceHandle(previous);
  FreeLibrary(language);
  DeleteObject(bidi);
  DeleteObject(window);
  return 0;
}

// Maps a zero-based list position to its item number; a position outside the table gives 0.
int ItemOfIndex(int index) {
  static const int items[6] = {12, 11, 14, 4, 7, 13};
  return index >= 0 && index < 6 ? items[index] : 0;
}

}  // namespace

extern "C" {

// Steps through the items one call at a time: the caller starts *index at 0 and calls until the
// result is 1. With a count of 3, index 0 reads string 1001 and leaves *index at 1; at index 3 the
// call returns 1 and sets *index back to 0, ready for another pass. A name buffer must hold
// kPathSize bytes.
int PrEnumItem(HINSTANCE hRes, int* index, char* name, int* item) {
  if (!index) return 1;
  char text[8] = {};
  // String 1000 holds the count as decimal text. If it is missing the count is 0 and the
  // enumeration ends at once.
  int count = LoadStringA(hRes, 1000, text, sizeof text) > 0 ? DecimalOf(text) : 0;
  if (*index < 0 || *index >= count) {
    *index = 0;
    return 1;
  }
  if (name) {
    name[0] = 0;
    LoadStringA(hRes, static_cast<UINT>(1001 + *index), name, kPathSize);
  }
  if (item) *item = ItemOfIndex(*index);
  ++*index;
  return 0;
}

int PrSelectChan(int reserved, const ChannelRecord* records, int count, int* channelType, int* out5, int* out6) {
  if (count < 1) return 1;
  ChannelList* list = NewObject<ChannelList>(records, count, kChanDefault);
  if (!list) return 1;
  if (list->HasError()) {
    DeleteObject(list);
    return 1;
  }
  LONG type = 0;
  WORD value = 0;
  // When this fails the function still returns 0 and leaves the caller's values as they were.
  if (list->SelectForStatus(&type, &value) == 0) {
    if (channelType) *channelType = type;
    if (out5) *out5 = 0;
    if (out6) *out6 = 0;
  }
  DeleteObject(list);
  return 0;
}

int PrGetStatusB(HINSTANCE hRes, int chan, int hChan, int* stNum, int* realStatusNo, int* soundPlay, int* popup,
                 const char* prnName, const char* prnPath, int enableGetStatusErr, const char* prnId,
                 int* printing) {
  return GetStatusB(hRes, chan, hChan, stNum, realStatusNo, soundPlay, popup, prnName, prnPath, enableGetStatusErr,
                    prnId, printing);
}

int PrStartPWT_S(const char* prnName, const char* prnPath, const char* section, const char* iniFile,
                 const char* resDll) {
  return StartStatusWindow(prnName, prnPath, section, iniFile, resDll, 1);
}

int PrStartPWT_D(const char* prnName, const char* prnPath, const char* section, const char* iniFile,
                 const char* resDll) {
  return StartStatusWindow(prnName, prnPath, section, iniFile, resDll, 0);
}

// *pending allows one query at a time. It becomes 1 when the query was sent; after a failed send
// it stays 0, so the next call tries again, and the result is 0 either way.
int PrSendPrnData(int reserved1, int reserved2, int hChan, int* pending, int reserved3) {
  if (hChan <= 0 || !pending) return -1;
  if (*pending == 0 && SendOptionCardQuery(hChan) == 0) *pending = 1;
  return 0;
}

int PrGetPrnData(int reserved1, int reserved2, int hChan, int* pending, void** reply) {
  BidiLibrary bidi;
  if (!bidi.IsReady()) return 1;
  if (hChan == 0) return -1;
  BYTE* received = nullptr;
  DWORD length = 0;
  if (ReceiveReply(bidi, hChan, &received, &length) == 1 && reply) {
    // The new reply replaces the old one, so *reply must be null or a LocalAlloc block on entry.
    // Afterwards the block belongs to the caller.
    if (*reply) LocalFree(*reply);
    *reply = received;
  } else {
    // Without a reply to hand over, whatever was received is freed here and the receive is
    // cancelled.
    if (received) LocalFree(received);
    bidi.KBReceiveCancel(hChan);
  }
  // Cleared with or without a reply, so that PrSendPrnData can send the next query.
  if (pending) *pending = 0;
  return 0;
}

int PrReleaseReg(void) { return 0; }

int SetRegDefaultValue(const char* iniFile, const char* section, const char* keyPath) {
  return SetRegDefaultValueImpl(iniFile, section, keyPath);
}

}  // extern "C"

namespace {

// The plug-in's own module serves for resources until StartStatusWindow switches to a language
// library. InitInstance runs inside the loader lock, so it must not wait for other threads.
BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    StatusPluginApp& app = App();
    app.Module = hinst;
    app.ResourceModule = hinst;
    app.InitInstance();
  }
  return TRUE;
}

}  // namespace

KL_DLL_ENTRY(DllEntryPoint)

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, PrEnumItem)
  KL_EXPORT(2, PrGetPrnData)
  KL_EXPORT(3, PrGetStatusB)
  KL_EXPORT(4, PrReleaseReg)
  KL_EXPORT(5, PrSelectChan)
  KL_EXPORT(6, PrSendPrnData)
  KL_EXPORT(7, PrStartPWT_D)
  KL_EXPORT(8, PrStartPWT_S)
  KL_EXPORT(9, SetRegDefaultValue)
KL_EXPORT_TABLE_END
