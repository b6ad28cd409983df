/*
 * Registers the quick-ask global shortcut and routes its events to window::open_new_ask. The
 * callback captures app by value and forwards each event to handle_quick_ask_hotkey, which acts
 * only on presses.
 */
#include "shell/native/quick_ask.hpp"

#include "lib/log_targets.hpp"
#include "shell/window/in_app.hpp"

namespace vl::shell::native {

void register_quick_ask_hotkey(const platform::AppHandle& app) {
  auto registered = register_global_shortcut(
      QUICK_ASK_SHORTCUT, [app](const Shortcut& shortcut, ShortcutEvent event) { handle_quick_ask_hotkey(app, shortcut, event); });
  // A failed registration is only logged, so start-up continues without the shortcut.
  if (!registered) log::warn(log::target::native, "quick-ask hotkey not registered: {}", registered.error());
}

void handle_quick_ask_hotkey(const platform::AppHandle& app, const Shortcut&, ShortcutEvent event) {
  if (event == ShortcutEvent::Pressed) window::open_new_ask(app);
}

}  // namespace vl::shell::native
