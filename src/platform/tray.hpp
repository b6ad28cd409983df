#pragma once
// Tray icons of the shell, on the desktop's indicator service (libayatana-appindicator3, loaded
// at run time so that the client starts without it). A built tray stays registered under its id
// until the process ends; its menu can be replaced.
//
// The indicator exports the menu over D-Bus (com.canonical.dbusmenu) for the tray host to draw.
// It reports no clicks on the icon itself (the host opens the menu), so on_icon is kept for
// hosts that do and is not called by this implementation.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace vl::platform {

class AppHandle;

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;       // Click and DoubleClick
  ButtonState state = ButtonState::Up;  // Click
};

struct TrayOptions {
  std::string id;
  std::span<const std::uint8_t> icon_rgba;  // raw RGBA pixels, copied
  std::uint32_t icon_width = 0, icon_height = 0;
  std::string tooltip;
  menu::Menu menu;
  bool menu_on_left_click = true;
  // Joins the application-wide menu handlers (menu.hpp).
  menu::MenuEventHandler on_menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon;
};

// Builds the tray and registers it under its id (main thread). Fails when the indicator library
// is missing, when the id is taken, or when the icon cannot be written.
Status build_tray(const AppHandle& app, TrayOptions options);

// Whether a tray with the id exists (main thread).
bool has_tray(std::string_view id);

// Replaces the menu of the tray with the id (main thread).
Status set_tray_menu(std::string_view id, const menu::Menu& menu);

}  // namespace vl::platform
