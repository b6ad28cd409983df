#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus). A
// notification is handed over without waiting on the main thread: show returns at once, and its
// outcome comes later, on the main loop, once the service has taken the notification or failed,
// or once it has not answered within ANSWER_TIMEOUT. At most MAX_WAITING notifications wait for
// the service at a time. The server's capabilities are read once, in the background; the body's
// markup is escaped when the server reads markup in bodies, and while that is not known yet.
// Call on the main thread: the answers arrive on its loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vl::platform::notifications {

inline constexpr std::chrono::seconds ANSWER_TIMEOUT{10};
inline constexpr std::string_view TIMEOUT_TEXT = "the notification service did not answer within 10 s";
inline constexpr std::size_t MAX_WAITING = 32;
inline constexpr std::string_view BUSY_TEXT = "too many notifications are waiting for the notification service";

// Called exactly once with the outcome of one notification.
using Done = std::function<void(Status)>;

// Sends a notification with this summary and body (plain texts). It goes out with the
// application's id as its name (else the program's name), no icon, no actions, the server's
// default expiry, the process id as the "sender-pid" hint and the application's id, when there
// is one, as the "desktop-entry" hint.
//
// done gets success once the service has taken it; the service's failure as its display text
// (also logged as "notification not shown: {}"); TIMEOUT_TEXT when the service has not answered
// within ANSWER_TIMEOUT (it may still show the notification later); BUSY_TEXT, at once and with
// nothing sent, while MAX_WAITING notifications are waiting for the service.
void show(std::string summary, std::string body, Done done);

}  // namespace vl::platform::notifications
