// The kernel module directory and the binding of kernel modules: KernelRoleKey,
// GetModuleName, GetDataFile, ComposeModulePath, KLGetModuleName, InitKernelModule,
// KLUnloadKernelModules.
#include "modules.h"

#include <cstring>

#include "klres.h"

namespace {

const CHAR kSectionHeader[] = KL_KM_SECTION_HEADER;

struct RoleKey {
  ULONG role;
  LPCSTR key;
};
const RoleKey kRoleKeys[] = {
    {KLKROLE_RESOURCE, "ResourceModule"},     {KLKROLE_IMAGE_PAGE, "ImagePageModule"},
    {KLKROLE_PRINTER_PAGE, "PrinterPageModule"}, {KLKROLE_JOURNAL, "JournalModule"},
    {KLKROLE_COMPRESS, "CompressModule"},     {KLKROLE_OUTPUT, "OutputModule"},
    {KLKROLE_COLOR_MANAGE, "ColorManageModule"}, {KLKROLE_WATFILE, "WatFileI"},
};

// How a module type is bound.
enum class Binding { Data, Names, Slots };

struct ModuleType {
  ULONG type;
  KernelModuleRecord PDEV::*record;
  ULONG role;
  Binding binding;
  bool privateSize;  // KlEnable's result is the plug-in's private size
};
const ModuleType kModuleTypes[] = {
    {KLKM_IMAGE_PAGE, &PDEV::imagePage, KLKROLE_IMAGE_PAGE, Binding::Slots, true},
    {KLKM_PRINTER_PAGE, &PDEV::printerPage, KLKROLE_PRINTER_PAGE, Binding::Slots, true},
    {KLKM_JOURNAL, &PDEV::journal, KLKROLE_JOURNAL, Binding::Slots, true},
    {KLKM_RESOURCE, &PDEV::resource, KLKROLE_RESOURCE, Binding::Data, false},
    {KLKM_COMPRESS, &PDEV::compress, KLKROLE_COMPRESS, Binding::Names, false},
    {KLKM_COLOR_MANAGE, &PDEV::colorManage, KLKROLE_COLOR_MANAGE, Binding::Slots, false},
    {KLKM_OUTPUT, &PDEV::output, KLKROLE_OUTPUT, Binding::Slots, false},
};

// The compression module's entries, bound by name into slots 0 and 1.
const char* const kCompressEntries[] = {"KLGetCompressBufferSize", "KLCompressImage"};

bool IsBlank(BYTE c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(BYTE c) { return c == '\r' || c == '\n'; }
bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The end of the line that starts at pos (the offset of its CR or LF, or len).
ULONG LineEnd(const BYTE* text, ULONG len, ULONG pos) {
  while (pos < len && !IsLineEnd(text[pos])) ++pos;
  return pos;
}
// The start of the line after the one ending at pos.
ULONG NextLine(const BYTE* text, ULONG len, ULONG pos) {
  while (pos < len && text[pos] != '\n') ++pos;
  return pos < len ? pos + 1 : len;
}

const ModuleType* FindType(ULONG type) {
  for (const ModuleType& t : kModuleTypes)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace

namespace kgdi {

LPCSTR KernelRoleKey(ULONG role) {
  for (const RoleKey& r : kRoleKeys)
    if (r.role == role) return r.key;
  return nullptr;
}

BOOL GetModuleName(const BYTE* text, ULONG len, ULONG role, LPSTR value, ULONG cchValue) {
  LPCSTR key = KernelRoleKey(role);
  if (!key || !text || !value || cchValue == 0) return FALSE;
  const ULONG keyLen = static_cast<ULONG>(std::strlen(key));
  const ULONG headerLen = sizeof(kSectionHeader) - 1;

  // The section header: a line holding exactly the header (trailing blanks allowed).
  ULONG pos = 0;
  bool inSection = false;
  for (; pos < len; pos = NextLine(text, len, pos)) {
    ULONG end = LineEnd(text, len, pos);
    if (end - pos < headerLen || std::memcmp(text + pos, kSectionHeader, headerLen) != 0) continue;
    ULONG p = pos + headerLen;
    while (p < end && IsBlank(text[p])) ++p;
    if (p == end) {
      inSection = true;
      pos = NextLine(text, len, pos);
      break;
    }
  }
  if (!inSection) return FALSE;

  // The section's lines up to the next header: the whole key, blanks, '='.
  for (; pos < len; pos = NextLine(text, len, pos)) {
    if (text[pos] == '[') return FALSE;
    ULONG end = LineEnd(text, len, pos);
    if (end - pos <= keyLen || std::memcmp(text + pos, key, keyLen) != 0) continue;
    ULONG p = pos + keyLen;
    while (p < end && IsBlank(text[p])) ++p;
    if (p == end || text[p] != '=') continue;
    ++p;
    while (p < end && IsBlank(text[p])) ++p;
    ULONG valueEnd = end;
    while (valueEnd > p && IsBlank(text[valueEnd - 1])) --valueEnd;
    ULONG n = valueEnd - p;
    // An empty value names nothing; a long one is refused rather than cut, so a cut
    // name can never load some other file.
    if (n == 0 || n >= cchValue) return FALSE;
    for (ULONG i = 0; i < n; ++i)
      if (text[p + i] == 0) return FALSE;
    std::memcpy(value, text + p, n);
    value[n] = 0;
    return TRUE;
  }
  return FALSE;
}

BYTE* GetDataFile(HDEV hdev, ULONG* pcb, LPWSTR dir) {
  if (!pcb || !dir) return nullptr;
  *pcb = 0;
  LPWSTR path = EngGetPrinterDataFileName(hdev);
  if (!path) return nullptr;
  ULONG n = 0, dirLen = 0;
  for (; path[n]; ++n) {
    if (n >= KL_KM_PATH_CCH - 1) return nullptr;
    if (IsSeparator(path[n])) dirLen = n + 1;
  }
  if (dirLen == 0) return nullptr;

  HANDLE file = EngLoadModule(path);
  if (!file) return nullptr;
  ULONG size = 0;
  const BYTE* bytes = static_cast<const BYTE*>(EngMapModule(file, &size));
  BYTE* copy = nullptr;
  // One more zero byte, so that the copy is also a terminated string.
  if (bytes && size < 0xFFFFFFFFu) copy = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, size + 1, KLPDEV_POOL_TAG));
  if (copy) {
    std::memcpy(copy, bytes, size);
    *pcb = size;
    std::memcpy(dir, path, dirLen * sizeof(WCHAR));
    dir[dirLen] = 0;
  }
  EngFreeModule(file);
  return copy;
}

BOOL ComposeModulePath(LPCWSTR dir, LPCSTR value, LPWSTR path) {
  if (!dir || !value || !path || !KLStaysInFolder(value)) return FALSE;
  ULONG dirLen = 0;
  while (dir[dirLen]) {
    if (++dirLen >= KL_KM_PATH_CCH) return FALSE;
  }
  ULONG valueLen = static_cast<ULONG>(std::strlen(value));
  if (dirLen + valueLen >= KL_KM_PATH_CCH) return FALSE;
  WCHAR wide[KL_KM_PATH_CCH];
  ULONG cbWide = 0;
  EngMultiByteToUnicodeN(wide, sizeof(wide), &cbWide, const_cast<PCHAR>(value), valueLen);
  ULONG wideLen = cbWide / sizeof(WCHAR);
  if (wideLen == 0 || dirLen + wideLen >= KL_KM_PATH_CCH) return FALSE;
  std::memcpy(path, dir, dirLen * sizeof(WCHAR));
  std::memcpy(path + dirLen, wide, wideLen * sizeof(WCHAR));
  path[dirLen + wideLen] = 0;
  return TRUE;
}

BOOL KLGetModuleName(HDEV hdev, ULONG role, LPWSTR path) {
  if (!path || !KernelRoleKey(role)) return FALSE;
  WCHAR dir[KL_KM_PATH_CCH];
  ULONG cb = 0;
  BYTE* text = GetDataFile(hdev, &cb, dir);
  if (!text) return FALSE;
  // The value may use whatever the directory leaves of the path buffer.
  ULONG dirLen = 0;
  while (dir[dirLen]) ++dirLen;
  CHAR value[KL_KM_PATH_CCH];
  BOOL ok = GetModuleName(text, cb, role, value, KL_KM_PATH_CCH - dirLen);
  EngFreeMem(text);
  return ok && ComposeModulePath(dir, value, path);
}

}  // namespace kgdi

BOOL InitKernelModule(PDEV* pdev, ULONG type, ULONG* pcbPrivate) {
  const ModuleType* t = FindType(type);
  if (!pdev || !t) return FALSE;
  if (t->privateSize) {
    if (!pcbPrivate) return FALSE;
    *pcbPrivate = 0;
  }
  KernelModuleRecord& rec = pdev->*(t->record);
  auto* path = static_cast<LPWSTR>(EngAllocMem(FL_ZERO_MEMORY, KL_KM_PATH_CCH * sizeof(WCHAR), KLPDEV_POOL_TAG));
  if (!path) return FALSE;
  BOOL found = kgdi::KLGetModuleName(pdev->hdev, t->role, path);
  HANDLE h = nullptr;
  if (found) h = t->binding == Binding::Data ? EngLoadModule(path) : EngLoadImage(path);
  EngFreeMem(path);
  if (!h) return FALSE;

  switch (t->binding) {
    case Binding::Data:
      break;
    case Binding::Names: {
      PVOID fns[2];
      for (int i = 0; i < 2; ++i) {
        fns[i] = EngFindImageProcAddress(h, const_cast<LPSTR>(kCompressEntries[i]));
        if (!fns[i]) {
          EngUnloadImage(h);
          return FALSE;
        }
      }
      rec.slots.fn[0] = fns[0];
      rec.slots.fn[1] = fns[1];
      break;
    }
    case Binding::Slots: {
      auto enable = reinterpret_cast<KlEnableProc>(EngFindImageProcAddress(h, const_cast<LPSTR>("KlEnable")));
      if (!enable) {
        EngUnloadImage(h);
        return FALSE;
      }
      ULONG cb = enable(rec.slots.fn);
      if (pcbPrivate) *pcbPrivate = cb;
      break;
    }
  }
  rec.hModule = h;
  return TRUE;
}

void KLUnloadKernelModules(PDEV* pdev) {
  for (const ModuleType& t : kModuleTypes) {
    KernelModuleRecord& rec = pdev->*(t.record);
    if (rec.hModule) {
      if (t.binding == Binding::Data)
        EngFreeModule(rec.hModule);
      else
        EngUnloadImage(rec.hModule);
    }
    std::memset(&rec, 0, sizeof(rec));
  }
}
