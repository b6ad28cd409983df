#pragma once
// The script bridge: what window main's pages learn about the desktop client before any command
// is called. The init script defines the read-only global __VL_DESKTOP__ and marks the root
// element with data-surface="desktop", only on the web application's origin and the local pages.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl::shell::bridge {

// The bridge protocol version.
inline constexpr std::uint32_t BRIDGE_VERSION = 1;

// Every capability of the client, listed whatever the state of the feature.
inline constexpr std::array<std::string_view, 11> BRIDGE_CAPABILITIES = {
    "tray",         "quick-ask-hotkey", "notifications", "autostart",       "deep-link", "offline-key",
    "desktop-signin", "open-external",  "capture-panel", "capture-consent", "updater",
};

// The init script of window main, given the app origin's ASCII serialisation (no trailing "/")
// and the application's version text. Installed for the top frame only.
std::string bridge_init_script(std::string_view origin_text, std::string_view version_text);

}  // namespace vl::shell::bridge
