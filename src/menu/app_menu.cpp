/*
 * Builds the application menu as plain data and maps the ids of its activated items to actions.
 * build_app_menu lays out five submenus of predefined platform items, separators and the program's
 * own items, each with an id, a label and sometimes an accelerator, then checks the whole menu
 * with the platform's validate. menu_action_for turns an activated id back into a MenuAction
 * through a fixed table, so every custom item id used in the menu must also appear in that table.
 */
#include "menu/app_menu.hpp"

#include <array>
#include <utility>

namespace vl::menu {

using platform::menu::Predefined;
using platform::menu::item;
using platform::menu::predefined;
using platform::menu::separator;
using platform::menu::submenu;

// Nothing is shown here: the caller passes the returned menu to set_app_menu.
Result<platform::menu::Menu> build_app_menu(const platform::AppHandle&) {
  platform::menu::Menu menu;
  menu.entries = {
      submenu("Velmora",
              {
                  predefined(Predefined::About),
                  separator(),
                  item("preferences", "Settings...", "CmdOrCtrl+,"),
                  separator(),
                  predefined(Predefined::Services),
                  separator(),
                  predefined(Predefined::Hide),
                  predefined(Predefined::HideOthers),
                  predefined(Predefined::ShowAll),
                  separator(),
                  predefined(Predefined::Quit),
              }),
      submenu("File",
              {
                  item("new_ask", "New ask", "CmdOrCtrl+N"),
                  separator(),
                  predefined(Predefined::CloseWindow),
              }),
      submenu("Edit",
              {
                  predefined(Predefined::Undo),
                  predefined(Predefined::Redo),
                  separator(),
                  predefined(Predefined::Cut),
                  predefined(Predefined::Copy),
                  predefined(Predefined::Paste),
                  predefined(Predefined::SelectAll),
              }),
      submenu("View",
              {
                  item("reload", "Reload", "CmdOrCtrl+R"),
                  item("nav_back", "Back", "CmdOrCtrl+["),
                  item("nav_forward", "Forward", "CmdOrCtrl+]"),
              }),
      submenu("Help",
              {
                  item("documentation", "Documentation"),
                  separator(),
                  item("check_updates", "Check for updates..."),
                  item("release_notes", "Release notes"),
                  separator(),
                  item("status_page", "Service status"),
              }),
  };
  // Only a menu that passes validate is returned; its error text is passed on unchanged, with no
  // menu.
  if (auto valid = platform::menu::validate(menu); !valid) return fail(valid.error());
  return menu;
}

MenuAction menu_action_for(std::string_view id) {
  // One entry for each of the nine custom items in build_app_menu, keyed by the same id text; a
  // new item needs an entry here as well.
  static constexpr std::array<std::pair<std::string_view, MenuAction>, 9> actions = {{
      {"reload", MenuAction::Reload},
      {"nav_back", MenuAction::Back},
      {"nav_forward", MenuAction::Forward},
      {"new_ask", MenuAction::NewAsk},
      {"preferences", MenuAction::Settings},
      {"check_updates", MenuAction::CheckUpdates},
      {"documentation", MenuAction::Documentation},
      {"release_notes", MenuAction::ReleaseNotes},
      {"status_page", MenuAction::StatusPage},
  }};
  // A linear search where the first match wins; for example, "nav_back" matches on the second
  // comparison and gives Back.
  for (const auto& [name, action] : actions)
    if (name == id) return action;
  // Any id not in the table, the empty one included, gives Unhandled.
  return MenuAction::Unhandled;
}

}  // namespace vl::menu
