// Stand-in for the outside message program (role DispMsgModule): it records its
// argument vector as the other stand-ins do (C:\kldspmsg.log); for the printer
// interface's title (the one caller that waits for the window) it then shows the
// message in a top-level window of its own class with that title. The print road
// gives other titles and waits for nothing: its messages are only recorded, so that
// the program has ended when the job has.
// The window closes on the close request (message 0x401), on WM_CLOSE (the user)
// or by itself after a while, since nobody may be there to close it; what the
// window saw goes to C:\kldspmsg.window.log: "shown <number> <flag>", then "close
// request" or "closed by the user" or "timed out".
//
// Command line: MARKER TITLE NUMBER FLAG DATAFILE (as the printer interface and the
// print road give it).
#include <fcntl.h>
#include <unistd.h>

#include <windows.h>

#include "klwin/wingdi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arglog.h"
#include "kl/dspmsg.h"

namespace {

constexpr char kName[] = "kldspmsg";
constexpr char kWindowLog[] = "kldspmsg.window";
constexpr UINT_PTR kLifetimeTimer = 1;
// How long a message stays when nobody closes it.
constexpr UINT kLifetimeMs = 10000;

const char* TextOf(int number) {
  switch (number) {
    case 501: return "Reading the printer's equipment. Please wait.";
    case 502: return "The printer did not answer. Its equipment is left as it was set.";
    default: return nullptr;
  }
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case KL_DSPMSG_CLOSE:
      (void)KLAppendLog(kWindowLog, "close request");
      DestroyWindow(h);
      return 0;
    case WM_CLOSE:
      (void)KLAppendLog(kWindowLog, "closed by the user");
      DestroyWindow(h);
      return 0;
    case WM_TIMER:
      if (wp != kLifetimeTimer) break;
      (void)KLAppendLog(kWindowLog, "timed out");
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, m, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf("usage: kldspmsg MARKER TITLE NUMBER FLAG DATAFILE\n"
                "A stand-in of the message program: records its arguments in C:\\kldspmsg.log under the\n"
                "root KL_ROOT; for the title " KL_DSPMSG_TITLE ", shows the message in a window so titled until\n"
                "it is asked to close (message 0x401), closed, or %u seconds have passed.\n",
                kLifetimeMs / 1000);
    return 0;
  }
  if (!KLRecordArguments(kName, argc, argv)) return 1;
  if (argc < 3 || std::strcmp(argv[2], KL_DSPMSG_TITLE) != 0) return 0;
  // Whoever started it does not wait for it: it keeps none of their streams open.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  const char* title = argv[2];
  const int number = argc > 3 ? std::atoi(argv[3]) : 0;
  const int flag = argc > 4 ? std::atoi(argv[4]) : 0;
  std::string text = TextOf(number) ? TextOf(number) : "Message " + std::to_string(number) + ".";

  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = KL_DSPMSG_CLASS;
  if (!RegisterClassA(&wc)) return 1;
  HWND h = CreateWindowExA(0, KL_DSPMSG_CLASS, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 312, 320,
                           400, 110, nullptr, nullptr, wc.hInstance, nullptr);
  if (!h) return 1;
  CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 16, 20, 360, 40, h, nullptr, wc.hInstance,
                  nullptr);
  SetTimer(h, kLifetimeTimer, kLifetimeMs, nullptr);
  (void)KLAppendLog(kWindowLog, "shown " + std::to_string(number) + " " + std::to_string(flag));
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
