#pragma once
// The two web-view windows of the client: window main (on the app origin, or on the offline page
// when the origin does not answer) and the hidden capture panel. Both carry the navigation guards.
#include <asio/awaitable.hpp>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vl::shell::window {

// The start-up task: probe the origin, then build window main on the main thread, then follow
// the links of the first start's command line. Runs once on the async runtime.
asio::awaitable<void> open_main_window_task(platform::AppHandle app);

// Builds window main on the origin when reachable, else on the local page "index.html", with the
// bridge script for the top frame. Main thread.
Status create_main_window(const platform::AppHandle& app, bool reachable);

// Builds the capture panel window from its entry, unchanged. Main thread.
Status create_capture_panel_window(const platform::AppHandle& app);

// The options of a window built from an entry, with the navigation and new-window guards set.
Result<platform::WebviewOptions> guarded_window_builder(const platform::AppHandle& app,
                                                        const platform::WindowConfig& entry);

// The command retry_connect: when the origin answers and window main exists, navigates it to the
// address kept by follow_once_online, else to the origin, and answers true; otherwise false. Logs
// nothing.
asio::awaitable<bool> retry_connect(platform::AppHandle app);

// Whether window main shows the offline page. Main thread.
bool main_shows_offline_page(const platform::AppHandle& app);

// An in-app address that window main, on the offline page, cannot reach yet: kept for the retry
// that reaches the origin (the latest wins), and a retry is asked for at once, unless one that a
// link asked for is still under way. The offline page stays meanwhile. Main thread.
void follow_once_online(const platform::AppHandle& app, std::string href);

}  // namespace vl::shell::window
