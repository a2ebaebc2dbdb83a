// The scripted user: a person at the screen played from a list of steps. Every step
// acts through the window manager's input queue (pointer events at screen points,
// keys, typed characters), as a click or a key press does, and runs when a message
// loop finds its queue idle: the step's input is handled before the next step. A
// script that runs out of steps while a dialog still waits fails the test, and the
// dialog ends with IDCANCEL, so no test can hang on a dialog.
//
//   kltest::Script s;
//   s.Type(IDC_COPIES, u"3").Pick(IDC_PAPER, u"A4").Check(IDC_LANDSCAPE).Key(VK_RETURN);
//   kltest::Script::Play play(s);
//   INT_PTR r = DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_X), nullptr, Proc, 0);
//
// Controls are named by id and looked for in the innermost modal window of the thread
// whose loop is idle (or the active window), depth first, so that the controls of a
// child dialog (a property page) are found too. Steps of another kind (a sheet's page
// change, a file dialog's answer) are added with Step().
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace kltest {

class Script {
 public:
  // Modifier keys held around a key press.
  enum Mods : UINT { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

  // What a step's turn came to: done, wants another idle turn (its input must be
  // handled first), or failed (the message says why).
  enum class Turn { Done, Again, Fail };

  // The state a step's turn sees.
  struct Context {
    HWND modal = nullptr;   // the innermost modal window of the idle thread, or NULL
    HWND target = nullptr;  // where controls are looked for: the modal window, else the active one
    int turn = 0;           // 0 on the step's first turn
    std::string message;    // a failed turn's reason
    // The control with this id under target (visible ones first), or NULL.
    HWND Control(int id) const;
    // The screen point at the centre of a window, or of a rectangle of its client area.
    static POINT Centre(HWND h);
    static POINT CentreOf(HWND h, const RECT& client);
    // Input through the queue.
    static void Click(POINT screen);
    static void DoubleClick(POINT screen);
    static void RightClick(POINT screen);
    static void Drag(POINT from, POINT to);
    static void Press(UINT vk, UINT mods = kNone);
    static void Type(const std::u16string& text);
    Turn Fail(std::string why) {
      message = std::move(why);
      return Turn::Fail;
    }
  };
  using StepFn = std::function<Turn(Context&)>;

  Script() = default;
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // ---- steps ----
  Script& Click(int id);
  Script& DoubleClick(int id);
  Script& RightClick(int id);
  // A check box or radio button clicked unless it is in that state already; the step
  // fails when the click does not leave it so.
  Script& Check(int id, UINT state = BST_CHECKED);
  // A combo box: dropped by a click and the item of that text clicked in its list; a
  // list box: the item clicked (scrolled into view first).
  Script& Pick(int id, const std::u16string& text);
  // An edit (or a drop-down combo box): clicked, its text selected with Home and
  // Shift+End, the text typed over it.
  Script& Type(int id, const std::u16string& text);
  // Characters typed at the focus.
  Script& Chars(const std::u16string& text);
  // A key pressed and released with modifiers held.
  Script& Key(UINT vk, UINT mods = kNone);
  // An up-down control's up arrow clicked `steps` times (down arrow for steps < 0).
  Script& Spin(int id, int steps);
  // A track bar's thumb dragged to the position.
  Script& Slide(int id, int pos);
  // The caption's help button clicked, then the control.
  Script& ContextHelp(int id);
  // A click on tab index of the property sheet's tab control.
  Script& Tab(int index);
  // The next message box: its text checked (when given) and its button clicked.
  Script& Answer(int button, const std::u16string& text = u"");
  // The virtual clock moved on (KLTestSetVirtualClock must be on).
  Script& Advance(DWORD ms);
  // Checks of what a person sees.
  Script& ExpectText(int id, const std::u16string& text);
  Script& ExpectChecked(int id, UINT state);
  Script& ExpectEnabled(int id, bool enabled);
  Script& ExpectFocus(int id);
  // A check or action of the test's own, run in turn with the steps.
  Script& Do(const std::string& name, std::function<void()> fn);
  // A step of any kind: fn runs on each idle turn until it is done (at most 20 turns).
  Script& Step(const std::string& name, StepFn fn);

  // ---- playing ----
  // The script as the process's user while the object lives.
  class Play {
   public:
    explicit Play(Script& s);
    ~Play();
    Play(const Play&) = delete;
    Play& operator=(const Play&) = delete;

   private:
    KLUI_USER old_{};
  };
  // Every step taken and none failed.
  bool Finished() const { return next_ == steps_.size() && failures_.empty(); }
  size_t StepsTaken() const { return next_; }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  struct Entry {
    std::string name;
    StepFn fn;
    bool yields;  // the loop runs before the next step (not for checks)
  };
  Script& Add(const std::string& name, StepFn fn, bool yields);
  static BOOL Idle(void* self, HWND modal);
  BOOL OnIdle(HWND modal);
  void Failed(const std::string& what);

  std::vector<Entry> steps_;
  size_t next_ = 0;
  int turn_ = 0;
  bool stopped_ = false;
  std::vector<std::string> failures_;
};

}  // namespace kltest
