#pragma once
// The top frame's window.open, handed to the program. The web view drops a request for a new
// window made without the user's click before the program hears of it, so the top frame gets a
// window.open that hands every address meant for a new window to the program and opens nothing.
// Sub-frames keep the web view's own: without a click, their requests still go nowhere.
#include <functional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vl::platform::window_open {

// Called on the main thread with the absolute address the top frame asked for.
using Handler = std::function<void(const std::string& url)>;

// Adds the top frame's window.open, its relay and the native handler to a web view's own
// content manager.
void install(WebKitUserContentManager* manager, Handler handler);

}  // namespace vl::platform::window_open
