// The window manager's one input queue and the user who feeds it. A test script and
// a display feed the same queue: pointer events at screen points, key presses and
// typed characters. The queue turns them into the messages a person's input gives
// (hit testing, mouse activation, focus, WM_LBUTTONDOWN/UP, WM_KEYDOWN/UP, WM_CHAR)
// when the thread that owns the target window takes its next message.
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

#define KLUI_POINTER_MOVE 0
#define KLUI_POINTER_LDOWN 1
#define KLUI_POINTER_LUP 2
#define KLUI_POINTER_RDOWN 3
#define KLUI_POINTER_RUP 4
// The second press of a double click (the input source decides what is one).
#define KLUI_POINTER_LDOUBLE 5

// Queues a pointer event at the screen point (x, y): the pointer moves there first.
KLAPI BOOL KLUiInputPointer(LONG x, LONG y, UINT action) noexcept;
// Queues a key going down or up (a virtual-key code; VK_SHIFT, VK_CONTROL and VK_MENU
// are modifiers held until their key goes up).
KLAPI BOOL KLUiInputKey(UINT vk, BOOL bDown) noexcept;
// Queues a typed character (WM_CHAR to the focus window, as an input method gives it).
KLAPI BOOL KLUiInputChar(WCHAR ch) noexcept;
// The number of input events not yet taken by any thread.
KLAPI DWORD KLUiPendingInput(void) noexcept;

// The user. pfnIdle is called (from the thread, with no lock held) whenever a message
// loop of any thread finds its queue idle: nothing sent, posted, input, to paint or
// due. hwndModal is the innermost modal window of that thread (a dialog box or message
// box), or NULL in a plain message loop. The user acts (queues input, advances the
// virtual clock, ends a dialog) and answers TRUE, or answers FALSE when it has nothing
// more to do: then the innermost modal window ends with IDCANCEL, or, without one, the
// loop gets WM_QUIT. Without a user, a modal loop that finds its queue idle ends with
// IDCANCEL and a message box answers its default button at once.
typedef BOOL (*KLUI_IDLEPROC)(void* pContext, HWND hwndModal);
typedef struct _KLUI_USER {
  KLUI_IDLEPROC pfnIdle;
  void* pContext;
} KLUI_USER;
// Installs the process's user (NULL removes it); the previous one is returned in *pOld.
KLAPI BOOL KLUiSetUser(const KLUI_USER* pUser, KLUI_USER* pOld) noexcept;
// The innermost modal window of the calling thread, or NULL.
KLAPI HWND KLUiModalWindow(void) noexcept;

// The screen rectangle of a caption button (HTCLOSE, HTHELP) of a top-level window;
// FALSE when the window has no such button.
KLAPI BOOL KLUiGetCaptionButtonRect(HWND hWnd, int iHitCode, LPRECT lpRect) noexcept;
// The size of the screen (1024 x 768 unless set).
KLAPI BOOL KLUiSetScreenSize(int cx, int cy) noexcept;
