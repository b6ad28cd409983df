/*
 * Holds the recent meetings in one function-local static guarded by a mutex. Replacing moves the
 * new list in and reading returns a copy, both under the lock.
 */
#include "tray/recent_meetings.hpp"

#include <mutex>

namespace vl::tray {

namespace {

struct RecentMeetings {
  std::mutex mutex;
  std::vector<RecentMeeting> list;
};

// Built on first use (init_recent_meetings).
RecentMeetings& recent_meetings() {
  // A function-local static is built once, even when first reached from several threads.
  static RecentMeetings RECENT_MEETINGS;
  return RECENT_MEETINGS;
}

}  // namespace

void replace_recent_meetings(std::vector<RecentMeeting> meetings) {
  auto& r = recent_meetings();
  std::lock_guard lock(r.mutex);
  r.list = std::move(meetings);
}

std::vector<RecentMeeting> copy_recent_meetings() {
  auto& r = recent_meetings();
  std::lock_guard lock(r.mutex);
  return r.list;
}

}  // namespace vl::tray
