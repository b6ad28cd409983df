#pragma once
// The command install_pending_update: check, download and install in one call. Answers success
// (null for the page) or the failure text; no page event but "updater:progress".
#include <asio/awaitable.hpp>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "updater/update_services.hpp"

namespace vl::updater {

asio::awaitable<Status> install_pending_update(UpdateServices services);
asio::awaitable<Status> install_pending_update(platform::AppHandle app);

}  // namespace vl::updater
