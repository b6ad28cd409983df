#include "tray/capture_panel.hpp"

#include "shell/bridge/events.hpp"

namespace vl::tray {

namespace {
constexpr std::string_view panel_label = "capturePanel";
}

void show_main_window(const platform::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  // A window taken from the registry on the main thread is alive: these calls cannot fail.
  (void)main->show();
  (void)main->set_focus();
}

void open_capture_panel(const platform::AppHandle& app) {
  auto panel = app.window(panel_label);
  if (!panel) return;
  // A window taken from the registry on the main thread is alive: these calls cannot fail.
  (void)panel->show();
  (void)panel->set_always_on_top(true);
  app.emit("capture:panel:show", "null");
}

void toggle_capture_panel(const platform::AppHandle& app) {
  auto panel = app.window(panel_label);
  if (!panel) return;
  const auto visible = panel->is_visible();
  panel.reset();
  if (visible && *visible) {
    if (auto again = app.window(panel_label)) {
      (void)again->hide();  // alive, as above
      app.emit("capture:panel:hide", "null");
    }
  } else {
    open_capture_panel(app);
  }
  app.emit("capture:panel:toggle", "null");
}

Status capture_panel_stop(const platform::AppHandle& app) {
  shell::bridge::emit_desktop_event(app, "capture:stop", nullptr);
  auto panel = app.window(panel_label);
  if (!panel) return {};
  return panel->hide();
}

}  // namespace vl::tray
