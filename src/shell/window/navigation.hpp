#pragma once
// The two guards every window of the client carries: one for each load the web view is about to
// make, one for each request of the page to open a new window.
#include <string>

#include "platform/app.hpp"
#include "platform/url/url.hpp"
#include "shell/nav_policy/nav_policy.hpp"

namespace vl::shell::window {

// What a refused address is logged as: its scheme, "://" and its host; never port, user info,
// path, query or fragment.
std::string nav_log_text(const platform::Url& url);

// InApp loads; External goes to the system opener and is refused; Blocked is refused and logged.
platform::NavigationVerdict handle_navigation(const platform::AppHandle& app, const nav_policy::NavPolicy& policy,
                                              const std::string& url);

// Always refused: External addresses go to the system opener, the rest is logged.
platform::NavigationVerdict handle_new_window(const platform::AppHandle& app, const nav_policy::NavPolicy& policy,
                                              const std::string& url);

}  // namespace vl::shell::window
