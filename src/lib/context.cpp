/*
 * Assembles the built-in configuration and the AppContext the shell is built from. built_in_config
 * gathers the product name, the version, the identifier, the two window entries, the
 * content-security policy and the component settings. build_app_context checks that version as a
 * semantic version through make_package_details, then adds the icon, the assets and the authority
 * from make_authority. Any failure there ends the process through platform::fatal, so a returned
 * context always has parsed package details and a valid authority.
 */
#include "lib/context.hpp"

#include <utility>

#include "lib/authority.hpp"
#include "platform/fatal.hpp"
#include "platform/semver.hpp"
#include "updater/build_updater.hpp"
#include "vl_settings.hpp"

namespace vl {

platform::WindowConfig main_window_entry() {
  platform::WindowConfig w;
  w.label = MAIN_WINDOW_LABEL;
  w.create = false;
  w.url = "index.html";
  w.title = "Velmora";
  // The window opens at 1280x840 and can be shrunk by the user down to 1024x720.
  w.width = 1280;
  w.height = 840;
  w.min_width = 1024;
  w.min_height = 720;
  return w;
}

platform::WindowConfig capture_panel_window_entry() {
  platform::WindowConfig w;
  // This label must match the "capturePanel" that the panel commands look up.
  w.label = CAPTURE_PANEL_WINDOW_LABEL;
  w.create = false;
  w.url = "capture-panel.html";
  w.title = "Velmora Capture";
  w.width = 360;
  w.height = 140;
  w.resizable = false;
  w.focus = false;
  // The panel starts hidden and unfocused, without decorations or a taskbar entry;
  // show_capture_panel reveals it and sets it on top again.
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

// The command channel travels over the web view's script messages, not over the network, so
// the pages need no connect source beyond their own origin.
std::string content_security_policy() {
  // Besides the page's own origin, only images may come from data: URLs; plugins, form submission
  // and framing by other pages are refused.
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'; "
         "frame-ancestors 'none'";
}

// The updater reads "endpoints" and "pubkey"; "active", "dialog" (none of its own) and "windows"
// (another system's install mode) complete its settings record as it is written.
nlohmann::json component_settings() {
  // The deep-link entry registers the "velmora" URL scheme for the desktop.
  return {
      {"deep-link", {{"desktop", {{"schemes", {"velmora"}}}}}},
      {"updater",
       {{"active", true},
        {"dialog", false},
        {"endpoints", {updater::UPDATE_FEED_TEMPLATE}},
        {"pubkey", std::string(settings::VL_UPDATE_PUBKEY)},
        {"windows", {{"installMode", "passive"}}}}},
  };
}

BuiltInConfig built_in_config() {
  BuiltInConfig c;
  c.product_name = PRODUCT_NAME;
  c.version = APP_VERSION;
  c.identifier = settings::VL_IDENTIFIER;
  c.windows = {main_window_entry(), capture_panel_window_entry()};
  c.csp = content_security_policy();
  c.plugins = component_settings();
  return c;
}

Result<platform::PackageDetails> make_package_details(std::string_view version_text) {
  // The parse is only a check: the version is kept as the original text, not re-rendered from the
  // parsed value, and a text the parser rejects fails with the parser's message.
  if (auto v = platform::SemVer::parse(version_text); !v) return std::unexpected(v.error());
  return platform::PackageDetails{
      .name = std::string(PRODUCT_NAME),
      .version = std::string(version_text),
      .authors = "Velmora Desktop Team <desktop@velmora.example>",
      .description = "Velmora for Linux: the web app in the vlshell web view",
      .package_name = "velmora-desktop",
  };
}

platform::AppContext build_app_context(platform::AssetTable assets) {
  BuiltInConfig config = built_in_config();
  auto details = make_package_details(config.version);
  // fatal writes the message and ends the process, so the context below is built only from valid
  // details.
  if (!details) platform::fatal("failed to build the application context: " + details.error());
  return platform::AppContext{
      .config = std::move(config),
      .package_details = std::move(*details),
      .default_window_icon = default_window_icon(),
      .assets = std::move(assets),
      .authority = make_authority(),
  };
}

}  // namespace vl
