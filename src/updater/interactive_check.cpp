/*
 * Runs the check the user starts from the menu and turns its outcome into one JSON object, which
 * is both emitted as "updater:result" and returned. The setters each write one member. The object
 * takes one of three shapes: "error" with a message, "up_to_date" with the current version, or
 * "update_available" with both versions, a notes link and a zero size.
 */
#include "updater/interactive_check.hpp"

namespace vl::updater {

void updater_result_set_status(UpdaterResult& result, std::string_view status) {
  result["status"] = std::string(status);
}

void updater_result_set_field(UpdaterResult& result, std::string_view key, std::string_view value) {
  result[std::string(key)] = std::string(value);
}

void updater_result_set_size(UpdaterResult& result) { result["download_size_bytes"] = 0u; }

asio::awaitable<UpdaterResult> check_updates_interactive(UpdateServices services, std::string release_notes_url) {
  UpdaterResult result = nlohmann::json::object();
  auto error = [&](std::string_view message) {
    updater_result_set_status(result, "error");
    updater_result_set_field(result, "message", message);
  };
  const std::string& current = services.current_version;

  // The result starts out as the policy refusal, so a Disabled update mode reaches the error
  // branch without building an updater or querying the feed.
  Result<std::optional<platform::updater::Update>> checked = fail("Updates are managed by your organization");
  if (services.policy().update_mode != shell::mdm::ManagedUpdateMode::Disabled) {
    if (auto updater = services.build_updater(); !updater)
      checked = fail(updater.error());
    else
      checked = co_await updater->check();
  }
  if (!checked) {
    error(checked.error());
  } else if (!*checked) {
    updater_result_set_status(result, "up_to_date");
    updater_result_set_field(result, "current_version", current);
  } else {
    const std::string& version = (*checked)->version();
    updater_result_set_status(result, "update_available");
    updater_result_set_field(result, "current_version", current);
    updater_result_set_field(result, "new_version", version);
    // Example: a base B and version 7.4.0 give B/tag/desktop/v7.4.0.
    updater_result_set_field(result, "release_notes_url", std::string(release_notes_url) + "/tag/desktop/v" + version);
    updater_result_set_size(result);
  }
  // This runs on every path, the error path included, so each check sends its event once.
  services.emit("updater:result", result);
  co_return result;
}

}  // namespace vl::updater
