#pragma once
// Menus of the shell as plain data: the program builds a Menu (ids, labels, accelerators,
// submenus, enabled flags, predefined entries) and the shell renders it as the menu bar of
// window main (app_menu.hpp) or as a tray menu (tray.hpp).
//
// Every activation of a program item, from any menu, goes to every application-wide menu
// handler in the order they were added, with the item's id.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vl::platform {

class AppHandle;

namespace menu {

// Entries whose label, accelerator and behaviour are the shell's.
enum class Predefined { About, Services, Hide, HideOthers, ShowAll, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct Entry {
  enum class Kind { Item, Predefined, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;                          // Item only
  std::string label;                       // Item and Submenu
  bool enabled = true;                     // Item and Submenu
  std::optional<std::string> accelerator;  // Item only: "CmdOrCtrl+N" notation
  Predefined predefined = Predefined::About;
  std::vector<Entry> entries;              // Submenu only

  bool operator==(const Entry&) const = default;
};

struct Menu {
  std::vector<Entry> entries;
  bool operator==(const Menu&) const = default;
};

Entry item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt,
           bool enabled = true);
Entry predefined(Predefined kind);
Entry separator();
Entry submenu(std::string label, std::vector<Entry> entries, bool enabled = true);

// The GTK accelerator of "CmdOrCtrl+Shift+N"-style notation ("<Control><Shift>n"); modifiers
// CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Super; a key that is one printable
// character, or a named key (F1..F24, Enter, Tab, Space, Escape, Delete, Backspace, Up, Down,
// Left, Right, Home, End, PageUp, PageDown, Plus).
Result<std::string> gtk_accelerator(std::string_view accelerator);

// Checks every accelerator of the menu; the first bad one is the failure.
Status validate(const Menu& menu);

// The text a label shows: mnemonic underscores doubled when the renderer reads mnemonics, and
// control characters (which a menu cannot show) turned into blanks.
std::string display_label(std::string_view label, bool mnemonics);

// Application-wide menu handlers (main thread).
using MenuEventHandler = std::function<void(const AppHandle& app, const std::string& id)>;
void add_menu_event_handler(MenuEventHandler handler);
void dispatch_menu_event(const AppHandle& app, const std::string& id);

}  // namespace menu
}  // namespace vl::platform
