// Message display of the printer interface: the outside message program started
// with the message's number, its window awaited (and, for a message the user must
// dismiss, awaited again until it is gone), and the close request. The window is
// found by the message program's own class among the windows of this root only.
#include <sched.h>

#include <chrono>

#include "kl/dspmsg.h"
#include "klstr.h"
#include "props.h"

namespace {

// The message program creates its window at once; when it has not within this
// time, it is taken as not started.
constexpr DWORD kWindowWaitMs = 10000;

HWND MessageWindow() { return FindWindowA(KL_DSPMSG_CLASS, KL_DSPMSG_TITLE); }

}  // namespace

BOOL KLPollUntil(BOOL (*ready)(void*), void* context, DWORD ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (ready(context)) return TRUE;
    if (ms != INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) return FALSE;
    Sleep(1);
    sched_yield();  // the tests run Sleep at scale 0
  }
}

BOOL ShowKLCMsg(UiData* ui, WORD message, WORD flag) {
  if (!ui) return FALSE;
  LPSTR program = GetKlcmsg(ui->hPrinter);
  CHAR dat[MAX_PATH] = {};
  const BOOL named = program && program[0] && GetModuleDatName(ui->hPrinter, dat);
  CHAR number[8], wait[4];
  wsprintfA(number, "%d", message);
  wsprintfA(wait, "%d", flag);
  const LPCSTR args[] = {"CORVINA", KL_DSPMSG_TITLE, number, wait, dat, nullptr};
  // A message closed just before may still be on screen: its window goes first, so
  // that the wait below sees the new one.
  (void)KLPollUntil([](void*) -> BOOL { return MessageWindow() == nullptr; }, nullptr, kWindowWaitMs);
  const BOOL started = named && ExecuteCmd(program, args, SW_SHOW);
  if (program) GlobalFree(program);
  if (!started) return FALSE;
  if (!KLPollUntil([](void*) -> BOOL { return MessageWindow() != nullptr; }, nullptr, kWindowWaitMs)) return FALSE;
  if (flag == 0) (void)KLPollUntil([](void*) -> BOOL { return MessageWindow() == nullptr; }, nullptr, INFINITE);
  return TRUE;
}

BOOL DeleteKLCMsg() {
  HWND h = MessageWindow();
  if (!h) return FALSE;
  (void)PostMessageA(h, KL_DSPMSG_CLOSE, 0, 0);
  return TRUE;
}
