#pragma once
// What the shell application is built from. The shell knows nothing of the product: the
// product's build_app_context fills these records (lib/context.hpp).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/result.hpp"

namespace vl::platform {

// A window before it exists. Sizes are logical pixels; defaults are the shell's.
struct WindowConfig {
  std::string label = "main";
  // Whether the entry asks to be opened at start: the shell opens none by itself, the program
  // creates each window from its entry (AppHandle::create_window).
  bool create = true;
  std::string url = "index.html";  // local page path inside the asset table
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, closable = true;
  bool focus = true, focusable = true, visible = true, decorations = true;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool fullscreen = false, maximized = false;
  bool visible_on_all_workspaces = false;
  bool javascript_disabled = false;
  // Keys of an entry that the shell does not act on: every window here has their defaults
  // (maximize and minimize offered, opaque, capturable, the web view's own handling of drops,
  // persistent web storage, no zoom keys), and the entries ask for nothing else.
  // An entry has no theme key either: no window forces one, each follows the desktop's colour
  // scheme (color_scheme.hpp).
  bool maximizable = true, minimizable = true, transparent = false, content_protected = false;
  bool drag_drop_enabled = true, incognito = false, zoom_hotkeys_enabled = false;
};

struct ShellConfig {
  std::string product_name;              // the identity's name; the package details carry the copy in use
  std::string version;                   // the identity's version text, parsed into the package details
  std::string identifier;                // reverse-domain; also the GApplication id
  std::vector<WindowConfig> windows;     // in configuration order
  std::string csp;                       // content-security policy of the local pages
  nlohmann::json plugins;                // component settings ("deep-link", "updater")
};

struct PackageDetails {
  std::string name;
  std::string version;
  // The package's maker with a contact, and its one-line summary: part of the package's
  // identity, which nothing shows at run time.
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA pixels, not premultiplied, rows top to bottom.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// The compiled-in local pages: key ("/index.html") -> brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::vector<std::string> script_hashes;  // "'sha256-…'" sources of the .js files
  std::map<std::string, std::vector<std::string>> page_script_hashes;  // per HTML page key
};

// Decides whether a page call may reach the command handler. Ok, or the refusal text
// ("Command {} not allowed by ACL").
using Authority = std::function<Status(const CommandCall&)>;

struct AppContext {
  ShellConfig config;
  PackageDetails package_details;
  IconImage default_window_icon;
  AssetTable assets;
  Authority authority;
};

}  // namespace vl::platform
