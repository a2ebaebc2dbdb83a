// What the time area offers the process area: the sleep-scale setting a started
// program inherits through its environment.
#pragma once

#include <string>

namespace kl {

// The sleep scale a test set, as text for the environment ("" when none was set).
std::string SleepScaleSetting();

}  // namespace kl
