#pragma once
// Tray icons of the shell on the desktop's status-notifier protocol: each tray is an
// org.kde.StatusNotifierItem object on the session bus, with its menu exported on
// com.canonical.dbusmenu, registered with the tray host's watcher whenever one is on the bus.
// A built tray stays registered under its id until the process ends; its menu can be replaced.
//
// The host reports a left click on the icon as the release of a left click, a middle click as
// the release of a middle click, and a request for the context menu as the release of a right
// click; it shows the menu itself.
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
  std::string tooltip;  // also the title hosts show for the item
  menu::Menu menu;
  bool menu_on_left_click = true;  // the host then shows the menu on a left click instead of reporting it
  // Joins the application-wide menu handlers (menu.hpp).
  menu::MenuEventHandler on_menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon;
  std::string log_target;  // the target of the tray's own log lines (log.hpp)
};

// Builds the tray and registers it under its id (main thread). Fails when the id is invalid or
// taken, when the icon has no valid pixels, or when the item cannot be exported on the session
// bus. No tray host on the bus is no failure: the item waits for one.
Status build_tray(const AppHandle& app, TrayOptions options);

// Whether a tray with the id exists (main thread).
bool has_tray(std::string_view id);

// Replaces the menu of the tray with the id (main thread).
Status set_tray_menu(std::string_view id, const menu::Menu& menu);

}  // namespace vl::platform
