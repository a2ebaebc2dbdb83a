// Reading the per-model resource module: KLGetResource, KLConvertSubstTblRes,
// KLFreeResource, KLResourceSize, KLGetPrinterID, IsMotherLang, KLLoadString.
#include "klres.h"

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
  GlobalFree(w);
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

}  // namespace

void* KLGetResource(HMODULE module, UINT id, UINT type) {
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (!res) return nullptr;
  DWORD cb = SizeofResource(module, res);
  if (cb == 0) return nullptr;
  HGLOBAL h = LoadResource(module, res);
  const void* data = h ? LockResource(h) : nullptr;
  if (!data) return nullptr;
  if (!RecordIsSound(type, data, cb)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The whole resource: a 32-bit length, so records of 64 KiB and more stay whole.
  void* copy = GlobalAlloc(GPTR, cb);
  if (!copy) return nullptr;
  KLMemcpy(copy, data, cb);
  if (type == KLRT_TTSUBST) {
    KLSubstTableW* table = KLConvertSubstTblRes(copy, cb);
    GlobalFree(copy);
    return table;
  }
  return copy;
}

KLSubstTableW* KLConvertSubstTblRes(const void* raw, DWORD cbRaw) {
  if (!raw || cbRaw < sizeof(WORD)) return nullptr;
  WORD count;
  KLMemcpy(&count, raw, sizeof(count));
  if (sizeof(WORD) + static_cast<ULONGLONG>(count) * sizeof(KLSubstEntryA) > cbRaw) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* out = static_cast<KLSubstTableW*>(GlobalAlloc(GPTR, sizeof(WORD) + count * sizeof(KLSubstEntryW)));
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
  if (block) GlobalFree(block);
  return TRUE;
}

DWORD KLResourceSize(const void* block) {
  if (!block) return 0;
  HGLOBAL h = GlobalHandle(block);
  return h ? GlobalSize(h) : 0;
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
