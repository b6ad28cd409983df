#pragma once
// System-wide key combinations through a key grab of the X11 window system (keybinder).
// Main thread only.
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace vl::platform {

// Grabs the combination, named in GTK's accelerator syntax ("<Control><Shift>space"), and, only
// when that worked, calls on_press at each press until the process ends. Fails when there is no
// X11 display, or when the desktop or another program holds the combination.
Status bind_global_shortcut(const std::string& accelerator, std::function<void()> on_press);

}  // namespace vl::platform
