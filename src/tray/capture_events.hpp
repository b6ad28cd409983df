#pragma once
// The capture events: application events raised by the tray, the capture panel operations and
// the tray installation, relayed to the page of window main as page events of the same name.
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace vl::tray {

// In the order the relays are attached.
inline constexpr std::array<std::string_view, 8> CAPTURE_EVENTS = {
    "capture:recent:request", "capture:start",      "capture:voice-note", "capture:settings:open",
    "capture:recent:open",    "capture:panel:show", "capture:panel:hide", "capture:panel:toggle",
};

// An application event's payload text as one complete JSON text (white space around it is
// allowed); null when it is not one, or nests deeper than 128 levels.
nlohmann::json relayed_payload(std::string_view text);

// The listener body: sends the payload to the page of window main under the listener's name.
void relay_capture_event(const platform::AppHandle& app, std::string_view name, const std::string& payload);

// Attaches one relay per name of CAPTURE_EVENTS, in table order.
void attach_capture_relays(const platform::AppHandle& app);

}  // namespace vl::tray
