#pragma once
// Page events: the one road of a native event to the page of window main, as the DOM event
// "vl-desktop" whose detail is {name, payload}.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace vl::shell::bridge {

// The script that dispatches the event: compact JSON, object members in ascending byte order,
// numbers that are not finite written as null.
std::string desktop_event_script(std::string_view name, const nlohmann::json& payload);

// Sends the event to window main's page. Without window main the event is dropped; a failed
// evaluation is dropped too. Safe from any thread.
void emit_desktop_event(const platform::AppHandle& app, std::string_view name, nlohmann::json payload);

}  // namespace vl::shell::bridge
