// The sample document's spool file, as the main job prints it, replayed record by
// record into the recording page module: every record the journal reader finds is
// made with the reader's size, decoded and played, and every drawing record reaches
// the module.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "install.h"
#include "jctest.h"
#include "klrun.h"
#include "reader.h"
#include "recinstall.h"
#include "spoolwalk.h"

namespace {

using jctest::SlotLines;

class SampleTest : public jctest::JobTest {};

TEST_F(SampleTest, EveryRecordOfTheSampleSpoolFilePlaysIntoTheModule) {
  const kltest::PrintedJob job = kltest::PrintDocument(root_);
  ASSERT_EQ(job.run.status, 0) << job.run.out << job.run.err;
  const std::string copy = root_ + "/copy.spl";
  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows(copy.c_str(), win, sizeof win));
  klj::SpoolStream spool;
  klj::Error error;
  ASSERT_TRUE(klj::ReadSpoolFile(win, &spool, &error)) << error.message;
  struct Rec {
    size_t offset, size;
    WORD kind;
  };
  std::vector<Rec> recs;
  klj::Reader reader;
  ASSERT_TRUE(klj::WalkSpoolStream(spool, reader, [&](const klj::Record& r) {
    recs.push_back({r.offset, r.size, r.kind});
    return true;
  }, &error)) << error.message;

  SetPage(jctest::Bytes(spool.data.begin(), spool.data.end()));
  std::map<WORD, size_t> made;
  bool started = false;
  for (const Rec& r : recs) {
    if (r.kind == KLJR_STARTDOC || r.kind == KLJR_RESETPDEV) {
      // Each start-document or reset record begins a job of its own.
      if (started) {
        UnloadModule();
        jc::DestroyObjectTables(job_);
        jc::DestroyJobHeaps(job_);
      }
      const BYTE* settings = page_.pView + r.offset + offsetof(StartDocRecord, Settings);
      WORD priv;
      std::memcpy(&priv, settings + KLJS_PRIVATE_OFFSET, 2);
      std::memset(&job_->Settings, 0, sizeof job_->Settings);
      std::memcpy(&job_->Settings, settings, KLJS_PRIVATE_OFFSET + priv);
      StartJob();
      LoadModule(KLJC_ROW_HOST);
      started = true;
    }
    if (r.kind == KLJR_STARTPAGE) jc::ResetPathState(job_);
    jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, static_cast<DWORD>(r.offset));
    ASSERT_NE(rec, nullptr) << klj::KindName(r.kind) << " at " << r.offset;
    EXPECT_EQ(rec->size(), r.size) << klj::KindName(r.kind) << " at " << r.offset;
    EXPECT_FALSE(rec->HasUnresolved()) << klj::KindName(r.kind) << " at " << r.offset;
    EXPECT_EQ(rec->Decode(), 1u);
    EXPECT_EQ(rec->Play(), 1u) << klj::KindName(r.kind) << " at " << r.offset;
    jc::DestroyRecord(rec);
    ++made[r.kind];
  }
  EXPECT_EQ(job_->dwStatus, 0u);
  const std::set<WORD> every = {KLJR_STARTDOC,   KLJR_RESETPDEV,   KLJR_PASSTHROUGH, KLJR_STARTPAGE, KLJR_ENDPAGE,
                                KLJR_BEGINNEWPATH, KLJR_NEWPATHDATA, KLJR_ENDNEWPATH, KLJR_TEXTOUT,   KLJR_DRAWGLYPHBMP,
                                KLJR_SHAPE,       KLJR_BITBLT,      KLJR_CLIP};
  for (WORD k : every) EXPECT_GT(made[k], 0u) << klj::KindName(k);
  // The log of the last job: one call for each of its drawing records.
  size_t blts = 0, glyphs = 0, texts = 0;
  size_t lastStart = 0;
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].kind == KLJR_RESETPDEV) lastStart = i;
  for (size_t i = lastStart; i < recs.size(); ++i) {
    blts += recs[i].kind == KLJR_BITBLT;
    glyphs += recs[i].kind == KLJR_DRAWGLYPHBMP;
    texts += recs[i].kind == KLJR_TEXTOUT;
  }
  EXPECT_EQ(SlotLines(log_, "BitBlt").size(), blts);
  EXPECT_EQ(SlotLines(log_, "DrawBitImage").size(), glyphs);
  EXPECT_EQ(SlotLines(log_, "TextOut").size(), texts);
}

}  // namespace

namespace {

// The sample printer installed from the recording modules' driver folder: its
// page-module files are the recording modules, everything else the real driver's.
TEST_F(SampleTest, ThePrinterInstalledForTheRecordingModulesLoadsThemUnderTheRolesNames) {
  ASSERT_TRUE(KLRecPageInstallPrinter(root_ + "/driver")) << GetLastError();
  const char* const names[KLJC_ROWS] = {"klcveccolor.so", "klchostpage.so", "klcvecmono.so"};
  for (int row = 0; row < KLJC_ROWS; ++row) {
    HMODULE m = LoadLibraryA((std::string(KL_SAMPLE_DRIVER_DIR "\\") + names[row]).c_str());
    ASSERT_NE(m, nullptr) << names[row];
    auto start = reinterpret_cast<DsplStartDocProc>(GetProcAddress(m, MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
    ASSERT_NE(start, nullptr);
    log_.clear();
    ASSERT_EQ(start(job_), 1u);
    EXPECT_EQ(log_.rfind("rec" + std::to_string(row) + " StartDoc", 0), 0u) << log_;
    job_->apRow[row]->EndDoc(job_);
    EXPECT_EQ(job_->apRow[row], nullptr);
    FreeLibrary(m);
  }
  EXPECT_FALSE(ReadFile(HostPath(KL_SAMPLE_DRIVER_DIR "\\KLC560.DAT")).empty());
}

}  // namespace
