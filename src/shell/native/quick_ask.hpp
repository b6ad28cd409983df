#pragma once
// The quick-ask shortcut: Ctrl+Shift+Space opens a new ask from anywhere on the desktop.
#include "platform/app.hpp"
#include "shell/native/global_shortcut.hpp"

namespace vl::shell::native {

inline const Shortcut QUICK_ASK_SHORTCUT{.control = true, .shift = true, .code = "Space"};

// Registers the shortcut once at start-up; a failure is logged and start-up goes on.
void register_quick_ask_hotkey(const platform::AppHandle& app);
// A press opens a new ask; a release does nothing.
void handle_quick_ask_hotkey(const platform::AppHandle& app, const Shortcut& shortcut, ShortcutEvent event);

}  // namespace vl::shell::native
