// The scripted user: steps played through the input queue, one at each idle turn of
// a message loop.
#include "klscript.h"

#ifdef KL_SCRIPT_GTEST
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <cstdio>

namespace kltest {
namespace {

// Plays a list of named steps as pointer, key and character input, driven by the window manager's
// idle callback. The builder methods append entries that hold closures; Play installs Idle as the
// user, and OnIdle runs the entry at next_. A closure answers Done, Again or Fail, and Again runs
// it once more at the next idle turn with a higher Context::turn, which is how steps wait for
// their own input to take effect. The first failure stops the script for good.
constexpr int kMaxTurns = 20;

std::string Narrow(const std::u16string& s) {
  if (s.empty()) return "";
  // The first call only measures. The length is passed explicitly, so the count includes no
  // terminator and the string can be sized to it exactly; a failed call counts as an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(0, n)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string TextOf(HWND h) {
  WCHAR buf[1024];
  // Longer text is cut to 1023 characters, the last place being the terminator's, so a comparison
  // with anything longer cannot succeed.
  GetWindowTextW(h, buf, 1024);
  return buf;
}

std::u16string ClassOf(HWND h) {
  WCHAR buf[64];
  GetClassNameW(h, buf, 64);
  return buf;
}

std::string Id(int id) { return std::to_string(id); }

struct Search {
  int id;
  HWND visible = nullptr, any = nullptr;
};

BOOL FindId(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (GetDlgCtrlID(h) != s->id) return TRUE;
  // The first match is kept even when hidden, as a fallback. The search goes on because another
  // window with the same id, perhaps on another page, may be visible; FALSE ends the enumeration
  // once one is.
  if (!s->any) s->any = h;
  if (IsWindowVisible(h)) {
    s->visible = h;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND Script::Context::Control(int id) const {
  HWND in = target ? target : GetActiveWindow();
  if (!in) return nullptr;
  Search s{id};
  EnumChildWindows(in, FindId, reinterpret_cast<LPARAM>(&s));
  return s.visible ? s.visible : s.any;
}

POINT Script::Context::Centre(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT Script::Context::CentreOf(HWND h, const RECT& client) {
  POINT p{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
  MapWindowPoints(h, nullptr, &p, 1);
  return p;
}

void Script::Context::Click(POINT p) {
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOWN);
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_LUP);
}

void Script::Context::DoubleClick(POINT p) {
  // The sequence is down, up, double, up: a double click arrives as a full click followed by a
  // second press of its own kind.
  Click(p);
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOUBLE);
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_LUP);
}

void Script::Context::RightClick(POINT p) {
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_RDOWN);
  KLUiInputPointer(p.x, p.y, KLUI_POINTER_RUP);
}

void Script::Context::Drag(POINT from, POINT to) {
  KLUiInputPointer(from.x, from.y, KLUI_POINTER_LDOWN);
  // The midpoint gives the control a move in between, as a real drag would: from 10 to 50 it sees
  // 30, then 50.
  KLUiInputPointer((from.x + to.x) / 2, (from.y + to.y) / 2, KLUI_POINTER_MOVE);
  KLUiInputPointer(to.x, to.y, KLUI_POINTER_MOVE);
  KLUiInputPointer(to.x, to.y, KLUI_POINTER_LUP);
}

void Script::Context::Press(UINT vk, UINT mods) {
  // The order must match the bits of Mods: bit 0 is Shift, bit 1 Ctrl, bit 2 Alt. With mods 5,
  // Shift and Alt go down, the key is pressed and released, then Alt and Shift come up in reverse.
  const UINT keys[] = {VK_SHIFT, VK_CONTROL, VK_MENU};
  for (int i = 0; i < 3; ++i)
    if (mods & (1u << i)) KLUiInputKey(keys[i], TRUE);
  KLUiInputKey(vk, TRUE);
  KLUiInputKey(vk, FALSE);
  for (int i = 2; i >= 0; --i)
    if (mods & (1u << i)) KLUiInputKey(keys[i], FALSE);
}

void Script::Context::Type(const std::u16string& text) {
  for (char16_t c : text) KLUiInputChar(c);
}

Script& Script::Add(const std::string& name, StepFn fn, bool yields) {
  steps_.push_back({name, std::move(fn), yields});
  return *this;
}

Script& Script::Step(const std::string& name, StepFn fn) { return Add(name, std::move(fn), true); }

namespace {

// A step on one control that must be there and shown.
Script::StepFn OnControl(int id, std::function<Script::Turn(Script::Context&, HWND)> fn) {
  // The closure runs long after the builder has returned, so it copies what it needs. The control
  // is looked up again on each turn, since the window may have been replaced or hidden since the
  // last.
  return [id, fn](Script::Context& c) {
    HWND h = c.Control(id);
    if (!h) return c.Fail("no control " + Id(id));
    if (!IsWindowVisible(h)) return c.Fail("control " + Id(id) + " is hidden");
    return fn(c, h);
  };
}

}  // namespace

Script& Script::Click(int id) {
  return Step("Click " + Id(id), OnControl(id, [](Context& c, HWND h) {
                c.Click(Context::Centre(h));
                return Turn::Done;
              }));
}

Script& Script::DoubleClick(int id) {
  return Step("DoubleClick " + Id(id), OnControl(id, [](Context& c, HWND h) {
                c.DoubleClick(Context::Centre(h));
                return Turn::Done;
              }));
}

Script& Script::RightClick(int id) {
  return Step("RightClick " + Id(id), OnControl(id, [](Context& c, HWND h) {
                c.RightClick(Context::Centre(h));
                return Turn::Done;
              }));
}

Script& Script::Check(int id, UINT state) {
  return Step("Check " + Id(id) + " to " + std::to_string(state), OnControl(id, [state](Context& c, HWND h) {
                const UINT now = static_cast<UINT>(SendMessageW(h, BM_GETCHECK, 0, 0));
                if (now == state) return Turn::Done;
                // The state is read before each click, so a button already right is left alone.
                // Turns 0 to 2 may click and turn 3 only judges. A three-state box can need two
                // clicks, for example from 1 through 2 to 0.
                if (c.turn >= 3) return c.Fail("it stays at " + std::to_string(now));
                c.Click(Context::Centre(h));
                return Turn::Again;
              }));
}

Script& Script::Pick(int id, const std::u16string& text) {
  return Step("Pick " + Id(id) + " \"" + Narrow(text) + "\"", OnControl(id, [text](Context& c, HWND h) {
                HWND list = h;
                if (ClassOf(h) == u"ComboBox") {
                  COMBOBOXINFO info{};
                  info.cbSize = sizeof info;
                  if (!GetComboBoxInfo(h, &info)) return c.Fail("not a combo box");
                  // A closed combo box takes two turns: the first clicks to drop the list and
                  // returns Again, the second finds it dropped and picks from it. If it is still
                  // closed by then, the step fails instead of clicking it shut and open in turn.
                  if (!SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0)) {
                    if (c.turn > 0) return c.Fail("its list did not drop");
                    // A drop-down drops from its button, a drop-down list from anywhere.
                    const bool button = (GetWindowLongW(h, GWL_STYLE) & 3) == CBS_DROPDOWN;
                    c.Click(button ? Context::CentreOf(h, info.rcButton) : Context::Centre(h));
                    return Turn::Again;
                  }
                  list = info.hwndList;
                } else if (ClassOf(h) != u"ListBox") {
                  return c.Fail("neither a combo box nor a list box");
                }
                // A start index of -1 makes the search cover the list from its first item.
                LRESULT i = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(text.c_str()));
                if (i < 0) return c.Fail("no such item");
                RECT client, item;
                GetClientRect(list, &client);
                SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                // The rectangle is in the list's client coordinates, so an item even partly
                // outside has to be scrolled first, or the click could miss the list.
                if (item.top < 0 || item.bottom > client.bottom) {
                  // Scrolled into view, as the scroll bar would.
                  SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
                  // Scrolling moved the item, so the earlier rectangle no longer holds.
                  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                }
                c.Click(Context::CentreOf(list, item));
                return Turn::Done;
              }));
}

Script& Script::Type(int id, const std::u16string& text) {
  return Step("Type " + Id(id) + " \"" + Narrow(text) + "\"", OnControl(id, [text](Context& c, HWND h) {
                if (ClassOf(h) == u"ComboBox") {
                  COMBOBOXINFO info{};
                  info.cbSize = sizeof info;
                  // A combo box that reports itself as its item window has no separate edit to
                  // type into.
                  if (!GetComboBoxInfo(h, &info) || info.hwndItem == h) return c.Fail("a combo box without an edit");
                  h = info.hwndItem;
                }
                c.Click(Context::Centre(h));
                // Home followed by Shift+End selects the line, so the typed text replaces it; with
                // no text, the old content stays selected and unchanged.
                c.Press(VK_HOME);
                c.Press(VK_END, kShift);
                c.Type(text);
                return Turn::Done;
              }));
}

Script& Script::Chars(const std::u16string& text) {
  return Step("Chars \"" + Narrow(text) + "\"", [text](Context& c) {
    c.Type(text);
    return Turn::Done;
  });
}

Script& Script::Key(UINT vk, UINT mods) {
  return Step("Key " + std::to_string(vk), [vk, mods](Context& c) {
    c.Press(vk, mods);
    return Turn::Done;
  });
}

Script& Script::Spin(int id, int steps) {
  return Step("Spin " + Id(id) + " by " + std::to_string(steps), OnControl(id, [steps](Context& c, HWND h) {
                if (steps == 0) return Turn::Done;
                RECT r;
                GetWindowRect(h, &r);
                const bool up = steps > 0;
                POINT p = Context::Centre(h);
                // The point lies a quarter of the way in from the end that belongs to the wanted
                // arrow. For a vertical control from 100 to 120, up clicks at 105 and down at 114;
                // the extra 1 allows for the exclusive bottom edge.
                if (GetWindowLongW(h, GWL_STYLE) & UDS_HORZ) p.x = up ? r.right - (r.right - r.left) / 4 - 1 : r.left + (r.right - r.left) / 4;
                else p.y = up ? r.top + (r.bottom - r.top) / 4 : r.bottom - (r.bottom - r.top) / 4 - 1;
                c.Click(p);
                // One click per turn, counted from 0: three steps click on turns 0, 1 and 2, and
                // the last returns Done. The limit kMaxTurns therefore allows at most 20 clicks in
                // one step.
                return c.turn + 1 < std::abs(steps) ? Turn::Again : Turn::Done;
              }));
}

Script& Script::Slide(int id, int pos) {
  return Step("Slide " + Id(id) + " to " + std::to_string(pos), OnControl(id, [pos](Context& c, HWND h) {
                // The second turn only verifies, once the drag has been handled. The position must
                // match exactly.
                if (c.turn > 0) {
                  LRESULT now = SendMessageW(h, TBM_GETPOS, 0, 0);
                  return now == pos ? Turn::Done : c.Fail("the thumb is at " + std::to_string(now));
                }
                const int lo = static_cast<int>(SendMessageW(h, TBM_GETRANGEMIN, 0, 0));
                const int hi = static_cast<int>(SendMessageW(h, TBM_GETRANGEMAX, 0, 0));
                if (pos < lo || pos > hi) return c.Fail("outside the range");
                RECT thumb, channel;
                SendMessageW(h, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
                SendMessageW(h, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
                POINT from = Context::CentreOf(h, thumb), to = from;
                const bool vert = (GetWindowLongW(h, GWL_STYLE) & TBS_VERT) != 0;
                const int a = vert ? channel.top : channel.left, b = vert ? channel.bottom : channel.right;
                // Adding half the range before dividing rounds to the nearest pixel: position 2 of
                // 0 to 3 on a 100-pixel channel starting at 0 gives (200 + 1) / 3 = 67. An empty
                // range would divide by zero, so it uses the channel's start.
                int along = hi > lo ? a + ((pos - lo) * (b - a) + (hi - lo) / 2) / (hi - lo) : a;
                // Only the coordinate along the channel is used after mapping to the screen; the
                // other stays at the thumb's centre.
                POINT at{vert ? 0 : along, vert ? along : 0};
                MapWindowPoints(h, nullptr, &at, 1);
                (vert ? to.y : to.x) = vert ? at.y : at.x;
                c.Drag(from, to);
                return Turn::Again;
              }));
}

Script& Script::Tab(int index) {
  return Step("Tab " + std::to_string(index), OnControl(IDC_KLSHEET_TAB, [index](Context& c, HWND tab) {
                RECT r;
                if (!SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
                  return c.Fail("no tab " + std::to_string(index));
                c.Click(Context::CentreOf(tab, r));
                return Turn::Done;
              }));
}

Script& Script::ContextHelp(int id) {
  return Step("ContextHelp " + Id(id), OnControl(id, [](Context& c, HWND h) {
                // The second turn clicks the control, after the loop has handled the click on the
                // caption button.
                if (c.turn > 0) {
                  c.Click(Context::Centre(h));
                  return Turn::Done;
                }
                RECT b;
                // The control may sit in a child dialog, so the caption is sought on the root
                // window.
                if (!KLUiGetCaptionButtonRect(GetAncestor(h, GA_ROOT), HTHELP, &b)) return c.Fail("no help button");
                c.Click(POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
                return Turn::Again;
              }));
}

Script& Script::Answer(int button, const std::u16string& text) {
  return Step("Answer " + std::to_string(button), [button, text](Context& c) {
    // Takes the modal window alone, not the active one as other steps may, and recognises a
    // message box by its text control.
    HWND box = c.modal;
    HWND shown = box ? GetDlgItem(box, KLUI_MSGBOX_TEXT_ID) : nullptr;
    if (!shown) return c.Fail("no message box is shown");
    // An empty expected text skips the comparison, so a box cannot be required to be blank this
    // way.
    if (!text.empty() && TextOf(shown) != text)
      return c.Fail("the box says \"" + Narrow(TextOf(shown)) + "\", not \"" + Narrow(text) + "\"");
    HWND b = GetDlgItem(box, button);
    if (!b) return c.Fail("the box has no button " + std::to_string(button));
    c.Click(Context::Centre(b));
    return Turn::Done;
  });
}

Script& Script::Advance(DWORD ms) {
  return Step("Advance " + std::to_string(ms), [ms](Context&) {
    KLTestAdvanceClock(ms);
    return Turn::Done;
  });
}

Script& Script::ExpectText(int id, const std::u16string& text) {
  // The false argument marks a check: it puts nothing into the queue, so the next step can run in
  // the same idle turn.
  return Add("ExpectText " + Id(id) + " \"" + Narrow(text) + "\"", OnControl(id, [text](Context& c, HWND h) {
                std::u16string now = TextOf(h);
                return now == text ? Turn::Done : c.Fail("it reads \"" + Narrow(now) + "\"");
              }), false);
}

Script& Script::ExpectChecked(int id, UINT state) {
  return Add("ExpectChecked " + Id(id) + " " + std::to_string(state), OnControl(id, [state](Context& c, HWND h) {
                UINT now = static_cast<UINT>(SendMessageW(h, BM_GETCHECK, 0, 0));
                return now == state ? Turn::Done : c.Fail("it is " + std::to_string(now));
              }), false);
}

Script& Script::ExpectEnabled(int id, bool enabled) {
  // Does without OnControl, so a hidden control can be checked too.
  return Add("ExpectEnabled " + Id(id) + (enabled ? " on" : " off"), [id, enabled](Context& c) {
    HWND h = c.Control(id);
    if (!h) return c.Fail("no control " + Id(id));
    return (IsWindowEnabled(h) != FALSE) == enabled ? Turn::Done : c.Fail(enabled ? "it is disabled" : "it is enabled");
  }, false);
}

Script& Script::ExpectFocus(int id) {
  return Add("ExpectFocus " + Id(id), OnControl(id, [](Context& c, HWND h) {
                HWND f = GetFocus();
                // Focus inside the control counts as well, as when the edit of a combo box holds
                // it.
                if (f == h || IsChild(h, f)) return Turn::Done;
                return c.Fail("the focus is on " + (f ? Id(GetDlgCtrlID(f)) : std::string("nothing")));
              }), false);
}

Script& Script::Do(const std::string& name, std::function<void()> fn) {
  return Step(name, [fn](Context&) {
    fn();
    return Turn::Done;
  });
}

Script::Play::Play(Script& s) {
  // The script is held by address, so it must outlive the Play object. The previous user is saved
  // in old_ and put back by the destructor, so nested plays have to end in reverse order.
  KLUI_USER u{&Script::Idle, &s};
  KLUiSetUser(&u, &old_);
}

Script::Play::~Play() { KLUiSetUser(&old_, nullptr); }

BOOL Script::Idle(void* self, HWND modal) { return static_cast<Script*>(self)->OnIdle(modal); }

void Script::Failed(const std::string& what) {
  failures_.push_back(what);
  stopped_ = true;
#ifdef KL_SCRIPT_GTEST
  ADD_FAILURE() << "scripted user: " << what;
#else
  std::fprintf(stderr, "scripted user: %s\n", what.c_str());
#endif
}

BOOL Script::OnIdle(HWND modal) {
  // After a failure each later idle call gets FALSE at once and no step runs again.
  if (stopped_) return FALSE;
  Context c;
  c.modal = modal;
  c.target = modal ? modal : GetActiveWindow();
  // Checks pass through this loop within one idle turn; it leaves at the first step that yields,
  // repeats or fails.
  while (next_ < steps_.size()) {
    const Entry& e = steps_[next_];
    c.turn = turn_;
    c.message.clear();
    Turn r = e.fn(c);
    const std::string where = "step " + std::to_string(next_ + 1) + " (" + e.name + ")";
    if (r == Turn::Fail) {
      Failed(where + ": " + c.message);
      return FALSE;
    }
    if (r == Turn::Again) {
      // The count belongs to the current step and returns to 0 when it completes. The twentieth
      // Again is reported as a failure, which bounds a step whose condition never comes true.
      if (++turn_ >= kMaxTurns) {
        Failed(where + ": did not complete");
        return FALSE;
      }
      return TRUE;
    }
    ++next_;
    turn_ = 0;
    // A step that acted lets the loop handle what it did before the next one.
    if (e.yields) return TRUE;
  }
  // Reached when the loop is idle and no step is left, even if all of them succeeded. It is
  // recorded as a failure, so Finished turns false.
  Failed(std::string("the script ran out of steps while ") + (modal ? "a dialog was waiting" : "a message loop was waiting"));
  return FALSE;
}

}  // namespace kltest
