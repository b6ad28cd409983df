// The update operations in the running application: their services from the application handle
// (kept apart so that the operations link without the shell).
#include <vl_settings.hpp>

#include "lib/log_targets.hpp"
#include "platform/context.hpp"
#include "platform/runtime.hpp"
#include "shell/bridge/events.hpp"
#include "updater/build_updater.hpp"
#include "updater/download_progress.hpp"
#include "updater/install_command.hpp"
#include "updater/install_id.hpp"
#include "updater/interactive_check.hpp"
#include "updater/restart_notice.hpp"
#include "updater/silent_update.hpp"
#include "updater/update_event.hpp"
#include "updater/update_services.hpp"

namespace vl::updater {

// Binds the general build_updater to this process. It passes the managed policy, the
// installation's rollout cohort and UPDATE_FEED_URL, with a builder for the app that logs under
// the updater target.
Result<platform::updater::Updater> build_updater(const platform::AppHandle& app) {
  // This is a reference, not a copy. The comparator that build_updater installs keeps it, so it
  // must outlive the returned checker.
  const shell::mdm::ManagedPolicy& policy = shell::mdm::managed_policy();
  const std::uint8_t cohort = rollout_cohort(app);
  return build_updater(policy, cohort, UPDATE_FEED_URL,
                       platform::updater::builder_for(app, std::string(log::target::updater)));
}

// Adapts the emit-based reporting to the app, sending each percent to the page as a desktop event.
// The lambda is used only during this call, so capturing app by reference is enough.
void report_download_progress(const platform::AppHandle& app, std::uint64_t received,
                              std::optional<std::uint64_t> total) {
  report_download_progress(
      [&app](std::string_view name, nlohmann::json payload) {
        shell::bridge::emit_desktop_event(app, name, std::move(payload));
      },
      received, total);
}

// Same adaptation for the restart notice: the event goes to the page of window main through the
// bridge.
void announce_restart_required(const platform::AppHandle& app, const std::string& version, bool required) {
  announce_restart_required(
      [&app](std::string_view name, nlohmann::json payload) {
        shell::bridge::emit_desktop_event(app, name, std::move(payload));
      },
      version, required);
}

// Collects the services every update operation reads. These lambdas capture app by value, so they
// stay usable after this returns, unlike the by-reference adapters above.
UpdateServices app_update_services(const platform::AppHandle& app) {
  UpdateServices s;
  // The running version, read once when the services are built.
  s.current_version = app.context().package_details.version;
  // The policy is fetched at each call, not stored in the services.
  s.policy = []() -> const shell::mdm::ManagedPolicy& { return shell::mdm::managed_policy(); };
  s.build_updater = [app] { return build_updater(app); };
  s.rollout_cohort = [app] { return rollout_cohort(app); };
  s.emit = [app](std::string_view name, nlohmann::json payload) {
    shell::bridge::emit_desktop_event(app, name, std::move(payload));
  };
  s.announce_restart = [app](const std::string& version, bool required) {
    announce_restart_required(app, version, required);
  };
  // A plain function, not bound to the app.
  s.record_event = record_update_event;
  return s;
}

// Not a coroutine itself: the services are built at once and the general loop's awaitable is
// handed back. Its waits are platform::runtime::sleep for the given seconds.
asio::awaitable<void> silent_update_loop(platform::AppHandle app) {
  return silent_update_loop(app_update_services(app),
                            [](std::chrono::seconds d) { return platform::runtime::sleep(d); });
}

asio::awaitable<void> check_updates_interactive(platform::AppHandle app) {
  // The release notes address from the build settings goes to the interactive check.
  co_await check_updates_interactive(app_update_services(app), std::string(settings::VL_RELEASE_NOTES_URL));
}

asio::awaitable<Status> install_pending_update(platform::AppHandle app) {
  co_return co_await install_pending_update(app_update_services(app));
}

}  // namespace vl::updater
