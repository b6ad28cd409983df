/*
 * Runs updates in the background. silent_update_loop waits 45 s, then alternates
 * silent_update_cycle with a sleep whose length comes from the cycle's failure flag and the
 * rollout cohort. A cycle checks the feed, downloads and installs, and records trace events. It
 * also announces the restart. Once the shared flag UPDATE_INSTALLED is set, every later round is
 * only a sleep.
 */
#include "updater/silent_update.hpp"

#include <algorithm>

#include "lib/log_targets.hpp"
#include "platform/runtime.hpp"
#include "updater/download_progress.hpp"

namespace vl::updater {

namespace {

// Whether the feed's release data marks the update as required: only the JSON boolean true.
bool release_required(const nlohmann::json& data) {
  if (!data.is_object()) return false;
  auto it = data.find("required");
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::atomic<bool> UPDATE_INSTALLED{false};

std::chrono::seconds silent_update_wait(bool failed, std::uint8_t cohort) {
  // Example: cohort 0 waits 18000 s, cohort 99 waits 18000 + 1782 = 19782 s, and cohorts above 99
  // are capped at 99.
  if (failed) return std::chrono::seconds(1800);
  return std::chrono::seconds(18000 + 18 * std::min<unsigned>(cohort, 99));
}

asio::awaitable<bool> silent_update_cycle(const UpdateServices& services) {
  constexpr auto target = log::target::updater;
  // Only Auto mode runs a cycle. A skip is not a failure, so the loop keeps the long cohort wait.
  if (services.policy().update_mode != shell::mdm::ManagedUpdateMode::Auto) {
    log::info(target, "silent update check skipped by policy");
    co_return false;
  }
  auto updater = services.build_updater();
  if (!updater) {
    log::warn(target, "updater unavailable: {}", updater.error());
    co_return true;
  }
  auto checked = co_await updater->check();
  if (!checked) {
    log::warn(target, "silent check failed: {}", checked.error());
    services.record_event("check", "failed", std::nullopt, false);
    co_return true;
  }
  if (!*checked) {
    log::info(target, "silent check: up to date");
    co_return false;
  }
  const platform::updater::Update& update = **checked;
  const bool required = release_required(update.raw_json());
  log::info(target, "update found: v{} (required: {})", update.version(), required);

  std::uint64_t received = 0;
  // received sums the chunk lengths across callbacks, so each progress report carries the
  // cumulative byte count rather than the last chunk.
  auto installed = co_await update.download_and_install(
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        report_download_progress(services.emit, received, total);
      },
      [] {});
  if (!installed) {
    log::error(target, "silent install failed: {}", installed.error());
    services.record_event("install", "failed", update.version(), required);
    co_return true;
  }
  // The flag is set before the restart is announced, so a postponed restart still keeps later
  // cycles from installing again.
  UPDATE_INSTALLED.store(true);
  services.record_event("install", "ok", update.version(), required);
  services.announce_restart(update.version(), required);
  co_return false;
}

asio::awaitable<void> silent_update_loop(UpdateServices services, Sleeper sleep) {
  co_await sleep(std::chrono::seconds(45));
  for (;;) {
    bool failed = false;
    if (!UPDATE_INSTALLED.load()) failed = co_await silent_update_cycle(services);
    // The cohort is read again on each round. After a failure it is ignored and the next try comes
    // 1800 s later.
    co_await sleep(failed ? silent_update_wait(true, 0) : silent_update_wait(false, services.rollout_cohort()));
  }
}

}  // namespace vl::updater
