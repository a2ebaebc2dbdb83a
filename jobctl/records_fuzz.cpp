// Fuzz target of the record factory over page-file bytes: the decode pass makes and
// decodes every record, then the page plays twice (a band pass and the last band)
// into a page module that only counts, so that bodies, versions and slot caches are
// exercised. Its rule: a page the controller accepts, the journal reader accepts
// too. The one difference allowed is a reference: the controller resolves it in the
// job's tables and plays a missing body as none, where the reader refuses a reference
// it has not seen (or, after a start-document record in the page, no longer knows).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "jcstub.h"
#include "reader.h"
#include "records.h"

namespace {

DWORD Glyph(JobContext*, const void*, const void* g) {
  // The body handed over must be a whole glyph.
  volatile DWORD sink = static_cast<const GlyphObj*>(g)->dwBitmapBytes;
  (void)sink;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<BYTE> view(data, data + size);
  jcstub::Job j([](JobSettings&) {}, jcstub::Blt, Glyph, 10, 2);
  JobPage page{};
  page.pJob = &j.job;
  page.pView = view.data();
  page.dwFileSize = static_cast<DWORD>(size);
  page.rcPage = RECT{0, 0, 4800, 6800};
  page.rcBand = page.rcPage;
  page.ptOffset = POINTL{static_cast<LONG>(data[0] & 3), 0};
  // A decoded page: the records stay until the page is released.
  static int decodedMark;
  page.pRecords = reinterpret_cast<RecordList*>(&decodedMark);
  std::vector<jc::PlayRecord*> records;
  std::set<size_t> unresolved;
  size_t firstStartDoc = SIZE_MAX;
  bool accepted = true;
  for (DWORD off = 0; off < page.dwFileSize;) {
    jc::PlayRecord* rec = jc::MakeRecord(&j.job, &page, off);
    if (!rec || !rec->Decode()) {
      if (rec) jc::DestroyRecord(rec);
      accepted = false;
      break;
    }
    if (rec->HasUnresolved()) unresolved.insert(off);
    if ((rec->kind() == KLJR_STARTDOC || rec->kind() == KLJR_RESETPDEV) && firstStartDoc == SIZE_MAX) firstStartDoc = off;
    records.push_back(rec);
    off += rec->size();
  }
  jc::ResetPathState(&j.job);
  for (int pass = 0; pass < 2 && accepted; ++pass) {
    j.job.dwOptions = (pass == 1 ? KLJO_LAST_BAND : 0) | 1;
    for (jc::PlayRecord* r : records) (void)r->Play();
    jc::ResetPathState(&j.job);
  }
  for (jc::PlayRecord* r : records) jc::DestroyRecord(r);
  if (!accepted) return 0;

  klj::Options options;
  options.checkOrder = false;
  klj::Reader reader(options);
  if (!reader.Walk(data, size, [](const klj::Record&) { return true; })) {
    const klj::Error& e = reader.error();
    const bool reference = e.status == klj::Status::BadReference &&
                           (unresolved.count(e.offset) || (firstStartDoc != SIZE_MAX && firstStartDoc < e.offset));
    if (!reference) {
      fprintf(stderr, "the controller accepted a page the reader refuses: %s\n", e.message.c_str());
      std::abort();
    }
  }
  return 0;
}
