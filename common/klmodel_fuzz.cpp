// Fuzz target of the model-record readers: the first byte picks the record type
// (LogPrinter, PaperTable, substitution table), the rest is the record. Every table
// a sound record hands out is read whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "klres.h"

template <class T>
static unsigned Touch(const KLSpan<T>& s) {
  unsigned sum = 0;
  for (const T& e : s) sum += reinterpret_cast<const uint8_t*>(&e)[sizeof(T) - 1];
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A private copy of exactly the record's size, as KLGetResource hands out.
  std::vector<uint8_t> rec(data + 1, data + size);
  const DWORD cb = static_cast<DWORD>(rec.size());
  volatile unsigned sink = 0;
  switch (data[0] % 3) {
    case 0: {
      auto* lp = reinterpret_cast<const LogPrinter*>(rec.data());
      if (!KLCheckLogPrinter(rec.data(), cb)) return 0;
      KLSpan<KLShortEntry> r;
      KLSpan<KLWordEntry> w;
      KLSpan<KLFontOption> f;
      KLSpan<KLModelPaper> p;
      KLSpan<KLPaperType> t;
      KLSpan<KLSource> s;
      KLSpan<KLDestination> d;
      KLSpan<KLDwordEntry> m;
      KLSpan<KLPaperKind> k;
      if (KLLpResolutions(lp, cb, &r)) sink = sink + Touch(r);
      for (UINT i = 0; i < r.count; ++i) sink = sink + KLLpResolution(lp, cb, i, lp->baseResX);
      if (KLLpFontLists(lp, cb, &w)) sink = sink + Touch(w);
      if (KLLpFontOptions(lp, cb, &f)) sink = sink + Touch(f);
      if (KLLpOptionRoms(lp, cb, &f)) sink = sink + Touch(f);
      if (KLLpFormOverlays(lp, cb, &w)) sink = sink + Touch(w);
      if (KLLpPapers(lp, cb, &p)) sink = sink + Touch(p);
      if (KLLpPaperTypes(lp, cb, &t)) sink = sink + Touch(t);
      if (KLLpSources(lp, cb, &s)) sink = sink + Touch(s);
      if (KLLpDestinations(lp, cb, &d)) sink = sink + Touch(d);
      if (KLLpMemorySizes(lp, cb, &m)) sink = sink + Touch(m);
      if (KLLpPaperKinds(lp, cb, &k)) sink = sink + Touch(k);
      if (const KLFreeSizeLimits* l = KLLpFreeSize(lp, cb)) sink = sink + l->maxLength;
      if (const KLPanelRanges* pr = KLLpPanelRanges(lp, cb)) sink = sink + pr->step2;
      // Option units: a bounded number of look-ups, each a walk from the first group.
      for (UINT i = 0; i < lp->optionUnitCount && i < 64; ++i) {
        KLOptionUnit u;
        if (KLLpOptionUnit(lp, cb, i, &u)) sink = sink + Touch(u.sources) + Touch(u.sourceIds);
      }
      break;
    }
    case 1: {
      if (!KLCheckPaperTable(rec.data(), cb)) return 0;
      auto* table = reinterpret_cast<const PaperTable*>(rec.data());
      for (DWORD i = 0; i < table->recordCount; ++i)
        for (WORD kind = 0; kind <= 7; ++kind) sink = sink + KLGetPaperInfo(table, table->records[i].paperId, kind);
      break;
    }
    default: {
      KLSubstTableW* t = KLConvertSubstTblRes(rec.data(), cb);
      if (t) {
        for (WORD i = 0; i < t->count; ++i) sink = sink + t->entries[i].ttFace[31] + t->entries[i].printerFont[31];
        KLFreeResource(t);
      }
      break;
    }
  }
  return 0;
}
