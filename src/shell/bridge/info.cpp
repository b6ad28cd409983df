/*
 * Fills a BridgeInfo from the bridge constants, the given version text and a managed policy; the
 * one-argument overload supplies the process-wide policy.
 */
#include "shell/bridge/info.hpp"

#include "shell/bridge/bridge.hpp"

namespace vl::shell::bridge {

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
  // managed_policy evaluates the policy file on its first call and returns that same result
  // afterwards.
  return build_bridge_info(version_text, mdm::managed_policy());
}

}  // namespace vl::shell::bridge
