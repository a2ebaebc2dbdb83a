// Building the band lists of a dense 600-dpi A4 page (spans on every row, a
// rectangle per band and state changes between them) and sending them through the
// output stream.
#include <benchmark/benchmark.h>

#include "immdapi.h"
#include "rasterint.h"

namespace {

using namespace immd;

DWORD Sink(DWORD, DWORD, const BYTE*, DWORD length, void* user, void*) {
  *static_cast<uint64_t*>(user) += length;
  return 0;
}

// Every row gets `spansPerRow` spans; the foreground changes every 32 rows.
void Draw(IMMDHandle h, int spansPerRow) {
  Page* page = OpenPage(h);
  const LONG width = h->keptWidth - 1, height = h->keptHeight - 1;
  const LONG step = width / spansPerRow;
  for (LONG y = 0; y < height; ++y) {
    if (y % 32 == 0) page->setup.foreground = static_cast<DWORD>(y * 2654435761u) & 0xFFFFFF;
    for (LONG x = 0; x + 2 < width; x += step) (void)SpanOut(x, x + step / 2, y, page);
    if (y % 8 == 7) (void)FlushSpans(page);
  }
  (void)FlushSpans(page);
}

void BM_BuildLists(benchmark::State& st) {
  IMMDHandle h = IMMDInit(4961, 7016, 64, 600, 0);
  for (auto _ : st) {
    (void)IMMDNewPage(0, h);
    Draw(h, static_cast<int>(st.range(0)));
    (void)IMMDDisposePage(h);
  }
  st.SetItemsProcessed(st.iterations() * 7016 * st.range(0));
  IMMDEnd(h);
}
BENCHMARK(BM_BuildLists)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_BuildAndSend(benchmark::State& st) {
  IMMDHandle h = IMMDInit(4961, 7016, 64, 600, 0);
  uint64_t bytes = 0;
  for (auto _ : st) {
    (void)IMMDNewPage(0, h);
    Draw(h, static_cast<int>(st.range(0)));
    (void)IMMDClosePage(&Sink, &bytes, h);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
  IMMDEnd(h);
}
BENCHMARK(BM_BuildAndSend)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
