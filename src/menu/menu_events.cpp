#include <vl_settings.hpp>

#include "lib/log_targets.hpp"
#include "menu/app_menu.hpp"
#include "platform/runtime.hpp"
#include "shell/bridge/events.hpp"
#include "shell/signin/browser_opener.hpp"
#include "shell/window/in_app.hpp"
#include "updater/interactive_check.hpp"

namespace vl::menu {

namespace {

void eval_in_main(const platform::AppHandle& app, std::string_view script) {
  // A window taken from the registry on the main thread is alive: the call cannot fail.
  if (auto main = app.window("main")) (void)main->eval(std::string(script));
}

void reload_main(const platform::AppHandle& app) {
  // A window taken from the registry on the main thread is alive: the call cannot fail.
  if (auto main = app.window("main")) (void)main->reload();
}

// The built-in addresses go to the system opener directly, without the external-address check.
void open_builtin(std::string_view url) {
  if (auto opened = shell::signin::open_in_default_browser(std::string(url)); !opened)
    log::warn(log::target::menu, "could not open {}: {}", url, opened.error());
}

}  // namespace

void handle_menu_event(const platform::AppHandle& app, const std::string& id) {
  switch (menu_action_for(id)) {
    case MenuAction::Reload: reload_main(app); break;
    case MenuAction::Back: eval_in_main(app, back_script); break;
    case MenuAction::Forward: eval_in_main(app, forward_script); break;
    case MenuAction::NewAsk: shell::window::open_new_ask(app); break;
    case MenuAction::Settings: shell::window::navigate_in_app(app, "/settings"); break;
    case MenuAction::CheckUpdates:
      shell::bridge::emit_desktop_event(app, "updater:checking", nullptr);
      platform::runtime::spawn(updater::check_updates_interactive(app));
      break;
    case MenuAction::Documentation: open_builtin(settings::VL_DOCUMENTATION_URL); break;
    case MenuAction::ReleaseNotes: open_builtin(settings::VL_RELEASE_NOTES_URL); break;
    case MenuAction::StatusPage: open_builtin(settings::VL_SERVICE_STATUS_URL); break;
    case MenuAction::Unhandled: log::debug(log::target::menu, "unhandled menu item {}", id); break;
  }
}

}  // namespace vl::menu
