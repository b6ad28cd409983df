#include "shell/bridge/info.hpp"

#include "platform/context.hpp"
#include "shell/bridge/bridge.hpp"

namespace vl::shell::bridge {

namespace {

std::string_view update_mode_text(mdm::ManagedUpdateMode mode) {
  switch (mode) {
    case mdm::ManagedUpdateMode::Manual: return "manual";
    case mdm::ManagedUpdateMode::Disabled: return "disabled";
    case mdm::ManagedUpdateMode::Auto: break;
  }
  return "auto";
}

}  // namespace

BridgeInfo build_bridge_info(std::string_view version_text, const mdm::ManagedPolicy& policy) {
  BridgeInfo info;
  info.bridge_version = BRIDGE_VERSION;
  info.app_version = std::string(version_text);
  info.platform = "linux";
  info.capabilities.assign(BRIDGE_CAPABILITIES.begin(), BRIDGE_CAPABILITIES.end());
  info.managed = policy.managed;
  info.update_mode = policy.update_mode;
  info.channel_beta = policy.channel_beta;
  return info;
}

BridgeInfo build_bridge_info(std::string_view version_text) {
  return build_bridge_info(version_text, mdm::managed_policy());
}

BridgeInfo bridge_info(const platform::AppHandle& app) {
  return build_bridge_info(app.context().package_details.version);
}

nlohmann::ordered_json to_json(const BridgeInfo& info) {
  nlohmann::ordered_json j;
  j["bridgeVersion"] = info.bridge_version;
  j["appVersion"] = info.app_version;
  j["platform"] = info.platform;
  j["capabilities"] = info.capabilities;
  j["managed"] = info.managed;
  j["updateMode"] = update_mode_text(info.update_mode);
  j["updateChannel"] = info.channel_beta ? "beta" : "stable";
  return j;
}

}  // namespace vl::shell::bridge
