#pragma once
// Desktop notifications for the page: texts are cleaned of control characters, cut to a number
// of characters and trimmed before they are handed to the notification server.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/notifications.hpp"
#include "platform/result.hpp"

namespace vl::shell::native {

inline constexpr std::size_t NOTIFICATION_TITLE_MAX = 120;
inline constexpr std::size_t NOTIFICATION_BODY_MAX = 500;

// Drops control characters other than line feed, keeps at most max_chars characters, then trims
// white space at both ends. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_notification_text(std::string_view text, std::size_t max_chars);

// Hands a notification to the desktop's notification service without waiting for it. done gets
// the outcome once, on the main thread: at once for a title that is empty after cleaning
// ("notification needs a title", nothing sent), else as platform/notifications.hpp says.
void notify_user(const platform::AppHandle& app, std::string_view title, std::string_view body,
                 platform::notifications::Done done);

}  // namespace vl::shell::native
