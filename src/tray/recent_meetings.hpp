#pragma once
// RECENT_MEETINGS: the meetings of the page's last accepted submission (at most five), replaced
// as a whole and read as a copy. Safe from any thread.
#include <vector>

#include "lib/recent_meeting.hpp"

namespace vl::tray {

// Stores the list in place of the previous one.
void replace_recent_meetings(std::vector<RecentMeeting> meetings);

// A copy of the stored list; empty before the first submission.
std::vector<RecentMeeting> copy_recent_meetings();

}  // namespace vl::tray
