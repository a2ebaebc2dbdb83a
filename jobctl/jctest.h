// Test fixture of the replay core: a JobContext made as the job start makes it (heaps,
// object tables, glyph limits), a channel that collects what the page module writes,
// the recording page module of one row started with its slot caches, a JobPage over
// page bytes, and the streamed replay of a page record by record.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "jobcore.h"
#include "kl/klout.h"
#include "klroot.h"
#include "records.h"

namespace jctest {

using Bytes = std::vector<uint8_t>;

// The lines the recording module wrote, one string each.
inline std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    out.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The lines of one slot ("DrawBitImage").
inline std::vector<std::string> SlotLines(const std::string& log, const std::string& slot) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(log)) {
    size_t sp = l.find(' ');
    if (sp != std::string::npos && l.compare(sp + 1, slot.size() + 1, slot + " ") == 0) out.push_back(l);
  }
  return out;
}

// The value of "name=" in a line, up to the next blank (a body's bracket whole).
inline std::string Field(const std::string& line, const std::string& name) {
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  size_t end = line[at] == '[' ? line.find(']', at) + 1 : line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class JobTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    job_ = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    ASSERT_NE(job_, nullptr);
    job_->Settings.dwPrintableWidth = 4800;
    job_->Settings.dwPrintableLength = 6800;
    job_->Settings.dwGlyphCacheSize = 2000;
    job_->Settings.Private.wXResolution = 600;
    job_->Settings.Private.wYResolution = 600;
    channel_.handle = reinterpret_cast<HANDLE>(this);
    channel_.flags = KLOUT_FLAG_GOOD;
    channel_.WriteBYTE = &Collect;
    channel_.FlushPrinter = &Flush;
    job_->pChannel = &channel_;
    job_->lRowInUse = KLJC_ROW_NONE;
    job_->dwOptions = KLJO_LAST_BAND | 1;
    page_.pJob = job_;
    page_.rcPage = RECT{0, 0, 4800, 6800};
    page_.rcBand = RECT{0, 0, 4800, 6800};
  }
  void TearDown() override {
    UnloadModule();
    if (job_) {
      jc::ResetPathState(job_);
      jc::DestroyObjectTables(job_);
      jc::DestroyJobHeaps(job_);
      GlobalFree(job_);
    }
    unsetenv("KL_RECPAGE");
    RootTest::TearDown();
  }

  // Heaps and tables as the job start makes them (after the settings are final).
  void StartJob() {
    ASSERT_TRUE(jc::CreateJobHeaps(job_));
    ASSERT_TRUE(jc::CreateObjectTables(job_));
    jc::SetGlyphLimits(job_);
  }

  // Loads and starts the recording module of `row` with its slot caches.
  void LoadModule(int row, const char* switches = nullptr) {
    static const char* const kNames[] = {"klcveccolor.so", "klchostpage.so", "klcvecmono.so"};
    if (switches) setenv("KL_RECPAGE", switches, 1);
    else unsetenv("KL_RECPAGE");
    char win[MAX_PATH];
    const std::string host = std::string(KL_RECPAGE_DIR) + "/" + kNames[row];
    ASSERT_TRUE(KLMapPathToWindows(host.c_str(), win, sizeof win));
    module_ = LoadLibraryA(win);
    ASSERT_NE(module_, nullptr) << host;
    auto start = reinterpret_cast<DsplStartDocProc>(GetProcAddress(module_, MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(start(job_), 0u);
    ops_ = job_->apRow[row];
    ASSERT_NE(ops_, nullptr);
    ASSERT_TRUE(jc::MakeSlotCaches(ops_));
    row_ = row;
    job_->lRowInUse = row;
    job_->ahPageModule[row] = module_;
    log_.clear();
  }
  // Ends the module as a module switch does: caches freed, slot marks cleared.
  void UnloadModule() {
    if (!module_) return;
    jc::FreeSlotCaches(ops_);
    ops_->EndDoc(job_);
    FreeLibrary(module_);
    module_ = nullptr;
    ops_ = nullptr;
    job_->ahPageModule[row_] = nullptr;
    job_->lRowInUse = KLJC_ROW_NONE;
    jc::ClearSlotMarks(job_);
  }

  // Points the page at bytes (kept in the fixture; records write into them).
  void SetPage(const Bytes& bytes) {
    bytes_.push_back(bytes);
    page_.pView = bytes_.back().data();
    page_.dwFileSize = static_cast<DWORD>(bytes_.back().size());
  }

  // Streamed replay of the page: every record made, decoded, played and destroyed in
  // turn. False at the first record that cannot be made (status 0x8) or whose Play
  // fails (status 0x4); `records` counts the records played.
  bool PlayPage(const Bytes& bytes, size_t* records = nullptr) {
    SetPage(bytes);
    jc::ResetPathState(job_);
    size_t n = 0;
    for (DWORD off = 0; off < page_.dwFileSize;) {
      jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, off);
      if (!rec) {
        job_->dwStatus |= KLJST_PAGE;
        return false;
      }
      const bool ok = rec->Decode() && rec->Play();
      off += rec->size();
      jc::DestroyRecord(rec);
      if (!ok) {
        job_->dwStatus |= KLJST_PLAY;
        return false;
      }
      ++n;
    }
    if (records) *records = n;
    return true;
  }

  static DWORD Collect(OutputChannel* ch, const BYTE* bytes, DWORD count) {
    reinterpret_cast<JobTest*>(ch->handle)->log_.append(reinterpret_cast<const char*>(bytes), count);
    return 1;
  }
  static DWORD Flush(OutputChannel*) { return 1; }

  JobContext* job_ = nullptr;
  OutputChannel channel_{};
  JobPage page_{};
  HMODULE module_ = nullptr;
  PageModuleOps* ops_ = nullptr;
  int row_ = 0;
  std::string log_;
  std::vector<Bytes> bytes_;
};

}  // namespace jctest
