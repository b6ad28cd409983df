#pragma once
// What the update operations take from the running application, as one record: the real one
// comes from the application handle (app_update_services), tests put in their own pieces around
// a real updater.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/updater/updater.hpp"
#include "shell/mdm/managed_policy.hpp"

namespace vl::updater {

struct UpdateServices {
  std::string current_version;                                         // the running version, as text
  std::function<const shell::mdm::ManagedPolicy&()> policy;           // MANAGED_POLICY
  std::function<Result<platform::updater::Updater>()> build_updater;  // build_updater
  std::function<std::uint8_t()> rollout_cohort;                       // rollout_cohort
  std::function<void(std::string_view name, nlohmann::json payload)> emit;  // emit_desktop_event
  std::function<void(const std::string& version, bool required)> announce_restart;  // announce_restart_required
  // record_update_event
  std::function<void(std::string_view stage, std::string_view result, std::optional<std::string> to_version,
                     bool required)>
      record_event;
};

// The services of the running application.
UpdateServices app_update_services(const platform::AppHandle& app);

}  // namespace vl::updater
