#include "shell/bridge/bridge.hpp"

#include <nlohmann/json.hpp>

#include "shell/nav_policy/nav_policy.hpp"

namespace vl::shell::bridge {

std::string bridge_init_script(std::string_view origin_text, std::string_view version_text) {
  nlohmann::json capabilities = nlohmann::json::array();
  for (auto name : BRIDGE_CAPABILITIES) capabilities.push_back(name);
  // dump() escapes as JSON, so the texts stand in the script as string literals.
  const std::string caps = capabilities.dump();
  const std::string origin = nlohmann::json(origin_text).dump();
  const std::string version = nlohmann::json(version_text).dump();
  const std::string scheme(nav_policy::LOCAL_PAGE_SCHEME);
  const std::string host(nav_policy::LOCAL_PAGE_HOST);

  std::string s;
  s += "(function () {\n";
  s += "  try {\n";
  // The page belongs to the system on the application's origin, and at the local pages' scheme
  // and host together.
  s += "    if (location.origin !== " + origin + " && !(location.protocol === '" + scheme +
       ":' && location.hostname === '" + host + "')) return;\n";
  s += "    var info = Object.freeze({ bridgeVersion: " + std::to_string(BRIDGE_VERSION) +
       ", appVersion: " + version + ", capabilities: Object.freeze(" + caps + ") });\n";
  s += "    Object.defineProperty(window, '__VL_DESKTOP__', { value: info, configurable: false, "
       "enumerable: false, writable: false });\n";
  s += "    var mark = function () { if (document.documentElement) "
       "document.documentElement.setAttribute('data-surface', 'desktop'); };\n";
  s += "    mark();\n";
  s += "    document.addEventListener('readystatechange', mark);\n";
  s += "    document.addEventListener('DOMContentLoaded', mark);\n";
  s += "  } catch (e) { /* detection is best effort */ }\n";
  s += "})();";
  return s;
}

}  // namespace vl::shell::bridge
