// klmonhost: runs the status plug-in as the status monitor does for one printer and
// prints each poll. KBAPI.DLL must be in the system folder of the root (KL_ROOT)
// and the printer's port in its registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monhost.h"

namespace {

const char kUsage[] =
    "usage: klmonhost --printer NAME [--polls N] [--interval SECONDS] [--plugin PATH]\n"
    "Loads the status plug-in (default k_monplug.so beside this program), chooses and opens\n"
    "the printer's channel through KBAPI and polls its status N times (default 3),\n"
    "SECONDS apart on the platform clock (default 10; 1 while the printer prints).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string printer, plugin = "k_monplug.so";
  int polls = 3, interval = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "klmonhost: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--printer") printer = v;
    else if (a == "--plugin") plugin = v;
    else if (a == "--polls") polls = std::atoi(v.c_str());
    else if (a == "--interval") interval = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "klmonhost: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (printer.empty() || polls < 1 || polls > 1000 || interval < 1 || interval > 3600) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  monhost::MonitorHost host;
  if (!host.Load(plugin) || !host.Attach(printer)) {
    std::fprintf(stderr, "klmonhost: %s\n", host.Error().c_str());
    return 1;
  }
  std::printf("channel type=0x%08lX handle=%d\n", static_cast<unsigned long>(host.ChannelType()), host.Channel());
  int n = 0;
  for (const monhost::Poll& p : host.Run(polls, interval))
    std::printf("poll %d: result=%d StNum=%d RealStatusNo=%d sound=%d popup=%d printing=%d\n", ++n, p.result,
                p.stNum, p.realStatusNo, p.sound, p.popup, p.printing);
  return 0;
}
