#pragma once
// The application menu: five submenus ("Velmora", "File", "Edit", "View", "Help"), built once
// during setup and shown as the menu bar of window main, and its handler.
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace vl::menu {

// The menu, or the first fault found in it.
Result<platform::menu::Menu> build_app_menu(const platform::AppHandle& app);

// What an activated id asks for; ids compare byte for byte.
enum class MenuAction {
  Reload,
  Back,
  Forward,
  NewAsk,
  Settings,
  CheckUpdates,
  Documentation,
  ReleaseNotes,
  StatusPage,
  Unhandled,
};
MenuAction menu_action_for(std::string_view id);

// The scripts Back and Forward run in window main's page. Reload is the web view's own, which
// also brings back a page whose web process has ended, where no script runs.
inline constexpr std::string_view back_script = "history.back()";
inline constexpr std::string_view forward_script = "history.forward()";

// An application-wide menu handler: acts on this menu's ids, logs every other id at debug level.
void handle_menu_event(const platform::AppHandle& app, const std::string& id);

}  // namespace vl::menu
