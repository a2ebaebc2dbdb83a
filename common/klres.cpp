// Reading the per-model resource module: KLAllocBlock, KLGetResource,
// KLConvertSubstTblRes, KLFreeResource, KLResourceSize, KLGetPrinterID,
// IsMotherLang, KLLoadString, and in kernel builds GETACP.
#include "klres.h"

#include "kl/error.h"
#include "kl/modmem.h"
#include "klstr.h"

namespace {

// Checks a record of one of the structured types before anyone reads it.
bool RecordIsSound(UINT type, const void* data, DWORD cb) {
  switch (type) {
    case KLRT_PAPERTABLE: return KLCheckPaperTable(data, cb);
    case KLRT_LOGPRINTER: return KLCheckLogPrinter(data, cb);
    case KLRT_MODELRANGE: return KLCheckModelRange(data, cb);
    case KLRT_DEFDEVMODE: return cb >= KL_DEFDEVMODE_MIN_SIZE;
    default: return true;
  }
}

// Converts one 32-byte ANSI name (terminated or not) into a 32-WCHAR field.
void ConvertName(const CHAR (&in)[32], WCHAR (&out)[32]) {
  CHAR name[32];
  DWORD n = 0;
  for (; n < 31 && in[n]; ++n) name[n] = in[n];
  name[n] = 0;
  if (n == 0) return;
  LPWSTR w = KLMultiByteToUnicode(name);
  if (!w) return;
  // 31 bytes never give more than 31 WCHARs; keep the bound all the same.
  DWORD i = 0;
  for (; i < 31 && w[i]; ++i) out[i] = w[i];
  out[i] = 0;
  KLFreeResource(w);
}

// A LogPrinter's model name equals name (the field may fill all its 32 bytes).
bool ModelNameIs(const LogPrinter* lp, LPCSTR name) {
  DWORD n = 0;
  while (n < sizeof(lp->modelName) && lp->modelName[n]) ++n;
  if (KLStrlen(name) != n) return false;
  for (DWORD i = 0; i < n; ++i)
    if (lp->modelName[i] != name[i]) return false;
  return true;
}

#if defined(KL_BUILD_KERNEL)
// Kernel blocks keep their size in a header of this many bytes (8, so that the
// bytes handed out keep the allocator's alignment).
constexpr DWORD kBlockHeader = 8;
// The string-table resource type (RT_STRING).
constexpr UINT kRtString = 6;

// The resource's bytes in the engine's mapped module, or NULL; *pcb its size.
const void* FindModelResource(HMODULE module, UINT id, UINT type, DWORD* pcb) {
  ULONG cb = 0;
  const void* data = id <= 0xFFFF && type <= 0xFFFF
                         ? EngFindResource(module, static_cast<int>(id), static_cast<int>(type), &cb)
                         : nullptr;
  *pcb = cb;
  return data;
}
#else
const void* FindModelResource(HMODULE module, UINT id, UINT type, DWORD* pcb) {
  *pcb = 0;
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (!res) return nullptr;
  *pcb = SizeofResource(module, res);
  HGLOBAL h = LoadResource(module, res);
  return h ? LockResource(h) : nullptr;
}
#endif

}  // namespace

void* KLAllocBlock(DWORD cb) {
#if defined(KL_BUILD_KERNEL)
  if (cb > 0xFFFFFFFFu - kBlockHeader) return nullptr;
  BYTE* block = static_cast<BYTE*>(KLModAlloc(cb + kBlockHeader, KLCOMMON_POOL_TAG));
  if (!block) return nullptr;
  KLMemcpy(block, &cb, sizeof cb);
  return block + kBlockHeader;
#else
  return KLModAlloc(cb, KLCOMMON_POOL_TAG);
#endif
}

void* KLGetResource(HMODULE module, UINT id, UINT type) {
  DWORD cb = 0;
  const void* data = FindModelResource(module, id, type, &cb);
  if (!data || cb == 0) return nullptr;
  if (!RecordIsSound(type, data, cb)) {
    KL_FAIL(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The whole resource: a 32-bit length, so records of 64 KiB and more stay whole.
  void* copy = KLAllocBlock(cb);
  if (!copy) return nullptr;
  KLMemcpy(copy, data, cb);
  if (type == KLRT_TTSUBST) {
    KLSubstTableW* table = KLConvertSubstTblRes(copy, cb);
    KLFreeResource(copy);
    return table;
  }
  return copy;
}

KLSubstTableW* KLConvertSubstTblRes(const void* raw, DWORD cbRaw) {
  if (!raw || cbRaw < sizeof(WORD)) return nullptr;
  WORD count;
  KLMemcpy(&count, raw, sizeof(count));
  if (sizeof(WORD) + static_cast<ULONGLONG>(count) * sizeof(KLSubstEntryA) > cbRaw) {
    KL_FAIL(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* out = static_cast<KLSubstTableW*>(KLAllocBlock(sizeof(WORD) + count * sizeof(KLSubstEntryW)));
  if (!out) return nullptr;
  out->count = count;
  const auto* in = reinterpret_cast<const KLSubstEntryA*>(static_cast<const BYTE*>(raw) + sizeof(WORD));
  for (WORD i = 0; i < count; ++i) {
    ConvertName(in[i].ttFace, out->entries[i].ttFace);
    ConvertName(in[i].printerFont, out->entries[i].printerFont);
  }
  return out;
}

BOOL KLFreeResource(void* block) {
#if defined(KL_BUILD_KERNEL)
  if (block) KLModFree(static_cast<BYTE*>(block) - kBlockHeader);
#else
  KLModFree(block);
#endif
  return TRUE;
}

DWORD KLResourceSize(const void* block) {
  if (!block) return 0;
#if defined(KL_BUILD_KERNEL)
  DWORD cb = 0;
  KLMemcpy(&cb, static_cast<const BYTE*>(block) - kBlockHeader, sizeof cb);
  return cb;
#else
  HGLOBAL h = GlobalHandle(block);
  return h ? GlobalSize(h) : 0;
#endif
}

INT KLGetPrinterID(HMODULE module, LPCSTR driverName) {
  auto* range = static_cast<KLModelRange*>(KLGetResource(module, KLRID_MODELRANGE, KLRT_MODELRANGE));
  if (!range) return -1;
  bool missing = false;
  INT found = 0;
  // DWORD counter: a range ending at 0xFFFF must not wrap around.
  for (DWORD id = range->firstModelId; id <= range->lastModelId && !found; ++id) {
    auto* lp = static_cast<LogPrinter*>(KLGetResource(module, id, KLRT_LOGPRINTER));
    if (!lp) {
      missing = true;
      continue;
    }
    if (ModelNameIs(lp, driverName)) found = lp->modelId;
    KLFreeResource(lp);
  }
  KLFreeResource(range);
  if (found) return found;
  return missing ? -1 : 0;
}

#if defined(KL_BUILD_KERNEL)

UINT GETACP() {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  return ansi;
}

BOOL IsMotherLang(LANGID modelLangId) {
  const WORD primary = PRIMARYLANGID(modelLangId), sub = modelLangId & 0xFC00u;
  switch (GETACP()) {
    case 932: return primary == 0x11;
    case 936: return primary == 0x04 && sub == 0x0800;
    case 949: return primary == 0x12;
    case 950: return primary == 0x04 && sub == 0x0400;
    default: return FALSE;
  }
}

INT KLLoadString(HMODULE module, UINT id, LPWSTR buffer, INT cchBuffer, BOOL flag) {
  if (!buffer || cchBuffer <= 0) return 0;
  buffer[0] = 0;
  if (!flag) id += KL_MOTHERLANG_STRING_BASE;
  if (id > 0xFFFF) return 0;
  // A string-table block holds 16 strings, each a u16 length and that many characters.
  DWORD cb = 0;
  const BYTE* block = static_cast<const BYTE*>(FindModelResource(module, id / 16 + 1, kRtString, &cb));
  if (!block) return 0;
  DWORD pos = 0;
  for (UINT i = 0;; i++) {
    WORD len;
    if (cb - pos < sizeof len) return 0;
    KLMemcpy(&len, block + pos, sizeof len);
    pos += sizeof len;
    if ((cb - pos) / sizeof(WCHAR) < len) return 0;  // a length past the block: damaged
    if (i == id % 16) {
      UINT n = len < static_cast<UINT>(cchBuffer) - 1 ? len : static_cast<UINT>(cchBuffer) - 1;
      KLMemcpy(buffer, block + pos, n * sizeof(WCHAR));
      buffer[n] = 0;
      return static_cast<INT>(n);
    }
    pos += len * sizeof(WCHAR);
  }
}

#else

BOOL IsMotherLang(LANGID modelLangId) {
  LANGID user = GetUserDefaultLangID();
  if (PRIMARYLANGID(user) != PRIMARYLANGID(modelLangId)) return FALSE;
  if (modelLangId >= 0x400 && SUBLANGID(user) != SUBLANGID(modelLangId)) return FALSE;
  return TRUE;
}

INT KLLoadString(HMODULE module, UINT id, LPWSTR buffer, INT cchBuffer, BOOL flag) {
  if (!buffer || cchBuffer <= 0) return 0;
  return LoadStringW(module, flag ? id : id + KL_MOTHERLANG_STRING_BASE, buffer, cchBuffer);
}

#endif
