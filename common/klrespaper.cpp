// Paper look-ups in the model's PaperTable: KLGetPaperInfo, KLGetPaperID.
#include "klres.h"

#include "klstr.h"

namespace {

// The records a look-up searches: all but the closing one.
DWORD SearchedRecords(const PaperTable* table) {
  return table && table->recordCount ? table->recordCount - 1 : 0;
}

}  // namespace

ULONG_PTR KLGetPaperInfo(const PaperTable* table, WORD paperId, WORD kind) {
  if (kind > KLPI_VALUE) return 0;
  DWORD n = SearchedRecords(table);
  for (DWORD i = 0; i < n; ++i) {
    const KLPaperRecord& r = table->records[i];
    if (r.paperId != paperId) continue;
    switch (kind) {
      case KLPI_SIZE: return static_cast<ULONG_PTR>(r.width) << 16 | r.length;
      case KLPI_NAMEID: return r.nameStringId;
      case KLPI_PRINTABLE: return static_cast<ULONG_PTR>(r.printableWidth) << 16 | r.printableLength;
      case KLPI_KJLNAME: return reinterpret_cast<ULONG_PTR>(r.kjlName);
      case KLPI_KPLNAME: return reinterpret_cast<ULONG_PTR>(r.kplName);
      case KLPI_RECORD: return reinterpret_cast<ULONG_PTR>(&r);
      default: return r.paperValue;
    }
  }
  return 0;
}

WORD KLGetPaperID(HMODULE module, const PaperTable* table, LPCWSTR name, BOOL flag) {
  if (!name) return 0;
  DWORD n = SearchedRecords(table);
  for (DWORD i = 0; i < n; ++i) {
    WCHAR text[32];
    // A record whose name cannot be loaded has no name to match.
    if (KLLoadString(module, table->records[i].nameStringId, text, 32, flag) <= 0) continue;
    if (KLWStrcmp(text, name) == 0) return table->records[i].paperId;
  }
  return 0;
}
