/*
 * Builds tray icons and keeps them in a process-wide map keyed by id. build_tray checks the id,
 * the menu and the icon, opens the session bus, creates the DbusMenu under the item's path plus
 * "/Menu", and then creates the StatusNotifierItem that points at it. The Tray is stored only when
 * every step succeeds, so a failure stores nothing and adds no menu handler. set_tray_menu finds
 * the stored Tray and swaps its menu.
 */
#include "platform/tray.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <map>
#include <memory>

#include "platform/app.hpp"
#include "platform/dbus_menu.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/status_notifier.hpp"

namespace vl::platform {

namespace {

// Holds the menu and the item of one tray; the item's Menu property names the menu's path.
struct Tray {
  std::unique_ptr<DbusMenu> menu;
  std::unique_ptr<StatusNotifierItem> item;
};

// The trays by id; main thread only. They live until the process ends (never torn down after
// the toolkit at exit).
std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
  // Allocated and never deleted, so no destructor runs at exit.
  static auto* registry = new std::map<std::string, std::unique_ptr<Tray>, std::less<>>();
  return *registry;
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  // Letters, digits, "-" and "_" only: "my-tray_1" passes, while "my tray" fails.
  for (char c : id)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// "/StatusNotifierItem/<id>", the id escaped for an object path ("-" becomes "_2d").
std::string item_path(const std::string& id) {
  g_autofree char* escaped = g_dbus_escape_object_path(id.c_str());
  return fmt::format("/StatusNotifierItem/{}", escaped);
}

}  // namespace

Status build_tray(const AppHandle& app, TrayOptions options) {
  if (!valid_id(options.id)) return fail(fmt::format("invalid tray id {}", options.id));
  // Checked before anything is exported, so a duplicate id touches no bus state.
  if (has_tray(options.id)) return fail(fmt::format("a tray with id {} already exists", options.id));
  if (auto valid = menu::validate(options.menu); !valid) return valid;
  const auto w = options.icon_width, h = options.icon_height;
  // Bounded so that the size fits the bus's int32 and its byte count cannot wrap.
  constexpr std::uint32_t kMaxSide = 4096;
  // The byte count must match exactly: a 16 by 16 icon needs 1024 bytes.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || options.icon_rgba.size() != std::size_t(w) * h * 4)
    return fail("tray icon has no valid pixels");

  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    return fail(fmt::format("the tray could not be exported: {}", error->message));
  }

  const std::string path = item_path(options.id);
  auto tray = std::make_unique<Tray>();
  tray->menu = std::make_unique<DbusMenu>(app, path + "/Menu", options.menu);
  StatusNotifierProperties properties;
  properties.id = options.id;
  // An empty tooltip falls back to the id as the title.
  properties.title = options.tooltip.empty() ? options.id : options.tooltip;
  properties.icon_argb = argb32_from_rgba(options.icon_rgba);
  properties.icon_width = std::int32_t(w);
  properties.icon_height = std::int32_t(h);
  properties.menu_path = tray->menu->object_path();
  properties.item_is_menu = options.menu_on_left_click;
  properties.log_target = options.log_target;
  StatusNotifierItem::IconHandler on_icon;
  if (options.on_icon) on_icon = [app, handler = std::move(options.on_icon)](const TrayIconEvent& e) { handler(app, e); };
  auto item = StatusNotifierItem::create(bus.get(), path, std::move(properties), std::move(on_icon));
  if (!item) return fail(item.error());
  tray->item = std::move(*item);

  // Added only after the item exists, so a failed build adds no handler.
  if (options.on_menu) menu::add_menu_event_handler(std::move(options.on_menu));
  // Stored last; until this point, a returned failure drops the tray and its menu.
  trays().emplace(options.id, std::move(tray));
  return {};
}

bool has_tray(std::string_view id) { return trays().contains(id); }

Status set_tray_menu(std::string_view id, const menu::Menu& m) {
  auto it = trays().find(id);
  if (it == trays().end()) return fail(fmt::format("no tray with id {}", id));
  if (auto valid = menu::validate(m); !valid) return valid;
  it->second->menu->set(m);
  return {};
}

}  // namespace vl::platform
