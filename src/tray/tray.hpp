#pragma once
// The capture tray: installed during setup when VL_CAPTURE_V2_ENABLED is exactly "1", with the
// capture actions, the recent meetings, settings and quit. Main thread.
#include <string>
#include <vector>

#include "lib/recent_meeting.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"

namespace vl::tray {

// Reads the switch; when it is on, builds the tray "vl-capture-tray" and raises
// "capture:recent:request". Switched off is success (logged at info level).
Status install_tray(const platform::AppHandle& app);

// The tray's menu handler: acts on the tray's ids, logs every other id at debug level.
void handle_tray_menu_event(const platform::AppHandle& app, const std::string& id);

// The tray's icon handler: the release of a left click toggles the capture panel.
void handle_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event);

// The body of submit_recent_meetings, given at most five entries: stores them and, when the
// tray exists, gives it a menu built from them.
Status submit_recent_meetings(const platform::AppHandle& app, std::vector<RecentMeeting> kept);

}  // namespace vl::tray
