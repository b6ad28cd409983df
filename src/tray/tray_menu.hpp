#pragma once
// The tray's menu and the meaning of its ids, as plain data.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/recent_meeting.hpp"
#include "platform/app.hpp"
#include "platform/menu.hpp"
#include "platform/tray.hpp"

namespace vl::tray {

inline constexpr std::string_view TRAY_ID = "vl-capture-tray";
inline constexpr std::string_view recent_prefix = "tray_recent::";

// The switch VL_CAPTURE_V2_ENABLED: on only when set to exactly "1".
bool tray_switch_on(const char* value);

// A recent meeting's label: the title when it has at most 40 bytes, else its longest prefix of
// at most 39 bytes that ends on a character boundary, followed by "…".
std::string tray_label(std::string_view title);

// The tray menu over a list of recent meetings.
platform::menu::Menu tray_menu(const std::vector<RecentMeeting>& meetings);

// The tray menu over a copy of RECENT_MEETINGS.
platform::menu::Menu build_tray_menu(const platform::AppHandle& app);

// What a chosen id asks for. For Recent, meeting_id is the id with every leading
// "tray_recent::" removed.
struct TrayAction {
  enum class Kind { Quit, Settings, ShowHide, VoiceNote, StartCapture, Recent, Unhandled };
  Kind kind = Kind::Unhandled;
  std::string meeting_id;
  bool operator==(const TrayAction&) const = default;
};
TrayAction tray_action_for(std::string_view id);

// Whether an icon event toggles the capture panel: the release of a left click only.
bool toggles_panel(const platform::TrayIconEvent& event);

}  // namespace vl::tray
