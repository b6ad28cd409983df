/*
 * Relays the capture events to the page. One listener per name in CAPTURE_EVENTS parses the
 * payload with relayed_payload and sends the result to window main under the same name.
 */
#include "shell/bridge/events.hpp"
#include "tray/capture_events.hpp"

namespace vl::tray {

void relay_capture_event(const platform::AppHandle& app, std::string_view name, const std::string& payload) {
  shell::bridge::emit_desktop_event(app, name, relayed_payload(payload));
}

void attach_capture_relays(const platform::AppHandle& app) {
  for (std::string_view name : CAPTURE_EVENTS)
    app.listen(name, [app, name](const std::string& payload) { relay_capture_event(app, name, payload); });
}

}  // namespace vl::tray
