#pragma once
// Bringing the user to a page of the web application inside window main from outside the page:
// menu items, the quick-ask shortcut, deep links and second starts. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace vl::shell::window {

// Un-minimises, shows and focuses window main; nothing when it does not exist.
void focus_main_window(const platform::AppHandle& app);

// Joins the in-app path onto the app origin and applies the navigation policy: InApp focuses and
// navigates window main, External (a browser-only page) opens the default browser.
void navigate_in_app(const platform::AppHandle& app, std::string_view path);

// The address of an in-app path when the navigation policy keeps it in the app. Otherwise nothing:
// External opens the default browser, a malformed or Blocked path is logged.
std::optional<std::string> in_app_address(const platform::AppHandle& app, std::string_view path);

// A fresh conversation page: "/chat?cid=" and a new random UUID.
void open_new_ask(const platform::AppHandle& app);

}  // namespace vl::shell::window
