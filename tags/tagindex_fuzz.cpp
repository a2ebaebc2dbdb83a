// Fuzz target of the tag-data store: arbitrary bytes become the manual-setting
// index and its backup (the first byte chooses where the input is split), and
// every operation runs over them, the merge last.
#include <cstdint>

#include "tagfuzz.h"

using tagfuzz::Put;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tagfuzz::Setup("kltagindex"), true);
  (void)ready;
  size_t split = size ? data[0] * size / 256 : 0;
  if (split < 1 && size) split = 1;
  Put("C:\\WINNT\\system32\\FZMS.DAT", data + (size ? 1 : 0), split > 0 ? split - 1 : 0);
  Put("C:\\WINNT\\system32\\FZMS.TOD", data + split, size - split);
  const uint8_t stamp[2] = {0, 1};
  Put("C:\\WINNT\\system32\\FZSM.DAT", stamp, sizeof stamp);
  TagHandle* h = tagfuzz::Handle(size > 1 ? data[1] & 1 : 0);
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
