#pragma once
// The update check the user starts from the menu: one feed request, nothing downloaded, and
// exactly one "updater:result" event for the page.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "updater/update_services.hpp"

namespace vl::updater {

// The payload of "updater:result", written member by member.
using UpdaterResult = nlohmann::json;
void updater_result_set_status(UpdaterResult& result, std::string_view status);
void updater_result_set_field(UpdaterResult& result, std::string_view key, std::string_view value);
void updater_result_set_size(UpdaterResult& result);

// Runs the check and sends its result; answers the result it sent.
asio::awaitable<UpdaterResult> check_updates_interactive(UpdateServices services, std::string release_notes_url);
asio::awaitable<void> check_updates_interactive(platform::AppHandle app);

}  // namespace vl::updater
