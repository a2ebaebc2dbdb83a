// The window manager's state and the helpers its files share: windows and classes,
// the per-thread queues, the one input queue, and the calls that send messages.
//
// Locking: one mutex guards all of the state. It is never held while a window
// procedure, hook, timer procedure or the user runs; functions named ...Locked
// expect it held, every other function takes it itself. Windows live in shared
// pointers, so a window destroyed while one of its procedures runs stays readable;
// the code re-checks `destroyed` after every call out before it acts on a window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "klcore/codepage.h"
#include "klcore/core.h"
#include "klwin/controls.h"
#include "klwin/dialog.h"
#include "klwin/uiinput.h"
#include "klwin/user.h"
#include "klwin/window.h"
#include "klwin/winddi.h"

namespace kl::ui {

using Guard = std::unique_lock<std::mutex>;
std::mutex& Mutex();
inline Guard Lock() { return Guard(Mutex()); }

struct Class {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  bool ansi = false;
  int clsExtra = 0, wndExtra = 0;
  HINSTANCE inst = nullptr;
  HICON icon = nullptr, iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH brush = nullptr;
  bool system = false;
  int windows = 0;  // live windows of the class
};

// What a control of a system class keeps (its text is the window's own).
struct ControlData {
  virtual ~ControlData() = default;
};
struct DialogData;

struct Window {
  HWND h = nullptr;
  std::shared_ptr<Class> cls;
  WNDPROC proc = nullptr;
  bool ansi = false;       // the procedure takes ANSI text
  HWND parent = nullptr;   // the desktop for a top-level window
  HWND owner = nullptr;
  std::vector<HWND> children;  // Z order, top first (dialog controls in template order)
  DWORD style = 0, exStyle = 0;
  UINT_PTR id = 0;
  HINSTANCE inst = nullptr;
  RECT rect{};  // the window rectangle in the parent's client coordinates
  std::u16string text;
  LONG userData = 0;
  std::vector<BYTE> extra;
  DWORD thread = 0;
  bool destroying = false, destroyed = false;
  // Painting: the invalid part of the client area.
  bool invalid = false, erase = false, noRedraw = false;
  bool ncInvalid = false;  // the frame (caption, borders) to be drawn again
  RECT update{};
  std::shared_ptr<ControlData> data;
  std::shared_ptr<DialogData> dialog;
};
using WindowPtr = std::shared_ptr<Window>;

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  DWORD due;
  TIMERPROC proc;
};

// A message sent from another thread, waiting for the owner's answer.
struct Sent {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  bool ansi;
  LRESULT result = 0;
  bool done = false;
  std::condition_variable* wake = nullptr;  // the sender's
};

struct Hook {
  HHOOK h;
  HOOKPROC proc;
  DWORD thread;  // 0: every thread
  bool removed = false;
};

struct Queue {
  DWORD thread = 0;
  bool dead = false;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<Sent>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr, active = nullptr, capture = nullptr;
  BYTE keys[256] = {};  // bit 7 down, bit 0 toggled, as of the last key message taken
  DWORD msgTime = 0;
  POINT msgPos{};
  std::vector<HWND> modal;  // the modal loops running, innermost last
  HWND helpMode = nullptr;  // the window whose context help waits for a click
  bool eatLUp = false;      // the click that ended context help leaves its release
};
using QueuePtr = std::shared_ptr<Queue>;

// One event of the input queue.
struct Input {
  enum Kind { Pointer, Key, Char } kind;
  LONG x = 0, y = 0;
  UINT action = 0;  // KLUI_POINTER_*, or 1/0 key down/up
  UINT vk = 0;
  WCHAR ch = 0;
};

struct State {
  std::unordered_map<uintptr_t, WindowPtr> windows;
  HWND desktop = nullptr;  // its children are the top-level windows
  std::vector<std::shared_ptr<Class>> classes;
  std::unordered_map<DWORD, QueuePtr> queues;
  std::deque<Input> input;
  std::vector<std::shared_ptr<Hook>> hooks;
  uintptr_t nextHandle = 0x00010020;
  uintptr_t nextHook = 0x00020000;
  ATOM nextAtom = 0xC100;
  HWND foreground = nullptr;
  BYTE asyncKeys[256] = {};
  POINT cursor{};
  KLUI_USER user{};
  SIZE screen{1024, 768};
};
State& S();

// ---- windows (window.cpp) ----
Window* FindLocked(HWND h);
WindowPtr FindPtrLocked(HWND h);
// The window or nullptr, with ERROR_INVALID_WINDOW_HANDLE set.
WindowPtr Find(HWND h);
bool IsDesktop(HWND h);
// The window's client rectangle in its own and in screen coordinates.
RECT ClientRectLocked(const Window& w);
POINT ClientOriginLocked(const Window& w);  // screen point of client (0, 0)
RECT ScreenRectLocked(const Window& w);      // the window rectangle on the screen
// The non-client edges a style gives (left, top, right, bottom thickness).
RECT FrameLocked(DWORD style, DWORD exStyle);
bool VisibleLocked(const Window& w);  // it and every ancestor WS_VISIBLE
bool EnabledLocked(const Window& w);
HWND TopLevelLocked(HWND h);  // the top-level ancestor (h itself when top-level)
bool IsDescendantLocked(HWND ancestor, HWND h);
// Every descendant of h, depth first in Z order.
void DescendantsLocked(HWND h, std::vector<HWND>* out);
// Moves and sizes a window (rect in parent client coordinates), with
// WM_WINDOWPOSCHANGING/CHANGED (and so WM_MOVE/WM_SIZE) when notify.
BOOL SetWindowPosInternal(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags);
HWND CreateInternal(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU menu, HINSTANCE inst, LPVOID param, bool ansiCaller);
// The class by name or atom (application classes first), or nullptr.
std::shared_ptr<Class> FindClassLocked(LPCWSTR name, HINSTANCE inst);
// Sets the window's text (the WM_SETTEXT default).
void SetTextLocked(Window& w, const std::u16string& text);

// ---- windows of other processes of the root (windir.cpp) ----
// A handle FindWindow gave for a window of another process.
bool IsForeignWindow(HWND h);
// Publishes this process's top-level windows and moves the messages posted to them
// from other processes into their queues.
void SyncWindowDirectoryLocked();
// This process has top-level windows (so its idle waits look at the mailboxes).
bool PublishesWindowsLocked();
bool PostForeign(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// The process of a foreign window, 0 when it is gone.
DWORD ForeignWindowProcess(HWND h);

// ---- messages (message.cpp) ----
QueuePtr MyQueueLocked();
Queue* QueueOfLocked(DWORD thread);
// Sends a message (W form unless ansi); 0 with ERROR_INVALID_WINDOW_HANDLE for a
// window that is gone.
LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool ansi = false);
// Calls a window procedure on this thread, mapping text between the caller's form
// and the procedure's (ansi.cpp).
LRESULT CallProc(WNDPROC proc, bool procAnsi, HWND h, UINT msg, WPARAM wp, LPARAM lp, bool callerAnsi);
bool PostLocked(HWND h, UINT msg, WPARAM wp, LPARAM lp);
void WakeLocked(Queue& q);
void WakeAllLocked();
// The message loop's take: from the queue, waiting (and asking the user) when wait.
// Returns 1 with a message, 0 for WM_QUIT, -1 when nothing came (no wait).
int TakeMessage(MSG* msg, HWND filter, UINT min, UINT max, UINT remove, bool wait);
void DropMessagesForLocked(HWND h);
void KillTimersOfLocked(HWND h);
// Marks the procedure as an ANSI one (CallWindowProc maps text for it).
void NoteAnsiProcLocked(WNDPROC p, bool ansi);
bool IsAnsiProcLocked(WNDPROC p);
// The user's turn: true when the user acted.
bool AskUser(HWND modal, bool* haveUser);

// ---- input and focus (input.cpp) ----
HWND SetFocusInternal(HWND h);
HWND SetActiveInternal(HWND h, bool click);
void ReleaseCaptureInternal();
// Converts the first input event that belongs to this thread into a message;
// false when none is waiting for it.
bool TakeInputLocked(Guard& g, Queue& q, HWND filter, UINT min, UINT max, bool remove, MSG* msg);
// Updates the thread's key state for a key message it takes.
void NoteKeyMessageLocked(Queue& q, const MSG& m);
// The window under a screen point for mouse input (disabled children pass it to their
// parent, HTTRANSPARENT windows to the window below); *hit gets the hit-test code.
HWND HitTest(POINT screen, int* hit);
void RemoveWindowFromFocusLocked(HWND h);

// ---- painting (paint.cpp) ----
void InvalidateLocked(Window& w, const RECT* r, bool erase);
void InvalidateTreeLocked(HWND h);
// A window of the queue's thread waiting for WM_PAINT, or NULL.
HWND PaintCandidateLocked(const Queue& q, HWND filter);
// A device context for drawing in a window's client area (the drawing functions
// plug in here); Release ends it.
HDC AcquireDc(HWND h, bool wholeWindow);
void ReleaseDcHandle(HDC dc);

// ---- dialogs (dialog.cpp, dlgnav.cpp) ----
// The dialog's base units (the system font's when h is not a dialog).
SIZE DialogBaseUnits(HWND h);
bool IsDialogLocked(const Window& w);
// Sends WM_COMMAND(id, code) to the control's parent.
void NotifyParent(HWND ctl, WORD code);
// The dialog (or other parent) that a control's notifications go to.
HWND ParentOf(HWND h);
// Moves the focus to a control the dialog way (select an edit's text; the default
// push button follows the focus).
void DialogSetFocus(HWND dlg, HWND ctl);
HWND DialogOf(HWND ctl);  // the nearest dialog ancestor, or NULL
// Runs the modal loop of a dialog until it ends; its result. pre (when given) sees
// each message first and keeps those it handled from the dialog.
INT_PTR RunModal(HWND dlg, HWND owner, const std::function<bool(MSG*)>& pre = nullptr);
void EndModalLocked(HWND dlg, INT_PTR result);

// ---- fonts (font.cpp) ----
struct FontMetrics {
  int height = 0, ascent = 0, descent = 0;
  int aveWidth = 0;  // the dialog base unit: average width of the Latin letters
  int maxWidth = 0;
};
// What a font handle stands for: a face name (mapped to a DejaVu face), em height
// in pixels (96 dpi), weight, slant, underline, strike-out, escapement (tenths of a
// degree) and average width (0: the face's own).
struct FontKey {
  std::u16string face;
  int em = 16, weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int escapement = 0, width = 0;
};
// The DejaVu file that stands in for a face: sans serif unless the name says fixed
// pitch or serif.
std::string FaceFile(const FontKey& k);
// A font handle for a face, em height in pixels (96 dpi), weight and slant: the
// dialog fonts and the controls' fonts. The drawing functions take the same handles.
HFONT FontFor(const std::u16string& face, int emPixels, int weight, bool italic);
// The handle of a key; created counts a CreateFontIndirect reference (DeleteObject
// gives it back: ReleaseCreatedFontLocked), for the count of live objects.
HFONT FontForKey(const FontKey& k, bool created);
HFONT FontForKeyLocked(const FontKey& k, bool created);
HFONT SystemFont();
HFONT SystemFontLocked();
bool IsFontLocked(HFONT f);
bool FontKeyOf(HFONT f, FontKey* out);
bool ReleaseCreatedFontLocked(HFONT f);
DWORD CreatedFontsLocked();
bool Metrics(HFONT f, FontMetrics* m);
int TextWidth(HFONT f, const std::u16string& s);
// The left edge of each character of s and, last, the width of s.
std::vector<int> CharOffsets(HFONT f, const std::u16string& s);
// A font's engine objects for drawing, with the engine-font lock held while the
// object lives. The caller holds the window manager's lock (taken before the
// engine-font lock, never after).
class FontDraw {
 public:
  explicit FontDraw(HFONT f);
  FontDraw(const FontDraw&) = delete;
  FontDraw& operator=(const FontDraw&) = delete;
  FontKey key;
  FontMetrics metrics;
  FONTOBJ* drawn = nullptr;    // the font as drawn (escapement, width); NULL without faces
  FONTOBJ* upright = nullptr;  // the face at its em, for layout
  // CharOffsets of s in this font (the locks already held).
  std::vector<int> Offsets(const std::u16string& s) const;

 private:
  std::unique_lock<std::mutex> lock_;
  void* font_ = nullptr;
};

// ---- controls ----
// The control classes, their atoms taken from *nextAtom.
std::vector<std::shared_ptr<Class>> SystemClasses(ATOM* nextAtom);
// The up-down control whose buddy h is (for the buddy's arrow keys), or NULL.
HWND UpDownOfBuddy(HWND h);
// The control's data of type T, or nullptr.
template <class T>
std::shared_ptr<T> DataOf(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w ? std::dynamic_pointer_cast<T>(w->data) : nullptr;
}
// Text helpers: bounded copy of s into out[cch] (cch counts the terminator); the
// number of characters copied.
int CopyText(const std::u16string& s, WCHAR* out, int cch);
std::u16string TextOf(LPCWSTR s);
// Decimal text of a number.
std::u16string Decimal(long long v);
// Case-insensitive compare of UTF-16 strings (simple case mapping).
int CompareNoCase(const std::u16string& a, const std::u16string& b);
bool StartsWithNoCase(const std::u16string& s, const std::u16string& prefix);


}  // namespace kl::ui
