// klmonhost: runs the status plug-in as the status monitor does for one printer and
// prints each poll. KBAPI.DLL must be in the system folder of the root (KL_ROOT)
// and the printer's port in its registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monhost.h"

namespace {

// Turns the command line into one run of the monitor host: either a series of polls or one watched
// status window. The arguments are collected first and checked together afterwards, so nothing is
// loaded for a bad command line. The host then loads the plug-in and attaches to the printer, in
// that order, because attaching already calls the plug-in to choose the channel. The exit status
// is 1 when loading, attaching or opening the window fails and 2 for bad arguments.
const char kUsage[] =
    "usage: klmonhost --printer NAME [--polls N] [--interval SECONDS] [--plugin PATH]\n"
    "       klmonhost --printer NAME --window full|compact --profile INI [--section MODEL]\n"
    "                 [--language DLL] [--watch SECONDS] [--plugin PATH]\n"
    "Loads the status plug-in (default k_monplug.so beside this program), chooses and opens\n"
    "the printer's channel through KBAPI and polls its status N times (default 3),\n"
    "SECONDS apart on the platform clock (default 10; 1 while the printer prints).\n"
    "With --window it opens the plug-in's status window for the printer instead, with the\n"
    "model profile INI (a Windows path), its section MODEL (default KL-C560) and the language\n"
    "library DLL (default KMONLANG.DLL), watches it for SECONDS (default 30) on the virtual\n"
    "clock, printing each new status message, and closes it.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string printer, plugin = "k_monplug.so", window, profile, section = "KL-C560", language = "KMONLANG.DLL";
  int polls = 3, interval = 10, watch = 30;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Apart from help, an option needs a value, and this is tested before the name is looked up:
    // an unknown word in last place is reported as lacking a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "klmonhost: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    std::string v = argv[++i];
    // A repeated option replaces the earlier value. atoi gives 0 for text that is not a number,
    // and the range checks below then refuse it for --polls and --interval.
    if (a == "--printer") printer = v;
    else if (a == "--plugin") plugin = v;
    else if (a == "--polls") polls = std::atoi(v.c_str());
    else if (a == "--interval") interval = std::atoi(v.c_str());
    else if (a == "--window") window = v;
    else if (a == "--profile") profile = v;
    else if (a == "--section") section = v;
    else if (a == "--language") language = v;
    else if (a == "--watch") watch = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "klmonhost: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // The watch time is checked only with --window, but the ranges of --polls and --interval apply
  // in both modes.
  const bool badWindow = !window.empty() && ((window != "full" && window != "compact") || profile.empty() ||
                                             watch < 1 || watch > 3600);
  if (printer.empty() || polls < 1 || polls > 1000 || interval < 1 || interval > 3600 || badWindow) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  monhost::MonitorHost host;
  if (!host.Load(plugin) || !host.Attach(printer)) {
    std::fprintf(stderr, "klmonhost: %s\n", host.Error().c_str());
    return 1;
  }
  std::printf("channel type=0x%08lX handle=%d\n", static_cast<unsigned long>(host.ChannelType()), host.Channel());
  if (!window.empty()) {
    // Having no captures, the lambda converts to the plain function pointer that WatchWindow
    // takes.
    auto show = [](const std::string& text, int second, void*) { std::printf("%4d s: %s\n", second, text.c_str()); };
    int r = host.WatchWindow(window == "compact", section, profile, language, watch, show, nullptr);
    std::printf("window closed: %d\n", r);
    if (r != 0) {
      std::fprintf(stderr, "klmonhost: the status window could not be opened\n");
      return 1;
    }
    return 0;
  }
  int n = 0;
  // Run returns after its last poll, so these lines appear together at the end, not one per
  // interval.
  for (const monhost::Poll& p : host.Run(polls, interval))
    std::printf("poll %d: result=%d StNum=%d RealStatusNo=%d sound=%d popup=%d printing=%d\n", ++n, p.result,
                p.stNum, p.realStatusNo, p.sound, p.popup, p.printing);
  return 0;
}
