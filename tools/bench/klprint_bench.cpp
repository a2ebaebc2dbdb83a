// Peak memory of the main job against the page count: klprint prints documents of 50
// and 2000 pages (the sample's vector and text-and-image pages in turn) in a child
// process, and the child's peak resident set is reported. It stays flat in the page
// count: the document is checked and then played a line at a time, and the spool
// file is summed up and despooled a spooler page at a time. The roads: 40 pages on
// the host-rendered road beside the colour vector road, time and peak memory (the
// host road sends about 43 MB of raw pixels a page at 600 dpi: 50 pages would pass
// the platform's 2 GB file size in the port file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The sample's pages 1 and 2 (everything from the first "page" up to the reset), with
// image names made absolute so that the document may live anywhere.
std::vector<std::string> SamplePages() {
  std::ifstream in(KL_BENCH_SAMPLE_DOC);
  std::vector<std::string> pages;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("reset", 0) == 0) break;
    if (line == "page") pages.emplace_back();
    if (pages.empty()) continue;
    const std::string absolute = std::string(KL_BENCH_SAMPLE_DIR) + "/images/";
    for (size_t at = 0; (at = line.find("images/", at)) != std::string::npos; at += absolute.size())
      line.replace(at, 7, absolute);
    pages.back() += line + "\n";
  }
  return pages;
}

// Runs klprint on the document in a fresh root; its peak resident set in KiB, or -1.
long PrintAndMeasure(const std::string& doc, const std::string& root, const char* mode = nullptr) {
  const std::string program = std::string(KL_BENCH_DRIVER_DIR) + "/klprint";
  const std::string rootVar = "KL_ROOT=" + root;
  std::vector<std::string> env = {rootVar};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KL_ROOT=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp, argv = {const_cast<char*>(program.c_str()), const_cast<char*>(doc.c_str())};
  if (mode) argv.insert(argv.end(), {const_cast<char*>("--print-mode"), const_cast<char*>(mode)});
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void Measure(benchmark::State& state, int pages, const char* mode) {
  const std::vector<std::string> sample = SamplePages();
  if (sample.size() != 2) {
    state.SkipWithError("the sample document has no two pages before its reset");
    return;
  }
  char tmpl[] = "/tmp/klprint_bench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const fs::path dir = tmpl;
  const std::string doc = (dir / "pages.kld").string();
  {
    std::ofstream out(doc);
    out << "document \"klprint bench\"\n";
    for (int i = 0; i < pages; ++i) out << sample[i % 2];
  }
  long rss = -1;
  for (auto _ : state) {
    rss = PrintAndMeasure(doc, (dir / "root").string(), mode);
    if (rss < 0) break;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (rss < 0) {
    state.SkipWithError("klprint failed");
    return;
  }
  state.counters["pages"] = pages;
  state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
}

void BM_KlprintPeakMemory(benchmark::State& state) { Measure(state, static_cast<int>(state.range(0)), nullptr); }

// 40 pages on a road: 0 the colour vector road, 1 the host-rendered road.
void BM_KlprintRoad(benchmark::State& state) { Measure(state, 40, state.range(0) ? "host" : "vector"); }

BENCHMARK(BM_KlprintPeakMemory)->Arg(50)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KlprintRoad)->ArgName("host")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
