// Opening the two-page test sheet and painting it: the sheet made from its pages'
// templates, laid out, its first page made, every window painted onto its
// surface, then closed. A person notices a sheet that takes more than 50 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <windows.h>

#include "klwin/wingdi.h"
#include "uitest.h"

namespace {

INT_PTR CALLBACK QuietPage(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

void OpenAndPaint(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "klbench-XXXXXX").string();
  if (!mkdtemp(root.data()) || !KLPlatformSetRoot(root.c_str()) || !KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR)) {
    state.SkipWithError("no root");
    return;
  }
  HMODULE module = LoadLibraryA("U:\\uitest.dll");
  if (!module) {
    state.SkipWithError("no test resource module");
    return;
  }
  PROPSHEETPAGEW pages[2] = {};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].hInstance = module;
    pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_GENERAL : IDD_PAGE_QUALITY);
    pages[i].pfnDlgProc = QuietPage;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
  h.pszCaption = u"Test printer";
  h.nPages = 2;
  h.ppsp = pages;
  for (auto _ : state) {
    HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
    if (!sheet) {
      state.SkipWithError("the sheet did not open");
      break;
    }
    UpdateWindow(sheet);
    DestroyWindow(sheet);
  }
  FreeLibrary(module);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(OpenAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
