#pragma once
// The answer of the command bridge_info: the bridge global's facts plus the state of the
// organisation's managed update policy. Its JSON form is bridge_info_json (lib/commands.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "shell/mdm/managed_policy.hpp"

namespace vl::shell::bridge {

struct BridgeInfo {
  std::uint32_t bridge_version = 0;
  std::string app_version;
  std::string platform;
  std::vector<std::string> capabilities;
  bool managed = false;
  mdm::ManagedUpdateMode update_mode = mdm::ManagedUpdateMode::Auto;
  bool channel_beta = false;
};

// The record for a version text and a managed policy.
BridgeInfo build_bridge_info(std::string_view version_text, const mdm::ManagedPolicy& policy);
// The same, reading the process-wide managed policy (built on first use).
BridgeInfo build_bridge_info(std::string_view version_text);

// The command body: the application's package version with the managed policy. Never fails.
inline BridgeInfo bridge_info(const platform::AppHandle& app) {
  return build_bridge_info(app.context().package_details.version);
}

}  // namespace vl::shell::bridge
