#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus). A
// notification is handed over without waiting for the server: show returns at once, and a
// failure that comes later is logged as a WARN. The server's capabilities are read once, in the
// background; the body's markup is escaped when the server reads markup in bodies, and while
// that is not known yet. Call on the main thread: the answers arrive on its loop.
#include <string>

namespace vl::platform::notifications {

// Sends a notification with this summary and body (plain texts). It goes out with the
// application's id as its name (else the program's name), no icon, no actions, the server's
// default expiry, the process id as the "sender-pid" hint and the application's id, when there
// is one, as the "desktop-entry" hint.
void show(std::string summary, std::string body);

}  // namespace vl::platform::notifications
