// The printer query of the device sheets: KBAPI bound for the length of the query,
// the printer's device ID checked against the model, the status reply read into the
// device property block (memory, option units with their sources, font options, the
// paper in each tray). The reply comes from the printer: every field is read only
// inside the reply's length and within its own width, and a reply that does not
// hold every field, or holds something else than hexadecimal digits in one, is
// refused as a whole.
#include "kl/kbapi.h"
#include "klres.h"
#include "klstr.h"
#include "props.h"

namespace {

const char* const kKbEntries[7] = {"KBInitialize",  "KBRelease",      "KBGetDeviceID", "KBGetAvailableChannel",
                                   "KBOpenChannel", "KBCloseChannel", "KBGetStatus"};

constexpr int kKbNotReady = -13;
constexpr int kKbMoreData = -4, kKbTooSmall = -15;
constexpr int kKindPrinter = 1;
constexpr WORD kAutoSource = 263;  // the automatic choice: no tray of its own
// A status request is asked again while KBAPI says "nothing yet"; its own reply
// deadline is under a second, so this bound is only a guard.
constexpr DWORD kStatusWaitMs = 3000;
// Device IDs, channel lists and replies larger than this are not the printer's.
constexpr int kMaxAnswer = 65536;

struct KbEntries {
  KBInitializeFn Initialize;
  KBReleaseFn Release;
  KBGetDeviceIDFn GetDeviceID;
  KBGetAvailableChannelFn GetAvailableChannel;
  KBOpenChannelFn OpenChannel;
  KBCloseChannelFn CloseChannel;
  KBGetStatusFn GetStatus;
};

KbEntries Entries(const UiData* ui) {
  KbEntries e;
  e.Initialize = reinterpret_cast<KBInitializeFn>(ui->kbapi[0]);
  e.Release = reinterpret_cast<KBReleaseFn>(ui->kbapi[1]);
  e.GetDeviceID = reinterpret_cast<KBGetDeviceIDFn>(ui->kbapi[2]);
  e.GetAvailableChannel = reinterpret_cast<KBGetAvailableChannelFn>(ui->kbapi[3]);
  e.OpenChannel = reinterpret_cast<KBOpenChannelFn>(ui->kbapi[4]);
  e.CloseChannel = reinterpret_cast<KBCloseChannelFn>(ui->kbapi[5]);
  e.GetStatus = reinterpret_cast<KBGetStatusFn>(ui->kbapi[6]);
  return e;
}

#pragma pack(push, 1)
struct ChannelRecord {
  LONG type;
  BYTE flags;
  BYTE flagsHigh;
  WORD value;
};
#pragma pack(pop)
static_assert(sizeof(ChannelRecord) == 8);

// A sized answer of KBAPI (device ID or channel list): the size first, then the
// bytes into a new block of that size plus a terminating zero. NULL on any refusal.
template <class Ask>
BYTE* SizedAnswer(Ask ask, int* pSize) {
  int size = 0;
  int r = ask(nullptr, &size);
  if ((r != kKbMoreData && r != kKbTooSmall) || size <= 0 || size > kMaxAnswer) return nullptr;
  auto* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(size) + 1));
  if (!buffer) return nullptr;
  int got = size;
  r = ask(buffer, &got);
  if (r < 0 || got <= 0 || got > size) {
    GlobalFree(buffer);
    return nullptr;
  }
  *pSize = got;
  return buffer;
}

// The model text of a device ID ("MDL:" up to the next ';' or the end) equals the
// model name after the maker word and its blank, whole.
bool ModelMatches(const char* id, int length, const char* modelName) {
  const char* ours = modelName;
  for (const char* c = modelName; *c; ++c)
    if (*c == ' ') {
      ours = c + 1;
      break;
    }
  const DWORD oursLength = KLStrlen(ours);
  for (int i = 0; i + 4 <= length; ++i) {
    if (KLStrcmpn(id + i, "MDL:", 4) != 0) continue;
    int start = i + 4, end = start;
    while (end < length && id[end] != ';' && id[end] != '\0') ++end;
    const DWORD n = static_cast<DWORD>(end - start);
    if (n > 0 && n == oursLength && KLStrcmpn(id + start, ours, n) == 0) return true;
  }
  return false;
}

// The status reply of an open channel, asked again while KBAPI has nothing yet.
BYTE* StatusReply(const KbEntries& kb, int handle, int* pLength) {
  struct Ask {
    const KbEntries* kb;
    int handle, first, size;
  } ask{&kb, handle, 0, 0};
  auto asked = [](void* c) -> BOOL {
    auto* a = static_cast<Ask*>(c);
    a->size = 0;
    a->first = a->kb->GetStatus(a->handle, nullptr, &a->size);
    return a->first != 0;
  };
  if (!KLPollUntil(asked, &ask, kStatusWaitMs)) return nullptr;
  const int first = ask.first, size = ask.size;
  if ((first != kKbMoreData && first != kKbTooSmall) || size <= 0 || size > kMaxAnswer) return nullptr;
  auto* reply = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(size) + 1));
  if (!reply) return nullptr;
  int got = size;
  int r = kb.GetStatus(handle, reply, &got);
  if (r <= 0 || got <= 0 || got > size) {
    GlobalFree(reply);
    return nullptr;
  }
  *pLength = got;
  return reply;
}

bool UsableChannel(LONG type) { return type == 0x10010002 || type == 4 || type == 0x10000003; }

}  // namespace

BOOL KLReadReplyField(const char* reply, DWORD length, DWORD pos, DWORD width, DWORD* out) {
  if (!reply || width == 0 || pos > length || width > length - pos) return FALSE;
  DWORD i = pos;
  const DWORD end = pos + width;
  while (i < end && (reply[i] == ' ' || reply[i] == '\t')) ++i;
  if (i < end && reply[i] == '+') ++i;
  if (i == end) return FALSE;
  DWORD value = 0;
  for (; i < end; ++i) {
    const char c = reply[i];
    DWORD d;
    if (c >= '0' && c <= '9') d = static_cast<DWORD>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<DWORD>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<DWORD>(c - 'A' + 10);
    else return FALSE;  // a sign other than '+', or no digit: the printer lies
    value = value << 4 | d;
  }
  *out = value;
  return TRUE;
}

BOOL KLParseStatusReply(const char* reply, DWORD length, KLStatusFields* out) {
  struct Field {
    DWORD pos, width;
    DWORD KLStatusFields::*to;
  };
  static const Field kFields[] = {
      {25, 4, &KLStatusFields::memoryMB},    {45, 2, &KLStatusFields::code268},
      {95, 2, &KLStatusFields::code261},     {97, 2, &KLStatusFields::code258},
      {99, 2, &KLStatusFields::code259},     {103, 2, &KLStatusFields::fontCode1},
      {105, 2, &KLStatusFields::fontCode2},  {107, 2, &KLStatusFields::flags},
      {117, 2, &KLStatusFields::code260},
  };
  KLStatusFields f{};
  for (const Field& d : kFields)
    if (!KLReadReplyField(reply, length, d.pos, d.width, &(f.*d.to))) return FALSE;
  *out = f;
  return TRUE;
}

BOOL SetDefPaperPS(UiData* ui, KLDeviceProperty* prop, WORD source, WORD code, WORD) {
  KLTrayEntry* tray = nullptr;
  for (KLTrayEntry& t : prop->Trays)
    if (t.sSourceId == 0) {
      tray = &t;
      break;
    }
  if (!tray) return TRUE;
  tray->sSourceId = static_cast<SHORT>(source);
  WORD paper = 0;
  KLSpan<KLModelPaper> papers;
  if (code != 0 && KLLpPapers(ui->logPrinter, KLResourceSize(ui->logPrinter), &papers)) {
    for (const KLModelPaper& p : papers) {
      auto* kpl = reinterpret_cast<const CHAR*>(KLGetPaperInfo(ui->paperTable, p.paperId, KLPI_KPLNAME));
      if (!kpl) continue;
      DWORD n = 0;
      bool digits = false;
      for (int i = 0; i < 10 && kpl[i] >= '0' && kpl[i] <= '9'; ++i) {
        n = n * 10 + static_cast<DWORD>(kpl[i] - '0');
        digits = true;
      }
      if (digits && n == code) {
        paper = p.paperId;
        break;
      }
    }
  }
  // A code no paper of the model has leaves the tray without a paper, as code 0.
  UINT nameId = paper ? static_cast<UINT>(KLGetPaperInfo(ui->paperTable, paper, KLPI_NAMEID)) : 0;
  tray->sFormNumber = static_cast<SHORT>(paper);
  // The entry is packed (its name lies at an odd offset): the name is loaded aside.
  WCHAR name[32] = {};
  (void)KLLoadString(ui->resModule, nameId, name, 32, !ui->motherLang);
  name[31] = 0;
  KLMemcpy(tray->szFormName, name, sizeof name);
  return TRUE;
}

BOOL SetPpropertyData(UiData* ui, KLDeviceProperty* prop, const char* reply, DWORD length) {
  KLStatusFields f;
  if (!ui || !prop || !KLParseStatusReply(reply, length, &f)) return FALSE;
  const LogPrinter* lp = ui->logPrinter;
  const DWORD cbLp = KLResourceSize(lp);
  KLTrayEntry stored[KLDP_MAX_TRAYS];
  KLMemcpy(stored, prop->Trays, sizeof stored);
  KLMemset(prop->Trays, 0, sizeof prop->Trays);
  (void)SetDefPaperPS(ui, prop, 258, static_cast<WORD>(f.code258), 0);
  (void)SetDefPaperPS(ui, prop, 261, static_cast<WORD>(f.code261), 0);
  // The tray count below takes in every standard source but the automatic choice;
  // the reply names no paper for the others (the manual feed), so their entries
  // keep what was stored, or get none, rather than being lost to an empty entry.
  KLOptionUnit first;
  const bool standard = KLLpSourceGroup(lp, cbLp, 0, &first);
  if (standard)
    for (const KLSource& s : first.sources) {
      if (s.sourceId == kAutoSource || s.sourceId == 258 || s.sourceId == 261) continue;
      KLTrayEntry* free = nullptr;
      for (KLTrayEntry& t : prop->Trays)
        if (t.sSourceId == 0) {
          free = &t;
          break;
        }
      if (!free) break;
      const KLTrayEntry* kept = nullptr;
      for (const KLTrayEntry& t : stored)
        if (static_cast<WORD>(t.sSourceId) == s.sourceId) {
          kept = &t;
          break;
        }
      if (kept) KLMemcpy(free, kept, sizeof *free);
      else (void)SetDefPaperPS(ui, prop, s.sourceId, 0, 0);
    }

  KLMemset(prop->wUnitIds, 0, sizeof prop->wUnitIds);
  KLMemset(prop->wOptSourceIds, 0, sizeof prop->wOptSourceIds);
  prop->wUnitCount = 0;
  prop->wOptSourceCount = 0;
  if (f.code259 != 0 && f.code260 != 0) {
    const WORD unit = f.code268 != 0 ? 351 : 352;
    prop->wUnitCount = 1;
    prop->wUnitIds[0] = unit;
    for (UINT g = 0; g < lp->optionUnitCount; ++g) {
      KLOptionUnit u;
      if (!KLLpOptionUnit(lp, cbLp, g, &u) || u.header->unitId != unit) continue;
      // The block holds six optional sources; a group that names more is cut there.
      for (const KLSource& s : u.sources) {
        if (prop->wOptSourceCount >= KLDP_MAX_OPT_SOURCES) break;
        prop->wOptSourceIds[prop->wOptSourceCount++] = s.sourceId;
      }
      break;
    }
    (void)SetDefPaperPS(ui, prop, 259, static_cast<WORD>(f.code259), 0);
    (void)SetDefPaperPS(ui, prop, 260, static_cast<WORD>(f.code260), 0);
    if (unit == 351) (void)SetDefPaperPS(ui, prop, 268, static_cast<WORD>(f.code268), 0);
  }
  const UINT base = standard ? first.sources.count : 0;
  const UINT sources = base + prop->wOptSourceCount;
  prop->wSourceCount = prop->wTrayCount = static_cast<WORD>(sources > 0 ? sources - 1 : 0);
  prop->dwMemory = f.memoryMB * 1024;

  KLMemset(prop->wFontOptionIds, 0, 2 * sizeof(WORD));
  KLMemset(prop->wRomIds, 0, 2 * sizeof(WORD));
  WORD fonts = 0, roms = 0;
  if (!(f.fontCode1 == 255 && f.fontCode2 == 255)) {
    DWORD codes[2] = {f.fontCode1, f.fontCode2};
    bool matched[2] = {false, false};
    KLSpan<KLFontOption> options;
    if (KLLpFontOptions(lp, cbLp, &options))
      for (const KLFontOption& o : options)
        for (int k = 0; k < 2 && fonts < 2; ++k)
          if (!matched[k] && o.code == codes[k]) {
            matched[k] = true;
            prop->wFontOptionIds[fonts++] = o.id;
            break;
          }
    KLSpan<KLFontOption> others;
    if (fonts < 2 && KLLpOptionRoms(lp, cbLp, &others))
      for (int k = 0; k < 2 && fonts + roms < 2; ++k)
        if (!matched[k] && codes[k] == 0 && roms < others.count) {
          prop->wRomIds[roms] = others[roms].id;
          ++roms;
        }
  }
  prop->wFontOptionCount = fonts;
  prop->wRomCount = roms;
  prop->bFlags = static_cast<BYTE>((prop->bFlags & ~KLDPF_HARD_DISK) | ((f.flags & 0x08) ? KLDPF_HARD_DISK : 0));
  return TRUE;
}

BOOL InitializeKbapi(UiData* ui) {
  if (!ui) return FALSE;
  if (!ui->kbapiModule) ui->kbapiModule = GetKbapiDll();
  if (!ui->kbapiModule) return FALSE;
  for (int i = 0; i < 7; ++i)
    if (!(ui->kbapi[i] = GetProcAddress(ui->kbapiModule, kKbEntries[i]))) return FALSE;
  if (!ui->bidiProperty)
    ui->bidiProperty = static_cast<KLDeviceProperty*>(GlobalAlloc(GPTR, sizeof(KLDeviceProperty)));
  return ui->bidiProperty != nullptr;
}

void FreeKbapi(UiData* ui) {
  if (!ui) return;
  if (ui->kbapiModule) FreeLibrary(ui->kbapiModule);
  ui->kbapiModule = nullptr;
  for (FARPROC& f : ui->kbapi) f = nullptr;
  if (ui->bidiProperty) GlobalFree(ui->bidiProperty);
  ui->bidiProperty = nullptr;
}

void KLBIDIRelease(UiData* ui) {
  if (!ui) return;
  if (ui->kbapiModule && ui->kbapi[1]) (void)Entries(ui).Release();
  FreeKbapi(ui);
}

BOOL GetPrinterInfo(UiData* ui, KLDeviceProperty* out) {
  const KbEntries kb = Entries(ui);
  if (kb.Initialize() == kKbNotReady) return FALSE;
  LPSTR name = nullptr;
  BYTE* id = nullptr;
  BYTE* channels = nullptr;
  BYTE* reply = nullptr;
  int handle = 0;
  BOOL ok = FALSE;
  do {
    if (!GetUserFriendlyName(ui->hPrinter, &name)) break;
    int idLength = 0;
    id = SizedAnswer([&](BYTE* b, int* s) { return kb.GetDeviceID(kKindPrinter, name, reinterpret_cast<char*>(b), s); },
                     &idLength);
    if (!id || !ModelMatches(reinterpret_cast<const char*>(id), idLength, ui->logPrinter->modelName)) break;
    int listLength = 0;
    channels = SizedAnswer([&](BYTE* b, int* s) { return kb.GetAvailableChannel(kKindPrinter, name, b, s); },
                           &listLength);
    if (!channels) break;
    LONG type = 0;
    bool found = false;
    for (int at = 0; at + static_cast<int>(sizeof(ChannelRecord)) <= listLength && !found;
         at += static_cast<int>(sizeof(ChannelRecord))) {
      ChannelRecord r;
      KLMemcpy(&r, channels + at, sizeof r);
      if (UsableChannel(r.type) && (r.flags & 0x04)) {
        type = r.type;
        found = true;
      }
    }
    if (!found) break;
    // KBAPI answers 0 for a channel it could not open.
    handle = kb.OpenChannel(kKindPrinter, name, static_cast<int>(type));
    if (handle <= 0) break;
    int replyLength = 0;
    reply = StatusReply(kb, handle, &replyLength);
    if (!reply) break;
    KLDeviceProperty filled;
    KLMemcpy(&filled, ui->deviceProperty, sizeof filled);
    if (!SetPpropertyData(ui, &filled, reinterpret_cast<const char*>(reply), static_cast<DWORD>(replyLength))) break;
    KLMemcpy(out, &filled, sizeof filled);
    ok = TRUE;
  } while (false);
  if (reply) GlobalFree(reply);
  if (handle > 0) (void)kb.CloseChannel(handle);
  if (channels) GlobalFree(channels);
  if (id) GlobalFree(id);
  if (name) KLFreeResource(name);
  (void)kb.Release();
  return ok;
}

WORD KLBIDIModify(UiData* ui) {
  if (!ui || !ui->deviceProperty) return 1;
  if (!(ui->deviceProperty->bFlags & KLDPF_FROM_PRINTER) || !(ui->uiFlags & KLUIF_MONITOR)) return 1;
  if (!InitializeKbapi(ui)) {
    FreeKbapi(ui);
    return 0;
  }
  (void)ShowKLCMsg(ui, KLMSG_QUERYING, 1);
  const BOOL answered = GetPrinterInfo(ui, ui->bidiProperty);
  (void)DeleteKLCMsg();
  if (!answered) {
    (void)ShowKLCMsg(ui, KLMSG_QUERY_FAILED, 0);
    return 2;  // the binding goes with FreeUiData
  }
  KLMemcpy(ui->deviceProperty, ui->bidiProperty, sizeof(KLDeviceProperty));
  FreeKbapi(ui);
  return 1;
}
