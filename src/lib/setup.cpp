#include "lib/setup.hpp"

#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "shell/native/quick_ask.hpp"
#include "shell/window/deep_links.hpp"
#include "shell/window/main_window.hpp"
#include "updater/silent_update.hpp"

namespace vl {

Status setup_app(const platform::AppHandle& handle) {
  const platform::AppHandle app = handle;

  // Application menu and its event handler: added by the menu module.

  // Tray (only when VL_CAPTURE_V2_ENABLED is exactly "1"): added by the tray module.

  shell::native::register_quick_ask_hotkey(app);  // logs its own failure

  if (auto made = shell::window::create_capture_panel_window(app); !made) {
    log::warn(log::target::lib, "capture panel not created: {}", made.error());
  }

  // Capture event relays, one listener per name of CAPTURE_EVENTS: added by the tray module.

  app.listen(shell::window::OPEN_URL_EVENT,
             [app](const std::string& payload) { shell::window::handle_open_url_event(app, payload); });

  platform::runtime::spawn(shell::window::open_main_window_task(app));

  platform::runtime::spawn(updater::silent_update_loop(app));

  return {};
}

}  // namespace vl
