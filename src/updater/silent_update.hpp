#pragma once
// The background updater: 45 s after start, then one silent cycle after another, under the
// managed policy's update mode and on the rollout cohort's schedule. Failures are only logged
// and traced.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/app.hpp"
#include "updater/update_services.hpp"

namespace vl::updater {

// Set by the first successful silent install; every later cycle is empty.
extern std::atomic<bool> UPDATE_INSTALLED;

using Sleeper = std::function<asio::awaitable<void>(std::chrono::seconds)>;

// 1800 s after a failed cycle, else 18000 + 18 x min(cohort, 99) s.
std::chrono::seconds silent_update_wait(bool failed, std::uint8_t cohort);

// One cycle: gate, checker, check, download and install. Answers failed. services must outlive
// the operation.
asio::awaitable<bool> silent_update_cycle(const UpdateServices& services);

// Never completes.
asio::awaitable<void> silent_update_loop(UpdateServices services, Sleeper sleep);
asio::awaitable<void> silent_update_loop(platform::AppHandle app);

}  // namespace vl::updater
