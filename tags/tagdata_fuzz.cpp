// Fuzz target of the tag-data store's data files (FZ050.MNL and the like), which
// anyone with access to the system folder can change: a sound manual index holds a
// built-in entry 1 and user entries 50 and 51 whose data files are the input (the
// first byte chooses where it is split); its backup holds the same and an entry 52
// the merge carries over from its data file, the input's last part. Every call
// that reads or rewrites a data file runs over them. The rules: no fault, and the
// index and backup stay sound.
#include <cstdint>
#include <cstring>
#include <string>

#include "tagfuzz.h"

namespace {

using tagfuzz::Put;

std::string Record(WORD flag, BYTE id, const char* file, const char* name) {
  std::string r(sizeof(TagIndexRecord), '\0');
  r[0] = static_cast<char>(flag);
  r[2] = static_cast<char>(id);
  std::memcpy(&r[4], file, std::strlen(file));
  std::memcpy(&r[18], name, std::strlen(name));
  std::memcpy(&r[278], name, std::strlen(name));
  return r;
}

const std::string& Index() {
  static const std::string index = std::string("\0\1", 2) + Record(1, 1, "FZ001.MNL", "Built-in") +
                                   Record(0, 50, "FZ050.MNL", "Mine") + Record(0, 51, "FZ051.MNL", "Other");
  return index;
}
const std::string& Backup() {
  static const std::string backup = Index() + Record(0, 52, "FZ052.MNL", "Carried");
  return backup;
}

void PutText(LPCSTR path, const std::string& bytes) {
  Put(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tagfuzz::Setup("kltagdata"), true);
  (void)ready;
  if (size < 1 || size > 8192) return 0;
  const size_t rest = size - 1, a = data[0] * rest / 256, b = (rest - a) / 2;
  PutText("C:\\WINNT\\system32\\FZMS.DAT", Index());
  PutText("C:\\WINNT\\system32\\FZMS.TOD", Backup());
  PutText("C:\\WINNT\\system32\\FZSM.DAT", std::string("\0\1", 2));
  Put("C:\\WINNT\\system32\\FZ050.MNL", data + 1, a);
  Put("C:\\WINNT\\system32\\FZ051.MNL", data + 1 + a, b);
  Put("C:\\WINNT\\system32\\FZ052.MNL", data + 1 + a + b, rest - a - b);
  TagHandle* h = tagfuzz::Handle(1);
  for (DWORD id : {50u, 51u}) {
    BYTE rec[74], small[4], v = 0;
    (void)KLTAGGetSubstance(h, id, rec, sizeof rec, KLTAG_KIND_MANUAL);
    (void)KLTAGGetSubstance(h, id, small, sizeof small, KLTAG_KIND_MANUAL);
    (void)KLTAGGetSubstance(h, id, nullptr, 0, KLTAG_KIND_MANUAL);
    (void)KLTAGGetVersion(h, id, KLTAG_KIND_MANUAL, &v);
  }
  (void)KLTAGSetVersion(h, 50, KLTAG_KIND_MANUAL, 1);
  BYTE change[60];
  std::memset(change, 'c', sizeof change);
  (void)KLTAGSubChange(h, 51, change, sizeof change, KLTAG_KIND_MANUAL);
  // The fresh index after a reinstallation: the built-in entry alone.
  PutText("C:\\WINNT\\system32\\FZMS.DAT", Index().substr(0, 2 + sizeof(TagIndexRecord)));
  (void)KLTAGMergeDat(h, KLTAG_KIND_MANUAL);
  kltag::Index idx;
  if (!kltag::LoadIndex("C:\\WINNT\\system32\\FZMS.DAT", false, &idx) || !kltag::IndexIsSound(idx)) std::abort();
  (void)KLTAGCloseTag(h);
  return 0;
}
