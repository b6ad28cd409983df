#pragma once
// The application context: the built-in configuration with its two window entries, the package
// details, the default window icon, the local pages and the permission authority, from which
// the shell application is built.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "lib/version.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vl {

using BuiltInConfig = platform::ShellConfig;

inline constexpr std::string_view PRODUCT_NAME = "Velmora";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view CAPTURE_PANEL_WINDOW_LABEL = "capturePanel";

// The two window entries, `main` then `capturePanel`; the shell creates neither by itself.
platform::WindowConfig main_window_entry();
platform::WindowConfig capture_panel_window_entry();

// The content-security policy of the local pages (the shell adds the script hashes).
std::string content_security_policy();

// Settings of the deep-link and updater components.
nlohmann::json component_settings();

BuiltInConfig built_in_config();

// The package details with `version_text` parsed as a semantic version; fails with the
// parser's text.
Result<platform::PackageDetails> make_package_details(std::string_view version_text);

// The built-in 32x32 window icon (generated from icons/32x32.png when the program is built).
platform::IconImage default_window_icon();

// Assembles the context once, on the context-creation thread. A broken built-in value is fatal:
// the message goes to stderr and the process exits with status 101.
platform::AppContext build_app_context(platform::AssetTable assets);

}  // namespace vl
