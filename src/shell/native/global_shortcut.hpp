#pragma once
// System-wide keyboard shortcuts: the key combinations the program names, grabbed through the
// platform's global shortcut. Main thread only.
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace vl::shell::native {

// Modifiers and a physical key, named by its key code ("Space").
struct Shortcut {
  bool control = false, shift = false, alt = false, super = false;
  std::string code;
};

enum class ShortcutEvent { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutEvent)>;

// Grabs the combination and, only when that worked, keeps the handler for it until the process
// ends. Fails when the desktop or another program holds the combination.
Status register_global_shortcut(const Shortcut& shortcut, ShortcutHandler handler);

}  // namespace vl::shell::native
