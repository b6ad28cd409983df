#include "lib/setup.hpp"

#include "lib/log_targets.hpp"
#include "menu/app_menu.hpp"
#include "platform/app_menu.hpp"
#include "platform/runtime.hpp"
#include "shell/native/quick_ask.hpp"
#include "shell/window/deep_links.hpp"
#include "shell/window/main_window.hpp"
#include "updater/silent_update.hpp"
#include "tray/capture_events.hpp"
#include "tray/tray.hpp"

namespace vl {

Status setup_app(const platform::AppHandle& handle) {
  const platform::AppHandle app = handle;

  // Window main: the origin's probe starts now and runs on the pool beside the rest of set-up;
  // the window is made on this thread once set-up has returned.
  platform::runtime::spawn(shell::window::open_main_window_task(app));

  // Application menu and its event handler; a menu that cannot be built or set stops start-up.
  auto app_menu = menu::build_app_menu(app);
  if (!app_menu) return fail(app_menu.error());
  if (auto set = platform::set_app_menu(app, *app_menu); !set) return set;
  platform::menu::add_menu_event_handler(menu::handle_menu_event);

  // Tray (only when VL_CAPTURE_V2_ENABLED is exactly "1").
  if (auto tray = tray::install_tray(app); !tray) log::warn(log::target::lib, "tray install failed: {}", tray.error());

  shell::native::register_quick_ask_hotkey(app);  // logs its own failure

  if (auto made = shell::window::create_capture_panel_window(app); !made) {
    log::warn(log::target::lib, "capture panel not created: {}", made.error());
  }

  // Capture event relays, one listener per name of CAPTURE_EVENTS.
  tray::attach_capture_relays(app);

  app.listen(shell::window::OPEN_URL_EVENT,
             [app](const std::string& payload) { shell::window::handle_open_url_event(app, payload); });

  platform::runtime::spawn(updater::silent_update_loop(app));

  return {};
}

}  // namespace vl
