#pragma once
// Whether the web application's origin answers.
#include <asio/awaitable.hpp>

#include <chrono>

#include "platform/url/url.hpp"

namespace vl::shell::window {

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{4000};

// HEAD "/manifest.json" on the origin over a connection of its own, the timeout on the whole
// request.
// Reachable when any response with a status below 500 arrives. Logs nothing.
asio::awaitable<bool> probe_app_origin(platform::Url origin, std::chrono::milliseconds timeout = PROBE_TIMEOUT);

}  // namespace vl::shell::window
