// Opening and painting a dialog: the test module's dialog of every control is made
// from its template (controls created, laid out in dialog units), painted whole onto
// its surface (frame, background, every control's face, text in the dialog font)
// and destroyed. A person notices anything above 50 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "klwin/uidisplay.h"
#include "uitest.h"

namespace {

INT_PTR Proc(HWND h, UINT m, WPARAM, LPARAM) {
  if (m != WM_INITDIALOG) return FALSE;
  for (const char16_t* p : {u"Letter", u"A4", u"Legal"})
    SendDlgItemMessageW(h, IDC_PAPER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p));
  SendDlgItemMessageW(h, IDC_PAPER, CB_SETCURSEL, 1, 0);
  SendDlgItemMessageW(h, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Tray 1\tPlain"));
  return TRUE;
}

void OpenAndPaintDialog(benchmark::State& state) {
  const std::string root = (std::filesystem::temp_directory_path() / ("klpaintbench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(root);
  if (!KLPlatformSetRoot(root.c_str()) || !KLPlatformMapDrive('U', KL_UI_TESTDATA_DIR)) {
    state.SkipWithError("no root");
    return;
  }
  HMODULE module = LoadLibraryA("U:\\uitest.dll");
  if (!module) {
    state.SkipWithError("no test module");
    return;
  }
  std::vector<DWORD> px;
  for (auto _ : state) {
    HWND dlg = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_ALL), nullptr, Proc, 0);
    ShowWindow(dlg, SW_SHOW);
    RECT r;
    GetWindowRect(dlg, &r);
    px.resize(static_cast<size_t>(r.right - r.left) * static_cast<size_t>(r.bottom - r.top));
    if (!KLUiWindowPixels(dlg, px.data(), r.right - r.left, r.bottom - r.top)) state.SkipWithError("not painted");
    DestroyWindow(dlg);
    benchmark::DoNotOptimize(px.data());
  }
  FreeLibrary(module);
  std::filesystem::remove_all(root);
}
BENCHMARK(OpenAndPaintDialog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
