#pragma once
// The capture panel (window capturePanel): shown, hidden and toggled, never closed or rebuilt;
// and bringing window main forward for the tray. Main thread. Windows are looked up by label
// each time; a missing window is no error.
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace vl::tray {

// Shows and focuses window main (no unminimise); errors are ignored.
void show_main_window(const platform::AppHandle& app);

// Shows the panel on top and raises "capture:panel:show"; errors are ignored.
void open_capture_panel(const platform::AppHandle& app);

// Hides a visible panel ("capture:panel:hide"), otherwise opens it; then raises
// "capture:panel:toggle". A visibility that cannot be read counts as hidden.
void toggle_capture_panel(const platform::AppHandle& app);

// The command: sends "capture:stop" to the page of window main, then hides the panel; the
// failure of the hide is the answer.
Status capture_panel_stop(const platform::AppHandle& app);

}  // namespace vl::tray
