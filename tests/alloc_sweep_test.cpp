// The whole job under memory exhaustion: klprint prints the sample document once
// cleanly, through the graphics driver into the spool file and on through the
// spooler-side hooks, the job controller and the page modules into the port file,
// then once for every allocation N of that run with the Nth failing. Each run either
// fails cleanly (status 1, a message, no spool file, nothing in the port file, no
// copy and no temporary left, nothing but what a clean run leaves in the root and the
// message program's log, no live block at exit) or gives a copy and a port file
// byte-identical to the clean run's. One change is allowed: a glyph bank that cannot
// be had turns the glyph cache off for the document, so glyphs are sent whole where
// the clean run referenced them; the copy then holds the same records and glyphs,
// and the port file, made from other glyph records, is not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klrun.h"
#include "reader.h"
#include "spoolwalk.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port file, relative to the root.
constexpr const char* kPortFile = "c/ports/FILE.out";

struct JobRun {
  int status = -1;
  std::string err;                // stderr without the allocation report
  unsigned long made = 0;         // allocations the run made
  long live = -1;                 // blocks live at its exit
  std::string copy;               // the copy's bytes ("" when there is none)
  std::string portBytes;          // the port file's bytes (the printer's install makes it empty)
  std::set<std::string> files;    // files under its root, as relative paths
  std::set<std::string> beside;   // files beside the copy (its folder)
};

// Runs klprint in dir with allocation n failing (0: none). RunProgram returns when
// the message program the job controller may have started has ended too, so that
// the root is looked at when nothing writes in it any more.
JobRun Klprint(const std::string& dir, unsigned long n) {
  fs::create_directories(dir + "/out");
  const std::string root = dir + "/root", copy = dir + "/out/copy.spl";
  const kltest::ProgramRun run =
      kltest::RunProgram(kltest::DriverDir() + "/klprint", {"-o", copy},
                         {{"KL_TEST_FAIL_ALLOCATION", std::to_string(n)}, {"KL_ROOT", root}}, dir);
  JobRun r;
  r.status = run.status;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    if (std::sscanf(line.c_str(), "kl-allocations: made %lu, live %ld", &r.made, &r.live) == 2) continue;
    r.err += line + "\n";
  }
  std::error_code ec;
  if (fs::exists(copy, ec)) r.copy = Slurp(copy);
  if (fs::exists(root + "/" + kPortFile, ec)) r.portBytes = Slurp(root + "/" + kPortFile);
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) r.files.insert(fs::relative(e.path(), root).string());
  for (const auto& e : fs::directory_iterator(dir + "/out", ec)) r.beside.insert(e.path().filename().string());
  return r;
}

// The journal of a spool file as a list of records: each record's bytes, except that
// a record with glyphs is its kind and its glyphs' bytes (behind their ids), taken
// from the body itself or from the earlier body a reference names.
std::vector<std::string> Content(const std::string& hostPath, std::string* why) {
  std::vector<std::string> out;
  char win[MAX_PATH];
  klj::SpoolStream s;
  klj::Error e;
  if (!KLMapPathToWindows(hostPath.c_str(), win, sizeof win) || !klj::ReadSpoolFile(win, &s, &e)) {
    *why = "cannot read " + hostPath + ": " + e.message;
    return out;
  }
  std::map<size_t, std::string> glyphAt;  // offset of a glyph body -> its bytes behind the id
  klj::Reader reader;
  bool ok = klj::WalkSpoolStream(s, reader, [&](const klj::Record& r) {
    std::string item;
    for (const klj::Body& b : r.bodies) {
      if (b.kind != klj::BodyKind::Glyph) continue;
      if (b.data && b.bytes >= 4) glyphAt[b.offset] = std::string(reinterpret_cast<const char*>(b.data) + 4, b.bytes - 4);
      item += "|" + (b.data ? glyphAt[b.offset] : glyphAt[b.definedAt]);
    }
    if (item.empty()) item = std::string(reinterpret_cast<const char*>(r.bytes), r.size);
    out.push_back(std::to_string(r.kind) + ":" + item);
    return true;
  }, &e);
  if (!ok) *why = e.message;
  return out;
}

bool IsSpoolFile(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return ext == ".SPL";
}

class AllocationSweep : public kltest::RootTest {};

TEST_F(AllocationSweep, EveryFailedAllocationOfTheSampleJobFailsCleanlyOrChangesNothing) {
  const JobRun clean = Klprint(root_ + "/clean", 0);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_GT(clean.made, 0u) << "the platform reports no allocations";
  ASSERT_EQ(clean.live, 0);
  ASSERT_FALSE(clean.copy.empty());
  ASSERT_FALSE(clean.portBytes.empty()) << "the clean run was not despooled";
  std::string why;
  const std::vector<std::string> cleanContent = Content(root_ + "/clean/out/copy.spl", &why);
  ASSERT_FALSE(cleanContent.empty()) << why;
  std::set<std::string> allowed;  // what a failed run may leave in its root
  for (const std::string& f : clean.files)
    if (!IsSpoolFile(f)) allowed.insert(f);
  allowed.insert(".klshare/lock");  // the platform's share-mode lock
  allowed.insert("c/kldspmsg.log");  // the message the job controller showed

  std::mutex lock;
  std::vector<std::string> faults;
  size_t failed = 0, same = 0;
  std::atomic<unsigned long> next{1};
  auto worker = [&] {
    for (unsigned long n; (n = next++) <= clean.made;) {
      const std::string dir = root_ + "/n" + std::to_string(n);
      const JobRun r = Klprint(dir, n);
      std::string fault;
      if (r.status == 0) {
        std::string why;
        if (r.copy != clean.copy && Content(dir + "/out/copy.spl", &why) != cleanContent)
          fault = "exit 0 with a spool file that differs from the clean run's " + why;
        else if (r.copy == clean.copy && r.portBytes != clean.portBytes)
          fault = "exit 0 with a port file that differs from the clean run's (" + std::to_string(r.portBytes.size()) +
                  " bytes of " + std::to_string(clean.portBytes.size()) + ")";
        else if (r.files.count("c/kldspmsg.log"))
          fault = "exit 0 after the job controller showed a message";
      } else if (r.status != 1) {
        fault = "status " + std::to_string(r.status);
      } else if (r.err.rfind("klprint: ", 0) != 0) {
        fault = "no message";
      } else if (!r.copy.empty() || !r.beside.empty()) {
        fault = "a copy or its temporary is left";
      } else if (!r.portBytes.empty()) {
        fault = "the port file holds " + std::to_string(r.portBytes.size()) + " bytes";
      } else if (r.live != 0) {
        fault = std::to_string(r.live) + " blocks live at exit";
      } else {
        for (const std::string& f : r.files)
          if (!allowed.count(f)) fault = "left " + f;
      }
      std::error_code ec;
      if (fault.empty()) fs::remove_all(dir, ec);
      std::lock_guard<std::mutex> g(lock);
      if (!fault.empty()) faults.push_back("allocation " + std::to_string(n) + ": " + fault + "; stderr: " + r.err);
      else if (r.status == 0) ++same;
      else ++failed;
    }
  };
  // Runs in parallel: a sweep of the whole job stays short enough for every build.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  for (const std::string& f : faults) ADD_FAILURE() << f;
  std::printf("%lu allocations: %zu runs failed cleanly, %zu gave the same spool and port files\n", clean.made, failed,
              same);
  EXPECT_GT(failed, 0u);
}

}  // namespace
