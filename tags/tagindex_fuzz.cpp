// Fuzz target of the tag-data store: arbitrary bytes become the manual-setting
// index and its backup (the first byte chooses where the input is split), and
// every operation runs over them, the merge last.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tagint.h"

namespace {

bool Put(LPCSTR path, const uint8_t* data, size_t size) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = size == 0 || WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr);
  CloseHandle(h);
  return ok;
}

bool Setup() {
  char tmpl[] = "/tmp/kltagfuzz-XXXXXX";
  if (!mkdtemp(tmpl) || !KLPlatformSetRoot(tmpl)) return false;
  const char ini[] =
      "[User Mode Printer Driver Information]\r\nManualSetData=FZMS.DAT\r\nStampMarkData=FZSM.DAT\r\n"
      "MNLFile=FZ%03d.MNL\r\nSTMFile=FS%03d.STM\r\n";
  CreateDirectoryA("C:\\drv", nullptr);
  if (!Put("C:\\drv\\FZ.DAT", reinterpret_cast<const uint8_t*>(ini), sizeof ini - 1)) return false;
  KL_PRINTER_SETUP s{};
  s.pPrinterName = "FUZZ";
  s.pDriverName = "FUZZ";
  s.pDataFile = "C:\\drv\\FZ.DAT";
  s.Flags = KL_SETUP_REPLACE;
  KLTestSetSleepScale(0);  // the merge's wait for a bad index ends at once
  return KLSpoolInstallPrinter(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready) abort();
  size_t split = size ? data[0] * size / 256 : 0;
  if (split < 1 && size) split = 1;
  Put("C:\\WINNT\\system32\\FZMS.DAT", data + (size ? 1 : 0), split > 0 ? split - 1 : 0);
  Put("C:\\WINNT\\system32\\FZMS.TOD", data + split, size - split);
  const uint8_t stamp[2] = {0, 1};
  Put("C:\\WINNT\\system32\\FZSM.DAT", stamp, sizeof stamp);
  TagHandle* h = nullptr;
  if (KLTAGOpenTag(&h, "FUZZ", data && size > 1 ? data[1] & 1 : 0) != 1) abort();
  WORD ids[70000 / 538 * 4 + 16];
  WORD n = KLTAGGetSubID(h, nullptr, KLTAG_KIND_MANUAL);
  if (n <= sizeof ids / sizeof ids[0]) KLTAGGetSubID(h, ids, KLTAG_KIND_MANUAL);
  for (WORD i = 0; i < n && i < 8 && n <= sizeof ids / sizeof ids[0]; ++i) {
    CHAR name[260];
    BYTE rec[74];
    BYTE v;
    if (KLTAGGetSubName(h, ids[i], name, KLTAG_KIND_MANUAL) != KLTAG_NOT_FOUND)
      KLTAGGetIDFromName(h, name, KLTAG_KIND_MANUAL);
    KLTAGGetSubstance(h, ids[i], rec, sizeof rec, KLTAG_KIND_MANUAL);
    KLTAGGetVersion(h, ids[i], KLTAG_KIND_MANUAL, &v);
  }
  BYTE rec[74] = {};
  WORD id = KLTAGSubInsert(h, rec, "fuzz", sizeof rec, KLTAG_KIND_MANUAL);
  if (id) {
    KLTAGSetVersion(h, id, KLTAG_KIND_MANUAL, 1);
    KLTAGSubChange(h, id, rec, sizeof rec, KLTAG_KIND_MANUAL);
    KLTAGSubDelete(h, id, KLTAG_KIND_MANUAL);
  }
  // An index without a valid header makes the merge wait for the extractor: that
  // path reads nothing, so it is left out here to keep the runs fast.
  if (split >= 3 && data[2] != 0) KLTAGMergeDat(h, KLTAG_KIND_MANUAL);
  KLTAGCloseTag(h);
  return 0;
}
