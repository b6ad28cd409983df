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

// InApp loads; Blocked is refused and logged. Only the top frame may hand an External address to
// the system opener, and the web view never fetches one: one the user's click or key press asks
// for, a redirect included, goes there at once; a server's redirect (a GET) of a top-frame load
// the program itself asked for (start-up, retry, a link, a menu item) goes there once the failure
// of the refused load shows that it was the top frame's; any other is refused where it is and
// logged.
platform::NavigationVerdict handle_navigation(const platform::AppHandle& app, const nav_policy::NavPolicy& policy,
                                              const platform::NavigationRequest& request);

// Never a window of its own: External addresses go to the system opener, the rest is logged. An
// address longer than 32 KiB is refused unread.
void handle_new_window(const platform::AppHandle& app, const nav_policy::NavPolicy& policy, const std::string& url);

}  // namespace vl::shell::window
