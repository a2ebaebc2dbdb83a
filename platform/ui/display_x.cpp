// The X display: every visible top-level window shown as an X window of its size at
// its screen position, its surface's pixels put into it (through a shared-memory
// segment when the server offers MIT-SHM), and the X events turned into what the
// window manager knows: exposures show the surface again, buttons and motion become
// pointer input, keys become key and character input, the window manager's delete
// request becomes WM_CLOSE. The display is the process's user: its idle turn paints
// what is pending, shows it, and waits briefly for X events (the wait is short, so
// that messages posted by other threads are seen soon).
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "dc.h"
#include "klwin/uidisplay.h"
#include "klwin/uiinput.h"

namespace kl::ui {
namespace {

// The display's record of one window. An id of 0 means the X window is not created yet; x, y, cx
// and cy hold the geometry last sent to the server, which Sync compares with the window manager's;
// exposed starts true so that the first picture covers the whole window.
struct XWin {
  xcb_window_t id = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  bool mapped = false, exposed = true;
  xcb_shm_seg_t seg = 0;
  int shmid = -1;
  // Non-null exactly while a segment is attached here, and so the test FreeShm and Put go by;
  // shmSize is its length in bytes.
  void* shm = nullptr;
  size_t shmSize = 0;
};

// One open connection with its windows and keyboard map. It is reached through g_display with
// g_displayMutex held, from KLUiOpenDisplay until KLUiCloseDisplay deletes it.
struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_gcontext_t gc = 0;
  bool shm = false;
  xcb_atom_t protocols = 0, deleteWindow = 0;
  std::map<HWND, XWin> wins;
  // The user that was set before this display opened, put back when it closes.
  KLUI_USER previous{};
  // The keyboard map: keysyms per keycode.
  xcb_keycode_t minKey = 0;
  int perKey = 0;
  // A flat table: perKey keysyms for minKey, then perKey for the next keycode, and so on. SymOf
  // does the indexing.
  std::vector<xcb_keysym_t> syms;
  // Followed from Shift's own press and release events, and used to choose the keysym column for
  // characters.
  bool shift = false;
};

Display* g_display = nullptr;
std::mutex g_displayMutex;  // held by the display's idle turn and by opening and closing it

// Waits for the server's answer. The 0 argument lets the server create a name it does not know
// yet; a failed request gives 0.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

// Detaches both sides. The segment was marked for removal when it was made, so the last detach
// frees it. The size goes back to 0 so that Put sees a mismatch and makes a new segment.
void FreeShm(Display& d, XWin& w) {
  if (!w.shm) return;
  xcb_shm_detach(d.c, w.seg);
  shmdt(w.shm);
  w.shm = nullptr;
  w.shmSize = 0;
}

void DestroyXWin(Display& d, XWin& w) {
  FreeShm(d, w);
  xcb_destroy_window(d.c, w.id);
}

// The visible top-level windows of the calling thread, with their screen rectangles.
std::map<HWND, RECT> Shown() {
  std::map<HWND, RECT> out;
  Guard g = Lock();
  Window* desk = FindLocked(S().desktop);
  for (HWND t : desk ? desk->children : std::vector<HWND>{}) {
    Window* w = FindLocked(t);
    // Empty rectangles are left out because X refuses a window of zero width or height.
    if (w && w->thread == GetCurrentThreadId() && VisibleLocked(*w) && w->rect.right > w->rect.left &&
        w->rect.bottom > w->rect.top)
      out[t] = ScreenRectLocked(*w);
  }
  return out;
}

// px must hold the whole window, cx * cy pixels in rows of cx; part is the rectangle of it to
// show, in window coordinates.
void Put(Display& d, XWin& w, const std::vector<DWORD>& px, const RECT& part) {
  if (d.shm) {
    const size_t need = px.size() * 4;
    // Only the byte count matters: a window going from 200x100 to 100x200 keeps its 80,000-byte
    // segment, since the row length is passed with each request.
    if (w.shmSize != need) {
      FreeShm(d, w);
      w.shmid = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
      if (w.shmid >= 0) {
        w.shm = shmat(w.shmid, nullptr, 0);
        shmctl(w.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        // shmat reports failure as -1, not null; turning it into null lets the later checks test
        // for null alone.
        if (w.shm == reinterpret_cast<void*>(-1)) w.shm = nullptr;
      }
      if (w.shm) {
        w.seg = xcb_generate_id(d.c);
        xcb_shm_attach(d.c, w.seg, static_cast<uint32_t>(w.shmid), 0);
        w.shmSize = need;
      } else {
        // The code then falls through to the plain requests below, so this picture is still shown.
        d.shm = false;  // the segment could not be had: plain requests from now on
      }
    }
    if (w.shm) {
      std::memcpy(w.shm, px.data(), need);
      // The full window size tells the server the row length of the segment; the offsets and size
      // after it pick out part, which lands at the same place in the window.
      xcb_shm_put_image(d.c, w.id, d.gc, static_cast<uint16_t>(w.cx), static_cast<uint16_t>(w.cy),
                        static_cast<uint16_t>(part.left), static_cast<uint16_t>(part.top),
                        static_cast<uint16_t>(part.right - part.left), static_cast<uint16_t>(part.bottom - part.top),
                        static_cast<int16_t>(part.left), static_cast<int16_t>(part.top), d.screen->root_depth,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, w.seg, 0);
      return;
    }
  }
  // Rows in requests of at most 256 KB.
  const LONG width = part.right - part.left;
  // For a width of 400 this is 163 rows, or 260,800 bytes. The inner max avoids dividing by zero,
  // and the outer one keeps the loop advancing when a single row exceeds the limit.
  const LONG rowsPer = std::max<LONG>(1, 65536 / std::max<LONG>(width, 1));
  std::vector<DWORD> chunk;
  for (LONG y = part.top; y < part.bottom; y += rowsPer) {
    const LONG n = std::min(rowsPer, part.bottom - y);
    chunk.resize(static_cast<size_t>(width) * static_cast<size_t>(n));
    // The request needs its rows packed at the part's width, while rows in px are w.cx apart, so
    // they are gathered one by one.
    for (LONG r = 0; r < n; ++r)
      std::memcpy(chunk.data() + static_cast<size_t>(r) * static_cast<size_t>(width),
                  px.data() + static_cast<size_t>(y + r) * static_cast<size_t>(w.cx) + static_cast<size_t>(part.left),
                  static_cast<size_t>(width) * 4);
    xcb_put_image(d.c, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, d.gc, static_cast<uint16_t>(width), static_cast<uint16_t>(n),
                  static_cast<int16_t>(part.left), static_cast<int16_t>(y), 0, d.screen->root_depth,
                  static_cast<uint32_t>(chunk.size() * 4), reinterpret_cast<const uint8_t*>(chunk.data()));
  }
}

// Makes the X windows match the window manager's and shows what was drawn.
void Sync(Display& d) {
  // A copy: the window manager's lock was released when Shown returned, so it is not held from
  // there through the painting below.
  const std::map<HWND, RECT> shown = Shown();
  for (auto it = d.wins.begin(); it != d.wins.end();) {
    if (!shown.count(it->first)) {
      DestroyXWin(d, it->second);
      it = d.wins.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [h, r] : shown) {
    // Comes before SurfacePixels, so that the pixels read below include what was waiting to be
    // painted.
    PaintPendingTree(h);
    // Adds an empty record, with id 0, for a window seen for the first time.
    XWin& w = d.wins[h];
    const LONG cx = r.right - r.left, cy = r.bottom - r.top;
    if (!w.id) {
      w.id = xcb_generate_id(d.c);
      const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
      // The values must stand in the order of their mask bits, lowest first: background pixel,
      // then event mask.
      const uint32_t values[2] = {d.screen->black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                                      XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      xcb_create_window(d.c, XCB_COPY_FROM_PARENT, w.id, d.screen->root, static_cast<int16_t>(r.left),
                        static_cast<int16_t>(r.top), static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, d.screen->root_visual, mask, values);
      // Announcing the delete protocol makes a window manager send a client message when the user
      // closes the window, instead of cutting the connection.
      xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, w.id, d.protocols, XCB_ATOM_ATOM, 32, 1, &d.deleteWindow);
      WCHAR title[256] = {};
      GetWindowTextW(h, title, 256);
      std::string utf8;
      // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
      for (int i = 0; title[i]; ++i) utf8.push_back(title[i] < 0x80 ? static_cast<char>(title[i]) : '?');
      xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(utf8.size()), utf8.data());
      xcb_map_window(d.c, w.id);
      w.mapped = true;
      w.exposed = true;
    } else if (w.x != r.left || w.y != r.top || w.cx != cx || w.cy != cy) {
      const uint32_t v[4] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), static_cast<uint32_t>(cx),
                             static_cast<uint32_t>(cy)};
      xcb_configure_window(d.c, w.id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           v);
      w.exposed = true;
    }
    // Stored even if no pixels follow, because Handle adds this position to event coordinates.
    w.x = r.left, w.y = r.top, w.cx = cx, w.cy = cy;
    std::vector<DWORD> px;
    LONG sx = 0, sy = 0;
    RECT dirty{};
    // A surface that is absent or not yet of the window's size is passed over. The exposed flag
    // stays as it was, so a full repaint that is due waits for a later turn.
    if (!SurfacePixels(h, &px, &sx, &sy, &dirty) || sx != cx || sy != cy) continue;
    RECT part = w.exposed ? RECT{0, 0, cx, cy} : dirty;
    if (part.right > part.left && part.bottom > part.top) Put(d, w, px, part);
    w.exposed = false;
  }
  // xcb buffers requests; without the flush they could sit unsent while Idle waits.
  xcb_flush(d.c);
}

// Sets *out only when it finds the window. An event still queued for a window already destroyed
// gives nullptr, and Handle drops it.
HWND WindowOf(Display& d, xcb_window_t id, XWin** out) {
  for (auto& [h, w] : d.wins)
    if (w.id == id) {
      *out = &w;
      return h;
    }
  return nullptr;
}

xcb_keysym_t SymOf(const Display& d, xcb_keycode_t code, int column) {
  // With minKey 8 and perKey 7, keycode 38 in column 1 is entry 30 * 7 + 1 = 211. A code below
  // minKey would wrap here, but the test on the next line rejects it before i is used.
  const size_t i = static_cast<size_t>(code - d.minKey) * static_cast<size_t>(d.perKey) + static_cast<size_t>(column);
  return code >= d.minKey && d.perKey > column && i < d.syms.size() ? d.syms[i] : 0;
}

// The virtual key of a keysym (0 for one the window manager has no key for).
UINT VirtualKey(xcb_keysym_t s) {
  if (s >= 'a' && s <= 'z') return s - 'a' + 'A';
  if ((s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9')) return s;
  // The function keys run in step in both numberings: 0xFFC0 is two past 0xFFBE and gives VK_F1 +
  // 2, which is VK_F3.
  if (s >= 0xFFBE && s <= 0xFFC9) return VK_F1 + (s - 0xFFBE);
  switch (s) {
    case ' ': return VK_SPACE;
    case 0xFF08: return VK_BACK;
    case 0xFF09: return VK_TAB;
    case 0xFF0D: return VK_RETURN;
    case 0xFF1B: return VK_ESCAPE;
    case 0xFF51: return VK_LEFT;
    case 0xFF52: return VK_UP;
    case 0xFF53: return VK_RIGHT;
    case 0xFF54: return VK_DOWN;
    case 0xFF50: return VK_HOME;
    case 0xFF57: return VK_END;
    case 0xFFFF: return VK_DELETE;
    case 0xFFE1:
    case 0xFFE2: return VK_SHIFT;
    case 0xFFE3:
    case 0xFFE4: return VK_CONTROL;
    case 0xFFE9:
    case 0xFFEA: return VK_MENU;
    default: return 0;
  }
}

// Turns one event into window manager input; the caller frees the event.
void Handle(Display& d, xcb_generic_event_t* e) {
  XWin* w = nullptr;
  // The top bit only marks events sent by another client, so it is masked off before the type is
  // compared.
  switch (e->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
      if (WindowOf(d, x->window, &w)) w->exposed = true;
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
      if (!WindowOf(d, b->event, &w)) break;
      const bool down = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
      // Event positions are relative to the X window and the input calls get screen positions:
      // 20,30 in a window at 100,50 becomes 120,80.
      const LONG x = w->x + b->event_x, y = w->y + b->event_y;
      if (b->detail == 1) KLUiInputPointer(x, y, down ? KLUI_POINTER_LDOWN : KLUI_POINTER_LUP);
      else if (b->detail == 3) KLUiInputPointer(x, y, down ? KLUI_POINTER_RDOWN : KLUI_POINTER_RUP);
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
      if (WindowOf(d, m->event, &w)) KLUiInputPointer(w->x + m->event_x, w->y + m->event_y, KLUI_POINTER_MOVE);
      break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      const bool down = (e->response_type & 0x7F) == XCB_KEY_PRESS;
      // The virtual key comes from the unshifted column, so Shift with the 1 key is still key '1',
      // while the character below may be '!'.
      const xcb_keysym_t base = SymOf(d, k->detail, 0);
      const UINT vk = VirtualKey(base);
      if (vk == VK_SHIFT) d.shift = down;
      if (vk) KLUiInputKey(vk, down);
      const xcb_keysym_t typed = d.shift ? SymOf(d, k->detail, 1) : base;
      // Only printable ASCII goes in as a character, and only on the press; with Control held the
      // key input stands alone.
      if (down && typed >= 0x20 && typed < 0x7F && !(k->state & XCB_MOD_MASK_CONTROL))
        KLUiInputChar(static_cast<WCHAR>(typed));
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      auto* c = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (c->type == d.protocols && c->data.data32[0] == d.deleteWindow)
        if (HWND h = WindowOf(d, c->window, &w)) PostMessageW(h, WM_CLOSE, 0, 0);
      break;
    }
    default: break;
  }
}

// One turn: show the current state, take in events, show what they changed. FALSE means the
// display is closed or its connection has failed.
BOOL Idle(void*, HWND) {
  std::lock_guard<std::mutex> l(g_displayMutex);
  Display* d = g_display;
  if (!d) return FALSE;
  Sync(*d);
  pollfd p{xcb_get_file_descriptor(d->c), POLLIN, 0};
  // xcb may already have read events into its own queue, which poll on the descriptor cannot see.
  // Asking the queue first avoids a needless wait of up to 20 ms.
  xcb_generic_event_t* e = xcb_poll_for_event(d->c);
  if (!e && poll(&p, 1, 20) > 0) e = xcb_poll_for_event(d->c);
  for (; e; e = xcb_poll_for_event(d->c)) {
    Handle(*d, e);
    std::free(e);
  }
  if (xcb_connection_has_error(d->c)) return FALSE;
  Sync(*d);
  return TRUE;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

// Opening an already open display succeeds and changes nothing.
KLAPI BOOL KLUiOpenDisplay(void) noexcept try {
  std::lock_guard<std::mutex> l(g_displayMutex);
  if (g_display) return TRUE;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return kl::Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
  int screenNo = 0;
  xcb_connection_t* c = xcb_connect(name, &screenNo);
  // xcb_connect returns an object even when it fails, and that object still has to be
  // disconnected.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return kl::Fail<BOOL>(ERROR_CONNECTION_REFUSED, FALSE);
  }
  auto d = std::make_unique<Display>();
  d->c = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen number that xcb_connect took from the display name.
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  d->screen = it.data;
  // Surfaces are 32-bit 0x00RRGGBB pixels: the server must take them as they are.
  if (!d->screen || d->screen->root_depth != 24) {
    xcb_disconnect(c);
    return kl::Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
  }
  d->gc = xcb_generate_id(c);
  xcb_create_gc(c, d->gc, d->screen->root, 0, nullptr);
  xcb_shm_query_version_reply_t* shm = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  // Any reply at all counts as support. Put clears the flag later if a segment cannot be had.
  d->shm = shm != nullptr;
  std::free(shm);
  d->protocols = Atom(c, "WM_PROTOCOLS");
  d->deleteWindow = Atom(c, "WM_DELETE_WINDOW");
  const xcb_setup_t* setup = xcb_get_setup(c);
  d->minKey = setup->min_keycode;
  xcb_get_keyboard_mapping_reply_t* km = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  if (km) {
    d->perKey = km->keysyms_per_keycode;
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(km);
    d->syms.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(km));
    std::free(km);
  }
  KLUI_USER me{Idle, nullptr};
  // Idle can be called from here on, but it waits on the mutex, which is held until g_display is
  // set.
  KLUiSetUser(&me, &d->previous);
  g_display = d.release();
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLUiCloseDisplay(void) noexcept try {
  std::lock_guard<std::mutex> l(g_displayMutex);
  Display* d = g_display;
  if (!d) return FALSE;
  g_display = nullptr;
  // The windows and their segments go while the connection is still open, since both need requests
  // on it.
  for (auto& [h, w] : d->wins) DestroyXWin(*d, w);
  xcb_free_gc(d->c, d->gc);
  xcb_disconnect(d->c);
  // An empty saved record means there was no earlier user, so null is passed instead of a record
  // without a function.
  KLUiSetUser(d->previous.pfnIdle ? &d->previous : nullptr, nullptr);
  delete d;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI DWORD KLUiDisplayWindow(HWND h) noexcept try {
  // Gives 0 both when the display is closed and when the window has no X window yet. The mutex
  // lets another thread ask while idle turns run.
  std::lock_guard<std::mutex> l(g_displayMutex);
  if (!g_display) return 0;
  auto it = g_display->wins.find(h);
  return it == g_display->wins.end() ? 0 : it->second.id;
} KL_CATCH(0)
