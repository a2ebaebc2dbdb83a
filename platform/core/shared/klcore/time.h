// What the time area offers the other areas: the sleep-scale setting a started
// program inherits through its environment, and the virtual clock's state for the
// areas that wait on the clock (the window manager's timers).
#pragma once

#include <string>

namespace kl {

// The sleep scale a test set, as text for the environment ("" when none was set).
std::string SleepScaleSetting();

// True while a test runs the clock by hand (KLTestSetVirtualClock).
bool VirtualClockOn();
// Calls fn (from the advancing thread, no lock of the clock held) whenever the
// virtual clock moves, so that waits measured on it can look again.
void AddClockListener(void (*fn)());

}  // namespace kl
