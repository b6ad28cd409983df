#include "shell/window/main_window.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "lib/log_targets.hpp"
#include "platform/local_pages.hpp"
#include "platform/main_thread.hpp"
#include "platform/runtime.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/nav_policy/nav_policy.hpp"
#include "shell/window/deep_links.hpp"
#include "shell/window/navigation.hpp"
#include "shell/window/probe.hpp"

namespace vl::shell::window {

namespace {

const platform::WindowConfig* find_entry(const platform::AppHandle& app, std::string_view label) {
  const auto& windows = app.context().config.windows;
  auto it = std::ranges::find_if(windows, [&](const auto& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

Status build(const platform::AppHandle& app, const platform::WindowConfig& entry, platform::WebviewOptions options) {
  auto window = app.create_window(entry.label, std::move(options));
  if (!window) return fail(window.error());
  return {};  // the shell keeps the window
}

// The in-app address the next retry that reaches the origin loads instead of the origin. Main
// thread only.
std::optional<std::string>& address_awaiting_origin() {
  static std::optional<std::string> href;
  return href;
}

// Whether a retry that links asked for is under way: links that come meanwhile (a burst of
// second starts, say) wait for that one rather than each starting a probe of its own.
std::atomic<bool> link_retry_running{false};

// A retry nobody waits for the answer of.
asio::awaitable<void> retry_in_background(platform::AppHandle app) {
  co_await retry_connect(std::move(app));
  link_retry_running = false;
}

}  // namespace

Result<platform::WebviewOptions> guarded_window_builder(const platform::AppHandle& app,
                                                        const platform::WindowConfig& entry) {
  platform::WebviewOptions options;
  options.url = entry.url;
  options.on_navigation = [app, policy = nav_policy::nav_policy()](const platform::NavigationRequest& request) {
    return handle_navigation(app, *policy, request);
  };
  options.on_new_window = [app, policy = nav_policy::nav_policy()](const std::string& url) {
    handle_new_window(app, *policy, url);
  };
  return options;
}

Status create_main_window(const platform::AppHandle& app, bool reachable) {
  auto policy = nav_policy::nav_policy();
  const auto* entry = find_entry(app, "main");
  if (!entry) return fail("window not found");
  auto options = guarded_window_builder(app, *entry);
  if (!options) return fail(options.error());
  if (reachable) options->url = policy->origin.href();
  const std::string& version = app.context().package_details.version;
  options->init_scripts.push_back(bridge::bridge_init_script(policy->origin.origin(), version));
  return build(app, *entry, std::move(*options));
}

Status create_capture_panel_window(const platform::AppHandle& app) {
  const auto* entry = find_entry(app, "capturePanel");
  if (!entry) return fail("window not found");
  auto options = guarded_window_builder(app, *entry);
  if (!options) return fail(options.error());
  return build(app, *entry, std::move(*options));
}

asio::awaitable<void> open_main_window_task(platform::AppHandle app) {
  const bool reachable = co_await probe_app_origin(nav_policy::nav_policy()->origin);
  platform::main_thread::post([app, reachable] {
    if (auto made = create_main_window(app, reachable); !made) {
      log::error(log::target::lib, "could not create the main window: {}", made.error());
      return;
    }
    // A link that started the program, or that a later start handed over meanwhile, is followed
    // now that window main exists.
    handle_first_start_links(app, app.launch_command_line().args);
    follow_link_awaiting_main(app);
  });
}

asio::awaitable<bool> retry_connect(platform::AppHandle app) {
  const auto origin = nav_policy::nav_policy()->origin;
  if (!co_await probe_app_origin(origin)) co_return false;
  // Window operations belong to the main thread; the task resumes with its answer. The lambda is
  // named, not a temporary of the co_await (see runtime::run_blocking).
  auto navigate = [app, href = origin.href()] {
    auto main = app.window("main");
    if (!main) return false;
    return main->navigate(std::exchange(address_awaiting_origin(), std::nullopt).value_or(href)).has_value();
  };
  const bool navigated = co_await platform::runtime::on_main_thread(std::move(navigate));
  co_return navigated;
}

bool main_shows_offline_page(const platform::AppHandle& app) {
  const auto main = app.window("main");
  const auto* entry = find_entry(app, "main");
  return main && entry && main->url() == platform::local_pages::address_of(entry->url);
}

void follow_once_online(const platform::AppHandle& app, std::string href) {
  address_awaiting_origin() = std::move(href);
  if (!link_retry_running.exchange(true)) platform::runtime::spawn(retry_in_background(app));
}

}  // namespace vl::shell::window
