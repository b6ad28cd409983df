/*
 * Focuses window main and navigates it in-app: a path is checked and classified by the navigation
 * policy on the caller's thread, and only the window calls run on the main thread.
 */
#include "shell/window/in_app.hpp"

#include <string>

#include "lib/log_targets.hpp"
#include "platform/main_thread.hpp"
#include "shell/nav_policy/nav_policy.hpp"
#include "shell/window/external.hpp"
#include "shell/window/in_app_path.hpp"

namespace vl::shell::window {

namespace {

// Window operations belong to the main thread.
void on_main_thread(std::function<void()> fn) {
  // On the main thread fn runs at once; elsewhere it is queued and may run after the caller
  // returns.
  if (platform::main_thread::is_current()) {
    fn();
  } else {
    platform::main_thread::post(std::move(fn));
  }
}

void focus_now(const platform::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  // A window taken from the registry on the main thread is alive: these calls cannot fail.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace

void focus_main_window(const platform::AppHandle& app) {
  on_main_thread([app] { focus_now(app); });
}

std::optional<std::string> in_app_address(const platform::AppHandle& app, std::string_view path) {
  auto policy = nav_policy::nav_policy();
  auto joined = resolve_in_app_path(policy->origin, path);
  if (!joined) {
    log::warn(log::target::window, "refused malformed in-app path");
    return std::nullopt;
  }
  // An External address leaves through open_external, whose own scheme list may still refuse it;
  // either way nothing is returned to navigate.
  switch (nav_policy::classify_url(*policy, *joined)) {
    case nav_policy::NavDecision::External:
      open_external(app, *joined);
      return std::nullopt;
    case nav_policy::NavDecision::Blocked:
      log::warn(log::target::window, "blocked in-app path");
      return std::nullopt;
    case nav_policy::NavDecision::InApp:
      break;
  }
  return joined->href();
}

void navigate_in_app(const platform::AppHandle& app, std::string_view path) {
  auto href = in_app_address(app, path);
  if (!href) return;
  // The task owns the href and looks the window up again, since the window may be gone by the time
  // the task runs.
  on_main_thread([app, href = std::move(*href)] {
    focus_now(app);
    auto main = app.window("main");
    if (!main) return;
    if (auto done = main->navigate(href); !done) {
      log::warn(log::target::window, "navigation failed: {}", done.error());
    }
  });
}

void open_new_ask(const platform::AppHandle& app) { navigate_in_app(app, "/chat?cid=" + new_uuid_v4()); }

}  // namespace vl::shell::window
