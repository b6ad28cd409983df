/*
 * Turns the recent meeting list into the tray's menu and maps the menu's ids back to actions. Each
 * meeting's item id is recent_prefix plus the meeting's id, and its label is the title as cut by
 * tray_label. tray_action_for strips that prefix again, so both sides must keep using the same
 * prefix.
 */
#include "tray/tray_menu.hpp"

#include <cstring>

#include "tray/recent_meetings.hpp"

namespace vl::tray {

bool tray_switch_on(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

std::string tray_label(std::string_view title) {
  if (title.size() <= 40) return std::string(title);
  // Worked example for a 45-byte title: when bytes 39 and 38 are continuation bytes of a character
  // starting at 37, end backs off to 37. The label then keeps 37 bytes plus the ellipsis.
  std::size_t end = 39;
  // Back off continuation bytes (10xxxxxx) so the cut falls before a character's first byte.
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  return std::string(title.substr(0, end)) + "\u2026";
}

platform::menu::Menu tray_menu(const std::vector<RecentMeeting>& meetings) {
  using namespace platform::menu;
  std::vector<Entry> recent;
  for (const auto& m : meetings) recent.push_back(item(std::string(recent_prefix) + m.id, tray_label(m.title)));
  // An empty list gives the submenu one placeholder entry, tray_recent_empty, which
  // tray_action_for treats as Unhandled.
  if (recent.empty()) recent.push_back(item("tray_recent_empty", "No recent meetings", std::nullopt, false));
  Menu menu;
  menu.entries = {
      item("tray_show_hide", "Show / Hide capture panel"),
      item("tray_start_capture", "Start capture"),
      item("tray_voice_note", "Voice note"),
      submenu("Recent meetings", std::move(recent)),
      separator(),
      item("tray_settings", "Settings\u2026"),
      item("tray_quit", "Quit"),
  };
  return menu;
}

// The app handle is not used; the menu comes only from a copy of the stored list, taken under its
// lock.
platform::menu::Menu build_tray_menu(const platform::AppHandle&) { return tray_menu(copy_recent_meetings()); }

TrayAction tray_action_for(std::string_view id) {
  using K = TrayAction::Kind;
  if (id == "tray_quit") return {K::Quit, {}};
  if (id == "tray_settings") return {K::Settings, {}};
  if (id == "tray_show_hide") return {K::ShowHide, {}};
  if (id == "tray_voice_note") return {K::VoiceNote, {}};
  if (id == "tray_start_capture") return {K::StartCapture, {}};
  // The prefix is checked only after the fixed ids, and every repeated prefix is removed:
  // "tray_recent::tray_recent::7" gives meeting id "7".
  if (id.starts_with(recent_prefix)) {
    while (id.starts_with(recent_prefix)) id.remove_prefix(recent_prefix.size());
    return {K::Recent, std::string(id)};
  }
  return {K::Unhandled, {}};
}

bool toggles_panel(const platform::TrayIconEvent& e) {
  using E = platform::TrayIconEvent;
  // Any other kind, button or state returns false.
  return e.kind == E::Kind::Click && e.button == E::Button::Left && e.state == E::ButtonState::Up;
}

}  // namespace vl::tray
