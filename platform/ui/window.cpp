// Windows and window classes: registration, creation and destruction (children and
// owned windows first to go), window data, text, showing and enabling, parents and
// owners, rectangles and their mapping, Z order and enumeration.
#include <algorithm>
#include <cstring>

#include "gdi.h"
#include "ui.h"
#include "klwin/process.h"

namespace kl::ui {
namespace {

// Thickness of the non-client parts (the system metrics of the layer's screen).
constexpr int kCaption = 19, kBorder = 1, kDlgFrame = 3, kFrame = 4, kEdge = 2, kScroll = 16;
// Internal flags of WINDOWPOS: the client area did not move or change size.
constexpr UINT kNoClientSize = 0x0800, kNoClientMove = 0x1000;

LRESULT DesktopProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

std::shared_ptr<Class> NewClass(const std::u16string& name, ATOM atom, UINT style, WNDPROC proc, int wndExtra,
                                bool system) {
  auto c = std::make_shared<Class>();
  c->name = name;
  c->atom = atom;
  c->style = style;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->system = system;
  return c;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The window must have a parent that can still be found, since the result is dereferenced
// unchecked; the desktop has none, so it must not be passed here.
std::vector<HWND>& SiblingsLocked(const Window& w) { return FindLocked(w.parent)->children; }

// A handle that is not in the list leaves it unchanged.
void Unlink(std::vector<HWND>& v, HWND h) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); }

bool SameName(const std::u16string& a, LPCWSTR b) { return CompareNoCase(a, TextOf(b)) == 0; }

}  // namespace

std::mutex& Mutex() {
  static std::mutex* m = new std::mutex;  // outlives every caller
  return *m;
}

State& S() {
  // Made once and kept for the life of the process; a failed making is not kept.
  static State* s = [] {
    // Held by a unique_ptr until everything is in place, so an exception on the way frees the
    // half-built state.
    auto st = std::make_unique<State>();
    auto desktop = std::make_shared<Window>();
    desktop->h = reinterpret_cast<HWND>(st->nextHandle);
    // Handles advance by two, which keeps bit 0 free to tell them from the handles of foreign
    // windows.
    st->nextHandle += 2;
    // The desktop is put together by hand because CreateInternal needs an existing desktop as the
    // parent of a top-level window.
    desktop->cls = NewClass(u"#32769", 0x8001, 0, DesktopProc, 0, true);
    desktop->proc = DesktopProc;
    desktop->style = WS_VISIBLE | WS_CLIPCHILDREN;
    desktop->rect = RECT{0, 0, st->screen.cx, st->screen.cy};
    st->classes.push_back(desktop->cls);
    st->desktop = desktop->h;
    st->windows[reinterpret_cast<uintptr_t>(desktop->h)] = desktop;
    return st.release();
  }();
  // The system classes come all at once or not at all (and then at the next call).
  static bool registered = false;
  // A plain flag without its own protection, so S() must be called with the window lock held.
  if (!registered) {
    std::vector<std::shared_ptr<Class>> sys = SystemClasses(&s->nextAtom);
    sys.push_back(NewClass(u"#32770", 0x8002, CS_SAVEBITS | CS_DBLCLKS, DefDlgProcW, DLGWINDOWEXTRA, true));
    s->classes.insert(s->classes.end(), sys.begin(), sys.end());
    // Set last, after everything that can throw, so a failure leaves it false.
    registered = true;
  }
  return *s;
}

std::shared_ptr<Class> FindClassLocked(LPCWSTR name, HINSTANCE) {
  State& s = S();
  if (!name) return nullptr;
  // The first pass looks at the program's own classes and the second at the system classes, so a
  // program's class hides a system class of the same name. The instance plays no part in the
  // search.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& c : s.classes) {
      if (c->system != (pass == 1)) continue;
      // A name with only its low word set is an atom and is compared as a number, never read as
      // text.
      if (IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)) : SameName(c->name, name))
        return c;
    }
  }
  return nullptr;
}

// The bare pointer is good only while the lock is held; after unlocking, the window must be looked
// up again or held through FindPtrLocked. A window marked destroyed counts as absent even while it
// is still in the map.
Window* FindLocked(HWND h) {
  State& s = S();
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(h));
  return it == s.windows.end() || it->second->destroyed ? nullptr : it->second.get();
}

WindowPtr FindPtrLocked(HWND h) {
  State& s = S();
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(h));
  return it == s.windows.end() || it->second->destroyed ? nullptr : it->second;
}

// Takes the lock itself, so it must not be called with the lock held. The shared pointer keeps the
// Window object in memory afterwards, though the window may be destroyed meanwhile.
WindowPtr Find(HWND h) {
  Guard g = Lock();
  WindowPtr w = FindPtrLocked(h);
  if (!w) Fail(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool IsDesktop(HWND h) {
  Guard g = Lock();
  return h && h == S().desktop;
}

// Gives the thickness of the frame on each side, not a rectangle in space. A plain WS_CAPTION
// window has 3 on the left, right and bottom and 3 + 19 = 22 on top.
RECT FrameLocked(DWORD style, DWORD ex) {
  int e = 0;
  // One of the three base frames applies, and the sizing frame wins over the others; the edge
  // styles add to it.
  if (style & WS_THICKFRAME) e = kFrame;
  else if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) e = kDlgFrame;
  else if (style & WS_BORDER) e = kBorder;
  if (ex & WS_EX_CLIENTEDGE) e += kEdge;
  if (ex & WS_EX_STATICEDGE) e += 1;
  RECT f{e, e, e, e};
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be tested; a window with a
  // mere border would otherwise get a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) f.top += kCaption;
  if (style & WS_VSCROLL) f.right += kScroll;
  if (style & WS_HSCROLL) f.bottom += kScroll;
  return f;
}

// The origin is always 0,0 and a frame larger than the window gives an empty area. A 200 by 100
// window with only a caption has a client area of 194 by 75.
RECT ClientRectLocked(const Window& w) {
  RECT f = FrameLocked(w.style, w.exStyle);
  return RECT{0, 0, std::max<LONG>(0, Width(w.rect) - f.left - f.right), std::max<LONG>(0, Height(w.rect) - f.top - f.bottom)};
}

// A window's rect is relative to its parent's client area. This and ClientOriginLocked call each
// other up the chain of parents, until a child of the desktop is reached, whose rect is already in
// screen coordinates.
RECT ScreenRectLocked(const Window& w) {
  RECT r = w.rect;
  if (const Window* p = w.parent ? FindLocked(w.parent) : nullptr; p && p->h != S().desktop) {
    POINT o = ClientOriginLocked(*p);
    OffsetRect(&r, o.x, o.y);
  }
  return r;
}

POINT ClientOriginLocked(const Window& w) {
  // The desktop has no frame, and the stop here ends the climb.
  if (w.h == S().desktop) return POINT{0, 0};
  RECT r = ScreenRectLocked(w);
  RECT f = FrameLocked(w.style, w.exStyle);
  return POINT{r.left + f.left, r.top + f.top};
}

// The window and its ancestors must all carry WS_VISIBLE, and the chain must reach the desktop;
// one that breaks off earlier counts as hidden.
bool VisibleLocked(const Window& w) {
  for (const Window* p = &w; p; p = p->parent ? FindLocked(p->parent) : nullptr) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (p->h == S().desktop) return true;
  }
  return false;
}

// Looks at the window's own style alone; a disabled parent makes no difference.
bool EnabledLocked(const Window& w) { return !(w.style & WS_DISABLED); }

// Climbs only while the window is a WS_CHILD below something other than the desktop, so a popup is
// its own answer. An unknown handle gives null.
HWND TopLevelLocked(HWND h) {
  State& s = S();
  Window* w = FindLocked(h);
  while (w && w->parent && w->parent != s.desktop && (w->style & WS_CHILD)) w = FindLocked(w->parent);
  return w ? w->h : nullptr;
}

// A window is not its own descendant; callers that want to include it compare the handles as well.
bool IsDescendantLocked(HWND ancestor, HWND h) {
  for (Window* w = FindLocked(h); w && w->parent; w = FindLocked(w->parent)) {
    if (w->parent == ancestor) return true;
  }
  return false;
}

void DescendantsLocked(HWND h, std::vector<HWND>* out) {
  Window* w = FindLocked(h);
  if (!w) return;
  // Children come in Z order, each followed directly by its own descendants.
  for (HWND c : w->children) {
    out->push_back(c);
    DescendantsLocked(c, out);
  }
}

void SetTextLocked(Window& w, const std::u16string& text) { w.text = text; }

// Builds the window under the lock and releases the lock for the messages, because window
// procedures call back into functions that take it. After the messages the window is looked up
// again, since its own procedure may have destroyed it.
HWND CreateInternal(DWORD ex, LPCWSTR clsName, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                    HWND parentArg, HMENU menu, HINSTANCE inst, LPVOID param, bool) {
  Guard g = Lock();
  State& s = S();
  std::shared_ptr<Class> cls = FindClassLocked(clsName, inst);
  if (!cls) return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  auto w = std::make_shared<Window>();
  if (style & WS_CHILD) {
    Window* p = FindLocked(parentArg);
    if (!parentArg) return Fail<HWND>(ERROR_TLW_WITH_WSCHILD, nullptr);
    if (!p) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    w->parent = p->h;
    // For a child the menu argument carries the control's identifier.
    w->id = reinterpret_cast<UINT_PTR>(menu);
  } else {
    if (parentArg && parentArg != s.desktop) {
      if (!FindLocked(parentArg)) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
      // Owners are top-level windows, so a child passed as the parent is replaced by the top-level
      // window that contains it.
      w->owner = TopLevelLocked(parentArg);
    }
    w->parent = s.desktop;
    // A window that is neither child nor popup gets a caption whether it asked for one or not, and
    // the changed style is what the procedure sees in CREATESTRUCTW.
    if (!(style & WS_POPUP)) style |= WS_CLIPSIBLINGS | WS_CAPTION;
    if (x == CW_USEDEFAULT) x = y = 32;
    // The default width sets the height too and ignores the one passed: a screen of 800 by 600
    // gives 600 by 450.
    if (cx == CW_USEDEFAULT) {
      cx = s.screen.cx * 3 / 4;
      cy = s.screen.cy * 3 / 4;
    }
  }
  // Top-level windows have had their defaults replaced above, so this concerns children.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (cx == CW_USEDEFAULT) cx = cy = 0;
  w->h = reinterpret_cast<HWND>(s.nextHandle);
  s.nextHandle += 2;
  w->cls = cls;
  w->proc = cls->proc;
  w->ansi = cls->ansi;
  // The window starts hidden even if WS_VISIBLE was asked for; ShowWindow at the end makes it
  // visible through the usual messages.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = ex;
  w->inst = inst;
  w->rect = RECT{x, y, x + std::max(0, cx), y + std::max(0, cy)};
  w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
  // The creating thread is recorded because DestroyWindow refuses calls from other threads.
  w->thread = GetCurrentThreadId();
  Window* parent = FindLocked(w->parent);
  MyQueueLocked();
  s.windows[reinterpret_cast<uintptr_t>(w->h)] = w;
  try {
    // The front of the list is the top of the Z order: a new child goes below its siblings, a new
    // top-level window above them.
    if (style & WS_CHILD) parent->children.push_back(w->h);
    else parent->children.insert(parent->children.begin(), w->h);
  } catch (...) {
    // Takes back the map entry, so a failed insertion does not leave a window that its parent does
    // not list.
    s.windows.erase(reinterpret_cast<uintptr_t>(w->h));
    throw;
  }
  // Counted down in DestroyTree; UnregisterClassW refuses a class while the count is not zero.
  ++cls->windows;
  const HWND h = w->h;
  g.unlock();

  CREATESTRUCTW cs{param, inst, menu, parentArg, cy, cx, y, x, static_cast<LONG>(style), name, clsName, ex};
  // A procedure that refuses the window gives the error it set (none: a bad parameter).
  auto refused = [h] {
    // Read before DestroyWindow, whose own calls may change the last error.
    const DWORD e = GetLastError();
    DestroyWindow(h);
    return Fail<HWND>(e ? e : ERROR_INVALID_PARAMETER, nullptr);
  };
  // Cleared so that refused does not report an error left over from earlier calls.
  SetLastError(0);
  // The two messages refuse differently: WM_NCCREATE by returning zero, WM_CREATE by returning -1.
  if (!Send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) return refused();
  if (Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) return refused();
  g.lock();
  Window* made = FindLocked(h);
  if (!made) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // Read afresh, since the handlers may have moved, resized or restyled the window.
  RECT client = ClientRectLocked(*made);
  POINT org{made->rect.left, made->rect.top};
  RECT f = FrameLocked(made->style, made->exStyle);
  // WM_MOVE reports the corner of the client area, so the frame is added to the window's own
  // corner.
  org.x += f.left;
  org.y += f.top;
  const UINT_PTR id = made->id;
  g.unlock();
  Send(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  Send(h, WM_MOVE, 0, MAKELPARAM(org.x, org.y));
  if ((style & WS_CHILD) && !(ex & WS_EX_NOPARENTNOTIFY))
    Send(parentArg, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, id), reinterpret_cast<LPARAM>(h));
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  g.lock();
  return FindLocked(h) ? h : Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
}

BOOL SetWindowPosInternal(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w || h == S().desktop) return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // With SWP_NOMOVE or SWP_NOSIZE the present values are filled in, so the fields are complete for
  // the handler and can be applied below without looking at those flags again.
  WINDOWPOS pos{h, after, (flags & SWP_NOMOVE) ? static_cast<int>(w->rect.left) : x,
                (flags & SWP_NOMOVE) ? static_cast<int>(w->rect.top) : y,
                (flags & SWP_NOSIZE) ? Width(w->rect) : std::max(0, cx),
                (flags & SWP_NOSIZE) ? Height(w->rect) : std::max(0, cy), flags};
  g.unlock();
  // The handler gets a pointer to pos and may change it, so from here on pos counts and not the
  // arguments.
  if (!(flags & SWP_NOSENDCHANGING)) Send(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  g.lock();
  // The lock was open during the message, so the old pointer may be stale.
  w = FindLocked(h);
  if (!w) return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const RECT old = w->rect;
  const RECT oldClient = ClientRectLocked(*w);
  // The size is clamped again, because the handler may have put in a negative one.
  w->rect = RECT{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
  if (!(pos.flags & SWP_NOZORDER)) {
    auto& sib = SiblingsLocked(*w);
    // Removed before the search for its new place. Moving A behind B in A, B, C leaves B, C and
    // then gives B, A, C.
    Unlink(sib, h);
    if (pos.hwndInsertAfter == HWND_BOTTOM) sib.push_back(h);
    else if (pos.hwndInsertAfter == HWND_TOP || pos.hwndInsertAfter == HWND_TOPMOST ||
             pos.hwndInsertAfter == HWND_NOTOPMOST)
      sib.insert(sib.begin(), h);
    else {
      auto it = std::find(sib.begin(), sib.end(), pos.hwndInsertAfter);
      // A window to insert after that is no sibling puts this one on top.
      sib.insert(it == sib.end() ? sib.begin() : it + 1, h);
    }
  }
  if (pos.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (pos.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  RECT client = ClientRectLocked(*w);
  // Tell the receiver of WM_WINDOWPOSCHANGED that the client size or the position stayed as it
  // was.
  if (client.right == oldClient.right && client.bottom == oldClient.bottom) pos.flags |= kNoClientSize;
  if (w->rect.left == old.left && w->rect.top == old.top) pos.flags |= kNoClientMove;
  if (!(pos.flags & SWP_NOREDRAW)) {
    // The parent must repaint the area the window covered before the change.
    if (Window* p = FindLocked(w->parent)) InvalidateLocked(*p, &old, true);
    // Showing repaints the window with all its descendants; otherwise it is repainted for a new
    // client size or a changed frame, so a mere move leaves its content alone.
    if (pos.flags & SWP_SHOWWINDOW) InvalidateTreeLocked(h);
    else if (!(pos.flags & kNoClientSize) || (pos.flags & SWP_FRAMECHANGED)) InvalidateLocked(*w, nullptr, true);
  }
  // Noted under the lock, since w may not be used after the unlock.
  const bool topLevel = w->parent == S().desktop;
  g.unlock();
  Send(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (topLevel && (pos.flags & SWP_SHOWWINDOW) && !(pos.flags & SWP_NOACTIVATE)) SetActiveInternal(h, false);
  return TRUE;
}

}  // namespace kl::ui

using namespace kl::ui;

namespace {

ATOM Register(const WNDCLASSEXW& wc, bool ansi) {
  // An atom cannot serve as the name of a new class, and the extra bytes are limited because they
  // are allocated for every window of the class.
  if (!wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !wc.lpfnWndProc || wc.cbWndExtra < 0 ||
      wc.cbClsExtra < 0 || wc.cbWndExtra > 40000)
    return kl::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  Guard g = Lock();
  State& s = S();
  // A name is taken only within the same instance. System classes are passed over, so a program
  // may register a class under a system name and hide it.
  for (auto& c : s.classes)
    if (!c->system && CompareNoCase(c->name, wc.lpszClassName) == 0 && c->inst == wc.hInstance)
      return kl::Fail<ATOM>(ERROR_CLASS_ALREADY_EXISTS, 0);
  // Atoms are handed out upwards and not reused, so registration ends when the counter reaches its
  // limit.
  if (s.nextAtom == 0xFFFF) return kl::Fail<ATOM>(ERROR_NOT_ENOUGH_MEMORY, 0);
  auto c = std::make_shared<Class>();
  c->name = wc.lpszClassName;
  c->atom = s.nextAtom++;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->ansi = ansi;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->inst = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSm = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->brush = wc.hbrBackground;
  NoteAnsiProcLocked(c->proc, ansi);
  s.classes.push_back(c);
  return c->atom;
}

WNDCLASSEXW FromW(const WNDCLASSW& w) {
  return WNDCLASSEXW{sizeof(WNDCLASSEXW), w.style, w.lpfnWndProc, w.cbClsExtra, w.cbWndExtra, w.hInstance,
                     w.hIcon, w.hCursor, w.hbrBackground, w.lpszMenuName, w.lpszClassName, nullptr};
}

void FillClass(const Class& c, WNDCLASSEXW* out, HINSTANCE inst) {
  out->style = c.style;
  out->lpfnWndProc = c.proc;
  out->cbClsExtra = c.clsExtra;
  out->cbWndExtra = c.wndExtra;
  // System classes belong to no instance, so the caller's own is reported.
  out->hInstance = c.system ? inst : c.inst;
  out->hIcon = c.icon;
  out->hCursor = c.cursor;
  out->hbrBackground = c.brush;
  out->lpszMenuName = nullptr;
  out->lpszClassName = c.name.c_str();  // valid while the class stays registered
  out->hIconSm = c.iconSm;
}

// Reads or writes a LONG of the window's extra bytes.
bool ExtraLong(Window& w, int index, LONG* value, const LONG* set) {
  // The sign is tested before the cast, which would turn a negative index into a huge one. With 8
  // extra bytes the valid indexes run from 0 to 4.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG) > w.extra.size()) return false;
  // Copied bytewise, because the index need not be a multiple of four. The read comes before the
  // write, so value receives the old content.
  std::memcpy(value, w.extra.data() + index, sizeof(LONG));
  if (set) std::memcpy(w.extra.data() + index, set, sizeof(LONG));
  return true;
}

LONG SetLong(HWND h, int index, LONG v, bool ansi) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<LONG>(ERROR_INVALID_WINDOW_HANDLE, 0);
  LONG old = 0;
  switch (index) {
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG>(w->proc);
      // Refused before anything is stored, so the window is never left without a procedure.
      if (!v) return kl::Fail<LONG>(ERROR_INVALID_PARAMETER, 0);
      w->proc = reinterpret_cast<WNDPROC>(v);
      // Whether the window counts as ANSI follows the function that set the procedure, the A or
      // the W one.
      w->ansi = ansi;
      NoteAnsiProcLocked(w->proc, ansi);
      return old;
    case GWL_HINSTANCE:
      old = reinterpret_cast<LONG>(w->inst);
      w->inst = reinterpret_cast<HINSTANCE>(v);
      return old;
    case GWL_HWNDPARENT:
      old = reinterpret_cast<LONG>(w->owner);
      // A child's owner is left as it is. For others the new owner is raised to its top-level
      // window, and zero removes it.
      if (!(w->style & WS_CHILD)) w->owner = v ? TopLevelLocked(reinterpret_cast<HWND>(v)) : nullptr;
      return old;
    case GWL_ID:
      old = static_cast<LONG>(w->id);
      w->id = static_cast<UINT_PTR>(v);
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // The style is stored as given, with no message, repaint or Z order change; callers see a
      // new frame after a SetWindowPos with SWP_FRAMECHANGED.
      w->style = static_cast<DWORD>(v);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(v);
      return old;
    case GWL_USERDATA:
      old = w->userData;
      w->userData = v;
      return old;
    default:
      // Other indexes are offsets into the extra bytes and fail when the four bytes do not fit
      // there.
      if (!ExtraLong(*w, index, &old, &v)) return kl::Fail<LONG>(ERROR_INVALID_INDEX, 0);
      return old;
  }
}

LONG GetLong(HWND h, int index) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<LONG>(ERROR_INVALID_WINDOW_HANDLE, 0);
  LONG v = 0;
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG>(w->inst);
    // For a child this is the parent, for any other window the owner.
    case GWL_HWNDPARENT: return reinterpret_cast<LONG>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_ID: return static_cast<LONG>(w->id);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    default:
      if (!ExtraLong(*w, index, &v, nullptr)) return kl::Fail<LONG>(ERROR_INVALID_INDEX, 0);
      return v;
  }
}

// Destroys h and its children: WM_DESTROY on the way down, WM_NCDESTROY on the way up.
void DestroyTree(HWND h) {
  Send(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    Guard g = Lock();
    // Copied after WM_DESTROY, whose handler may already have destroyed some of the children. The
    // copy also stays intact while the recursion removes entries from the real list.
    if (Window* w = FindLocked(h)) kids = w->children;
    for (HWND k : kids)
      if (Window* c = FindLocked(k)) c->destroying = true;
  }
  for (HWND k : kids) DestroyTree(k);
  // Sent after the children are gone and before the window is unlisted, so the procedure can still
  // use its handle and data.
  Send(h, WM_NCDESTROY, 0, 0);
  Guard g = Lock();
  // A shared pointer, because the map entry is erased below while the window is still in use here.
  WindowPtr w = FindPtrLocked(h);
  if (!w) return;
  State& s = S();
  // From here on lookups no longer find the handle, though the object is still in the map.
  w->destroyed = true;
  if (Window* p = FindLocked(w->parent)) Unlink(p->children, h);
  --w->cls->windows;
  KillTimersOfLocked(h);
  DropMessagesForLocked(h);
  RemoveWindowFromFocusLocked(h);
  if (s.foreground == h) s.foreground = nullptr;
  // Releases the control's data; a procedure still running with its own shared pointer keeps its
  // copy alive until it returns.
  w->data.reset();
  w->dialog.reset();
  gdi::DropSurfaceLocked(h);
  s.windows.erase(reinterpret_cast<uintptr_t>(h));
}

}  // namespace

KLAPI ATOM RegisterClassExW(const WNDCLASSEXW* wc) noexcept try {
  // The size field must match exactly, so a structure that was not initialised properly is
  // refused.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) return kl::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  return Register(*wc, false);
} KL_CATCH(0)

KLAPI ATOM RegisterClassW(const WNDCLASSW* wc) noexcept try {
  if (!wc) return kl::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  return Register(FromW(*wc), false);
} KL_CATCH(0)

KLAPI ATOM RegisterClassA(const WNDCLASSA* wc) noexcept try {
  // Atoms and null are turned away before the conversion, which would read them as a string
  // address.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName)) return kl::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  std::u16string name = kl::AnsiToWide(wc->lpszClassName);
  // The name points into a local string, which is enough because Register copies it.
  WNDCLASSW w{wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
              wc->hCursor, wc->hbrBackground, nullptr, name.c_str()};
  return Register(FromW(w), true);
} KL_CATCH(0)

KLAPI BOOL UnregisterClassW(LPCWSTR name, HINSTANCE inst) noexcept try {
  Guard g = Lock();
  State& s = S();
  for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
    Class& c = **it;
    // System classes are skipped, so they cannot be unregistered.
    if (c.system) continue;
    bool match = IS_INTRESOURCE(name) ? c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                      : name && CompareNoCase(c.name, name) == 0;
    // Name and instance must both match, since several instances may hold classes of the same
    // name.
    if (!match || c.inst != inst) continue;
    if (c.windows) return kl::Fail<BOOL>(ERROR_CLASS_HAS_WINDOWS, FALSE);
    s.classes.erase(it);
    return TRUE;
  }
  return kl::Fail<BOOL>(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
} KL_CATCH(FALSE)

KLAPI BOOL GetClassInfoExW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSEXW out) noexcept try {
  if (!out) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  std::shared_ptr<Class> c = FindClassLocked(name, inst);
  if (!c) return kl::Fail<BOOL>(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
  // The class name returned is a pointer into the class itself, not a copy.
  FillClass(*c, out, inst);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetClassInfoW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSW out) noexcept try {
  if (!out) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof ex;
  // The call takes the lock itself, so none is held here.
  if (!GetClassInfoExW(inst, name, &ex)) return FALSE;
  *out = WNDCLASSW{ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon,
                   ex.hCursor, ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
} KL_CATCH(FALSE)

KLAPI int GetClassNameW(HWND h, LPWSTR out, int n) noexcept try {
  WindowPtr w = Find(h);
  if (!w) return 0;
  if (!out || n <= 0) return kl::Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
  return CopyText(w->cls->name, out, n);
} KL_CATCH(0)

KLAPI int GetClassNameA(HWND h, LPSTR out, int n) noexcept try {
  WindowPtr w = Find(h);
  if (!w) return 0;
  if (!out || n <= 0) return kl::Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::string a = kl::WideToAnsi(w->cls->name.c_str());
  // The buffer size includes the terminator: with room for 4, the name Edit comes back as Edi with
  // a result of 3.
  size_t k = std::min(a.size(), static_cast<size_t>(n - 1));
  std::memcpy(out, a.data(), k);
  out[k] = '\0';
  return static_cast<int>(k);
} KL_CATCH(0)

KLAPI DWORD GetClassLongW(HWND h, int index) noexcept try {
  WindowPtr w = Find(h);
  if (!w) return 0;
  const Class& c = *w->cls;
  switch (index) {
    case GCL_STYLE: return c.style;
    case GCL_WNDPROC: return reinterpret_cast<DWORD>(c.proc);
    case GCL_CBWNDEXTRA: return static_cast<DWORD>(c.wndExtra);
    case GCL_CBCLSEXTRA: return static_cast<DWORD>(c.clsExtra);
    case GCL_HMODULE: return reinterpret_cast<DWORD>(c.inst);
    case GCL_HICON: return reinterpret_cast<DWORD>(c.icon);
    case GCL_HCURSOR: return reinterpret_cast<DWORD>(c.cursor);
    case GCL_HBRBACKGROUND: return reinterpret_cast<DWORD>(c.brush);
    case GCW_ATOM: return c.atom;
    default: return kl::Fail<DWORD>(ERROR_INVALID_INDEX, 0);
  }
} KL_CATCH(0)

KLAPI HWND CreateWindowExW(DWORD ex, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                           HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) noexcept try {
  return CreateInternal(ex, cls, name, style, x, y, cx, cy, parent, menu, inst, param, false);
} KL_CATCH(nullptr)

KLAPI HWND CreateWindowExA(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                           HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) noexcept try {
  std::u16string c = IS_INTRESOURCE(cls) || !cls ? u"" : kl::AnsiToWide(cls);
  std::u16string n = name ? kl::AnsiToWide(name) : u"";
  // An atom travels on unchanged in the pointer. A null name passes the same test and reaches the
  // class search as null, which finds nothing.
  LPCWSTR cw = IS_INTRESOURCE(cls) ? reinterpret_cast<LPCWSTR>(cls) : c.c_str();
  return CreateInternal(ex, cw, name ? n.c_str() : nullptr, style, x, y, cx, cy, parent, menu, inst, param, true);
} KL_CATCH(nullptr)

KLAPI BOOL DestroyWindow(HWND h) noexcept try {
  std::vector<HWND> owned;
  HWND owner = nullptr, parent = nullptr;
  bool child = false, wasActive = false, notify = false, shown = false;
  UINT_PTR id = 0;
  {
    Guard g = Lock();
    State& s = S();
    Window* w = FindLocked(h);
    if (!w || h == s.desktop) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A window can be destroyed only by the thread that created it.
    if (w->thread != GetCurrentThreadId()) return kl::Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // A handler calling this again during the destruction gets success and nothing happens twice.
    if (w->destroying) return TRUE;
    shown = !(w->style & WS_CHILD);
  }
  // Called without the lock and before the window is hidden or marked as being destroyed.
  if (shown) SnapshotOnDestroy(h);
  {
    Guard g = Lock();
    State& s = S();
    Window* w = FindLocked(h);
    // The lock was open in between, so the window may already be gone or on its way out.
    if (!w || w->destroying) return TRUE;
    w->destroying = true;
    child = (w->style & WS_CHILD) != 0;
    parent = w->parent;
    owner = w->owner;
    id = w->id;
    notify = child && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
    // Only collected here; they are destroyed further down, because destroying them sends messages
    // and changes this list.
    for (HWND t : FindLocked(s.desktop)->children)
      if (Window* o = FindLocked(t); o && o->owner == h) owned.push_back(t);
    if (w->style & WS_VISIBLE) {
      w->style &= ~WS_VISIBLE;
      // The window is hidden at once without messages, so its parent is asked to repaint the area.
      if (Window* p = FindLocked(w->parent)) InvalidateLocked(*p, &w->rect, true);
    }
    Queue* q = QueueOfLocked(w->thread);
    wasActive = q && q->active == h;
  }
  if (notify) Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(h));
  // Owned windows go before their owner, each with its own full destruction.
  for (HWND o : owned) DestroyWindow(o);
  if (wasActive) {
    bool ownerOk = false;
    {
      Guard g = Lock();
      Window* o = owner ? FindLocked(owner) : nullptr;
      // Activation returns to the owner only if that can be used; otherwise no window is made
      // active. This happens while the window still exists.
      ownerOk = o && (o->style & WS_VISIBLE) && EnabledLocked(*o);
    }
    SetActiveInternal(ownerOk ? owner : nullptr, false);
  }
  DestroyTree(h);
  if (!child) {
    Guard g = Lock();
    SyncWindowDirectoryLocked();  // other processes no longer find it
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL IsWindow(HWND h) noexcept try {
  // Handles of other processes are not in the map and are looked up in the shared directory.
  if (IsForeignWindow(h)) return ForeignWindowProcess(h) != 0;
  Guard g = Lock();
  return FindLocked(h) != nullptr;
} KL_CATCH(FALSE)

KLAPI BOOL IsWindowVisible(HWND h) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w && VisibleLocked(*w);
} KL_CATCH(FALSE)

KLAPI BOOL IsWindowEnabled(HWND h) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w && EnabledLocked(*w);
} KL_CATCH(FALSE)

KLAPI BOOL IsWindowUnicode(HWND h) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w && !w->ansi;
} KL_CATCH(FALSE)

KLAPI BOOL IsChild(HWND parent, HWND h) noexcept try {
  Guard g = Lock();
  // Climbs through WS_CHILD windows only, so a popup is nobody's child, not even the desktop's.
  for (Window* w = FindLocked(h); w && (w->style & WS_CHILD); w = FindLocked(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL IsIconic(HWND) noexcept { return FALSE; }
KLAPI BOOL IsZoomed(HWND) noexcept { return FALSE; }

KLAPI BOOL EnableWindow(HWND h, BOOL enable) noexcept try {
  bool wasDisabled, loseFocus = false;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Nothing changes, so no message is sent: enabling an enabled window compares false with false
    // and returns FALSE.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    InvalidateLocked(*w, nullptr, true);
    if (!enable) {
      Queue* q = QueueOfLocked(w->thread);
      // A disabled child must not keep the keyboard, whether it holds the focus itself or one of
      // its descendants does. The focus is taken away only when the queue is that of the calling
      // thread.
      if (q && q->focus && (q->focus == h || IsDescendantLocked(h, q->focus)) && (w->style & WS_CHILD))
        loseFocus = q->thread == GetCurrentThreadId();
      // Mouse capture inside the disabled part is dropped, for top-level windows too.
      if (q && q->capture && (q->capture == h || IsDescendantLocked(h, q->capture))) q->capture = nullptr;
    }
  }
  // Waits until the lock is released, as the messages that follow also do.
  if (loseFocus) SetFocusInternal(nullptr);
  Send(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
} KL_CATCH(FALSE)

KLAPI BOOL ShowWindow(HWND h, int cmd) noexcept try {
  const bool show = cmd != SW_HIDE;
  bool was, topLevel, active = false;
  HWND owner;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w || h == S().desktop) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    was = (w->style & WS_VISIBLE) != 0;
    topLevel = w->parent == S().desktop;
    owner = w->owner;
    Queue* q = QueueOfLocked(w->thread);
    // Noted before the change, because hiding the active window must hand activation on.
    active = q && q->active == h;
  }
  const bool activate = show && topLevel && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE;
  // Messages go out only on a real change, but showing a window that is already visible can still
  // activate it below.
  if (show != was) {
    Send(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // Changes visibility alone. Activation is left out of the flags because it is decided
    // separately below.
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    SetWindowPosInternal(h, nullptr, 0, 0, 0, 0, flags);
  }
  if (activate) SetActiveInternal(h, false);
  // A disabled owner is passed over, and then no window becomes active.
  if (!show && was && active) SetActiveInternal(owner && IsWindowEnabled(owner) ? owner : nullptr, false);
  return was;
} KL_CATCH(FALSE)

KLAPI HWND GetParent(HWND h) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if (w->style & WS_CHILD) return w->parent;
  // An overlapped window gives null even when it has an owner; GW_OWNER or GWL_HWNDPARENT shows
  // that one.
  return (w->style & WS_POPUP) ? w->owner : nullptr;
} KL_CATCH(nullptr)

KLAPI HWND SetParent(HWND child, HWND parent) noexcept try {
  Guard g = Lock();
  State& s = S();
  Window* w = FindLocked(child);
  if (!parent) parent = s.desktop;
  Window* p = FindLocked(parent);
  if (!w || !p || child == s.desktop) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // A window put below itself or its own descendant would form a ring, and the walks up the
  // parents would never end.
  if (parent == child || IsDescendantLocked(child, parent)) return kl::Fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
  HWND old = w->parent;
  if (Window* op = FindLocked(old)) Unlink(op->children, child);
  w->parent = parent;
  // The window goes on top of its new siblings. Its rect is kept and now counts from the new
  // parent's client area.
  p->children.insert(p->children.begin(), child);
  InvalidateTreeLocked(child);
  return old;
} KL_CATCH(nullptr)

KLAPI HWND GetWindow(HWND h, UINT cmd) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  Window* p = FindLocked(w->parent);
  // The desktop has no parent and so no siblings.
  if (!p) return nullptr;
  const auto& sib = p->children;
  auto it = std::find(sib.begin(), sib.end(), h);
  switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return it == sib.end() || it + 1 == sib.end() ? nullptr : *(it + 1);
    // The list runs from top to bottom, so the previous window is the one directly above; the ends
    // give null.
    case GW_HWNDPREV: return it == sib.begin() || it == sib.end() ? nullptr : *(it - 1);
    default: return kl::Fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
  }
} KL_CATCH(nullptr)

KLAPI HWND GetTopWindow(HWND h) noexcept try { return GetWindow(h ? h : GetDesktopWindow(), GW_CHILD); } KL_CATCH(nullptr)

KLAPI HWND GetAncestor(HWND h, UINT flags) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w || h == S().desktop) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent;
    case GA_ROOT: return TopLevelLocked(h);
    case GA_ROOTOWNER: {
      // Climbs to the top-level window first and then along the owners to the last one that has
      // none.
      Window* r = FindLocked(TopLevelLocked(h));
      while (r && r->owner) r = FindLocked(r->owner);
      return r ? r->h : nullptr;
    }
    default: return nullptr;
  }
} KL_CATCH(nullptr)

KLAPI HWND GetDesktopWindow(void) noexcept try {
  Guard g = Lock();
  return S().desktop;
} KL_CATCH(nullptr)

KLAPI DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) noexcept try {
  if (IsForeignWindow(h)) {
    // The thread of another process's window is not known here.
    const DWORD p = ForeignWindowProcess(h);
    // Written for a handle that has gone as well, with zero.
    if (pid) *pid = p;
    // Zero is also the answer on success here; the process id tells the two cases apart.
    return p ? 0 : kl::Fail<DWORD>(ERROR_INVALID_WINDOW_HANDLE, 0);
  }
  WindowPtr w = Find(h);
  if (!w) return 0;
  if (pid) *pid = GetCurrentProcessId();
  return w->thread;
} KL_CATCH(0)

namespace {

BOOL Enumerate(const std::vector<HWND>& list, WNDENUMPROC fn, LPARAM lp) {
  if (!fn) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Works on a copied list with no lock held, so the callback may create and destroy windows.
  // Those destroyed meanwhile are skipped, those created are not visited, and a callback returning
  // zero ends the run with FALSE.
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!fn(h, lp)) return FALSE;
  }
  return TRUE;
}

std::vector<HWND> TopLevels(DWORD thread) {
  Guard g = Lock();
  std::vector<HWND> out;
  // Thread 0 stands for all threads, which is why EnumThreadWindows refuses it.
  for (HWND h : FindLocked(S().desktop)->children)
    if (Window* w = FindLocked(h); w && (!thread || w->thread == thread)) out.push_back(h);
  return out;
}

}  // namespace

KLAPI BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) noexcept try {
  std::vector<HWND> list;
  {
    Guard g = Lock();
    // A null parent lists every window below the desktop, at all depths; an unknown parent gives
    // an empty list.
    DescendantsLocked(parent ? parent : S().desktop, &list);
  }
  return Enumerate(list, fn, lp);
} KL_CATCH(FALSE)

KLAPI BOOL EnumWindows(WNDENUMPROC fn, LPARAM lp) noexcept try { return Enumerate(TopLevels(0), fn, lp); } KL_CATCH(FALSE)

KLAPI BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC fn, LPARAM lp) noexcept try {
  if (!thread) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return Enumerate(TopLevels(thread), fn, lp);
} KL_CATCH(FALSE)

KLAPI LONG GetWindowLongW(HWND h, int index) noexcept try { return GetLong(h, index); } KL_CATCH(0)
KLAPI LONG GetWindowLongA(HWND h, int index) noexcept try { return GetLong(h, index); } KL_CATCH(0)
KLAPI LONG SetWindowLongW(HWND h, int index, LONG v) noexcept try { return SetLong(h, index, v, false); } KL_CATCH(0)
KLAPI LONG SetWindowLongA(HWND h, int index, LONG v) noexcept try { return SetLong(h, index, v, true); } KL_CATCH(0)

KLAPI int GetDlgCtrlID(HWND h) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
  // A window without WS_CHILD reports 0, even if an identifier was stored for it.
  return (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
} KL_CATCH(0)

KLAPI BOOL SetWindowTextW(HWND h, LPCWSTR s) noexcept try {
  if (!IsWindow(h)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // The text goes through the window procedure, so a control can keep or refuse it in its own way.
  return Send(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL SetWindowTextA(HWND h, LPCSTR s) noexcept try {
  if (!IsWindow(h)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  return Send(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s), true) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI int GetWindowTextW(HWND h, LPWSTR out, int n) noexcept try {
  if (!out || n <= 0) return 0;
  // Emptied first, so the caller finds a valid empty string if the window is unknown or its
  // procedure writes nothing.
  out[0] = 0;
  if (!IsWindow(h)) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
  return static_cast<int>(Send(h, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(out)));
} KL_CATCH(0)

KLAPI int GetWindowTextA(HWND h, LPSTR out, int n) noexcept try {
  if (!out || n <= 0) return 0;
  out[0] = 0;
  if (!IsWindow(h)) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
  return static_cast<int>(Send(h, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(out), true));
} KL_CATCH(0)

KLAPI int GetWindowTextLengthW(HWND h) noexcept try {
  if (!IsWindow(h)) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
  return static_cast<int>(Send(h, WM_GETTEXTLENGTH, 0, 0));
} KL_CATCH(0)

namespace {

// The window rectangle on the screen, or the client rectangle.
BOOL RectOf(HWND h, LPRECT r, bool client) {
  if (!r) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  *r = !client ? ScreenRectLocked(*w) : w->h == S().desktop ? w->rect : ClientRectLocked(*w);
  return TRUE;
}

}  // namespace

KLAPI BOOL GetWindowRect(HWND h, LPRECT r) noexcept try { return RectOf(h, r, false); } KL_CATCH(FALSE)
KLAPI BOOL GetClientRect(HWND h, LPRECT r) noexcept try { return RectOf(h, r, true); } KL_CATCH(FALSE)

KLAPI int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) noexcept try {
  Guard g = Lock();
  // A null handle stands for the screen, whose origin is 0,0.
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Window* w = FindLocked(from);
    if (!w) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
    a = ClientOriginLocked(*w);
  }
  if (to) {
    Window* w = FindLocked(to);
    if (!w) return kl::Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
    b = ClientOriginLocked(*w);
  }
  // For a client area that starts at 103,122 on the screen, mapping to the screen adds 103 and
  // 122, and mapping back subtracts them.
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; pts && i < n; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  // A result of zero is also valid when both origins agree; the cleared error lets the caller tell
  // it from a failure.
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
} KL_CATCH(0)

KLAPI BOOL ClientToScreen(HWND h, LPPOINT p) noexcept try {
  if (!p || !IsWindow(h)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  MapWindowPoints(h, nullptr, p, 1);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL ScreenToClient(HWND h, LPPOINT p) noexcept try {
  if (!p || !IsWindow(h)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  MapWindowPoints(nullptr, h, p, 1);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD ex) noexcept try {
  if (!r) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Scroll bars are left out of the calculation, so a caller that wants them must add their width
  // itself.
  RECT f = FrameLocked(style & ~(WS_VSCROLL | WS_HSCROLL), ex);
  r->left -= f.left;
  // A client area of 0,0,200,100 with a plain caption becomes -3,-22,203,103; a menu moves the top
  // another 19 up.
  r->top -= f.top + (menu ? kCaption : 0);
  r->right += f.right;
  r->bottom += f.bottom;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) noexcept try {
  // With SWP_NOZORDER the null in the place of the window to insert after is ignored.
  return SetWindowPosInternal(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
} KL_CATCH(FALSE)

KLAPI BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) noexcept try {
  // The mask removes the internal flags kNoClientSize and kNoClientMove, which a caller must not
  // be able to set.
  return SetWindowPosInternal(h, after, x, y, cx, cy, flags & 0x07FF);
} KL_CATCH(FALSE)

KLAPI HWND WindowFromPoint(POINT pt) noexcept try {
  int hit = 0;
  return HitTest(pt, &hit);
} KL_CATCH(nullptr)

KLAPI HWND ChildWindowFromPoint(HWND parent, POINT pt) noexcept try {
  Guard g = Lock();
  Window* p = FindLocked(parent);
  if (!p) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  RECT client = p->h == S().desktop ? p->rect : ClientRectLocked(*p);
  if (!PtInRect(&client, pt)) return nullptr;
  // The first hit from the top wins, hidden and disabled children included. Only direct children
  // are tried, and a point between them gives the parent itself.
  for (HWND c : p->children) {
    Window* w = FindLocked(c);
    if (w && PtInRect(&w->rect, pt)) return c;
  }
  return parent;
} KL_CATCH(nullptr)

KLAPI int GetSystemMetrics(int index) noexcept try {
  Guard g = Lock();
  const SIZE screen = S().screen;
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return screen.cx;
    case SM_CYSCREEN: return screen.cy;
    case SM_CYFULLSCREEN: return screen.cy - kCaption;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return kScroll;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return kScroll;
    case SM_CYCAPTION: case SM_CYMENU: return kCaption;
    case SM_CYSMCAPTION: return 15;
    case SM_CXBORDER: case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXFRAME: case SM_CYFRAME: return kFrame;
    case SM_CXEDGE: case SM_CYEDGE: return kEdge;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXSIZE: case SM_CYSIZE: return kCaption - 1;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    // An unknown metric gives 0 without setting an error.
    default: return 0;
  }
} KL_CATCH(0)

KLAPI BOOL KLUiSetScreenSize(int cx, int cy) noexcept try {
  if (cx < 64 || cy < 64 || cx > 16384 || cy > 16384) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  State& s = S();
  s.screen = SIZE{cx, cy};
  // The desktop's rect must follow the screen size, as its client area is read from there;
  // existing windows keep their places.
  FindLocked(s.desktop)->rect = RECT{0, 0, cx, cy};
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLUiGetCaptionButtonRect(HWND h, int hit, LPRECT out) noexcept try {
  if (!out) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w || (w->style & WS_CHILD) || (w->style & WS_CAPTION) != WS_CAPTION || !(w->style & WS_SYSMENU)) return FALSE;
  RECT r = ScreenRectLocked(*w);
  // Scroll bars are masked out because f.right must be the bare border, from which the button's
  // place is counted.
  RECT f = FrameLocked(w->style & ~(WS_VSCROLL | WS_HSCROLL), w->exStyle);
  const int size = kCaption - 4;
  // The top is counted from f.left, the border alone, since f.top already includes the caption.
  // For a plain caption window 200 wide at 0,0 the button spans 180 to 195 across and 5 to 18
  // down.
  RECT close{r.right - f.right - 2 - size, r.top + f.left + 2, r.right - f.right - 2, r.top + f.left + 2 + size - 2};
  if (hit == HTCLOSE) {
    *out = close;
    return TRUE;
  }
  // The help button appears only when there are no minimize and maximize boxes, and stands 17 to
  // the left of the close button, at 163 to 178 in the same example.
  if (hit == HTHELP && (w->exStyle & WS_EX_CONTEXTHELP) && !(w->style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
    *out = close;
    OffsetRect(out, -(size + 2), 0);
    return TRUE;
  }
  return FALSE;
} KL_CATCH(FALSE)
