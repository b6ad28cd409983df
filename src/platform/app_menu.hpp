#pragma once
// The application menu: rendered as the menu bar of the window with the given label (main),
// with its accelerators active in the application's windows. Program items report their id to
// the application-wide menu handlers (menu.hpp); predefined items act on their own.
#include <string_view>

#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace vl::platform {

class AppHandle;

// Sets the menu once, before or after the window exists (main thread). Fails when there is no
// application to set it on or when the menu holds a bad accelerator.
Status set_app_menu(const AppHandle& app, const menu::Menu& menu, std::string_view window_label = "main");

}  // namespace vl::platform
