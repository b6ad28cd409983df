/*
 * Installs the capture tray and routes its events. install_tray checks the switch and the default
 * icon, then builds the tray with menu and icon handlers bound to the app. It then asks the page
 * for its recent meetings. Menu ids become TrayActions that show window main, open or toggle the
 * panel, or raise capture events. submit_recent_meetings stores a new list and rebuilds the menu
 * when the tray exists.
 */
#include "tray/tray.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "lib/log_targets.hpp"
#include "platform/context.hpp"
#include "tray/capture_panel.hpp"
#include "tray/recent_meetings.hpp"
#include "tray/tray_menu.hpp"

namespace vl::tray {

Status install_tray(const platform::AppHandle& app) {
  // getenv gives null when the variable is unset; only exactly "1" turns the tray on. Switched off
  // returns success, so setup continues.
  if (!tray_switch_on(std::getenv("VL_CAPTURE_V2_ENABLED"))) {
    log::info(log::target::tray, "tray: VL_CAPTURE_V2_ENABLED not set \u2014 skipping tray install");
    return {};
  }
  auto menu = build_tray_menu(app);
  const auto& icon = app.context().default_window_icon;
  // Unlike the switch, an icon with a zero side or no pixels is an error.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.empty())
    return fail("tray: default_window_icon not available");

  platform::TrayOptions options;
  options.id = std::string(TRAY_ID);
  options.icon_rgba = icon.rgba;
  options.icon_width = icon.width;
  options.icon_height = icon.height;
  options.tooltip = "Velmora Capture";
  options.menu = std::move(menu);
  // Left click does not open the menu, so the release of a left click can reach on_icon and toggle
  // the panel.
  options.menu_on_left_click = false;
  options.log_target = std::string(log::target::tray);
  options.on_menu = [app](const platform::AppHandle&, const std::string& id) { handle_tray_menu_event(app, id); };
  options.on_icon = [app](const platform::AppHandle&, const platform::TrayIconEvent& e) {
    handle_tray_icon_event(app, e);
  };
  // A failed build is returned as it is, and the request below is then never raised.
  if (auto built = platform::build_tray(app, std::move(options)); !built) return built;

  // Asks the page for its recent meetings; the menu above was built from whatever list was stored
  // before.
  app.emit("capture:recent:request", "null");
  return {};
}

void handle_tray_menu_event(const platform::AppHandle& app, const std::string& id) {
  using K = TrayAction::Kind;
  const auto action = tray_action_for(id);
  switch (action.kind) {
    case K::Quit: app.exit(0); break;
    case K::Settings:
      show_main_window(app);
      app.emit("capture:settings:open", "null");
      break;
    case K::ShowHide: toggle_capture_panel(app); break;
    case K::VoiceNote:
      open_capture_panel(app);
      app.emit("capture:voice-note", "null");
      break;
    case K::StartCapture:
      open_capture_panel(app);
      app.emit("capture:start", "null");
      break;
    // Shows window main and hands the meeting id to the page as a JSON string: the id
    // "tray_recent::42" gives the payload "\"42\"".
    case K::Recent:
      show_main_window(app);
      // Meeting ids are the page's own text; dumping replaces bytes that are not UTF-8.
      app.emit("capture:recent:open", nlohmann::json(action.meeting_id).dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace));
      break;
    // Any other id, such as tray_recent_empty, is only logged.
    case K::Unhandled: log::debug(log::target::tray, "tray: unhandled menu event {}", id); break;
  }
}

void handle_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event) {
  if (toggles_panel(event)) toggle_capture_panel(app);
}

Status submit_recent_meetings(const platform::AppHandle& app, std::vector<RecentMeeting> kept) {
  // The list is stored first, so a tray installed later still builds its menu from it; with no
  // tray this is success.
  replace_recent_meetings(std::move(kept));
  if (!platform::has_tray(TRAY_ID)) return {};
  // A new menu built from the stored copy replaces the tray's menu; its failure is the answer.
  return platform::set_tray_menu(TRAY_ID, build_tray_menu(app));
}

}  // namespace vl::tray
