#pragma once
// Drives real web views from a test: runs the GLib main loop until a condition holds, runs page
// scripts and waits for loads. Main thread only.
#include <chrono>
#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vl::test {

// Iterates the default main context until pred() is true; false after the timeout, scaled by
// wait_factor.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Iterates the default main context for the given time.
void pump_for(std::chrono::milliseconds time);

// Runs body as an async function in the page's top frame (world: the page's own when empty) and
// returns its result converted to a string; "error: <message>" when it throws or times out.
std::string run_js(WebKitWebView* view, const std::string& body, const std::string& world = "");

// Waits for the web view's current load to finish (true) or fail (false).
bool wait_load(WebKitWebView* view);

}  // namespace vl::test
