#pragma once
// A recent meeting of the user as the page reports it with submit_recent_meetings; the tray
// shows the title and builds its item id from the id. Neither text is checked.
#include <string>

namespace vl {

struct RecentMeeting {
  std::string id;
  std::string title;
  bool operator==(const RecentMeeting&) const = default;
};

}  // namespace vl
