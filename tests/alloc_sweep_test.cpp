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
// and the port file, made from other glyph records, is not compared. And an image
// that finds no room to be compressed is sent uncompressed: with the copy equal to
// the clean run's, the port file read as printer items is then the clean run's items
// but for such images, whose header names method 0 where the clean one named a
// method, whose compression table is left out, and whose compressed block is an
// uncompressed one of the image's raw size; nothing else may differ.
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
#include "kplread.h"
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
      kltest::RunProgram(kltest::DriverDir() + "/klprint", {"--spool-copy", copy},
                         {{"KL_TEST_FAIL_ALLOCATION", std::to_string(n)}, {"KL_ROOT", root}});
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
// from the body itself or from the earlier body a reference names. raw, when given,
// gets the bytes of the pass-through records, which reach the port file as they are.
std::vector<std::string> Content(const std::string& hostPath, std::string* why,
                                 std::vector<std::string>* raw = nullptr) {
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
    if (raw && r.kind == KLJR_PASSTHROUGH)
      raw->emplace_back(reinterpret_cast<const char*>(r.bytes) + KLJR_PASSTHROUGH_HEADER_SIZE,
                        r.size - KLJR_PASSTHROUGH_HEADER_SIZE);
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

// The port file as printer items, the pass-through bytes as raw runs; false when it
// does not read to its end.
bool PortItems(const std::string& port, const std::vector<std::string>& raw, std::vector<kplread::Item>* items,
               std::string* why) {
  std::vector<kplread::Span> spans;
  size_t from = 0;
  for (const std::string& r : raw) {
    const size_t at = port.find(r, from);
    if (at == std::string::npos) break;
    spans.emplace_back(at, r.size());
    from = at + r.size();
  }
  kplread::Result r = kplread::Read(port, true, spans);
  if (!r.ok || r.consumed != port.size()) {
    *why = "the port file does not read: " + r.error;
    return false;
  }
  *items = std::move(r.items);
  return true;
}

bool SameItem(const kplread::Item& a, const kplread::Item& b) {
  return a.kind == b.kind && a.text == b.text && a.params == b.params && a.name == b.name && a.group == b.group &&
         a.data == b.data;
}

bool IsCommand(const kplread::Item& it, const char* name, char group) {
  return it.kind == kplread::Kind::Command && it.name == name && it.group == group;
}

// Bytes of an uncompressed image from its header's parameters: grey bytes (10
// parameters, method at 4) or packed pixels of the colour formats (9, method at 3).
bool RawImageBytes(const std::vector<std::string>& scr, size_t* methodAt, unsigned long long* bytes) {
  const bool mono = scr.size() == 10;
  if (!mono && scr.size() != 9) return false;
  *methodAt = mono ? 4 : 3;
  unsigned long long w = 0, h = 0;
  if (std::sscanf(scr[*methodAt + 1].c_str(), "%llu", &w) != 1 || std::sscanf(scr[*methodAt + 2].c_str(), "%llu", &h) != 1)
    return false;
  unsigned long long bpp = 8;
  if (!mono) {
    const std::string& format = scr[1];
    if (format == "101" || format == "102") bpp = 24;
    else if (format == "201") bpp = 1;
    else if (format == "203") bpp = 4;
    else if (format == "204") bpp = 8;
    else return false;
  }
  *bytes = (w * bpp + 7) / 8 * h;
  return true;
}

// The items of a run equal the clean run's but for images sent uncompressed where the
// clean run compressed them (counted in images); false, with why, on any other difference.
bool SameButUncompressed(const std::vector<kplread::Item>& clean, const std::vector<kplread::Item>& run,
                         size_t* images, std::string* why) {
  *images = 0;
  size_t i = 0, j = 0;
  while (i < clean.size() && j < run.size()) {
    if (SameItem(clean[i], run[j])) {
      ++i, ++j;
      continue;
    }
    // The clean image: [table] header, compressed block; the run's: header, raw block.
    size_t c = i;
    if (IsCommand(clean[c], "bct{", 'I')) ++c;
    size_t methodAt = 0;
    unsigned long long bytes = 0;
    if (c + 1 < clean.size() && j + 1 < run.size() && IsCommand(clean[c], "scr", 'I') &&
        IsCommand(run[j], "scr", 'I') && IsCommand(clean[c + 1], "cr{", 'I') && IsCommand(run[j + 1], "cu{", 'I') &&
        RawImageBytes(clean[c].params, &methodAt, &bytes) && clean[c].params[methodAt] != "0") {
      std::vector<std::string> want = clean[c].params;
      want[methodAt] = "0";
      const kplread::Item& cu = run[j + 1];
      if (run[j].params == want && cu.params.size() == 2 && clean[c + 1].params.size() == 2 &&
          cu.params[0] == std::to_string(bytes) && cu.params[1] == clean[c + 1].params[1] && cu.data.size() == bytes) {
        ++*images;
        i = c + 2, j += 2;
        continue;
      }
    }
    *why = "item " + std::to_string(j) + " at " + std::to_string(run[j].offset) + " (" + run[j].name + run[j].group +
           ") differs from the clean run's at " + std::to_string(clean[i].offset) + " (" + clean[i].name +
           clean[i].group + ")";
    return false;
  }
  if (i != clean.size() || j != run.size()) {
    *why = "the port file has " + std::to_string(run.size()) + " items where the clean one has " +
           std::to_string(clean.size());
    return false;
  }
  return true;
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
  std::vector<std::string> raw;
  const std::vector<std::string> cleanContent = Content(root_ + "/clean/out/copy.spl", &why, &raw);
  ASSERT_FALSE(cleanContent.empty()) << why;
  std::vector<kplread::Item> cleanItems;
  ASSERT_TRUE(PortItems(clean.portBytes, raw, &cleanItems, &why)) << why;
  std::set<std::string> allowed;  // what a failed run may leave in its root
  for (const std::string& f : clean.files)
    if (!IsSpoolFile(f)) allowed.insert(f);
  allowed.insert(".klshare/lock");  // the platform's share-mode lock
  allowed.insert("c/kldspmsg.log");  // the message the job controller showed

  std::mutex lock;
  std::vector<std::string> faults;
  size_t failed = 0, same = 0, uncompressed = 0;
  std::atomic<unsigned long> next{1};
  auto worker = [&] {
    for (unsigned long n; (n = next++) <= clean.made;) {
      const std::string dir = root_ + "/n" + std::to_string(n);
      const JobRun r = Klprint(dir, n);
      std::string fault;
      bool uncompressedHere = false;
      if (r.status == 0) {
        std::string why;
        if (r.copy != clean.copy && Content(dir + "/out/copy.spl", &why) != cleanContent)
          fault = "exit 0 with a spool file that differs from the clean run's " + why;
        else if (r.copy == clean.copy && r.portBytes != clean.portBytes) {
          std::vector<kplread::Item> items;
          size_t images = 0;
          if (!PortItems(r.portBytes, raw, &items, &why) || !SameButUncompressed(cleanItems, items, &images, &why))
            fault = "exit 0 with a port file that differs from the clean run's (" +
                    std::to_string(r.portBytes.size()) + " bytes of " + std::to_string(clean.portBytes.size()) +
                    "): " + why;
          else if (images == 0)
            fault = "exit 0 with a port file whose bytes differ but not its items";
          else
            uncompressedHere = true;
        }
        if (fault.empty() && r.files.count("c/kldspmsg.log"))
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
      else if (uncompressedHere) ++uncompressed;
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
  std::printf("%lu allocations: %zu runs failed cleanly, %zu gave the same spool and port files, %zu the same "
              "but for images sent uncompressed\n",
              clean.made, failed, same, uncompressed);
  EXPECT_GT(failed, 0u);
}

}  // namespace
