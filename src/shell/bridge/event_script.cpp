/*
 * Builds the script that dispatches a vl-desktop event, first replacing NaN and infinite numbers
 * in the payload with null.
 */
#include "shell/bridge/events.hpp"

#include <cmath>

namespace vl::shell::bridge {

namespace {

void null_non_finite(nlohmann::json& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    v = nullptr;
  } else if (v.is_structured()) {
    // Recursion covers arrays and objects alike, so {"a":[1,NaN]} becomes {"a":[1,null]}.
    for (auto& child : v) null_non_finite(child);
  }
}

}  // namespace

std::string desktop_event_script(std::string_view name, const nlohmann::json& payload) {
  nlohmann::json event = nlohmann::json::object();
  event["name"] = std::string(name);
  event["payload"] = payload;
  null_non_finite(event["payload"]);
  // Invalid UTF-8 in a text becomes U+FFFD rather than an exception.
  const std::string detail = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent('vl-desktop', { detail: " + detail + " }));";
}

}  // namespace vl::shell::bridge
